/* The launcher of a background file call, in the caller's thread, and the
 * body of its "korvfs_BGS" thread (see orv_kernel_fs_client_bg_holder.h). */
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_bg_holder.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_trace.h"

/* The file operations' workers; tests put their own in for a while. */
orv_kernel_fs_client_bg_syscall_workers_t orv_kernel_fs_client_bg_syscall_workers = {
    .file_fops_flush_worker = orv_kernel_fs_client_file_fops_flush_worker,
    .file_fops_fsync_worker = orv_kernel_fs_client_file_fops_fsync_worker,
    .file_iops_getattr_worker = orv_kernel_fs_client_file_iops_getattr_worker,
    .file_fops_open_worker = orv_kernel_fs_client_file_fops_open_worker,
    .file_fops_read_worker_bottom = orv_kernel_fs_client_file_fops_read_worker_bottom,
    .file_fops_release_worker = orv_kernel_fs_client_file_fops_release_worker,
    .file_fops_write_worker_bottom = orv_kernel_fs_client_file_fops_write_worker_bottom,
};

namespace {

/* How far a launch got, for the undo of a failure. */
enum launch_stage : orv_uint32_t {
    // The values must rise in the order the launch takes its steps, because the undo compares with
    // >=. A thread creation that fails at stage 3 cancels the timeout, leaves the queue and gives
    // the holder back; a failed enqueue at stage 1 only gives the holder back. Stage 4 never
    // reaches the undo and serves the closing trace record.
    STAGE_NONE = 0,
    STAGE_HOLDER = 1,   /* a holder is ours */
    STAGE_QUEUED = 2,   /* it is on the node's queue */
    STAGE_TIMEOUT = 3,  /* its timeout is armed */
    STAGE_THREAD = 4,   /* the thread runs */
};

// The holder's address is recorded only as a number, which ties together the launch and dispatch
// records of one call.
void syscall_trace_holder(orv_uint32_t msg, const orv_stor_obj_id_t *obj, const orv_fs_client_bg_holder_t *h,
                          orv_uint32_t v2, orv_uint32_t v3)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_mix_impl(msg, obj, (orv_uint64_t)(uintptr_t)h, v2, v3));
}

// Pointers are stored as they are and nothing behind them is copied, so in a launched call they
// still lead to the caller's objects. Each case clears its own result because the union's members
// keep it at different offsets.
void store_args(orv_uint32_t type, orv_fs_client_bg_syscall_args_t *a, void *arg0, void *arg1, void *arg2,
                size_t count, loff_t *pos)
{
    switch (type) {
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__FLUSH:
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__FSYNC:
        // flush and fsync are two members of one struct type, so the flush member serves both
        // here, in run_worker and in result_of.
        a->flush.result = 0;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR:
        a->getattr.mnt = static_cast<struct vfsmount *>(arg0);
        a->getattr.dentry = static_cast<struct dentry *>(arg1);
        a->getattr.stat = static_cast<struct kstat *>(arg2);
        a->getattr.result = 0;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN:
        a->open.inode = static_cast<struct inode *>(arg0);
        a->open.file = static_cast<struct file *>(arg1);
        a->open.result = 0;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ:
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE:
        a->rw.file = static_cast<struct file *>(arg0);
        a->rw.buf = static_cast<char *>(arg1);
        a->rw.iov = static_cast<const struct iovec *>(arg2);
        a->rw.count = count;
        a->rw.pos = pos;
        a->rw.result = 0;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE:
        a->release.inode = static_cast<struct inode *>(arg0);
        a->release.ucreds = static_cast<orv_sec_ucreds_t *>(arg1);
        a->release.result = 0;
        break;
    default:
        // Both entry points reject types above WRITE before they get here, so this catches only a
        // new type that was not given a case.
        orv_panic("Not implemented");
    }
}

/* The type's worker, its result into a; h null runs it directly. */
void run_worker(orv_uint32_t type, orv_fs_client_cache_orvnode_t *node, orv_fs_client_bg_syscall_args_t *a,
                orv_fs_client_bg_holder_t *h)
{
    // The table is read at the time of the call, so a slot that is replaced counts from the next
    // call on.
    const orv_kernel_fs_client_bg_syscall_workers_t &w = orv_kernel_fs_client_bg_syscall_workers;
    switch (type) {
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__FLUSH:
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__FSYNC: {
        auto *fn = type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__FLUSH ? w.file_fops_flush_worker : w.file_fops_fsync_worker;
        a->flush.result = fn != nullptr ? fn(node, h) : -ENOSYS;
        break;
    }
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR:
        a->getattr.result = w.file_iops_getattr_worker != nullptr
                                  ? w.file_iops_getattr_worker(a->getattr.mnt, a->getattr.dentry,
                                                               a->getattr.stat, h)
                                  : -ENOSYS;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN:
        a->open.result = w.file_fops_open_worker != nullptr
                               ? w.file_fops_open_worker(a->open.inode, a->open.file, h)
                               : -ENOSYS;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE:
        a->release.result = w.file_fops_release_worker != nullptr
                                  ? w.file_fops_release_worker(a->release.inode, a->release.ucreds, h)
                                  : -ENOSYS;
        break;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ:
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE: {
        auto *fn = type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__READ ? w.file_fops_read_worker_bottom
                                                               : w.file_fops_write_worker_bottom;
        // In a launched call a is the holder's own union, so storing the result after the caller
        // has timed out still lands in memory that the thread's reference keeps alive.
        a->rw.result = fn != nullptr ? fn(a->rw.file, a->rw.buf, a->rw.iov, a->rw.count, a->rw.pos, h) : -ENOSYS;
        break;
    }
    default:
        orv_panic("Not implemented");
    }
}

long result_of(orv_uint32_t type, const orv_fs_client_bg_syscall_args_t *a)
{
    switch (type) {
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__FLUSH:
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__FSYNC:
        return a->flush.result;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR:
        return a->getattr.result;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN:
        return a->open.result;
    case ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE:
        return a->release.result;
    default:
        // Read and write arrive here; the type was checked before the call ran, so no other value
        // is expected.
        return a->rw.result;
    }
}

long timed_out_result(orv_uint32_t type)
{
    return (type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__GETATTR || type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__OPEN) ? -EACCES
                                                                                                          : -EIO;
}

/* Waits on bg_cond until done(state); the state that ended the wait. */
template <typename Done> orv_int32_t wait_state(orv_fs_client_bg_holder_t *h, Done done)
{
    // The loop rechecks the state after each wakeup, because a wakeup alone proves nothing. The
    // state is returned as read under the lock and may be outdated right after: a HEAD seen here
    // can be TIMED_OUT by the time the thread looks, so the thread reads it again.
    orv_mutex_lock(&h->bg_lock);
    while (!done(h->bg_state))
        orv_cond_wait(&h->bg_cond, &h->bg_lock);
    orv_int32_t state = h->bg_state;
    orv_mutex_unlock(&h->bg_lock);
    return state;
}

/* The timeout is cancelled with the blocking form, outside bg_lock: once
 * it returns the procedure is not running on the holder any more. */
void disarm(orv_fs_client_bg_holder_t *h)
{
    // The timeout procedure needs bg_lock to change the state, so a blocking cancel with that lock
    // held could wait for itself forever. The element is taken down only after the cancel has
    // returned.
    orv_timeout_cancel(&h->timeout_elem);
    orv_timeout_elem_uninit(&h->timeout_elem);
}

/* The count of the mount's running threads, which its unmount waits on. */
void count_thread(orv_fs_client_llapi_realm_mountpoint_t *mp, int delta)
{
    orv_mutex_lock(&mp->mountpoint_lock);
    // The sum is formed as a signed int so that a delta of -1 works on the unsigned counter: 1 +
    // -1 gives 0 and wakes the waiters, 2 + -1 gives 1 and wakes nobody.
    mp->bg_syscall_threads = (orv_uint32_t)((int)mp->bg_syscall_threads + delta);
    if (mp->bg_syscall_threads == 0)
        orv_cond_broadcast(&mp->mountpoint_cond);
    orv_mutex_unlock(&mp->mountpoint_lock);
}

} // namespace

long orv_kernel_fs_client_bg_syscall_call(orv_fs_client_cache_orvnode_t *node, orv_uint32_t type,
                                          orv_bool_t *launched, void *arg0, void *arg1, void *arg2, size_t count,
                                          loff_t *pos)
{
    // A node without a mountpoint also takes the direct path. The launcher reads node->mountpoint
    // unchecked, so this test guards it as well.
    if (node->mountpoint != nullptr && node->mountpoint->syscall_timeout > 0)
        return orv_kernel_fs_client_bg_syscall_launch(node, type, launched, arg0, arg1, arg2, count, pos);
    if (launched != nullptr)
        *launched = ORV_FALSE;
    if (type > ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE)
        orv_panic("Not implemented");
    // The stack is enough for the arguments here, since the worker runs to its end before this
    // function returns.
    orv_fs_client_bg_syscall_args_t args;
    store_args(type, &args, arg0, arg1, arg2, count, pos);
    run_worker(type, node, &args, nullptr);
    return result_of(type, &args);
}

long orv_kernel_fs_client_bg_syscall_launch(orv_fs_client_cache_orvnode_t *node, orv_uint32_t type,
                                            orv_bool_t *launched, void *arg0, void *arg1, void *arg2,
                                            size_t count, loff_t *pos)
{
    // Cleared first, so that it stays false on a launch failure and on a call that timed out in
    // the queue without a thread.
    if (launched != nullptr)
        *launched = ORV_FALSE;
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__LAUNCH__START,
                                                                      &node->obj_id, type,
                                                                      (orv_uint64_t)(uintptr_t)node));
    if (type > ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE)
        orv_panic("Not implemented");

    // The locals stand ahead of the first goto because C++ does not let a jump to the failure
    // label pass over initialised variables.
    orv_uint32_t stage = STAGE_NONE;
    orv_status_t rc = ORV_OK;
    orv_bool_t is_head = ORV_FALSE;
    orv_bool_t started = ORV_FALSE;
    long result = 0;
    orv_int32_t state;
    orv_fs_client_bg_holder_t *h = orv_fs_client_bg_holder_get(node);
    if (h == nullptr) {
        rc = ORV_E_NOMEM;
        goto failed;
    }
    stage = STAGE_HOLDER;
    h->bg_type = type;
    // QUEUED has to be set before the enqueue, which turns it into HEAD on an empty queue. Set
    // afterwards, it would wipe out HEAD and the caller would wait until the timeout.
    h->bg_state = ORV_FS_CLIENT_BG_SYSCALL__QUEUED;
    h->orvnode = node;
    // Both references are counted before anyone else can see the holder, so a plain store is
    // enough. The path that starts no thread must give up the second one itself.
    h->ref_count = 2; /* the caller's and the thread's */
    h->packed_args = nullptr;
    store_args(type, &h->u, arg0, arg1, arg2, count, pos);

    rc = orv_fs_client_bg_holder_enqueue_and_check_for_head(node, h, &is_head);
    if (rc != ORV_OK)
        goto failed;
    stage = STAGE_QUEUED;

    /* Once: a timed-out holder has nothing left to time. The wait in the
     * queue counts. */
    orv_timeout_elem_init(&h->timeout_elem);
    // node and h must be passed in this order, as the procedure takes them as its arg1 and arg2.
    // With a timeout of 30 seconds and 12 spent in the queue, the worker has 18 left before the
    // caller gives up.
    orv_timeout_add_fine_grain(orv_fs_client_bg_syscall_timeout_proc, node, h,
                               orv_timespec_t{(orv_timespec_sec_t)node->mountpoint->syscall_timeout, 0},
                               orv_timespec_t{0, 0}, 0, &h->timeout_elem);
    stage = STAGE_TIMEOUT;

    // The wait ends with HEAD when the calls ahead have left the queue, or with TIMED_OUT when the
    // time ran out first.
    state = wait_state(h, [](orv_int32_t s) { return s != ORV_FS_CLIENT_BG_SYSCALL__QUEUED; });
    /* A release timed out in the queue still gets its thread, which runs
     * the close in its turn: the file is always released. */
    if (state == ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT && type != ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE) {
        // With no thread to do it, the launcher must take the holder off the queue itself, or the
        // calls behind it would never become head.
        orv_fs_client_bg_holder_dequeue_and_signal_next_head(node, h);
        // The drop clears the pointer it is given, so it gets a copy; h is still needed for the
        // disarm and for the caller's own drop below. The count goes from 2 to 1 here and to 0
        // there.
        orv_fs_client_bg_holder_t *thread_ref = h;
        orv_fs_client_bg_holder_drop(ORV_FS_CLIENT_BG_HOLDER_TAG_LAUNCHER, &thread_ref); /* no thread ran */
    } else {
        syscall_trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__LAUNCH_THREAD__START, &node->obj_id, h, 0, 0);
        // Counted before the thread exists: a fast thread could otherwise take its own count away
        // first, and an unmount could see 0 while the thread is still running.
        count_thread(node->mountpoint, 1);
        rc = orv_sys_thread_create_nondaemonized("korvfs_BGS", orv_kernel_fs_client_bg_syscall_dispatch_worker, h);
        syscall_trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__LAUNCH_THREAD__STOP, &node->obj_id, h, rc, 0);
        if (rc != ORV_OK) {
            // The thread that would have taken this count back was never created.
            count_thread(node->mountpoint, -1);
            goto failed;
        }
        stage = STAGE_THREAD;
        started = ORV_TRUE;
        if (launched != nullptr)
            *launched = ORV_TRUE;
        // From here the worker owns the dequeue. After a timeout the holder stays at the head
        // until the worker has really finished, so later calls on the file keep waiting although
        // this caller has returned.
        state = wait_state(h, [](orv_int32_t s) {
            return s == ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT || s == ORV_FS_CLIENT_BG_SYSCALL__DONE;
        });
    }

    // The result is read from the holder only after DONE, which the worker sets under bg_lock once
    // the result is stored. After a timeout the worker may still be writing there, so the answer
    // comes from the type alone.
    if (state == ORV_FS_CLIENT_BG_SYSCALL__DONE)
        result = result_of(type, &h->u);
    else if (state == ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT)
        result = timed_out_result(type);
    else
        orv_panic("bg_holder is in an unexpected state");
    // The timeout must be gone before the reference is, because its procedure works on the holder.
    disarm(h);
    // After a timeout with a running thread this leaves one reference, and the thread's own drop
    // returns the holder later.
    orv_fs_client_bg_holder_drop(ORV_FS_CLIENT_BG_HOLDER_TAG_LAUNCHER, &h);
    // Only errors are recorded as a value: a read of 4096 bytes is traced as 0, a result of -5 as
    // 5.
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__LAUNCH__STOP,
                                                                      &node->obj_id, (orv_uint32_t)(result < 0 ? -result : 0),
                                                                      started, stage, 0));
    return result;

failed: {
    orv_int32_t rollback = (orv_int32_t)stage - ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(rc, 0, &rollback);
    orv_int32_t err = orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
    // The undo runs backwards through the stages: first the timeout, whose procedure uses the
    // holder, then the queue, then the holder itself.
    if (stage >= STAGE_TIMEOUT)
        disarm(h);
    if (stage >= STAGE_QUEUED)
        orv_fs_client_bg_holder_dequeue_and_signal_next_head(node, h);
    // Put and not drop: no thread exists to give up the second reference, so a single drop would
    // leave the count at 1 and the holder would never return to the freelist.
    if (stage >= STAGE_HOLDER)
        orv_fs_client_bg_holder_put(ORV_FS_CLIENT_BG_HOLDER_TAG_LAUNCHER, &h);
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_GENERAL,
                        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__LAUNCH__STOP,
                                                                      &node->obj_id, (orv_uint32_t)err, ORV_FALSE,
                                                                      stage, 0));
    return -(long)err;
}
}

void orv_kernel_fs_client_bg_syscall_dispatch_worker(void *arg)
{
    auto *h = static_cast<orv_fs_client_bg_holder_t *>(arg);
    // The node stays valid through the reference taken by the enqueue, which the dequeue below
    // gives back. What is needed after that is copied out now.
    orv_fs_client_cache_orvnode_t *node = h->orvnode;
    const orv_stor_obj_id_t obj_id = node->obj_id; /* the node may go once the queue moves on */
    const orv_uint32_t type = h->bg_type;
    orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint; /* pinned by the thread count */

    // The state is tested and changed under one hold of bg_lock, so a timeout either comes before
    // and is seen here, or finds RUNNING.
    orv_mutex_lock(&h->bg_lock);
    orv_int32_t state = h->bg_state;
    syscall_trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__DISPATCH__START, &obj_id, h, type, (orv_uint32_t)state);
    orv_bool_t run = ORV_FALSE;
    if (state == ORV_FS_CLIENT_BG_SYSCALL__HEAD) {
        h->bg_state = state = ORV_FS_CLIENT_BG_SYSCALL__RUNNING;
        run = ORV_TRUE;
    } else {
        // QUEUED cannot occur, as the launcher starts the thread only after the holder has left
        // that state.
        if (state != ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT)
            orv_assert_failed("bg_holder->bg_state == ORV_FS_CLIENT_BG_SYSCALL__TIMED_OUT", nullptr, ORV_FILE_LINE);
        /* The close must complete whatever its caller saw, in its turn. */
        run = type == ORV_FS_CLIENT_BG_SYSCALL_TYPE__RELEASE ? ORV_TRUE : ORV_FALSE;
        // A release that timed out when already first in the queue has its turn set and goes
        // straight on; one that timed out further back sleeps until the dequeue ahead of it sets
        // the turn. Other types skip the wait, as they will not run.
        while (run && h->bg_turn == 0)
            orv_cond_wait(&h->bg_cond, &h->bg_lock);
    }
    orv_mutex_unlock(&h->bg_lock);

    if (run) {
        run_worker(type, node, &h->u, h);
        orv_mutex_lock(&h->bg_lock);
        // DONE follows only from ALMOST_DONE, which the worker must have reached through its own
        // transition call. After a timeout the state stays TIMED_OUT and nobody is woken.
        if (h->bg_state == ORV_FS_CLIENT_BG_SYSCALL__ALMOST_DONE)
            h->bg_state = ORV_FS_CLIENT_BG_SYSCALL__DONE;
        state = h->bg_state;
        orv_mutex_unlock(&h->bg_lock);
        // One signal is enough, since the launcher is the only one left waiting on this condition.
        // Signalling after the unlock is possible because the thread still holds its reference.
        if (state == ORV_FS_CLIENT_BG_SYSCALL__DONE)
            orv_cond_signal(&h->bg_cond);
    }

    // This comes after the run because only the head may run: leaving earlier would let the next
    // call on the file start alongside this one. A call that was skipped leaves the queue here
    // too.
    orv_fs_client_bg_holder_dequeue_and_signal_next_head(node, h);
    syscall_trace_holder(ORV_FS_CLIENT_TRACE_MSG_BG_SYSCALL__DISPATCH__STOP, &obj_id, h, type, (orv_uint32_t)state);
    orv_fs_client_bg_holder_drop(ORV_FS_CLIENT_BG_HOLDER_TAG_DISPATCHER, &h);
    // This must stay the last step: the count is what keeps the mountpoint in place, and an
    // unmount may go ahead once it reaches 0.
    count_thread(mp, -1);
}
