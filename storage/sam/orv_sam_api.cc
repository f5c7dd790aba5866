/*
 * The six entry points of the storage access manager (see orv_sam.h):
 * their checks, the choice of engine, the statistics and trace of each
 * call, and the completion of a call that went asynchronous.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_attr.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"

namespace {

// Capacity delta lists are allocated from this pool, and both kinds of result list are freed to
// it. Failure lists filled by other code must therefore come from it too, with size holding their
// length in bytes.
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t CALLS = ORV_SAM_TRACE_SET_CALLS;

/* The statistics slot of an operation; null for set length. */
orv_opstat_t *opstat_of(orv_uint16_t op)
{
    switch (op) {
    case ORV_SAM_OP_READ:
        return &orv_sam_api_stats.read;
    case ORV_SAM_OP_WRITE:
        return &orv_sam_api_stats.write;
    case ORV_SAM_OP_GETATTR:
        return &orv_sam_api_stats.getattr;
    case ORV_SAM_OP_SETATTR:
        return &orv_sam_api_stats.setattr;
    case ORV_SAM_OP_VERIFY_PARITY:
        return &orv_sam_api_stats.verify_parity;
    default:
        return nullptr;
    }
}

// The operation is passed in because several callers start the timer before they set p->stor_op.
// stats_end reads p->stor_op instead, so that field must be set before the call can end.
void stats_begin(orv_sam_packed_args_t *p, orv_uint16_t op)
{
    orv_mutex_lock(&orv_sam_api_stats_lock);
    orv_opstat_begin_op(&p->op_timer, opstat_of(op));
    orv_mutex_unlock(&orv_sam_api_stats_lock);
}

void stats_end(orv_sam_packed_args_t *p, orv_status_t status)
{
    // Set length has no slot, so its calls leave here without touching the timer, which was not
    // started for them either.
    orv_opstat_t *slot = opstat_of(p->stor_op);
    if (slot == nullptr)
        return;
    // The slots are shared by every call in the process, so each update is made under the one
    // statistics lock.
    orv_mutex_lock(&orv_sam_api_stats_lock);
    orv_opstat_end_op(&p->op_timer, slot, status == ORV_OK ? ORV_TRUE : ORV_FALSE);
    orv_mutex_unlock(&orv_sam_api_stats_lock);
}

// Reads the status through the untyped result pointer, without knowing the operation. This works
// only while each result type begins with its 32-bit status, so no field may be put in front of
// it.
orv_uint32_t res_status(const orv_sam_packed_args_t *p) { return *static_cast<const orv_uint32_t *>(p->res); }

/* The stop record of the request's operation. */
void trace_stop(orv_sam_packed_args_t *p, orv_status_t status)
{
    // The operation also decides which type p->res is cast to, so stor_op and the result passed to
    // the call must match. An operation without a case here ends in the panic below, so a new one
    // needs its own stop record.
    switch (p->stor_op) {
    case ORV_SAM_OP_READ:
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__READ__STOP, p->seqnum, status, res_status(p));
        break;
    case ORV_SAM_OP_WRITE:
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__WRITE__STOP, p->seqnum,
                         static_cast<orv_sam_write_res_t *>(p->res)->capacity_used_change, status, res_status(p));
        break;
    case ORV_SAM_OP_GETATTR:
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__GETATTR__STOP, p->seqnum, status, res_status(p));
        break;
    case ORV_SAM_OP_SETATTR:
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__SETATTR__STOP, p->seqnum,
                         static_cast<orv_sam_setattr_res_t *>(p->res)->capacity_used_change, status, res_status(p));
        break;
    case ORV_SAM_OP_VERIFY_PARITY:
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__VERIFY_PARITY__STOP, p->seqnum,
                         static_cast<orv_sam_verify_parity_res_t *>(p->res)->capacity_used_change, status,
                         res_status(p));
        break;
    case ORV_SAM_OP_SET_LENGTH:
        orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__SET_LENGTH__STOP, p->seqnum, status, res_status(p));
        break;
    default:
        orv_panic("Unexpected operation encountered for etime tracing\n");
    }
}

/* The end of a call that finishes before going asynchronous. */
orv_status_t end_now(orv_sam_packed_args_t *p, orv_status_t status)
{
    // The put comes last because the trace and the statistics still read p and its result. The
    // callback is not run on this path: the caller learns the outcome from the returned status
    // alone.
    trace_stop(p, status);
    stats_end(p, status);
    orv_sam_put_packed_args(p);
    return status;
}

/* The length and offset check of reads, writes and verifications. */
orv_status_t check_range(const char *what, orv_sam_obj_sec_t *obj_sec, const orv_stor_obj_id_t *oid,
                         orv_uint64_t offset, orv_uint64_t length)
{
    // Starts at 0 because the status of the lookup is ignored. If no limit is stored, only an
    // empty range at offset 0 passes.
    orv_uint64_t max = 0;
    (void)orv_sam_max_obj_length(obj_sec, &max);
    // The end is checked by subtraction, since offset + length could wrap around 64 bits. The test
    // offset > max comes first, so that max - offset cannot wrap either. With max 1000 and offset
    // 900, a length of 100 passes and 101 is refused.
    if (length > max || offset > max || max - offset < length) {
        orv_log(ORV_LOG_ERR, 2, what, max, offset, length, oid);
        return ORV_E_SAM_BEYOND_MAX;
    }
    return ORV_OK;
}

// Here size counts bytes, not entries, and is what orv_free is given. Clearing both fields makes a
// second call on the same list do nothing, and a size of 0 protects a list whose data pointer was
// never set.
void free_list_bytes(orv_uint32_t *size, void **data)
{
    if (*size != 0 && *data != nullptr)
        orv_free(*data, *size, POOL);
    *size = 0;
    *data = nullptr;
}

void free_failures(orv_sam_failure_list_t *l)
{
    // The typed data pointer goes through a local void pointer because its address cannot be
    // passed as a void **. The helper clears only that local, so the field in the list has to be
    // cleared here.
    void *d = l->data;
    free_list_bytes(&l->size, &d);
    l->data = nullptr;
    l->count = 0;
}

void free_deltas(orv_sam_capacity_delta_list_t *l)
{
    void *d = l->data;
    free_list_bytes(&l->size, &d);
    l->data = nullptr;
    l->count = 0;
}

// Returns a pointer into the caller's map, not a copy, so it is good only as long as map_ccaps is.
// Callers assert that obj_sec and map_ccaps are not null before they come here.
const orv_agg_layout_hdr_t *hdr_of(const orv_sam_obj_sec_t *obj_sec)
{
    return &obj_sec->map_ccaps->full_map.layout_hdr;
}

} // namespace

/* ---- results ---- */

void orv_sam_read_res_t_free(orv_sam_read_res_t *res)
{
    // A read result owns two things, the failure list and the read checksum, and the checksum is
    // released by the RAID code.
    free_failures(&res->failures);
    orv_sam_raid_free_read_checksum(&res->read_checksum);
}
void orv_sam_write_res_t_free(orv_sam_write_res_t *res) { free_failures(&res->failures); }
void orv_sam_getattr_res_t_free(orv_sam_getattr_res_t *res) { free_failures(&res->failures); }
void orv_sam_setattr_res_t_free(orv_sam_setattr_res_t *res)
{
    free_failures(&res->failures);
    free_deltas(&res->deltas);
}
void orv_sam_verify_parity_res_t_free(orv_sam_verify_parity_res_t *res)
{
    free_failures(&res->failures);
    free_deltas(&res->deltas);
}
// Set length uses the setattr result, and its simpler cases run as a setattr, so both lists are
// released in the same way.
void orv_sam_set_length_res_t_free(orv_sam_set_length_res_t *res) { orv_sam_setattr_res_t_free(res); }

// Gives the request one zeroed 64-bit counter per component of the full map. The list lives in the
// caller's result and p->deltas only points to it, so the result must outlive the request. The
// caller frees the data with the free function of that result.
orv_status_t orv_sam_alloc_capacity_deltas(orv_sam_packed_args_t *p, orv_sam_capacity_delta_list_t *list)
{
    // Asking for capacity deltas is allowed only together with the flag for returning failures. A
    // caller that sets the first without the second stops here.
    ORV_ASSERT(p->flags & ORV_SAM_FLAG_RETURN_FAILURES);
    p->deltas = list;
    orv_uint32_t n = p->map_ccaps->full_map.components.size;
    // The size stays 0 until the memory is in hand, so after a failed allocation the free
    // functions find nothing to release. The count is in entries and the size in bytes: 5
    // components give count 5 and size 40.
    list->size = 0;
    list->count = n;
    list->data = nullptr;
    if (n == 0)
        return ORV_OK;
    list->data = static_cast<orv_uint64_t *>(orv_malloc((size_t)n * 8, POOL));
    if (list->data == nullptr)
        return ORV_E_NOMEM;
    memset(list->data, 0, (size_t)n * 8);
    list->size = n * 8;
    return ORV_OK;
}

/* ---- completion ---- */

void orv_sam_finish_call(orv_sam_packed_args_t *p, orv_status_t status)
{
    // Statistics and the stop record are taken before the parity step, so they show how the read
    // itself ended, not what the parity check found.
    stats_end(p, status);
    trace_stop(p, status);
    if (p->flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) {
        // The parity step may replace the status, or go asynchronous itself. In that case p is
        // neither put nor reported here, and the callback has not yet run.
        status = _orv_sam_raid_complete_read_verify_parity(p, status, __LINE__);
        if (status == ORV_E_IN_PROGRESS)
            return;
    }
    // Everything the callback needs is copied out first, because p must not be touched after the
    // put. Putting before the callback also means that the request is already given back when the
    // caller's code runs.
    orv_sam_completion_t cb = p->callback;
    void *arg1 = p->arg1, *res = p->res;
    orv_uint64_t arg2 = p->arg2;
    orv_sam_put_packed_args(p);
    cb(arg1, arg2, res, status);
}

// Lets the status check decide whether the operation is really over. ORV_E_IN_PROGRESS means that
// more work was started for the same request, so nothing may be ended or released yet.
void orv_sam_complete_call(orv_sam_packed_args_t *p, orv_status_t status)
{
    status = orv_sam_check_operation_status(p, status);
    if (status == ORV_E_IN_PROGRESS)
        return;
    orv_sam_finish_call(p, status);
}

/* ---- entry points ---- */

orv_status_t _orv_sam_read(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_read_args_t *args,
                           orv_sam_obj_sec_t *obj_sec, const orv_sg_entry_t *sg_list, const orv_timespec_t *deadline,
                           orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2, orv_sam_read_res_t *res,
                           void *res_buffer, orv_uint32_t res_buffer_length)
{
    ORV_ASSERT(obj_sec != nullptr && obj_sec->map_ccaps != nullptr);
    // The length of a read is not an argument: it is the total size of the caller's scatter list.
    const orv_uint64_t length = orv_sg_measure_buffer(sg_list);
    // A read out of range is refused before a request exists, so it leaves neither a trace record
    // nor a statistics entry. A write is checked later and leaves both.
    orv_status_t st = check_range("orv_sam: Tried reading beyond max length allowed ~lu with offset ~lu  and length "
                                  "~lu object_id ~I \n",
                                  obj_sec, &args->obj_id, args->offset, length);
    if (st != ORV_OK)
        return st;
    const orv_agg_layout_hdr_t *hdr = hdr_of(obj_sec);
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    // From here on, simple means that the whole read can go out as one command to one component. A
    // simple layout always qualifies; the layout's own hooks may add further cases.
    bool simple = hdr->type == ORV_AGG_TYPE_SIMPLE;
    if (ops != nullptr) {
        // A layout without this hook gets a unit of 0, which makes the first-component shortcut
        // below impossible, as no offset is less than 0.
        orv_uint32_t unit = ops->get_stripe_unit_size != nullptr ? ops->get_stripe_unit_size(hdr) : 0;
        orv_status_t opt = ops->can_simple_obsd_optimization != nullptr
                               ? ops->can_simple_obsd_optimization(obj_sec->map_ccaps)
                               : ORV_E_SAM_NO_SIMPLE;
        if (ops->validate != nullptr && (st = ops->validate(hdr)) != ORV_OK)
            return st;
        /* A verified read reads parity too: never one command. */
        if (!(flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) && opt == ORV_E_SAM_SIMPLE_ALL_COMPS)
            simple = true;
        else if (!(flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) && opt == ORV_E_SAM_SIMPLE_FIRST_COMP &&
                 args->offset < unit && unit - args->offset >= length)
            simple = true;
    }
    orv_sam_packed_args_t *p;
    // Up to this point there is nothing to release, so errors simply return. Once p exists, each
    // exit must either go through end_now or leave p to the asynchronous completion.
    if ((st = orv_sam_get_packed_args(args->obj_id.dev_id, flags, realm, args, obj_sec, sg_list, deadline, callback,
                                      arg1, arg2, res, res_buffer, res_buffer_length, simple, &p)) != ORV_OK)
        return st;
    orv_sam_trace_oid(CALLS, ORV_SAM_TRACE_MSG_SAM__READ__START, p->seqnum, &args->obj_id, flags);
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__READ__ARGS, p->seqnum, args->offset, length,
                     (orv_uint64_t)(uintptr_t)arg1, arg2);
    stats_begin(p, ORV_SAM_OP_READ);
    memset(&res->failures, 0, sizeof res->failures);
    // The engines reach the failure list through p, so it is cleared and attached before any of
    // them can run.
    p->failures = &res->failures;
    p->stor_op = ORV_SAM_OP_READ;
    p->obj_id = args->obj_id;
    p->offset = args->offset;
    p->length = length;
    if (flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) {
        if ((st = orv_sam_raid_prepare_for_read_verify_parity(p)) != ORV_OK)
            return end_now(p, st);
    }
    res->status = 0;
    res->bytes_read = 0;
    st = simple ? orv_sam_simple_obsd_read(p) : orv_sam_raid_operation(p);
    // The request now belongs to its completion, which puts p and runs the callback, possibly
    // before this return. Neither p nor res may be touched any more on this path.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    // A spoofed read counts as a success. Attributes that were asked for are then fetched by a
    // nested getattr with a request of its own, and its status becomes that of the read. The casts
    // rely on the read types having the getattr fields in the same places.
    if (st == ORV_E_SAM_READ_SPOOFED) {
        st = ORV_OK;
        if (args->get_attributes != nullptr)
            st = _orv_sam_getattr(0, realm, reinterpret_cast<orv_sam_getattr_args_t *>(args), obj_sec, nullptr,
                                  callback, arg1, arg2, reinterpret_cast<orv_sam_getattr_res_t *>(res), nullptr, 0);
    } else if (p->flags & ORV_SAM_FLAG_READ_VERIFY_PARITY) {
        // Must be cleared before the parity step starts. If the closure finishes before the wait
        // below begins, done is already set and the loop does not sleep; clearing it later would
        // lose that wakeup and wait forever.
        p->done = 0;
        st = _orv_sam_raid_complete_read_verify_parity(p, st, __LINE__);
        if (st == ORV_E_IN_PROGRESS) {
            /* The parity report's closure wakes us; the read stands. */
            orv_mutex_lock(&p->packed_lock);
            // The flag is tested again after each wakeup, under the lock, because a condition wait
            // may return without a signal.
            while (!p->done)
                orv_cond_wait(&p->packed_cond, &p->packed_lock);
            orv_mutex_unlock(&p->packed_lock);
            st = ORV_OK;
        }
    }
    return end_now(p, st);
}

// Writes through one of three engines: the single-component one for simple layouts, the mirrored
// one when the layout's hook asks for it, and the general RAID engine otherwise. Only a map in the
// normal state is accepted, and that is tested before a request is made.
orv_status_t _orv_sam_write(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_write_args_t *args,
                            orv_sam_obj_sec_t *obj_sec, const orv_sg_entry_t *sg_list, const orv_timespec_t *deadline,
                            orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2, orv_sam_write_res_t *res,
                            void *res_buffer, orv_uint32_t res_buffer_length)
{
    ORV_ASSERT(obj_sec != nullptr && obj_sec->map_ccaps != nullptr);
    orv_sam_map_ccaps_t *map = obj_sec->map_ccaps;
    if (map->full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL)
        return ORV_E_SAM_DEGRADED;
    const orv_uint64_t length = orv_sg_measure_buffer(sg_list);
    const orv_agg_layout_hdr_t *hdr = hdr_of(obj_sec);
    orv_sam_packed_args_t *p;
    orv_status_t st = orv_sam_get_packed_args(args->obj_id.dev_id, flags, realm, args, obj_sec, sg_list, deadline,
                                              callback, arg1, arg2, res, res_buffer, res_buffer_length,
                                              hdr->type == ORV_AGG_TYPE_SIMPLE, &p);
    if (st != ORV_OK)
        return st;
    orv_sam_trace_oid(CALLS, ORV_SAM_TRACE_MSG_SAM__WRITE__START, p->seqnum, &args->obj_id, flags);
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__WRITE__ARGS, p->seqnum, args->offset, length,
                     (orv_uint64_t)(uintptr_t)arg1, arg2);
    stats_begin(p, ORV_SAM_OP_WRITE);
    memset(&res->failures, 0, sizeof res->failures);
    p->failures = &res->failures;
    p->stor_op = ORV_SAM_OP_WRITE;
    p->obj_id = args->obj_id;
    p->offset = args->offset;
    p->length = length;
    // The range is checked only now, with the request already started, so a write that is too long
    // shows up in the trace and counts as a failed write.
    if ((st = check_range("orv_sam: Tried writing beyond max length allowed ~lu with offset ~lu  and length ~lu "
                          "object_id ~I \n",
                          obj_sec, &args->obj_id, args->offset, length)) != ORV_OK)
        return end_now(p, st);
    res->status = 0;
    res->capacity_used_change = 0;
    res->parity_dirty = 0;
    res->bytes_written = 0;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (hdr->type == ORV_AGG_TYPE_SIMPLE) {
        // The simple layout is tested before ops, so the layout hooks below are not consulted for
        // it.
        st = orv_sam_simple_obsd_write(p);
    } else if (ops == nullptr) {
        st = orv_sam_raid_operation(p);
    } else {
        if (ops->validate != nullptr && (st = ops->validate(hdr)) != ORV_OK)
            return end_now(p, st);
        const orv_sm_attr_set_t *set = args->set_attributes;
        // A write may carry a new object length among its attributes. Bit 3 of mod_attrs, value 8,
        // says that rsrc_length is given, and each pointer and version on the way is tested before
        // it is used. The layout may then refuse a length that involves components not yet
        // created.
        if (set != nullptr && set->type == ORV_STOR_OBJ_TYPE_OBJ && set->u.obj.common_vers != 0 &&
            set->u.obj.common.v1 != nullptr && (set->u.obj.common.v1->mod_attrs & (1u << 3)) &&
            ops->detect_not_created_comps != nullptr) {
            // Keeps the component count within 16 bits, at most 65535.
            ORV_ASSERT(map->full_map.components.size <= 0xffff);
            if (ops->detect_not_created_comps(ORV_SAM_OP_WRITE, hdr, map->full_map.components.size, 0,
                                              set->u.obj.common.v1->rsrc_length, nullptr) != ORV_OK)
                return end_now(p, ORV_E_SAM_PIGGYBACK_RANGE);
        }
        // The hook answers nonzero when the mirrored write should be used. A missing hook or a 0
        // leads to the general engine.
        if (ops->optimized_write != nullptr && ops->optimized_write(p, map) != 0)
            st = orv_sam_raid_mirrored_write(p);
        else
            st = orv_sam_raid_operation(p);
    }
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return end_now(p, st);
}

// Gets attributes through the obsd path whatever the layout, which is why the request is always
// made as a simple one. The map is neither asserted nor examined here, so an object that is not in
// the normal state is not refused at this level. A spoofed read also comes through here for its
// attributes.
orv_status_t _orv_sam_getattr(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_getattr_args_t *args,
                              orv_sam_obj_sec_t *obj_sec, const orv_timespec_t *deadline,
                              orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2,
                              orv_sam_getattr_res_t *res, void *res_buffer, orv_uint32_t res_buffer_length)
{
    orv_sam_packed_args_t *p;
    orv_status_t st = orv_sam_get_packed_args(args->obj_id.dev_id, flags, realm, args, obj_sec, nullptr, deadline,
                                              callback, arg1, arg2, res, res_buffer, res_buffer_length, ORV_TRUE, &p);
    if (st != ORV_OK)
        return st;
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__GETATTR__START, p->seqnum, flags);
    stats_begin(p, ORV_SAM_OP_GETATTR);
    p->stor_op = ORV_SAM_OP_GETATTR;
    p->obj_id = args->obj_id;
    memset(&res->failures, 0, sizeof res->failures);
    p->failures = &res->failures;
    res->status = 0;
    st = orv_sam_obsd_getattr(p);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return end_now(p, st);
}

// Serves plain attribute changes as well as those set length calls that need no parity work. The
// latter arrive with ORV_SAM_FLAG_SET_LENGTH in flags, and are traced and counted as setattr.
orv_status_t _orv_sam_setattr(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_setattr_args_t *args,
                              orv_sam_obj_sec_t *obj_sec, const orv_timespec_t *deadline,
                              orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2,
                              orv_sam_setattr_res_t *res)
{
    ORV_ASSERT(obj_sec != nullptr && obj_sec->map_ccaps != nullptr);
    if (obj_sec->map_ccaps->full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL)
        return ORV_E_SAM_DEGRADED;
    // Both sizes are cleared before the request is made, so freeing the result after a failure
    // there releases nothing. For the deltas this is the only initialization unless the caller
    // asks for them.
    res->failures.size = 0;
    res->deltas.size = 0;
    orv_sam_packed_args_t *p;
    orv_status_t st = orv_sam_get_packed_args(args->obj_id.dev_id, flags, realm, args, obj_sec, nullptr, deadline,
                                              callback, arg1, arg2, res, nullptr, 0, ORV_FALSE, &p);
    if (st != ORV_OK)
        return st;
    orv_sam_trace_oid(CALLS, ORV_SAM_TRACE_MSG_SAM__SETATTR__START, p->seqnum, &args->obj_id, flags);
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__SETATTR__ARGS, p->seqnum, args->new_length,
                     (orv_uint64_t)(uintptr_t)arg1, arg2);
    stats_begin(p, ORV_SAM_OP_SETATTR);
    p->stor_op = ORV_SAM_OP_SETATTR;
    p->obj_id = args->obj_id;
    p->failures = &res->failures;
    res->failures.count = 0;
    res->failures.data = nullptr;
    res->status = 0;
    res->capacity_used_change = 0;
    if ((flags & ORV_SAM_FLAG_CAPACITY_DELTAS) && (st = orv_sam_alloc_capacity_deltas(p, &res->deltas)) != ORV_OK)
        return end_now(p, st);
    st = orv_sam_obsd_setattr(p);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return end_now(p, st);
}

// Checks the arguments, turns the device ids of the named components into indexes in the map, and
// then runs the RAID engine over the range. Errors found before the request is made are returned
// without a trace record.
orv_status_t _orv_sam_verify_parity(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_verify_parity_args_t *args,
                                    orv_sam_obj_sec_t *obj_sec, const orv_timespec_t *deadline,
                                    orv_sam_completion_t callback, void *arg1, orv_uint64_t arg2,
                                    orv_sam_verify_parity_res_t *res)
{
    ORV_ASSERT(obj_sec != nullptr && obj_sec->map_ccaps != nullptr);
    orv_sam_map_ccaps_t *map = obj_sec->map_ccaps;
    if (map->full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL)
        return ORV_E_SAM_DEGRADED;
    orv_status_t st = check_range("orv_sam: Tried verify parity beyond max length allowed ~lu with offset ~lu  and "
                                  "length ~lu object_id ~I \n",
                                  obj_sec, &args->obj_id, args->offset, args->length);
    if (st != ORV_OK)
        return st;
    const orv_agg_type_t type = map->full_map.layout_hdr.type;
    const bool raid5 = type == ORV_AGG_TYPE_RAID5_LEFT || type == ORV_AGG_TYPE_POLICY_RAID5_LEFT ||
                       type == ORV_AGG_TYPE_GRP_RAID5_LEFT;
    if (args->mode == 1 && args->comp_count == 0) {
        orv_log(ORV_LOG_ERR, 2,
                "orv_sam: Attempting to correct specified components, but no components were specified (API layer, "
                "object_id ~I).\n",
                &args->obj_id);
        return ORV_E_INVAL;
    }
    // RAID5 has a single parity unit per stripe, from which only one missing or wrong unit can be
    // rebuilt. Two named components are therefore refused before any work starts.
    if (args->mode == 1 && args->comp_count >= 2 && raid5) {
        orv_log(ORV_LOG_ERR, 2,
                "orv_sam: Attempting to correct more than one specified components in a RAID5 object (API layer, "
                "object_id ~I).\n",
                &args->obj_id);
        return ORV_E_INVAL;
    }
    if (args->mode == 3 && raid5)
        return ORV_E_NOT_SUPPORTED;
    orv_uint16_t matched[ORV_SAM_INLINE_SLOTS];
    orv_uint16_t nmatched = 0;
    if (args->mode != 0 && args->comp_count != 0) {
        // The map is the outer loop, so the indexes come out in map order, not in the order of the
        // caller's ids. With devices 10, 11, 12 in the map and ids 12, 10 given, matched becomes
        // 0, 2.
        for (orv_uint32_t i = 0; i < map->full_map.components.size; i++)
            for (orv_uint16_t j = 0; j < args->comp_count; j++)
                if (map->full_map.components.data[i].dev_id == args->comp_dev_ids[j]) {
                    /* More than the record holds cannot be corrected at once. */
                    if (nmatched == ORV_SAM_INLINE_SLOTS)
                        return ORV_E_INVAL;
                    matched[nmatched++] = (orv_uint16_t)i;
                    break;
                }
        // Fewer matches than ids means that some id was not found. An id given twice can have the
        // same effect: ids 10, 10 match a single component 10 once, and 1 is less than 2.
        if (nmatched < args->comp_count)
            return ORV_E_SAM_COMP_NOT_IN_MAP;
    }
    orv_sam_packed_args_t *p;
    if ((st = orv_sam_get_packed_args(args->obj_id.dev_id, flags, realm, args, obj_sec, nullptr, deadline, callback,
                                      arg1, arg2, res, nullptr, 0, ORV_FALSE, &p)) != ORV_OK)
        return st;
    // Must be set before the first end_now below, since both the stop record and the statistics
    // pick their case by it.
    p->stor_op = ORV_SAM_OP_VERIFY_PARITY;
    stats_begin(p, ORV_SAM_OP_VERIFY_PARITY);
    orv_sam_trace_oid(CALLS, ORV_SAM_TRACE_MSG_SAM__VERIFY_PARITY__START, p->seqnum, &args->obj_id, flags);
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__VERIFY_PARITY__ARGS, p->seqnum, args->offset, args->length,
                     (orv_uint64_t)(uintptr_t)arg1, args->mode);
    for (orv_uint16_t k = 0; k < nmatched; k++) {
        p->vp_comp_index[k] = matched[k];
        // Converts the end of the range within the object into a length within this one component.
        // The sum cannot wrap, because check_range has already held it to the maximum object
        // length.
        if ((st = orv_sam_calculate_single_component_length(
                 &map->full_map.layout_hdr, (orv_uint16_t)map->full_map.components.size, matched[k],
                 args->offset + args->length, &p->vp_comp_length[k])) != ORV_OK)
            return end_now(p, st);
    }
    p->vp_count = nmatched;
    memset(&res->failures, 0, sizeof res->failures);
    p->failures = &res->failures;
    p->obj_id = args->obj_id;
    res->status = 0;
    // Parity is taken to be good from the start, so layouts without redundancy, which return early
    // below, report it as such.
    res->parity_ok = 1;
    if ((flags & ORV_SAM_FLAG_CAPACITY_DELTAS) && (st = orv_sam_alloc_capacity_deltas(p, &res->deltas)) != ORV_OK)
        return end_now(p, st);
    // This refusal comes after the request was started, so it is traced and counted as a failed
    // verification. Set length makes the same test before it has a request.
    if (orv_sam_dev_id_type(args->obj_id.dev_id) == ORV_SAM_DEV_ID_TYPE_NO_SET_LENGTH)
        return end_now(p, ORV_E_SAM_BAD_DEV_ID);
    /* Nothing to verify without redundancy. */
    if (type == ORV_AGG_TYPE_SIMPLE || type == ORV_AGG_TYPE_RAID0)
        return end_now(p, ORV_OK);
    p->offset = args->offset;
    p->length = args->length;
    st = orv_sam_raid_operation(p);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return end_now(p, st);
}

// Chooses between a plain setattr and the RAID engine, depending on whether the new length can
// leave a partly filled stripe in a layout with parity. The length comes from the attribute set,
// not from args->new_length.
orv_status_t orv_sam_set_length(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_setattr_args_t *args,
                                orv_sam_obj_sec_t *obj_sec, orv_sam_completion_t callback, void *arg1,
                                orv_uint64_t arg2, orv_sam_set_length_res_t *res)
{
    ORV_ASSERT(obj_sec != nullptr && obj_sec->map_ccaps != nullptr);
    orv_sam_map_ccaps_t *map = obj_sec->map_ccaps;
    if (map->full_map.map_hdr.avail_state != ORV_AGG_COMP_STATE_NORMAL)
        return ORV_E_SAM_DEGRADED;
    if (orv_sam_dev_id_type(args->obj_id.dev_id) == ORV_SAM_DEV_ID_TYPE_NO_SET_LENGTH)
        return ORV_E_SAM_BAD_DEV_ID;
    const orv_sm_attr_set_t *set = args->set_attributes;
    // The call makes sense only with a length, so the attribute set must be for an object, have
    // its common part, and have bit 3 of mod_attrs set to mark rsrc_length as given.
    if (set == nullptr || set->type != ORV_STOR_OBJ_TYPE_OBJ || set->u.obj.common_vers == 0 ||
        set->u.obj.common.v1 == nullptr || !(set->u.obj.common.v1->mod_attrs & (1u << 3)))
        return ORV_E_SAM_NO_LENGTH;
    // Overwrites the field in the caller's own arguments, and _orv_sam_setattr later traces it
    // from there.
    args->new_length = set->u.obj.common.v1->rsrc_length;
    orv_uint64_t max = 0;
    (void)orv_sam_max_obj_length(obj_sec, &max);
    if (args->new_length > max) {
        orv_log(ORV_LOG_ERR, 2,
                "orv_sam: Tried set length beyond max length allowed ~lu with and length ~lu object_id ~I \n", max,
                args->new_length, &args->obj_id);
        return ORV_E_SAM_BEYOND_MAX;
    }
    const orv_agg_type_t type = map->full_map.layout_hdr.type;
    // These layouts keep no parity, so a new length cannot make any parity stale and a setattr is
    // enough.
    if (type == ORV_AGG_TYPE_SIMPLE || type == ORV_AGG_TYPE_RAID1 || type == ORV_AGG_TYPE_RAID0)
        return _orv_sam_setattr(flags | ORV_SAM_FLAG_SET_LENGTH, realm, args, obj_sec, nullptr, callback, arg1, arg2,
                                res);
    orv_uint64_t width = 0;
    orv_status_t st = orv_sam_stripe_width(&map->full_map.layout_hdr, &width);
    if (st != ORV_OK)
        return st;
    // A length that ends on a stripe boundary leaves no partial last stripe. With a width of
    // 262144, 524288 takes this path, while 600000 leaves 75712 over and goes on to the RAID
    // engine. Length 0 also comes here, and the test for width 0 prevents a division by zero.
    if (width != 0 && args->new_length % width == 0)
        return _orv_sam_setattr(flags | ORV_SAM_FLAG_SET_LENGTH, realm, args, obj_sec, nullptr, callback, arg1, arg2,
                                res);
    orv_sam_packed_args_t *p;
    if ((st = orv_sam_get_packed_args(args->obj_id.dev_id, flags, realm, args, obj_sec, nullptr, nullptr, callback,
                                      arg1, arg2, res, nullptr, 0, ORV_FALSE, &p)) != ORV_OK)
        return st;
    orv_sam_trace_oid(CALLS, ORV_SAM_TRACE_MSG_SAM__SET_LENGTH__START, p->seqnum, &args->obj_id, flags);
    orv_sam_trace_64(CALLS, ORV_SAM_TRACE_MSG_SAM__SET_LENGTH__ARGS, p->seqnum, args->new_length,
                     (orv_uint64_t)(uintptr_t)arg1, arg2);
    // No timer is started here, as opstat_of has no slot for set length; stats_end skips the
    // operation for the same reason.
    p->stor_op = ORV_SAM_OP_SET_LENGTH;
    p->obj_id = args->obj_id;
    memset(&res->failures, 0, sizeof res->failures);
    p->failures = &res->failures;
    // The range handed to the engine runs from the start of the object to its new end.
    p->offset = 0;
    p->length = args->new_length;
    // The request was made with the caller's flags, so the set length mark is added here. The
    // setattr paths above pass it in as an argument instead.
    p->flags |= ORV_SAM_FLAG_SET_LENGTH;
    res->status = 0;
    res->capacity_used_change = 0;
    if ((flags & ORV_SAM_FLAG_CAPACITY_DELTAS) && (st = orv_sam_alloc_capacity_deltas(p, &res->deltas)) != ORV_OK)
        return end_now(p, st);
    st = orv_sam_raid_operation(p);
    // As in the other calls, an asynchronous request is left to its completion, and only a
    // finished one is ended here.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    return end_now(p, st);
}
