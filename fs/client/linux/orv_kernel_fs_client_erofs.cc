/* The refused namespace changes (see orv_kernel_fs_client_erofs.h). */
#include "fs/client/linux/orv_kernel_fs_client_erofs.h"

// Refuses namespace changes with one overload per operation signature, each returning -EROFS
// without looking at its arguments, so no request is sent and no dentry is changed. The fill
// procedure stores them in an inode_operations table, through which the VFS then reaches them.
int _orv_kernel_fs_client_file_iops_erofs(struct inode *, struct dentry *, int, struct nameidata *) { return -EROFS; }
int _orv_kernel_fs_client_file_iops_erofs(struct dentry *, struct inode *, struct dentry *) { return -EROFS; }
int _orv_kernel_fs_client_file_iops_erofs(struct inode *, struct dentry *) { return -EROFS; }
int _orv_kernel_fs_client_file_iops_erofs(struct inode *, struct dentry *, const char *) { return -EROFS; }
int _orv_kernel_fs_client_file_iops_erofs(struct inode *, struct dentry *, int) { return -EROFS; }
int _orv_kernel_fs_client_file_iops_erofs(struct inode *, struct dentry *, int, dev_t) { return -EROFS; }
int _orv_kernel_fs_client_file_iops_erofs(struct inode *, struct dentry *, struct inode *, struct dentry *)
{
    return -EROFS;
}

void orv_kernel_fs_client_erofs_fill_dir_iops(struct inode_operations *iops)
{
    // The slot's pointer type selects the overload, so a slot whose signature matches none fails
    // to compile. Slots not assigned here keep what the caller put in them.
    iops->create = _orv_kernel_fs_client_file_iops_erofs;
    iops->link = _orv_kernel_fs_client_file_iops_erofs;
    iops->unlink = _orv_kernel_fs_client_file_iops_erofs;
    iops->symlink = _orv_kernel_fs_client_file_iops_erofs;
    iops->mkdir = _orv_kernel_fs_client_file_iops_erofs;
    iops->rmdir = _orv_kernel_fs_client_file_iops_erofs;
    iops->mknod = _orv_kernel_fs_client_file_iops_erofs;
    iops->rename = _orv_kernel_fs_client_file_iops_erofs;
}
