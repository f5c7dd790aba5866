/* The directory's lookup, listing and fsync and the common dentry
 * operations (see orv_kernel_fs_client_dir.h). */
#include "fs/client/linux/orv_kernel_fs_client_dir.h"

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"

struct dentry *orv_kernel_fs_client_dir_iops_lookup(struct inode *dir, struct dentry *dentry, struct nameidata *nd)
{
    return _orv_kernel_fs_client_dir_iops_lookup(dir, dentry, nd);
}

struct dentry *_orv_kernel_fs_client_dir_iops_lookup(struct inode *, struct dentry *, struct nameidata *)
{
    return (struct dentry *)ERR_PTR(-ENOSYS);
}

int orv_kernel_fs_client_common_dops_revalidate(struct dentry *dentry, struct nameidata *nd)
{
    return _orv_kernel_fs_client_common_dops_revalidate(dentry, nd);
}

int _orv_kernel_fs_client_common_dops_revalidate(struct dentry *, struct nameidata *) { return 0; }

int orv_kernel_fs_client_common_dops_delete(struct dentry *dentry)
{
    return orv_kernel_fs_client_cache_name_d_delete(dentry);
}

int orv_kernel_fs_client_dir_fops_readdir(struct file *, void *, filldir_t) { return -ENOSYS; }

int orv_kernel_fs_client_dir_fops_fsync(struct file *, struct dentry *, int) { return 0; }
