/* The write-back helper of the file calls (see orv_kernel_fs_client_file.h):
 * the kernel's sync_inode over the whole file, with the orvnode's
 * asynchronous write-back bit and syncing process set around it so that
 * the address-space operations know whether a write may run
 * asynchronously and whether it may be interrupted. */
#include "common/orv_assert.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_sys.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

void sync_trace(orv_uint32_t msg, orv_fs_client_cache_orvnode_t *node, orv_uint32_t a, orv_uint32_t b, orv_uint32_t c,
                orv_uint32_t d)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_32_impl(msg, &node->obj_id, a, b, c, d));
}

} // namespace

orv_status_t _orv_kernel_fs_client_file_fops_fsync__sync_inode(struct inode *inode, orv_uint64_t page_count,
                                                               orv_uint32_t flags, const char *, int line)
{
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(inode);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__sync);
    sync_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__SYNC_INODE__START, node, (orv_uint32_t)page_count, flags,
               (orv_uint32_t)line, 0);

    const bool record_syncer = !(flags & ORV_KERNEL_FS_CLIENT_SYNC_INODE_NO_SYNCER);
    struct writeback_control wbc = {};
    orv_spinlock_lock(&node->spinlock);
    if (flags & ORV_KERNEL_FS_CLIENT_SYNC_INODE_NOWAIT) {
        node->sys_specific.write_flags |= ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK;
        wbc.sync_mode = WB_SYNC_NONE;
    } else {
        wbc.sync_mode = WB_SYNC_ALL;
    }
    /* Set by this call or by another write-back still running: either
     * way the pages' outcome is not known when sync_inode returns. */
    const bool async = (node->sys_specific.write_flags & ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK) != 0;
    node->sys_specific.dirty_pages = 0;
    if (record_syncer)
        node->sys_specific.syncing_pid = orv_fs_client_sys_current_pid();
    const orv_uint32_t write_flags = node->sys_specific.write_flags;
    orv_spinlock_unlock(&node->spinlock);
    sync_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__SYNC_INODE__SFLAGS, node, write_flags, (orv_uint32_t)wbc.sync_mode,
               async ? 1 : 0, 0);

    wbc.nr_to_write = 0x7fffffffffffffffl;
    wbc.range_end = 0x7fffffffffffffffl;
    (void)sync_inode(inode, &wbc);

    orv_status_t rc = ORV_OK;
    orv_spinlock_lock(&node->spinlock);
    if (record_syncer)
        node->sys_specific.syncing_pid = 0;
    if (async)
        node->sys_specific.write_flags &= ~ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK;
    orv_spinlock_unlock(&node->spinlock);
    if (!async)
        rc = orv_fs_client_cache_orvnode_check_sync_error(node, ORV_FS_CLIENT_SYNC_ERROR_KEEP);
    sync_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_INODE__SYNC_INODE__STOP, node, rc, async ? 1 : 0, 0, 0);
    return rc;
}
