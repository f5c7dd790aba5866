/* The storage access glue's read engine, its call, the bad-parity query
 * and the preferred I/O size. */
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "fs/client/orv_fs_client_trace.h"
#include "storage/sam/orv_sam_geometry.h"

namespace {

using list_t = orv_fs_client_llapi_io_list_t;
using sam_read_t = orv_fs_client_sam_read_t;

constexpr orv_mem_pool_id_t SAM_READ_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
/* Both kinds, marked as after a storage failure. */
constexpr orv_uint32_t DEPRECATE_AFTER_FAILURE = 0x8003;
constexpr orv_uint32_t RELEASE = ORV_FS_CLIENT_CAP_RELEASE_SCRUB_ASYNC;
constexpr orv_uint32_t STALL_SECONDS = 60;
// The flags worked out anew for each attempt. The engine clears this mask before every storage
// call, so a retry inherits none of them from the attempt before; ORV_FS_CLIENT_SAM_READ_F_BASE is
// left out so that the caller's own bit survives.
constexpr orv_uint32_t GLUE_FLAGS = ORV_FS_CLIENT_SAM_READ_F_TIMESTAMP_BYPASS | ORV_FS_CLIENT_SAM_READ_F_RETRY |
                                    ORV_FS_CLIENT_SAM_READ_F_MISSING_IS_ERROR | ORV_FS_CLIENT_SAM_READ_F_RVP |
                                    ORV_FS_CLIENT_SAM_READ_F_RVP_LATE;

void sam_read_trace64(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t v1, orv_uint64_t v2)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      v1, v2));
}

void trace32(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint32_t v1, orv_uint32_t v2,
             orv_uint32_t v3 = 0, orv_uint32_t v4 = 0)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_SAM,
                        orv_fs_client_trace_insert__type_data_32_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      v1, v2, v3, v4));
}

/* The engine as the completion of what it waits for. */
void sam_read_fetch_done(orv_status_t status, void *list, void *hint)
{
    (void)orv_fs_client_sam_read_engine(status, static_cast<list_t *>(list), hint);
}
// The engine judges the call by this status and by rd->results, which the storage call was handed,
// so the other two arguments are dropped.
void sam_done(void *list, orv_uint64_t, void *, orv_status_t status)
{
    (void)orv_fs_client_sam_read_engine(status, static_cast<list_t *>(list), nullptr);
}
// The state is already START when the delay ends, and the fetch that follows overwrites the
// status, so a delay that reports an error still leads to the next attempt.
void delay_done(orv_status_t status, void *list, void *)
{
    (void)orv_fs_client_sam_read_engine(status, static_cast<list_t *>(list), nullptr);
}

/* Whether nothing can change the file under a read-verify-parity read
 * (node's attribute lock and spin lock held). */
bool sam_read_rvp_allowed(orv_fs_client_cache_orvnode_t *node)
{
    const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    const orv_uint32_t cb = node->callback.cb_type;
    // A node without a mountpoint never qualifies. Of the callback types just exclusive and
    // read-only do; CW is enough for the missing-is-error flag in the engine, but not here.
    return mp != nullptr && mp->rvp != 0 && !orv_fs_client_cap_fetch_ops.is_dirty(node) &&
           !(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_MMAPPED) && (cb == ORV_FM_CB_TYPE_EX || cb == ORV_FM_CB_TYPE_RO);
}

// Callers hold the attribute lock and the spin lock, so that the two stamps belong together and
// match the callback type checked in the same hold.
orv_fs_client_sam_cb_stamps_t stamps_of(const orv_fs_client_cache_orvnode_t *node)
{
    return {node->cb_fm_generation, node->callback.cb_reply_seq};
}

// The block is freed with the length stored beside it, so the two fields must change together.
// Clearing both makes a second call do nothing, which matters because prepare_rvp and the engine's
// failure path may both come here.
void free_carry(sam_read_t *rd)
{
    if (rd->carry_slot != nullptr)
        orv_free(rd->carry_slot, rd->carry_length, SAM_READ_POOL);
    rd->carry_slot = nullptr;
    rd->carry_length = 0;
}

/* Decides read-verify-parity for this attempt and sets the request up. */
void prepare_rvp(list_t *list, sam_read_t *rd)
{
    orv_fs_client_cache_orvnode_t *node = list->orvnode;
    bool use = false;
    // The list's flag only asks for read-verify-parity; the node's present state decides. The
    // stamps are taken in the same lock hold as the check, so a callback change after the unlock
    // shows up later as a difference. The bad-parity query takes the two locks in the same order.
    if (list->flags & ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY) {
        orv_mutex_lock(&node->attribs.lock);
        orv_spinlock_lock(&node->spinlock);
        use = sam_read_rvp_allowed(node);
        if (use)
            rd->stamps = stamps_of(node);
        orv_spinlock_unlock(&node->spinlock);
        orv_mutex_unlock(&node->attribs.lock);
    }
    list->sam_flags &= ~(ORV_FS_CLIENT_SAM_READ_F_RVP | ORV_FS_CLIENT_SAM_READ_F_RVP_LATE);
    if (!use) {
        rd->req.bad_parity = nullptr;
        rd->req.bad_parity_arg = nullptr;
        free_carry(rd);
        return;
    }
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp);
    rd->req.bad_parity = orv_fs_client_sam_read_should_i_report_bad_parity;
    rd->req.bad_parity_arg = list;
    list->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_RVP;
    // The block moves from the slot to the request. The slot is cleared so that free_carry, on a
    // later failure, does not free memory the request now refers to.
    rd->req.carried = rd->carry_slot;
    rd->req.carried_length = rd->carry_length;
    rd->carry_slot = nullptr;
    rd->carry_length = 0;
    // The engine counts the attempt before it comes here, so the fourth storage call is the first
    // to carry this flag.
    if (rd->attempt >= 4)
        list->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_RVP_LATE;
}

// Lets go of everything taken for one attempt: the copied security block, then the capability
// itself. It copes with having no capability, and it clears both pointers to it, since list->cap
// is only a second view of the one in cap_args.
void release_cap(list_t *list, sam_read_t *rd, orv_uint32_t flags)
{
    orv_fs_client_sam_obj_sec_free(&rd->cap_args.sec);
    if (rd->cap_args.cap != nullptr)
        orv_fs_client_cap_release(rd->cap_args.cap, flags);
    rd->cap_args.cap = nullptr;
    list->cap = nullptr;
}

orv_status_t engine_run(void *list) { return orv_fs_client_sam_read_engine(ORV_OK, static_cast<list_t *>(list), nullptr); }

// Turns a synchronous read into one with a completion. From here on the engine finds
// rd->completion set and lets its sub-calls finish later, and the closure wakes the waiter through
// the record in arg1; arg2 must be the list, because the closure finds the results through it.
void install_closure(void *state, orv_fs_client_sam_alt_t *alt)
{
    sam_read_t *rd = orv_fs_client_sam_read_of(static_cast<list_t *>(state));
    rd->completion = orv_fs_client_sam_read_alt_closure;
    rd->arg1 = alt;
    rd->arg2 = state;
}

const orv_fs_client_sam_alt_op_t read_op = {install_closure, orv_fs_client_sam_read_engine_alt_disp, engine_run};

} // namespace

orv_status_t orv_fs_client_sam_read(list_t *list, orv_fs_client_sam_read_done_t completion, void *arg1, void *arg2)
{
    orv_fs_client_cache_orvnode_t *node = list->orvnode;
    sam_read_t *rd = orv_fs_client_sam_read_of(list);
    sam_read_trace64(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__START, node, list->length, list->offset);
    list->cap = nullptr;
    rd->completion = completion;
    rd->arg1 = arg1;
    rd->arg2 = arg2;
    rd->final_status = 0;
    rd->attempt = 0;
    rd->state = ORV_FS_CLIENT_SAM_READ_STATE__START;
    rd->req.carried = nullptr;
    rd->req.carried_length = 0;
    rd->results = {};
    rd->results.attributes = rd->attrs; /* where asked-for attributes land */
    // Zero means that no capability is held; the engine sets 1 once it has taken one, and its
    // failure path relies on the difference.
    list->rollback = 0;
    rd->backoff = {0, 0};
    rd->cap_args.cap = nullptr;
    rd->cap_args.sec.map_ccaps = nullptr;
    rd->cap_request = {};
    // 0xc0000000 is the read right 0x80000000 together with the timestamp bypass right 0x40000000.
    // The engine insists on the first and uses the second only if it was granted.
    rd->cap_request.action_mask = ORV_FS_CLIENT_SAM_READ_RIGHTS;
    rd->cap_request.offset = list->offset;
    rd->cap_request.length = list->length;
    rd->cap_request.eintr = list->eintr;
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read);
    if (list->flags & ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY)
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__rvp);
    return orv_fs_client_sam_alt_call(&read_op, list, completion != nullptr ? ORV_TRUE : ORV_FALSE);
}

void orv_fs_client_sam_read_engine_alt_disp(void *list, void *alt)
{
    // The wait record is told first, because the engine may run the read to its end, completion
    // included, before it returns.
    orv_fs_client_sam_alt_dispatched(static_cast<orv_fs_client_sam_alt_t *>(alt));
    (void)orv_fs_client_sam_read_engine(ORV_OK, static_cast<list_t *>(list), nullptr);
}

void orv_fs_client_sam_read_alt_closure(void *alt, void *list, orv_sam_read_res_t *res, orv_status_t status)
{
    sam_read_t *rd = orv_fs_client_sam_read_of(static_cast<list_t *>(list));
    // The engine passes its own results block, for which the copy is skipped; a block from
    // elsewhere is copied so that the synchronous caller finds the results in the list. The signal
    // comes last, when they are in place. A failed call status wins over the one in the results: 0
    // with a results status of 2034 signals 2034.
    if (res != &rd->results)
        rd->results = *res;
    orv_fs_client_sam_alt_signal(static_cast<orv_fs_client_sam_alt_t *>(alt),
                                 status != ORV_OK ? status : (orv_status_t)rd->results.status);
}

// A resumable state machine. Each step that may wait stores the state to resume in, starts its
// sub-call and returns when that is in progress; the sub-call's completion enters here again with
// its status. A sub-call that ends at once lets the loop go on in the same run. What must last
// across a wait is therefore kept in rd, not in locals.
orv_status_t orv_fs_client_sam_read_engine(orv_status_t status, list_t *list, void *hint)
{
    sam_read_t *rd = orv_fs_client_sam_read_of(list);
    orv_fs_client_cache_orvnode_t *node = list->orvnode;
    /* With a completion (always in the module) each sub-call re-enters the
     * engine when it ends; without one (a synchronous user-space read)
     * they finish before returning. */
    const bool async = rd->completion != nullptr;
    orv_status_t rc;
    for (;;) {
        switch (rd->state) {
        case ORV_FS_CLIENT_SAM_READ_STATE__START:
            rd->state = ORV_FS_CLIENT_SAM_READ_STATE__FETCH_CAP;
            continue;

        case ORV_FS_CLIENT_SAM_READ_STATE__FETCH_CAP:
            // Set before the fetch starts, because its completion may enter the engine again
            // before the call returns here.
            rd->state = ORV_FS_CLIENT_SAM_READ_STATE__CHECK_FETCH;
            rd->fetch.cap = nullptr;
            rc = _orv_fs_client_cap_fetch(node, list->ucreds, ORV_FS_CLIENT_CAP_FETCH_LOOKUP, &rd->cap_request,
                                          static_cast<orv_uint64_t *>(hint), &rd->fetch,
                                          async ? sam_read_fetch_done : nullptr, list, hint);
            // Once a sub-call is in progress the list belongs to its completion, which may already
            // have finished the read, so nothing in it is touched on the way out.
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            status = rc;
            continue;

        case ORV_FS_CLIENT_SAM_READ_STATE__CHECK_FETCH:
            if (status != ORV_OK)
                goto fail;
            // The capability passes from the fetch record to cap_args, so that it has one owner to
            // release it. Setting rollback to 1 tells the failure path that there is something to
            // release.
            rd->cap_args.cap = rd->fetch.cap;
            rd->fetch.cap = nullptr;
            list->cap = rd->cap_args.cap;
            list->rollback = 1;
            rd->state = ORV_FS_CLIENT_SAM_READ_STATE__CALL_SAM;
            continue;

        case ORV_FS_CLIENT_SAM_READ_STATE__CALL_SAM: {
            // Counted per storage call and starting at 1, so the retry flag below first appears on
            // the second call.
            rd->attempt++;
            orv_fs_client_cap_t *cap = rd->cap_args.cap;
            const orv_uint32_t rights = cap->map_and_caps.action_mask;
            if (!(rights & ORV_FS_CLIENT_SAM_CAP_READ_RIGHT)) {
                status = 6713;
                goto fail;
            }
            /* The caller's flags, and this attempt's. */
            list->sam_flags &= ~GLUE_FLAGS;
            const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
            // Both the mount's setting and the right in this capability are needed; the request
            // asked for the right, but may not have got it.
            if (mp != nullptr && mp->osd_timestamp_bypass != 0 && (rights & ORV_FS_CLIENT_SAM_CAP_TIMESTAMP_BYPASS))
                list->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_TIMESTAMP_BYPASS;
            if (rd->attempt >= 2)
                list->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_RETRY;
            // This is the callback type recorded in the list, not the node's current one that the
            // read-verify-parity check uses.
            const orv_int32_t held = list->cb_type;
            if ((held == ORV_FM_CB_TYPE_EX || held == ORV_FM_CB_TYPE_RO || held == ORV_FM_CB_TYPE_CW) &&
                !(list->flags & ORV_FS_CLIENT_IOLIST_F_PAGE_IO))
                list->sam_flags |= ORV_FS_CLIENT_SAM_READ_F_MISSING_IS_ERROR;
            prepare_rvp(list, rd);
            // Each attempt makes its own copy, since a retry may have fetched another capability
            // and CHECK_SAM frees the block as soon as the call has ended.
            if ((status = orv_fs_client_sam_obj_sec_make(cap, &rd->cap_args.sec)) != ORV_OK)
                goto fail;
            trace32(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__ARGS, node, list->sam_flags, rd->attempt);
            orv_timeout_gettime(&rd->start);
            rd->state = ORV_FS_CLIENT_SAM_READ_STATE__CHECK_SAM;
            const orv_uint8_t *realm = node->realm != nullptr ? node->realm->name : nullptr;
            rc = orv_fs_client_sam_ops.read(list->sam_flags, realm, &rd->req.args, &rd->cap_args.sec,
                                            orv_fs_client_llapi_io_iolist_get_sglist(list), nullptr,
                                            async ? sam_done : nullptr, list, 0, &rd->results, rd->req.carried,
                                            rd->req.carried_length);
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            status = rc;
            continue;
        }

        case ORV_FS_CLIENT_SAM_READ_STATE__CHECK_SAM:
            orv_timeout_gettime(&rd->end);
            // Only traced; a slow call is not failed for it. The comparison is strict and in whole
            // seconds, so a start at 100 with an end at 160 stays silent and an end at 161 is
            // traced.
            if (rd->end.ts_sec - rd->start.ts_sec > STALL_SECONDS)
                sam_read_trace64(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__STALLED, node, (orv_uint64_t)rd->start.ts_sec,
                                 (orv_uint64_t)rd->end.ts_sec);
            orv_fs_client_sam_obj_sec_free(&rd->cap_args.sec);
            // The call's status and the status inside the results must both be zero. A call can
            // end with 0 and still carry a storage failure in the results.
            if (status == ORV_OK && rd->results.status == 0) {
                rd->state = ORV_FS_CLIENT_SAM_READ_STATE__DONE;
                continue;
            }
            rd->failed_status = status != ORV_OK ? status : (orv_status_t)rd->results.status;
            // The verdict is decided now but acted on in the next state, perhaps in a later run of
            // the engine, so it is kept in rd along with the failed status.
            rd->verdict = orv_fs_client_sam_should_i_retry(node, rd->failed_status, rd->attempt, &list->eintr,
                                                           &list->created, ORV_FS_CLIENT_SAM_READ);
            release_cap(list, rd, ORV_FS_CLIENT_CAP_RELEASE_SAM_ERROR | RELEASE);
            // The capability has just been released, so the failure path must not release it
            // again.
            list->rollback = 0;
            rd->state = ORV_FS_CLIENT_SAM_READ_STATE__DEPRECATE_CAPS_DONE;
            // Only an answer of in progress matters here. Whether the deprecation itself worked is
            // not looked at, since the next state goes by the stored verdict and failed status.
            rc = orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, DEPRECATE_AFTER_FAILURE,
                                                             async ? sam_read_fetch_done : nullptr, list, nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                return rc;
            continue;

        case ORV_FS_CLIENT_SAM_READ_STATE__DEPRECATE_CAPS_DONE:
            // Done after every failed storage attempt, whether or not a retry follows.
            orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, nullptr, nullptr);
            // Checked ahead of the verdict, so a readahead list ends with its storage status even
            // when the verdict was to try again.
            if (rd->readahead != 0) {
                ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__readahead_failed);
                status = rd->failed_status;
                goto fail;
            }
            // 6509 is the verdict of orv_fs_client_sam_should_i_retry that asks for another
            // attempt.
            if (rd->verdict == 6509) {
                rd->state = ORV_FS_CLIENT_SAM_READ_STATE__START;
                list->rollback = 0;
                // Freed before the structure is cleared, as clearing first would lose what it
                // points to. Clearing also drops the attribute destination, which is why it is set
                // again.
                orv_sam_read_res_t_free(&rd->results); /* the failed attempt's reports */
                rd->results = {};
                rd->results.attributes = rd->attrs;
                ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__retry);
                // The first failure is retried at once with a new capability. From the second on a
                // back-off computed from the attempt number comes first, and delay_done resumes in
                // START, which was stored above.
                if (rd->attempt >= 2) {
                    orv_fs_client_internal_calc_backoff_time((orv_int32_t)rd->attempt, 0, &rd->backoff);
                    rc = orv_fs_client_internal_delayed_callback(&rd->delay, &rd->backoff,
                                                                 async ? delay_done : nullptr, list);
                    if (rc == ORV_E_IN_PROGRESS)
                        return rc;
                }
                continue;
            }
            // An interruption replaces the storage status. Other verdicts only stop the retries,
            // and the caller is told what the storage call reported.
            status = rd->verdict == ORV_FS_CLIENT_E_INTR ? ORV_FS_CLIENT_E_INTR : rd->failed_status;
            goto fail;

        case ORV_FS_CLIENT_SAM_READ_STATE__DONE: {
            orv_sam_read_res_t_free(&rd->results);
            release_cap(list, rd, RELEASE);
            list->rollback = 0;
            sam_read_trace64(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__STOP, node, list->offset, rd->results.bytes_read);
            // Stored before the completion runs, as the read state must not be written after it.
            rd->final_status = ORV_OK;
            if (rd->completion != nullptr)
                rd->completion(rd->arg1, rd->arg2, &rd->results, ORV_OK); /* the list may be gone after */
            return ORV_OK;
        }

        default:
            // An unknown state ends through the common failure path, so that the completion still
            // runs and nobody is left waiting.
            status = 7;
            goto fail;
        }
    }

fail:
    list->rollback -= ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &list->rollback);
    // 1 is the value stored when the capability was taken. After a failed storage call it was set
    // to 0 together with the release, which keeps the capability from being released twice.
    if (list->rollback == 1)
        release_cap(list, rd, RELEASE);
    // Does nothing if release_cap or CHECK_SAM has already freed the block, because freeing clears
    // the pointer that is tested first.
    orv_fs_client_sam_obj_sec_free(&rd->cap_args.sec);
    free_carry(rd);
    {
        // Kept in a local so that the return value does not depend on rd after the completion. The
        // trace below records the unmapped status: a failure of 1550 is traced as 1550 and
        // delivered as 6705.
        const orv_status_t mapped = orv_fs_client_sam_map_status(status);
        orv_sam_read_res_t_free(&rd->results);
        rd->final_status = mapped;
        sam_read_trace64(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__STOP, node, list->offset, status);
        if (rd->completion != nullptr)
            rd->completion(rd->arg1, rd->arg2, &rd->results, mapped);
        return mapped;
    }
}

orv_bool_t orv_fs_client_sam_read_should_i_report_bad_parity(orv_bool_t query_only, list_t *list)
{
    orv_fs_client_cache_orvnode_t *node = list->orvnode;
    sam_read_t *rd = orv_fs_client_sam_read_of(list);
    orv_mutex_lock(&node->attribs.lock);
    orv_spinlock_lock(&node->spinlock);
    // Stamps, callback type and conditions are all read in one lock hold and kept in locals, so
    // that counting and tracing can run after the unlock on a consistent picture.
    const orv_fs_client_sam_cb_stamps_t now = stamps_of(node);
    const orv_uint32_t cb = node->callback.cb_type;
    // Equal conditions are not enough. If the read took stamps 7 and 20 and the node now shows 7
    // and 21, the answer is no even when the callback is exclusive again, because the file may
    // have changed in between.
    const bool yes = sam_read_rvp_allowed(node) && now.fm_generation == rd->stamps.fm_generation &&
                     now.reply_seq == rd->stamps.reply_seq;
    orv_spinlock_unlock(&node->spinlock);
    orv_mutex_unlock(&node->attribs.lock);
    // A pure query leaves before any counter or trace is touched, so asking does not distort the
    // statistics.
    if (query_only)
        return yes ? ORV_TRUE : ORV_FALSE;
    // The mismatch may come from the callback change rather than from the storage, so it gets its
    // own counter and is not reported.
    if (!yes) {
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent_from_cb_transition);
        sam_read_trace64(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__RVP_BAD_PARITY_FROM_CB_TRANSITION, node, now.fm_generation,
                         now.reply_seq);
        return ORV_FALSE;
    }
    trace32(ORV_FS_CLIENT_TRACE_MSG_SAM_READ__RVP_BAD_PARITY, node, (orv_uint32_t)now.fm_generation,
            (orv_uint32_t)now.reply_seq, cb);
    ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent);
    switch (cb) {
    case ORV_FM_CB_TYPE_EX:
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent_exclusive);
        break;
    case ORV_FM_CB_TYPE_RO:
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent_read_only);
        break;
    case ORV_FM_CB_TYPE_RW:
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent_read_write);
        break;
    case ORV_FM_CB_TYPE_CW:
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent_concurrent);
        break;
    default:
        ORV_FS_CLIENT_IO_READ_OPSTAT_INC(op__fs_client_sam_read__osd_rvp_parity_inconsistent_none);
        break;
    }
    return ORV_TRUE;
}

orv_status_t orv_fs_client_sam_get_preferred_io_size(orv_fs_client_cache_orvnode_t *node, orv_uint64_t *pages,
                                                     orv_bool_t *aligned)
{
    orv_uint64_t width = 0;
    // A width of 0 is treated like a failed computation. A width of 1048576 gives 256 pages,
    // aligned; 6144 gives 1 page, not aligned; 2048 would give 0 pages and is raised to 1, not
    // aligned.
    const bool ok = orv_sam_stripe_width(&node->attribs.layout_hdr, &width) == ORV_OK && width != 0;
    *pages = ok && width / 4096 > 0 ? width / 4096 : 1;
    if (aligned != nullptr)
        *aligned = ok && width % 4096 == 0 ? ORV_TRUE : ORV_FALSE;
    // The last value tells the two outcomes apart in the trace: 2 for a usable width, 1 when the
    // fallback was given.
    sam_read_trace64(ORV_FS_CLIENT_TRACE_MSG_SAM_GET_STRIPE_WIDTH, node, width, ok ? 2 : 1);
    return ORV_OK;
}
