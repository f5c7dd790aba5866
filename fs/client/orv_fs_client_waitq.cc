/* Per-orvnode wait queues: start, the grant of the next waiter, and the
 * hand-over of an asynchronous grant to the alternate dispatch. */
#include "fs/client/orv_fs_client_waitq.h"

#include <cstring>

#include "fs/client/orv_fs_client_stats.h"
#include "net/orv_sock.h"

// Keeps operations of one type from overlapping on a holder by means of a list of lists: the head
// chain links the running entry of each active type, and that type's waiters hang off it through
// next_same. A start either joins the chain and proceeds, or goes to the tail of its type's
// waiters and then sleeps or returns 55. The finisher must call the alert routine, which moves the
// next waiter into its place and wakes it by condition or by alternate dispatch. Links change only
// under the holder's lock.
const char *const orv_fs_client_waitq_type_names[ORV_FS_CLIENT_WAITQ_TYPE__MAX] = {
    "ORV_FS_CLIENT_WAITQ_TYPE__NONE", "ORV_FS_CLIENT_WAITQ_TYPE__ATTR_ACQU",
    "ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET"};

// QUEUED is also the value an asynchronous start returns, and GRANTED is the 0 that the callback
// receives as its status.
enum : orv_uint32_t { QUEUED = 55, GRANTED = 0, FINISHED = 2 };

orv_status_t orv_fs_client_waitq_holder_init(orv_fs_client_waitq_holder_t *holder)
{
    if (holder == nullptr)
        return 7;
    holder->head = nullptr;
    return _orv_mutex_init(&holder->lock, "&waitq_holder->lock", ORV_FALSE, 0, ORV_FILE_LINE);
}

void orv_fs_client_waitq_holder_destroy(orv_fs_client_waitq_holder_t *holder)
{
    if (holder != nullptr)
        _orv_mutex_destroy(&holder->lock, "&waitq_holder->lock", ORV_FILE_LINE);
}

orv_status_t orv_fs_client_waitq_start(orv_fs_client_waitq_holder_t *holder, orv_fs_client_waitq_type_t type,
                                       orv_fs_client_waitq_struct_t *entry, const orv_eintr_t *eintr,
                                       orv_fs_client_waitq_callback_t callback, void *arg1, void *arg2)
{
    ORV_FS_CLIENT_OPSTAT_INC(waitq__start);
    // The entry is not yet reachable from the holder, so its fields are filled without the lock.
    entry->type = type;
    entry->next_group = entry->prev_group = entry->next_same = entry->prev_same = nullptr;
    if (eintr != nullptr)
        entry->eintr = *eintr;
    else
        memset(&entry->eintr, 0, sizeof(entry->eintr));
    entry->callback = callback;
    entry->arg1 = arg1;
    entry->arg2 = arg2;
    entry->status = QUEUED;
    memset(&entry->disp, 0, sizeof(entry->disp));

    orv_mutex_lock(&holder->lock);
    // On a miss, last is left at the end of the chain: with only an attribute acquisition running,
    // a coherent get ends with run null and is linked behind that entry.
    orv_fs_client_waitq_struct_t *run = holder->head, *last = nullptr;
    for (; run != nullptr && run->type != type; run = run->next_group)
        last = run;
    if (run == nullptr) {
        /* Nothing of this type runs: run at once. */
        entry->prev_group = last;
        if (last != nullptr)
            last->next_group = entry;
        else
            holder->head = entry;
        // The callback is not called on this path even when one was given; the caller sees 0 and
        // carries on itself.
        entry->status = GRANTED;
        orv_mutex_unlock(&holder->lock);
        ORV_FS_CLIENT_OPSTAT_INC(waitq__start_fastpath);
        return 0;
    }
    if (callback == nullptr) {
        /* The condition first: a failure leaves the entry out of the queue. */
        orv_status_t rc = _orv_cond_init(&entry->cond, "&waitq_struct->cond", ORV_FILE_LINE);
        if (rc != ORV_OK) {
            orv_mutex_unlock(&holder->lock);
            return rc;
        }
    }
    // Appending at the tail keeps arrival order; the walk costs one step per waiter already
    // queued.
    orv_fs_client_waitq_struct_t *tail = run;
    while (tail->next_same != nullptr)
        tail = tail->next_same;
    tail->next_same = entry;
    entry->prev_same = tail;
    if (callback != nullptr) {
        // From this unlock on the entry may be granted and its callback may already be running, so
        // nothing below touches it.
        orv_mutex_unlock(&holder->lock);
        ORV_FS_CLIENT_OPSTAT_INC(waitq__start_slowpath_async);
        return 55;
    }
    ORV_FS_CLIENT_OPSTAT_INC(waitq__start_slowpath_sync);
    // The status decides, not the wakeup: a wait that returns while the entry is still queued goes
    // round again.
    while (entry->status == QUEUED) {
        orv_cond_wait(&entry->cond, &holder->lock);
        ORV_FS_CLIENT_OPSTAT_INC(waitq__herd_woken_total);
    }
    orv_mutex_unlock(&holder->lock);
    ORV_FS_CLIENT_OPSTAT_INC(waitq__herd_woken_good);
    // The alerter signals while holding the lock, and this thread needed that lock to leave the
    // loop, so the signal is over before the condition goes.
    _orv_cond_destroy(&entry->cond, "&waitq_struct->cond", ORV_FILE_LINE);
    return 0;
}

void orv_fs_client_waitq_alert_waiters(orv_fs_client_waitq_holder_t *holder, orv_fs_client_waitq_type_t,
                                       orv_fs_client_waitq_struct_t *entry)
{
    ORV_FS_CLIENT_OPSTAT_INC(waitq__alert_waiters);
    orv_mutex_lock(&holder->lock);
    // The entry must be the running one of its type, since its first follower is taken as the
    // heir.
    orv_fs_client_waitq_struct_t *next = entry->next_same;
    if (next != nullptr) {
        /* The next waiter takes the finished entry's place. */
        next->next_group = entry->next_group;
        next->prev_group = entry->prev_group;
        if (entry->next_group != nullptr)
            entry->next_group->prev_group = next;
        if (entry->prev_group != nullptr)
            entry->prev_group->next_group = next;
        else
            holder->head = next;
        // The heir keeps its own next_same, so with A running and B, C waiting, B now runs with C
        // behind it.
        next->prev_same = nullptr;
    } else {
        // No waiter: the type leaves the chain, and its next start takes the immediate path.
        if (entry->next_group != nullptr)
            entry->next_group->prev_group = entry->prev_group;
        if (entry->prev_group != nullptr)
            entry->prev_group->next_group = entry->next_group;
        else
            holder->head = entry->next_group;
    }
    // Cleared only after the splice above has read the links.
    entry->next_group = entry->prev_group = entry->next_same = entry->prev_same = nullptr;
    if (next != nullptr) {
        // Set before the wakeup, because the sleeper's loop tests it.
        next->status = GRANTED;
        if (next->callback != nullptr)
            orv_sock_alt_dispatch_noalloc(&next->disp, orv_fs_client_waitq_alt_disp, next, nullptr);
        else
            orv_cond_signal(&next->cond);
    }
    entry->status = FINISHED;
    orv_mutex_unlock(&holder->lock);
}

void orv_fs_client_waitq_alt_disp(void *arg, void *)
{
    auto *entry = static_cast<orv_fs_client_waitq_struct_t *>(arg);
    // The entry is not touched after this call, so the callback may finish the operation and
    // release the state that holds it.
    entry->callback((orv_status_t)entry->status, entry->arg1, entry->arg2);
}
