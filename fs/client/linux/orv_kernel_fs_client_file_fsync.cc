/*
 * flush (every close(2) of a descriptor open for writing) and fsync of a
 * regular file: the file's dirty pages written back and waited for. A
 * latched or new write-back error is reported and the file's cached pages
 * are then dropped unwritten, so that later reads fetch what storage
 * holds; the error stays latched until the file's last close, whose flush
 * also ends the file's writes with the file manager. With a
 * syscall timeout the workers run in a background thread.
 */
#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_lock.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

/* The file's dirty pages written back: 0 or the status that stops it
 * (lost byte-range locks, a latched or new write-back error). */
orv_status_t write_back(node_t *node, bool recheck)
{
    orv_status_t rc = orv_fs_client_llapi_lock_check_error(node);
    if (rc != ORV_OK) {
        orv_kernel_fs_client_file_exception(ORV_LM_E_LEASE_EXPIRED);
        return rc;
    }
    if ((rc = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP)) != ORV_OK)
        return rc;
    if ((rc = orv_kernel_fs_client_file_fops_fsync__sync_inode(orv_kernel_fs_client_inode_of(node), 0, 0)) != ORV_OK)
        return rc;
    return recheck ? orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP) : ORV_OK;
}


/* Whether the descriptor being closed is the file's last open. */
bool last_open(node_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const bool last = node->open_count <= 1;
    orv_spinlock_unlock(&node->spinlock);
    return last;
}

/* The last close's write capabilities end here rather than in the release,
 * whose result close(2) never returns: an end write that loses the length
 * written through it (a file manager that forgot the write in a restart)
 * latches an error, which this close then reports. */
orv_status_t end_writes(node_t *node)
{
    (void)orv_fs_client_cap_deprecate_caps_on_orvnode(
        node, nullptr, ORV_FS_CLIENT_CAP_DEPRECATE_CLEAR_PENDING | ORV_FS_CLIENT_CAP_DEPRECATE_WCAPS, nullptr, nullptr,
        nullptr);
    return orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
}

} // namespace

/* After a failure the cached pages go unwritten, and with them the
 * length their writes gave the file: the file is as long as storage
 * holds it, or a failed write would leave its size visible. */
void orv_kernel_fs_client_file_drop_unwritten(node_t *node, orv_status_t rc)
{
    if (rc != ORV_OK && rc != ORV_LM_E_LEASE_EXPIRED)
        orv_kernel_fs_client_file_exception(rc);
    (void)orv_kernel_fs_client_cache_data_invalidate_buffers(node, ORV_FALSE);
    orv_mutex_lock(&node->attribs.lock);
    const orv_uint64_t stored = node->attribs.storage_length;
    if (node->attribs.cached_length > stored)
        _orv_fs_client_llapi_attrib_set_cached_length(node, stored, 0, ORV_FILE_LINE);
    orv_mutex_unlock(&node->attribs.lock);
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    if (i_size_read(inode) > (loff_t)stored)
        i_size_write(inode, (loff_t)stored);
}

int orv_kernel_fs_client_file_fops_flush_worker(node_t *node, orv_fs_client_bg_holder_t *holder)
{
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__FLUSH__START, node, 0, 0);
    if (current->flags & PF_SIGNALED)
        ORV_FS_CLIENT_OPSTAT_INC(flush__pf_signaled);
    struct inode *inode = orv_kernel_fs_client_inode_of(node);
    mutex_lock(&inode->i_mutex);
    orv_status_t rc = write_back(node, false);
    if (rc == ORV_OK && last_open(node))
        rc = end_writes(node);
    int err = 0;
    if (rc != ORV_OK) {
        orv_kernel_fs_client_file_drop_unwritten(node, rc);
        err = orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE);
        if (err != EBADF && err != EIO && err != EINTR)
            err = EIO;
    }
    mutex_unlock(&inode->i_mutex);
    (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__FLUSH__STOP, node, (orv_uint64_t)err, 0);
    return -err;
}

int orv_kernel_fs_client_file_fops_flush(struct file *file, fl_owner_t)
{
    if (file == nullptr)
        return -EINVAL;
    if ((file->f_flags & O_ACCMODE) == O_RDONLY) {
        ORV_FS_CLIENT_OPSTAT_INC(flush__rdonly);
        return 0;
    }
    node_t *node = orv_kernel_fs_client_file_node(file);
    return (int)orv_kernel_fs_client_bg_syscall_call(node, ORV_FS_CLIENT_BG_SYSCALL_TYPE__FLUSH, nullptr, nullptr,
                                                     nullptr, nullptr, 0, nullptr);
}

int orv_kernel_fs_client_file_fops_fsync_worker(node_t *node, orv_fs_client_bg_holder_t *holder)
{
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.fsync);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__FSYNC__START, node, 0, 0);
    const orv_status_t rc = write_back(node, true);
    int err = 0;
    if (rc != ORV_OK) {
        orv_kernel_fs_client_file_drop_unwritten(node, rc);
        err = orv_sys_fs_client_errno_fsync_filter(orv_sys_fs_client_errno_convert_rc(rc, ORV_FILE_LINE));
    }
    (void)orv_fs_client_bg_syscall_transition_to_almost_done(holder);
    orv_kernel_fs_client_file_end_op(&timer, &orv_fs_client_opstats_syscall.fsync, err == 0);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__FSYNC__STOP, node, (orv_uint64_t)err, 0);
    return -err;
}

int orv_kernel_fs_client_file_fops_fsync(struct file *file, struct dentry *, int)
{
    return (int)orv_kernel_fs_client_bg_syscall_call(orv_kernel_fs_client_file_node(file),
                                                     ORV_FS_CLIENT_BG_SYSCALL_TYPE__FSYNC, nullptr, nullptr, nullptr,
                                                     nullptr, 0, nullptr);
}
