/*
 * File-manager records about storage objects: one to three object ids
 * with values, names, times, map hints, volumes, object groups and parent
 * information.
 */
#include "utils/trace/orv_logsift_fmm.h"

namespace {

using hdr_t = orv_fmm_tracerec_hdr_t;
using triple_t = orv_fmm_triple_t;
using obj_t = orv_stor_obj_id_t;

// Prints trace records that centre on object ids. A handler copies the record into its struct,
// converts triples to orv_stor_obj_id_t where the format needs a pointer to one, prints the
// fields, and then either hands the stored status to orv_logsift_fmm_tail or ends the line itself
// and returns ORV_OK. Several structs serve two handlers, one with status and one without, so a
// layout change can affect both. Member order and padding follow the recorded bytes, and the size
// checks below guard them. The handlers share no state and can be called in any order.
struct orv_fmm_tracerec_obj_s {
    hdr_t hdr;
    triple_t obj;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_2_s {
    hdr_t hdr;
    triple_t obj_1, obj_2;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_2_req_bind_s {
    hdr_t hdr;
    // Sits before the object ids, though the handlers print it after them.
    orv_uint64_t rpc_req;
    triple_t obj_1, obj_2;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_2_val_2_s {
    hdr_t hdr;
    triple_t obj_1, obj_2;
    orv_mgr_id_t mgr_id_2;
    orv_uint64_t val1, val2;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_3_req_bind_s {
    hdr_t hdr;
    orv_uint64_t rpc_req;
    triple_t obj_1, obj_2, obj_3;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_req_bind_s {
    hdr_t hdr;
    orv_uint64_t rpc_req;
    triple_t obj;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_name_s {
    hdr_t hdr;
    triple_t obj;
    // An inline character array, which makes this by far the largest layout here at 592 bytes.
    orv_fmm_name_a name;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_val_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t val;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_val2_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    // Already in the printable id type, so handlers can pass its address straight to ~I. Records
    // that hold a triple must convert it first; both forms take 24 bytes.
    obj_t obj_id;
    orv_uint64_t val1, val2;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_val_2rc_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    obj_t obj_id;
    orv_uint64_t val;
    // Two separate results, which is why the handler prints them itself instead of using the
    // single-status tail.
    orv_status_t status1, status2;
};
struct orv_fmm_tracerec_obj_val3_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    obj_t obj_id;
    orv_uint64_t val1, val2, val3;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_vol_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    obj_t obj_id;
    orv_uint32_t vol_id;
    orv_status_t status;
};
struct orv_fmm_tracerec_volume_flush_dirs_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    obj_t obj_id;
    // Comes before vol_id here, unlike orv_fmm_tracerec_obj_vol_s, where vol_id directly follows
    // the object id.
    orv_timespec_t rpc_deadline;
    orv_uint32_t vol_id;
    orv_status_t status;
};
struct orv_fmm_tracerec_vol_obj_2_s {
    hdr_t hdr;
    // Four bytes of padding follow, since the triple is 8-byte aligned: obj_1 starts at 56, and
    // the total is 56 + 24 + 24 + 4, rounded up to 112.
    orv_uint32_t vol_id;
    triple_t obj_1, obj_2;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_times_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_timespec_t ts1, ts2;
    orv_uint64_t val;
    orv_status_t status;
};
// Has no status, and ends exactly at 112 bytes with two 16-byte hints.
struct orv_fmm_tracerec_obj_map_hints_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_fmm_map_hint_t hint1, hint2;
};
struct orv_fmm_tracerec_mgr_obj_crtime_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_timespec_t obj_cr_time;
    orv_status_t status;
};
struct orv_fmm_tracerec_mgr_obj_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_status_t status;
};
struct orv_fmm_tracerec_mgr_obj_val_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t val1;
    orv_status_t status;
};
// Read by two handlers, for the plain information line and for the result of a get. The device and
// group pair stands in place of a full object id.
struct orv_fmm_tracerec_ogroup_info_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t dev;
    orv_uint32_t grp, vol_id;
    orv_timespec_t snaptime;
    orv_status_t status; /* the result's only */
};
struct orv_fmm_tracerec_ogroup_val_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t ogrp_dev;
    // Padded to 8 bytes so that val is aligned; the status then ends at 84 and the record is
    // rounded up to 88.
    orv_uint32_t ogrp_grp;
    orv_uint64_t val;
    orv_status_t status;
};
struct orv_fmm_tracerec_parent_info_ptr_s {
    hdr_t hdr;
    triple_t obj;
    // Two bytes used out of eight: the triple that follows needs 8-byte alignment, so pi starts at
    // 80.
    orv_uint16_t attr_idx;
    triple_t pi;
    orv_timespec_t pi_obj_cr_time, pi_dir_ent_cr_time;
};
// The parent entry embedded in the update record: a 24-byte object id and two 8-byte times, 40
// bytes together.
struct orv_fmm_parent_info_s {
    obj_t obj_id;
    orv_timespec_t create_time, dir_ent_cr_time;
};
struct orv_fmm_tracerec_obj_update_parent_info_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint16_t index_num;
    // Must start at 88, as asserted below. The triple ends at 80, index_num takes two bytes and
    // six bytes of padding follow.
    orv_fmm_parent_info_s parent_info;
    orv_uint64_t callback_id, flags;
};
struct orv_fmm_tracerec_obj_update_parent_info_res_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint16_t index_num;
    // The two one-byte flags fill the gap after index_num, so new_callback_type starts at 60 with
    // no padding.
    orv_uint8_t obj_deleted, obj_modified;
    orv_uint32_t new_callback_type;
    orv_status_t status;
};

// Fails the build if a layout drifts from the recorded one. With a 48-byte header and 24-byte
// triples, orv_fmm_tracerec_obj_s is 48 + 24 + 4 = 76, rounded to 80, and a second triple gives
// 104. Rounding can hide a small change in the tail, and a swap of equal-sized members passes too,
// so matching sizes do not prove that the order is right.
static_assert(sizeof(orv_fmm_tracerec_obj_s) == 80 && sizeof(orv_fmm_tracerec_obj_2_s) == 104 &&
              sizeof(orv_fmm_tracerec_obj_2_req_bind_s) == 112 && sizeof(orv_fmm_tracerec_obj_2_val_2_s) == 128 &&
              sizeof(orv_fmm_tracerec_obj_3_req_bind_s) == 136 && sizeof(orv_fmm_tracerec_obj_req_bind_s) == 88 &&
              sizeof(orv_fmm_tracerec_obj_name_s) == 592 && sizeof(orv_fmm_tracerec_obj_val_s) == 96 &&
              sizeof(orv_fmm_tracerec_obj_val2_s) == 104 && sizeof(orv_fmm_tracerec_obj_val_2rc_s) == 96 &&
              sizeof(orv_fmm_tracerec_obj_val3_s) == 112 && sizeof(orv_fmm_tracerec_obj_vol_s) == 88 &&
              sizeof(orv_fmm_tracerec_volume_flush_dirs_args_s) == 96 && sizeof(orv_fmm_tracerec_vol_obj_2_s) == 112 &&
              sizeof(orv_fmm_tracerec_obj_times_s) == 112 && sizeof(orv_fmm_tracerec_obj_map_hints_s) == 112 &&
              sizeof(orv_fmm_tracerec_mgr_obj_crtime_s) == 96 && sizeof(orv_fmm_tracerec_mgr_obj_s) == 88 &&
              sizeof(orv_fmm_tracerec_mgr_obj_val_s) == 96 && sizeof(orv_fmm_tracerec_ogroup_info_s) == 88 &&
              sizeof(orv_fmm_tracerec_ogroup_val_s) == 88 && sizeof(orv_fmm_tracerec_parent_info_ptr_s) == 120 &&
              sizeof(orv_fmm_tracerec_obj_update_parent_info_args_s) == 144 &&
              sizeof(orv_fmm_tracerec_obj_update_parent_info_res_s) == 72 &&
              offsetof(orv_fmm_tracerec_obj_update_parent_info_args_s, parent_info) == 88,
              "file-manager object layouts");

} // namespace

orv_status_t orv_logsift_lib_fmm_output_obj(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" (obj ~I)", &obj);
    return orv_logsift_fmm_tail(r.status);
}

// Reads the same struct as orv_logsift_lib_fmm_output_obj but does not show the status word, so
// the newline is in the format and the result is ORV_OK.
orv_status_t orv_logsift_lib_fmm_output_obj_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" (obj ~I)\n", &obj);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_obj_2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_2_s>(rec, size);
    // Both ids go through the opt helper with their own label, so the text still tells which of
    // the two is meant.
    orv_logsift_fmm_opt_triple(" (obj_1 ~I)", r.obj_1);
    orv_logsift_fmm_opt_triple(" (obj_2 ~I)", r.obj_2);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_2_req_bind(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_2_req_bind_s>(rec, size);
    orv_logsift_fmm_opt_triple(" (obj_1 ~I)", r.obj_1);
    orv_logsift_fmm_opt_triple(" (obj_2 ~I)", r.obj_2);
    orv_logsift_printf(" (rpc_request ~p)", orv_logsift_fmm_ptr(r.rpc_req));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_2_val_2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_2_val_2_s>(rec, size);
    orv_logsift_fmm_opt_triple(" (obj_1 ~I)", r.obj_1);
    orv_logsift_fmm_opt_triple(" (obj_2 ~I)", r.obj_2);
    // Zero stands for not given in the manager id and in both values. A real value of 0 therefore
    // cannot be told from an absent one in the output. The labels val1 and val2 keep a lone value
    // unambiguous: with val1 0 and val2 7 the line shows just (val2 7).
    if (r.mgr_id_2 != 0)
        orv_logsift_printf(" (mgr ~M)", &r.mgr_id_2);
    if (r.val1 != 0)
        orv_logsift_printf(" (val1 ~lu)", r.val1);
    if (r.val2 != 0)
        orv_logsift_printf(" (val2 ~lu)", r.val2);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_3_req_bind(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_3_req_bind_s>(rec, size);
    orv_logsift_fmm_opt_triple(" (obj_1 ~I)", r.obj_1);
    orv_logsift_fmm_opt_triple(" (obj_2 ~I)", r.obj_2);
    orv_logsift_fmm_opt_triple(" (obj_3 ~I)", r.obj_3);
    // The request value is printed even when it is zero, unlike the optional values in
    // orv_logsift_lib_fmm_output_obj_2_val_2.
    orv_logsift_printf(" (rpc_request ~p)", orv_logsift_fmm_ptr(r.rpc_req));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_req_bind(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_req_bind_s>(rec, size);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    orv_logsift_printf(" (rpc_request ~p)", orv_logsift_fmm_ptr(r.rpc_req));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_name(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_name_s>(rec, size);
    // Must run before the ~s below, which reads the array as a C string. It works on r, a local
    // copy, so the caller's const record is not altered.
    orv_logsift_fmm_name_end(r.name);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    orv_logsift_printf(" (name \"~s\")", r.name);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_val(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_val_s>(rec, size);
    // The manager id is printed unconditionally here; just the value is dropped when it is zero.
    orv_logsift_printf(" ~M", &r.mgr_id);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    if (r.val != 0)
        orv_logsift_printf(" (val ~lu)", r.val);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_val2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_val2_s>(rec, size);
    // Both values are printed without labels, zeros included, so that a reader can rely on their
    // position.
    orv_logsift_printf(" ~M (obj ~I) ~lu ~lu", &r.mgr_id, &r.obj_id, r.val1, r.val2);
    return orv_logsift_fmm_tail(r.status);
}

// The status-free twin of orv_logsift_lib_fmm_output_obj_val2: the fields are the same, and the
// two format strings should be changed together.
orv_status_t orv_logsift_lib_fmm_output_obj_val2_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_val2_s>(rec, size);
    orv_logsift_printf(" ~M (obj ~I) ~lu ~lu\n", &r.mgr_id, &r.obj_id, r.val1, r.val2);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_obj_val_2rc(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_val_2rc_s>(rec, size);
    orv_logsift_printf(" ~M", &r.mgr_id);
    orv_logsift_fmm_opt_obj(" (obj ~I)", r.obj_id);
    if (r.val != 0)
        orv_logsift_printf(" (val ~lu)", r.val);
    // One failing status is enough to print both, so a line with status1 ORV_OK and status2
    // failing still shows which step failed. When both are ORV_OK, the line is closed with a bare
    // newline.
    if (r.status1 != ORV_OK || r.status2 != ORV_OK)
        orv_logsift_printf(" (status1 ~E) (status2 ~E)\n", r.status1, r.status2);
    else
        orv_logsift_printf("\n");
    // Reports that the printing was done; the two recorded statuses appear in the text but are not
    // returned.
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_obj_val3(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_val3_s>(rec, size);
    orv_logsift_printf(" ~M (obj ~I) ~lu ~lu ~lu", &r.mgr_id, &r.obj_id, r.val1, r.val2, r.val3);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_val3_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_val3_s>(rec, size);
    orv_logsift_printf(" ~M (obj ~I) ~lu ~lu ~lu\n", &r.mgr_id, &r.obj_id, r.val1, r.val2, r.val3);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_obj_vol(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_vol_s>(rec, size);
    // A zero volume id also suppresses the manager id, since both are in one format. For vol_id 0
    // the line starts directly with the object part.
    if (r.vol_id != 0)
        orv_logsift_printf(" ~M (vol ~u)", &r.mgr_id, r.vol_id);
    orv_logsift_fmm_opt_obj(" (obj ~I)", r.obj_id);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_volume_flush_dirs_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_volume_flush_dirs_args_s>(rec, size);
    orv_logsift_printf(" ~M", &r.mgr_id);
    orv_logsift_fmm_opt_obj(" (obj ~I)", r.obj_id);
    // The deadline and volume id are printed even when zero, whereas
    // orv_logsift_lib_fmm_output_obj_vol hides a zero volume.
    orv_logsift_printf(" rpc_deadline=~T vol_id=~u", &r.rpc_deadline, r.vol_id);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_vol_obj_2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_vol_obj_2_s>(rec, size);
    // No manager id is printed, because this layout does not hold one.
    orv_logsift_printf(" (vol ~u)", r.vol_id);
    orv_logsift_fmm_opt_triple(" (obj_1 ~I)", r.obj_1);
    orv_logsift_fmm_opt_triple(" (obj_2 ~I)", r.obj_2);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_times(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_times_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // The value is shown as 16 zero-padded hex digits, so 255 appears as 0x00000000000000ff. Times
    // and ids go in by address, but the value itself is passed directly.
    orv_logsift_printf(" ~M ~I ~T ~T 0x~016lx", &r.mgr_id, &obj, &r.ts1, &r.ts2, r.val);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_map_hints(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_map_hints_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // A hint is printed as its two 64-bit components joined by a colon, component 0 first.
    orv_logsift_printf(" ~M ~I 0x~016lx:0x~016lx 0x~016lx:0x~016lx\n", &r.mgr_id, &obj, r.hint1.comp[0],
                       r.hint1.comp[1], r.hint2.comp[0], r.hint2.comp[1]);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_mgr_obj_crtime(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_obj_crtime_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M ~I (cr_time ~T)", &r.mgr_id, &obj, &r.obj_cr_time);
    return orv_logsift_fmm_tail(r.status);
}

// Differs from orv_logsift_lib_fmm_output_mgr_obj_crtime in leaving the status out and ending the
// line itself.
orv_status_t orv_logsift_lib_fmm_output_mgr_obj_crtime_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_obj_crtime_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M ~I (cr_time ~T)\n", &r.mgr_id, &obj, &r.obj_cr_time);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_mgr_obj(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_obj_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M ~I", &r.mgr_id, &obj);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_mgr_obj_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_obj_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M ~I\n", &r.mgr_id, &obj);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_mgr_obj_val(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_obj_val_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // val1 is printed even when it is 0, unlike the optional value in
    // orv_logsift_lib_fmm_output_obj_val.
    orv_logsift_printf(" ~M ~I val1=~lu", &r.mgr_id, &obj, r.val1);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_mgr_obj_val_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_obj_val_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M ~I val1=~lu\n", &r.mgr_id, &obj, r.val1);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_ogroup_info(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_ogroup_info_s>(rec, size);
    // Builds an id-like text from device and group: device 0x1234 and group 5 give
    // I-xD0000000000001234-xG00000005. The status member is not shown, since it belongs to the get
    // result alone.
    orv_logsift_printf(" ~M I-xD~016lx-xG~08x vol ~u snaptime ~T\n", &r.mgr_id, r.dev, r.grp, r.vol_id, &r.snaptime);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_ogroup_info_get_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_ogroup_info_s>(rec, size);
    // The cast matters: ~lu takes a 64-bit argument and vol_id is 32 bits wide, and a variadic
    // call would not widen it. The handler above prints the same member with ~u and needs no cast.
    orv_logsift_printf(" ~M ogrp=I-xD~016lx-xG~08x vol_id=~lu snaptime=~T", &r.mgr_id, r.dev, r.grp,
                       (orv_uint64_t)r.vol_id, &r.snaptime);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_ogroup_val(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_ogroup_val_s>(rec, size);
    orv_logsift_printf(" ~M I-xD~016lx-xG~08x", &r.mgr_id, r.ogrp_dev, r.ogrp_grp);
    if (r.val != 0)
        orv_logsift_printf(" (val ~lu)", r.val);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_parent_info_ptr(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_parent_info_ptr_s>(rec, size);
    // Both triples are converted into locals because the single print call below needs the
    // addresses of both.
    obj_t obj = orv_logsift_fmm_obj(r.obj), pi = orv_logsift_fmm_obj(r.pi);
    orv_logsift_printf(" ~I ~u  ~I / ~T  ~T\n", &obj, r.attr_idx, &pi, &r.pi_obj_cr_time, &r.pi_dir_ent_cr_time);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_obj_update_parent_info_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_update_parent_info_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // The print order differs from the layout: callback_id and flags come after parent_info in the
    // record but before it in the text. The arguments must follow the format string, not the
    // struct.
    orv_logsift_printf(" ~M obj=~I index=~u cb=~lu flags=0x~lx parent=~I create_time=~T dir_ent_cr_time=~T\n",
                       &r.mgr_id, &obj, r.index_num, r.callback_id, r.flags, &r.parent_info.obj_id,
                       &r.parent_info.create_time, &r.parent_info.dir_ent_cr_time);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_obj_update_parent_info_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_update_parent_info_res_s>(rec, size);
    // The callback type is turned into a name first, hence %s. The 16-bit index and the one-byte
    // flags are promoted to int by the variadic call, so ~u suits them without casts.
    orv_logsift_printf(" ~M index=~u obj_deleted=~u obj_modified=~u new_cb_type=%s", &r.mgr_id, r.index_num,
                       r.obj_deleted, r.obj_modified, orv_logsift_fmm_cb_type(r.new_callback_type));
    return orv_logsift_fmm_tail(r.status);
}
