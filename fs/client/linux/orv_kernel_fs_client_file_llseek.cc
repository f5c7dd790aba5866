/*
 * llseek of a regular file: SEEK_END first refreshes the attributes, so
 * that the end is the file's current size (another client may have
 * written past it); a short forward seek counts as sequential for the
 * next read's readahead.
 */
#include "common/orv_error.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_file_call.h"

loff_t orv_kernel_fs_client_file_fops_llseek(struct file *file, loff_t offset, int whence)
{
    struct inode *inode = orv_kernel_fs_client_file_inode(file);
    orv_fs_client_cache_orvnode_t *node = orv_kernel_fs_client_orvnode_of(inode);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.llseek);
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__LLSEEK__START, node, (orv_uint64_t)offset,
                                    (orv_uint64_t)whence);
    const loff_t before = file->f_pos;
    int refreshed = 0; /* only traced */
    if (whence == SEEK_END && inode->i_op != nullptr && inode->i_op->getattr != nullptr)
        refreshed = inode->i_op->getattr(file->f_path.mnt, file->f_path.dentry, nullptr); /* the file's getattr */
    const loff_t pos = generic_file_llseek(file, offset, whence);
    const orv_fs_client_llapi_realm_mountpoint_t *mp = node->mountpoint;
    orv_kernel_fs_client_file_priv_data_t *priv = orv_kernel_fs_client_file_priv(file);
    if (pos > 0 && priv != nullptr && mp != nullptr && mp->readahead_flag != 0 && pos >= before &&
        (orv_uint64_t)(pos - before) <= mp->readahead_max_size)
        priv->last_read_page = (orv_uint64_t)pos / 4096;
    if (pos < 0) {
        orv_kernel_fs_client_file_exception(orv_sys_fs_client_errno_convert_errno((orv_int32_t)-pos, ORV_FILE_LINE));
        orv_kernel_fs_client_file_end_op(&timer, &orv_fs_client_opstats_syscall.llseek, false);
    } else {
        orv_kernel_fs_client_file_end_op(&timer, &orv_fs_client_opstats_syscall.llseek, true);
    }
    orv_kernel_fs_client_file_trace(ORV_FS_CLIENT_TRACE_MSG_LINUX_SYSCALL__LLSEEK__STOP, node, (orv_uint64_t)pos,
                                    (orv_uint64_t)(orv_uint32_t)refreshed);
    return pos;
}
