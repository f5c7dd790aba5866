/*
 * The generic cache's entry lock: an exclusive lock per entry with a FIFO
 * of queued requests, a long-term variant, automatic or caller reload of a
 * stale entry before the grant, the trylock; and the firing of the op
 * handle that waited on a finished load, reload or store.
 *
 * Invariants: the flags and the queue are guarded by the partition mutex;
 * at most one request is granted per pass of the queue; queue processing
 * (ORV_GEN_CACHE_ENT_PROCESSING) keeps a second processor out while it
 * drops the mutex; callbacks never run under the mutex, and lock grants
 * to callbacks always go through the alternate dispatch.
 */
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_trace_records.h"
#include "gen_cache/orv_gen_cache_internal.h"
#include "net/orv_sock.h"

// Head and tail start null together: append and push_head take a null tail as the sign of an empty
// queue, so the two must agree at all times.
void orv_gen_cache_ent_rw_static_init(orv_gen_cache_ent_t *ent)
{
    ent->rw_lock_wait_list = ent->rw_lock_wait_list_tail = nullptr;
    ent->io_op_wait = nullptr;
}

// An entry may go only after its queued requests were answered and
// orv_gen_cache_ent_rw_iodone_prep took the parked I/O handle out. A handle still linked here
// would lose the entry it points to.
void orv_gen_cache_ent_rw_static_clean(orv_gen_cache_ent_t *ent)
{
    GC_ASSERT(ent->rw_lock_wait_list == nullptr);
    GC_ASSERT(ent->io_op_wait == nullptr);
}

// The caller says which lock state it expects. With 0 the entry must be unlocked; with 1 or 2 it
// must be locked, and both lock bits are dropped without any queue processing, which the empty
// queue asserted first makes needless. Another value is logged and leaves the flags alone.
// ORV_GEN_CACHE_ENT_DIRTY is not touched in any case.
void orv_gen_cache_ent_rw_dyn_clean(orv_gen_cache_ent_t *ent, orv_uint8_t lockstate)
{
    GC_ASSERT(ent->rw_lock_wait_list == nullptr);
    GC_ASSERT(!(ent->flags & (ORV_GEN_CACHE_ENT_PROCESSING | ORV_GEN_CACHE_ENT_LONGTERM_WAIT |
                              ORV_GEN_CACHE_ENT_GRANTING)));
    switch (lockstate) {
    case 0:
        GC_ASSERT(!(ent->flags & ORV_GEN_CACHE_ENT_LOCKED));
        break;
    case 1:
    case 2:
        GC_ASSERT(ent->flags & ORV_GEN_CACHE_ENT_LOCKED);
        ent->flags &= ~(ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LONGTERM);
        break;
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: bad lockstate in orv_gen_cache_ent_rw_dyn_clean ent ~p state %u ~S\n",
                ent, (unsigned)lockstate, ORV_GEN_CACHE_STACK);
        break;
    }
}

/* ---- the queue ---- */

static void orv_gen_cache_queue_append(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t *w)
{
    w->u.lock.next = nullptr;
    if (ent->rw_lock_wait_list_tail != nullptr)
        ent->rw_lock_wait_list_tail->u.lock.next = w;
    else
        ent->rw_lock_wait_list = w;
    ent->rw_lock_wait_list_tail = w;
}

// Puts a request back that was popped for a reload attempt, so that it keeps its turn ahead of
// those that queued after it. The tail changes only when the queue was empty.
static void orv_gen_cache_queue_push_head(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t *w)
{
    w->u.lock.next = ent->rw_lock_wait_list;
    ent->rw_lock_wait_list = w;
    if (ent->rw_lock_wait_list_tail == nullptr)
        ent->rw_lock_wait_list_tail = w;
}

// The queue must not be empty: the head is read without a test. The tail is cleared along with the
// last request, or the next append would link onto a handle that has left the queue.
static orv_gen_cache_op_handle_t *orv_gen_cache_queue_pop(orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_op_handle_t *w = ent->rw_lock_wait_list;
    ent->rw_lock_wait_list = w->u.lock.next;
    if (ent->rw_lock_wait_list == nullptr)
        ent->rw_lock_wait_list_tail = nullptr;
    w->u.lock.next = nullptr;
    return w;
}

// Sets LOCKED and DIRTY together; the unlock takes DIRTY off again unless its caller asks to keep
// it. A long-term grant also turns the pending mark (LONGTERM_WAIT) into the held mark (LONGTERM).
static void orv_gen_cache_grant(orv_gen_cache_ent_t *ent, orv_bool_t longterm)
{
    ent->flags |= ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_DIRTY;
    if (longterm) {
        ent->flags |= ORV_GEN_CACHE_ENT_LONGTERM;
        ent->flags &= ~ORV_GEN_CACHE_ENT_LONGTERM_WAIT;
    }
}

/* Hands a dequeued request its outcome (mutex held). */
static void orv_gen_cache_deliver(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t *w, orv_status_t c)
{
    ent->flags |= ORV_GEN_CACHE_ENT_GRANTING;
    /* A refused long-term request must not leave the entry pending. */
    if (w->u.lock.longterm && c != ORV_OK && c != ORV_GEN_CACHE_ERR_CALLER_RELOAD)
        ent->flags &= ~ORV_GEN_CACHE_ENT_LONGTERM_WAIT;
    // Timing and trace read the handle, so they come before the hand-over: once dispatched or
    // signalled, its receiver may free it.
    orv_gen_cache_op_handle_end_timing(w, c == ORV_OK);
    ORV_GEN_CACHE_TRACE(ent->cache, ORV_GEN_CACHE_TRACE_CALLS, 5, orv_gen_cache_trace_fmt({5}), w->u.lock.res);
    // A callback request gets its result written here, and the dispatch uses the storage inside
    // the handle. A blocked caller gets only the status; it fills in its result itself after
    // waking in orv_gen_cache_ent_lock_body.
    if (orv_completion_is_set(&w->u.lock.cb)) {
        *w->u.lock.res = {c, ent};
        orv_sock_alt_dispatch_noalloc(&w->alt, orv_gen_cache_ent_lock_grant_w_alt, ent, w);
    } else {
        // done is set under the mutex the waiter tests it with, so the signal cannot fall between
        // that test and the wait. After the unlock the handle belongs to the waiter and is not
        // touched again.
        orv_mutex_lock(&w->lock);
        w->u.lock.status = c;
        w->u.lock.done = ORV_TRUE;
        orv_cond_signal(&w->cond);
        orv_mutex_unlock(&w->lock);
    }
    ent->flags &= ~ORV_GEN_CACHE_ENT_GRANTING;
}

void orv_gen_cache_ent_lock_grant_w_alt(void *ent, void *op)
{
    (void)ent;
    // The completion and the result pointer live in the handle, so they are copied out before it
    // is freed; the callback then runs with the handle already given back.
    auto *w = (orv_gen_cache_op_handle_t *)op;
    orv_completion_t cb = w->u.lock.cb;
    orv_gen_cache_op_res_t *res = w->u.lock.res;
    orv_gen_cache_op_handle_free(w);
    orv_completion_fire_once(&cb, res);
}

// Called and left with the partition mutex held, but the mutex may be dropped in between. A caller
// therefore holds a reference on the entry and must not rely on flags or queue it read before the
// call. With I/O under way or another processor active it returns at once, and the queue waits for
// a later call.
void orv_gen_cache_ent_rw_process_may_tmp_drop_gen_cache_partition_lock(orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    if (ent->flags & (ORV_GEN_CACHE_ENT_IO_BITS | ORV_GEN_CACHE_ENT_PROCESSING))
        return;
    ent->flags |= ORV_GEN_CACHE_ENT_PROCESSING;
    // Both last for the whole pass, not for one request: a reload started for the first request
    // also counts for those behind it.
    orv_bool_t reload_started = ORV_FALSE;
    int nomem_attempts = 0;
    for (;;) {
        orv_gen_cache_op_handle_t *w = ent->rw_lock_wait_list;
        if (w == nullptr)
            break;
        orv_uint32_t f = ent->flags;
        orv_bool_t busy = orv_gen_cache_ent_busy_for(ent, w->u.lock.arg);
        // A failed last I/O makes an entry stale even without INVALID. Only a caller-reload
        // request reacts to that by itself. A cache-reload request on an entry that is neither
        // INVALID nor busy falls through to the last case and is answered with the stored
        // io_status.
        orv_bool_t stale = (f & ORV_GEN_CACHE_ENT_INVALID) || ent->io_status != ORV_OK;
        orv_bool_t reload;
        if (!(f & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING)) && stale &&
            !w->u.lock.cache_reload) {
            reload = ORV_TRUE;
        } else if (!(f & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_RELOADING)) &&
                   ((f & ORV_GEN_CACHE_ENT_INVALID) || busy)) {
            // A reload begun in this pass has already failed, so its error is the answer and no
            // second one is tried. The same holds for further cache-reload requests in the queue:
            // with three of them waiting, one failed reload answers all three.
            if (w->u.lock.cache_reload && reload_started && ent->io_status != ORV_OK) {
                orv_gen_cache_queue_pop(ent);
                orv_gen_cache_deliver(ent, w, ent->io_status);
                continue;
            }
            /* One reload per pass: an entry still busy after a good reload
             * is granted rather than reloaded again and again. */
            reload = !(w->u.lock.cache_reload && reload_started);
        } else {
            reload = ORV_FALSE;
        }

        if (reload && (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN)) {
            /* No reload starts in a cache that shuts down: the request
             * is answered as a new one would be. */
            orv_gen_cache_queue_pop(ent);
            orv_gen_cache_deliver(ent, w, ORV_GEN_CACHE_ERR_SHUTTING_DOWN);
            continue;
        }
        if (!reload) {
            // The entry is held or in I/O. Stopping is enough, since the unlock and the completion
            // of the I/O both call this procedure again.
            if (f & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_IO_BITS))
                break;
            orv_gen_cache_queue_pop(ent);
            // ORV_GEN_CACHE_ERR_CALLER_RELOAD counts as a grant too. After a grant the LOCKED bit
            // ends the next round at the test above, which is what limits a pass to one grant. A
            // refusal sets no lock bit, so the loop goes on to the next request.
            orv_status_t c = ent->io_status;
            if (c == ORV_OK || c == ORV_GEN_CACHE_ERR_CALLER_RELOAD)
                orv_gen_cache_grant(ent, w->u.lock.longterm);
            orv_gen_cache_deliver(ent, w, c);
            continue;
        }

        ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_QUEUE, 20, orv_gen_cache_trace_fmt({2, 5, 4, 2, 2, 7}),
                            cache->cache_id, ent, (orv_uint64_t)orv_thread_self_id(), f,
                            (orv_uint32_t)w->u.lock.cache_reload, ent->io_status);
        orv_status_t rc;
        if (w->u.lock.cache_reload) {
            // orv_gen_cache_ent_auto_reload is entered with the partition mutex held and comes
            // back without it, hence the relock after it. The request stays at the head of the
            // queue meanwhile and is popped in a later round, once the outcome is known.
            rc = orv_gen_cache_ent_auto_reload(ent, ORV_TRUE, w->u.lock.arg, w->u.lock.arg2);
            orv_gen_cache_partition_lock_by_partition(p);
            if (rc != ORV_OK && rc != ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM)
                break; /* the reload could not start: wait for the next event */
        } else {
            // Here the request is off the queue during the call, so each way out below must either
            // deliver it or push it back; otherwise its caller would wait forever.
            orv_gen_cache_queue_pop(ent);
            rc = orv_gen_cache_ent_auto_reload(ent, ORV_FALSE, w->u.lock.arg, w->u.lock.arg2);
            orv_gen_cache_partition_lock_by_partition(p);
            // This code is the success of a caller reload: the requester gets the lock and is told
            // to load the entry itself.
            if (rc == ORV_GEN_CACHE_ERR_CALLER_RELOAD) {
                orv_gen_cache_grant(ent, w->u.lock.longterm);
                orv_gen_cache_deliver(ent, w, ORV_GEN_CACHE_ERR_CALLER_RELOAD);
                continue;
            }
            // The entry may have gone to a long-term holder while the mutex was dropped. A
            // short-term request is then refused, as a new one is in orv_gen_cache_ent_lock_body,
            // because the unlock of a long-term lock asserts an empty queue.
            if (rc != ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM && !w->u.lock.longterm &&
                (ent->flags & ORV_GEN_CACHE_ENT_LONGTERM)) {
                orv_gen_cache_deliver(ent, w, ORV_GEN_CACHE_ERR_LONGTERM);
                continue;
            }
            orv_gen_cache_queue_push_head(ent, w);
            if (rc != ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM)
                break; /* the reload could not start: wait for the next event */
        }
        if (rc == ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM) {
            if (++nomem_attempts > 5) {
                ent->io_status = ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM;
                continue;
            }
            // PROCESSING is given up before the mutex is, so that other threads can work on the
            // queue during the reclaim, which may take long.
            ent->flags &= ~ORV_GEN_CACHE_ENT_PROCESSING;
            orv_gen_cache_partition_unlock_by_partition(p);
            orv_mem_reclaim_memory_ret(2 * sizeof(orv_gen_cache_op_handle_t), nomem_attempts);
            orv_gen_cache_partition_lock_by_partition(p);
            // Someone else took over during the reclaim. If PROCESSING is set it is now theirs, so
            // this return must not go through the clearing at the end.
            if (ent->flags & (ORV_GEN_CACHE_ENT_IO_BITS | ORV_GEN_CACHE_ENT_PROCESSING))
                return;
            ent->flags |= ORV_GEN_CACHE_ENT_PROCESSING;
            continue;
        }
        // Only a cache reload that started gets here; the other outcomes have left the loop or
        // gone round again.
        reload_started = ORV_TRUE;
    }
    // The mutex has been held since the last look at the queue, so a request appended later finds
    // the flag clear and can process the queue itself.
    ent->flags &= ~ORV_GEN_CACHE_ENT_PROCESSING;
}

/* ---- lock, trylock, unlock ---- */

orv_status_t orv_gen_cache_ent_lock_try_internal(orv_gen_cache_ent_t *ent, void *arg, orv_uint32_t flags)
{
    // Never queues. The partition mutex is held on entry and on return, but the caller-reload path
    // lets go of it in between, so the caller must not carry entry state across the call.
    if (flags & ~(ORV_GEN_CACHE_LOCK_LONGTERM | ORV_GEN_CACHE_LOCK_CALLER_RELOAD))
        return ORV_GEN_CACHE_ERR_BAD_LOCK_FLAGS;
    orv_gen_cache_t *cache = ent->cache;
    if (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN)
        return ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
    orv_status_t rc = ORV_OK;
    if (ent->io_status == ORV_OK) {
        // Waiters alone are enough to refuse, even when the entry is unlocked at this moment: a
        // trylock does not overtake the queue.
        if ((ent->flags & (ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_IO_BITS | ORV_GEN_CACHE_ENT_LOCKED |
                           ORV_GEN_CACHE_ENT_LONGTERM | ORV_GEN_CACHE_ENT_LONGTERM_WAIT |
                           ORV_GEN_CACHE_ENT_PROCESSING)) ||
            orv_gen_cache_ent_busy_for(ent, arg) || ent->rw_lock_wait_list != nullptr)
            return ORV_GEN_CACHE_ERR_WOULD_BLOCK;
    } else {
        // After a failed I/O only a caller willing to reload the entry itself can get the lock;
        // others would receive an entry without good content.
        if (!(flags & ORV_GEN_CACHE_LOCK_CALLER_RELOAD) ||
            (ent->flags & (ORV_GEN_CACHE_ENT_IO_BITS | ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_PROCESSING)))
            return ORV_GEN_CACHE_ERR_WOULD_BLOCK;
        // PROCESSING stands in for the lock while the reload call drops the mutex: the fast path
        // of orv_gen_cache_ent_lock_body and the queue processing both stay away from an entry
        // that carries it.
        ent->flags |= ORV_GEN_CACHE_ENT_PROCESSING;
        rc = orv_gen_cache_ent_auto_reload(ent, ORV_FALSE, arg, nullptr);
        orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
        ent->flags &= ~ORV_GEN_CACHE_ENT_PROCESSING;
        if (rc != ORV_GEN_CACHE_ERR_CALLER_RELOAD) {
            GC_ASSERT(rc != ORV_OK);
            return ORV_GEN_CACHE_ERR_WOULD_BLOCK;
        }
    }
    // rc is ORV_OK or ORV_GEN_CACHE_ERR_CALLER_RELOAD here, and the lock is held in both cases, so
    // a caller must unlock after either.
    orv_gen_cache_grant(ent, (flags & ORV_GEN_CACHE_LOCK_LONGTERM) != 0);
    return rc;
}

orv_status_t orv_gen_cache_ent_lock_try(orv_gen_cache_ent_t *ent, orv_uint32_t flags)
{
    if (flags & ~(ORV_GEN_CACHE_LOCK_LONGTERM | ORV_GEN_CACHE_LOCK_CALLER_RELOAD))
        return ORV_GEN_CACHE_ERR_BAD_LOCK_FLAGS;
    orv_gen_cache_partition_t *p = ent->cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    // This form has no argument to hand to an ent_busy hook, so a cache that has the hook always
    // gets the would-block answer.
    orv_status_t rc = ent->cache->ops->ent_busy != nullptr ? ORV_GEN_CACHE_ERR_WOULD_BLOCK
                                                           : orv_gen_cache_ent_lock_try_internal(ent, nullptr, flags);
    orv_gen_cache_partition_unlock_by_partition(p);
    return rc;
}

// Two kinds of outcome. Decided at once: the status is returned and also stored in *res (except
// when the module is not initialized), and cb does not run. Queued: with cb the return is
// ORV_E_IN_PROGRESS, even if the processing below granted the request straight away, and cb brings
// the result; without cb the call blocks until delivery.
static orv_status_t orv_gen_cache_ent_lock_body(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                                void *cb_arg, void *cb_arg2, orv_gen_cache_op_cb_t cb,
                                                orv_gen_cache_op_res_t *res)
{
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_bool_t longterm = (flags & ORV_GEN_CACHE_LOCK_LONGTERM) != 0;
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_CALLS, 4, orv_gen_cache_trace_fmt({2, 5, 2}), cache->cache_id, ent,
                        flags);
    orv_gen_cache_op_handle_t *op = nullptr;
    orv_bool_t wait_ref = ORV_FALSE;
    orv_status_t rc;
    orv_gen_cache_partition_lock_by_partition(p);
    // At most two rounds. The handle is allocated with the mutex dropped, so everything is tested
    // anew afterwards: if the holder unlocked meanwhile, the second round takes the fast path and
    // the unused handle is freed at the end.
    for (;;) {
        if (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN) {
            rc = ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
            goto decided;
        }
        // LONGTERM needs no test of its own because it is granted and cleared together with
        // LOCKED. A short-term request may pass waiters here, while a long-term one goes ahead
        // only with an empty queue.
        if (!(ent->flags & (ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_IO_BITS | ORV_GEN_CACHE_ENT_LOCKED |
                            ORV_GEN_CACHE_ENT_LONGTERM_WAIT | ORV_GEN_CACHE_ENT_PROCESSING)) &&
            !orv_gen_cache_ent_busy_for(ent, arg) && ent->io_status == ORV_OK &&
            (!longterm || ent->rw_lock_wait_list == nullptr)) {
            orv_gen_cache_grant(ent, longterm);
            if (orv_gen_cache_has_stats(cache))
                cache->stats.lock_fastpath++;
            rc = ORV_OK;
            goto decided;
        }
        // Nobody queues behind a long-term holder or a pending long-term request. With short
        // requests A and B queued and then a long-term L, a newcomer D is refused, so L is last in
        // line and the queue is empty when it gets the lock.
        if (ent->flags & (ORV_GEN_CACHE_ENT_LONGTERM | ORV_GEN_CACHE_ENT_LONGTERM_WAIT)) {
            rc = ORV_GEN_CACHE_ERR_LONGTERM;
            goto decided;
        }
        // Keeps the entry alive while the mutex is dropped for the allocation and the wait.
        // wait_ref makes sure it is taken once over both rounds.
        if (!wait_ref) {
            _orv_gen_cache_ent_reference_lock_held(ent);
            wait_ref = ORV_TRUE;
        }
        if (op != nullptr)
            break;
        orv_gen_cache_partition_unlock_by_partition(p);
        op = orv_gen_cache_op_handle_alloc(ORV_TRUE);
        orv_gen_cache_partition_lock_by_partition(p);
        if (op == nullptr) {
            rc = ORV_GEN_CACHE_ERR_NOMEM;
            goto decided;
        }
    }

    op->is_store = op->is_reload = ORV_FALSE;
    op->u.lock.cb = orv_completion_res(cb, cb_arg, cb_arg2);
    op->u.lock.arg = arg;
    op->u.lock.arg2 = arg2;
    op->u.lock.ent = ent;
    op->u.lock.res = res;
    op->u.lock.done = ORV_FALSE;
    op->u.lock.longterm = longterm;
    op->u.lock.cache_reload = (flags & ORV_GEN_CACHE_LOCK_CALLER_RELOAD) == 0;
    op->u.lock.status = ORV_GEN_CACHE_IN_PROGRESS;
    orv_gen_cache_op_handle_time(cache, op, &cache->stats.lock_stall, nullptr);
    orv_gen_cache_queue_append(ent, op);
    // Must be set before the processing, which turns it into LONGTERM on a grant or clears it on a
    // refusal; set afterwards, it would stay on an entry with no request pending.
    if (longterm)
        ent->flags |= ORV_GEN_CACHE_ENT_LONGTERM_WAIT;
    orv_gen_cache_ent_rw_process_may_tmp_drop_gen_cache_partition_lock(ent);
    // With a callback, op is off limits from here on: its grant may already have run on the
    // alternate dispatch and freed it.
    if (cb != nullptr) {
        _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
        orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_E_IN_PROGRESS;
    }
    // The partition mutex goes before the wait, since whoever delivers the outcome needs it. The
    // request may have been answered during the processing above; done is then already set and the
    // loop does not wait.
    orv_gen_cache_partition_unlock_by_partition(p);
    orv_mutex_lock(&op->lock);
    while (!op->u.lock.done)
        orv_cond_wait(&op->cond, &op->lock);
    orv_mutex_unlock(&op->lock);
    rc = op->u.lock.status;
    *res = {rc, ent};
    orv_gen_cache_op_handle_free(op);
    // Only the reference of the wait is dropped. The lock carries none, so the caller's own
    // reference has to keep the entry while it is locked.
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
    return rc;

// Reached with the partition mutex held. A handle present here was never queued, so no one else
// knows it and it can be freed after the mutex is released.
decided:
    *res = {rc, ent};
    if (wait_ref)
        _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
    orv_gen_cache_partition_unlock_by_partition(p);
    if (op != nullptr)
        orv_gen_cache_op_handle_free(op);
    return rc;
}

orv_status_t orv_gen_cache_ent_lock(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                    void *cb_arg, void *cb_arg2, orv_gen_cache_op_cb_t cb,
                                    orv_gen_cache_op_res_t *res)
{
    // Refused before *res is written, so a caller passing bad flags has to look at the return
    // value.
    if (flags & ~(ORV_GEN_CACHE_LOCK_LONGTERM | ORV_GEN_CACHE_LOCK_CALLER_RELOAD))
        return ORV_GEN_CACHE_ERR_BAD_LOCK_FLAGS;
    // Only calls that can block are recorded. The answer is kept so that the end record is written
    // exactly when the begin record was, even if tracing is switched in between.
    orv_bool_t traced = cb == nullptr && orv_trace_module_is_on(&orv_trace_sync_call_ctrl, ~0ull);
    if (traced)
        _orv_trace_sync_call(orv_trace_module_id(&orv_trace_sync_call_ctrl), 0x1a, "lock", ent->cache->name, ORV_TRUE);
    orv_status_t rc = orv_gen_cache_ent_lock_body(ent, flags, arg, arg2, cb_arg, cb_arg2, cb, res);
    if (traced)
        _orv_trace_sync_call(orv_trace_module_id(&orv_trace_sync_call_ctrl), 0x1a, "lock", ent->cache->name,
                             ORV_FALSE);
    return rc;
}

/* A loaded entry left dirty by its unlock: logged. */
[[gnu::cold]] static void orv_gen_cache_unlock_dirty_log(orv_gen_cache_ent_t *ent, const char *file, int line)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: dirty cache entry ~p unlocked in cache ~p (%s) from ~S / %s:%d\n", ent,
            ent->cache, ent->cache->name, ORV_GEN_CACHE_STACK, file, line);
}

/* The lock's bits of an unlock (the entry locked). */
static inline void orv_gen_cache_unlock_bits(orv_gen_cache_ent_t *ent, orv_bool_t keep_dirty, const char *file, int line)
{
    /* The flags in a register, stored once. */
    orv_uint32_t f = ent->flags;
    if (f & ORV_GEN_CACHE_ENT_LONGTERM) {
        GC_ASSERT(ent->rw_lock_wait_list == nullptr);
        f &= ~(ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LONGTERM | ORV_GEN_CACHE_ENT_LONGTERM_WAIT);
    } else {
        f &= ~ORV_GEN_CACHE_ENT_LOCKED;
    }
    if (!keep_dirty)
        f &= ~ORV_GEN_CACHE_ENT_DIRTY;
    ent->flags = f;
    // DIRTY on an entry whose last I/O failed is not reported; only one that counts as loaded is.
    if ((f & ORV_GEN_CACHE_ENT_DIRTY) && ent->io_status == ORV_OK)
        orv_gen_cache_unlock_dirty_log(ent, file, line);
}

void _orv_gen_cache_ent_unlock(orv_gen_cache_ent_t *ent, orv_bool_t lock_held, orv_bool_t keep_dirty,
                               orv_bool_t release_ref, const char *file, int line)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    if (!lock_held)
        _orv_gen_cache_partition_lock_by_partition(p, file, line);
    // Comes first, while the entry is still locked and before a last release can count dyn_size as
    // reclaimable memory.
    orv_gen_cache_call_dyn_size_update(ent);
    const orv_int32_t count = release_ref ? 2 : 1;
    // The full path takes one temporary reference, so count is that one plus the caller's when
    // release_ref is set. With refcnt 1 and release_ref, left is 1 + 1 - 2 = 0 and the last
    // release runs. With refcnt 0 and release_ref, 0 + 1 >= 2 fails, which keeps left from going
    // negative here.
    if ((ent->flags & (ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_LONGTERM | ORV_GEN_CACHE_ENT_ORPHAN)) ==
            ORV_GEN_CACHE_ENT_LOCKED &&
        ent->rw_lock_wait_list == nullptr && ent->refcnt + 1 >= count) {
        /* The common unlock (a short-term lock, no waiters, a live cache):
         * what the full path below does with its temporary reference and
         * its release, without either; one test for both trace records. */
        const bool traced = ORV_GEN_CACHE_TRACE_ON(cache, ORV_GEN_CACHE_TRACE_CALLS);
        ORV_GEN_CACHE_TRACE_IF(traced, 6, orv_gen_cache_trace_fmt({6, 5}), cache->name, ent);
        orv_gen_cache_unlock_bits(ent, keep_dirty, file, line);
        const orv_int32_t left = ent->refcnt + 1 - count;
        ent->refcnt = left;
        if (left == 0)
            orv_gen_cache_ent_last_release(cache, ent, ORV_FALSE);
        ORV_GEN_CACHE_TRACE_IF(traced, 7, orv_gen_cache_trace_fmt({2, 5}), cache->cache_id, ent);
        if (!lock_held)
            orv_gen_cache_partition_unlock_by_partition(p);
        return;
    }
    /* A temporary entry reference; a cache reference too when the queue
     * is processed, which may drop the mutex. An entry its destroyed cache
     * left to its holders takes none: that cache's count is 0 for good,
     * and the entry's own reference keeps it until the last release. */
    ent->refcnt++;
    orv_bool_t cache_ref = ent->rw_lock_wait_list != nullptr && !(ent->flags & ORV_GEN_CACHE_ENT_ORPHAN);
    if (cache_ref)
        orv_gen_cache_reference(cache);
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_CALLS, 6, orv_gen_cache_trace_fmt({6, 5}), cache->name, ent);
    if (!(ent->flags & ORV_GEN_CACHE_ENT_LOCKED)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "gen_cache: attempt to unlock ent ~p flags 0x~x that is not locked -- this is a bug in the CALLER of "
                "gen_cache, not in gen_cache, ~S",
                ent, ent->flags, ORV_GEN_CACHE_STACK);
        // Only the temporary reference goes back: the flags stay as they are, and the caller's
        // reference is kept even when release_ref was set.
        _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, cache_ref, 1, file, line);
    } else {
        // The lock bit has to be off before the queue is processed, or the processing would stop
        // at once and the waiters would get no turn.
        orv_gen_cache_unlock_bits(ent, keep_dirty, file, line);
        if (ent->rw_lock_wait_list != nullptr)
            orv_gen_cache_ent_rw_process_may_tmp_drop_gen_cache_partition_lock(ent);
        _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, cache_ref, count, file, line);
    }
    if (!lock_held)
        orv_gen_cache_partition_unlock_by_partition(p);
}

/* ---- completion firing ---- */

void orv_gen_cache_ent_rw_iodone_prep(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t **op_p)
{
    *op_p = ent->io_op_wait;
    // Cleared so that the same handle cannot be fired twice. The caller receives null when nobody
    // was waiting on the I/O.
    ent->io_op_wait = nullptr;
}

/* After the caller's callback ran: the queue, then the firing's entry
 * and cache references. */
static void orv_gen_cache_iodone_finish(orv_gen_cache_ent_t *ent)
{
    // Read before the release below, which may be the entry's last. The cache reference goes at
    // the very end, after the mutex, because the cache and its partition are used until then.
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    orv_gen_cache_ent_rw_process_may_tmp_drop_gen_cache_partition_lock(ent);
    _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
    orv_gen_cache_partition_unlock_by_partition(p);
    orv_gen_cache_release_deferred(cache);
}

/* Delivers a reload's or store's outcome to its callback; carries the
 * firing's entry and cache references. */
static void orv_gen_cache_iodone_callback(orv_gen_cache_op_handle_t *op)
{
    // Status, completion and result pointer are copied out because the handle is freed before the
    // callback runs. The entry outlives the release of the handle's reference through the one
    // orv_gen_cache_ent_rw_iodone_fire took.
    orv_gen_cache_ent_t *ent = op->u.io.ent;
    orv_gen_cache_t *cache = ent->cache;
    orv_status_t status = op->u.io.status;
    _orv_gen_cache_ent_release(ent, ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE); /* the handle's */
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_IO, 12, orv_gen_cache_trace_fmt({2, 5, 5, 7}), cache->cache_id,
                        ent, op->u.io.res, status);
    // The two kinds of operation have different result types behind the same pointer, so is_store
    // must match what the caller passed in.
    if (op->is_store)
        *(orv_gen_cache_res_t *)op->u.io.res = {ent, status, 0};
    else
        *(orv_gen_cache_op_res_t *)op->u.io.res = {status, ent};
    orv_completion_t cb = op->u.io.cb;
    void *res = op->u.io.res;
    orv_gen_cache_op_handle_free(op);
    orv_completion_fire_once(&cb, res);
    orv_gen_cache_iodone_finish(ent);
}

void orv_gen_cache_ent_iodone_reload_alt(void *op, void *)
{
    orv_gen_cache_iodone_callback((orv_gen_cache_op_handle_t *)op);
}

void orv_gen_cache_ent_iodone_store_alt(void *op, void *)
{
    orv_gen_cache_iodone_callback((orv_gen_cache_op_handle_t *)op);
}

void orv_gen_cache_ent_rw_iodone_fire(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t **op_p,
                                      orv_status_t status)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_op_handle_t *op = *op_p;
    *op_p = nullptr;
    orv_gen_cache_partition_lock_by_partition(p);
    // Both references last until orv_gen_cache_iodone_finish, which may run later on the alternate
    // dispatch; without them the entry or its cache could be gone by then.
    _orv_gen_cache_ent_reference_lock_held(ent);
    orv_gen_cache_reference(cache);
    if (op != nullptr)
        orv_gen_cache_op_handle_end_timing(op, status == ORV_OK);
    // One reference is the handle's, the other the one just taken.
    if (op != nullptr && (op->is_reload || op->is_store))
        GC_ASSERT(ent->refcnt >= 2);
    orv_gen_cache_partition_unlock_by_partition(p);

    // A handle that is neither a reload nor a store has no result to deliver here. It is freed,
    // and the entry's lock queue is still processed at the end.
    if (op != nullptr && !op->is_reload && !op->is_store) {
        orv_gen_cache_op_handle_free(op);
        op = nullptr;
    }
    if (op != nullptr) {
        op->u.io.status = status;
        if (orv_completion_is_set(&op->u.io.cb)) {
            // When the thread recorded in the handle is the one completing the I/O, the callback
            // goes through the alternate dispatch instead of running inside that thread's current
            // call; on another thread it runs directly.
            if (op->u.io.tid == orv_thread_self_id())
                orv_sock_alt_dispatch_noalloc(&op->alt,
                                              op->is_store ? orv_gen_cache_ent_iodone_store_alt
                                                           : orv_gen_cache_ent_iodone_reload_alt,
                                              op, nullptr);
            else
                orv_gen_cache_iodone_callback(op);
            // The callback path does the finishing and may already have dropped the references, so
            // neither op nor ent may be touched after it.
            return;
        }
        // The result is stored before done is set and under the handle's mutex, so a woken waiter
        // finds it complete. The handle is neither freed nor its entry reference dropped on this
        // path.
        orv_mutex_lock(&op->lock);
        if (op->is_store)
            *(orv_gen_cache_res_t *)op->u.io.res = {ent, status, 0};
        else
            *(orv_gen_cache_op_res_t *)op->u.io.res = {status, ent};
        op->u.io.done = ORV_TRUE;
        orv_cond_signal(&op->cond);
        orv_mutex_unlock(&op->lock);
    }
    orv_gen_cache_iodone_finish(ent);
}
