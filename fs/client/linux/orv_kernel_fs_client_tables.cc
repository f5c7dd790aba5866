/* The operation tables (see orv_kernel_fs_client_tables.h). Entries are
 * filled as the operations land; an empty entry is the kernel's default. */
#include "fs/client/linux/orv_kernel_fs_client_tables.h"

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/linux/orv_kernel_fs_client_xattr.h"

const struct inode_operations orv_kernel_fs_client_dir_iops = {
    .create = orv_kernel_fs_client_dir_iops_create,
    .lookup = orv_kernel_fs_client_dir_iops_lookup,
    .link = orv_kernel_fs_client_dir_iops_link,
    .unlink = orv_kernel_fs_client_dir_iops_unlink,
    .symlink = orv_kernel_fs_client_dir_iops_symlink,
    .mkdir = orv_kernel_fs_client_dir_iops_mkdir,
    .rmdir = orv_kernel_fs_client_dir_iops_rmdir,
    .mknod = orv_kernel_fs_client_dir_iops_mknod,
    .rename = orv_kernel_fs_client_dir_iops_rename,
    .permission = orv_kernel_fs_client_file_iops_permission,
    .setattr = orv_kernel_fs_client_file_iops_setattr,
    .getattr = orv_kernel_fs_client_file_iops_getattr,
    .setxattr = orv_kernel_fs_client_xattr_iops_set,
    .getxattr = orv_kernel_fs_client_xattr_iops_get,
    .listxattr = orv_kernel_fs_client_xattr_iops_list,
    .removexattr = orv_kernel_fs_client_xattr_iops_remove,
};
/* A read(2) of a directory is EISDIR (generic_read_dir). */
const struct file_operations orv_kernel_fs_client_dir_fops = {
    .llseek = default_llseek,
    .read = generic_read_dir,
    .readdir = orv_kernel_fs_client_dir_fops_readdir,
    .fsync = orv_kernel_fs_client_dir_fops_fsync,
};
const struct inode_operations orv_kernel_fs_client_snapshot_dir_iops = {
    .setxattr = orv_kernel_fs_client_xattr_iops_set,
    .getxattr = orv_kernel_fs_client_xattr_iops_get,
    .listxattr = orv_kernel_fs_client_xattr_iops_list,
    .removexattr = orv_kernel_fs_client_xattr_iops_remove,
};
const struct file_operations orv_kernel_fs_client_snapshot_dir_fops = {};
const struct inode_operations orv_kernel_fs_client_file_iops = {
    .permission = orv_kernel_fs_client_file_iops_permission,
    .setattr = orv_kernel_fs_client_file_iops_setattr,
    .getattr = orv_kernel_fs_client_file_iops_getattr,
    .setxattr = orv_kernel_fs_client_xattr_iops_set,
    .getxattr = orv_kernel_fs_client_xattr_iops_get,
    .listxattr = orv_kernel_fs_client_xattr_iops_list,
    .removexattr = orv_kernel_fs_client_xattr_iops_remove,
};
const struct file_operations orv_kernel_fs_client_file_fops = [] {
    struct file_operations f;
    f.open = orv_kernel_fs_client_file_fops_open;
    f.release = orv_kernel_fs_client_file_fops_release;
    f.llseek = orv_kernel_fs_client_file_fops_llseek;
    f.read = orv_kernel_fs_client_file_fops_read;
    f.write = orv_kernel_fs_client_file_fops_write;
    f.aio_read = orv_kernel_fs_client_file_fops_aio_read;
    f.aio_write = orv_kernel_fs_client_file_fops_aio_write;
    f.unlocked_ioctl = orv_kernel_fs_client_file_fops_unlocked_ioctl;
    f.compat_ioctl = orv_kernel_fs_client_file_fops_compat_ioctl;
    f.mmap = orv_kernel_fs_client_file_fops_mmap;
    f.flush = orv_kernel_fs_client_file_fops_flush;
    f.fsync = orv_kernel_fs_client_file_fops_fsync;
    f.lock = orv_kernel_fs_client_file_fops_lock;
    return f;
}();
const struct inode_operations orv_kernel_fs_client_snapshot_file_iops = {
    .permission = orv_kernel_fs_client_file_iops_permission,
    .setattr = _orv_kernel_fs_client_file_iops_erofs,
    .getattr = orv_kernel_fs_client_file_iops_getattr,
    .setxattr = orv_kernel_fs_client_xattr_iops_set,
    .getxattr = orv_kernel_fs_client_xattr_iops_get,
    .listxattr = orv_kernel_fs_client_xattr_iops_list,
    .removexattr = orv_kernel_fs_client_xattr_iops_remove,
};
/* A read-only snapshot's files: no write-back, nothing to flush. */
const struct file_operations orv_kernel_fs_client_snapshot_file_fops = [] {
    struct file_operations f;
    f.open = orv_kernel_fs_client_file_fops_open;
    f.release = orv_kernel_fs_client_file_fops_release;
    f.llseek = generic_file_llseek;
    f.read = orv_kernel_fs_client_file_fops_read;
    f.unlocked_ioctl = orv_kernel_fs_client_file_fops_unlocked_ioctl;
    f.mmap = orv_kernel_fs_client_file_fops_mmap;
    f.lock = orv_kernel_fs_client_file_fops_lock;
    return f;
}();
const struct inode_operations orv_kernel_fs_client_symlink_iops = {
    .setattr = orv_kernel_fs_client_file_iops_setattr,
    .getattr = orv_kernel_fs_client_file_iops_getattr,
    .setxattr = orv_kernel_fs_client_xattr_iops_set,
    .getxattr = orv_kernel_fs_client_xattr_iops_get,
    .listxattr = orv_kernel_fs_client_xattr_iops_list,
    .removexattr = orv_kernel_fs_client_xattr_iops_remove,
};
const struct inode_operations orv_kernel_fs_client_snapshot_symlink_iops = {
    .setxattr = orv_kernel_fs_client_xattr_iops_set,
    .getxattr = orv_kernel_fs_client_xattr_iops_get,
    .listxattr = orv_kernel_fs_client_xattr_iops_list,
    .removexattr = orv_kernel_fs_client_xattr_iops_remove,
};
const struct inode_operations orv_kernel_fs_client_superrealm_iops = {};
const struct file_operations orv_kernel_fs_client_superrealm_fops = {};
const struct inode_operations orv_kernel_fs_client_snaproot_iops = {};
const struct file_operations orv_kernel_fs_client_snaproot_fops = {};
const struct address_space_operations orv_kernel_fs_client_page_aops = [] {
    struct address_space_operations a;
    a.writepage = orv_kernel_fs_client_page_aops_write_page;
    a.readpage = orv_kernel_fs_client_page_aops_read_page;
    a.writepages = orv_kernel_fs_client_page_aops_write_pages;
    a.readpages = orv_kernel_fs_client_page_aops_read_pages;
    a.direct_IO = orv_kernel_fs_client_page_aops_direct_io;
    return a;
}();
const struct address_space_operations orv_kernel_fs_client_snapshot_page_aops = [] {
    struct address_space_operations a;
    a.readpage = orv_kernel_fs_client_page_aops_read_page;
    a.readpages = orv_kernel_fs_client_page_aops_read_pages;
    return a;
}();

namespace {
struct dentry_operations make_dops()
{
    struct dentry_operations d;
    d.d_delete = orv_kernel_fs_client_cache_name_d_delete;
    return d;
}
} // namespace

const struct dentry_operations orv_kernel_fs_client_dops = make_dops();
const struct dentry_operations orv_kernel_fs_client_common_dops = {
    .d_revalidate = orv_kernel_fs_client_common_dops_revalidate,
    .d_delete = orv_kernel_fs_client_common_dops_delete,
};
const struct dentry_operations orv_kernel_fs_client_snapshot_common_dops = make_dops();
const struct dentry_operations orv_kernel_fs_client_realm_root_dops = make_dops();
const struct dentry_operations orv_kernel_fs_client_superrealm_dops = make_dops();
