/* The doubles of orv_kernel_fs_client_doubles.h. */
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "fs/client/orv_fs_client_errno.h"

orv_kernel_fs_client_doubles_t orv_kernel_fs_client_doubles = {};
orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple = 1;
orv_uint32_t orv_fs_client_llapi_io__write_stripe_multiple_raid10 = 2;

orv_status_t _orv_kernel_fs_client_file_fops_fsync__sync_inode(struct inode *inode, int, orv_uint32_t flags,
                                                               struct file *, int)
{
    __atomic_add_fetch(&orv_kernel_fs_client_doubles.sync_calls, 1, __ATOMIC_RELAXED);
    struct writeback_control wbc = {};
    wbc.sync_mode = (flags & 1) ? WB_SYNC_NONE : WB_SYNC_ALL;
    wbc.nr_to_write = 0x7fffffffffffffffl;
    int err = sync_inode(inode, &wbc);
    if (!(flags & 1)) {
        int wait_err = filemap_fdatawait(inode->i_mapping);
        if (err == 0)
            err = wait_err;
    }
    return err == 0 ? ORV_OK : orv_sys_fs_client_errno_convert_errno(err, ORV_FILE_LINE);
}
