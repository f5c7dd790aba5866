/* The storage-manager operation set's request and reply records: the
 * catalogue of operation versions against the records' sizes, golden bytes
 * of every fixed record, the static layout of the variable ones, array and
 * union limits, truncated replies, and the bounds of a list_multi reply's
 * groups. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <tuple>
#include <vector>

#include "storage/sm/common/orv_sm_ops_wire.h"
#include "storage/sm/common/user/orv_sm_list_multi.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace orv_sm_ops_marshall_test {

using orv_test::bytes_t;
using orv_test::golden;
using orv_test::wire;

// Returns the record's wire bytes after checking the encoder's status against want. The tests use
// it to get nested values whose bytes they then place inside a larger record.
bytes_t encode(const orv_codec_desc_t *desc, const void *value, orv_status_t want = ORV_OK)
{
    return orv_test::encoded(desc, value, want);
}
// Reads width bytes at off as one number, for checks of a single field's place apart from the
// comparison of the whole record.
orv_uint64_t at(const bytes_t &b, size_t off, size_t width) { return orv_test::le_at(b, off, width); }
// Callers name the last zero byte as to: 217 and 223 stand for the seven bytes 217 to 223.
bool zeros(const bytes_t &b, size_t from, size_t to) { return orv_test::zero_run(b, from, to); }

/* Native padding that must never reach the wire. */
template <typename T> void fill_aa(T *rec) { memset((void *)rec, 0xaa, sizeof(*rec)); }

/* Nested values and their wire forms, written field by field. */
orv_stor_obj_id_t oid(orv_uint64_t dev, orv_uint64_t obj, orv_uint32_t grp)
{
    orv_stor_obj_id_t id;
    // Filled before the fields are set, so that padding after the 4-byte grp_id holds 0xaa. An
    // encoder that copied the struct whole would carry those bytes to the wire.
    fill_aa(&id);
    id.dev_id = dev, id.obj_id = obj, id.grp_id = grp;
    return id;
}
// 8 + 8 + 4 = 20 wire bytes with no padding behind them, so a field that follows an object id may
// need zeros in front to reach its own offset.
wire &put_oid(wire &w, const orv_stor_obj_id_t &id) { return w.u64(id.dev_id).u64(id.obj_id).u32(id.grp_id); }
orv_sm_obj_map_hint_t hint(orv_uint64_t a, orv_uint64_t b)
{
    // Two 8-byte words and nothing else, so there is no padding to fill; the wire form is the same
    // 16 bytes.
    orv_sm_obj_map_hint_t h;
    h.comp[0] = a, h.comp[1] = b;
    return h;
}
wire &put_hint(wire &w, const orv_sm_obj_map_hint_t &h) { return w.u64(h.comp[0]).u64(h.comp[1]); }
orv_rm_db_serial_t serial(orv_uint32_t hi, orv_uint32_t lo)
{
    orv_rm_db_serial_t s;
    s.hi = hi, s.lo = lo;
    return s;
}
wire &put_serial(wire &w, const orv_rm_db_serial_t &s) { return w.u32(s.hi).u32(s.lo); }
orv_timespec_t ts(orv_uint32_t sec, orv_uint32_t nsec)
{
    orv_timespec_t t;
    t.ts_sec = sec, t.ts_nsec = nsec;
    return t;
}
wire &put_ts(wire &w, const orv_timespec_t &t) { return w.u32(t.ts_sec).u32(t.ts_nsec); }
/* A selection of nothing (kind 0) with its u64 arm: the whole 84-byte slot. */
void spec_none(orv_stor_attr_spec_t *s, orv_uint64_t none)
{
    // The arm for kind 0 is smaller than the slot, so the rest of the native union keeps 0xaa. The
    // wire must show zeros there.
    fill_aa(s);
    s->type = 0, s->u.none = none;
}
// 1 byte of kind, 3 zeros, 8 bytes of value and 72 zeros: 1 + 3 + 8 + 72 = 84.
wire &put_spec_none(wire &w, orv_uint64_t none) { return w.u8(0).zero(3).u64(none).zero(72); }
orv_sm_release_caps_new_attrs_t new_attrs(orv_uint32_t seed)
{
    orv_sm_release_caps_new_attrs_t a;
    fill_aa(&a);
    // Each field gets a value of its own derived from seed, so two swapped fields cannot encode to
    // the same bytes.
    a.flags = seed, a.off_plus_len = 0x0100000000000000ull + seed, a.rsrc_capacity_used = 0x0200000000000000ull + seed;
    a.time_data_mod = ts(seed + 1, seed + 2), a.time_attr_mod = ts(seed + 3, seed + 4);
    a.fm_cap_ver_obsolete = 0x0300000000000000ull + seed;
    return a;
}
wire &put_new_attrs(wire &w, const orv_sm_release_caps_new_attrs_t &a)
{
    // 48 bytes in all: flags and 4 zeros, two 8-byte numbers, two times of 8 bytes and the
    // version. The zeros bring off_plus_len to offset 8.
    w.u32(a.flags).zero(4).u64(a.off_plus_len).u64(a.rsrc_capacity_used);
    put_ts(w, a.time_data_mod);
    put_ts(w, a.time_attr_mod);
    return w.u64(a.fm_cap_ver_obsolete);
}

// One table entry serves three checks: the value gives the bytes, the bytes give the value, and
// shortened bytes are refused. The last member of golden is the memory that decoding needs outside
// the record: 0 for a fixed record, 5 for a buffer of five bytes.
void expect_golden(const golden &g)
{
    orv_test::expect_encodes(g);
    orv_test::expect_decodes(g);
    orv_test::expect_truncations_short(g);
}

/* ---- the catalogue */

/* One operation version: its procedure, call key, and the wire size of its
 * request and reply (fixed size, or the fixed part of a variable record). */
struct catalogue_row {
    // The name without its version. Rows that share it are versions of one operation, which is how
    // the test pairs them.
    const char *op;
    // call_key differs from procedure in the older row of an operation with two versions:
    // report_io_error v1 is procedure 10 under key 90.
    int version, procedure, call_key;
    const orv_codec_desc_t *args;
    size_t args_size;
    const orv_codec_desc_t *res;
    size_t res_size;
};

// The rows rise by procedure number. A new operation needs a row here, an entry in empty_members
// if one of its records is variable, and new totals in the test that walks the table.
const catalogue_row catalogue[] = {
    {"remove", 1, 5, 5, &orv_sm_remove_rpc_args_v1_t_codec_desc, 68,
     &orv_sm_remove_rpc_res_v1_t_codec_desc, 16},
    {"report_io_error", 1, 10, 90, &orv_sm_report_io_error_rpc_args_v1_t_codec_desc, 100,
     &orv_sm_report_io_error_rpc_res_v1_t_codec_desc, 4},
    {"set_disk_weight", 1, 22, 22, &orv_sm_set_disk_weight_rpc_args_v1_t_codec_desc, 8,
     &orv_sm_set_disk_weight_rpc_res_v1_t_codec_desc, 4},
    {"reconstruct_query", 1, 28, 28, &orv_sm_reconstruct_query_rpc_args_v1_t_codec_desc, 12,
     &orv_sm_reconstruct_query_rpc_res_v1_t_codec_desc, 76},
    {"write_atomic", 1, 29, 29, &orv_sm_write_atomic_rpc_args_v1_t_codec_desc, 156,
     &orv_sm_write_atomic_rpc_res_v1_t_codec_desc, 24},
    {"release_client_caps", 1, 33, 33, &orv_sm_release_client_caps_rpc_args_v1_t_codec_desc, 28,
     &orv_sm_release_client_caps_rpc_res_v1_t_codec_desc, 4},
    {"gco_quota_dump", 1, 36, 36, &orv_sm_gco_quota_dump_rpc_args_v1_t_codec_desc, 16,
     &orv_sm_gco_quota_dump_rpc_res_v1_t_codec_desc, 88},
    {"create", 1, 37, 37, &orv_sm_create_rpc_args_v1_t_codec_desc, 132,
     &orv_sm_create_rpc_res_v1_t_codec_desc, 40},
    {"reconstruct_scheduler_done", 1, 42, 42, &orv_sm_reconstruct_scheduler_done_rpc_args_v1_t_codec_desc, 52,
     &orv_sm_reconstruct_scheduler_done_rpc_res_v1_t_codec_desc, 8},
    {"reconstruct_worker_stop_batch", 1, 43, 43, &orv_sm_reconstruct_worker_stop_batch_rpc_args_v1_t_codec_desc, 28,
     &orv_sm_reconstruct_worker_stop_batch_rpc_res_v1_t_codec_desc, 4},
    {"reconstruct_worker_query", 1, 44, 44, &orv_sm_reconstruct_worker_query_rpc_args_v1_t_codec_desc, 32,
     &orv_sm_reconstruct_worker_query_rpc_res_v1_t_codec_desc, 12},
    {"reconstruct_scheduler_ready", 1, 45, 45, &orv_sm_reconstruct_scheduler_ready_rpc_args_v1_t_codec_desc, 20,
     &orv_sm_reconstruct_scheduler_ready_rpc_res_v1_t_codec_desc, 8},
    {"release_caps", 1, 47, 47, &orv_sm_release_caps_rpc_args_v1_t_codec_desc, 124,
     &orv_sm_release_caps_rpc_res_v1_t_codec_desc, 88},
    {"get_caps", 1, 48, 86, &orv_sm_get_caps_rpc_args_v1_t_codec_desc, 236,
     &orv_sm_get_caps_rpc_res_v1_t_codec_desc, 76},
    {"request_reconstruction", 1, 49, 49, &orv_sm_request_reconstruction_rpc_args_v1_t_codec_desc, 60,
     &orv_sm_request_reconstruction_rpc_res_v1_t_codec_desc, 4},
    {"debug_get_details", 1, 51, 51, &orv_sm_debug_get_details_rpc_args_v1_t_codec_desc, 52,
     &orv_sm_debug_get_details_rpc_res_v1_t_codec_desc, 4},
    {"move_components", 1, 52, 52, &orv_sm_move_components_rpc_args_v1_t_codec_desc, 20,
     &orv_sm_move_components_rpc_res_v1_t_codec_desc, 16},
    {"reconstruct_worker_push", 1, 54, 54, &orv_sm_reconstruct_worker_push_rpc_args_v1_t_codec_desc, 56,
     &orv_sm_reconstruct_worker_push_rpc_res_v1_t_codec_desc, 12},
    {"report_parity", 1, 56, 91, &orv_sm_report_parity_rpc_args_v1_t_codec_desc, 172,
     &orv_sm_report_parity_rpc_res_v1_t_codec_desc, 4},
    {"clone_group", 1, 59, 59, &orv_sm_clone_group_rpc_args_v1_t_codec_desc, 108,
     &orv_sm_clone_group_rpc_res_v1_t_codec_desc, 4},
    {"remove_group", 1, 62, 62, &orv_sm_remove_group_rpc_args_v1_t_codec_desc, 20,
     &orv_sm_remove_group_rpc_res_v1_t_codec_desc, 4},
    {"list", 1, 65, 65, &orv_sm_list_rpc_args_v1_t_codec_desc, 48,
     &orv_sm_list_rpc_res_v1_t_codec_desc, 16},
    {"userquota_set", 1, 66, 66, &orv_sm_userquota_set_rpc_args_v1_t_codec_desc, 12,
     &orv_sm_userquota_set_rpc_res_v1_t_codec_desc, 4},
    {"userquota_get", 1, 67, 67, &orv_sm_userquota_get_rpc_args_v1_t_codec_desc, 12,
     &orv_sm_userquota_get_rpc_res_v1_t_codec_desc, 28},
    {"admin", 1, 76, 76, &orv_sm_admin_rpc_args_v1_t_codec_desc, 12,
     &orv_sm_admin_rpc_res_v1_t_codec_desc, 4},
    {"list_multi", 1, 77, 77, &orv_sm_list_multi_rpc_args_v1_t_codec_desc, 28,
     &orv_sm_list_multi_rpc_res_v1_t_codec_desc, 20},
    {"repair_comps", 1, 78, 78, &orv_sm_repair_comps_rpc_args_v1_t_codec_desc, 12,
     &orv_sm_repair_comps_rpc_res_v1_t_codec_desc, 4},
    {"bc_get_progress", 1, 80, 80, &orv_sm_bc_get_progress_rpc_args_v1_t_codec_desc, 12,
     &orv_sm_bc_get_progress_rpc_res_v1_t_codec_desc, 64},
    {"reconstruct_disk_stop", 1, 81, 81, &orv_sm_reconstruct_disk_stop_rpc_args_v1_t_codec_desc, 20,
     &orv_sm_reconstruct_disk_stop_rpc_res_v1_t_codec_desc, 4},
    {"reconstruct_disk_start", 1, 83, 83, &orv_sm_reconstruct_disk_start_rpc_args_v1_t_codec_desc, 56,
     &orv_sm_reconstruct_disk_start_rpc_res_v1_t_codec_desc, 4},
    {"get_caps", 2, 86, 86, &orv_sm_get_caps_rpc_args_v2_t_codec_desc, 236,
     &orv_sm_get_caps_rpc_res_v2_t_codec_desc, 76},
    {"setattr", 1, 87, 87, &orv_sm_setattr_rpc_args_v1_t_codec_desc, 148,
     &orv_sm_setattr_rpc_res_v1_t_codec_desc, 36},
    {"getattr", 1, 88, 88, &orv_sm_getattr_rpc_args_v1_t_codec_desc, 180,
     &orv_sm_getattr_rpc_res_v1_t_codec_desc, 32},
    {"report_io_error", 2, 90, 90, &orv_sm_report_io_error_rpc_args_v2_t_codec_desc, 124,
     &orv_sm_report_io_error_rpc_res_v2_t_codec_desc, 4},
    {"report_parity", 2, 91, 91, &orv_sm_report_parity_rpc_args_v2_t_codec_desc, 92,
     &orv_sm_report_parity_rpc_res_v2_t_codec_desc, 4},
    {"notify_new_brick_state", 1, 92, 92, &orv_sm_notify_new_brick_state_rpc_args_v1_t_codec_desc, 44,
     &orv_sm_notify_new_brick_state_rpc_res_v1_t_codec_desc, 20},
    {"create_group", 1, 93, 93, &orv_sm_create_group_rpc_args_v1_t_codec_desc, 108,
     &orv_sm_create_group_rpc_res_v1_t_codec_desc, 4},
};

/* What the variable members of a zeroed record add to its fixed part. */
struct empty_member {
    // Compared with the descriptor's own name, so a misspelt entry is reported as a record that
    // has no members listed.
    const char *record;
    std::vector<const orv_codec_desc_t *> members;
};
// For a create request the entry lists an empty buffer (4 bytes) and an empty attribute set (12
// bytes). Zeroed, the record measures 148, and 148 - 4 - 12 leaves the 132 of the catalogue.
const empty_member empty_members[] = {
    {"orv_sm_create_rpc_args_v1_t", {&orv_sm_simple_iobuf_t_codec_desc, &orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_create_rpc_res_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_getattr_rpc_res_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_setattr_rpc_args_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_setattr_rpc_res_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_write_atomic_rpc_args_v1_t", {&orv_sm_simple_iobuf_t_codec_desc, &orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_write_atomic_rpc_res_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_get_caps_rpc_res_v1_t", {&orv_sm_map_cap_t_codec_desc}},
    {"orv_sm_create_group_rpc_args_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_create_group_rpc_res_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_clone_group_rpc_args_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_clone_group_rpc_res_v1_t", {&orv_stor_attr_set_v1_t_codec_desc}},
    {"orv_sm_list_rpc_args_v1_t", {&orv_stor_ext_attr_set_t_codec_desc}},
    {"orv_sm_list_rpc_res_v1_t", {&orv_stor_obj_id_a_codec_desc, &orv_sm_obj_map_hint_a_codec_desc}},
    {"orv_sm_list_multi_rpc_args_v1_t", {&orv_stor_obj_grp_id_a_codec_desc}},
    {"orv_sm_list_multi_rpc_res_v1_t",
     {&orv_stor_obj_id_a_codec_desc, &orv_sm_obj_list_share_count_a_codec_desc,
      &orv_sm_obj_list_num_obj_a_codec_desc}},
    {"orv_sm_move_components_rpc_args_v1_t", {&orv_sm_reconstruct_obj_id_a_codec_desc}},
    {"orv_sm_move_components_rpc_res_v1_t", {&orv_sm_reconstruct_obj_status_a_codec_desc}},
    {"orv_sm_repair_comps_rpc_args_v1_t", {&orv_sm_reconstruct_obj_id_a_codec_desc, &orv_stor_dev_id_a_codec_desc}},
    {"orv_sm_repair_comps_rpc_res_v1_t", {&orv_sm_reconstruct_obj_status_a_codec_desc}},
    {"orv_sm_reconstruct_query_rpc_res_v1_t", {&orv_sm_reconstruct_batch_a_codec_desc}},
    {"orv_sm_bc_get_progress_rpc_res_v1_t", {&orv_sm_reconstruct_batch_a_codec_desc}},
    {"orv_sm_reconstruct_scheduler_done_rpc_args_v1_t", {&orv_sm_reconstruct_scheduler_done_obj_status_a_codec_desc}},
    {"orv_sm_reconstruct_worker_push_rpc_args_v1_t",
     {&orv_sm_reconstruct_disk_obj_info_a_codec_desc, &orv_stor_dev_id_a_codec_desc,
      &orv_sm_reconstruct_disk_grp_id_a_codec_desc}},
    {"orv_sm_report_io_error_rpc_args_v1_t", {&orv_sm_failure_report_a_codec_desc}},
    {"orv_sm_report_io_error_rpc_args_v2_t", {&orv_sm_failure_report_a_codec_desc}},
    {"orv_sm_report_parity_rpc_args_v1_t", {&orv_sm_report_parity_comp_a_codec_desc}},
    {"orv_sm_report_parity_rpc_args_v2_t", {&orv_net_addr_v2_t_codec_desc, &orv_sm_report_parity_comp_a_codec_desc}},
    {"orv_sm_set_disk_weight_rpc_args_v1_t", {&orv_sm_set_dev_weight_a_codec_desc}},
    {"orv_sm_set_disk_weight_rpc_res_v1_t", {&orv_sm_set_dev_weight_status_a_codec_desc}},
    {"orv_sm_admin_rpc_args_v1_t", {&orv_sm_admin_cmd_t_codec_desc}},
    {"orv_sm_admin_rpc_res_v1_t", {&orv_sm_admin_response_t_codec_desc}},
    {"orv_sm_debug_get_details_rpc_res_v1_t", {&orv_sm_admin_obj_cache_ent_t_codec_desc, &orv_sm_sec_a_codec_desc}},
    {"orv_sm_userquota_get_rpc_args_v1_t", {&orv_sm_userquota_key_arr_a_codec_desc}},
    {"orv_sm_userquota_get_rpc_res_v1_t", {&orv_sm_userquota_info_a_codec_desc}},
    {"orv_sm_userquota_set_rpc_args_v1_t", {&orv_sm_userquota_set_one_a_codec_desc}},
};

/* The fixed part of a variable record: a zeroed record's wire size less
 * what its zeroed variable members take. A zeroed current address is not a
 * valid one, so report_parity v2's carries an IPv4 address. */
size_t fixed_part(const orv_codec_desc_t *desc)
{
    // Zeroed counts and kinds make the variable members as small as they can be while still taking
    // their count or tag bytes.
    orv_test::scratch zero(desc->mem_size);
    bool ipv4 = strcmp(desc->name, "orv_sm_report_parity_rpc_args_v2_t") == 0;
    if (ipv4)
        ((orv_sm_report_parity_rpc_args_v2_t *)zero.get())->addr.type = ORV_NET_ADDR_TYPE_IPV4;
    size_t size = 0;
    // Measures the whole record first; the members are then taken off one at a time, each measured
    // by its own descriptor.
    EXPECT_EQ(desc->get_size(zero.get(), &size), ORV_OK) << desc->name;
    for (const empty_member &e : empty_members) {
        if (strcmp(e.record, desc->name) != 0)
            continue;
        for (const orv_codec_desc_t *m : e.members) {
            // The member is measured as a separate zeroed value, not in place, so the table needs
            // no member offsets. The IPv4 kind has to be set here as well, or the member would not
            // measure as it does inside the record.
            orv_test::scratch member(m->mem_size);
            if (ipv4 && m == &orv_net_addr_v2_t_codec_desc)
                ((orv_net_addr_v2_t *)member.get())->type = ORV_NET_ADDR_TYPE_IPV4;
            size_t n = 0;
            EXPECT_EQ(m->get_size(member.get(), &n), ORV_OK) << m->name;
            size -= n;
        }
        return size;
    }
    // Reached when no entry has the record's name. The test fails with that name, and the 0
    // returned is no size of a record.
    ADD_FAILURE() << desc->name << " has no variable members listed";
    return 0;
}

TEST(SmOpsWire, EveryOperationVersionOfTheCatalogueHasRecordsOfItsSizes)
{
    // Guards the table itself: a row dropped by mistake would otherwise just go unchecked.
    EXPECT_EQ(sizeof(catalogue) / sizeof(catalogue[0]), 37u);
    int fixed_args = 0, fixed_res = 0;
    for (const catalogue_row &r : catalogue) {
        std::string what = std::string(r.op) + " v" + std::to_string(r.version);
        SCOPED_TRACE(what);
        // Request and reply go through the same checks. The tuple carries a pointer to the counter
        // that a fixed record adds to.
        for (auto [desc, size, fixed] : {std::tuple{r.args, r.args_size, &fixed_args},
                                         std::tuple{r.res, r.res_size, &fixed_res}}) {
            // A non-zero otw_size marks a record of fixed size, and it must be the catalogue's
            // number. A 0 marks a variable one, whose fixed part has to be worked out.
            if (desc->otw_size != 0) {
                EXPECT_EQ(desc->otw_size, size) << desc->name;
                ++*fixed;
            } else {
                EXPECT_EQ(fixed_part(desc), size) << desc->name;
            }
        }
        /* Operations of two versions are registered under the newer one's
         * key, which is its procedure number. */
        for (const catalogue_row &o : catalogue)
            if (strcmp(o.op, r.op) == 0 && o.version > r.version) {
                // For get_caps the v1 row has key 86, and 86 is the procedure of the v2 row. The
                // loop compares each row with the higher versions of the same name, so rows
                // without one are not tested here.
                EXPECT_EQ(r.call_key, o.procedure);
            }
    }
    // Of 37 requests 18 are fixed and 19 variable; of 37 replies 19 are fixed and 18 variable. A
    // record that changed from one sort to the other would upset these totals even if its size
    // still agreed.
    EXPECT_EQ(fixed_args, 18);
    EXPECT_EQ(fixed_res, 19);
}

/* ---- golden bytes of the fixed records */

TEST(SmOpsWire, ObjectAndReconstructionRequestsHaveTheirGoldenBytes)
{
    // The values differ from byte to byte, so a swapped field, a wrong width or a reversed byte
    // order changes the result. 0xaa beneath them shows up if padding is copied.
    orv_sm_remove_rpc_args_v1_t rm;
    fill_aa(&rm);
    rm.target_mgr = 0x0102030405060708ull;
    rm.obj_id = oid(0x1112131415161718ull, 0x2122232425262728ull, 0x31323334);
    rm.map_hint = hint(0x4142434445464748ull, 0x5152535455565758ull);
    rm.param1 = 0x61626364, rm.param2 = 0x71727374, rm.param3 = 0x8182838485868788ull, rm.options = 0x9192;
    wire w;
    w.u64(rm.target_mgr);
    put_oid(w, rm.obj_id);
    // param2 ends at 52, and the 4 zeros bring the 8-byte param3 to 56. The options end at 66, and
    // 2 zeros round the record up to 68.
    put_hint(w, rm.map_hint).u32(rm.param1).u32(rm.param2).zero(4).u64(rm.param3).u16(rm.options).zero(2);
    expect_golden({"remove request", &orv_sm_remove_rpc_args_v1_t_codec_desc, &rm, w, 0});
    EXPECT_EQ(((bytes_t)w).size(), 68u);

    orv_sm_remove_rpc_res_v1_t rmr;
    fill_aa(&rmr);
    rmr.status = 0x01020304, rmr.result1 = 0x1112131415161718ull;
    expect_golden({"remove reply", &orv_sm_remove_rpc_res_v1_t_codec_desc, &rmr,
                   wire().u32(rmr.status).zero(4).u64(rmr.result1), 0});

    /* The selection slot is written whole even when it selects nothing. */
    orv_sm_getattr_rpc_args_v1_t ga;
    fill_aa(&ga);
    ga.target_mgr = 0x0102030405060708ull;
    ga.obj_id = oid(0x11, 0x12, 0x13);
    ga.map_hint = hint(0x21, 0x22);
    ga.param1 = 0x3132333435363738ull, ga.param2 = 0x41424344, ga.param3 = 0x51525354;
    spec_none(&ga.get_attributes, 0);
    ga.param4 = 0x61, ga.param5 = 0x62, ga.param6 = 0x63, ga.options = 0x7172;
    w = wire().u64(ga.target_mgr);
    put_oid(w, ga.obj_id);
    put_hint(w, ga.map_hint).zero(4).u64(ga.param1).u32(ga.param2).u32(ga.param3);
    // The selection lies at 64 to 147, 4 zeros lead to param4 at 152, and the options are at 176.
    // The test of unknown tags relies on these offsets.
    put_spec_none(w, 0).zero(4).u64(ga.param4).u64(ga.param5).u64(ga.param6).u16(ga.options).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 180u);
    expect_golden({"getattr request", &orv_sm_getattr_rpc_args_v1_t_codec_desc, &ga, w, 0});

    orv_sm_request_reconstruction_rpc_args_v1_t rr;
    fill_aa(&rr);
    rr.target_mgr = 0x0102030405060708ull;
    rr.obj_id = oid(0x11, 0x12, 0x13);
    rr.map_hint = hint(0x21, 0x22);
    rr.param1 = 0x3132333435363738ull, rr.options = 0x4142;
    w = wire().u64(rr.target_mgr);
    put_oid(w, rr.obj_id);
    // The id and the hint end at 44, so 4 zeros precede param1 at 48. The options at 56 and their
    // 2 zeros end the record at 60.
    put_hint(w, rr.map_hint).zero(4).u64(rr.param1).u16(rr.options).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 60u);
    expect_golden({"request_reconstruction request", &orv_sm_request_reconstruction_rpc_args_v1_t_codec_desc, &rr, w,
                   0});

    /* No option bits: zeros at 44, param2 last. */
    orv_sm_reconstruct_disk_start_rpc_args_v1_t ds;
    fill_aa(&ds);
    ds.target_mgr = 0x0102030405060708ull;
    ds.group = 0x11121314, ds.param1 = 0x2122, ds.brickset_id = 0x31323334;
    ds.db_serial1 = serial(0x41, 0x42), ds.db_serial2 = serial(0x43, 0x44), ds.db_serial3 = serial(0x45, 0x46);
    ds.param2 = 0x5152535455565758ull;
    w = wire().u64(ds.target_mgr).u32(ds.group).u16(ds.param1).zero(2).u32(ds.brickset_id);
    put_serial(w, ds.db_serial1);
    put_serial(w, ds.db_serial2);
    // The three serials need 4-byte alignment only and run from 20 to 44; the zeros then bring
    // param2 to 48.
    put_serial(w, ds.db_serial3).zero(4).u64(ds.param2);
    ASSERT_EQ(((bytes_t)w).size(), 56u);
    expect_golden({"reconstruct_disk_start request", &orv_sm_reconstruct_disk_start_rpc_args_v1_t_codec_desc, &ds, w,
                   0});

    orv_sm_reconstruct_scheduler_ready_rpc_args_v1_t sr;
    fill_aa(&sr);
    sr.target_mgr = 0x0102030405060708ull, sr.param1 = 0x1112131415161718ull, sr.param2 = 0x21, sr.options = 0x3132;
    // A single zero after the 1-byte param2 brings the 2-byte options to the even offset 18.
    w = wire().u64(sr.target_mgr).u64(sr.param1).u8(sr.param2).zero(1).u16(sr.options);
    ASSERT_EQ(((bytes_t)w).size(), 20u);
    expect_golden({"scheduler_ready request", &orv_sm_reconstruct_scheduler_ready_rpc_args_v1_t_codec_desc, &sr, w, 0});

    orv_sm_reconstruct_worker_query_rpc_args_v1_t wq;
    fill_aa(&wq);
    wq.target_mgr = 0x0102030405060708ull, wq.param1 = 0x1112131415161718ull;
    wq.param2 = 0x21222324, wq.param3 = 0x31323334, wq.param4 = 0x41424344, wq.param5 = 0x51, wq.options = 0x6162;
    w = wire().u64(wq.target_mgr).u64(wq.param1).u32(wq.param2).u32(wq.param3).u32(wq.param4).u8(wq.param5);
    // param5 is at 28, one zero follows, and the options take 30 and 31, so the record ends at 32
    // without a tail.
    w.zero(1).u16(wq.options);
    ASSERT_EQ(((bytes_t)w).size(), 32u);
    expect_golden({"worker_query request", &orv_sm_reconstruct_worker_query_rpc_args_v1_t_codec_desc, &wq, w, 0});

    orv_sm_notify_new_brick_state_rpc_args_v1_t nb;
    fill_aa(&nb);
    nb.target_mgr = 0x0102030405060708ull;
    nb.db_serial1 = serial(0x11, 0x12), nb.db_serial2 = serial(0x21, 0x22);
    nb.db_serial3 = serial(0x31, 0x32), nb.db_serial4 = serial(0x41, 0x42), nb.options = 0x5152;
    w = wire().u64(nb.target_mgr);
    // The serials go out in the order of their fields, 8 bytes each from offset 8, so the options
    // land at 40.
    for (const orv_rm_db_serial_t &s : {nb.db_serial1, nb.db_serial2, nb.db_serial3, nb.db_serial4})
        put_serial(w, s);
    w.u16(nb.options).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 44u);
    expect_golden({"notify_new_brick_state request", &orv_sm_notify_new_brick_state_rpc_args_v1_t_codec_desc, &nb, w,
                   0});

    orv_sm_notify_new_brick_state_rpc_res_v1_t nbr;
    fill_aa(&nbr);
    nbr.status = 0x01020304, nbr.result1 = 0x1112131415161718ull, nbr.result2 = 0x21;
    // The 8-byte result1 is at 8 after 4 zeros. The single byte of result2 at 16 is followed by 3
    // zeros, which makes the size 20.
    expect_golden({"notify_new_brick_state reply", &orv_sm_notify_new_brick_state_rpc_res_v1_t_codec_desc, &nbr,
                   wire().u32(nbr.status).zero(4).u64(nbr.result1).u8(nbr.result2).zero(3), 0});

    /* load_mode right after the object id, the map hint at 32. */
    orv_sm_debug_get_details_rpc_args_v1_t dg;
    fill_aa(&dg);
    dg.target_mgr = 0x0102030405060708ull;
    dg.obj_id = oid(0x11, 0x12, 0x13);
    dg.load_mode = 6;
    dg.map_hint = hint(0x2122232425262728ull, 0x3132333435363738ull);
    dg.options = 0x4142;
    w = wire().u64(dg.target_mgr);
    // load_mode fills the 4 bytes between the end of the id at 28 and offset 32, so no zeros are
    // needed there.
    put_oid(w, dg.obj_id).u32(dg.load_mode);
    put_hint(w, dg.map_hint).u16(dg.options).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 52u);
    expect_golden({"debug_get_details request", &orv_sm_debug_get_details_rpc_args_v1_t_codec_desc, &dg, w, 0});
    bytes_t b = w;
    EXPECT_EQ(at(b, 28, 4), 6u);
    EXPECT_EQ(at(b, 32, 8), dg.map_hint.comp[0]);

    orv_sm_gco_quota_dump_rpc_args_v1_t qd;
    fill_aa(&qd);
    qd.target_mgr = 0x0102030405060708ull, qd.gco_group = 0x11121314, qd.options = 0x2122;
    expect_golden({"gco_quota_dump request", &orv_sm_gco_quota_dump_rpc_args_v1_t_codec_desc, &qd,
                   wire().u64(qd.target_mgr).u32(qd.gco_group).u16(qd.options).zero(2), 0});

    orv_sm_gco_quota_dump_rpc_res_v1_t qr;
    fill_aa(&qr);
    qr.status = 0x01020304, qr.result_flags = 0x3f;
    // The eight 8-byte amounts get consecutive values in the order of the fields, which lets the
    // expected bytes be written by a loop from 0x1001 to 0x1008.
    qr.measured_cap_used = 0x1001, qr.computed_cap_used = 0x1002, qr.total_escrow = 0x1003;
    qr.total_base_cap_used = 0x1004, qr.gco_current_escrow = 0x1005, qr.gco_max_escrow = 0x1006;
    qr.hard_quota = 0x1007, qr.soft_quota = 0x1008;
    qr.result1 = 0x2001, qr.result2 = 0x2002, qr.quota_flags = 0x7, qr.volume = 0x2004;
    w = wire().u32(qr.status).u32(qr.result_flags);
    for (orv_uint64_t v = 0x1001; v <= 0x1008; v++)
        w.u64(v);
    w.u32(qr.result1).u32(qr.result2).u32(qr.quota_flags).u32(qr.volume);
    // 8 bytes of status and flags, eight amounts of 8 and four words of 4: 8 + 64 + 16 = 88.
    ASSERT_EQ(((bytes_t)w).size(), 88u);
    expect_golden({"gco_quota_dump reply", &orv_sm_gco_quota_dump_rpc_res_v1_t_codec_desc, &qr, w, 0});
}

TEST(SmOpsWire, CapabilityRequestsAndRepliesHaveTheirGoldenBytes)
{
    /* get_caps: one record, the same 236 bytes under both versions. */
    orv_sm_get_caps_rpc_args_v1_t gc;
    fill_aa(&gc);
    gc.target_mgr = 0x0102030405060708ull;
    gc.obj_id = oid(0x11, 0x12, 0x13);
    gc.map_hint = hint(0x21, 0x22);
    // The capability's own object id, set next, differs from the request's on purpose, so that
    // mixing up the two ids would show.
    orv_sm_cap_spec_t &cs = gc.cap_spec;
    cs.obj_id = oid(0x31, 0x32, 0x33);
    cs.obj_create_time = ts(0x41, 0x42);
    cs.key_type = 0x51, cs.value1 = 0x5253, cs.value2 = 0x5455565758595a5bull, cs.action_mask = 0x61626364;
    spec_none(&cs.attr_spec, 0x0807060504030201ull);
    cs.value3 = 0x71, cs.expiration_time = ts(0x72, 0x73), cs.offset = 0x74, cs.length = 0x75;
    gc.client_id = 0x8182838485868788ull, gc.share_mode = 0x91, gc.param1 = 0;
    gc.options = 0x9293;
    wire w = wire().u64(gc.target_mgr);
    put_oid(w, gc.obj_id);
    put_hint(w, gc.map_hint);
    put_oid(w, cs.obj_id);
    // The capability starts at 44 and keeps its fields aligned from its own start: value2 is 32
    // bytes in, at 76 of the request, which is not a multiple of 8.
    put_ts(w, cs.obj_create_time).u8(cs.key_type).zero(1).u16(cs.value1).u64(cs.value2).u32(cs.action_mask);
    put_spec_none(w, 0x0807060504030201ull).u64(cs.value3);
    put_ts(w, cs.expiration_time).u64(cs.offset).u64(cs.length);
    // The capability ends at 204. 4 zeros bring client_id to 208, share_mode is the byte at 216,
    // and 7 zeros bring param1 to 224.
    w.zero(4).u64(gc.client_id).u8(gc.share_mode).zero(7).u64(gc.param1).u16(gc.options).zero(2);
    bytes_t b = w;
    ASSERT_EQ(b.size(), 236u);
    EXPECT_TRUE(zeros(b, 217, 223));
    expect_golden({"get_caps v1 request", &orv_sm_get_caps_rpc_args_v1_t_codec_desc, &gc, w, 0});
    orv_sm_get_caps_rpc_args_v2_t gc2 = gc;
    expect_golden({"get_caps v2 request", &orv_sm_get_caps_rpc_args_v2_t_codec_desc, &gc2, w, 0});
    orv_otw_t v1[236], v2[236];
    // The two buffers start with different fillings, so a byte that neither function writes would
    // make the comparison below fail.
    memset(v1, 0xaa, sizeof(v1)), memset(v2, 0x55, sizeof(v2));
    ASSERT_EQ(orv_sm_get_caps_rpc_args_v1_t_marshall(&gc, v1), ORV_OK);
    ASSERT_EQ(orv_sm_get_caps_rpc_args_v2_t_marshall(&gc2, v2), ORV_OK);
    EXPECT_EQ(memcmp(v1, v2, sizeof(v1)), 0);

    /* release_caps: the tag at 28, 3 zeros, the handle at 32. */
    orv_sm_release_caps_rpc_args_v1_t rc;
    fill_aa(&rc);
    rc.target_mgr = 0x0102030405060708ull;
    rc.obj_id = oid(0x11, 0x12, 0x13);
    // The tag selects the handle arm of the union. The 3 bytes behind the tag hold 0xaa in memory
    // wherever they are padding, and must be zeros on the wire.
    rc.cap_id.type = 1, rc.cap_id.u.handle = 0x2122232425262728ull;
    rc.new_attrs = new_attrs(0x30);
    rc.param1 = 0x4142434445464748ull;
    rc.map_hint = hint(0x51, 0x52);
    rc.param2 = 0x6162636465666768ull, rc.options = 0x7172;
    w = wire().u64(rc.target_mgr);
    put_oid(w, rc.obj_id).u8(1).zero(3).u64(rc.cap_id.u.handle);
    // The attributes take 40 to 87 and param1 88 to 95; the hint, param2 and the options follow
    // without gaps up to the 2 closing zeros.
    put_new_attrs(w, rc.new_attrs).u64(rc.param1);
    put_hint(w, rc.map_hint).u64(rc.param2).u16(rc.options).zero(2);
    b = w;
    ASSERT_EQ(b.size(), 124u);
    EXPECT_EQ(at(b, 28, 1), 1u);
    EXPECT_TRUE(zeros(b, 29, 31));
    EXPECT_EQ(at(b, 32, 8), rc.cap_id.u.handle);
    expect_golden({"release_caps request", &orv_sm_release_caps_rpc_args_v1_t_codec_desc, &rc, w, 0});

    orv_sm_release_caps_rpc_res_v1_t rcr;
    fill_aa(&rcr);
    rcr.status = 0x01020304, rcr.res_flags = 0x11121314;
    rcr.current_attrs = new_attrs(0x20);
    rcr.map_hint = hint(0x31, 0x32);
    rcr.result1 = 0x4142434445464748ull, rcr.result2 = 0x5152535455565758ull;
    w = wire().u32(rcr.status).u32(rcr.res_flags);
    put_new_attrs(w, rcr.current_attrs);
    put_hint(w, rcr.map_hint).u64(rcr.result1).u64(rcr.result2);
    // 8 bytes of status and flags, 48 of attributes, 16 of hint and two results of 8 add up to 88.
    ASSERT_EQ(((bytes_t)w).size(), 88u);
    expect_golden({"release_caps reply", &orv_sm_release_caps_rpc_res_v1_t_codec_desc, &rcr, w, 0});

    orv_sm_release_client_caps_rpc_args_v1_t rcc;
    fill_aa(&rcc);
    rcc.target_mgr = 0x0102030405060708ull, rcc.client_id = 0x1112131415161718ull;
    rcc.threshold = ts(0x21222324, 0x31323334), rcc.options = 0x4142;
    w = wire().u64(rcc.target_mgr).u64(rcc.client_id);
    // The time takes 16 to 23 as two 4-byte words, seconds first, so the options follow at 24.
    put_ts(w, rcc.threshold).u16(rcc.options).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 28u);
    expect_golden({"release_client_caps request", &orv_sm_release_client_caps_rpc_args_v1_t_codec_desc, &rcc, w, 0});
}

TEST(SmOpsWire, TheSmallFixedRecordsHaveTheirGoldenBytes)
{
    orv_sm_remove_group_rpc_args_v1_t rg;
    fill_aa(&rg);
    rg.target_mgr = 0x0102030405060708ull, rg.group = 0x11121314, rg.param1 = 0x21222324, rg.options = 0x3132;
    orv_sm_reconstruct_disk_stop_rpc_args_v1_t dst;
    fill_aa(&dst);
    dst.target_mgr = 0x0102030405060708ull, dst.param1 = 0x1112131415161718ull, dst.options = 0x2122;
    orv_sm_reconstruct_query_rpc_args_v1_t rq;
    fill_aa(&rq);
    rq.target_mgr = 0x0102030405060708ull, rq.options = 0x1112;
    orv_sm_bc_get_progress_rpc_args_v1_t bc;
    fill_aa(&bc);
    bc.target_mgr = 0x0102030405060708ull, bc.options = 0x2122;
    orv_sm_reconstruct_worker_stop_batch_rpc_args_v1_t sb;
    fill_aa(&sb);
    sb.target_mgr = 0x0102030405060708ull, sb.param1 = 0x1112131415161718ull;
    sb.param2 = 0x21222324, sb.param3 = 0x31323334, sb.options = 0x4142;
    orv_sm_reconstruct_scheduler_ready_rpc_res_v1_t srr;
    fill_aa(&srr);
    srr.status = 0x01020304, srr.result1 = 0x11121314;
    orv_sm_reconstruct_scheduler_done_rpc_res_v1_t sdr;
    fill_aa(&sdr);
    sdr.status = 0x05060708, sdr.result1 = 0x15161718;
    orv_sm_reconstruct_worker_push_rpc_res_v1_t wpr;
    fill_aa(&wpr);
    wpr.status = 0x01020304, wpr.result1 = 0x11121314, wpr.result2 = 0x21222324;
    orv_sm_reconstruct_worker_query_rpc_res_v1_t wqr;
    fill_aa(&wqr);
    wqr.status = 0x05060708, wqr.result1 = 0x15161718, wqr.result2 = 0x25262728;
    // These seven replies are a status and nothing else, so no filling is needed. The statuses
    // differ, so a table row that paired a record with another's value would fail.
    orv_sm_release_client_caps_rpc_res_v1_t s1;
    orv_sm_remove_group_rpc_res_v1_t s2;
    orv_sm_request_reconstruction_rpc_res_v1_t s3;
    orv_sm_reconstruct_disk_start_rpc_res_v1_t s4;
    orv_sm_reconstruct_disk_stop_rpc_res_v1_t s5;
    orv_sm_reconstruct_worker_stop_batch_rpc_res_v1_t s6;
    orv_sm_userquota_set_rpc_res_v1_t s7;
    s1.status = 0x4201, s2.status = 0x4202, s3.status = 0x4203, s4.status = 0x4204;
    s5.status = 0x4205, s6.status = 0x4206, s7.status = 0x4207;
    // The entries keep pointers to the records above, so the records have to be complete before
    // the loop below and stay alive until it ends.
    const golden cases[] = {
        {"remove_group request", &orv_sm_remove_group_rpc_args_v1_t_codec_desc, &rg,
         wire().u64(rg.target_mgr).u32(rg.group).u32(rg.param1).u16(rg.options).zero(2), 0},
        {"reconstruct_disk_stop request", &orv_sm_reconstruct_disk_stop_rpc_args_v1_t_codec_desc, &dst,
         wire().u64(dst.target_mgr).u64(dst.param1).u16(dst.options).zero(2), 0},
        {"reconstruct_query request", &orv_sm_reconstruct_query_rpc_args_v1_t_codec_desc, &rq,
         wire().u64(rq.target_mgr).u16(rq.options).zero(2), 0},
        {"bc_get_progress request", &orv_sm_bc_get_progress_rpc_args_v1_t_codec_desc, &bc,
         wire().u64(bc.target_mgr).u16(bc.options).zero(2), 0},
        {"worker_stop_batch request", &orv_sm_reconstruct_worker_stop_batch_rpc_args_v1_t_codec_desc, &sb,
         wire().u64(sb.target_mgr).u64(sb.param1).u32(sb.param2).u32(sb.param3).u16(sb.options).zero(2), 0},
        {"scheduler_ready reply", &orv_sm_reconstruct_scheduler_ready_rpc_res_v1_t_codec_desc, &srr,
         wire().u32(srr.status).u32(srr.result1), 0},
        {"scheduler_done reply", &orv_sm_reconstruct_scheduler_done_rpc_res_v1_t_codec_desc, &sdr,
         wire().u32(sdr.status).u32(sdr.result1), 0},
        {"worker_push reply", &orv_sm_reconstruct_worker_push_rpc_res_v1_t_codec_desc, &wpr,
         wire().u32(wpr.status).u32(wpr.result1).u32(wpr.result2), 0},
        {"worker_query reply", &orv_sm_reconstruct_worker_query_rpc_res_v1_t_codec_desc, &wqr,
         wire().u32(wqr.status).u32(wqr.result1).u32(wqr.result2), 0},
        {"release_client_caps reply", &orv_sm_release_client_caps_rpc_res_v1_t_codec_desc, &s1, wire().u32(0x4201), 0},
        {"remove_group reply", &orv_sm_remove_group_rpc_res_v1_t_codec_desc, &s2, wire().u32(0x4202), 0},
        {"request_reconstruction reply", &orv_sm_request_reconstruction_rpc_res_v1_t_codec_desc, &s3,
         wire().u32(0x4203), 0},
        {"reconstruct_disk_start reply", &orv_sm_reconstruct_disk_start_rpc_res_v1_t_codec_desc, &s4,
         wire().u32(0x4204), 0},
        {"reconstruct_disk_stop reply", &orv_sm_reconstruct_disk_stop_rpc_res_v1_t_codec_desc, &s5,
         wire().u32(0x4205), 0},
        {"worker_stop_batch reply", &orv_sm_reconstruct_worker_stop_batch_rpc_res_v1_t_codec_desc, &s6,
         wire().u32(0x4206), 0},
        {"userquota_set reply", &orv_sm_userquota_set_rpc_res_v1_t_codec_desc, &s7, wire().u32(0x4207), 0},
    };
    // golden's name goes into the messages, so a failure in the shared loop can be traced to its
    // record.
    for (const golden &g : cases)
        expect_golden(g);
}

/* An unknown tag in the nested union of a fixed request stops both
 * functions there with 2031: the fields after it stay unwritten. */
TEST(SmOpsWire, FixedRequestsRefuseAnUnknownNestedTagAndWriteNothingAfterIt)
{
    orv_sm_getattr_rpc_args_v1_t ga;
    memset(&ga, 0, sizeof(ga));
    // 4 is the first selection kind refused. param4 is set to a value other than 0xaa, so that
    // writing it would be noticed.
    ga.get_attributes.type = 4;
    ga.param4 = 0x11;
    orv_otw_t out[180];
    memset(out, 0xaa, sizeof(out));
    EXPECT_EQ(orv_sm_getattr_rpc_args_v1_t_marshall(&ga, out), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // 152 to 177 are param4, param5, param6 and the options. The gap before them and the 2 closing
    // bytes are left out of the check.
    for (size_t i = 152; i < 178; i++)
        EXPECT_EQ(out[i], 0xaa) << i;
    // 64 is where the selection's tag lies, after the id, the hint and three parameters. Decoding
    // has to stop there as well.
    out[64] = 4;
    orv_sm_getattr_rpc_args_v1_t back;
    memset(&back, 0x55, sizeof(back));
    EXPECT_EQ(orv_sm_getattr_rpc_args_v1_t_unmarshall(out, &back), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The record was filled with 0x55 beforehand, so an untouched param4 reads as 0x55 in all 8
    // bytes.
    EXPECT_EQ(back.param4, 0x5555555555555555ull);

    orv_sm_release_caps_rpc_args_v1_t rc;
    memset(&rc, 0, sizeof(rc));
    // 3 is a capability-id kind that the codec refuses. The tag at 28 comes before the attributes,
    // so the rest of the request must stay unwritten.
    rc.cap_id.type = 3;
    rc.param1 = 0x21;
    orv_otw_t rout[124];
    memset(rout, 0xaa, sizeof(rout));
    EXPECT_EQ(orv_sm_release_caps_rpc_args_v1_t_marshall(&rc, rout), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // 40 to 119 are the attributes, param1, the map hint and param2. Only 44 to 47, the gap behind
    // the attributes' flags, may have been zeroed already.
    for (size_t i = 40; i < 120; i++) {
        if (i < 44 || i > 47) { /* the new attributes' zero gap is written up front */
            EXPECT_EQ(rout[i], 0xaa) << i;
        }
    }
    // The bytes in front are left from the failed encoding; what matters for decoding is the tag
    // at 28.
    rout[28] = 3;
    orv_sm_release_caps_rpc_args_v1_t rback;
    EXPECT_EQ(orv_sm_release_caps_rpc_args_v1_t_unmarshall(rout, &rback), ORV_E_CODEC_BAD_DISCRIMINATOR);

    orv_sm_get_caps_rpc_args_v2_t gc;
    memset(&gc, 0, sizeof(gc));
    // The bad tag lies two levels down, in the selection inside the capability, and its status
    // still has to come out of the outer function.
    gc.cap_spec.attr_spec.type = 4;
    orv_otw_t gout[236];
    memset(gout, 0xaa, sizeof(gout));
    EXPECT_EQ(orv_sm_get_caps_rpc_args_v2_t_marshall(&gc, gout), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // 208 to 231 are client_id, share_mode and param1, which follow the capability. The 7 zeros
    // from 217 to 223 are excepted.
    for (size_t i = 208; i < 232; i++)
        if (i < 217 || i > 223) { /* the zero gap is written up front */
            EXPECT_EQ(gout[i], 0xaa) << i;
        }
    /* The generic encoder passes the status on and gives back nothing. */
    orv_test::alloc_counter count;
    encode(&orv_sm_getattr_rpc_args_v1_t_codec_desc, &ga, ORV_E_CODEC_BAD_DISCRIMINATOR);
    // Whatever the encoder allocated before the refusal must have been given back by the time it
    // returns.
    EXPECT_EQ(orv_test::alloc_counter::mallocs, orv_test::alloc_counter::frees);
}

/* ---- the static layout of the variable records */

/* Attribute sets of two lengths: kind 0 (12 bytes) and an empty kind-1 set
 * (its pages of kind 0). */
orv_stor_attr_set_v1_t attr_set(int kind)
{
    orv_stor_attr_set_v1_t s;
    // Cleared rather than filled with 0xaa: the zeros are what makes each group inside the set
    // kind 0, and so empty.
    memset(&s, 0, sizeof(s));
    s.type = (orv_stor_obj_type_t)kind;
    if (kind == 0)
        s.u.none = 0x0102030405060708ull;
    return s;
}

TEST(SmOpsWire, FieldsAfterAnAttributeSetLieAtTheirStaticOffsetsPlusItsLength)
{
    // Two sets of different length are needed: with one length a fixed offset behind the set would
    // pass unnoticed.
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        orv_stor_attr_set_v1_t set = attr_set(kind);
        bytes_t set_bytes = encode(&orv_stor_attr_set_v1_t_codec_desc, &set);
        // v is measured from the set's own encoding, so the checks below hold whatever an empty
        // kind-1 set takes, as long as it is longer than 12 bytes.
        size_t v = set_bytes.size();
        if (kind == 0)
            ASSERT_EQ(v, 12u);
        else
            ASSERT_GT(v, 12u);

        orv_sm_setattr_rpc_res_v1_t sr;
        fill_aa(&sr);
        sr.status = 0x01020304, sr.attributes = set, sr.result1 = 0x1112131415161718ull;
        sr.map_hint = hint(0x21, 0x22), sr.result2 = 0x31;
        // The 4 zeros are part of the layout and do not depend on v: result1 lies at v + 8, the
        // hint at v + 16 and result2 at v + 32.
        wire w = wire().u32(sr.status).raw(set_bytes).zero(4).u64(sr.result1);
        put_hint(w, sr.map_hint).u8(sr.result2).zero(3);
        bytes_t b = w;
        ASSERT_EQ(b.size(), 36 + v);
        // With the 12-byte set these are bytes 16 to 19, and result1 follows at 20. Behind a
        // variable member a field keeps its distance, not its alignment.
        EXPECT_TRUE(zeros(b, v + 4, v + 7));
        EXPECT_EQ(at(b, v + 8, 8), sr.result1);
        expect_golden({"setattr reply", &orv_sm_setattr_rpc_res_v1_t_codec_desc, &sr, w, 0});

        orv_sm_write_atomic_rpc_res_v1_t wr;
        fill_aa(&wr);
        wr.status = 0x01020304, wr.result1 = 0x11, wr.attributes = set, wr.map_hint = hint(0x21, 0x22);
        // Here the zeros come before the set: 3 of them round the one-byte result1 up, so the set
        // starts at 8 and the hint follows it directly.
        w = wire().u32(wr.status).u8(wr.result1).zero(3).raw(set_bytes);
        put_hint(w, wr.map_hint);
        ASSERT_EQ(((bytes_t)w).size(), v + 24);
        expect_golden({"write_atomic reply", &orv_sm_write_atomic_rpc_res_v1_t_codec_desc, &wr, w, 0});

        orv_sm_getattr_rpc_res_v1_t gr;
        fill_aa(&gr);
        gr.status = 0x01020304, gr.result1 = 0x11121314, gr.attributes = set;
        gr.result2 = 0x21222324, gr.result3 = 0x31323334, gr.map_hint = hint(0x41, 0x42);
        // 8 bytes in front of the set, then two words and the hint: 32 + v, the catalogue's fixed
        // part plus the set.
        w = wire().u32(gr.status).u32(gr.result1).raw(set_bytes).u32(gr.result2).u32(gr.result3);
        put_hint(w, gr.map_hint);
        expect_golden({"getattr reply", &orv_sm_getattr_rpc_res_v1_t_codec_desc, &gr, w, 0});

        /* setattr request: the 7 zero bytes after param1 stay at V+129. */
        orv_sm_setattr_rpc_args_v1_t sa;
        fill_aa(&sa);
        sa.target_mgr = 0x0102030405060708ull, sa.obj_id = oid(0x11, 0x12, 0x13), sa.map_hint = hint(0x21, 0x22);
        sa.set_attributes = set;
        // The selection gets a value other than the set's, so exchanging the two attribute members
        // would be seen.
        spec_none(&sa.get_attributes, 0x31);
        sa.param1 = 0x41, sa.param2 = 0x5152535455565758ull, sa.options = 0x6162;
        w = wire().u64(sa.target_mgr);
        put_oid(w, sa.obj_id);
        put_hint(w, sa.map_hint).raw(set_bytes);
        // The set starts at 44, so the selection lies at v + 44 and param1 at v + 128; after the
        // zeros come param2 at v + 136 and the options at v + 144.
        put_spec_none(w, 0x31).u8(sa.param1).zero(7).u64(sa.param2).u16(sa.options).zero(2);
        ASSERT_EQ(((bytes_t)w).size(), v + 148);
        expect_golden({"setattr request", &orv_sm_setattr_rpc_args_v1_t_codec_desc, &sa, w, 0});
    }
}

TEST(SmOpsWire, BuffersPadToFourAndTheCreateRequestEndsWithTwoWordsAfterItsOptions)
{
    orv_uint8_t data[5] = {1, 2, 3, 4, 5};
    orv_stor_attr_set_v1_t set = attr_set(0);
    bytes_t set_bytes = encode(&orv_stor_attr_set_v1_t_codec_desc, &set);
    orv_sm_create_rpc_args_v1_t cr;
    fill_aa(&cr);
    cr.target_mgr = 0x0102030405060708ull, cr.group = 0x11121314, cr.object = 0x2122232425262728ull;
    // The record points at the array here and does not hold the bytes; the encoder writes the
    // count, the bytes and then the padding.
    cr.data.size = 5, cr.data.data = data;
    cr.set_attributes = set;
    spec_none(&cr.get_attributes, 0);
    cr.param1 = 0x3132333435363738ull, cr.options = 0x4142, cr.param2 = 0x51525354, cr.param3 = 0x61626364;
    wire w = wire().u64(cr.target_mgr).u32(cr.group).zero(4).u64(cr.object);
    // The count says 5, not 8: the 3 zeros pad the bytes to a multiple of 4 but are not part of
    // the length. The buffer takes 4 + 5 + 3 = 12 bytes.
    w.u32(5).raw(bytes_t(data, data + 5)).zero(3).raw(set_bytes);
    put_spec_none(w, 0).zero(4).u64(cr.param1).u16(cr.options).zero(2).u32(cr.param2).u32(cr.param3);
    ASSERT_EQ(((bytes_t)w).size(), 132u + 12u + 12u);
    // Decoding needs 5 bytes outside the record, without the padding that the wire carries.
    expect_golden({"create request", &orv_sm_create_rpc_args_v1_t_codec_desc, &cr, w, 5});

    /* write_atomic with an empty buffer: its count alone. */
    orv_sm_write_atomic_rpc_args_v1_t wa;
    fill_aa(&wa);
    wa.target_mgr = 1, wa.obj_id = oid(2, 3, 4), wa.map_hint = hint(5, 6), wa.param1 = 7;
    // A null pointer is allowed with a count of 0. On the wire the buffer shrinks to its 4-byte
    // count, with no padding behind it.
    wa.data.size = 0, wa.data.data = nullptr;
    wa.set_attributes = set;
    spec_none(&wa.get_attributes, 0);
    wa.param2 = 8, wa.options = 9;
    w = wire().u64(1);
    put_oid(w, wa.obj_id);
    put_hint(w, wa.map_hint).zero(4).u64(7).u32(0).raw(set_bytes);
    // The set starts at 60, straight after the count. The rest has a fixed length of 100: the
    // 84-byte slot, 4 zeros, param2 and the options with their tail.
    put_spec_none(w, 0).zero(4).u64(8).u16(9).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 156u + 4u + 12u);
    expect_golden({"write_atomic request", &orv_sm_write_atomic_rpc_args_v1_t_codec_desc, &wa, w, 0});

    orv_sm_create_rpc_res_v1_t crr;
    fill_aa(&crr);
    crr.status = 0x01020304, crr.obj_id = oid(0x11, 0x12, 0x13), crr.attributes = set;
    crr.map_hint = hint(0x21, 0x22);
    w = wire().u32(crr.status);
    // No zeros are needed anywhere: the status, the 20-byte id, the 12-byte set and the hint
    // follow each other at 0, 4, 24 and 36.
    put_oid(w, crr.obj_id).raw(set_bytes);
    put_hint(w, crr.map_hint);
    expect_golden({"create reply", &orv_sm_create_rpc_res_v1_t_codec_desc, &crr, w, 0});
}

TEST(SmOpsWire, GroupAndListRecordsPlaceTheirArraysAndFilter)
{
    /* A list request without a filter: two empty sets of kind 0. */
    orv_sm_list_rpc_args_v1_t la;
    fill_aa(&la);
    la.target_mgr = 0x0102030405060708ull, la.obj_id = oid(0x11, 0x12, 0x13), la.brickset_id = 0x21222324;
    la.start_id = 0x3132333435363738ull, la.max_entries = 0x41424344;
    // The record was filled with 0xaa, which is no valid kind for a set, so the filter has to be
    // cleared before it can be encoded.
    memset(&la.filter, 0, sizeof(la.filter));
    la.options = 0x200;
    bytes_t empty_filter = encode(&orv_stor_ext_attr_set_t_codec_desc, &la.filter);
    ASSERT_EQ(empty_filter.size(), 24u);
    wire w = wire().u64(la.target_mgr);
    // 44 bytes precede the filter, its two empty sets of 12 follow, and the options with 2 zeros
    // end the record at 72.
    put_oid(w, la.obj_id).u32(la.brickset_id).u64(la.start_id).u32(la.max_entries).raw(empty_filter);
    w.u16(0x200).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 48u + 24u);
    expect_golden({"list request", &orv_sm_list_rpc_args_v1_t_codec_desc, &la, w, 0});

    /* A list reply: 16 + (4 + 20n) + (4 + 16n). */
    for (orv_uint32_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        std::vector<orv_stor_obj_id_t> ids;
        std::vector<orv_sm_obj_map_hint_t> hints;
        for (orv_uint32_t i = 0; i < n; i++)
            ids.push_back(oid(0x100 + i, 0x200 + i, 0x300 + i)), hints.push_back(hint(0x400 + i, 0x500 + i));
        orv_sm_list_rpc_res_v1_t lr;
        fill_aa(&lr);
        lr.status = 0, lr.result1 = 0x11121314, lr.result2 = 0x21222324, lr.list_flags = 1;
        // For n = 0 the vectors are empty and their data pointers may be null; the count of 0
        // keeps them from being read.
        lr.obj_ids.size = n, lr.obj_ids.data = ids.data();
        lr.map_hints.size = n, lr.map_hints.data = hints.data();
        w = wire().u32(0).u32(lr.result1).u32(lr.result2).u8(1).zero(3).u32(n);
        for (auto &id : ids)
            put_oid(w, id);
        // Each array carries its own count, even though the two are equal here.
        w.u32(n);
        for (auto &h : hints)
            put_hint(w, h);
        // For n = 3 this is 16 + 64 + 52 = 132. The ids are packed at 20 bytes each on the wire.
        ASSERT_EQ(((bytes_t)w).size(), 16 + (4 + 20 * n) + (4 + 16 * n));
        // The memory needed for decoding counts native element sizes, in which an id may be larger
        // than its 20 wire bytes because of padding.
        expect_golden({"list reply", &orv_sm_list_rpc_res_v1_t_codec_desc, &lr, w,
                       n * (sizeof(orv_stor_obj_id_t) + sizeof(orv_sm_obj_map_hint_t))});
    }

    /* list_multi: one object, one share count (4 + 2 + 2 bytes). */
    orv_stor_obj_id_t id = oid(0x11, 0x12, 0x13);
    orv_uint16_t share = 0x2122, num = 1;
    orv_sm_list_multi_rpc_res_v1_t lm;
    fill_aa(&lm);
    lm.status = 0, lm.result1 = 1, lm.result2 = 2, lm.list_flags = 1, lm.result3 = 3;
    // Single variables serve as arrays of one element, so they must stay in scope as long as the
    // record is used.
    lm.obj_ids.size = 1, lm.obj_ids.data = &id;
    lm.share_counts.size = 1, lm.share_counts.data = &share;
    lm.num_objs.size = 1, lm.num_objs.data = &num;
    // list_flags is a 4-byte word in this reply, whereas the list reply above holds it in one byte
    // with 3 zeros behind.
    w = wire().u32(0).u32(1).u32(2).u32(1).u32(3).u32(1);
    // Each array of 2-byte numbers is padded to a multiple of 4 by itself: one element gives 4 + 2
    // + 2 = 8 bytes, so the next count stays on a 4-byte boundary.
    put_oid(w, id).u32(1).u16(share).zero(2).u32(1).u16(1).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 20u + 24u + 8u + 8u);
    expect_golden({"list_multi reply", &orv_sm_list_multi_rpc_res_v1_t_codec_desc, &lm, w,
                   sizeof(orv_stor_obj_id_t) + 2 + 2});

    orv_uint32_t groups[3] = {0x11, 0x12, 0x13};
    orv_sm_list_multi_rpc_args_v1_t lma;
    fill_aa(&lma);
    lma.target_mgr = 0x0102030405060708ull, lma.groups.size = 3, lma.groups.data = groups;
    lma.start_id = 0x2122232425262728ull, lma.max_entries = 0x31, lma.min_entries = 0x32, lma.options = 0x400;
    // The three groups take 4 + 12 bytes, and start_id follows without a gap at 24. Decoding needs
    // the 12 bytes of the groups outside the record.
    w = wire().u64(lma.target_mgr).u32(3).u32(0x11).u32(0x12).u32(0x13).u64(lma.start_id).u32(0x31).u32(0x32);
    w.u16(0x400).zero(2);
    expect_golden({"list_multi request", &orv_sm_list_multi_rpc_args_v1_t_codec_desc, &lma, w, 12});

    // Kind 1 is used here, longer than the 12 bytes of kind 0, so the fields behind the set are
    // found by its length.
    orv_stor_attr_set_v1_t set = attr_set(1);
    bytes_t set_bytes = encode(&orv_stor_attr_set_v1_t_codec_desc, &set);
    orv_sm_create_group_rpc_args_v1_t cg;
    fill_aa(&cg);
    cg.target_mgr = 0x0102030405060708ull, cg.param1 = 0x11, cg.param2 = 0x12, cg.set_attributes = set;
    spec_none(&cg.get_attributes, 0x21);
    cg.param3 = 0x31, cg.options = 0x41;
    // param3 comes behind the selection in this request; in the clone request below it comes
    // before the set. Both have 108 bytes apart from the set.
    w = wire().u64(cg.target_mgr).u32(0x11).u32(0x12).raw(set_bytes);
    put_spec_none(w, 0x21).u32(0x31).u16(0x41).zero(2);
    expect_golden({"create_group request", &orv_sm_create_group_rpc_args_v1_t_codec_desc, &cg, w, 0});
    orv_sm_clone_group_rpc_args_v1_t cl;
    fill_aa(&cl);
    cl.target_mgr = 0x0102030405060708ull, cl.param1 = 0x11, cl.param2 = 0x12, cl.param3 = 0x13;
    cl.set_attributes = set;
    spec_none(&cl.get_attributes, 0x21);
    cl.options = 0x41;
    w = wire().u64(cl.target_mgr).u32(0x11).u32(0x12).u32(0x13).raw(set_bytes);
    put_spec_none(w, 0x21).u16(0x41).zero(2);
    expect_golden({"clone_group request", &orv_sm_clone_group_rpc_args_v1_t_codec_desc, &cl, w, 0});
}

TEST(SmOpsWire, RepairReconstructionAndQuotaRecordsPlaceWhatFollowsTheirArrays)
{
    /* move_components with one object: 8, 4 + 20, 8 + 2 + 2. */
    orv_stor_obj_id_t id = oid(0x11, 0x12, 0x13);
    orv_sm_move_components_rpc_args_v1_t mc;
    fill_aa(&mc);
    mc.target_mgr = 0x0102030405060708ull, mc.objects.size = 1, mc.objects.data = &id;
    mc.dest_osd = 0x2122232425262728ull, mc.options = 0x3132;
    wire w = wire().u64(mc.target_mgr).u32(1);
    // The single id ends at 32 and dest_osd follows straight after it; the options and 2 zeros
    // close the record at 44.
    put_oid(w, id).u64(mc.dest_osd).u16(mc.options).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 44u);
    expect_golden({"move_components request", &orv_sm_move_components_rpc_args_v1_t_codec_desc, &mc, w,
                   sizeof(orv_stor_obj_id_t)});

    orv_sm_reconstruct_obj_status_t st;
    // The status element is filled first too: padding inside array elements must stay off the wire
    // as much as padding in the record.
    fill_aa(&st);
    st.status = 0x41424344, st.obj_id = id;
    orv_sm_move_components_rpc_res_v1_t mcr;
    fill_aa(&mcr);
    mcr.status = 0x01020304, mcr.obj_status.size = 1, mcr.obj_status.data = &st, mcr.result1 = 0x5152535455565758ull;
    w = wire().u32(mcr.status).u32(1).u32(st.status);
    // The 4 zeros belong to the layout whatever the array's length. Here the element ends at 32,
    // so result1 lies at 36.
    put_oid(w, id).zero(4).u64(mcr.result1);
    ASSERT_EQ(((bytes_t)w).size(), 16u + 4u + 24u);
    expect_golden({"move_components reply", &orv_sm_move_components_rpc_res_v1_t_codec_desc, &mcr, w, sizeof(st)});

    orv_uint64_t dev = 0x6162636465666768ull;
    orv_sm_repair_comps_rpc_args_v1_t rp;
    fill_aa(&rp);
    rp.target_mgr = 0x0102030405060708ull, rp.objects.size = 1, rp.objects.data = &id;
    rp.devices.size = 1, rp.devices.data = &dev, rp.options = 0x7172;
    w = wire().u64(rp.target_mgr).u32(1);
    // Two arrays in a row, each with its own count. The 8-byte device id starts at 36, right after
    // its count, as arrays add no zeros in front of their elements.
    put_oid(w, id).u32(1).u64(dev).u16(0x7172).zero(2);
    ASSERT_EQ(((bytes_t)w).size(), 12u + 24u + 12u);
    expect_golden({"repair_comps request", &orv_sm_repair_comps_rpc_args_v1_t_codec_desc, &rp, w,
                   sizeof(id) + sizeof(dev)});

    /* A progress reply whose status word says nothing runs. */
    orv_sm_reconstruct_batch_t batch;
    fill_aa(&batch);
    batch.value1 = 0x8182838485868788ull, batch.value2 = 0x91, batch.value3 = 0x92;
    // The batch holds an array of its own, so decoding has to place two things outside the record:
    // the batch and the object id it points to.
    batch.objs.size = 1, batch.objs.data = &id;
    orv_sm_reconstruct_query_rpc_res_v1_t qr;
    fill_aa(&qr);
    qr.status = 0, qr.bytes_completed = 0x11, qr.bytes_total = 0x12, qr.result1 = 0x13, qr.percent_complete = 50;
    qr.result2 = 0x14, qr.result3 = 0x15, qr.live_group_id = 0x16, qr.volume = 0x17, qr.recon_status = 4245;
    qr.batches.size = 1, qr.batches.data = &batch, qr.result4 = 0x18, qr.result5 = 0x19;
    w = wire().u32(0).zero(4).u64(0x11).u64(0x12).u64(0x13).u32(50).zero(4).u64(0x14).u64(0x15).u32(0x16);
    // The batch is 8 + 4 + 4 bytes, its own count and one 20-byte id, 40 in all, and stands
    // between the outer count and the two last results.
    w.u32(0x17).u32(4245).u32(1).u64(batch.value1).u32(0x91).u32(0x92).u32(1);
    put_oid(w, id).u32(0x18).u32(0x19);
    ASSERT_EQ(((bytes_t)w).size(), 76u + 4u + 40u);
    expect_golden({"reconstruct_query reply", &orv_sm_reconstruct_query_rpc_res_v1_t_codec_desc, &qr, w,
                   sizeof(batch) + sizeof(id)});

    orv_sm_bc_get_progress_rpc_res_v1_t bp;
    fill_aa(&bp);
    bp.status = 0, bp.bytes_written = 0x11, bp.live_group_id = 0x12, bp.volume = 0x13, bp.result1 = 0x14;
    bp.objects_reconstructed = 0x15, bp.components_removed = 0x16, bp.percent_complete = 7;
    // An empty array in the middle of a record: its 4-byte count stays, and result2 and result3
    // follow at once.
    bp.background_cleanup_status = 4317, bp.batches.size = 0, bp.batches.data = nullptr;
    bp.result2 = 0x17, bp.result3 = 0x18;
    w = wire().u32(0).zero(4).u64(0x11).u32(0x12).u32(0x13).u64(0x14).u64(0x15).u64(0x16).u32(7).u32(4317);
    // 56 bytes come before the count; with the count and the two results the reply is 68, that is
    // 64 of fixed part and 4 of count.
    w.u32(0).u32(0x17).u32(0x18);
    ASSERT_EQ(((bytes_t)w).size(), 68u);
    expect_golden({"bc_get_progress reply", &orv_sm_bc_get_progress_rpc_res_v1_t_codec_desc, &bp, w, 0});

    /* A userquota_get reply without entries: 28 + the count. */
    orv_sm_userquota_get_rpc_res_v1_t ug;
    fill_aa(&ug);
    ug.status = 0x01020304, ug.infos.size = 0, ug.infos.data = nullptr, ug.refresh_group = 0x11121314;
    ug.refresh_position = 0x2122232425262728ull, ug.synced_db_serial = serial(0x31, 0x32);
    ug.enforcement_state = 0x41;
    // The empty array stands right after the status, so everything that follows would move with
    // the entries. refresh_position lies at 12 here.
    w = wire().u32(ug.status).u32(0).u32(ug.refresh_group).u64(ug.refresh_position);
    put_serial(w, ug.synced_db_serial).u32(0x41);
    ASSERT_EQ(((bytes_t)w).size(), 32u);
    expect_golden({"userquota_get reply", &orv_sm_userquota_get_rpc_res_v1_t_codec_desc, &ug, w, 0});

    /* The scheduler's done list and a device-weight change. */
    orv_sm_reconstruct_scheduler_done_obj_status_t done;
    fill_aa(&done);
    // A status word and an 8-byte value take 16 bytes on the wire, with 4 zeros between them; in
    // memory those 4 bytes hold 0xaa.
    done.status = 0x51, done.value1 = 0x52;
    orv_sm_reconstruct_scheduler_done_rpc_args_v1_t sd;
    fill_aa(&sd);
    sd.target_mgr = 0x0102030405060708ull, sd.param1 = 1, sd.param2 = 2, sd.param3 = 3, sd.param4 = 4;
    sd.param5 = 5, sd.param6 = 6, sd.param7 = 7, sd.param8 = 8, sd.obj_status.size = 1, sd.obj_status.data = &done;
    sd.options = 0x61;
    // param5 is a single byte at 24 followed by 3 zeros, which puts param6 at 28 and the two
    // 8-byte parameters at 32 and 40.
    w = wire().u64(sd.target_mgr).u32(1).u32(2).u32(3).u32(4).u8(5).zero(3).u32(6).u64(7).u64(8);
    w.u32(1).u32(0x51).zero(4).u64(0x52).u16(0x61).zero(2);
    // 48 bytes, the count and a 16-byte element, then the options and 2 zeros: 72.
    ASSERT_EQ(((bytes_t)w).size(), 52u + 20u);
    expect_golden({"scheduler_done request", &orv_sm_reconstruct_scheduler_done_rpc_args_v1_t_codec_desc, &sd, w,
                   sizeof(done)});

    orv_sm_set_dev_weight_t wt = {0x1112131415161718ull, 0x21};
    orv_sm_set_disk_weight_rpc_args_v1_t sw;
    fill_aa(&sw);
    sw.target_mgr = 0x0102030405060708ull, sw.weights.size = 1, sw.weights.data = &wt;
    // This request has no options, so it ends with the last array element: 8 + 4 + 12 = 24.
    w = wire().u64(sw.target_mgr).u32(1).u64(wt.dev_id).u32(wt.weight);
    ASSERT_EQ(((bytes_t)w).size(), 8u + 4u + 12u);
    expect_golden({"set_disk_weight request", &orv_sm_set_disk_weight_rpc_args_v1_t_codec_desc, &sw, w, sizeof(wt)});
}

TEST(SmOpsWire, ReportRequestsOfTheTwoVersionsDifferBy24Bytes)
{
    orv_sm_report_io_error_rpc_args_v2_t v2;
    memset(&v2, 0, sizeof(v2));
    orv_sm_report_io_error_rpc_args_v1_t v1;
    memset(&v1, 0, sizeof(v1));
    size_t s1 = 0, s2 = 0;
    ASSERT_EQ(orv_sm_report_io_error_rpc_args_v2_t_get_size(&v2, &s2), ORV_OK);
    ASSERT_EQ(orv_sm_report_io_error_rpc_args_v1_t_get_size(&v1, &s1), ORV_OK);
    // Zeroed records hold an empty report array, so the 128 are the catalogue's 124 and the
    // array's 4-byte count. Version 1 has 100 + 4 = 104.
    EXPECT_EQ(s2, 128u);
    EXPECT_EQ(s1 + 24, s2);
    orv_sm_failure_report_t f[2];
    memset(f, 0, sizeof(f));
    // Both records share the same two reports. At 60 bytes each they add 120 to either size, so
    // the difference of 24 stays.
    v1.failure.size = v2.failure.size = 2;
    v1.failure.data = v2.failure.data = f;
    ASSERT_EQ(orv_sm_report_io_error_rpc_args_v2_t_get_size(&v2, &s2), ORV_OK);
    ASSERT_EQ(orv_sm_report_io_error_rpc_args_v1_t_get_size(&v1, &s1), ORV_OK);
    EXPECT_EQ(s2, 128u + 120u);
    EXPECT_EQ(s1 + 24, s2);
}

/* ---- limits */

/* 2030 from the measuring functions, and the generic encoder stops at the
 * measure: no buffer is allocated, nothing is written. */
void expect_too_many(const char *what, const orv_codec_desc_t *desc, const void *value)
{
    SCOPED_TRACE(what);
    orv_test_log_capture log;
    // 99 is a marker: the measuring functions have to set their result to 0 on failure and not
    // leave it as it was.
    size_t size = 99, core = 99;
    EXPECT_EQ(desc->get_size(value, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(desc->get_size_core(value, &core), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(core, 0u);
    // Counting starts here, after the plain measurements, so it covers the generic encoder alone.
    orv_test::alloc_counter count;
    orv_otw_t *buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(orv_codec_encode(desc, value, &buf, &len), ORV_E_CODEC_ARRAY_MAX);
    // A caller that ignores the status still finds a null buffer and nothing to give back.
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(orv_test::alloc_counter::mallocs, 0);
}
void expect_fits(const char *what, const orv_codec_desc_t *desc, const void *value, size_t want)
{
    // Measures without encoding, which is enough to show that the maximum itself is accepted and
    // what it takes on the wire.
    SCOPED_TRACE(what);
    size_t size = 0;
    EXPECT_EQ(desc->get_size(value, &size), ORV_OK);
    EXPECT_EQ(size, want);
}

TEST(SmOpsWire, ArraysOneAboveTheirMaximumFailBeforeAnythingIsWritten)
{
    // One zeroed buffer stands in for all the arrays. The largest case has 262145 one-byte
    // elements; the factor of 8 leaves room for cases with fewer but larger elements.
    std::vector<orv_uint8_t> zero(262145 * 8, 0);
    void *z = zero.data();
    orv_sm_repair_comps_rpc_args_v1_t rp;
    orv_sm_userquota_set_rpc_args_v1_t us;
    orv_sm_report_parity_rpc_args_v1_t rpar;
    orv_sm_reconstruct_worker_push_rpc_args_v1_t wp;
    orv_sm_list_rpc_res_v1_t lr;
    orv_sm_create_rpc_args_v1_t cr;
    orv_sm_write_atomic_rpc_args_v1_t wa;
    memset(&rp, 0, sizeof(rp)), memset(&us, 0, sizeof(us)), memset(&rpar, 0, sizeof(rpar));
    memset(&wp, 0, sizeof(wp)), memset(&lr, 0, sizeof(lr)), memset(&cr, 0, sizeof(cr)), memset(&wa, 0, sizeof(wa));
    // The pointers are set while the counts are still 0. The loop below changes one count per
    // record, and the other arrays of the record stay empty.
    rp.objects.data = (orv_stor_obj_id_t *)z, us.updates.data = (orv_sm_userquota_set_one_t *)z;
    rpar.comps.data = (orv_sm_report_parity_comp_t *)z, wp.grp_table.data = (orv_uint32_t *)z;
    lr.obj_ids.data = (orv_stor_obj_id_t *)z, cr.data.data = (orv_uint8_t *)z, wa.data.data = (orv_uint8_t *)z;
    /* The wire sizes at the maximum: zeroed quota updates and parity
     * components measure as their arrays say. */
    size_t updates = 0, comps = 0;
    // Quota updates and parity components are variable elements, so their totals are measured from
    // the array functions and not multiplied out.
    us.updates.size = 58, rpar.comps.size = 16;
    ASSERT_EQ(orv_sm_userquota_set_one_a_get_size(&us.updates, &updates), ORV_OK);
    ASSERT_EQ(orv_sm_report_parity_comp_a_get_size(&rpar.comps, &comps), ORV_OK);
    // Each case points at the count inside its own record, so one loop can move a record over its
    // limit and back. For repair objects the size at 500 is 12 + (4 + 10000) + 4 = 10020, the last
    // 4 being the empty device array.
    struct {
        const char *what;
        const orv_codec_desc_t *desc;
        const void *value;
        orv_rpc_arrdim_t *count, max;
        size_t at_max; /* the wire size with max elements; 0: not measured */
    } cases[] = {
        {"repair objects", &orv_sm_repair_comps_rpc_args_v1_t_codec_desc, &rp, &rp.objects.size, 500,
         12 + 4 + 20 * 500 + 4},
        {"quota updates", &orv_sm_userquota_set_rpc_args_v1_t_codec_desc, &us, &us.updates.size, 58, 8 + updates + 4},
        {"parity components", &orv_sm_report_parity_rpc_args_v1_t_codec_desc, &rpar, &rpar.comps.size, 16,
         168 + comps + 4},
        {"push groups", &orv_sm_reconstruct_worker_push_rpc_args_v1_t_codec_desc, &wp, &wp.grp_table.size, 33,
         56 + 4 + 4 + 4 + 132},
        {"list ids", &orv_sm_list_rpc_res_v1_t_codec_desc, &lr, &lr.obj_ids.size, 10000, 16 + 4 + 200000 + 4},
        {"create bytes", &orv_sm_create_rpc_args_v1_t_codec_desc, &cr, &cr.data.size, 262144, 132 + 4 + 262144 + 12},
        {"write bytes", &orv_sm_write_atomic_rpc_args_v1_t_codec_desc, &wa, &wa.data.size, 262144,
         156 + 4 + 262144 + 12},
    };
    for (auto &c : cases) {
        *c.count = c.max + 1;
        // Goes first with max + 1. The next step lowers the same count by one, so the two checks
        // differ in nothing but that element.
        expect_too_many(c.what, c.desc, c.value);
        *c.count = c.max;
        // For the 33 push groups this is 56 + 4 + 4 + 4 + 132 = 200: the fixed part, three counts
        // and 33 ids of 4 bytes.
        expect_fits(c.what, c.desc, c.value, c.at_max);
    }
}

TEST(SmOpsWire, AdminCommandAndResponseType38AreRefusedByEveryFunction)
{
    orv_sm_admin_rpc_args_v1_t a;
    memset(&a, 0, sizeof(a));
    // The request keeps its code in cmd.type and the reply in response.type; both unions end at
    // 37.
    a.cmd.type = 38;
    orv_sm_admin_rpc_res_v1_t r;
    memset(&r, 0, sizeof(r));
    r.response.type = 38;
    struct {
        const char *what;
        const orv_codec_desc_t *desc;
        const void *value;
        // The union starts at 12 in the request and at 4 in the reply. The 16 zeros behind the
        // code make sure that a refusal comes from the code and not from missing bytes.
        bytes_t bytes; /* the record's start with type 38 where the union begins */
    } cases[] = {
        {"admin request", &orv_sm_admin_rpc_args_v1_t_codec_desc, &a, wire().u64(0).u16(0).zero(2).u32(38).zero(16)},
        {"admin reply", &orv_sm_admin_rpc_res_v1_t_codec_desc, &r, wire().u32(0).u32(38).zero(16)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t size = 99;
        EXPECT_EQ(c.desc->get_size(c.value, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(c.desc->get_size_core(c.value, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
        // The buffer is larger than either record's start, so space cannot be the reason for the
        // refusal when encoding.
        orv_otw_t out[64];
        orv_otw_t *p = out;
        size_t written = 0;
        EXPECT_EQ(c.desc->marshall_internal(c.value, &p, sizeof(out), &written), ORV_E_CODEC_BAD_DISCRIMINATOR);
        // The same cursor is handed to each decoding call below without being set back in between.
        const orv_otw_t *in = c.bytes.data();
        size_t core = 99, wire_size = 99;
        EXPECT_EQ(c.desc->get_size_otw_internal(&in, &core, &wire_size, in + c.bytes.size()),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        // A null end means that no limit is checked; the code has to be refused in that mode too.
        EXPECT_EQ(c.desc->get_size_otw_internal(&in, &core, &wire_size, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
        orv_test::scratch value(c.desc->mem_size);
        // An array of 8-byte words gives the out-of-line block the alignment that pointers and
        // 8-byte fields need.
        orv_uint64_t block[8];
        size_t used = 0;
        EXPECT_EQ(c.desc->unmarshall_internal(&in, value.get(), block, sizeof(block), &used, nullptr),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        // Decoding measures the bytes before it allocates, so the bad code must be found without a
        // single allocation.
        orv_test::alloc_counter count;
        void *blk = nullptr;
        size_t blk_size = 0;
        EXPECT_EQ(orv_codec_decode(c.desc, in, in + c.bytes.size(), value.get(), &blk, &blk_size, nullptr),
                  ORV_E_CODEC_BAD_DISCRIMINATOR);
        EXPECT_EQ(blk, nullptr);
        EXPECT_EQ(orv_test::alloc_counter::mallocs, 0);
    }
    /* Type 37 is the last one known. */
    a.cmd.type = 37, r.response.type = 37;
    size_t size = 0;
    // 12 bytes of fixed part, the 4-byte code and 8 bytes for the zeroed arm make 24. The reply
    // has 4 in front in place of 12, so it takes 16.
    EXPECT_EQ(orv_sm_admin_rpc_args_v1_t_get_size(&a, &size), ORV_OK);
    EXPECT_EQ(size, 12u + 4u + 8u);
    EXPECT_EQ(orv_sm_admin_rpc_res_v1_t_get_size(&r, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 4u + 8u);
}

/* ---- truncated replies */

/* Every variable reply with something out of line where it can hold it. */
struct reply_values {
    // The replies below point at these arrays inside the same object. A copied reply_values would
    // still point into the one it was copied from, so the test builds one and uses it in place.
    orv_stor_obj_id_t ids[2] = {oid(1, 2, 3), oid(4, 5, 6)};
    orv_sm_obj_map_hint_t hints[2] = {hint(7, 8), hint(9, 10)};
    orv_uint16_t shares[2] = {11, 12}, nums[1] = {2};
    orv_sm_reconstruct_obj_status_t statuses[2];
    orv_sm_reconstruct_batch_t batch;
    orv_sm_set_dev_weight_status_t weights[2] = {{13, 14}, {15, 16}};
    orv_uint8_t text[5] = {'h', 'e', 'l', 'l', 'o'};
    orv_sm_sec_t sec;
    orv_sm_userquota_info_t info;

    orv_sm_create_rpc_res_v1_t create;
    orv_sm_getattr_rpc_res_v1_t getattr;
    orv_sm_setattr_rpc_res_v1_t setattr;
    orv_sm_write_atomic_rpc_res_v1_t write_atomic;
    orv_sm_get_caps_rpc_res_v1_t get_caps;
    orv_sm_get_caps_rpc_res_v2_t get_caps2;
    orv_sm_create_group_rpc_res_v1_t create_group;
    orv_sm_clone_group_rpc_res_v1_t clone_group;
    orv_sm_list_rpc_res_v1_t list;
    orv_sm_list_multi_rpc_res_v1_t list_multi;
    orv_sm_move_components_rpc_res_v1_t move;
    orv_sm_repair_comps_rpc_res_v1_t repair;
    orv_sm_reconstruct_query_rpc_res_v1_t query;
    orv_sm_bc_get_progress_rpc_res_v1_t progress;
    orv_sm_set_disk_weight_rpc_res_v1_t weight;
    orv_sm_admin_rpc_res_v1_t admin;
    orv_sm_debug_get_details_rpc_res_v1_t details;
    orv_sm_userquota_get_rpc_res_v1_t quota;

    reply_values()
    {
        // Only members without an initialiser are cleared here; the ids, hints, shares, counts,
        // weights and text above already have their values.
        memset(statuses, 0, sizeof(statuses));
        memset(&batch, 0, sizeof(batch));
        // The batch refers to both ids, so the two progress replies hold an array inside an array.
        batch.objs.size = 2, batch.objs.data = ids;
        memset(&sec, 0, sizeof(sec));
        // Kind 0 with a plain value: the capability itself lies outside the record but has nothing
        // further out of line.
        sec.type = 0, sec.u.value = 17;
        memset(&info, 0, sizeof(info));
        info.equiv_idx = 18;
        // An empty kind-1 set needs no memory outside the record, just a longer wire form. Cutting
        // such a reply tests the tail alone.
        memset(&create, 0, sizeof(create)), create.attributes = attr_set(1);
        memset(&getattr, 0, sizeof(getattr)), getattr.attributes = attr_set(1);
        memset(&setattr, 0, sizeof(setattr)), setattr.attributes = attr_set(1);
        memset(&write_atomic, 0, sizeof(write_atomic)), write_atomic.attributes = attr_set(0);
        memset(&get_caps, 0, sizeof(get_caps));
        get_caps.cap.secs.size = 1, get_caps.cap.secs.data = &sec;
        // Copied after the pointer is set, so both versions refer to the same capability and need
        // the same memory.
        get_caps2 = get_caps;
        memset(&create_group, 0, sizeof(create_group)), create_group.attributes = attr_set(1);
        memset(&clone_group, 0, sizeof(clone_group)), clone_group.attributes = attr_set(0);
        memset(&list, 0, sizeof(list));
        list.obj_ids.size = 2, list.obj_ids.data = ids, list.map_hints.size = 2, list.map_hints.data = hints;
        memset(&list_multi, 0, sizeof(list_multi));
        list_multi.obj_ids.size = 2, list_multi.obj_ids.data = ids;
        list_multi.share_counts.size = 2, list_multi.share_counts.data = shares;
        // One group with 2 objects agrees with the two ids and two share counts. The odd number of
        // 2-byte counts makes the array end in padding, which the cut then hits.
        list_multi.num_objs.size = 1, list_multi.num_objs.data = nums;
        memset(&move, 0, sizeof(move)), move.obj_status.size = 2, move.obj_status.data = statuses;
        memset(&repair, 0, sizeof(repair)), repair.obj_status.size = 1, repair.obj_status.data = statuses;
        memset(&query, 0, sizeof(query)), query.batches.size = 1, query.batches.data = &batch;
        memset(&progress, 0, sizeof(progress)), progress.batches.size = 1, progress.batches.data = &batch;
        memset(&weight, 0, sizeof(weight)), weight.weight_status.size = 2, weight.weight_status.data = weights;
        memset(&admin, 0, sizeof(admin));
        // Five characters leave 3 bytes of padding at the very end, so the cut removes a byte that
        // carries no text and must still be missed.
        admin.response.type = 1, admin.response.u.string.size = 5, admin.response.u.string.data = text;
        memset(&details, 0, sizeof(details)), details.caps.size = 1, details.caps.data = &sec;
        memset(&quota, 0, sizeof(quota)), quota.infos.size = 1, quota.infos.data = &info;
    }
};

TEST(SmOpsWire, AVariableReplyCutByOneByteIsShortWithItsCoreSizeMeasured)
{
    reply_values v;
    // The 18 entries are the replies that the catalogue counts as variable: 37 less the 19 fixed
    // ones.
    struct {
        const orv_codec_desc_t *desc;
        const void *value;
    } cases[] = {
        {&orv_sm_create_rpc_res_v1_t_codec_desc, &v.create},
        {&orv_sm_getattr_rpc_res_v1_t_codec_desc, &v.getattr},
        {&orv_sm_setattr_rpc_res_v1_t_codec_desc, &v.setattr},
        {&orv_sm_write_atomic_rpc_res_v1_t_codec_desc, &v.write_atomic},
        {&orv_sm_get_caps_rpc_res_v1_t_codec_desc, &v.get_caps},
        {&orv_sm_get_caps_rpc_res_v2_t_codec_desc, &v.get_caps2},
        {&orv_sm_create_group_rpc_res_v1_t_codec_desc, &v.create_group},
        {&orv_sm_clone_group_rpc_res_v1_t_codec_desc, &v.clone_group},
        {&orv_sm_list_rpc_res_v1_t_codec_desc, &v.list},
        {&orv_sm_list_multi_rpc_res_v1_t_codec_desc, &v.list_multi},
        {&orv_sm_move_components_rpc_res_v1_t_codec_desc, &v.move},
        {&orv_sm_repair_comps_rpc_res_v1_t_codec_desc, &v.repair},
        {&orv_sm_reconstruct_query_rpc_res_v1_t_codec_desc, &v.query},
        {&orv_sm_bc_get_progress_rpc_res_v1_t_codec_desc, &v.progress},
        {&orv_sm_set_disk_weight_rpc_res_v1_t_codec_desc, &v.weight},
        {&orv_sm_admin_rpc_res_v1_t_codec_desc, &v.admin},
        {&orv_sm_debug_get_details_rpc_res_v1_t_codec_desc, &v.details},
        {&orv_sm_userquota_get_rpc_res_v1_t_codec_desc, &v.quota},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.desc->name);
        bytes_t b = encode(c.desc, c.value);
        size_t want_core = 0;
        // The memory needed, measured from the value, is the reference for what the decoder
        // measures from the bytes.
        ASSERT_EQ(c.desc->get_size_core(c.value, &want_core), ORV_OK);
        std::vector<orv_uint8_t> cut(b.begin(), b.end() - 1);
        // Asks for the spare capacity to be dropped, so that a read beyond the cut leaves the
        // vector's storage and a memory checker can notice it.
        cut.shrink_to_fit();
        const orv_otw_t *in = cut.data();
        size_t core = 99, wire_size = 99;
        EXPECT_EQ(c.desc->get_size_otw_internal(&in, &core, &wire_size, in + cut.size()), ORV_E_CODEC_SHORT_DATA);
        // The two results differ on short data: the memory size is complete although a byte is
        // missing, while the wire size is set to 0.
        EXPECT_EQ(core, want_core);
        EXPECT_EQ(wire_size, 0u);
        in = b.data();
        core = 99, wire_size = 99;
        // A null end lifts the limit, so all of b is measured and both sizes must come out in
        // full.
        EXPECT_EQ(c.desc->get_size_otw_internal(&in, &core, &wire_size, nullptr), ORV_OK);
        EXPECT_EQ(core, want_core);
        EXPECT_EQ(wire_size, b.size());
        /* And every shorter prefix decodes to 2306 with nothing allocated. */
        orv_test::expect_cuts_short(c.desc->name, c.desc, b);
        // The complete bytes decode to the value again, with exactly want_core bytes used outside
        // the record.
        orv_test::expect_decodes({c.desc->name, c.desc, c.value, b, want_core});
    }
}

/* ---- a list_multi reply's groups */

TEST(SmOpsWire, AListMultiGroupIsReadOnlyWithinWhatTheReplyHolds)
{
    /* Three groups asked, at most 2 entries each: 5 ids, group 2 short. */
    orv_stor_obj_id_t ids[5] = {oid(1, 1, 1), oid(1, 2, 1), oid(1, 3, 2), oid(1, 4, 2), oid(1, 5, 3)};
    // A fourth number lies behind the three in use, so that the case with a count of 4 reads a
    // real element.
    orv_uint16_t nums[4] = {2, 1, 1, 0};
    orv_sm_list_multi_rpc_res_v1_t r;
    memset(&r, 0, sizeof(r));
    r.obj_ids.size = 5, r.obj_ids.data = ids;
    r.num_objs.size = 3, r.num_objs.data = nums;
    // A group's entries start at g * max_entries in ids: group 1 with at most 2 starts at index 2.
    // The call succeeds if the group was asked for, has a count, and its n entries from there fit
    // in the 5 ids.
    struct {
        orv_uint32_t g, max_entries, asked, num_objs_count;
        orv_uint16_t n;
        orv_status_t want;
        int first; /* index in ids */
    } cases[] = {
        {0, 2, 3, 3, 2, ORV_OK, 0},
        {1, 2, 3, 3, 1, ORV_OK, 2},
        {2, 2, 3, 3, 1, ORV_OK, 4},
        {2, 2, 3, 3, 2, ORV_E_CODEC_SHORT_DATA, 0},          /* 4 + 2 runs past the 5 ids */
        {3, 2, 3, 4, 0, ORV_E_CODEC_SHORT_DATA, 0},          /* more counts than groups asked */
        {2, 2, 2, 3, 1, ORV_E_CODEC_SHORT_DATA, 0},          /* not asked */
        {2, 2, 3, 2, 1, ORV_E_CODEC_SHORT_DATA, 0},          /* no count for it */
        {1, 0x80000000u, 3, 3, 1, ORV_E_CODEC_SHORT_DATA, 0}, /* the product does not wrap */
        {2, 0x80000000u, 3, 3, 1, ORV_E_CODEC_SHORT_DATA, 0},
        {0, 0, 1, 3, 5, ORV_OK, 0},                          /* a group may fill the reply */
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.g << " max " << c.max_entries << " n " << c.n);
        // Puts the case's own n where the function will read it. The test on 4 keeps the index
        // inside nums.
        nums[c.g < 4 ? c.g : 0] = c.n;
        r.num_objs.size = c.num_objs_count;
        const orv_stor_obj_id_t *first = nullptr;
        // 77 is a marker: after a refusal the count must be as the caller left it, and first must
        // be null.
        orv_uint32_t count = 77;
        // With g = 2 and 0x80000000 entries the product is 2 to the 32nd, which 32 bits would cut
        // to 0. Group 2 would then appear to start at ids[0] and its one entry to fit, so the
        // refusal needs a wider product.
        EXPECT_EQ(orv_sm_list_multi_group_entries(&r, c.g, c.max_entries, c.asked, &first, &count), c.want);
        if (c.want == ORV_OK) {
            EXPECT_EQ(first, &ids[c.first]);
            // With max_entries 0 the start is 0 for group 0 and its 5 entries are accepted: n is
            // held against the ids in the reply, not against max_entries.
            EXPECT_EQ(count, c.n);
        } else {
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(count, 77u);
        }
        // The starting numbers are put back, so a case does not depend on those before it.
        nums[0] = 2, nums[1] = 1, nums[2] = 1, nums[3] = 0;
    }
}

} // namespace orv_sm_ops_marshall_test
