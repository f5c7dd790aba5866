/*
 * write(2) and writev(2) of a regular file: the file-size limit, the
 * caller's pages made present, the per-file dirty limit (the writer starts
 * write-back itself), the file's VFS-level lock held for the engine loop,
 * coherent access, the stripe cut of concurrent writers, O_APPEND at the
 * cached length, the write engine driven until the request is done, and
 * the set-id bits of a file written by someone else cleared. A failure
 * after part of the request was written returns the failure.
 */
#include <string.h>
#include <sys/resource.h>

#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_llapi_lock.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/orv_sec_ucreds.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;
constexpr orv_uint64_t WRITE_PAGE = 4096;
// Shared with would-block retries through pa->retry_count: many of those beforehand leave a later
// shortage no retry of its own.
constexpr orv_uint32_t WRITE_RETRIES = 4; /* engine retries on a memory shortage */
constexpr orv_uint64_t DIRECT_MAX = 0x7ffffffffffull;
// With NOWAIT the sync helper starts write-back without waiting and returns ORV_OK without looking
// at the sync error; with NO_SYNCER it leaves the syncing process alone. Write-back failures
// therefore surface at the check_sync_error calls in write_body.
constexpr orv_uint32_t ASYNC_SYNC_FLAGS =
    ORV_KERNEL_FS_CLIENT_SYNC_INODE_NOWAIT | ORV_KERNEL_FS_CLIENT_SYNC_INODE_NO_SYNCER;

/* Concurrent writers cut their pieces at the preferred I/O size, except
 * on layouts whose writes never share a stripe's parity. */
bool cw_cuts(const node_t *node)
{
    const orv_agg_layout_hdr_t &l = node->attribs.layout_hdr;
    if (l.type == ORV_AGG_TYPE_SIMPLE || l.type == ORV_AGG_TYPE_RAID1 || l.type == ORV_AGG_TYPE_RAID0)
        return false;
    // The group width counts only for this RAID5 type; at a width of 2 its writers are not cut
    // either.
    return !(l.type == ORV_AGG_TYPE_GRP_RAID5_LEFT && l.hdr.grp_raid5_left.rg_width == 2);
}

/* The dirty limit reached: write-back started by the writer itself. */
long flush_dirty(struct inode *inode, node_t *node, size_t count)
{
    // Takes the inode's mutex itself, so it must be called without it: the mutex is not recursive.
    if (!orv_kernel_fs_client_cache_data_should_we_flush(node))
        return 0;
    // The count is saved because each pass of the sync helper resets dirty_pages to 0, and the
    // loop below needs the value from before.
    orv_spinlock_lock(&node->spinlock);
    const orv_int64_t dirty = node->sys_specific.dirty_pages;
    orv_spinlock_unlock(&node->spinlock);
    orv_uint64_t unit = orv_kernel_fs_client_cache_data_preferred_io_pages(node) * 4;
    // Keeps the divisor below from being 0; a count of 10000 gives 3.
    if (unit == 0)
        unit = count / WRITE_PAGE + 1;
    if (mutex_lock_interruptible(&inode->i_mutex) != 0) {
        orv_kernel_fs_client_file_exception(ORV_FS_CLIENT_E_INTERRUPTED);
        return -ERESTARTSYS;
    }
    orv_status_t rc = ORV_OK;
    // A nonzero last_write_end means a sequential writer, who gets a single pass. Otherwise the
    // number of passes follows the dirty pages: 1000 dirty with a unit of 256 makes 3, and fewer
    // dirty pages than a unit make none.
    if (node->sys_specific.last_write_end != 0) {
        rc = orv_kernel_fs_client_file_fops_fsync__sync_inode(inode, 0, ASYNC_SYNC_FLAGS);
    } else {
        for (orv_int64_t i = 0; rc == ORV_OK && dirty > 0 && i < dirty / (orv_int64_t)unit; i++)
            rc = orv_kernel_fs_client_file_fops_fsync__sync_inode(inode, unit, ASYNC_SYNC_FLAGS);
    }
    mutex_unlock(&inode->i_mutex);
    return rc == ORV_OK ? 0 : orv_kernel_fs_client_file_fail(rc);
}

/* The set-id bits of a file written by neither its owner nor root go. */
long strip_setid(struct file *file, node_t *node, const orv_sec_ucreds_t *writer)
{
    // Called with the inode's mutex held, which the kernel expects around a setattr.
    struct inode *inode = orv_kernel_fs_client_file_inode(file);
    if (!(inode->i_mode & (S_ISUID | S_ISGID)))
        return 0;
    // A writer without credentials, or whose identity is not a UID, does not count as owner or
    // root, so the bits are cleared.
    if (writer != nullptr && writer->creds != nullptr) {
        const orv_identity_t &id = writer->creds->identity;
        if (id.type == ORV_IDENTITY_TYPE_UID && (id.u.uid == 0 || id.u.uid == inode->i_uid))
            return 0;
    }
    struct iattr change;
    // Zeroed so that setattr sees only the fields filled in here.
    memset(&change, 0, sizeof(change));
    change.ia_valid = ORV_KERNEL_FS_CLIENT_SETATTR_KILL_SETID;
    change.ia_mode = inode->i_mode & ~(S_ISUID | S_ISGID);
    change.ia_atime = change.ia_mtime = change.ia_ctime = current_fs_time(inode->i_sb);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_VFS__WRITE__STRIP_SETUID_SETATTR, node, inode->i_mode,
                                    change.ia_mode);
    /* The file's setattr (the inode's table). */
    if (inode->i_op == nullptr || inode->i_op->setattr == nullptr)
        return -EPERM;
    // The result becomes that of the write: if setattr fails, the call fails and the position
    // stays, although the data has been written.
    return inode->i_op->setattr(file->f_path.dentry, &change);
}

/* The write; a failure's negative errno before the write filter. */
long write_body(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                                loff_t *ppos, orv_fs_client_bg_holder_t *holder)
{
    struct inode *inode = orv_kernel_fs_client_file_inode(file);
    node_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_kernel_fs_client_file_priv_data_t stateless{};
    orv_kernel_fs_client_file_priv_data_t *priv = orv_kernel_fs_client_file_priv(file);
    if (priv == nullptr)
        priv = &stateless;
    orv_kernel_fs_client_file_buffer_t b;
    orv_kernel_fs_client_file_buffer_init(&b, buf, iov, count);
    orv_uint64_t pos = (orv_uint64_t)*ppos; /* the bottom worker's copy */

    // A file that is gone fails even an empty write; an empty write is in turn done before the
    // size limit is looked at, so it succeeds beyond the limit.
    if (orv_kernel_fs_client_file_gone(node))
        return orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_IO);
    if (count == 0)
        return 0;
    // A write that starts at the limit or past it fails; one that crosses it is shortened. With a
    // limit of 10000, position 8000 and 4096 bytes, count becomes 2000, and that is also the
    // number returned.
    const unsigned long limit = current->signal->rlim[RLIMIT_FSIZE].rlim_cur;
    if (limit != RLIM_INFINITY) {
        if (pos >= limit)
            return orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_FBIG);
        if (count > limit - pos)
            count = (size_t)(limit - pos);
    }
    // Reaches only the one-piece form. The segments of a vector keep their lengths, and the
    // lengths given to the engine follow the shortened count.
    b.one.iov_len = count; /* cut to the limit */
    const bool direct = (file->f_flags & ORV_KERNEL_FS_CLIENT_O_DIRECT) != 0;
    // The pages are only read, so a buffer the caller has mapped read-only will do.
    if (long err = orv_kernel_fs_client_file_buffer_ready(&b, holder, pos, count, false, direct ? DIRECT_MAX : 0);
        err != 0)
        return err;

    orv_fs_client_packed_args_t *pa = orv_kernel_fs_client_file_args(node, ORV_FS_CLIENT_OP__WRITE);
    if (pa == nullptr)
        return orv_kernel_fs_client_file_fail(ORV_E_NOMEM);
    // Reports a failure of earlier asynchronous write-back before any new data is taken.
    orv_status_t rc = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
    if (rc != ORV_OK) {
        orv_fs_client_packed_args_put(pa);
        return orv_kernel_fs_client_file_fail(rc);
    }
    // Must come before flush_dirty, which chooses its way of flushing by this field. A write at
    // 4096 after one that ended at 4096 keeps it.
    if (pos != node->sys_specific.last_write_end)
        node->sys_specific.last_write_end = 0; /* not a sequential writer */
    long result = flush_dirty(inode, node, count);
    if (result != 0) {
        orv_fs_client_packed_args_put(pa);
        return result;
    }

    orv_uint64_t max_io = 0;
    (void)orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(node, 0, &max_io);
    // Set once for all pieces; the loop resets op_word0 only.
    pa->op_word1 = max_io;
    // Tell the common exit what to undo: locked the mutex, entered the choice of the put function.
    bool locked = false, entered = false;
    orv_uint64_t remaining = count;
    if (mutex_lock_interruptible(&inode->i_mutex) != 0) {
        orv_kernel_fs_client_file_exception(ORV_FS_CLIENT_E_INTERRUPTED);
        result = -ERESTARTSYS;
        goto out;
    }
    locked = true;
    // On failure nothing has reached the engine, so entered is still false and the plain put is
    // used.
    if ((result = orv_kernel_fs_client_file_buffer_describe(&b, VERIFY_READ)) != 0) {
        orv_kernel_fs_client_file_exception(result == -EFAULT ? (orv_status_t)ORV_FS_CLIENT_E_FAULT
                                                              : (orv_status_t)ORV_E_NOMEM);
        goto out;
    }
    {
        const bool append = (file->f_flags & ORV_KERNEL_FS_CLIENT_O_APPEND) != 0;
        struct super_block *sb = inode->i_sb;
        // An open flag, a synchronous mount or the inode's own flag each suffice.
        const bool sync = (file->f_flags & ORV_KERNEL_FS_CLIENT_O_SYNC) || (sb->s_flags & MS_SYNCHRONOUS) ||
                          (inode->i_flags & S_SYNC);
        // partial asks for write-through and carries over from one turn to the next.
        // after_shortage, once set, stays for the rest of the attempt and keeps a page-aligned
        // piece from clearing partial.
        bool partial = false, after_shortage = false;
        // Skips the loop; the nonzero result then also skips the success steps.
        if ((result = orv_kernel_fs_client_file_ucreds_into(priv, pa)) != 0)
            remaining = 0;
        while (remaining > 0) {
            pa->op_word0 = 0;
            pa->offset = pos;
            pa->length = remaining;
            pa->coherent_req.type = ORV_FS_CLIENT_COHERENT_CB | ORV_FS_CLIENT_COHERENT_DATA_WRITE;
            rc = orv_fs_client_coherent_get(pa, 0, nullptr, nullptr, nullptr);
            if (rc == ORV_OK) {
                orv_kernel_fs_client_cache_data_revalidate(node);
                // Repeated for each piece, so that write-back failing in the meantime stops the
                // write here.
                rc = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
            }
            if (rc != ORV_OK) {
                result = orv_kernel_fs_client_file_fail(rc);
                break;
            }
            const orv_uint32_t cb = pa->coherent[0].cb_type;
            orv_uint64_t piece = remaining;
            // The first piece runs up to a unit boundary, the next takes whole units, the tail is
            // left for last. With a unit of 1 MiB, 3 MiB at 1.5 MiB become 0.5, 2 and 0.5 MiB.
            if (cb == ORV_FM_CB_TYPE_CW && cw_cuts(node)) {
                const orv_uint64_t unit = orv_kernel_fs_client_cache_data_preferred_io_pages(node) * WRITE_PAGE;
                if (unit != 0) {
                    if (pos % unit != 0)
                        piece = piece < unit - pos % unit ? piece : unit - pos % unit;
                    else if (piece > unit)
                        piece -= piece % unit;
                }
                // Looked at after the cut: a piece that starts or ends inside a page is written
                // through.
                if (pos % WRITE_PAGE != 0 || piece % WRITE_PAGE != 0)
                    partial = true;
                else if (!after_shortage)
                    partial = false;
            }
            // All ones stand for lengths nobody vouches for.
            orv_uint64_t cached = ~0ull, stored = ~0ull, obj_flags = 0;
            // An append needs the attributes whatever the callback, as its position comes from
            // them.
            if (cb == ORV_FM_CB_TYPE_EX || cb == ORV_FM_CB_TYPE_RO || cb == ORV_FM_CB_TYPE_CW || append) {
                memset(orv_fs_client_llapi_getattr(pa), 0, sizeof(*orv_fs_client_llapi_getattr(pa)));
                rc = orv_fs_client_llapi_attrib_acquire(pa, 0, nullptr);
                if (rc != ORV_OK) {
                    result = orv_kernel_fs_client_file_fail(rc);
                    break;
                }
                // Replaces the caller's position on every turn, and is read before the attributes
                // are released.
                if (append)
                    pos = node->attribs.cached_length;
                cached = node->attribs.cached_length;
                stored = node->attribs.storage_length;
                obj_flags = node->attribs.obj_flags;
                orv_fs_client_llapi_attrib_release(node);
            }
            orv_uint32_t flags = direct ? (orv_uint32_t)ORV_FS_CLIENT_LLAPI_IO_WRITE_F_DIRECT_IO : 0u;
            // Only a synchronous write also waits; a partial piece is just written through.
            if (sync)
                flags |= ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WAIT | ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WRITE_THROUGH;
            if (partial)
                flags |= ORV_FS_CLIENT_LLAPI_IO_WRITE_F_WRITE_THROUGH;
            orv_fs_client_llapi_io_write_t *w = orv_fs_client_llapi_io_write_of(pa);
            // Cleared before the first entry only. Later turns go on with what the engine left
            // there, as do the wait for asynchronous calls and the write engine's own put, which
            // take the same pa.
            if (!entered)
                memset(static_cast<void *>(w), 0, sizeof(*w));
            w->offset = pos;
            w->length = piece;
            w->memio = &b.io;
            w->cb_type = cb;
            w->flags = flags;
            w->obj_cached_length = cached;
            w->obj_storage_length = stored;
            w->obj_flags = obj_flags;
            orv_fs_client_bg_holder_attach_packed_args(holder, pa);
            // Set before the call, so that the engine's put is used even if the very first call
            // fails.
            entered = true;
            rc = orv_fs_client_llapi_io_write(pa, nullptr, nullptr, nullptr);
            // Both cases resume behind what was written. Would-block goes on until a signal
            // arrives; a shortage ends the attempt once the count exceeds its limit.
            if (rc == ORV_FS_CLIENT_E_MAY_BLOCK || rc == ORV_E_NOMEM) {
                if (rc == ORV_FS_CLIENT_E_MAY_BLOCK) {
                    partial = false;
                    if (orv_interrupted_impsig()) {
                        result = orv_kernel_fs_client_file_fail(ORV_FS_CLIENT_E_INTERRUPTED);
                        break;
                    }
                    // Most retries only yield; each time the count reaches a multiple of ten, the
                    // writer sleeps for about 10 ms, still holding the mutex.
                    if (++pa->retry_count % 10 == 0)
                        schedule_timeout_interruptible(HZ / 100);
                } else {
                    if (pa->retry_count > WRITE_RETRIES) {
                        result = orv_kernel_fs_client_file_fail(ORV_E_NOMEM);
                        break;
                    }
                    pa->retry_count++;
                    // The retry after a shortage is written through, and so are later pieces until
                    // a would-block clears partial.
                    partial = after_shortage = true;
                }
                yield();
                /* The passes written before the engine was sent back (the
                 * buffer moved on by them): the retry writes on from there. */
                pos += w->length_completed;
                // Clamped against wrapping; if nothing remains, the loop ends as a success.
                remaining -= w->length_completed < remaining ? w->length_completed : remaining;
                // Calls of the previous turn are waited for before the same arguments are used
                // again. Only an interruption ends the loop at this point.
                if ((rc = orv_fs_client_llapi_io_write_wait_for_async_calls(pa)) == ORV_FS_CLIENT_E_INTERRUPTED) {
                    result = orv_kernel_fs_client_file_fail(rc);
                    break;
                }
                continue;
            }
            if (rc != ORV_OK) {
                result = orv_kernel_fs_client_file_fail(rc);
                break;
            }
            const orv_uint64_t n = w->length_completed;
            pos += n;
            remaining -= n < remaining ? n : remaining;
            if (remaining > 0) {
                orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__WRITE__RESTART_SYSCALL, node,
                                                pos, remaining);
                if ((rc = orv_fs_client_llapi_io_write_wait_for_async_calls(pa)) == ORV_FS_CLIENT_E_INTERRUPTED) {
                    result = orv_kernel_fs_client_file_fail(rc);
                    break;
                }
            }
        }
    }
    // Reached with the mutex held whenever result is 0, which i_size_write needs against
    // concurrent size changes. The size only grows here: rewriting the middle of a file leaves it
    // alone.
    if (result == 0) {
        // The next write counts as sequential if it starts exactly here.
        node->sys_specific.last_write_end = pos;
        /* The engine raised the cached length without the inode's size,
         * which stat and SEEK_END read. */
        if ((loff_t)pos > i_size_read(inode))
            i_size_write(inode, (loff_t)pos);
        /* The opener's: the engine writes with the file's writer
         * credentials, which it may have put in the call's place. */
        result = strip_setid(file, node, priv->ucreds != nullptr ? priv->ucreds : pa->ucreds);
    }

out:
    // Shared by success and failure. The holder lets go of pa before pa is put, and the
    // credentials are dropped while pa still exists.
    orv_fs_client_bg_holder_attach_packed_args(holder, nullptr);
    if (locked)
        mutex_unlock(&inode->i_mutex);
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    // Once the engine has been entered, its own put must release the arguments.
    if (entered)
        orv_fs_client_llapi_io_write_packed_args_put(pa);
    else
        orv_fs_client_packed_args_put(pa);
    orv_kernel_fs_client_file_buffer_release(&b);
    if (result == 0) {
        *ppos = (loff_t)pos;
        // There is no partial success: result is 0 only if the whole count, as cut to the size
        // limit, was written. After a failure *ppos is unchanged.
        result = (long)count;
    }
    return result;
}

} // namespace

// The attempt the bottom worker repeats: write_body wrapped in statistic, traces and the errno
// filter. The filter takes a positive errno, hence the sign changes around it.
long orv_kernel_fs_client_file_fops_write_lower(struct file *file, char *buf, const struct iovec *iov, size_t count,
                                                loff_t *ppos, orv_fs_client_bg_holder_t *holder)
{
    node_t *node = orv_kernel_fs_client_file_node(file);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__write);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__WRITE__START, node, (orv_uint64_t)*ppos,
                                    count);
    long result = write_body(file, buf, iov, count, ppos, holder);
    /* The filter keeps what the write's own failures name: a memory
     * shortage (which the bottom worker tries again), an unmapped buffer
     * and a signal while waiting for the lock. */
    if (result < 0 && result != -ENOMEM && result != -EFAULT && result != -ERESTARTSYS)
        result = -(long)orv_sys_fs_client_errno_write_filter((orv_int32_t)-result);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__WRITE__STOP, node, (orv_uint64_t)*ppos,
                                    (orv_uint64_t)result);
    return result;
}

long orv_kernel_fs_client_file_fops_write_worker_bottom(struct file *file, char *buf, const struct iovec *iov,
                                                        size_t count, loff_t *ppos, orv_fs_client_bg_holder_t *holder)
{
    return orv_kernel_fs_client_file_rw_bottom(file, buf, iov, count, ppos, holder,
                                               &orv_fs_client_opstats_syscall.write,
                                               orv_kernel_fs_client_file_fops_write_lower);
}

long orv_kernel_fs_client_file_fops_write_worker_top(struct file *file, char *buf, const struct iovec *iov,
                                                     size_t count, loff_t *ppos)
{
    return orv_kernel_fs_client_file_rw_top(file, ORV_FS_CLIENT_BG_SYSCALL_TYPE__WRITE, buf, iov, count, ppos);
}

ssize_t orv_kernel_fs_client_file_fops_write(struct file *file, const char *buf, size_t count, loff_t *ppos)
{
    // The cast drops const only to fit the signature shared with reads; the write path touches and
    // checks the buffer for reading alone.
    return orv_kernel_fs_client_file_fops_write_worker_top(file, const_cast<char *>(buf), nullptr, count, ppos);
}

ssize_t orv_kernel_fs_client_file_fops_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs,
                                                 loff_t pos)
{
    return orv_kernel_fs_client_file_aio(orv_kernel_fs_client_file_fops_write_worker_top, iocb, iov, nr_segs, pos);
}
