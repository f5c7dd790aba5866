/* The capability lock: shared or exclusive, synchronous waits on one
 * condition, asynchronous requests queued newest first and granted by the
 * releaser through the alternate-dispatch queue. */
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "net/orv_sock_sys.h"

// Decides who holds a capability's lock and hands it on when a holder lets go. The state is the
// capability's write-locked flag, its shared-holder count and its list of waiting events; one
// mutex and one condition serve all capabilities, and the mutex is taken before the capability's
// spin lock. A request is refused, granted in place, blocked on the condition, or left on the list
// with the answer 55. A release records the hold for the queued requests it picks while still
// under the mutex, and only then dispatches their wakeups, which run the callbacks.
orv_mutex_t orv_fs_client_cap_rw_lock;
orv_cond_t orv_fs_client_cap_rw_cond;
orv_freelist_t *orv_fs_client_cap_lock_wakeup_event_freelist;

static orv_status_t default_alt_dispatch(orv_sock_alt_disp_fun_t fun, void *arg1, void *arg2)
{
    return orv_sock_sys_alt_dispatch_full(nullptr, fun, arg1, arg2, 0);
}
orv_status_t (*orv_fs_client_cap_alt_dispatch)(orv_sock_alt_disp_fun_t, void *, void *) = default_alt_dispatch;

using event_t = orv_fs_client_cap_lock_wakeup_event_t;

static event_t *&waiters_of(orv_fs_client_cap_t *cap)
{
    // The reference names the list head itself, so callers can push through it and the release can
    // unlink the first event like any other.
    return reinterpret_cast<event_t *&>(cap->lock_waiters.next);
}

/* The refusal a marked capability answers (its spin lock taken here). */
static orv_status_t refusal(orv_fs_client_cap_t *cap)
{
    orv_spinlock_lock(&cap->spinlock);
    const orv_uint32_t f = cap->flags;
    orv_spinlock_unlock(&cap->spinlock);
    // The order decides when several marks are set: with both object-gone and load-failed, the
    // caller gets ORV_FS_CLIENT_E_NOENT.
    if (f & ORV_FS_CLIENT_CAP_F_OBJ_GONE)
        return ORV_FS_CLIENT_E_NOENT;
    if (f & ORV_FS_CLIENT_CAP_F_QUOTA_ERROR)
        return ORV_FS_CLIENT_E_CAP_QUOTA;
    if (f & ORV_FS_CLIENT_CAP_F_LOAD_FAILED)
        return ORV_FS_CLIENT_E_CAP_LOAD_FAILED;
    return ORV_OK;
}

/* Grants the lock when it can be had (rw lock held). */
static bool try_grant(orv_fs_client_cap_t *cap, bool shared)
{
    orv_spinlock_lock(&cap->spinlock);
    // A shared request needs only the absence of an exclusive holder; an exclusive one also needs
    // a count of 0. With two shared holders, a third raises the count to 3 and an exclusive
    // request fails.
    bool ok = !(cap->flags & ORV_FS_CLIENT_CAP_F_WRITE_LOCKED) && (shared || cap->shared_holders == 0);
    if (ok) {
        if (shared)
            cap->shared_holders++;
        else
            cap->flags |= ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    }
    orv_spinlock_unlock(&cap->spinlock);
    return ok;
}

orv_status_t orv_fs_client_cap_lock_get(orv_fs_client_cap_t *cap, orv_uint32_t mode,
                                        orv_fs_client_cap_fetch_done_t callback, void *state, void *data)
{
    const bool shared = (mode & ORV_FS_CLIENT_CAP_LOCK_SHARED) != 0;
    orv_mutex_lock(&orv_fs_client_cap_rw_lock);
    // Tested before the grant, so a marked capability is refused even when its lock is free.
    orv_status_t rc = refusal(cap);
    if (rc != ORV_OK) {
        orv_mutex_unlock(&orv_fs_client_cap_rw_lock);
        return rc;
    }
    if (try_grant(cap, shared)) {
        orv_mutex_unlock(&orv_fs_client_cap_rw_lock);
        orv_fs_client_cap_trace(shared ? ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FAST_PATH_LOCK_GET_READ
                                       : ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__FAST_PATH_LOCK_GET_WRITE,
                                cap->orvnode, (orv_uint64_t)(uintptr_t)cap);
        if (shared)
            _orv_fs_client_cap_sanity_check_light(cap, ORV_FILE_LINE);
        return ORV_OK;
    }
    // A request with a callback may still be granted or refused above; its callback is then not
    // called and the return value is the answer.
    if (callback != nullptr) {
        auto *ev = static_cast<event_t *>(orv_freelist_get(orv_fs_client_cap_lock_wakeup_event_freelist));
        if (ev != nullptr) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lock_event__added);
            ev->cap = cap;
            ev->callback = callback;
            ev->state = state;
            ev->data = data;
            ev->mode = mode;
            ev->next = waiters_of(cap);
            waiters_of(cap) = ev;
            /* Once queued the grant may come, and the capability go, on
             * another thread: nothing of it is read after the unlock. */
            orv_fs_client_cache_orvnode_t *node = cap->orvnode;
            orv_mutex_unlock(&orv_fs_client_cap_rw_lock);
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LOCK_GET_QUEUED, node,
                                    (orv_uint64_t)(uintptr_t)cap, mode);
            // The callback may already have run on another thread by the time the caller sees this
            // 55.
            return 55;
        }
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: allocation of cap_lock_wakeup_event failed\n");
    }
    // Also reached with a callback when no event could be allocated: the thread then blocks, and
    // the result is returned instead of passed to the callback. The mutex has been held since the
    // failed grant, so no release can slip in before the wait.
    for (;;) {
        // A broadcast may concern another capability, so both the marks and the grant are tested
        // again after each wakeup.
        orv_cond_wait(&orv_fs_client_cap_rw_cond, &orv_fs_client_cap_rw_lock);
        rc = refusal(cap);
        if (rc != ORV_OK)
            break;
        if (try_grant(cap, shared)) {
            orv_fs_client_cap_trace(shared ? ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LOCK_GET_READ
                                           : ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LOCK_GET_WRITE,
                                    cap->orvnode, (orv_uint64_t)(uintptr_t)cap);
            break;
        }
    }
    orv_mutex_unlock(&orv_fs_client_cap_rw_lock);
    return rc;
}

static void wakeup_disp(void *ev, void *) { orv_fs_client_cap_lock_wakeup(static_cast<event_t *>(ev)); }

void orv_fs_client_cap_lock_release(orv_fs_client_cap_t *cap, orv_uint32_t mode)
{
    const bool shared = (mode & ORV_FS_CLIENT_CAP_LOCK_SHARED) != 0;
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LOCK_RELEASE, cap->orvnode,
                            (orv_uint64_t)(uintptr_t)cap, mode);
    event_t *granted = nullptr;
    orv_mutex_lock(&orv_fs_client_cap_rw_lock);
    orv_spinlock_lock(&cap->spinlock);
    if (shared) {
        if (cap->shared_holders > 0)
            cap->shared_holders--;
        // Only the last shared holder goes on to wake others: from 2 to 1 returns here, from 1 to
        // 0 continues.
        if (cap->shared_holders > 0) {
            orv_spinlock_unlock(&cap->spinlock);
            orv_mutex_unlock(&orv_fs_client_cap_rw_lock);
            return;
        }
    } else {
        cap->flags &= ~ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    }
    // Woken threads need the mutex to go on, so the queued requests below get the lock ahead of
    // them.
    orv_cond_broadcast(&orv_fs_client_cap_rw_cond);
    if (!(cap->flags & ORV_FS_CLIENT_CAP_F_WRITE_LOCKED)) {
        bool shared_exist = cap->shared_holders > 0;
        event_t **pp = &waiters_of(cap);
        event_t **tail = &granted;
        while (*pp != nullptr) {
            event_t *ev = *pp;
            const bool ev_shared = (ev->mode & ORV_FS_CLIENT_CAP_LOCK_SHARED) != 0;
            // With shared, exclusive, shared queued in that order, both shared requests are
            // granted and the exclusive one is passed over. An exclusive request at the head is
            // granted alone.
            if (ev_shared || !shared_exist) {
                if (ev_shared) {
                    // The hold is counted here for the requester, so nobody can take the lock
                    // between this release and its callback.
                    cap->shared_holders++;
                    shared_exist = true;
                } else {
                    cap->flags |= ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
                }
                *pp = ev->next;
                // Unlinking has already moved the next event into *pp, so the walk continues
                // without advancing pp.
                ev->next = nullptr;
                *tail = ev;
                tail = &ev->next;
                if (!ev_shared)
                    break;
                continue;
            }
            pp = &ev->next; /* a blocked exclusive request stays queued */
        }
    }
    orv_spinlock_unlock(&cap->spinlock);
    orv_mutex_unlock(&orv_fs_client_cap_rw_lock);
    // Runs with both locks dropped, because a callback run from here may itself take or release a
    // capability lock.
    while (granted != nullptr) {
        event_t *ev = granted;
        // Read before the dispatch, since the wakeup gives the event back to the freelist.
        granted = ev->next;
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LOCK_RELEASE_AND_WAKEUP, cap->orvnode,
                                (orv_uint64_t)(uintptr_t)cap, ev->mode);
        if (orv_fs_client_cap_alt_dispatch(wakeup_disp, ev, nullptr) == ORV_OK) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lock_event__dispatched_success);
            continue;
        }
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_lock_event__dispatched_failure);
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: failed to alt_dispatch cap-lock requestor\n");
        // The request already holds the lock and must still be told, so its callback runs in the
        // releasing thread, before the release returns.
        orv_fs_client_cap_lock_wakeup(ev);
    }
}

void orv_fs_client_cap_lock_wakeup(orv_fs_client_cap_lock_wakeup_event_t *ev)
{
    // Copied out first because the event goes back to the freelist before the callback runs and
    // may be reused at once.
    orv_fs_client_cap_fetch_done_t callback = ev->callback;
    void *state = ev->state, *data = ev->data;
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__LOCK_WAKEUP, ev->cap->orvnode,
                            (orv_uint64_t)(uintptr_t)ev->cap);
    orv_freelist_put(orv_fs_client_cap_lock_wakeup_event_freelist, ev);
    callback(ORV_OK, state, data);
}
