/*
 * Component failures and the I/O error report engine (see
 * orv_sam_report.h). The engine reports to the file manager first; a file
 * manager that cannot take the report (15026) hands the same failures to
 * the storage manager. A write whose failure may have left parity dirty
 * repeats a retryable report until its deadline, waiting the OSD client's
 * doubling delay (50 ms up to 5 s) between sends.
 */
#include "storage/sam/orv_sam_report.h"

#include <string.h>

#include "common/orv_completion.h"
#include "common/orv_delay.h"
#include "common/orv_freelist.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "obsd/common/orv_obsd_be.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/common/orv_sm_error.h"

namespace {

constexpr orv_mem_pool_id_t REPORT_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t REPORT_CALLS = ORV_SAM_TRACE_SET_CALLS;

/* The report buffer: the manager call's arguments, its reply, and whether
 * the file manager is the target. */
struct report_buffer {
    // One arm of each union is live at a time, chosen by to_fm. Moving from the file manager to
    // the storage manager overwrites the arguments, so they have to be filled again before the
    // next send.
    union {
        orv_fm_obj_report_io_error_args_t fm;
        orv_sm_report_io_error_args_t sm;
    } args;
    union {
        orv_fm_obj_report_io_error_res_t fm;
        orv_sm_report_res_t sm;
    } reply;
    // Starts at 1 and drops to 0 once, when the report moves to the storage manager. It selects
    // the union arms, the call sent and the name in the log.
    orv_uint32_t to_fm;
    orv_uint32_t given_up;
    orv_timespec_t delay; /* between repeated sends of a dirty-parity write */
};
static_assert(sizeof(report_buffer) <= 1024, "a report buffer fits its freelist item");

// Setattr ranks with write here: a failure of either one outlasts a later read failure in the same
// slot.
bool is_write_type(orv_uint16_t op) { return op == ORV_SAM_OP_WRITE || op == ORV_SAM_OP_SETATTR; }

/* 1513 and 1524 stay unless the new status is 1524. */
orv_uint32_t merged_status(orv_uint32_t stored, orv_uint32_t fresh)
{
    if ((stored == ORV_E_SAM_OBSD_GROUP_QUOTA || stored == ORV_E_SAM_OBSD_CAPACITY) &&
        fresh != ORV_E_SAM_OBSD_CAPACITY)
        return stored;
    return fresh;
}

bool in(orv_status_t s, orv_status_t lo, orv_status_t hi) { return s >= lo && s <= hi; }

bool retryable(orv_status_t s)
{
    // The storage manager's own range is judged by its analyzer alone and never reaches the tables
    // below. The second answer is not used.
    if (in(s, 4200, 4499)) {
        orv_bool_t transient = ORV_FALSE, second = ORV_FALSE;
        orv_sm_error_analyze(s, &transient, &second);
        return transient;
    }
    switch (s) {
    case 6000: case 6002: case 6003: case 6005: case 6007: case 6017:
    case 11028: case 14004: case 14005: case 14034: case 14084: case 14098: case 14129:
        return true;
    default:
        break;
    }
    // Both ends of each range count. ORV_E_NOMEM (5) is in the first, so a send that ran out of
    // memory is retryable.
    return in(s, 0, 499) || in(s, 1700, 1749) || in(s, 2000, 2499) || in(s, 4100, 4199) || in(s, 7500, 7749) ||
           in(s, 9100, 9299) || in(s, 10000, 10499) || in(s, 12000, 12999) || in(s, 15000, 15099);
}

// Slots are allocated zeroed, one per component, so error 0 marks a component without a failure.
orv_uint32_t failed_count(const orv_sm_failure_report_a &a)
{
    orv_uint32_t n = 0;
    for (orv_uint32_t i = 0; i < a.size; i++)
        if (a.data[i].error != 0)
            n++;
    return n;
}

/* The same failed entries, in order, in an array of their own: 0 or 5. */
orv_status_t compact(orv_sam_packed_args_t *p)
{
    // With 5 components and failures in slots 1 and 3, the result has size 2 and those entries at
    // 0 and 1. From then on an index is no longer a component index; the entry's obj_id tells
    // which component failed.
    orv_uint32_t n = failed_count(p->sm_failures);
    if (n == p->sm_failures.size)
        return ORV_OK;
    auto *d =
        static_cast<orv_sm_failure_report_t *>(orv_malloc((size_t)n * sizeof(orv_sm_failure_report_t), REPORT_POOL));
    // With no failed entries a null result is accepted, since nothing is copied and the size
    // becomes 0.
    if (d == nullptr && n != 0)
        return ORV_E_NOMEM;
    orv_uint32_t k = 0;
    for (orv_uint32_t i = 0; i < p->sm_failures.size; i++)
        if (p->sm_failures.data[i].error != 0)
            d[k++] = p->sm_failures.data[i];
    // The old array goes after the copy but before size changes, because the free computes its
    // byte count from size.
    orv_sam_free_sm_failures(p);
    p->sm_failures.size = n;
    p->sm_failures.data = d;
    p->failures_allocated = 1;
    return ORV_OK;
}

/* The arguments common to both managers' records. */
template <typename A> void fill_common(A *a, const orv_sam_packed_args_t *p, orv_uint8_t target_type)
{
    const orv_sam_map_ccaps_t *m = p->map_ccaps;
    memset((void *)a, 0, sizeof *a);
    // The low 56 bits come from the object's device id and the top byte is replaced by the manager
    // type, 2 for the storage manager and 4 for the file manager. Device id 0x0100000000000005
    // with type 4 gives 0x0400000000000005.
    a->target_mgr = (p->obj_id.dev_id & 0x00ffffffffffffffull) | (orv_uint64_t)target_type << 56;
    a->obj_id = p->obj_id;
    a->map_version = m->full_map.map_hdr.version;
    a->cap_id.type = 1;
    a->cap_id.u.handle = m->cap_handle;
    a->layout_hdr = m->full_map.layout_hdr;
    a->stor_op = p->stor_op;
    a->op_offset = p->offset;
    a->op_length = p->length;
    a->cap_spec_action_mask = m->action_mask;
    a->cap_spec_offset = m->cap_data_offset;
    a->cap_spec_length = m->cap_data_length;
    a->failure = p->sm_failures;
    a->options = 0;
}

// Builds the whole record for the manager named by to_fm. It runs after compact, so the record
// lists failed entries only, and again after a change of manager. The map hint and the traces
// belong to the file manager's record alone.
void fill(orv_sam_packed_args_t *p, report_buffer *b)
{
    if (!b->to_fm) {
        fill_common(&b->args.sm, p, 2);
        return;
    }
    fill_common(&b->args.fm, p, 4);
    orv_uint64_t hint[2];
    orv_sam_fill_in_map_hint(&p->map_ccaps->full_map, hint);
    for (orv_uint32_t i = 0; i < 2; i++)
        b->args.fm.map_hint.comp[i] = hint[i];
    const orv_sam_map_ccaps_t *m = p->map_ccaps;
    orv_sam_trace_64(REPORT_CALLS, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR1, p->seqnum, p->flags, m->cap_handle,
                     m->full_map.map_hdr.version, m->action_mask);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_REPORT_RANGES, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR2, p->seqnum, p->offset,
                     p->length, m->cap_data_offset, m->cap_data_length);
    for (orv_uint32_t i = 0; i < p->sm_failures.size; i++) {
        const orv_sm_failure_report_t &f = p->sm_failures.data[i];
        orv_sam_trace_oid(REPORT_CALLS, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR3, p->seqnum, &f.obj_id, i, f.error);
        orv_sam_trace_64(ORV_SAM_TRACE_SET_REPORT_RANGES, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR4, p->seqnum,
                         f.offset, f.length, f.cap_offset, f.cap_length);
    }
}

// Resumes the engine with the manager's answer as the status to classify. The engine may put the
// buffer back on its freelist and finish p, so neither is touched after the call.
void fm_closure(orv_fm_obj_report_io_error_res_t *reply, void *packed, void *buffer)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(packed);
    orv_sam_trace_64(REPORT_CALLS, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR_CB, p->seqnum, reply->status);
    orv_sam_report_io_error_engine__reenter_engine(p, buffer, reply->status);
}

void sm_closure(orv_sm_report_res_t *reply, void *packed, void *buffer)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(packed);
    orv_sam_trace_64(REPORT_CALLS, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR_CB, p->seqnum, reply->status);
    orv_sam_report_io_error_engine__reenter_engine(p, buffer, reply->status);
}

// Adapts the untyped reply pointer of the storage manager's client to sm_closure.
void sm_chunk_closure(void *reply, void *packed, void *buffer)
{
    sm_closure(static_cast<orv_sm_report_res_t *>(reply), packed, buffer);
}

// A request with a completion callback is sent asynchronously, and its closure reenters the engine
// with p and the buffer. Without one the completion arguments are empty and the call's status
// comes straight back to the engine.
orv_status_t send_default(orv_sam_packed_args_t *p, orv_bool_t to_fm, orv_timespec_t *deadline, void *buffer)
{
    auto *b = static_cast<report_buffer *>(buffer);
    const char *realm = reinterpret_cast<const char *>(p->realm);
    const bool async = p->callback != nullptr;
    if (to_fm) {
        orv_completion_t c = async ? orv_completion_res(fm_closure, p, buffer) : orv_completion_t{};
        return _orv_fm_obj_report_io_error(ORV_FILE_LINE, 0, realm, 0, 0, nullptr, 0, nullptr, deadline,
                                           &b->args.fm, c, &b->reply.fm);
    }
    return _orv_sm_report_io_error(ORV_FILE_LINE, 0, 0, 0, realm, nullptr, 0, deadline, &b->args.sm,
                                   async ? p : nullptr, async ? buffer : nullptr,
                                   async ? sm_chunk_closure : nullptr, &b->reply.sm);
}

void log_unreported(const orv_sam_packed_args_t *p, const report_buffer *b, orv_status_t s)
{
    // The manager id is read from the union arm last filled, so this has to run while the buffer
    // is still held and to_fm still matches it.
    orv_uint64_t mgr = b->to_fm ? b->args.fm.target_mgr : b->args.sm.target_mgr;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "orv_sam: ~I: unable to report I/O error(s) to %s ~M: ~E\n", &p->obj_id,
            b->to_fm ? "FM" : "SM", &mgr, s);
    const orv_sam_map_ccaps_t *m = p->map_ccaps;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
            "orv_sam: ~I: error report: cap_handle=0x~016lx op=%s op_offset=~lu op_length=~lu action_mask=0x~08x "
            "cap_offset=~lu cap_length=~lu\n",
            &p->obj_id, m->cap_handle, orv_stor_op_string(p->stor_op), p->offset, p->length, m->action_mask,
            m->cap_data_offset, m->cap_data_length);
    for (orv_uint32_t i = 0; i < p->sm_failures.size; i++) {
        const orv_sm_failure_report_t &f = p->sm_failures.data[i];
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                "orv_sam: ~I: error report: failure ~u/~u: ~M osd_op=%s offset=~lu length=~lu error=~E\n", &p->obj_id,
                i + 1, p->sm_failures.size, &f.obj_id.dev_id, orv_stor_op_string(f.op), f.offset, f.length, f.error);
    }
}

// A time equal to the deadline counts as passed.
bool deadline_passed(const orv_timespec_t &now, const orv_timespec_t &d)
{
    return now.ts_sec > d.ts_sec || (now.ts_sec == d.ts_sec && now.ts_nsec >= d.ts_nsec);
}

/* The OSD client's doubling delay between repeated sends. */
void next_delay(orv_timespec_t *d)
{
    // A zero delay means no resend has happened yet. The sequence is 50, 100, 200, 400, 800, 1600
    // and 3200 ms; the next doubling, 6400 ms, is cut to 5000 and stays there.
    if (d->ts_sec == 0 && d->ts_nsec == 0) {
        d->ts_nsec = 50000000;
        return;
    }
    orv_uint64_t ns = ((orv_uint64_t)d->ts_sec * 1000000000ull + (orv_uint64_t)d->ts_nsec) * 2;
    if (ns > 5000000000ull)
        ns = 5000000000ull;
    // Splits the total back so that the nanoseconds stay below one second: 1600 ms becomes 1 s and
    // 600000000 ns.
    d->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
    d->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
}

void default_sleep(const orv_timespec_t *span) { orv_sys_ts_delay(span, ORV_TRUE); }

} // namespace

// The engine sends through this pointer. A replacement may return ORV_E_IN_PROGRESS only if the
// engine is reentered later, because the engine then leaves at once and the completion owns p and
// the buffer.
orv_status_t (*orv_sam_report_io_error_send)(orv_sam_packed_args_t *, orv_bool_t, orv_timespec_t *,
                                             void *) = send_default;
void (*orv_sam_report_sleep)(const orv_timespec_t *span) = default_sleep;

// Size must still be the allocated entry count when this runs. Both fields are cleared, so a
// second call frees nothing.
void orv_sam_free_sm_failures(orv_sam_packed_args_t *p)
{
    if (p->sm_failures.data != nullptr)
        orv_free(p->sm_failures.data, (size_t)p->sm_failures.size * sizeof(orv_sm_failure_report_t), REPORT_POOL);
    p->sm_failures.data = nullptr;
    p->sm_failures.size = 0;
}

// Makes one zeroed slot per map component, in the caller's list or in sm_failures depending on
// ORV_SAM_FLAG_RETURN_FAILURES. When memory runs out failures_allocated is not set, so the next
// component error tries again.
orv_status_t orv_sam_allocate_sm_failure_report(orv_sam_packed_args_t *p)
{
    const orv_uint32_t n = p->map_ccaps->full_map.components.size;
    if (p->flags & ORV_SAM_FLAG_RETURN_FAILURES) {
        orv_sam_failure_list_t *l = p->failures;
        l->data = static_cast<orv_sam_direct_error_report_t *>(
            orv_malloc((size_t)n * sizeof(orv_sam_direct_error_report_t), REPORT_POOL));
        if (l->data == nullptr) {
            l->size = 0;
            return ORV_E_NOMEM;
        }
        memset(l->data, 0, (size_t)n * sizeof(orv_sam_direct_error_report_t));
        // Here size is in bytes and count is in entries, while sm_failures.size below counts
        // entries.
        l->size = n * (orv_uint32_t)sizeof(orv_sam_direct_error_report_t);
        l->count = n;
    } else {
        p->sm_failures.data = static_cast<orv_sm_failure_report_t *>(
            orv_malloc((size_t)n * sizeof(orv_sm_failure_report_t), REPORT_POOL));
        if (p->sm_failures.data == nullptr)
            return ORV_E_NOMEM;
        memset((void *)p->sm_failures.data, 0, (size_t)n * sizeof(orv_sm_failure_report_t));
        p->sm_failures.size = n;
    }
    p->failures_allocated = 1;
    return ORV_OK;
}

void orv_sam_fill_in_direct_error_report(orv_sam_direct_error_report_t *e, orv_uint16_t stor_op, orv_uint32_t status)
{
    if (!is_write_type(stor_op)) {
        /* A read failure never replaces a write or setattr failure. */
        if (is_write_type(e->stor_op))
            return;
        e->stor_op = stor_op;
    } else if (e->stor_op != ORV_SAM_OP_WRITE) {
        // A write replaces a recorded read or setattr, but a setattr never replaces a write; its
        // status is still merged below.
        e->stor_op = stor_op;
    }
    e->status = merged_status(e->status, status);
}

void orv_sam_fill_in_sm_error_report(orv_sm_failure_report_t *e, const orv_sam_ccap_t *cap, orv_uint16_t stor_op,
                                     orv_uint64_t offset, orv_uint64_t length, orv_uint32_t status)
{
    // Decoded while the slot has no range yet. The result is ignored because a refused capability
    // leaves both values 0 and the failure is still worth reporting.
    if (e->cap_offset == 0 && e->cap_length == 0 && cap != nullptr)
        (void)orv_sam_unmarshall_cap_data_range_from_cap_otw(cap, &e->cap_offset, &e->cap_length);
    if (!is_write_type(stor_op)) {
        if (is_write_type(e->op))
            return;
        // Among reads the latest failure wins entirely, including its error, without the status
        // merging that writes get.
        e->op = stor_op;
        e->offset = offset;
        e->length = length;
        e->error = status;
        return;
    }
    if (stor_op == ORV_SAM_OP_WRITE && e->op == ORV_SAM_OP_WRITE) {
        // Two failed writes become one range covering both, gap included: 4096 bytes at 0 and 4096
        // bytes at 8192 give offset 0, length 12288.
        orv_uint64_t start = e->offset < offset ? e->offset : offset;
        orv_uint64_t end = e->offset + e->length > offset + length ? e->offset + e->length : offset + length;
        e->offset = start;
        e->length = end - start;
    } else if (stor_op == ORV_SAM_OP_WRITE || e->op != ORV_SAM_OP_WRITE) {
        // The new operation takes over the slot with its range. A setattr arriving on a recorded
        // write skips this, keeping the write's range and merging only the status.
        e->op = stor_op;
        e->offset = offset;
        e->length = length;
    }
    e->error = merged_status(e->error, status);
}

orv_status_t orv_sam_unmarshall_cap_data_range_from_cap_otw(const orv_sam_ccap_t *cap, orv_uint64_t *offset,
                                                            orv_uint64_t *length)
{
    // Outputs are zeroed before any check, so a refusal leaves no stale range behind.
    if (offset != nullptr)
        *offset = 0;
    if (length != nullptr)
        *length = 0;
    // 46 bytes cover everything read before the range is located: the first word, byte 41 and the
    // word at bytes 42 to 45.
    if (cap == nullptr || cap->buffer == nullptr || offset == nullptr || length == nullptr || cap->length < 46)
        return ORV_E_INVAL;
    const orv_uint8_t *b = cap->buffer;
    if (orv_obsd_get32(b) != 1)
        return ORV_E_INVAL;
    orv_uint64_t range;
    switch (b[41]) {
    case 1:
        range = 70;
        break;
    case 2:
        // The range follows a part of variable size. A word of 30 puts it at 76, so the values are
        // read at 78 and 86 and the capability must hold 94 bytes. Widening to 64 bits keeps a
        // huge word from wrapping under the bounds check.
        range = 46 + (orv_uint64_t)orv_obsd_get32(b + 42);
        break;
    default:
        return ORV_E_INVAL;
    }
    /* A range beyond the capability's bytes is refused, not read. */
    if (range + 18 > cap->length)
        return ORV_E_INVAL;
    *offset = orv_obsd_get64(b + range + 2);
    *length = orv_obsd_get64(b + range + 10);
    return ORV_OK;
}

// Picks up to two devices among components flagged as attribute storing, trying the first, then
// the last, then the middle ones in order. With components 1, 2 and 4 of 0 to 4 flagged, the hint
// is the devices of 4 and 1. Unfilled places stay 0.
void orv_sam_fill_in_map_hint(const orv_agg_full_map_t *map, orv_uint64_t hint[2])
{
    hint[0] = hint[1] = 0;
    const orv_uint32_t n = map->components.size;
    orv_uint32_t k = 0;
    auto take = [&](orv_uint32_t i) {
        if (k < 2 && (map->components.data[i].comp_flags & ORV_AGG_COMP_FLAG_ATTR_STORING))
            hint[k++] = map->components.data[i].dev_id;
    };
    if (n == 0)
        return;
    take(0);
    // With a single component the first is also the last and must not be taken twice.
    if (n > 1)
        take(n - 1);
    for (orv_uint32_t i = 1; i + 1 < n; i++)
        take(i);
}

void orv_sam_report_parity_dirty(orv_sam_packed_args_t *p, orv_status_t status)
{
    if (p->stor_op != ORV_SAM_OP_WRITE)
        return;
    auto *res = static_cast<orv_sam_write_res_t *>(p->res);
    // A status from the storage manager's range, other than not ready, forces the flag to 0
    // whatever the layout answers.
    bool sm_status = in(status, 4200, 4499) && status != ORV_E_SAM_SM_NOT_READY;
    orv_bool_t dirty = ORV_FALSE;
    // A query that fails counts as not dirty, whatever it stored.
    if (orv_sam_raid_parity_dirty_query(p, &dirty) != ORV_OK)
        dirty = ORV_FALSE;
    res->parity_dirty = dirty && !sm_status ? 1 : 0;
}

orv_status_t orv_sam_handle_obsd_error(orv_sam_packed_args_t *p, orv_uint32_t local_status, orv_uint32_t osd_status,
                                       orv_uint16_t component_index, orv_uint16_t stor_op, orv_uint64_t offset,
                                       orv_uint64_t length)
{
    // A local failure takes precedence; the OSD's status counts only when the local one is 0.
    const orv_uint32_t status = local_status != 0 ? local_status : osd_status;
    // Components can fail concurrently; the mutex makes sure that the slots are allocated once. It
    // is separate from the spinlock below because an allocation may sleep.
    orv_mutex_lock(&p->packed_lock);
    if (!p->failures_allocated) {
        orv_status_t st = orv_sam_allocate_sm_failure_report(p);
        if (st != ORV_OK) {
            orv_sam_report_parity_dirty(p, st);
            orv_mutex_unlock(&p->packed_lock);
            return st;
        }
    }
    orv_mutex_unlock(&p->packed_lock);
    const orv_agg_comp_obj_t &comp = p->map_ccaps->full_map.components.data[component_index];
    // Merging reads and rewrites a slot, so two failures of one component must not interleave.
    orv_spinlock_lock(&p->obj_lock);
    p->errors_recorded = 1;
    if (p->flags & ORV_SAM_FLAG_RETURN_FAILURES) {
        orv_sam_direct_error_report_t *e = &p->failures->data[component_index];
        e->dev_id = comp.dev_id;
        orv_sam_fill_in_direct_error_report(e, stor_op, status);
    } else {
        orv_sm_failure_report_t *e = &p->sm_failures.data[component_index];
        e->obj_id = orv_sam_comp_obj_id(p, component_index);
        // The capability list can be shorter than the component list. A null capability leaves the
        // slot's capability range at 0.
        const orv_sam_ccap_t *cap =
            component_index < p->map_ccaps->ccaps.count ? &p->map_ccaps->ccaps.data[component_index] : nullptr;
        orv_sam_fill_in_sm_error_report(e, cap, stor_op, offset, length, status);
    }
    orv_spinlock_unlock(&p->obj_lock);
    return ORV_OK;
}

// With no recorded errors the status passes through. Otherwise the failures go to the engine,
// whose result may be ORV_E_IN_PROGRESS, or the caller's list is compacted and the last failed
// component's status is returned in place of the given one.
orv_status_t orv_sam_check_operation_status(orv_sam_packed_args_t *p, orv_status_t status)
{
    if (!p->errors_recorded)
        return status;
    if (!(p->flags & ORV_SAM_FLAG_RETURN_FAILURES)) {
        p->engine_state = ORV_SAM_RIOE_ALLOCATE;
        return orv_sam_report_io_error_engine(p, nullptr, status);
    }
    orv_sam_failure_list_t *l = p->failures;
    orv_uint32_t failed = 0;
    orv_status_t last = 0;
    for (orv_uint32_t i = 0; i < l->count; i++)
        if (l->data[i].status != 0) {
            failed++;
            last = l->data[i].status;
        }
    if (failed != l->count) {
        size_t bytes = (size_t)failed * sizeof(orv_sam_direct_error_report_t);
        auto *d = failed != 0 ? static_cast<orv_sam_direct_error_report_t *>(orv_malloc(bytes, REPORT_POOL)) : nullptr;
        if (failed != 0 && d == nullptr)
            return ORV_E_NOMEM;
        orv_uint32_t k = 0;
        for (orv_uint32_t i = 0; i < l->count; i++)
            if (l->data[i].status != 0)
                d[k++] = l->data[i];
        // The list's size must still be the old byte count here, so it is updated after the free.
        orv_free(l->data, l->size, REPORT_POOL);
        l->data = d;
        l->count = failed;
        l->size = (orv_uint32_t)bytes;
    }
    return last;
}

// Runs the report as a state machine kept in p->engine_state: allocate, fill, send, classify,
// finish. The first call passes a null buffer; a completion reenters with the buffer and the
// reply's status, in the classify state. It returns the final status, or ORV_E_IN_PROGRESS while a
// call is out.
orv_status_t orv_sam_report_io_error_engine(orv_sam_packed_args_t *p, void *buffer, orv_status_t status)
{
    auto *b = static_cast<report_buffer *>(buffer);
    const bool is_write = p->stor_op == ORV_SAM_OP_WRITE;
    auto *wres = static_cast<orv_sam_write_res_t *>(p->res);
    orv_status_t s = status, result = status;
    bool given_up = b != nullptr && b->given_up;
    for (;;) {
        switch (p->engine_state) {
        case ORV_SAM_RIOE_ALLOCATE: {
            p->engine_state = ORV_SAM_RIOE_FILL;
            b = static_cast<report_buffer *>(orv_freelist_get(orv_sam_report_io_error_freelist));
            if (b == nullptr) {
                // Without a buffer nothing can be sent. given_up makes the classify step treat
                // this as retryable but not resend, so the outcome is ORV_E_SAM_NEW_MAP.
                s = ORV_E_NOMEM;
                given_up = true;
                p->engine_state = ORV_SAM_RIOE_CLASSIFY;
                break;
            }
            memset((void *)b, 0, sizeof *b);
            b->to_fm = 1;
            if ((s = compact(p)) != ORV_OK) {
                orv_freelist_put(orv_sam_report_io_error_freelist, b);
                b = nullptr;
                given_up = true;
                p->engine_state = ORV_SAM_RIOE_CLASSIFY;
            }
            break;
        }
        case ORV_SAM_RIOE_FILL:
            p->engine_state = ORV_SAM_RIOE_SEND;
            fill(p, b);
            break;
        case ORV_SAM_RIOE_SEND: {
            // Set before the send, since a completion may reenter the engine before the send
            // returns.
            p->engine_state = ORV_SAM_RIOE_CLASSIFY;
            orv_timespec_t deadline = p->deadline;
            if (!p->deadline_given) {
                orv_timespec_t now;
                orv_sam_gettime(&now);
                now.ts_sec += 20;
                // The send gets the earlier of p->deadline and 20 seconds from now: 60 seconds
                // left becomes 20, 5 seconds left stays 5. Only the local copy changes, and each
                // resend works it out again.
                if (deadline_passed(now, deadline))
                    deadline = now;
            }
            /* A call sent asynchronously may complete, and free p and b,
             * before the send returns: what the trace needs is read first. */
            const auto seqnum = p->seqnum;
            const auto to_fm = b->to_fm;
            const bool async = p->callback != nullptr;
            s = orv_sam_report_io_error_send(p, to_fm, &deadline, b);
            orv_sam_trace_64(REPORT_CALLS, ORV_SAM_TRACE_MSG_SAM__REPORT_IO_ERROR_CALL, seqnum, to_fm, s, async);
            if (s == ORV_E_IN_PROGRESS)
                return s;
            break;
        }
        case ORV_SAM_RIOE_CLASSIFY: {
            p->engine_state = ORV_SAM_RIOE_FINISHED;
            if (s == ORV_OK) {
                // The manager has taken the report, so the write no longer counts as leaving
                // parity dirty.
                if (is_write)
                    wres->parity_dirty = 0;
                result = ORV_E_SAM_NEW_MAP;
                break;
            }
            if (s == ORV_E_SAM_SM_OSD_CAPACITY || s == ORV_E_SAM_FMM_CAPACITY) {
                // These capacity statuses end the report like a success, with no resend, but the
                // parity question is still asked.
                orv_sam_report_parity_dirty(p, s);
                result = ORV_E_SAM_NEW_MAP;
                break;
            }
            if (s == ORV_E_SAM_FM_CANNOT_DOWNGRADE && b != nullptr && b->to_fm) {
                // The failures are still held by p, so the fill step can build the storage
                // manager's record from them. With to_fm now 0 this branch cannot be taken twice.
                b->to_fm = 0;
                p->engine_state = ORV_SAM_RIOE_FILL;
                break;
            }
            if (b == nullptr)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: Unable to allocate io_error_buf for obj_id ~I result ~E\n",
                        &p->obj_id, s);
            else if (s != ORV_E_SAM_OBSD_NOT_FOUND && s != ORV_E_SAM_SM_NOT_FOUND && s != ORV_E_SAM_OBSD_CAP_VERSION &&
                     !p->deadline_given)
                log_unreported(p, b, s);
            const bool again = given_up || retryable(s);
            // Must come before the test below, which reads the parity_dirty flag set here.
            orv_sam_report_parity_dirty(p, s);
            orv_timespec_t now;
            orv_sam_gettime(&now);
            if (is_write && wres->parity_dirty) {
                if (!again) {
                    result = s;
                } else if (given_up || b == nullptr || deadline_passed(now, p->deadline)) {
                    // The limit for repeating is p->deadline itself, not the 20 second bound on a
                    // single send.
                    result = ORV_E_SAM_NEW_MAP;
                } else {
                    /* The same report again, after the doubling delay. */
                    next_delay(&b->delay);
                    orv_sam_report_sleep(&b->delay);
                    // Goes back to the send, not the fill, because the arguments are still in the
                    // buffer. The sleep above blocks whichever thread is running the engine, a
                    // completion's included.
                    p->engine_state = ORV_SAM_RIOE_SEND;
                }
            } else {
                result = again ? ORV_E_SAM_NEW_MAP : s;
            }
            break;
        }
        // The failures and the buffer live until here because resends and the change of manager
        // need them.
        case ORV_SAM_RIOE_FINISHED:
            orv_sam_free_sm_failures(p);
            if (b != nullptr)
                orv_freelist_put(orv_sam_report_io_error_freelist, b);
            return result;
        default:
            // An unknown state is classified as a failure, so the finish step still releases what
            // is held.
            s = ORV_E_INVAL;
            p->engine_state = ORV_SAM_RIOE_CLASSIFY;
            break;
        }
        if (b != nullptr)
            b->given_up = given_up ? 1 : 0;
    }
}

void orv_sam_report_io_error_engine__reenter_engine(orv_sam_packed_args_t *p, void *buffer, orv_status_t status)
{
    orv_status_t st = orv_sam_report_io_error_engine(p, buffer, status);
    // Another send is out and its completion will finish the request; p may already be gone, so it
    // is not touched.
    if (st == ORV_E_IN_PROGRESS)
        return;
    orv_sam_finish_call(p, st);
}
