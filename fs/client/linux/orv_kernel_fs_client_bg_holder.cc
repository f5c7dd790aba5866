/* The holder of a background call: freelist, per-file queue, timeout and
 * the worker's side of the protocol (see orv_kernel_fs_client_bg_holder.h). */
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"

#include <stddef.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_trace.h"

// Holders come from a freelist shared by all mounts and queue per file, so background calls on one
// file take turns in order of arrival. Enqueue makes the first holder head, dequeue passes the
// turn on, and the last drop returns the memory. Timeout and worker compete through bg_state under
// bg_lock: the timeout sets TIMED_OUT unless the worker has already moved RUNNING to ALMOST_DONE.
// Locks nest in the order orv_fs_client_bg_holder_lock, bg_lock, packed_args->lock.
#define BG_ASSERT(expr, text) ((expr) ? (void)0 : orv_assert_failed((text), nullptr, ORV_FILE_LINE))

orv_freelist_t *orv_fs_client_bg_holder_freelist;
// One lock guards the queues of all files, as well as their creation on first use.
orv_mutex_t orv_fs_client_bg_holder_lock;
// The number of inits not yet matched by a destroy; the freelist and the queue lock exist while it
// is above 0.
int orv_fs_client_bg_holder_freelist_count;

namespace {

/* Init and destroy run for mounts that may come and go at once: the count
 * alone does not serialise them. */
struct mutex freelist_count_mutex; /* zero: free */

void trace_holder(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, const orv_fs_client_bg_holder_t *h,
                  orv_uint32_t v2, orv_uint32_t v3)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_mix_impl(
                            msg, node != nullptr ? &node->obj_id : nullptr, (orv_uint64_t)(uintptr_t)h, v2, v3));
}

} // namespace

orv_status_t orv_fs_client_bg_holder_freelist_initproc(void *item, void *)
{
    auto *h = static_cast<orv_fs_client_bg_holder_t *>(item);
    // The lock and condition are set up here and not in _orv_fs_client_bg_holder_get, which resets
    // plain fields alone. If the condition fails, the mutex is undone so that a failed item leaves
    // nothing behind.
    orv_status_t rc = _orv_mutex_init(&h->bg_lock, "&holder->bg_lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    rc = _orv_cond_init(&h->bg_cond, "&holder->bg_cond", ORV_FILE_LINE);
    if (rc != ORV_OK)
        _orv_mutex_destroy(&h->bg_lock, "&holder->bg_lock", ORV_FILE_LINE);
    return rc;
}

void orv_fs_client_bg_holder_freelist_cleanproc(void *item, void *)
{
    auto *h = static_cast<orv_fs_client_bg_holder_t *>(item);
    _orv_cond_destroy(&h->bg_cond, "&holder->bg_cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&h->bg_lock, "&holder->bg_lock", ORV_FILE_LINE);
}

orv_status_t orv_fs_client_bg_holder_freelist_init(void)
{
    mutex_lock(&freelist_count_mutex);
    // The first caller creates the freelist and the queue lock; later callers just add to the
    // count. On failure the count stays 0 and the pointer null, so the next init starts from the
    // beginning.
    if (orv_fs_client_bg_holder_freelist_count == 0) {
        orv_status_t rc = _orv_freelist_create(
            ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_fs_client_bg_holder_t), 128, 0, ORV_MEM_POOL_ID__ORV_MAIN,
            orv_fs_client_bg_holder_freelist_initproc, orv_fs_client_bg_holder_freelist_cleanproc, nullptr,
            offsetof(orv_fs_client_bg_holder_t, packed_args), ORV_FILE_LINE, "&orv_fs_client_bg_holder_freelist",
            &orv_fs_client_bg_holder_freelist);
        if (rc != ORV_OK || orv_fs_client_bg_holder_freelist == nullptr) {
            orv_fs_client_bg_holder_freelist = nullptr;
            mutex_unlock(&freelist_count_mutex);
            return ORV_E_NOMEM;
        }
        rc = _orv_mutex_init(&orv_fs_client_bg_holder_lock, "&orv_fs_client_bg_holder_lock", ORV_FALSE, 0,
                             ORV_FILE_LINE);
        if (rc != ORV_OK) {
            orv_freelist_destroy(orv_fs_client_bg_holder_freelist);
            orv_fs_client_bg_holder_freelist = nullptr;
            mutex_unlock(&freelist_count_mutex);
            return rc;
        }
    }
    orv_fs_client_bg_holder_freelist_count++;
    mutex_unlock(&freelist_count_mutex);
    return ORV_OK;
}

void orv_fs_client_bg_holder_freelist_destroy(void)
{
    mutex_lock(&freelist_count_mutex);
    BG_ASSERT(orv_fs_client_bg_holder_freelist_count > 0, "orv_fs_client_bg_holder_freelist_count > 0");
    // The last user takes both down. The pointer goes back to null because
    // _orv_fs_client_bg_holder_get tests it and then returns null.
    if (--orv_fs_client_bg_holder_freelist_count == 0) {
        _orv_mutex_destroy(&orv_fs_client_bg_holder_lock, "&orv_fs_client_bg_holder_lock", ORV_FILE_LINE);
        orv_freelist_destroy(orv_fs_client_bg_holder_freelist);
        orv_fs_client_bg_holder_freelist = nullptr;
    }
    mutex_unlock(&freelist_count_mutex);
}

orv_fs_client_bg_holder_t *_orv_fs_client_bg_holder_get(orv_fs_client_cache_orvnode_t *node, int line)
{
    orv_fs_client_bg_holder_t *h = nullptr;
    // The result is null when there is no freelist or it cannot supply an item, so callers must be
    // ready for that.
    if (orv_fs_client_bg_holder_freelist != nullptr)
        h = static_cast<orv_fs_client_bg_holder_t *>(orv_freelist_get(orv_fs_client_bg_holder_freelist));
    if (h != nullptr) {
        // ref_count, bg_state and bg_type are not set here, so the caller has to fill them in
        // before other code relies on them. The null links are what the last drop expects of a
        // holder outside a queue.
        h->packed_args = nullptr;
        h->bg_turn = 0;
        h->list_elem.next = h->list_elem.prev = nullptr;
    }
    trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__HOLDER_GET, node, h, (orv_uint32_t)line, 0);
    return h;
}

void _orv_fs_client_bg_holder_put(orv_uint32_t tag, orv_fs_client_bg_holder_t **holder, int line)
{
    // The reference count is not looked at, so calling this directly is for a holder that nobody
    // else uses.
    trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__HOLDER_PUT, nullptr, *holder, tag, (orv_uint32_t)line);
    orv_freelist_put(orv_fs_client_bg_holder_freelist, *holder);
    *holder = nullptr;
}

void _orv_fs_client_bg_holder_drop(orv_uint32_t tag, orv_fs_client_bg_holder_t **holder, int line)
{
    orv_fs_client_bg_holder_t *h = *holder;
    trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__HOLDER_DROP, nullptr, h, tag, (orv_uint32_t)line);
    /* Not under bg_lock: a mutex may still be touched by the thread that
     * unlocks it after another has taken it, so the last holder of the
     * lock cannot free the memory it lives in. The count alone orders the
     * two users' last touches before the put. */
    const orv_uint8_t left = __atomic_sub_fetch(&h->ref_count, (orv_uint8_t)1, __ATOMIC_ACQ_REL);
    // The count is an unsigned byte, so a drop at 0 wraps to 0xFF and is caught here. With two
    // users the first drop goes from 2 to 1 and clears just its caller's pointer; the second
    // reaches 0 and puts the holder back.
    BG_ASSERT(left != 0xFF, "(*bg_holder)->ref_count > 0");
    if (left == 0) {
        // A holder must have been dequeued before its last drop, or the file's queue would still
        // point at memory that is about to be reused.
        BG_ASSERT(h->list_elem.next == nullptr, "(*bg_holder)->list_elem.next == ((void *)0)");
        BG_ASSERT(h->list_elem.prev == nullptr, "(*bg_holder)->list_elem.prev == ((void *)0)");
        _orv_fs_client_bg_holder_put(tag, holder, line);
        return;
    }
    *holder = nullptr;
}

orv_status_t orv_fs_client_bg_holder_enqueue_and_check_for_head(orv_fs_client_cache_orvnode_t *node,
                                                                orv_fs_client_bg_holder_t *holder,
                                                                orv_bool_t *is_head)
{
    *is_head = ORV_FALSE;
    orv_mutex_lock(&orv_fs_client_bg_holder_lock);
    // A reference to the node's own pointer, so the list created below is stored in the node.
    // Creating it under the lock keeps two first callers from each making one.
    orv_list_dl_holder_t *&queue = node->sys_specific.bg_holders;
    if (queue == nullptr) {
        orv_status_t rc = orv_list_dl_create(offsetof(orv_fs_client_bg_holder_t, list_elem), 0, &queue);
        if (rc != ORV_OK) {
            queue = nullptr;
            orv_mutex_unlock(&orv_fs_client_bg_holder_lock);
            trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__HOLDER_ENQUEUE, node, holder, 0, rc);
            return rc;
        }
    }
    // The emptiness test and the insert share one hold of the lock; otherwise two callers could
    // both find the queue empty and both become head. A holder that joins behind others keeps the
    // state its caller gave it, and is_head stays false.
    if (orv_list_dl_isempty(queue)) {
        *is_head = ORV_TRUE;
        holder->bg_state = ORV_FS_CLIENT_BG_SYSCALL__HEAD;
        holder->bg_turn = 1;
    }
    orv_list_dl_insert_at_tail(queue, holder);
    // Each queued holder keeps a shared hold on the node, given back at the end of the dequeue.
    orv_sys_fs_client_orvnode_shared_take(node);
    orv_mutex_unlock(&orv_fs_client_bg_holder_lock);
    trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__HOLDER_ENQUEUE, node, holder, *is_head, ORV_OK);
    return ORV_OK;
}

void _orv_fs_client_bg_holder_dequeue_and_signal_next_head(orv_fs_client_cache_orvnode_t *node,
                                                           orv_fs_client_bg_holder_t *holder, int line)
{
    trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__HOLDER_DEQUEUE_AND_SIGNAL, node, holder, (orv_uint32_t)line,
                 0);
    orv_mutex_lock(&orv_fs_client_bg_holder_lock);
    orv_list_dl_holder_t *queue = node->sys_specific.bg_holders;
    // The holder may stand anywhere in the queue, since a timed-out call can leave before its
    // turn. In that case the head is unchanged and merely has bg_turn set to 1 again.
    orv_list_dl_remove(queue, holder);
    void *first = nullptr;
    orv_list_dl_head(queue, &first);
    if (first != nullptr) {
        auto *next = static_cast<orv_fs_client_bg_holder_t *>(first);
        // The successor cannot leave the queue meanwhile, because removal needs the queue lock
        // held here. bg_lock is needed because the timeout may be changing the same state.
        orv_mutex_lock(&next->bg_lock);
        next->bg_turn = 1;
        /* A timed-out successor is taken out by its own launcher, except
         * a release, whose thread waits for its turn. */
        if (next->bg_state == ORV_FS_CLIENT_BG_SYSCALL__QUEUED) {
            next->bg_state = ORV_FS_CLIENT_BG_SYSCALL__HEAD;
            orv_cond_signal(&next->bg_cond);
        } else if (next->bg_state == ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT &&
                   next->bg_type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE) {
            orv_cond_signal(&next->bg_cond);
        }
        orv_mutex_unlock(&next->bg_lock);
    }
    orv_mutex_unlock(&orv_fs_client_bg_holder_lock);
    // This comes last: once the hold is gone, the node and the queue inside it may no longer be
    // touched here.
    orv_sys_fs_client_orvnode_shared_release(node);
}

void orv_fs_client_bg_holder_node_queue_destroy(orv_fs_client_cache_orvnode_t *node)
{
    /* Every queued call holds the inode: the queue is empty by now. */
    if (node->sys_specific.bg_holders != nullptr) {
        BG_ASSERT(orv_list_dl_isempty(node->sys_specific.bg_holders), "bg_holders empty at detach");
        orv_list_dl_destroy(&node->sys_specific.bg_holders);
        node->sys_specific.bg_holders = nullptr;
    }
}

void orv_fs_client_bg_syscall_timeout_proc(orv_timeout_t *, void *node, void *holder)
{
    auto *h = static_cast<orv_fs_client_bg_holder_t *>(holder);
    orv_mutex_lock(&h->bg_lock);
    // In these two states the worker has already won, so a late timeout changes nothing and just
    // leaves a trace.
    if (h->bg_state != ORV_FS_CLIENT_BG_SYSCALL__ALMOST_DONE && h->bg_state != ORV_FS_CLIENT_BG_SYSCALL__DONE) {
        h->bg_state = ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT;
        orv_cond_signal(&h->bg_cond);
        // A read or write also has its request marked, under the request's own lock. If no request
        // is attached yet, the attach function makes up for it.
        if ((h->bg_type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ || h->bg_type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE) &&
            h->packed_args != nullptr) {
            orv_mutex_lock(&h->packed_args->lock);
            ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(h->packed_args) = 1;
            orv_mutex_unlock(&h->packed_args->lock);
        }
    }
    trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__TIMEOUT, static_cast<orv_fs_client_cache_orvnode_t *>(node), h,
                 (orv_uint32_t)h->bg_state, 0);
    orv_mutex_unlock(&h->bg_lock);
}

void orv_fs_client_bg_holder_attach_packed_args(orv_fs_client_bg_holder_t *holder,
                                                orv_fs_client_packed_args_t *packed_args)
{
    // No holder means the call does not run in the background; both marks are cleared so that the
    // request carries no earlier values.
    if (holder == nullptr) {
        if (packed_args != nullptr)
            ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(packed_args) = ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(packed_args) = 0;
        return;
    }
    if (packed_args != nullptr) {
        // The marks are set before the request is linked below. Done after the link, this 0 could
        // wipe out the mark of a timeout that had just fired.
        ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(packed_args) = 0;
        ORV_FS_CLIENT_PACKED_ARGS_BG_BACKGROUND(packed_args) = 1;
    }
    /* The timeout reads the link under bg_lock; one that fired before the
     * request was attached still marks it. */
    orv_mutex_lock(&holder->bg_lock);
    holder->packed_args = packed_args;
    if (packed_args != nullptr && holder->bg_state == ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT) {
        orv_mutex_lock(&packed_args->lock);
        ORV_FS_CLIENT_PACKED_ARGS_BG_TIMED_OUT(packed_args) = 1;
        orv_mutex_unlock(&packed_args->lock);
    }
    orv_mutex_unlock(&holder->bg_lock);
}

orv_bool_t orv_fs_client_bg_syscall_transition_to_almost_done(orv_fs_client_bg_holder_t *holder)
{
    if (holder == nullptr)
        return ORV_TRUE;
    orv_mutex_lock(&holder->bg_lock);
    // RUNNING is the one state that may move on. True means the timeout can no longer claim the
    // call; false means it is too late, or that this step was already taken. A call without a
    // holder has no timeout and is in time.
    orv_bool_t in_time = holder->bg_state == ORV_FS_CLIENT_BG_SYSCALL__RUNNING ? ORV_TRUE : ORV_FALSE;
    if (in_time)
        holder->bg_state = ORV_FS_CLIENT_BG_SYSCALL__ALMOST_DONE;
    orv_mutex_unlock(&holder->bg_lock);
    return in_time;
}

orv_bool_t orv_fs_client_bg_syscall_critical_section_begin(orv_fs_client_bg_holder_t *holder)
{
    if (holder == nullptr)
        return ORV_TRUE;
    orv_mutex_lock(&holder->bg_lock);
    // True is returned with bg_lock still held, so the timeout has to wait until
    // critical_section_end and cannot change the state in between. False is returned with the lock
    // released, and the end function must then not be called.
    if (holder->bg_state == ORV_FS_CLIENT_BG_SYSCALL__RUNNING || holder->bg_state == ORV_FS_CLIENT_BG_SYSCALL__ALMOST_DONE)
        return ORV_TRUE;
    orv_mutex_unlock(&holder->bg_lock);
    return ORV_FALSE;
}

void orv_fs_client_bg_syscall_critical_section_end(orv_fs_client_bg_holder_t *holder)
{
    // The null test mirrors the begin function, which returns true without locking when there is
    // no holder.
    if (holder != nullptr)
        orv_mutex_unlock(&holder->bg_lock);
}

#undef BG_ASSERT
