/*
 * The batch cancel: callbacks given up by reclaim, replacement or
 * invalidation wait on their file manager's list (up to 128) and go back
 * in one cancel-callback-multi call when the list is full, once a second
 * or when asked.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

// Collects callback ids per file manager and drives each batch through a small state machine.
// orv_fs_client_callback_batch_cancel_insert_obj adds an id and starts a batch when the list is
// full; orv_fs_client_callback_batch_cancel_cb takes a frame and runs batch_run, which moves the
// list into a private buffer and makes the call. With a done function the call goes out from an
// alternate dispatch and its closure re-enters the machine; without one the same states run on the
// caller's thread. Count and entry reference change together under the list's rules: whoever
// empties a non-empty list takes over or drops its reference.
extern orv_fs_client_callback_cancel_calls_t orv_fs_client_callback_cancel_calls;

namespace {

// The flags record what DONE has to undo, so that one exit serves an early failure as well as a
// full run. F_RESET_COUNT falls when the list is emptied, and F_OWNS_REF rises only after that and
// only for a non-empty list, so the reference is not dropped twice.
enum : orv_uint32_t {
    F_RESET_COUNT = 0x1, /* the list's count must still be reset at the end */
    F_COUNTED = 0x2,     /* counted in flight */
    F_OWNS_BUFFER = 0x4,
    F_OWNS_REF = 0x8, /* holds the entry reference taken over from the list */
    INFLIGHT_BATCH = 1,
    BUFFER_TRIES = 4,
};
constexpr size_t ITEMS_SIZE = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_MAX * sizeof(orv_fm_cb_info_t);

// Lives in the frame because the request, the result and the dispatch record must outlast the call
// that started them. The realm name and manager id are copies taken under the list lock, and req
// points at items, so the buffer has to stay until DONE.
struct batch_part {
    orv_fs_client_callback_done_t done;
    void *arg1, *arg2;
    orv_uint32_t flags;
    orv_uint8_t realm_name[50];
    orv_uint64_t mgr_id;
    orv_uint32_t count;
    orv_fm_cb_info_t *items; /* room for 128 */
    orv_fm_cancel_callback_multi_args_t req;
    orv_fm_cancel_callback_multi_res_t res; /* its head is the call status record */
    orv_fs_client_callback_fm_table_entry_t *entry;
    orv_status_t status;
    orv_sock_alt_dispatch_data_t disp;
};

batch_part *batch_of(orv_fs_client_packed_args_t *pa) { return orv_fs_client_llapi_part<batch_part>(pa->state); }

// A batch has no single object, so the shared zero id fills the object field of the trace.
void trace_bc(orv_uint32_t msg, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, &orv_fs_client_packed_args__zero_id, a, b));
}

/* 55 while it waits; else the final status, the frame given back and
 * *counted telling whether the in-flight counts are still to be dropped
 * (by the caller, after the completion: the stop waits for them). */
orv_status_t batch_run(orv_status_t status, orv_fs_client_packed_args_t *pa, bool *counted)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    batch_part *b = batch_of(pa);
    orv_fs_client_callback_fm_table_entry_t *e = b->entry;
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__START: {
            // Stored before the frame can reach another thread: after the dispatch below, the
            // wrapper may re-enter at CALL_FM before this thread has returned.
            st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__CALL_FM;
            // From here until the list is emptied, a way out through DONE must still clear the
            // list and drop its reference.
            b->flags |= F_RESET_COUNT;
            orv_fs_client_callback_async_cancel_begin();
            orv_fs_client_fm_inflight_begin(INFLIGHT_BATCH);
            b->flags |= F_COUNTED;
            // Up to four tries, with a yield after each of the first three failures; the first
            // success ends the loop.
            for (orv_uint32_t i = 0; i < BUFFER_TRIES && b->items == nullptr; i++) {
                b->items = static_cast<orv_fm_cb_info_t *>(orv_malloc(ITEMS_SIZE, ORV_MEM_POOL_ID__ORV_MAIN));
                if (b->items == nullptr && i + 1 < BUFFER_TRIES)
                    orv_sys_thread_yield();
            }
            // The list is still untouched and F_RESET_COUNT still set, so DONE drops the queued
            // ids along with the list's reference.
            if (b->items == nullptr) {
                ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_batched__dropped_multi_cb);
                b->status = ORV_E_NOMEM;
                st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__DONE;
                continue;
            }
            b->flags |= F_OWNS_BUFFER;
            trace_bc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_BATCH__START, e->mgr_id, 0);
            orv_mutex_lock(&e->batch_cancel_list_lock);
            // Count, copy and reset share one hold of the list lock, so an id inserted by another
            // thread lands in this batch or in the next, not in both. A full list gives b->count
            // 128 and leaves 0, and inserters may refill it as soon as the lock is free.
            b->count = e->batch_cancel_list_cnt;
            e->batch_cancel_list_cnt = 0;
            b->flags &= ~F_RESET_COUNT;
            // Nothing was queued, for instance because another batch emptied the list first. An
            // empty list has no reference to take over, so the batch ends as OK without a call.
            if (b->count == 0) {
                orv_mutex_unlock(&e->batch_cancel_list_lock);
                b->status = ORV_OK;
                st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__DONE;
                continue;
            }
            // The list's reference becomes the batch's and keeps the entry alive until DONE.
            b->flags |= F_OWNS_REF;
            memcpy(b->realm_name, e->realm_name, sizeof(b->realm_name));
            b->mgr_id = e->mgr_id;
            for (orv_uint32_t i = 0; i < b->count; i++) {
                b->items[i].cb_id = e->batch_cancel_list[i].cb_id;
                b->items[i].obj_id = e->batch_cancel_list[i].obj_id;
            }
            orv_mutex_unlock(&e->batch_cancel_list_lock);
            if (b->done != nullptr) {
                /* The RPC is not sent from the caller's context. */
                orv_sock_alt_dispatch_noalloc(&b->disp, orv_fs_client_callback_batch_cancel__alt_dispatch_wrapper, pa,
                                              nullptr);
                // The wrapper owns the frame from the dispatch on and may already have finished
                // with it, so neither pa nor b may be touched here.
                return ORV_E_IN_PROGRESS;
            }
            continue;
        }
        case ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__CALL_FM:
            st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__WAIT_FOR_FM;
            b->req.target_mgr = b->mgr_id;
            b->req.cb_infos.size = b->count;
            b->req.cb_infos.data = b->items;
            // Preset so that a call that answers OK without filling in the result is not taken for
            // a success.
            b->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            status = orv_fs_client_callback_cancel_calls.cancel_callback_multi(
                b->realm_name[0] != 0 ? (const char *)b->realm_name : nullptr, &b->req,
                b->done != nullptr
                    ? orv_completion_res(orv_fs_client_callback_batch_cancel_engine__fm_closure, pa, nullptr)
                    : orv_completion_t{},
                &b->res);
            // The closure finishes the batch, possibly before this line runs; again the frame is
            // no longer ours.
            if (status == ORV_E_IN_PROGRESS)
                return ORV_E_IN_PROGRESS;
            // OK from the call only says that it was made; what the manager answered is in the
            // result.
            if (status == ORV_OK)
                status = b->res.status;
            continue;
        // The closure re-enters here with the manager's status as the status argument. A call that
        // returned at once passes through the same state with the status it has just worked out.
        case ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__WAIT_FOR_FM:
            st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__CHECK_CALL;
            continue;
        case ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__CHECK_CALL:
            st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__DONE;
            // The ids left the list in START, so a failed call is recorded and reported but not
            // queued again.
            b->status = status;
            if (status != ORV_OK && !orv_fs_client_exception_status_is_quiet(status)) {
                trace_bc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_BATCH__STOP, b->mgr_id,
                         (orv_uint64_t)(orv_uint32_t)status);
                ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_multi_fail);
            }
            continue;
        // The order matters: the entry is read for the trace before its reference goes, and the
        // result is read from b before the frame is given back.
        case ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__DONE: {
            trace_bc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_BATCH__STOP, e->mgr_id, b->count);
            if (b->flags & F_OWNS_BUFFER)
                orv_free(b->items, ITEMS_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
            if (b->flags & F_OWNS_REF)
                _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
            orv_status_t result = b->status;
            // Still set only when the run ended before emptying the list. The reset may turn the
            // error into OK if it finds nothing queued.
            if (b->flags & F_RESET_COUNT)
                result = orv_fs_client_callback_batch_cancel_reset_list_count(e, result);
            *counted = (b->flags & F_COUNTED) != 0;
            orv_fs_client_packed_args_put(pa);
            return result;
        }
        // An unknown state also leaves through DONE, so whatever the flags say is held gets
        // released.
        default:
            b->status = ORV_FS_CLIENT_E_FM_BAD_STATE;
            st->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__DONE;
            continue;
        }
    }
}

// Ends the two counts in the reverse order of their start in batch_run.
void batch_uncount(bool counted)
{
    if (!counted)
        return;
    orv_fs_client_fm_inflight_end(INFLIGHT_BATCH);
    orv_fs_client_callback_async_cancel_end();
}

} // namespace

// Runs the machine and drops the counts but does not call done, unlike the re-entering form below.
void orv_fs_client_callback_batch_cancel_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    bool counted = false;
    if (batch_run(status, pa, &counted) != ORV_E_IN_PROGRESS)
        batch_uncount(counted);
}

void orv_fs_client_callback_batch_cancel_engine__reenter_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    // done and its arguments are copied first: once batch_run has finished, the frame is given
    // back and b with it.
    batch_part *b = batch_of(pa);
    orv_fs_client_callback_done_t done = b->done;
    void *a1 = b->arg1, *a2 = b->arg2;
    bool counted = false;
    const orv_status_t rc = batch_run(status, pa, &counted);
    if (rc == ORV_E_IN_PROGRESS)
        return;
    if (done != nullptr)
        done(rc, a1, a2);
    batch_uncount(counted);
}

void orv_fs_client_callback_batch_cancel__alt_dispatch_wrapper(void *pa, void *)
{
    // The dispatch carries no status, so the batch resumes with OK in the state that START stored,
    // CALL_FM.
    orv_fs_client_callback_batch_cancel_engine__reenter_engine(ORV_OK, static_cast<orv_fs_client_packed_args_t *>(pa));
}

void orv_fs_client_callback_batch_cancel_engine__fm_closure(orv_fm_cancel_callback_multi_res_t *res, void *pa, void *)
{
    orv_fs_client_callback_batch_cancel_engine__reenter_engine(res->status,
                                                               static_cast<orv_fs_client_packed_args_t *>(pa));
}

// Throws away what is queued without telling the manager. With 5 ids queued, the count goes to 0,
// the one list reference is dropped and status comes back; with none queued there is no reference
// to drop and the answer is OK, even if status was an error.
orv_status_t orv_fs_client_callback_batch_cancel_reset_list_count(orv_fs_client_callback_fm_table_entry_t *e,
                                                                  orv_status_t status)
{
    orv_mutex_lock(&e->batch_cancel_list_lock);
    if (e->batch_cancel_list_cnt == 0) {
        orv_mutex_unlock(&e->batch_cancel_list_lock);
        return ORV_OK;
    }
    e->batch_cancel_list_cnt = 0;
    orv_mutex_unlock(&e->batch_cancel_list_lock);
    // Dropped after the unlock, because the lock is part of the entry and the entry may go with
    // its last reference.
    _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
    return status;
}

// With a done function, ORV_E_IN_PROGRESS means that done has been called or will be; on any other
// answer it is not called. Without one, the answer is the batch's final result. Each early failure
// also empties the list, which the insert loop relies on to get room.
orv_status_t orv_fs_client_callback_batch_cancel_cb(orv_fs_client_callback_fm_table_entry_t *e,
                                                    orv_fs_client_callback_done_t done, void *arg1, void *arg2,
                                                    orv_uint32_t flags)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_multi);
    // The stopping flag lets the last flush through after the handler has been marked as down.
    if (!__atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE) &&
        !(flags & ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_STOPPING)) {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(ORV_E_NOT_INITTED, 0, &report);
        return orv_fs_client_callback_batch_cancel_reset_list_count(e, ORV_E_NOT_INITTED);
    }
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__BATCH_CANCEL, 0);
    if (pa == nullptr) {
        /* The queued ids are dropped: the manager frees them itself. */
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_batched__dropped_multi_cb);
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(ORV_E_NOMEM, 0, &report);
        return orv_fs_client_callback_batch_cancel_reset_list_count(e, ORV_E_NOMEM);
    }
    batch_part *b = batch_of(pa);
    // Zeroing clears the flags and leaves items null, which the allocation loop in START tests
    // for.
    memset(b, 0, sizeof(*b));
    b->done = done;
    b->arg1 = arg1;
    b->arg2 = arg2;
    b->entry = e;
    pa->state->state = ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL__START;
    bool counted = false;
    const orv_status_t rc = batch_run(ORV_OK, pa, &counted);
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    // The batch ended without waiting, as with an empty list or no buffer. done gets the result
    // here, and the caller is still told ORV_E_IN_PROGRESS so that it does not handle the same
    // result twice.
    if (done != nullptr)
        done(rc, arg1, arg2);
    batch_uncount(counted);
    return done != nullptr ? ORV_E_IN_PROGRESS : rc;
}

// Also sees failures from before the call, such as a missing buffer, which do not pass through
// CHECK_CALL and its trace.
void orv_fs_client_callback_batch_cancel_cb_walkfunc__closure(orv_status_t status, void *, void *)
{
    if (status != ORV_OK && !orv_fs_client_exception_status_is_quiet(status))
        trace_bc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_BATCH__STOP, 0, (orv_uint64_t)(orv_uint32_t)status);
}

// Does nothing with the result; passing it instead of null is what makes the batch run
// asynchronously.
void orv_fs_client_callback_batch_cancel_cb_insert_into_queue__closure(orv_status_t, void *, void *) {}

// The id is queued only if the manager's entry is found; otherwise the query's error is returned.
// A query that succeeds brings a reference on the entry, which either passes to the list or is
// dropped at the end.
orv_status_t orv_fs_client_callback_batch_cancel_insert_obj(orv_uint64_t mgr_id, const orv_uint8_t *realm_name,
                                                            const orv_stor_obj_id_t *obj_id, orv_fm_cb_id_t cb_id,
                                                            orv_bool_t offline)
{
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    orv_fs_client_callback_fm_table_lock();
    orv_status_t rc = orv_fs_client_callback_fm_table_query(mgr_id, realm_name, &e);
    orv_fs_client_callback_fm_table_unlock();
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_batch_cancel_cb: couldn't find FM data structure (~E)\n", rc);
        return rc;
    }
    ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_batched);
    orv_uint32_t full_seen = 0;
    orv_mutex_lock(&e->batch_cancel_list_lock);
    for (;;) {
        // Checked under the list lock: 128 means full, and a larger count would mean writes past
        // the array.
        ORV_ASSERT_TAG(e->batch_cancel_list_cnt <= ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_MAX,
                       "fm->batch_cancel_list_cnt <= 128");
        if (e->batch_cancel_list_cnt < ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_MAX)
            break;
        full_seen++;
        orv_mutex_unlock(&e->batch_cancel_list_lock);
        // Called without the list lock, since the batch takes that lock itself. The list is
        // emptied before this returns, even on failure, so the loop goes round again only if other
        // threads have refilled it. Offline passes no done function and so waits for the call.
        rc = orv_fs_client_callback_batch_cancel_cb(
            e, offline ? nullptr : orv_fs_client_callback_batch_cancel_cb_insert_into_queue__closure, nullptr,
            nullptr, 0);
        if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
            orv_log(ORV_LOG_WARNING, 0, "fs_client_batch_cancel: cancel_callback_multi failed (~E)\n", rc);
        orv_mutex_lock(&e->batch_cancel_list_lock);
    }
    // Read before the count grows, in the same hold. If the count goes from 0 to 1, the query's
    // reference stays as the list's; if it goes from 5 to 6, the list already has one and ours is
    // dropped below.
    const bool was_empty = e->batch_cancel_list_cnt == 0;
    e->batch_cancel_list[e->batch_cancel_list_cnt].cb_id = cb_id;
    e->batch_cancel_list[e->batch_cancel_list_cnt].obj_id = *obj_id;
    e->batch_cancel_list_cnt++;
    orv_mutex_unlock(&e->batch_cancel_list_lock);
    // Two or more full looks mean that other threads filled the list again between our batch and
    // our insert.
    if (full_seen >= 2)
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_insert_race);
    /* A non-empty list holds exactly one reference on its entry. */
    if (!was_empty)
        _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
    return ORV_OK;
}

orv_status_t orv_fs_client_callback_batch_cancel_cb_insert_into_queue(orv_uint64_t mgr_id,
                                                                      orv_fs_client_cache_orvnode_t *node,
                                                                      const orv_uint8_t *realm_name,
                                                                      orv_fm_cb_id_t cb_id, orv_bool_t offline)
{
    return orv_fs_client_callback_batch_cancel_insert_obj(mgr_id, realm_name, &node->obj_id, cb_id, offline);
}

// Passes the stopping flag, so the list is still sent once the handler is marked as down.
orv_status_t orv_fs_client_callback_batch_cancel_cb_hook(orv_fs_client_callback_fm_table_entry_t *fm)
{
    return orv_fs_client_callback_batch_cancel_cb(fm, orv_fs_client_callback_batch_cancel_cb_walkfunc__closure,
                                                  nullptr, nullptr, ORV_FS_CLIENT_CALLBACK_BATCH_CANCEL_STOPPING);
}
