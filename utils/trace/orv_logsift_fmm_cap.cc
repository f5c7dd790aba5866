/*
 * File-manager records of the capability, write, attribute and rename
 * requests: read capabilities, start and end of writes, write-capability
 * handles and their expiry, attribute changes, recalls and renames. Every
 * object here is printed, set or not.
 */
#include "utils/trace/orv_logsift_fmm.h"

namespace {

using hdr_t = orv_fmm_tracerec_hdr_t;
using triple_t = orv_fmm_triple_t;
using obj_t = orv_stor_obj_id_t;

// The three 32-bit fields end at byte 92, and natural alignment adds four bytes before
// cb_client_handle at 96. Packing the fields would move both 64-bit ids off the stored positions.
struct orv_fmm_tracerec_get_r_cap_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint32_t flags, desired_cb_type, max_break_version;
    orv_uint64_t cb_client_handle, callback_id;
};
// Serves two layouts. The 96-byte record carries the status at byte 88; the nostatus one is 88
// bytes long and stops right after cb_expiration_time. A field inserted before the status would
// therefore break both printers.
struct orv_fmm_tracerec_get_r_cap_res_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t callback_id;
    orv_uint32_t callback_type;
    orv_uint64_t cb_client_handle;
    orv_timespec_t cb_expiration_time;
    orv_status_t status; /* not in the nostatus layout */
};
// flags ends at byte 100 and max_exp_time follows at once, since the time type needs no 8-byte
// alignment; the padding comes after it, which puts callback_id at 112.
struct orv_fmm_tracerec_start_write_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t offset, length;
    orv_uint32_t flags;
    orv_timespec_t max_exp_time;
    orv_uint64_t callback_id;
};
// flags comes before the object here, while the request layout keeps it after the length. Its four
// bytes of padding put obj at byte 64, so the two write structs share no common prefix beyond the
// manager id.
struct orv_fmm_tracerec_start_write_res_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags;
    triple_t obj;
    orv_uint64_t write_id;
    orv_timespec_t write_exp_time;
    orv_uint64_t offset, length, cap_handle;
    orv_int64_t delta_cap_used;
    orv_uint32_t new_callback_type, ident_perms;
    orv_status_t status;
};
// The printed order differs from the stored one: flags lies before write_id in the record but is
// printed next to new_attr_flags, the last stored field.
struct orv_fmm_tracerec_end_write_elem_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint32_t flags;
    orv_uint64_t write_id, cap_handle, callback_id;
    orv_uint32_t new_attr_flags;
};
struct orv_fmm_tracerec_setattr_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t callback_id;
};
// The record stores no object, so its line names just the manager. The status at byte 76 ends the
// 80 bytes exactly, with no tail padding to absorb a new field.
struct orv_fmm_tracerec_setattr_res_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags;
    orv_int64_t delta_cap_used;
    orv_uint32_t new_callback_type;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_recall_caps_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint32_t flags;
};
// The write id and the handle precede the object in this layout, the reverse of the two
// write_cap_handle layouts below. The three times fill bytes 96 to 120.
struct orv_fmm_tracerec_write_exp_process_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t write_id, cap_handle;
    triple_t obj;
    orv_timespec_t issue_time, exp_time, pub_exp_time;
};
struct orv_fmm_tracerec_write_cap_handle_discard_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t write_id, cap_handle, callback_id;
};
// Stores two handles where the discard layout has one, which moves callback_id from byte 96 to
// 104; the two layouts cannot share a printer.
struct orv_fmm_tracerec_write_cap_handle_mismatch_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t write_id, client_cap_handle, wr_cap_handle, callback_id;
};
struct orv_fmm_tracerec_rename_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj, old_parent, new_parent;
    orv_timespec_t new_attr_mod_time;
    orv_uint64_t callback_id, old_parent_callback_id, new_parent_callback_id, target_callback_id;
};
// Embeds the plain rename record whole, so its first 168 bytes read the same way and the common
// printer can take args directly. The names follow at bytes 168 and 680 and end at 1192.
struct orv_fmm_tracerec_rename_args_name_s {
    orv_fmm_tracerec_rename_args_s args;
    orv_fmm_name_a old_name, new_name;
};

// The sizes must equal those in the header's layout table. The offset check is needed because size
// alone would miss a shift: with an 8-byte aligned time, max_exp_time would move from 100 to 104
// and the struct would still be 120 bytes.
static_assert(sizeof(orv_fmm_tracerec_get_r_cap_args_s) == 112 && sizeof(orv_fmm_tracerec_get_r_cap_res_s) == 96 &&
              sizeof(orv_fmm_tracerec_start_write_args_s) == 120 &&
              sizeof(orv_fmm_tracerec_start_write_res_s) == 152 &&
              sizeof(orv_fmm_tracerec_end_write_elem_args_s) == 120 && sizeof(orv_fmm_tracerec_setattr_args_s) == 88 &&
              sizeof(orv_fmm_tracerec_setattr_res_s) == 80 && sizeof(orv_fmm_tracerec_obj_recall_caps_args_s) == 88 &&
              sizeof(orv_fmm_tracerec_write_exp_process_s) == 120 &&
              sizeof(orv_fmm_tracerec_write_cap_handle_discard_s) == 104 &&
              sizeof(orv_fmm_tracerec_write_cap_handle_mismatch_s) == 112 &&
              sizeof(orv_fmm_tracerec_rename_args_s) == 168 && sizeof(orv_fmm_tracerec_rename_args_name_s) == 1192 &&
              offsetof(orv_fmm_tracerec_start_write_args_s, max_exp_time) == 100,
              "file-manager capability layouts");

/* The common part of the two rename printers, without the line's end. */
void orv_logsift_fmm_rename(const orv_fmm_tracerec_rename_args_s &r)
{
    obj_t obj = orv_logsift_fmm_obj(r.obj), old_parent = orv_logsift_fmm_obj(r.old_parent),
          new_parent = orv_logsift_fmm_obj(r.new_parent);
    orv_logsift_printf(" ~M obj=~I old_parent=~I new_parent=~I cb=~lu old_parent_cb=~lu new_parent_cb=~lu "
                       "target_cb=~lu attr_mod=~T",
                       &r.mgr_id, &obj, &old_parent, &new_parent, r.callback_id, r.old_parent_callback_id,
                       r.new_parent_callback_id, r.target_callback_id, &r.new_attr_mod_time);
}

} // namespace

orv_status_t orv_logsift_lib_fmm_output_get_r_cap_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_get_r_cap_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // The manager id and the object go in by address, the numbers by value. The callback type is
    // printed as text without its number, so a type that has no text of its own cannot be
    // identified from this line.
    orv_logsift_printf(" ~M obj=~I flags=0x~x cb_type=%s vers=~u cb_client_handle=~lu cb=~lu\n", &r.mgr_id, &obj,
                       r.flags, orv_logsift_fmm_cb_type(r.desired_cb_type), r.max_break_version, r.cb_client_handle,
                       r.callback_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_get_r_cap_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_get_r_cap_res_s>(rec, size);
    orv_logsift_printf(" ~M cb=~lu cb_type=%s cb_client_handle=~lu cb_exp_time=~T", &r.mgr_id, r.callback_id,
                       orv_logsift_fmm_cb_type(r.callback_type), r.cb_client_handle, &r.cb_expiration_time);
    // The tail both prints a status, if there is one, and ends the line, so the format above
    // carries no newline.
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_get_r_cap_res_nostatus(const void *rec, orv_uint32_t size)
{
    // The full result struct is reused for the 88-byte record: the copy stops at the record's end
    // and leaves the status field zero. The printer does not consult that field and ends the line
    // itself.
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_get_r_cap_res_s>(rec, size);
    orv_logsift_printf(" ~M cb=~lu cb_type=%s cb_client_handle=~lu cb_exp_time=~T\n", &r.mgr_id, r.callback_id,
                       orv_logsift_fmm_cb_type(r.callback_type), r.cb_client_handle, &r.cb_expiration_time);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_start_write_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_start_write_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M obj=~I offset=~lu length=~lu flags=0x~x max_exp_time=~T cb=~lu\n", &r.mgr_id, &obj,
                       r.offset, r.length, r.flags, &r.max_exp_time, r.callback_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_start_write_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_start_write_res_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // flags is widened to 64 bits to match ~lx. delta_cap_used is signed in the record but printed
    // as unsigned, so a negative change shows as its two's complement value: -4096 appears as
    // 18446744073709547520.
    orv_logsift_printf(" ~M ~I flags=0x~lx write_id=~lu write_exp_time=~T offset=~lu length=~lu cap_handle=~lu "
                       "delta_cap_used=~lu new_cb_type=%s ident_perms=0x~x",
                       &r.mgr_id, &obj, (orv_uint64_t)r.flags, r.write_id, &r.write_exp_time, r.offset, r.length,
                       r.cap_handle, (orv_uint64_t)r.delta_cap_used, orv_logsift_fmm_cb_type(r.new_callback_type),
                       r.ident_perms);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_end_write_elem_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_end_write_elem_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M obj=~I write_id=~lu cap_handle=~lu cb_id=~lu flags=0x~x new_attr_flags=0x~x\n", &r.mgr_id,
                       &obj, r.write_id, r.cap_handle, r.callback_id, r.flags, r.new_attr_flags);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_setattr_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_setattr_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M obj=~I cb=~lu\n", &r.mgr_id, &obj, r.callback_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_setattr_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_setattr_res_s>(rec, size);
    // Uses the same conversions as the start-write result: flags widened for ~lx, and the signed
    // change printed as an unsigned 64-bit number.
    orv_logsift_printf(" ~M flags=0x~lx delta_cap_used=~lu new_cb_type=%s", &r.mgr_id, (orv_uint64_t)r.flags,
                       (orv_uint64_t)r.delta_cap_used, orv_logsift_fmm_cb_type(r.new_callback_type));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_recall_caps_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_recall_caps_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M obj=~I flags=0x~lx\n", &r.mgr_id, &obj, (orv_uint64_t)r.flags);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_write_exp_process(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_write_exp_process_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // The times are printed in stored order: issue, expiry, public expiry. The object stands
    // without an "obj=" label, which matters to anything that searches the output for that text.
    orv_logsift_printf(" ~M write_id=~lu cap_handle=~lu ~I issue=~T exp=~T pub_exp=~T\n", &r.mgr_id, r.write_id,
                       r.cap_handle, &obj, &r.issue_time, &r.exp_time, &r.pub_exp_time);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_write_cap_handle_discard(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_write_cap_handle_discard_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M ~I write_id=~lu cap_handle=~lu cb_id=~lu\n", &r.mgr_id, &obj, r.write_id, r.cap_handle,
                       r.callback_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_write_cap_handle_mismatch(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_write_cap_handle_mismatch_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // Both handles are printed side by side under separate labels, so the differing values can be
    // compared on one line.
    orv_logsift_printf(" ~M ~I write_id=~lu client_cap_handle=~lu wr_cap_handle=~lu cb_id=~lu\n", &r.mgr_id, &obj,
                       r.write_id, r.client_cap_handle, r.wr_cap_handle, r.callback_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_rename_args(const void *rec, orv_uint32_t size)
{
    // The temporary copy lives until the end of this full expression, which covers the whole call
    // that reads it by reference.
    orv_logsift_fmm_rename(orv_logsift_fmm_copy<orv_fmm_tracerec_rename_args_s>(rec, size));
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_rename_args_name(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_rename_args_name_s>(rec, size);
    // Both names must be ended before they reach ~s, since a stored name may fill its 512 bytes
    // without a terminator. This changes the local copy, not the trace record.
    orv_logsift_fmm_name_end(r.old_name);
    orv_logsift_fmm_name_end(r.new_name);
    // The shared part goes first and leaves the line open; the names and the newline complete it.
    orv_logsift_fmm_rename(r.args);
    orv_logsift_printf(" old_name=\"~s\" new_name=\"~s\"\n", r.old_name, r.new_name);
    return ORV_OK;
}
