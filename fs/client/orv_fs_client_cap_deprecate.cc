/* Deprecation of capabilities (one, or an orvnode's), the waiters of an
 * orvnode's deprecated list, and the move of a capability back from it. */
#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"

using waiter_t = orv_fs_client_cap_deprecate_waiter_t;

static orv_fs_client_cap_t *deprecate_cap_of(void *p) { return static_cast<orv_fs_client_cap_t *>(p); }

// Called when a deprecation has queued a waiter, on the deprecating thread with
// orv_fs_client_cap_lists_lock held, before that thread waits or returns. Null means no call.
void (*orv_fs_client_cap_deprecate_queued_hook)(orv_fs_client_cache_orvnode_t *node);

/* The capability marks a deprecation's flags ask for. */
static orv_uint32_t marks_of(orv_uint32_t flags, bool single)
{
    // Both kinds of deprecation share the first three marks. The rest depend on single: one
    // capability takes the scrub and overlap marks, an orvnode's capabilities take a reason mark.
    orv_uint32_t m = 0;
    if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_EXPIRED)
        m |= ORV_FS_CLIENT_CAP_F_EXPIRED;
    if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_NO_EX_ATTRS)
        m |= ORV_FS_CLIENT_CAP_F_NO_EX_ATTRS;
    if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_NO_CACHE)
        m |= ORV_FS_CLIENT_CAP_F_NO_CACHE;
    if (single) {
        if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND)
            m |= ORV_FS_CLIENT_CAP_F_SCRUB_ASYNC;
        if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_OVERLAP)
            m |= ORV_FS_CLIENT_CAP_F_OVERLAP;
        return m;
    }
    // At most one reason is recorded and the first match wins: flags with both REASON_1 and
    // SAM_ERROR yield only CB_REASON_1.
    if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_REASON_1)
        m |= ORV_FS_CLIENT_CAP_F_CB_REASON_1;
    else if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_REASON_2)
        m |= ORV_FS_CLIENT_CAP_F_CB_REASON_2;
    else if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_REASON_3)
        m |= ORV_FS_CLIENT_CAP_F_CB_REASON_3;
    else if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_SAM_ERROR)
        m |= ORV_FS_CLIENT_CAP_F_SAM_ERROR;
    return m;
}

// Marks the capability FREEING, so that later deprecation passes skip it, then detaches its
// timeout. Nothing is checked here: callers first establish that refcnt is 0 and FREEING is clear.
// The spinlock is released before the timeout is detached.
void orv_fs_client_cap_claim(orv_fs_client_cap_t *cap)
{
    orv_spinlock_lock(&cap->spinlock);
    cap->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
    orv_spinlock_unlock(&cap->spinlock);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__CAP_FREEING_MARKED, cap->orvnode,
                            (orv_uint64_t)(uintptr_t)cap);
    orv_fs_client_cap_detach_timeout(cap);
}

// On entry, a nonzero *lock_inout makes this function take and release
// orv_fs_client_cap_lists_lock itself; zero means the caller already holds it. On return, 1 means
// the caller's lock was dropped and retaken, so a list position it remembered may be stale; 0
// means this function did not drop it.
orv_status_t orv_fs_client_cap_deprecate_single_cap(orv_fs_client_cap_t *cap, orv_uint32_t flags,
                                                    orv_uint32_t *lock_inout)
{
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate__overlap);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_SINGLE_CAP, cap->orvnode,
                            (orv_uint64_t)(uintptr_t)cap, flags);
    const bool take = *lock_inout != 0;
    if (take)
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    *lock_inout = 0;
    orv_spinlock_lock(&cap->spinlock);
    // A capability that is still referenced gets only these marks, and its teardown is left for
    // later. Only an unreferenced one that nobody has claimed goes further here.
    cap->flags |= ORV_FS_CLIENT_CAP_F_RETIRE | marks_of(flags, true);
    const bool claim = cap->refcnt == 0 && !(cap->flags & ORV_FS_CLIENT_CAP_F_FREEING);
    orv_spinlock_unlock(&cap->spinlock);
    // Claiming is allowed only when the caller holds the lists lock. A call that asked for the
    // lock to be taken must not find an unreferenced, unclaimed capability.
    if (claim) {
        if (take)
            orv_assert_failed("drop_cap_lists_lock_in == ((orv_bool_t)0)", nullptr, ORV_FILE_LINE);
        orv_fs_client_cap_claim(cap);
        // A write capability with an attached map is scrubbed with the lists lock released, which
        // is what *lock_inout reports. Every other claimed capability is cleaned up under the
        // lock.
        if (orv_fs_client_cap_is_write(cap) && (orv_fs_client_cap_flags(cap) & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)) {
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            orv_fs_client_cap_scrub_single_cap(cap);
            orv_mutex_lock(&orv_fs_client_cap_lists_lock);
            *lock_inout = 1;
        } else {
            orv_fs_client_cap_scrub__cleanup_no_lock(ORV_OK, cap);
        }
    }
    if (take)
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return ORV_OK;
}

// The empty body serves as a marker. Being non-null, it steers a background deprecation away from
// the blocking wait, and its address lets the wake-up code recognise such a waiter and put it back
// without dispatching it.
void orv_fs_client_cap_deprecate_caps_on_orvnode_background(orv_status_t, void *, void *) {}

// Returns ORV_OK when nothing has to be waited for, 55 when a waiter with a callback was queued,
// and otherwise the status of a blocking wait. The callback runs only after a queued return, never
// when the work finishes within the call. Read capabilities are not waited for: referenced ones
// are just marked.
orv_status_t orv_fs_client_cap_deprecate_caps_on_orvnode(orv_fs_client_cache_orvnode_t *node,
                                                         orv_fs_client_cap_t *except, orv_uint32_t flags,
                                                         orv_fs_client_cap_fetch_done_t callback, void *state,
                                                         void *data)
{
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate);
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_CAPS__START, node, flags);
    // Clearing WCAPS for other orvnode types sends them down the read path, which returns before
    // u.file is touched.
    const bool file = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    if (!file)
        flags &= ~(ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS | ORV_FS_CLIENT_CAP_DEPRECATE_CLEAR_PENDING);
    if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_BACKGROUND) {
        ORV_ASSERT(callback == nullptr);
        callback = orv_fs_client_cap_deprecate_caps_on_orvnode_background;
    }
    const bool reads = (flags & ORV_FS_CLIENT_CAP_DEPRECATE_RCAPS) != 0;
    const bool writes = (flags & ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS) != 0;
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // The fast paths leave before a waiter is allocated. They test the lists under the lock, so
    // the answer holds at that moment.
    if (node->cap_list.next == nullptr && node->deprecated_cap_list.next == nullptr) {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate__fastpath_no_caps);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return ORV_OK;
    }
    if ((flags & 3) == 1 && !orv_fs_client_cap_list_has_cap(&node->cap_list, 1)) {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate__fastpath_no_rcaps);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return ORV_OK;
    }
    // An empty deprecated list is required here too, because write capabilities moved there by an
    // earlier deprecation still have to be finished and waited for.
    if ((flags & 3) == 2 && node->deprecated_cap_list.next == nullptr &&
        !orv_fs_client_cap_list_has_cap(&node->cap_list, 2)) {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate__fastpath_no_wcaps);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        return ORV_OK;
    }
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate_caps__added);
    waiter_t *waiter = nullptr;
    if (writes) {
        // Taken before any capability is moved or marked, so a failure returns with both lists as
        // they were.
        waiter = static_cast<waiter_t *>(orv_fs_client_cache_orvnode_deprecate_caps_waiter_get());
        if (waiter == nullptr) {
            orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
            return 5;
        }
        *waiter = {};
        waiter->orvnode = node;
        waiter->callback = callback;
        waiter->state = state;
        waiter->data = data;
    }

    /* The capability list: write capabilities whose start write went out
     * move to the deprecated list; read capabilities go now or at their
     * last release. */
restart:
    for (orv_fs_client_cap_t *c = deprecate_cap_of(node->cap_list.next), *next; c != nullptr; c = next) {
        // Read ahead, because c may move to the other list below, which changes its link.
        next = deprecate_cap_of(c->orvnode_link.next);
        if (c == except)
            continue;
        if (orv_fs_client_cap_is_write(c)) {
            orv_spinlock_lock(&c->spinlock);
            const bool placeholder = (c->flags & ORV_FS_CLIENT_CAP_F_PLACEHOLDER) != 0;
            orv_spinlock_unlock(&c->spinlock);
            if (writes && !placeholder) {
                orv_fs_client_cap_detach_orvnode(ORV_OK, c);
                orv_fs_client_cap_attach_orvnode(node, c, ORV_FS_CLIENT_CAP_ON_DEPRECATED_LIST);
            }
            continue;
        }
        if (!reads)
            continue;
        orv_spinlock_lock(&c->spinlock);
        // A read capability in use is marked RETIRE and left in place. A claimed one carries
        // FREEING, so the pass after the restart cannot claim it twice.
        const bool claim = c->refcnt == 0 && !(c->flags & ORV_FS_CLIENT_CAP_F_FREEING);
        if (!claim)
            c->flags |= ORV_FS_CLIENT_CAP_F_RETIRE;
        orv_spinlock_unlock(&c->spinlock);
        if (claim) {
            orv_fs_client_cap_claim(c);
            orv_fs_client_cap_scrub__cleanup_no_lock(ORV_OK, c);
            goto restart; /* the free may have dropped the lists lock */
        }
    }
    // Without WCAPS there is no waiter, and the deprecated list is left alone. The recall is made
    // after the unlock, with iomode 1.
    if (!writes) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_fs_client_cap_recall_redelegated_caps(node, 1);
        return ORV_OK;
    }

    /* The deprecated list: unreferenced ones are claimed and scrubbed. */
    orv_fs_client_cap_group_t *groups = nullptr, *last = nullptr;
    orv_fs_client_cap_t *leftovers = nullptr, *unended = nullptr;
    const orv_uint32_t marks =
        ORV_FS_CLIENT_CAP_F_RETIRE | ORV_FS_CLIENT_CAP_F_WCAP_DEPRECATED | marks_of(flags, false);
    for (orv_fs_client_cap_t *c = deprecate_cap_of(node->deprecated_cap_list.next); c != nullptr;
         c = deprecate_cap_of(c->orvnode_link.next)) {
        orv_spinlock_lock(&c->spinlock);
        // Referenced capabilities are marked as well. They stay on the list, and they are what the
        // waiter waits for.
        c->flags |= marks;
        const bool claim = c->refcnt == 0 && !(c->flags & ORV_FS_CLIENT_CAP_F_FREEING);
        orv_spinlock_unlock(&c->spinlock);
        if (!claim)
            continue;
        orv_fs_client_cap_claim(c);
        // Claimed capabilities are only collected during the walk, so no entry is freed while its
        // link is still needed. With NO_END_WRITE they are chained through timer_elem, whose
        // timeout the claim has just detached.
        if (flags & ORV_FS_CLIENT_CAP_DEPRECATE_NO_END_WRITE) {
            c->timer_elem.list_elem.next = unended;
            unended = c;
        } else {
            orv_fs_client_cap_add_to_scrub(c, &groups, &last, &leftovers,
                                               "fs_client_cap: out of memory for cap_group %s:%d.\n", ORV_FILE_LINE);
        }
    }
    while (unended != nullptr) {
        orv_fs_client_cap_t *c = unended;
        // The next pointer is read and the link cleared before the cleanup, which may free c. The
        // chain is last in, first out: A, B, C are cleaned up as C, B, A.
        unended = deprecate_cap_of(c->timer_elem.list_elem.next);
        c->timer_elem.list_elem.next = nullptr;
        orv_fs_client_cap_scrub__cleanup_no_lock(ORV_OK, c);
    }
    bool queued = false;
    // The waiter is queued before the claimed groups are scrubbed, so a wake-up that arrives
    // during the scrub finds it. If the list is already empty, nothing is queued and the wait
    // below ends at once.
    if (node->deprecated_cap_list.next != nullptr) {
        orv_spinlock_lock(&node->spinlock);
        waiter->next = static_cast<waiter_t *>(node->u.file.deprecate_waiters);
        node->u.file.deprecate_waiters = waiter;
        orv_spinlock_unlock(&node->spinlock);
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate_caps_waiters__added);
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_CAPS_QUEUED, node, flags);
        queued = true;
    }
    if (groups != nullptr || leftovers != nullptr)
        orv_fs_client_cap_scrub_claimed(groups, leftovers);
    if (queued && orv_fs_client_cap_deprecate_queued_hook != nullptr)
        orv_fs_client_cap_deprecate_queued_hook(node);
    // Only deprecations with WCAPS get here, so the value is 3 for reads and writes together and 2
    // for writes alone.
    const orv_uint32_t iomode = reads ? 3 : 2;
    /* A queued waiter with a callback is the wake-up's from the unlock
     * above (it frees the waiter once dispatched): not read again. */
    if (queued && callback != nullptr) {
        // Sampled while the lock still guards the list. The recall then runs unlocked, and is
        // skipped if the scrub emptied the list.
        const bool left = node->deprecated_cap_list.next != nullptr;
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        if (left)
            orv_fs_client_cap_recall_redelegated_caps(node, iomode);
        return 55;
    }
    // The lock is dropped around the recall. The list may change meanwhile, which is fine because
    // the loop below tests it afresh.
    if (node->layout_recall != nullptr) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_fs_client_cap_recall_redelegated_caps(node, iomode);
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    }
    // Two things end the wait: the deprecated list becomes empty, or a wake-up stores an error in
    // the waiter. An ORV_OK status alone does not end it while capabilities remain.
    while (node->deprecated_cap_list.next != nullptr && waiter->status == ORV_OK)
        orv_cond_wait(&orv_fs_client_cap_lists_cond, &orv_fs_client_cap_lists_lock);
    orv_status_t status = waiter->status;
    /* Off the node's list in case the list emptied before it was woken. */
    orv_spinlock_lock(&node->spinlock);
    // Walking the address of each link lets the head and later entries be unlinked the same way:
    // removing B from A, B, C stores C in A's next. A waiter that was never queued is simply not
    // found.
    for (waiter_t **pp = reinterpret_cast<waiter_t **>(&node->u.file.deprecate_waiters); *pp != nullptr;
         pp = &(*pp)->next)
        if (*pp == waiter) {
            *pp = waiter->next;
            break;
        }
    orv_spinlock_unlock(&node->spinlock);
    orv_fs_client_cache_orvnode_deprecate_caps_waiter_put(waiter);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);

    if (file && (flags & ORV_FS_CLIENT_CAP_DEPRECATE_CLEAR_PENDING)) {
        orv_mutex_lock(&node->attribs.lock);
        // The low three bits are cleared only on success, so a failed deprecation leaves them
        // pending. For example, 13 becomes 8. A deprecation that returned 55 does not reach this
        // step.
        if (node->u.file.pending_flags & 7) {
            if (status == ORV_OK) {
                node->u.file.pending_flags &= ~7u;
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate_caps__clear_pending__success);
            } else {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_deprecate_caps__clear_pending__fail);
            }
        }
        orv_mutex_unlock(&node->attribs.lock);
    }
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_CAPS__STOP, node, status);
    return status;
}

static void waiter_disp(void *w, void *) { orv_fs_client_deprecate_caps_waiter_wakeup(static_cast<waiter_t *>(w)); }

// Takes the whole waiter list in one step under the node's spinlock, then settles each waiter
// without it. Returns whether there were any. It does not signal orv_fs_client_cap_lists_cond, so
// blocked waiters still need that from elsewhere.
orv_bool_t orv_fs_client_cap_prepare_dcop_waiters_for_wakeup(orv_fs_client_cache_orvnode_t *node, orv_bool_t,
                                                             orv_status_t status, orv_uint32_t trace_msg)
{
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
        return ORV_FALSE;
    orv_spinlock_lock(&node->spinlock);
    auto *w = static_cast<waiter_t *>(node->u.file.deprecate_waiters);
    node->u.file.deprecate_waiters = nullptr;
    orv_spinlock_unlock(&node->spinlock);
    const orv_bool_t any = w != nullptr ? ORV_TRUE : ORV_FALSE;
    while (w != nullptr) {
        // Read first, because each branch below may give the waiter up.
        waiter_t *next = w->next;
        w->next = nullptr;
        orv_fs_client_cap_trace(trace_msg, node, status);
        /* A synchronous waiter reads its status once woken; after this
         * store it may be gone. A background deprecation's callback does
         * nothing: its waiter goes back here, since on the dispatch pool
         * it would outlive the unmount, which waits for no such item. */
        if (w->callback == orv_fs_client_cap_deprecate_caps_on_orvnode_background) {
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_CAPS__STOP, node, status);
            orv_fs_client_cache_orvnode_deprecate_caps_waiter_put(w);
        } else if (w->callback != nullptr) {
            // The status must be in place before the dispatch, since the wake-up reads it from the
            // waiter. The dispatch item is embedded in the waiter, which therefore has to live
            // until then.
            w->status = status;
            orv_sock_alt_dispatch_noalloc(&w->disp, waiter_disp, w, nullptr);
        } else {
            w->status = status;
        }
        w = next;
    }
    return any;
}

// Runs a queued callback, which must not be null. Everything needed is copied out first, because
// the waiter goes back before the callback is called.
void orv_fs_client_deprecate_caps_waiter_wakeup(orv_fs_client_cap_deprecate_waiter_t *w)
{
    orv_fs_client_cap_fetch_done_t callback = w->callback;
    void *state = w->state, *data = w->data;
    orv_status_t status = w->status;
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_CAPS__STOP, w->orvnode, status);
    orv_fs_client_cache_orvnode_deprecate_caps_waiter_put(w);
    callback(status, state, data);
}

void orv_fs_client_cap_move_cap_out_of_deprecated_list(orv_fs_client_cap_t *cap, orv_status_t ended)
{
    orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__MOVE_CAPS_OUT_OF_DEPRECATED_LIST, cap->orvnode,
                            (orv_uint64_t)(uintptr_t)cap);
    orv_spinlock_lock(&cap->spinlock);
    // Both tests and the rewrite happen under one hold of the spinlock. Either way the old state,
    // including RETIRE and FREEING, is discarded and the capability becomes a write-locked
    // placeholder. Only list membership survives: ON_CAP_LIST with RETIRE becomes ON_CAP_LIST,
    // PLACEHOLDER and WRITE_LOCKED.
    const bool move = (cap->flags & ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST) &&
                      (cap->flags & ORV_FS_CLIENT_CAP_F_DEPRECATED_IN_FLIGHT);
    if (move)
        cap->flags = ORV_FS_CLIENT_CAP_F_PLACEHOLDER | ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST |
                     ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    else
        cap->flags = (cap->flags & (ORV_FS_CLIENT_CAP_F_ON_CAP_LIST | ORV_FS_CLIENT_CAP_F_ON_DEPRECATED_LIST)) |
                     ORV_FS_CLIENT_CAP_F_PLACEHOLDER | ORV_FS_CLIENT_CAP_F_WRITE_LOCKED;
    orv_spinlock_unlock(&cap->spinlock);
    if (move) {
        // Saved before the detach, since the attach needs the same orvnode afterwards.
        orv_fs_client_cache_orvnode_t *node = cap->orvnode;
        orv_fs_client_cap_detach_orvnode(ended, cap);
        orv_fs_client_cap_attach_orvnode(node, cap, ORV_FS_CLIENT_CAP_ON_CAP_LIST);
    }
}

void _orv_fs_client_cap_recall_redelegated_caps(orv_fs_client_cache_orvnode_t *node, orv_uint32_t iomode, int line)
{
    // An orvnode without a recall hook has nothing to do. The callers above release the lists lock
    // before coming here, so the hook runs without it.
    if (node->layout_recall == nullptr)
        return;
    orv_log(ORV_LOG_DEBUG, 0, "%s:%d: recalling iomode=%x redelegated caps: ~I\n", __FILE__, line, iomode,
            &node->obj_id);
    node->layout_recall(node, iomode);
}

// Blocks until the file's end_writes count is 0, with no time limit, and returns at once if it
// already is. The count is tested again after each wake-up, because the condition is not tied to
// one orvnode.
void orv_fs_client_cap_wait_on_inflight_end_write(orv_fs_client_cache_orvnode_t *node)
{
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_wait_on_inflight_endw__nothing_to_do);
        return;
    }
    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    while (node->u.file.end_writes != 0)
        orv_cond_wait(&orv_fs_client_cap_inflight_end_write_cond, &orv_fs_client_cap_accounting_lock);
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
}
