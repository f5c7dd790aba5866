/* The name-changing operations of a directory (see
 * orv_kernel_fs_client_dir.h). Not served yet: each answers ENOSYS. */
#include "fs/client/linux/orv_kernel_fs_client_dir.h"

int orv_kernel_fs_client_dir_iops_create(struct inode *, struct dentry *, int, struct nameidata *) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_mkdir(struct inode *, struct dentry *, int) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_mknod(struct inode *, struct dentry *, int, dev_t) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_symlink(struct inode *, struct dentry *, const char *) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_link(struct dentry *, struct inode *, struct dentry *) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_unlink(struct inode *, struct dentry *) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_rmdir(struct inode *, struct dentry *) { return -ENOSYS; }
int orv_kernel_fs_client_dir_iops_rename(struct inode *, struct dentry *, struct inode *, struct dentry *)
{
    return -ENOSYS;
}
