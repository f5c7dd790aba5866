/*
 * File-manager records of plain values: statuses, times, counters,
 * manager and volume ids, error mappings, request bookkeeping, the
 * directory batch manager and cache, volume state changes and two
 * management events.
 */
#include "common/orv_volume.h"
#include "utils/trace/orv_logsift_fmm.h"

namespace {

using hdr_t = orv_fmm_tracerec_hdr_t;
using triple_t = orv_fmm_triple_t;

// The formatter copies the raw record bytes into this struct, so field order, widths and padding
// here must match the bytes that were recorded. The same holds for the structs below; a new,
// reordered or resized field changes how existing records are read.
struct orv_fmm_tracerec_simple_s {
    hdr_t hdr;
    orv_status_t status;
};
struct orv_fmm_tracerec_time_s {
    hdr_t hdr;
    orv_timespec_t time1;
    orv_status_t status;
};
// Kept apart from the variant with a status because the record really is shorter: 48 bytes of
// header plus 8 of time make 56, against 64 once a status and its padding follow.
struct orv_fmm_tracerec_time_nostatus_s {
    hdr_t hdr;
    orv_timespec_t time1;
};
struct orv_fmm_tracerec_val_s {
    hdr_t hdr;
    orv_uint64_t val;
    orv_status_t status;
};
struct orv_fmm_tracerec_val2_32bit_s {
    hdr_t hdr;
    orv_uint32_t val1, val2;
    orv_status_t status;
};
// Also read by the formatter that prints no status, which simply leaves that field alone.
struct orv_fmm_tracerec_mgr_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_status_t status;
};
// Shared by the mgr_bind and mgr_req_bind formatters, so a layout change here affects both kinds
// of record.
struct orv_fmm_tracerec_mgr_bind_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t rpc_req;
    orv_status_t status;
};
struct orv_fmm_tracerec_mgr_val_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t val1, val2;
    orv_status_t status;
};
// Serves both the formatter that reports the status and the one that omits it.
struct orv_fmm_tracerec_mgr_vol_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t vol_id;
    orv_status_t status;
};
struct orv_fmm_tracerec_errmap_s {
    hdr_t hdr;
    orv_status_t old_status, new_status;
};
struct orv_fmm_tracerec_errmap_mgr_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_status_t old_status, new_status;
};
struct orv_fmm_tracerec_redirect_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id_1, mgr_id_2;
};
struct orv_fmm_tracerec_reply_serial_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t fm_generation, reply_seq;
};
struct orv_fmm_tracerec_req_count_s {
    hdr_t hdr;
    orv_uint32_t req_outstanding, req_outstanding_int;
};
// The output order differs from the field order: req_ctx_id is printed ahead of req_type and
// req_state. Both 32-bit fields sit together before the 64-bit id, so no gap opens between them;
// the only padding comes after status, taking 84 bytes to 88.
struct orv_fmm_tracerec_req_stuck_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint64_t req;
    orv_uint32_t req_type;
    orv_int32_t req_state;
    orv_uint64_t req_ctx_id;
    orv_status_t status;
};
struct orv_fmm_tracerec_ctxid2_s {
    hdr_t hdr;
    orv_uint64_t ctxid1, ctxid2;
};
// ident is a fixed 64-byte field that need not hold a terminator, so the formatter sets one before
// using it as a string.
struct orv_fmm_tracerec_debug_op_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    char ident[64];
};
// The flags must stay four bytes wide: 48 for the header, 8 for the manager id, 20 for the four
// flags and the counter, and 24 for three times give 100, rounded up to 104. One-byte flags would
// shrink the struct and misplace the times.
struct orv_fmm_tracerec_batch_mgr_info_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_bool_t force_immediate_flush, auto_sync_enabled, queuing_enabled;
    orv_uint32_t syncs_in_progress;
    orv_bool_t dir_batch_mgr_unit_stop;
    orv_timespec_t dir_tail_flush_time, last_flush_time, next_timeout_time;
};
struct orv_fmm_tracerec_cache_load_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t ptr1, ptr2, val1, val2;
    orv_status_t status;
};
struct orv_fmm_tracerec_dir_batch_info_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t dir_obj;
    orv_timespec_t dir_flushtime;
    orv_uint64_t dir_background_serial;
    orv_status_t status;
};
struct orv_fmm_tracerec_dir_cache_overlimit_s {
    hdr_t hdr;
    triple_t obj;
    orv_uint64_t bytecount, bytecount_limit, ent_alloc_size, new_escrow, dyn_size_current, dyn_size_escrow, pcg,
        need_bytes;
};
struct orv_fmm_tracerec_dir_cache_overlimitb_ins_s {
    hdr_t hdr;
    triple_t obj;
    orv_uint64_t pcg, unused, reclaimable, dirty, escrow_wanted_from_dirty, avail, bytes_needed;
};
struct orv_fmm_tracerec_dir_compact_move_ent_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t dir, ent;
    orv_timespec_t ent_time;
    orv_uint64_t old_ent_offset, new_ent_offset;
};
// The three 32-bit fields end at offset 68, so four bytes of padding come before flags, which
// starts at 72. Unlike the result record, flags is 64 bits wide here.
struct orv_fmm_tracerec_notify_new_volume_info_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t vol_id, state, orig_state;
    orv_uint64_t flags;
};
struct orv_fmm_tracerec_notify_new_volume_info_res_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags;
    orv_status_t status;
};
struct orv_fmm_tracerec_vol_state_s {
    hdr_t hdr;
    orv_uint32_t vol_id, old_state, new_state;
    orv_status_t status;
};
struct orv_fmm_tracerec_vol_transition_details_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t vol_id, old_state, old_access, new_state, new_access, transition_actions;
};
struct orv_fmm_tracerec_mgmt_event_clockskew_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_net_addr_t client_addr;
    orv_uint32_t client_clock_skew_sec, max_client_clock_skew_sec;
};
// volume_id and the 16-bit corruption_type are each followed by padding, because wider fields come
// next. The fields alone add up to 122 bytes and the struct to 128, so moving either one shifts
// everything after it.
struct orv_fmm_tracerec_mgmt_event_damaged_obj_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t volume_id;
    orv_uint64_t fsrc_generation;
    orv_uint16_t corruption_type;
    triple_t obj, parent;
};

// Stops the build when a record struct changes size. The header accounts for 48 bytes, as the
// two-id record shows (64 less two 8-byte ids), and totals are rounded up to 8: the simple record
// is 48 + 4 = 52, hence 56. Only sizes are compared, so swapping two fields of equal width, such
// as old_state and new_state, still compiles and would silently mislabel the output. A new record
// struct needs its own term here.
static_assert(sizeof(orv_fmm_tracerec_simple_s) == 56 && sizeof(orv_fmm_tracerec_time_s) == 64 &&
              sizeof(orv_fmm_tracerec_time_nostatus_s) == 56 && sizeof(orv_fmm_tracerec_val_s) == 64 &&
              sizeof(orv_fmm_tracerec_val2_32bit_s) == 64 && sizeof(orv_fmm_tracerec_mgr_s) == 64 &&
              sizeof(orv_fmm_tracerec_mgr_bind_s) == 72 && sizeof(orv_fmm_tracerec_mgr_val_s) == 80 &&
              sizeof(orv_fmm_tracerec_mgr_vol_s) == 64 && sizeof(orv_fmm_tracerec_errmap_s) == 56 &&
              sizeof(orv_fmm_tracerec_errmap_mgr_s) == 64 && sizeof(orv_fmm_tracerec_redirect_s) == 64 &&
              sizeof(orv_fmm_tracerec_reply_serial_s) == 72 && sizeof(orv_fmm_tracerec_req_count_s) == 56 &&
              sizeof(orv_fmm_tracerec_req_stuck_s) == 88 && sizeof(orv_fmm_tracerec_ctxid2_s) == 64 &&
              sizeof(orv_fmm_tracerec_debug_op_args_s) == 120 && sizeof(orv_fmm_tracerec_batch_mgr_info_s) == 104 &&
              sizeof(orv_fmm_tracerec_cache_load_s) == 120 && sizeof(orv_fmm_tracerec_dir_batch_info_s) == 104 &&
              sizeof(orv_fmm_tracerec_dir_cache_overlimit_s) == 136 &&
              sizeof(orv_fmm_tracerec_dir_cache_overlimitb_ins_s) == 128 &&
              sizeof(orv_fmm_tracerec_dir_compact_move_ent_s) == 128 &&
              sizeof(orv_fmm_tracerec_notify_new_volume_info_args_s) == 80 &&
              sizeof(orv_fmm_tracerec_notify_new_volume_info_res_s) == 64 &&
              sizeof(orv_fmm_tracerec_vol_state_s) == 64 && sizeof(orv_fmm_tracerec_vol_transition_details_s) == 80 &&
              sizeof(orv_fmm_tracerec_mgmt_event_clockskew_s) == 96 &&
              sizeof(orv_fmm_tracerec_mgmt_event_damaged_obj_s) == 128,
              "file-manager value layouts");

// Turns a recorded access value into text by using it as an index, so the order of the strings is
// the mapping: 2 gives READWRITE, 5 gives UNAVAILABLE, and 6 or more gives "[unknown]". The
// argument is unsigned, so one upper bound check covers every value. The result is a string
// literal and must not be freed.
const char *orv_logsift_fmm_vol_access(orv_uint32_t access)
{
    static const char *const texts[] = {"BOGUS", "GONE", "READWRITE", "READONLY", "PAUSED", "UNAVAILABLE"};
    return access < ORV_ARRAY_COUNT(texts) ? texts[access] : "[unknown]";
}

// Gives volume states the same call shape as the access lookup above, while the texts themselves
// come from the common volume code and not from a table kept here.
const char *orv_logsift_fmm_vol_state(orv_uint32_t state) { return orv_volume_state_to_string(state); }

} // namespace

// The status is handed to orv_logsift_fmm_tail, and what that returns becomes the result. The
// other formatters that report a status end the same way, so they print no newline of their own;
// those without one print "\n" and return ORV_OK.
orv_status_t orv_logsift_lib_fmm_output_simple(const void *rec, orv_uint32_t size)
{
    return orv_logsift_fmm_tail(orv_logsift_fmm_copy<orv_fmm_tracerec_simple_s>(rec, size).status);
}

// Neither argument is used, so the result is the same for any record pointer and size, including
// null and zero.
orv_status_t orv_logsift_lib_fmm_output_simple_nostatus(const void *, orv_uint32_t)
{
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_time(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_time_s>(rec, size);
    orv_logsift_printf(" ~T", &r.time1);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_time_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_time_nostatus_s>(rec, size);
    orv_logsift_printf(" ~T\n", &r.time1);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_val(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_val_s>(rec, size);
    orv_logsift_printf(" (val ~lu)", r.val);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_val2_32bit(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_val2_32bit_s>(rec, size);
    // The values are 32 bits wide, hence ~u; the 64-bit records use ~lu. The format has to follow
    // the field width whenever a field changes.
    orv_logsift_printf(" val1: ~u   val2: ~u", r.val1, r.val2);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_mgr(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_s>(rec, size);
    orv_logsift_printf(" ~M", &r.mgr_id);
    return orv_logsift_fmm_tail(r.status);
}

// Reads the same struct as the variant above but drops its status, so it must end the line itself.
orv_status_t orv_logsift_lib_fmm_output_mgr_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_s>(rec, size);
    orv_logsift_printf(" ~M\n", &r.mgr_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_mgr_bind(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_bind_s>(rec, size);
    // rpc_req is stored as a 64-bit integer and goes through orv_logsift_fmm_ptr to become an
    // argument for ~p. It is a value from the traced run, to be printed and not dereferenced.
    orv_logsift_printf(" ~M (rpc_request ~p)", &r.mgr_id, orv_logsift_fmm_ptr(r.rpc_req));
    return orv_logsift_fmm_tail(r.status);
}

// These records have the same layout as mgr_bind records, so the work is forwarded and both kinds
// print identically. If either layout changes, this needs a copy and a print of its own.
orv_status_t orv_logsift_lib_fmm_output_mgr_req_bind(const void *rec, orv_uint32_t size)
{
    return orv_logsift_lib_fmm_output_mgr_bind(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_mgr_val(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_val_s>(rec, size);
    orv_logsift_printf(" ~M ~lu ~lu", &r.mgr_id, r.val1, r.val2);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_mgr_vol(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_vol_s>(rec, size);
    orv_logsift_printf(" ~M (vol ~u)", &r.mgr_id, r.vol_id);
    return orv_logsift_fmm_tail(r.status);
}

// The recorded status is skipped on purpose of the format: the line ends right after the volume
// id, and the function reports success whatever the status field holds.
orv_status_t orv_logsift_lib_fmm_output_mgr_vol_nostatus(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgr_vol_s>(rec, size);
    orv_logsift_printf(" ~M (vol ~u)\n", &r.mgr_id, r.vol_id);
    return ORV_OK;
}

// Both statuses are data to be shown, the one before the mapping and the one after it. Neither
// becomes the return value, so a record full of errors still yields ORV_OK.
orv_status_t orv_logsift_lib_fmm_output_errmap(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_errmap_s>(rec, size);
    orv_logsift_printf(" ~E -> ~E\n", r.old_status, r.new_status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_errmap_mgr(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_errmap_mgr_s>(rec, size);
    orv_logsift_printf(" ~M ~E -> ~E\n", &r.mgr_id, r.old_status, r.new_status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_redirect(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_redirect_s>(rec, size);
    orv_logsift_printf(" ~M -> ~M\n", &r.mgr_id_1, &r.mgr_id_2);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_reply_serial(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_reply_serial_s>(rec, size);
    orv_logsift_printf(" ~M ~lu ~lu\n", &r.mgr_id, r.fm_generation, r.reply_seq);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_req_count(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_req_count_s>(rec, size);
    // The external count is not recorded but derived: 12 outstanding with 5 internal prints
    // external=7. The arithmetic is unsigned, so an internal count above the total would wrap to a
    // large number instead of going negative. The cast keeps the argument at the 32 bits that ~u
    // expects.
    orv_logsift_printf(" req_outstanding=~u req_outstanding_int=~u external=~u\n", r.req_outstanding,
                       r.req_outstanding_int, (orv_uint32_t)(r.req_outstanding - r.req_outstanding_int));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_req_stuck(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_req_stuck_s>(rec, size);
    // The context id is padded to 16 hex digits, so ids line up and can be searched for in the
    // same form as in the ctxid2 lines. req_state is the one signed value here, which is why it
    // uses %d.
    orv_logsift_printf(" ~M ~p 0x~016lx (type ~u) (state %d)", &r.mgr_id, orv_logsift_fmm_ptr(r.req), r.req_ctx_id,
                       r.req_type, r.req_state);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_ctxid2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_ctxid2_s>(rec, size);
    orv_logsift_printf(" 0x~016lx 0x~016lx\n", r.ctxid1, r.ctxid2);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_debug_op_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_debug_op_args_s>(rec, size);
    // Ends the string inside the array before %s reads it. At most 63 characters are shown: a name
    // filling all 64 bytes loses its last one, and a shorter, terminated name is unaffected. The
    // write goes to the local copy, so the caller's record stays as it was.
    r.ident[sizeof(r.ident) - 1] = '\0';
    orv_logsift_printf(" ~M op=\"%s\"\n", &r.mgr_id, r.ident);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_batch_mgr_info(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_batch_mgr_info_s>(rec, size);
    orv_logsift_printf(" ~M last_flushtime=~T next_timeout=~T (syncs ~u)", &r.mgr_id, &r.last_flush_time,
                       &r.next_timeout_time, r.syncs_in_progress);
    // An all-zero time counts as not set and is left out. Both parts are tested, so 0 seconds with
    // 500 nanoseconds is still printed. The other two times have no such test and always appear,
    // even when zero.
    if (r.dir_tail_flush_time.ts_sec != 0 || r.dir_tail_flush_time.ts_nsec != 0)
        orv_logsift_printf(" (tail_flushtime=~T)", &r.dir_tail_flush_time);
    // Each flag adds its own tag and several can appear together, always in this order; with none
    // set the line just ends. The newline therefore has to wait until after the last test.
    if (r.force_immediate_flush)
        orv_logsift_printf(" (FORCE)");
    if (r.auto_sync_enabled)
        orv_logsift_printf(" (AUTO)");
    if (r.queuing_enabled)
        orv_logsift_printf(" (QUEUE)");
    if (r.dir_batch_mgr_unit_stop)
        orv_logsift_printf(" (STOP)");
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_cache_load(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cache_load_s>(rec, size);
    orv_logsift_printf(" ~M", &r.mgr_id);
    orv_logsift_fmm_opt_triple(" (obj ~I)", r.obj);
    // Zero means there is nothing to show for these four fields, so a value that was truly
    // recorded as 0 cannot be told from an absent one in the output. The name in each tag shows
    // which fields were present.
    if (r.ptr1 != 0)
        orv_logsift_printf(" (ptr1 ~p)", orv_logsift_fmm_ptr(r.ptr1));
    if (r.ptr2 != 0)
        orv_logsift_printf(" (ptr2 ~p)", orv_logsift_fmm_ptr(r.ptr2));
    if (r.val1 != 0)
        orv_logsift_printf(" (val1 ~lu)", r.val1);
    if (r.val2 != 0)
        orv_logsift_printf(" (val2 ~lu)", r.val2);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_dir_batch_info(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_dir_batch_info_s>(rec, size);
    orv_stor_obj_id_t dir = orv_logsift_fmm_obj(r.dir_obj);
    orv_logsift_printf(" ~M obj=~I flushtime=~T background_serial=~lu", &r.mgr_id, &dir, &r.dir_flushtime,
                       r.dir_background_serial);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_dir_cache_overlimit(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_dir_cache_overlimit_s>(rec, size);
    orv_stor_obj_id_t obj = orv_logsift_fmm_obj(r.obj);
    // The eight counters are passed in record order and matched to their labels by position alone.
    // When adding or moving one, change the format string and the argument list together.
    orv_logsift_printf(" ~I bytecount=~lu bytecount_limit=~lu ent_alloc_size=~lu new_escrow=~lu dyn_size_current=~lu "
                       "dyn_size_escrow=~lu pcg=~lu need_bytes=~lu\n",
                       &obj, r.bytecount, r.bytecount_limit, r.ent_alloc_size, r.new_escrow, r.dyn_size_current,
                       r.dyn_size_escrow, r.pcg, r.need_bytes);
    return ORV_OK;
}

// Despite the shorter name, this reads the overlimitb_ins struct, not the overlimit one. The two
// differ in both fields and size (128 against 136 bytes), so they cannot be interchanged.
orv_status_t orv_logsift_lib_fmm_output_dir_cache_overlimit_ins(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_dir_cache_overlimitb_ins_s>(rec, size);
    orv_stor_obj_id_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~I pcg=~lu unused=~lu reclaimable=~lu dirty=~lu escrow_wanted_from_dirty=~lu avail=~lu "
                       "bytes_needed=~lu\n",
                       &obj, r.pcg, r.unused, r.reclaimable, r.dirty, r.escrow_wanted_from_dirty, r.avail,
                       r.bytes_needed);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_dir_compact_move_ent(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_dir_compact_move_ent_s>(rec, size);
    orv_stor_obj_id_t dir = orv_logsift_fmm_obj(r.dir), ent = orv_logsift_fmm_obj(r.ent);
    // The two numbers after "offset" are the old and the new position of the entry, in that order;
    // the dash is a separator, not a subtraction or a range.
    orv_logsift_printf(" ~M (dir ~I) (ent ~I) (ent_time ~T) offset ~lu - ~lu\n", &r.mgr_id, &dir, &ent, &r.ent_time,
                       r.old_ent_offset, r.new_ent_offset);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_notify_new_volume_info_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_notify_new_volume_info_args_s>(rec, size);
    // vol_id is widened to 64 bits to fit ~lu, and flags is narrowed to 32 bits to fit ~x. Only
    // the low half of flags is therefore visible: 0x100000002 prints as 0x2. States appear as
    // number first, then text.
    orv_logsift_printf(" ~M vol_id=~lu state=~u(%s) orig_state=~u(%s) flags=0x~x\n", &r.mgr_id, (orv_uint64_t)r.vol_id,
                       r.state, orv_logsift_fmm_vol_state(r.state), r.orig_state,
                       orv_logsift_fmm_vol_state(r.orig_state), (orv_uint32_t)r.flags);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_notify_new_volume_info_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_notify_new_volume_info_res_s>(rec, size);
    orv_logsift_printf(" ~M (res_flags 0x~x)", &r.mgr_id, r.flags);
    // The status is printed here and not through orv_logsift_fmm_tail, so a successful one leaves
    // no trace on the line and a failed one does not reach the caller: the function returns ORV_OK
    // in both cases. Each branch supplies the newline exactly once.
    if (r.status != ORV_OK)
        orv_logsift_printf(" (status: ~E)\n", r.status);
    else
        orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_vol_state(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_vol_state_s>(rec, size);
    // Text comes before the number here, the reverse of the volume info line. The number is kept
    // beside it so that the exact recorded value stays visible whatever text the lookup gives.
    orv_logsift_printf(" vol=~u old_state=%s(~u) new_state=%s(~u)", r.vol_id, orv_logsift_fmm_vol_state(r.old_state),
                       r.old_state, orv_logsift_fmm_vol_state(r.new_state), r.new_state);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_vol_transition_details(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_vol_transition_details_s>(rec, size);
    // Each side reads as state/access, and the two halves use different lookups: states go through
    // the common volume code, access values through the local table. An access value of 3 prints
    // as READONLY(3), and one of 9 as [unknown](9).
    orv_logsift_printf(" ~M vol ~u old %s(~u)/%s(~u) new %s(~u)/%s(~u) actions 0x~x\n", &r.mgr_id, r.vol_id,
                       orv_logsift_fmm_vol_state(r.old_state), r.old_state, orv_logsift_fmm_vol_access(r.old_access),
                       r.old_access, orv_logsift_fmm_vol_state(r.new_state), r.new_state,
                       orv_logsift_fmm_vol_access(r.new_access), r.new_access, r.transition_actions);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_mgmt_event_clockskew(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgmt_event_clockskew_s>(rec, size);
    // client_addr is a 32-byte address structure passed by pointer to ~N. Both skews are unsigned,
    // so the line gives the size of the skew and the limit but no direction.
    orv_logsift_printf(" ~M client=~N skew=~u max=~u\n", &r.mgr_id, &r.client_addr, r.client_clock_skew_sec,
                       r.max_client_clock_skew_sec);
    return ORV_OK;
}

// Prints the event on one line built in three steps: the main fields, the parent object, then the
// newline. An unknown corruption type does not fail the call; the line is still printed and ORV_OK
// returned.
orv_status_t orv_logsift_lib_fmm_output_mgmt_event_corrupt_obj(const void *rec, orv_uint32_t size)
{
    // Indexed by the recorded corruption type, so the position of each string matters: 0 is
    // "none", 8 is "bad entry", 11 is "dir_data". New types must be added at the end, in the order
    // of their values.
    static const char *const texts[] = {"none",  "attrs",     "data",      "doomed",    "not found", "orphaned",
                                        "dir damaged", "fixed", "bad entry", "attrs_file", "attrs_dir", "dir_data"};
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_mgmt_event_damaged_obj_s>(rec, size);
    const char *text = "unknown";
    // The bound follows the table length, so adding a string is enough to accept a new type. A
    // value of 12 keeps the text "unknown" and raises the warning, which is issued before any part
    // of the event line is printed and so does not split it. ORV_FILE_LINE supplies both the %s
    // and the %d argument.
    if (r.corruption_type < ORV_ARRAY_COUNT(texts))
        text = texts[r.corruption_type];
    else
        orv_logsift_warn("fmm: WARNING: unknown orv_mgmt_corruption_type_t ~u at %s:%d\n", r.corruption_type,
                         ORV_FILE_LINE);
    orv_stor_obj_id_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M volume=~u generation=~lu type=~u(%s) ~I", &r.mgr_id, r.volume_id, r.fsrc_generation,
                       r.corruption_type, text, &obj);
    orv_logsift_fmm_opt_triple(" (parent ~I)", r.parent);
    orv_logsift_printf("\n");
    return ORV_OK;
}
