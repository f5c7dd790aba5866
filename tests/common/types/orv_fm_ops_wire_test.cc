/*
 * The file-manager protocol's records on the wire: the size of every
 * operation, callback and statistics record from the documented tables,
 * round trips and every truncation of each, the reserved bytes that a
 * re-encoding zeroes, golden encodings of the variable records written
 * from the tables, their limits, and the statistics printer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fm/common/orv_fm_cb_ops_marshall_wire.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "tests/common/types/orv_stor_wire_util.h"

namespace orv_fm_ops_wire_test {

using namespace orv_stor_test;
using orv_test::golden;
using orv_test::show;
using orv_stor_test::put;

/* A record, the wire size of its zero value (arrays empty, attribute sets
 * and specs of kind 0, unions at tag 0) and, for records without unions or
 * identities, the number of reserved bytes a re-encoding writes as zero. */
struct rec_case {
    // Filled from the type's own name by REC. Besides labelling failures, its text decides whether
    // the row counts as an operation record in the sweep.
    const char *name;
    // Everything the sweeps do goes through this descriptor, so one loop can handle records of
    // unrelated C++ types.
    const orv_codec_desc_t *desc;
    // Written out by hand instead of taken from the descriptor, as it is what the descriptor's
    // size is compared with.
    size_t zero_size;
    int reserved; /* -1: the record holds a tagged value, not filled with a pattern */
};

// Derives the descriptor from the type name, so a row cannot pair one record's name with another
// record's descriptor.
#define REC(T, size, reserved) {#T, &T##_codec_desc, size, reserved}

/* A zero map capability: a 56-byte map (32-byte header, layout header,
 * component count), offset, length, capability count and 24 trailing bytes. */
constexpr size_t kZeroMapCap = 100;
// 64 bytes of fields precede the attribute set and the two permission words, 8 bytes, follow it,
// which gives the 72. The 12 are a set of kind 0. In all 72 + 12 + 100 = 184 bytes.
constexpr size_t kZeroRcapRes = 72 + 12 + kZeroMapCap;
// Here all 92 bytes of fields lie before the attribute set, and the map capability follows
// straight after it: 92 + 12 + 100 = 204 bytes.
constexpr size_t kZeroSwRes = 92 + 12 + kZeroMapCap;

// The rows drive two sweeps: every row is encoded from zeroes and cut short, and those with a
// reserved count of 0 or more are also filled with a pattern. A new record version needs its own
// row here.
const rec_case kRecords[] = {
    REC(orv_fm_obj_get_r_capability_rpc_args_v1_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_args_v2_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_args_v3_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_args_v4_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_args_v5_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_args_v6_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_args_v7_t, 160, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v1_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v2_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v3_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v4_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v5_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v6_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_get_r_capability_rpc_res_v7_t, kZeroRcapRes, -1),
    REC(orv_fm_obj_start_write_rpc_args_v1_t, 180, -1),
    REC(orv_fm_obj_start_write_rpc_args_v2_t, 180, -1),
    REC(orv_fm_obj_start_write_rpc_args_v3_t, 180, -1),
    REC(orv_fm_obj_start_write_rpc_args_v4_t, 180, -1),
    REC(orv_fm_obj_start_write_rpc_args_v5_t, 180, -1),
    REC(orv_fm_obj_start_write_rpc_args_v6_t, 180, -1),
    REC(orv_fm_obj_start_write_rpc_res_v1_t, kZeroSwRes, -1),
    REC(orv_fm_obj_start_write_rpc_res_v2_t, kZeroSwRes, -1),
    REC(orv_fm_obj_start_write_rpc_res_v3_t, kZeroSwRes, -1),
    REC(orv_fm_obj_start_write_rpc_res_v4_t, kZeroSwRes, -1),
    REC(orv_fm_obj_start_write_rpc_res_v5_t, kZeroSwRes, -1),
    REC(orv_fm_obj_start_write_rpc_res_v6_t, kZeroSwRes, -1),
    REC(orv_fm_obj_end_write_element_args_t, 112, 4),
    REC(orv_fm_obj_end_write_element_res_t, 16, 4),
    REC(orv_fm_obj_end_write_rpc_args_v1_t, 128, -1),
    REC(orv_fm_obj_end_write_rpc_args_v2_t, 128, -1),
    REC(orv_fm_obj_end_write_rpc_args_v3_t, 128, -1),
    REC(orv_fm_obj_end_write_rpc_res_v1_t, 52, -1),
    REC(orv_fm_obj_end_write_rpc_res_v2_t, 52, -1),
    REC(orv_fm_obj_end_write_rpc_res_v3_t, 60, -1),
    REC(orv_fm_file_create_rpc_args_v1_t, 584, -1),
    REC(orv_fm_file_create_rpc_args_v2_t, 584, -1),
    REC(orv_fm_file_create_rpc_args_v3_t, 584, -1),
    REC(orv_fm_file_create_rpc_args_v4_t, 584, -1),
    REC(orv_fm_file_create_rpc_args_v5_t, 584, -1),
    REC(orv_fm_file_create_rpc_args_v6_t, 584, -1),
    REC(orv_fm_file_create_rpc_args_v7_t, 588, -1),
    REC(orv_fm_file_create_rpc_args_v8_t, 588, -1),
    REC(orv_fm_file_create_rpc_args_v9_t, 588, -1),
    REC(orv_fm_file_create_special_rpc_args_v1_t, 4684, -1),
    REC(orv_fm_file_create_special_rpc_args_v2_t, 4684, -1),
    REC(orv_fm_file_create_special_rpc_args_v3_t, 4684, -1),
    REC(orv_fm_file_create_special_rpc_args_v4_t, 4684, -1),
    REC(orv_fm_file_create_special_rpc_args_v5_t, 4684, -1),
    REC(orv_fm_file_create_special_rpc_args_v6_t, 4688, -1),
    REC(orv_fm_file_create_special_rpc_args_v7_t, 4688, -1),
    REC(orv_fm_dir_create_rpc_args_v1_t, 584, -1),
    REC(orv_fm_dir_create_rpc_args_v2_t, 584, -1),
    REC(orv_fm_dir_create_rpc_args_v3_t, 584, -1),
    REC(orv_fm_dir_create_rpc_args_v4_t, 584, -1),
    REC(orv_fm_dir_create_rpc_args_v5_t, 588, -1),
    REC(orv_fm_dir_create_rpc_args_v6_t, 588, -1),
    REC(orv_fm_file_create_rpc_res_v1_t, 96, 8),
    REC(orv_fm_file_create_rpc_res_v2_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v3_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v4_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v5_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v6_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v7_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v8_t, 168, 12),
    REC(orv_fm_file_create_rpc_res_v9_t, 168, 12),
    REC(orv_fm_file_create_special_rpc_res_v1_t, 96, 8),
    REC(orv_fm_file_create_special_rpc_res_v2_t, 96, 8),
    REC(orv_fm_file_create_special_rpc_res_v3_t, 96, 8),
    REC(orv_fm_file_create_special_rpc_res_v4_t, 96, 8),
    REC(orv_fm_file_create_special_rpc_res_v5_t, 96, 8),
    REC(orv_fm_file_create_special_rpc_res_v6_t, 96, 8),
    REC(orv_fm_file_create_special_rpc_res_v7_t, 96, 8),
    REC(orv_fm_dir_create_rpc_res_v1_t, 96, 8),
    REC(orv_fm_dir_create_rpc_res_v2_t, 96, 8),
    REC(orv_fm_dir_create_rpc_res_v3_t, 96, 8),
    REC(orv_fm_dir_create_rpc_res_v4_t, 96, 8),
    REC(orv_fm_dir_create_rpc_res_v5_t, 96, 8),
    REC(orv_fm_dir_create_rpc_res_v6_t, 96, 8),
    REC(orv_fm_file_delete_rpc_args_v1_t, 616, 0),
    REC(orv_fm_file_delete_rpc_args_v2_t, 616, 0),
    REC(orv_fm_file_delete_rpc_args_v3_t, 616, 0),
    REC(orv_fm_file_delete_rpc_args_v4_t, 620, 0),
    REC(orv_fm_dir_delete_rpc_args_v1_t, 608, 0),
    REC(orv_fm_dir_delete_rpc_args_v2_t, 608, 0),
    REC(orv_fm_dir_delete_rpc_args_v3_t, 608, 0),
    REC(orv_fm_dir_delete_rpc_args_v4_t, 612, 0),
    REC(orv_fm_obj_link_rpc_args_v1_t, 616, 0),
    REC(orv_fm_obj_link_rpc_args_v2_t, 620, 0),
    REC(orv_fm_file_delete_rpc_res_v1_t, 64, 8),
    REC(orv_fm_file_delete_rpc_res_v2_t, 68, 11),
    REC(orv_fm_file_delete_rpc_res_v3_t, 92, 11),
    REC(orv_fm_file_delete_rpc_res_v4_t, 92, 11),
    REC(orv_fm_dir_delete_rpc_res_v1_t, 64, 8),
    REC(orv_fm_dir_delete_rpc_res_v2_t, 68, 11),
    REC(orv_fm_dir_delete_rpc_res_v3_t, 92, 11),
    REC(orv_fm_dir_delete_rpc_res_v4_t, 92, 11),
    REC(orv_fm_obj_link_rpc_res_v1_t, 56, 4),
    REC(orv_fm_obj_link_rpc_res_v2_t, 56, 4),
    REC(orv_fm_obj_setattr_rpc_args_v1_t, 156, -1),
    REC(orv_fm_obj_setattr_rpc_args_v2_t, 156, -1),
    REC(orv_fm_obj_setattr_rpc_args_v3_t, 156, -1),
    REC(orv_fm_obj_setattr_rpc_args_v4_t, 164, -1),
    REC(orv_fm_obj_setattr_rpc_res_v1_t, 64, -1),
    REC(orv_fm_obj_setattr_rpc_res_v2_t, 64, -1),
    REC(orv_fm_obj_setattr_rpc_res_v3_t, 64, -1),
    REC(orv_fm_obj_setattr_rpc_res_v4_t, 64, -1),
    REC(orv_fm_rename_rpc_args_v1_t, 1184, 4),
    REC(orv_fm_rename_rpc_args_v2_t, 1184, 4),
    REC(orv_fm_rename_rpc_args_v3_t, 1184, 4),
    REC(orv_fm_rename_rpc_args_v4_t, 1184, 4),
    REC(orv_fm_rename_rpc_args_v5_t, 1188, 4),
    REC(orv_fm_rename_rpc_res_v1_t, 44, 4),
    REC(orv_fm_rename_rpc_res_v2_t, 48, 7),
    REC(orv_fm_rename_rpc_res_v3_t, 88, 7),
    REC(orv_fm_rename_rpc_res_v4_t, 104, 7),
    REC(orv_fm_rename_rpc_res_v5_t, 104, 7),
    REC(orv_fm_lookup_rpc_args_v1_t, 556, 0),
    REC(orv_fm_lookup_rpc_args_v2_t, 556, 0),
    REC(orv_fm_lookup_rpc_args_v3_t, 556, 0),
    REC(orv_fm_lookup_rpc_args_v4_t, 556, 0),
    REC(orv_fm_lookup_rpc_args_v5_t, 556, 0),
    REC(orv_fm_lookup_rpc_args_v6_t, 560, 0),
    REC(orv_fm_lookup_rpc_args_v7_t, 560, 0),
    REC(orv_fm_lookup_rpc_res_v1_t, 104, 8),
    REC(orv_fm_lookup_rpc_res_v2_t, 104, 8),
    REC(orv_fm_lookup_rpc_res_v3_t, 104, 8),
    REC(orv_fm_lookup_rpc_res_v4_t, 108, 8),
    REC(orv_fm_lookup_rpc_res_v5_t, 108, 8),
    REC(orv_fm_lookup_rpc_res_v6_t, 108, 8),
    REC(orv_fm_lookup_rpc_res_v7_t, 108, 8),
    REC(orv_fm_dir_check_rpc_args_v1_t, 44, 0),
    REC(orv_fm_dir_check_rpc_args_v2_t, 44, 0),
    REC(orv_fm_dir_check_rpc_res_v1_t, 36, 7),
    REC(orv_fm_dir_check_rpc_res_v2_t, 36, 6),
    REC(orv_fm_dir_compact_rpc_args_v1_t, 44, 0),
    REC(orv_fm_dir_compact_rpc_res_v1_t, 32, 4),
    REC(orv_fm_obj_update_map_hint_rpc_args_v1_t, 44, 0),
    REC(orv_fm_obj_update_map_hint_rpc_res_v1_t, 72, 4),
    REC(orv_fm_dir_update_ent_map_hint_rpc_args_v1_t, 76, 4),
    REC(orv_fm_dir_update_ent_map_hint_rpc_res_v1_t, 64, 4),
    REC(orv_fm_readdir_rpc_args_v1_t, 56, 0),
    REC(orv_fm_readdir_rpc_res_v1_t, 40, -1),
    REC(orv_fm_cancel_all_callbacks_rpc_args_v1_t, 12, -1),
    REC(orv_fm_cancel_all_callbacks_rpc_args_v2_t, 16, -1),
    REC(orv_fm_cancel_all_callbacks_rpc_args_v3_t, 16, -1),
    REC(orv_fm_cancel_all_callbacks_rpc_args_v4_t, 16, -1),
    REC(orv_fm_cancel_all_callbacks_rpc_res_v1_t, 20, 0),
    REC(orv_fm_cancel_all_callbacks_rpc_res_v2_t, 20, 0),
    REC(orv_fm_cancel_all_callbacks_rpc_res_v3_t, 20, 0),
    REC(orv_fm_cancel_all_callbacks_rpc_res_v4_t, 20, 0),
    REC(orv_fm_cancel_callback_rpc_args_v1_t, 40, 4),
    REC(orv_fm_cancel_callback_rpc_res_v1_t, 32, 4),
    REC(orv_fm_cancel_callback_multi_rpc_args_v1_t, 12, -1),
    REC(orv_fm_cancel_callback_multi_rpc_res_v1_t, 32, 4),
    REC(orv_fm_renew_callback_rpc_args_v1_t, 44, 4),
    REC(orv_fm_renew_callback_rpc_args_v2_t, 44, 4),
    REC(orv_fm_renew_callback_rpc_res_v1_t, 44, 4),
    REC(orv_fm_renew_callback_rpc_res_v2_t, 48, 4),
    REC(orv_fm_id_identity_translate_rpc_args_v1_t, 56, -1),
    REC(orv_fm_id_identity_translate_rpc_res_v1_t, 72, -1),
    REC(orv_fm_ogroup_info_get_rpc_args_v1_t, 20, 0),
    REC(orv_fm_ogroup_info_get_rpc_res_v1_t, 44, 0),
    REC(orv_fm_userquota_get_rpc_args_v1_t, 56, -1),
    REC(orv_fm_userquota_get_rpc_res_v1_t, 36, -1),
    REC(orv_fm_obj_report_parity_rpc_args_v1_t, 88, -1),
    REC(orv_fm_obj_report_parity_rpc_args_v2_t, 88, -1),
    REC(orv_fm_obj_report_parity_rpc_res_v1_t, 32, 4),
    REC(orv_fm_obj_report_parity_rpc_res_v2_t, 32, 4),
    REC(orv_fm_obj_report_io_error_rpc_args_v1_t, 144, -1),
    REC(orv_fm_obj_report_io_error_rpc_res_v1_t, 32, 4),
    /* the callback set */
    REC(orv_fm_cb_break_rpc_args_v1_t, 128, 12),
    REC(orv_fm_cb_break_rpc_args_v2_t, 144, 12),
    REC(orv_fm_cb_break_rpc_args_v3_t, 148, 12),
    REC(orv_fm_cb_break_rpc_args_v4_t, 148, 12),
    REC(orv_fm_cb_break_rpc_args_v5_t, 148, 12),
    REC(orv_fm_cb_break_rpc_res_v1_t, 4, 0),
    REC(orv_fm_cb_break_rpc_res_v2_t, 4, 0),
    REC(orv_fm_cb_break_rpc_res_v3_t, 4, 0),
    REC(orv_fm_cb_break_rpc_res_v4_t, 48, 4),
    REC(orv_fm_cb_break_rpc_res_v5_t, 48, 4),
    REC(orv_fm_cb_break_all_rpc_args_v1_t, 72, 6),
    REC(orv_fm_cb_break_all_rpc_args_v2_t, 88, 6),
    REC(orv_fm_cb_break_all_rpc_args_v3_t, 88, 6),
    REC(orv_fm_cb_break_all_rpc_args_v4_t, 88, 6),
    REC(orv_fm_cb_break_all_rpc_args_v5_t, 88, 6),
    REC(orv_fm_cb_break_all_rpc_res_v1_t, 4, 0),
    REC(orv_fm_cb_break_all_rpc_res_v2_t, 4, 0),
    REC(orv_fm_cb_break_all_rpc_res_v3_t, 4, 0),
    REC(orv_fm_cb_break_all_rpc_res_v4_t, 4, 0),
    REC(orv_fm_cb_break_all_rpc_res_v5_t, 4, 0),
    REC(orv_fm_cb_reclaim_request_rpc_args_v1_t, 88, 10),
    REC(orv_fm_cb_reclaim_request_rpc_res_v1_t, 4, 0),
    REC(orv_fm_cb_lock_notify_rpc_args_v1_t, 120, 8),
    REC(orv_fm_cb_lock_notify_rpc_res_v1_t, 4, 0),
    /* statistics */
    REC(orv_fm_client_simple_call_stats_t, 328, 0),
    REC(orv_fm_client_call_timing_stats_t, 6888, 0),
    REC(orv_fm_op_stats_t, 1456, 0),
};

#undef REC

// Encodes a value and returns exactly the bytes written. Expectations inside do not stop the
// caller, so each one names the record that failed.
bytes_t encode(const orv_codec_desc_t *desc, const void *value)
{
    // A nonzero otw_size means the record has one fixed size. Zero marks a variable record, whose
    // size depends on the value and has to be asked for.
    size_t size = desc->otw_size;
    if (size == 0) {
        EXPECT_EQ(desc->get_size(value, &size), ORV_OK) << desc->name;
    }
    // 16 bytes of slack let an encoding that is longer than its announced size finish and show up
    // as a wrong written count, instead of failing merely for lack of room.
    bytes_t out(size + 16, 0xcc);
    size_t written = 0;
    EXPECT_EQ(orv_codec_encode_into(desc, value, out.data(), out.size(), &written), ORV_OK) << desc->name;
    EXPECT_EQ(written, size) << desc->name;
    // Cuts off the slack, so the 0xcc filler cannot reach a comparison.
    out.resize(written);
    return out;
}

/* Every record: its size from the tables, the encoded size equal to its
 * get_size, a round trip, and every truncation of it refused with 2306. */
TEST(FmOps, EveryRecordHasItsSizeRoundTripsAndRefusesEveryTruncation)
{
    // Counts the operation records, so that a row lost from the table is noticed; the loop by
    // itself would pass with fewer rows.
    size_t ops = 0;
    for (const rec_case &c : kRecords) {
        SCOPED_TRACE(c.name);
        // Adds 1 for a name that holds _rpc_ and does not start with the callback prefix. This
        // leaves out the callback set, the statistics records and the two end-write element
        // records, which travel inside other records.
        ops += strncmp(c.name, "orv_fm_cb_", 10) != 0 && strstr(c.name, "_rpc_") != nullptr;
        // The buffer has the record's memory size, not its wire size. All-zero content is a valid
        // value for each row: empty arrays and tag 0.
        orv_test::scratch zero(c.desc->mem_size);
        bytes_t bytes = encode(c.desc, zero.get());
        EXPECT_EQ(bytes.size(), c.zero_size);
        // The last member is the expected size of the decoded block, 0 because a zero value has
        // nothing out of line.
        golden g = {c.name, c.desc, zero.get(), bytes, 0};
        orv_test::expect_decodes(g);
        orv_test::expect_truncations_short(g);
    }
    // Adding or removing an operation record in the table requires changing this number too.
    EXPECT_EQ(ops, 168u);
}

/* A fixed record filled from a pattern decodes and encodes back to the same
 * bytes but its reserved ones, which come back zero. */
TEST(FmOps, ReencodingKeepsEveryFieldAndZeroesOnlyReservedBytes)
{
    for (const rec_case &c : kRecords) {
        if (c.reserved < 0)
            continue;
        SCOPED_TRACE(c.name);
        // A row with a reserved count has to be a fixed-size record, since the pattern would
        // otherwise be read as array counts.
        ASSERT_EQ(c.desc->otw_size, c.zero_size);
        bytes_t in(c.zero_size);
        // The pattern takes values from 1 to 255 and never 0: byte 0 is 7 + 1 = 8, byte 1 is 138 +
        // 1 = 139, byte 2 is 269 % 255 + 1 = 15. A reserved byte that comes back zero therefore
        // always differs from its input.
        for (size_t i = 0; i < in.size(); i++)
            in[i] = (orv_uint8_t)((i * 131 + 7) % 255 + 1);
        orv_test::scratch out(c.desc->mem_size);
        ASSERT_EQ(c.desc->unmarshall(in.data(), out.get()), ORV_OK);
        bytes_t again = encode(c.desc, out.get());
        int zeroed = 0;
        for (size_t i = 0; i < in.size(); i++) {
            // A byte that differs must be zero, which rules out a field written in the wrong place
            // or with its bytes in another order.
            if (again[i] != in[i]) {
                EXPECT_EQ(again[i], 0) << "byte " << i;
                zeroed++;
            }
        }
        // The exact number catches both a field that was dropped, which adds zeroes, and a
        // reserved byte that was copied through, which leaves one out.
        EXPECT_EQ(zeroed, c.reserved);
    }
}

/* The reserved bytes of a callback break and of the delete replies are
 * zero whatever the record in memory held around its fields. */
TEST(FmOps, ReservedBytesAreZeroWhereTheTablesSaySo)
{
    orv_fm_cb_break_rpc_args_v1_t brk;
    // Sets the fields and the compiler's pad bytes alike to 0xaa, so an encoder that copied the
    // structure wholesale would put 0xaa in the reserved places.
    memset(&brk, 0xaa, sizeof(brk));
    bytes_t b = encode(&orv_fm_cb_break_rpc_args_v1_t_codec_desc, &brk);
    ASSERT_EQ(b.size(), 128u);
    for (size_t i = 0; i < b.size(); i++) {
        // 2 bytes at 46, 4 at 60 and 6 from 122 to the end make 12, the reserved count this record
        // has in the table.
        bool reserved = (i >= 46 && i < 48) || (i >= 60 && i < 64) || i >= 122;
        EXPECT_EQ(b[i], reserved ? 0 : 0xaa) << "byte " << i;
    }

    orv_fm_file_delete_rpc_res_v2_t del;
    memset(&del, 0xaa, sizeof(del));
    b = encode(&orv_fm_file_delete_rpc_res_v2_t_codec_desc, &del);
    ASSERT_EQ(b.size(), 68u);
    for (size_t i = 0; i < b.size(); i++) {
        // 4 + 4 bytes after earlier fields and 3 at the end make the 11 reserved bytes listed for
        // this reply.
        bool reserved = (i >= 20 && i < 24) || (i >= 36 && i < 40) || i >= 65;
        EXPECT_EQ(b[i], reserved ? 0 : 0xaa) << "byte " << i;
    }
    orv_fm_dir_delete_rpc_res_v3_t del3 = {};
    del3.obj_deleted = 1;
    b = encode(&orv_fm_dir_delete_rpc_res_v3_t_codec_desc, &del3);
    // The flag is a single byte at offset 88 of the 92, so the last three bytes are the padding
    // behind it.
    EXPECT_EQ(b[88], 1);
}

/* ---- values of the nested types and their bytes ---- */

wire &put(wire &w, const orv_sm_obj_map_hint_t &h) { return w.u64(h.comp[0]).u64(h.comp[1]); }

// Makes a map hint from its two words; put writes them in the same order, 16 bytes in all.
orv_sm_obj_map_hint_t hint(orv_uint64_t a, orv_uint64_t b)
{
    orv_sm_obj_map_hint_t h = {};
    h.comp[0] = a, h.comp[1] = b;
    return h;
}

/* An attribute set of kind 0: the kind byte, three zero bytes, the value. */
wire &put_set0(wire &w, orv_uint64_t v) { return w.u8(0).zero(3).u64(v); }
/* An attribute spec of kind 0 in its 84-byte slot. */
wire &put_spec0(wire &w, orv_uint64_t v) { return w.u8(0).zero(3).u64(v).zero(72); }

/* A map capability with one RAID 0 component and one object-storage
 * capability of 5 bytes under a capability key. */
struct map_cap_fixture {
    // mc points at comp and sec, and sec at cap_bytes, so the fixture must stay alive and in place
    // while mc or a plain copy of it is used.
    orv_agg_comp_obj_t comp = {};
    orv_uint8_t cap_bytes[5] = {0xc1, 0xc2, 0xc3, 0xc4, 0xc5};
    orv_sm_sec_t sec = {};
    orv_sm_map_cap_t mc = {};

    // Gives neighbouring fields different values, so that two exchanged fields produce different
    // bytes.
    map_cap_fixture()
    {
        mc.map.map_hdr.version = 0x0102030405060708ull;
        mc.map.map_hdr.avail_state = 3;
        mc.map.map_hdr.obj_id = obj_id(0x11, 0x12, 0x13);
        mc.map.layout_hdr = raid0(1, 65536);
        comp.dev_id = 0xd1d2d3d4ull, comp.avail_state = 1, comp.comp_flags = 2, comp.sam_ic_flags = 3;
        comp.ic_spare = 4;
        mc.map.components = {1, &comp};
        mc.offset = 0x1000, mc.length = 0x2000;
        sec.type = 2;
        sec.u.obsd.key_holder.type = 2;
        // Fills the key with 0x40 to 0x53, the run that bytes() writes out again from its own
        // loop.
        for (int i = 0; i < 20; i++)
            sec.u.obsd.key_holder.u.capability_key[i] = (orv_uint8_t)(0x40 + i);
        sec.u.obsd.cap = {5, cap_bytes};
        mc.secs = {1, &sec};
        mc.handle = 0x4848484848ull, mc.expiration_time = ts(77, 78), mc.action_mask = 0x3f, mc.flags = 0x9;
    }
    /* Wire bytes, with allo_mode written as the record holds it. */
    bytes_t bytes() const
    {
        // Built field by field without the codec, so it is an independent statement of the layout.
        // With one component and one capability it comes to 100 + 12 + 44 = 156 bytes.
        wire w;
        w.u64(mc.map.map_hdr.version).u8(3).zero(3);
        put(w, mc.map.map_hdr.obj_id);
        put(w, mc.map.layout_hdr);
        // The component count, then a 12-byte component: an 8-byte device id and four single-byte
        // fields.
        w.u32(1).u64(comp.dev_id).u8(1).u8(2).u8(3).u8(4);
        w.u64(0x1000).u64(0x2000);
        w.u32(1).u8(2).zero(3);                          /* one capability of type 2 */
        w.u8(2).zero(3);                                  /* key holder: capability key */
        for (int i = 0; i < 20; i++)
            w.u8(0x40 + i);
        // The 5 capability bytes are followed by 3 zero bytes so that the next field starts on a
        // multiple of 4. The count in front stays 5, so a reader must add the padding itself.
        w.u32(5).u8(0xc1).u8(0xc2).u8(0xc3).u8(0xc4).u8(0xc5).zero(3);
        // Taken from the record and not written as a constant, because one test changes the mode
        // before asking for these bytes.
        w.u8(sec.u.obsd.allo_mode).zero(3);
        w.u64(mc.handle);
        put(w, mc.expiration_time);
        return w.u32(0x3f).u32(0x9);
    }
    // Size of the block after decoding. The 5 bytes are counted without their wire padding, as
    // that is not kept in memory.
    size_t block() const { return sizeof(orv_agg_comp_obj_t) + sizeof(orv_sm_sec_t) + 5; }
};

// The callback id has no fixed offset: it moves with the length of the address array. The test
// follows it through several counts, then takes both address forms to their refusals.
TEST(FmOps, ReadCapabilityRequestPlacesItsCallbackIdBehindTheAddresses)
{
    orv_fm_obj_get_r_capability_rpc_args_v1_t a = {};
    a.target_mgr = 0x0400000000000007ull, a.flags = 0x1a5, a.obj_id = obj_id(1, 2, 3), a.map_hint = hint(4, 5);
    a.desired_cb_type = 2, a.max_break_version = 5, a.cb_client_handle = 0x6666;
    a.callback_id = 0x7777777777ull;
    a.attr_spec.type = 0, a.attr_spec.u.none = 0x88;
    wire w;
    w.u64(a.target_mgr).u32(0x1a5);
    // The fields up to and including the empty address count fill 68 bytes, so the callback id
    // lies at 68 and the 84-byte attribute spec at 76, which gives 160 in all.
    put(put(w, a.obj_id), a.map_hint).u32(2).u32(5).u64(0x6666).u32(0).u64(0x7777777777ull);
    put_spec0(w, 0x88);
    golden g = {"get_r_cap v1", &orv_fm_obj_get_r_capability_rpc_args_v1_t_codec_desc, &a, w, 0};
    expect_golden(g);

    /* callback_id at 68, 144, 220 for 0, 1, 2 legacy addresses, no gap. */
    std::vector<orv_net_addr_v1_t> addrs(101);
    for (orv_rpc_arrdim_t n = 0; n <= 2; n++) {
        a.cb_addrs = {n, addrs.data()};
        bytes_t b = encode(&orv_fm_obj_get_r_capability_rpc_args_v1_t_codec_desc, &a);
        // A legacy address takes 76 bytes on the wire, so the id is found at 68, 144 and 220.
        size_t at = 68 + 76 * n;
        EXPECT_EQ(b.size(), 160 + 76 * n);
        orv_uint64_t id = 0;
        // Copied bytewise because offset 68 is not a multiple of 8, so the word cannot be read
        // through a typed pointer.
        memcpy(&id, &b[at], 8);
        EXPECT_EQ(id, 0x7777777777ull) << n;
    }
    size_t size = 0;
    a.cb_addrs = {100, addrs.data()};
    EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v5_t_get_size(&a, &size), ORV_OK);
    // 160 bytes without addresses plus 100 * 76 = 7600.
    EXPECT_EQ(size, 7760u);
    a.cb_addrs = {101, addrs.data()};
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v5_t_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
        // A refused sizing clears the output, so the 7760 from the call before cannot be mistaken
        // for a result.
        EXPECT_EQ(size, 0u);
        ASSERT_EQ(logged(cap).size(), 1u);
        EXPECT_EQ(logged(cap)[0], limit_lines("orv_net_addr_v1_a", 101, 100)[0]);
    }

    /* Versions 6 and 7: the address kinds' own sizes (12 bytes per IPv4
     * address, 28 per IPv6); type 3 refused. */
    orv_fm_obj_get_r_capability_rpc_args_v7_t a7 = {};
    // Tagged addresses have different sizes on the wire, so here the size depends on each
    // element's type and not only on the count.
    orv_net_addr_t v2[2] = {};
    v2[0].type = 1, v2[1].type = 2;
    a7.cb_addrs = {1, v2};
    EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v7_t_get_size(&a7, &size), ORV_OK);
    // 156 bytes of fixed fields, the 4-byte count and one IPv4 address make 172.
    EXPECT_EQ(size, 156u + 4 + 12);
    a7.cb_addrs = {2, v2};
    EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v7_t_get_size(&a7, &size), ORV_OK);
    // The second address adds the 28 bytes of the longer kind, for a total of 200.
    EXPECT_EQ(size, 156u + 4 + 12 + 28);
    v2[1].type = 3;
    // An element of unknown type has no known length, so sizing itself has to fail. The version 7
    // record goes through version 6's function, as the two share their memory type.
    EXPECT_EQ(orv_fm_obj_get_r_capability_rpc_args_v6_t_get_size(&a7, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

// The attribute set has a variable length, so what follows it has no fixed offset. The read reply
// puts two permission words between the set and the map capability, while the start-write reply
// puts none.
TEST(FmOps, CapabilityRepliesCarryAttributesThenTheMapCapability)
{
    map_cap_fixture f;
    orv_fm_obj_get_r_capability_rpc_res_v7_t r = {};
    r.status = 14018, r.reply_serial = {0x51, 0x52}, r.mgr_id = 0x0400000000000009ull;
    r.callback_id = 0x61, r.callback_type = 3, r.cb_client_handle = 0x62, r.cb_expiration_time = ts(63, 64);
    r.attrs.type = 0, r.attrs.u.none = 0x65;
    r.perm_word1 = 0x66, r.perm_word2 = 0x67;
    // A plain copy of the structure: its arrays are still those of f, which therefore has to stay
    // alive until the comparison is done.
    r.map_cap = f.mc;
    wire w;
    // The zero words after the reply serial and after the callback type bring the 8-byte fields
    // that follow to offsets 24 and 48.
    w.u32(14018).u64(0x51).u64(0x52).zero(4).u64(r.mgr_id).u64(0x61).u32(3).zero(4).u64(0x62);
    put(w, r.cb_expiration_time);
    // The set starts at 64, the two permission words lie at 76 and 80, and the map capability
    // starts at 84.
    put_set0(w, 0x65).u32(0x66).u32(0x67).raw(f.bytes());
    golden g = {"get_r_cap res", &orv_fm_obj_get_r_capability_rpc_res_v7_t_codec_desc, &r, w, f.block()};
    expect_golden(g);

    orv_fm_obj_start_write_rpc_res_v6_t s = {};
    s.status = 0, s.reply_serial = {1, 2}, s.mgr_id = 3, s.flags = 0x4, s.write_id = 5, s.write_exp_time = ts(6, 7);
    s.offset = 8, s.length = 9, s.new_callback_type = 2, s.delta_cap_used = -10, s.ident_perms = 0x1f;
    s.attrs.type = 0, s.attrs.u.none = 11;
    s.map_cap = f.mc;
    wire sw;
    sw.u32(0).u64(1).u64(2).zero(4).u64(3).u32(4).zero(4).u64(5);
    // The negative capacity change is written as its two's complement 64-bit pattern, so the sign
    // has to survive the trip through the wire.
    put(sw, s.write_exp_time).u64(8).u64(9).u32(2).zero(4).u64((orv_uint64_t)-10).u32(0x1f);
    EXPECT_EQ(sw.b.size(), 92u);
    put_set0(sw, 11).raw(f.bytes()); /* attrs at 92, map_cap right after */
    golden gs = {"start_write res", &orv_fm_obj_start_write_rpc_res_v6_t_codec_desc, &s, sw, f.block()};
    expect_golden(gs);
}

/* A capability's allocation mode is this side's own: sent as it is, but a
 * decoded record's bytes always live in its block (mode 0). */
TEST(FmOps, DecodedCapabilityTakesNoAllocationModeFromThePeer)
{
    map_cap_fixture f;
    // A nonzero mode, so that the 0 expected after decoding cannot simply be the value that was
    // sent.
    f.sec.u.obsd.allo_mode = 3;
    bytes_t sent = f.bytes();
    // The sending side does not filter the mode. That leaves the receiver as the one place that
    // must set it.
    EXPECT_EQ(show(encode(&orv_sm_map_cap_t_codec_desc, &f.mc)), show(sent));

    orv_test::scratch out(sizeof(orv_sm_map_cap_t));
    void *block = nullptr;
    size_t block_size = 0;
    // Decodes into a record of the test's own, while the codec allocates the block and hands back
    // its address and size. The caller then owns that block.
    ASSERT_EQ(orv_codec_decode(&orv_sm_map_cap_t_codec_desc, sent.data(), sent.data() + sent.size(), out.get(),
                               &block, &block_size, nullptr),
              ORV_OK);
    const orv_sm_map_cap_t *mc = (const orv_sm_map_cap_t *)out.get();
    ASSERT_EQ(mc->secs.size, 1u);
    // The mode describes how the capability's bytes were allocated. Since decoded bytes lie inside
    // the block, keeping a peer's value here would misdescribe memory that the peer knows nothing
    // about.
    EXPECT_EQ(mc->secs.data[0].u.obsd.allo_mode, 0);
    EXPECT_EQ(memcmp(mc->secs.data[0].u.obsd.cap.data, f.cap_bytes, 5), 0);
    // The block has to go back to the pool named by the descriptor and with the size that decode
    // reported. The record itself is scratch memory and is not freed here.
    orv_free(block, block_size, orv_codec_pool(&orv_sm_map_cap_t_codec_desc));

    /* Types other than 0 and 2 are refused both ways. */
    f.sec.type = 1;
    size_t size = 0;
    EXPECT_EQ(orv_sm_map_cap_t_get_size(&f.mc, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The offset is 32 for the map header, 20 for the layout header, 4 for the component count, 12
    // for the component, 16 for offset and length and 4 for the capability count, 88 in all.
    sent[32 + 20 + 4 + 12 + 16 + 4] = 3; /* the capability's type byte */
    const orv_otw_t *p = sent.data();
    size_t core = 0;
    // Sizing the received bytes already meets the bad type, before a block would be allocated for
    // them.
    EXPECT_EQ(orv_sm_map_cap_t_get_size_otw_internal(&p, &core, &size, p + sent.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

// The attribute spec sits in a slot of constant size, so the request has one fixed length in spite
// of its union.
TEST(FmOps, StartWriteRequestIsFixedWithZeroPads)
{
    orv_fm_obj_start_write_rpc_args_v4_t a;
    // Puts 0xaa in the pad bytes as well; the expected bytes have zeroes at the pads, so they must
    // not come from memory.
    memset(&a, 0xaa, sizeof(a));
    a.target_mgr = 1, a.obj_id = obj_id(2, 3, 4), a.map_hint = hint(5, 6), a.offset = 7, a.length = 8;
    a.flags = 0x38, a.client_time = ts(0, 0), a.max_exp_time = ts(9, 10), a.callback_id = 11;
    // Clears the whole spec, which also makes its kind 0 and removes the pattern from the rest of
    // the union.
    memset(&a.attr_spec, 0, sizeof(a.attr_spec));
    a.attr_spec.u.none = 12;
    wire w;
    // The first pad lies at 44 and moves the offset to 48. The second lies at 84, after the two
    // times, and moves the callback id to 88, which leaves 96 to 179 for the spec.
    put(put(w.u64(1), a.obj_id), a.map_hint).zero(4).u64(7).u64(8).u32(0x38).u32(0).u32(0).u32(9).u32(10).zero(4);
    put_spec0(w.u64(11), 12);
    EXPECT_EQ(orv_fm_obj_start_write_rpc_args_v4_t_codec_desc.otw_size, 180u);
    golden g = {"start_write v4", &orv_fm_obj_start_write_rpc_args_v4_t_codec_desc, &a, w, 0};
    expect_golden(g);

    // Even a fixed-size record can fail to encode, because the kind decides how the slot is to be
    // filled. Callers of marshall have to look at its status.
    a.attr_spec.type = 9; /* an unknown kind: 2031 */
    orv_fm_obj_start_write_rpc_args_v1_t_otw_t out;
    EXPECT_EQ(orv_fm_obj_start_write_rpc_args_v1_t_marshall(&a, out), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(FmOps, EndWriteArraysAndReplies)
{
    // One element more than the limit, so the count can be raised to 5001 with real elements
    // behind it.
    std::vector<orv_fm_obj_end_write_element_args_t> elems(5001);
    orv_fm_obj_end_write_rpc_args_v3_t a = {};
    a.target_mgr = 1, a.end_write_type = 2;
    size_t size = 0;
    a.elems = {5000, elems.data()};
    EXPECT_EQ(orv_fm_obj_end_write_rpc_args_v3_t_get_size(&a, &size), ORV_OK);
    // 128 + 5000 * 112 = 560128 bytes.
    EXPECT_EQ(size, 560128u);
    a.elems.size = 5001;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_obj_end_write_rpc_args_v1_t_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(logged(cap)[0], limit_lines("orv_fm_obj_end_write_element_args_a", 5001, 5000)[0]);
    }

    /* 5001 elements in a buffer large enough for them: still 2030. */
    std::vector<orv_uint8_t> big(124 + 4 + 112 * 5001, 0);
    // The count follows the fixed fields, at offset 124.
    orv_codec_put_count(&big[124], 5001);
    const orv_otw_t *p = big.data();
    size_t core = 0;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_obj_end_write_rpc_args_v2_t_get_size_otw_internal(&p, &core, &size, p + big.size()),
                  ORV_E_CODEC_ARRAY_MAX);
        // The whole log is compared, so exactly one line may appear. It is another of the limit
        // messages than the one logged when a value in memory is sized.
        EXPECT_EQ(logged(cap),
                  std::vector<std::string>{limit_lines("orv_fm_obj_end_write_element_args_a", 5001, 5000)[2]});
    }

    /* Version 3 reply: flags word at 48, results from 52, flag words after. */
    orv_fm_obj_end_write_element_res_t results[1] = {{14045, -4096}};
    orv_uint32_t flags[2] = {0x11, 0x22};
    orv_fm_obj_end_write_rpc_res_v3_t r = {};
    r.status = 0, r.reply_serial = {7, 8}, r.mgr_id = 9, r.elem_status = 10, r.elem_delta_cap_used = 11;
    r.elem_res_flags = 0x33, r.elem_results = {1, results}, r.res_flags = {2, flags};
    wire w;
    // The fixed part ends with the flags word at 48, so the count of results lies at 52 and the
    // first result at 56.
    w.u32(0).u64(7).u64(8).zero(4).u64(9).u32(10).zero(4).u64(11).u32(0x33);
    // Each result takes 16 bytes with 4 of them padding. The flag count then lies at 72, and the
    // reply ends at 60 + 16 + 2 * 4 = 84.
    w.u32(1).u32(14045).zero(4).u64((orv_uint64_t)-4096).u32(2).u32(0x11).u32(0x22);
    golden g = {"end_write res v3", &orv_fm_obj_end_write_rpc_res_v3_t_codec_desc, &r, w,
                sizeof(results) + sizeof(flags)};
    expect_golden(g);

    /* A reply whose element count runs past the received bytes: 2306. */
    bytes_t cut = wire().u32(0).zero(44).u32(3).zero(16);
    p = cut.data();
    EXPECT_EQ(orv_fm_obj_end_write_rpc_res_v1_t_get_size_otw_internal(&p, &core, &size, p + cut.size()),
              ORV_E_CODEC_SHORT_DATA);
    // The earlier calls left a value in size, so this also shows that it is cleared on failure.
    EXPECT_EQ(size, 0u);
}

TEST(FmOps, CreateRequestsKeepTheZeroWordAfterTheAttributeSet)
{
    orv_fm_file_create_rpc_args_v9_t a = {};
    a.target_mgr = 1, a.dir_id = obj_id(2, 3, 4), a.dir_map_hint = hint(5, 6);
    // Copies the four letters without a terminator; the rest of the 512-byte name field is zero
    // from the initialisation and is sent in full.
    memcpy(a.name, "file", 4);
    a.attr_set.type = 0, a.attr_set.u.none = 7;
    a.dir_callback_id = 8, a.val1 = 9;
    wire w;
    put(put(w.u64(1), a.dir_id), a.dir_map_hint).u8('f').u8('i').u8('l').u8('e').zero(508);
    // The set takes 556 to 567 and the zero word 568 to 571, so the callback id lies at 572. An
    // encoder that padded only to reach a multiple of 8 would leave the word out and shift all
    // that follows.
    put_set0(w, 7).zero(4).u64(8).u32(0).u32(9); /* 556 + 12 is 8-aligned: the zero word stays */
    EXPECT_EQ(w.b.size(), 588u);
    golden g = {"file_create v9", &orv_fm_file_create_rpc_args_v9_t_codec_desc, &a, w, 0};
    expect_golden(g);

    /* 128 entries: the ACL alone is 6148 bytes; 129 are refused. */
    std::vector<orv_fs_ace_t> aces(129);
    a.aces = {128, aces.data()};
    size_t size = 0;
    EXPECT_EQ(orv_fm_file_create_rpc_args_v9_t_get_size(&a, &size), ORV_OK);
    // 572 bytes up to the callback id, 12 for that id and the last word, and an ACL of 4 + 128 *
    // 48 = 6148 bytes.
    EXPECT_EQ(size, 572u + 12 + 6148);
    a.aces.size = 129;
    orv_test_log_capture cap;
    EXPECT_EQ(orv_fm_file_create_rpc_args_v9_t_get_size(&a, &size), ORV_E_CODEC_ARRAY_MAX);

    /* The special-file record is always 4100 bytes; a type above 7 is refused. */
    orv_fm_file_create_special_rpc_args_v7_t sp = {};
    // Type 4 uses the device numbers, just 8 bytes of the record. The rest of its fixed room has
    // to be sent as zeroes.
    sp.file_special.type = 4;
    sp.file_special.real_data.dev_blk.major = 8, sp.file_special.real_data.dev_blk.minor = 17;
    sp.val1 = 0x55;
    bytes_t b = encode(&orv_fm_file_create_special_rpc_args_v7_t_codec_desc, &sp);
    ASSERT_EQ(b.size(), 4688u);
    // The special-file record starts at 584, behind the empty ACL's count. It takes 4100 bytes,
    // and the 4-byte last field completes the 4688.
    bytes_t tail(b.begin() + 584, b.end());
    // 2 bytes of type, 2 of padding, two 4-byte device numbers and 4088 zeroes make up the 4100.
    bytes_t want = wire().u16(4).zero(2).u32(8).u32(17).zero(4088).u32(0x55);
    EXPECT_EQ(show(tail), show(want));
    sp.file_special.type = 8;
    // Reuses the buffer of the good encoding, which is large enough, so the refusal is due to the
    // type and not to missing room.
    orv_otw_t *o = b.data();
    EXPECT_EQ(orv_fm_file_create_special_rpc_args_v7_t_marshall_internal(&sp, &o, b.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(FmOps, SetattrRecordsPlaceFieldsAfterTheirVariableParts)
{
    orv_fm_obj_setattr_rpc_args_v4_t a = {};
    a.target_mgr = 1, a.obj_id = obj_id(2, 3, 4), a.map_hint = hint(5, 6);
    // The tags of the set and of the spec are left at 0 by the initialisation, so each one's none
    // member is the value that gets sent.
    a.attr_set.u.none = 7, a.callback_id = 8, a.acl_mode = 2, a.acl_arg = 3, a.attr_spec.u.none = 9;
    wire w;
    put(put(w.u64(1), a.obj_id), a.map_hint);
    // The set ends at 56 and the zero word puts the callback id at 60, which is no multiple of 8.
    // The word belongs to the format and is not computed from the offset.
    put_set0(w, 7).zero(4).u64(8).u32(0).u32(2).u32(3);
    // The empty ACL count, the mode and its argument fill 68 to 79, so the spec lies at 80 and the
    // request ends at 80 + 84 = 164.
    put_spec0(w, 9);
    EXPECT_EQ(w.b.size(), 164u);
    golden g = {"setattr v4", &orv_fm_obj_setattr_rpc_args_v4_t_codec_desc, &a, w, 0};
    expect_golden(g);

    orv_fm_obj_setattr_rpc_res_v2_t r = {};
    r.status = 1, r.mgr_id = 2, r.flags = 3, r.attr_set.u.none = 4, r.delta_cap_used = 5, r.new_callback_type = 6;
    wire wr;
    wr.u32(1).zero(16).zero(4).u64(2).u32(3);
    // The reply has the same zero word after its set: the set takes 36 to 47, the word 48 to 51,
    // and the capacity change starts at 52.
    put_set0(wr, 4).zero(4).u64(5).u32(6);
    golden gr = {"setattr res", &orv_fm_obj_setattr_rpc_res_v2_t_codec_desc, &r, wr, 0};
    expect_golden(gr);
}

TEST(FmOps, DirectoryReadRepliesCarryTheirEntries)
{
    orv_uint8_t name[] = {'a', 'b', 'c'};
    orv_fm_readdir_ent_t ent = {};
    ent.type = 1, ent.obj_id = obj_id(2, 3, 4), ent.map_hint = hint(5, 6), ent.ent_offset = 7;
    ent.next_ent_offset = 8, ent.name = {3, name};
    orv_fm_readdir_rpc_res_v1_t r = {};
    r.status = 0, r.mgr_id = 9, r.val1 = 10, r.entries = {1, &ent};
    wire w;
    w.u32(0).zero(20).u64(9).u32(10).u32(1).u32(1);
    // An entry has 60 bytes before its name. The 3 name bytes get one zero byte to reach a
    // multiple of 4, while the length field still says 3.
    put(put(w, ent.obj_id), ent.map_hint).u64(7).u64(8).u32(3).u8('a').u8('b').u8('c').zero(1);
    // In memory the name is stored without that pad byte, hence the entry plus 3.
    golden g = {"readdir res", &orv_fm_readdir_rpc_res_v1_t_codec_desc, &r, w, sizeof(ent) + 3};
    expect_golden(g);

    /* 2049 entries are refused while the reply is sized, before any entry. */
    bytes_t many = wire().u32(0).zero(32).u32(2049).zero(60);
    const orv_otw_t *p = many.data();
    size_t core = 0, size = 0;
    orv_test_log_capture cap;
    EXPECT_EQ(orv_fm_readdir_rpc_res_v1_t_get_size_otw_internal(&p, &core, &size, p + many.size()),
              ORV_E_CODEC_ARRAY_MAX);
}

TEST(FmOps, CallbackManagementAndQueryRecords)
{
    /* cancel_all_callbacks: 12 bytes in version 1, flags at 12 in version 2. */
    orv_fm_cancel_all_callbacks_rpc_args_v2_t c = {};
    c.target_mgr = 1, c.flags = 0x77;
    golden gc = {"cancel_all v2", &orv_fm_cancel_all_callbacks_rpc_args_v2_t_codec_desc, &c,
                 wire().u64(1).u32(0).u32(0x77), 0};
    expect_golden(gc);

    orv_fm_cb_info_t infos[1] = {{0x99, obj_id(1, 2, 3)}};
    orv_fm_cancel_callback_multi_rpc_args_v1_t m = {};
    m.target_mgr = 5, m.cb_infos = {1, infos};
    wire wm;
    // An entry is the 8-byte callback id followed by a 20-byte object id, with no padding.
    put(wm.u64(5).u32(1).u64(0x99), infos[0].obj_id);
    golden gm = {"cancel multi", &orv_fm_cancel_callback_multi_rpc_args_v1_t_codec_desc, &m, wm, sizeof(infos)};
    expect_golden(gm);

    /* ogroup_info_get: no gap and no mgr_id, ogroup_id at 20. */
    orv_fm_ogroup_info_get_rpc_res_v1_t o = {};
    o.status = 1, o.reply_serial = {2, 3}, o.ogroup_id.dev_id = 4, o.ogroup_id.grp_id = 5, o.vol_id = 6;
    o.snaptime = ts(7, 8);
    golden go = {"ogroup res", &orv_fm_ogroup_info_get_rpc_res_v1_t_codec_desc, &o,
                 wire().u32(1).u64(2).u64(3).u64(4).u32(5).u32(6).u32(7).u32(8), 0};
    expect_golden(go);

    /* Identity translation: bytes 52-55 zero; an identity of type 9 gives 7. */
    orv_fm_id_identity_translate_rpc_args_v1_t t = {};
    t.target_mgr = 1, t.flags = 2, t.identity = uid(1000);
    wire wt;
    // The identity occupies 12 to 51, and the last four zero bytes complete the 56.
    put(wt.u64(1).u32(2), t.identity).zero(4);
    golden gt = {"identity translate", &orv_fm_id_identity_translate_rpc_args_v1_t_codec_desc, &t, wt, 0};
    expect_golden(gt);
    // The cast is needed to store a value that is no identity type. The status is the general
    // invalid-argument one, not the discriminator status that the tagged unions give.
    t.identity.type = (orv_identity_type_t)9;
    orv_fm_id_identity_translate_rpc_args_v1_t_otw_t out;
    orv_test_log_capture cap;
    EXPECT_EQ(orv_fm_id_identity_translate_rpc_args_v1_t_marshall(&t, out), ORV_E_INVAL);

    /* A quota reply claiming 110001 entries is refused while it is sized. */
    bytes_t q = wire().u32(0).zero(28).u32(110001);
    const orv_otw_t *p = q.data();
    size_t core = 0, size = 0;
    // The end argument is null here, while the other sizing calls pass the real end of their
    // bytes.
    EXPECT_EQ(orv_fm_userquota_get_rpc_res_v1_t_get_size_otw_internal(&p, &core, &size, nullptr),
              ORV_E_CODEC_ARRAY_MAX);
}

TEST(FmOps, ReportsPlaceWhatFollowsTheirArraysAtTheArraysEnd)
{
    // The failure array is left empty. Its count still has to be written, and the options and the
    // map hint follow it at whatever offset the array ends.
    orv_fm_obj_report_io_error_rpc_args_v1_t e = {};
    e.target_mgr = 1, e.obj_id = obj_id(2, 3, 4), e.map_version = 5;
    e.cap_id.type = 1, e.cap_id.u.handle = 6;
    e.layout_hdr = raid0(2, 4096);
    e.stor_op = 7, e.op_offset = 8, e.op_length = 9, e.cap_spec_action_mask = 10, e.cap_spec_offset = 11;
    e.cap_spec_length = 12, e.options = 13, e.map_hint = hint(14, 15);
    wire w;
    // The zero word at 28 puts the map version at 32. The capability id that follows takes 12
    // bytes: its type, 3 zero bytes and the 8-byte handle.
    put(w.u64(1), e.obj_id).zero(4).u64(5).u8(1).zero(3).u64(6);
    put(w, e.layout_hdr).u16(7).zero(6).u64(8).u64(9).u32(10).zero(4).u64(11).u64(12);
    w.u32(0).u16(13).zero(2); /* options at 124, map_hint at 128 */
    put(w, e.map_hint);
    EXPECT_EQ(w.b.size(), 144u);
    golden g = {"io_error", &orv_fm_obj_report_io_error_rpc_args_v1_t_codec_desc, &e, w, 0};
    expect_golden(g);
    size_t size = 0;
    // Sized while the record is still valid, so that the marshalling below gets a buffer of the
    // right length and can fail only on the type changed in between.
    EXPECT_EQ(orv_fm_obj_report_io_error_rpc_args_v1_t_get_size(&e, &size), ORV_OK);
    e.cap_id.type = 3;
    bytes_t out(size);
    orv_otw_t *o = out.data();
    // Marshalling looks at the type itself and does not rely on an earlier get_size having
    // accepted the record.
    EXPECT_EQ(orv_fm_obj_report_io_error_rpc_args_v1_t_marshall_internal(&e, &o, size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);

    /* Parity report: the components directly after the addresses. */
    orv_net_addr_t addr = {};
    addr.type = 1;
    orv_uint8_t data[5] = {1, 2, 3, 4, 5};
    // The fields get 0x21, 0x22 and 0x23 so their order shows in the bytes. The data array is 5
    // long, so padding is needed after it.
    orv_sm_report_parity_comp_t comp = {0x21, 0x22, 0x23, {5, data}};
    orv_fm_obj_report_parity_rpc_args_v2_t pr = {};
    pr.target_mgr = 1, pr.net_addrs = {1, &addr}, pr.parity_comps = {1, &comp};
    wire wp;
    // 80 bytes of fixed fields that are zero apart from the target, summed in the order in which
    // the fields lie.
    wp.u64(1).zero(20 + 16 + 4).zero(8 + 8 + 4 + 4 + 8);
    wp.u32(1).u32(1).zero(8);                                       /* one IPv4 address */
    // The component count comes at 96, right behind the address. A component has 28 bytes before
    // its data, and the 5 data bytes are filled up to 8, so the request ends at 136.
    wp.u32(1).u64(0x21).u32(0x22).zero(4).u64(0x23).u32(5).u8(1).u8(2).u8(3).u8(4).u8(5).zero(3);
    golden gp = {"parity v2", &orv_fm_obj_report_parity_rpc_args_v2_t_codec_desc, &pr, wp,
                 sizeof(addr) + sizeof(comp) + 5};
    expect_golden(gp);
    // One component over the limit, with real elements behind the count so that only the number is
    // at fault.
    std::vector<orv_sm_report_parity_comp_t> comps(17);
    pr.parity_comps = {17, comps.data()};
    orv_test_log_capture cap;
    EXPECT_EQ(orv_fm_obj_report_parity_rpc_args_v2_t_get_size(&pr, &size), ORV_E_CODEC_ARRAY_MAX);
}

TEST(FmOps, CallbackRequestsAndTheBreakSnapshot)
{
    orv_fm_cb_lock_notify_rpc_args_v1_t n = {};
    n.client_lock_handle = 1, n.lock_handle = 2, n.flag = 3, n.fobj_id = obj_id(4, 5, 6), n.obj_type = 2;
    memcpy(n.realm_name, "realm", 5);
    n.reply_serial = {7, 8}, n.lock_status = 9;
    wire w;
    // The name area begins at 42 and takes 50 bytes with its zero filling. The two 2-byte pads
    // after it bring the reply serial to 96.
    put(w.u64(1).u64(2).u32(3), n.fobj_id).u16(2).u8('r').u8('e').u8('a').u8('l').u8('m').zero(45).zero(2).zero(2);
    // The status ends at 116, and four more zero bytes round the record up to 120. With the two
    // pads above they are the 8 reserved bytes of its row in the table.
    w.u64(7).u64(8).u32(9).zero(4);
    golden g = {"lock notify", &orv_fm_cb_lock_notify_rpc_args_v1_t_codec_desc, &n, w, 0};
    expect_golden(g);

    orv_fm_cb_break_rpc_res_v5_t r = {};
    // Three times with six different numbers, so that exchanging two of them, or the halves of
    // one, changes the bytes.
    r.status = 15028, r.cached_length = 1, r.capacity = 2, r.mtime = ts(3, 4), r.atime = ts(5, 6), r.ctime = ts(7, 8);
    golden gr = {"break res v5", &orv_fm_cb_break_rpc_res_v5_t_codec_desc, &r,
                 wire().u32(15028).zero(4).u64(1).u64(2).u32(3).u32(4).u32(5).u32(6).u32(7).u32(8), 0};
    expect_golden(gr);
}

/* 26 lines, each operation's name padded to 24 columns after the prefix. */
TEST(FmOps, OperationStatisticsPrintEveryOperationUnderItsName)
{
    orv_fm_op_stats_t stats = {};
    // Only the last operation has a count. The 25 others are all zero and must still get their
    // line.
    stats.ops[25].started = 3;
    orv_test_log_capture cap;
    orv_fm_op_stats_t_log(ORV_LOG_INFO, 0, "fm ", &stats);
    std::vector<std::string> got;
    // Log entries need not match lines one to one, so the non-empty texts are joined and the lines
    // counted in the result.
    for (const auto &e : cap.entries())
        if (!e.text.empty())
            got.push_back(e.text);
    std::string all;
    for (const std::string &s : got)
        all += s;
    size_t lines = 0;
    for (char ch : all)
        lines += ch == '\n';
    // Has to stop the test on a mismatch: the loop below searches for one newline per operation
    // and relies on finding all 26.
    ASSERT_EQ(lines, 26u);
    size_t at = 0;
    for (int i = 0; i < 26; i++) {
        std::string name = orv_fm_op_names[i].str;
        // The name is filled with spaces up to 24 columns and one more space follows. For a
        // 23-character name such as dir_update_ent_map_hint that makes two spaces. The subtraction
        // is unsigned, so names must not exceed 24 characters.
        std::string want = "fm " + name + std::string(24 - name.size(), ' ') + " ";
        size_t end = all.find('\n', at);
        // Compares only the prefix, the name and its padding; the figures behind them are left out
        // of the check.
        EXPECT_EQ(all.substr(at, want.size()), want) << i;
        at = end + 1;
    }
    // Ties one index to its literal name. The loop takes its names from the same array as the
    // printer and would not notice a shifted list.
    EXPECT_EQ(std::string(orv_fm_op_names[20].str), "dir_update_ent_map_hint");
}

} // namespace orv_fm_ops_wire_test
