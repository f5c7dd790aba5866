/* The operation tables (see orv_kernel_fs_client_tables.h). Entries are
 * filled as the operations land; an empty entry is the kernel's default. */
#include "fs/client/linux/orv_kernel_fs_client_tables.h"

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_erofs.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_page_aops.h"
#include "fs/client/linux/orv_kernel_fs_client_snaproot.h"
#include "fs/client/linux/orv_kernel_fs_client_superrealm.h"
#include "fs/client/linux/orv_kernel_fs_client_symlink.h"
#include "fs/client/linux/orv_kernel_fs_client_xattr.h"

namespace {
// Builds the constant tables through which the kernel's VFS calls into the client, by kind of
// object: live and snapshot directories, files and links, the super-realm and snapshot roots, page
// caches and dentries. Small builders fill the entries that several kinds share, and the
// initialisers add or replace the rest. Live and snapshot tables differ mainly in setattr, which
// for snapshots is the EROFS refusal, and in the file and page write entries, which the snapshot
// tables do not set. The tables are const once initialised, so a kind's behaviour is fixed by
// which table its inode or dentry is given.
typedef int (*setattr_t)(struct dentry *, struct iattr *);
typedef int (*permission_t)(struct inode *, int);
/* What a file, directory or link answers about its attributes: getattr,
 * setattr (EROFS seen through a snapshot), the four extended-attribute
 * calls, and its permission check where it has one. */
struct inode_operations attr_iops(setattr_t setattr, permission_t permission)
{
    struct inode_operations i;
    // Links pass null here, and the VFS then falls back to its generic check of the mode bits.
    i.permission = permission;
    // The attribute entry that separates live from snapshot objects: live tables pass the file
    // setattr, snapshot tables the EROFS one, so chmod, chown, truncate and utimes are refused
    // there.
    i.setattr = setattr;
    i.getattr = orv_kernel_fs_client_file_iops_getattr;
    // The same set entry serves live and snapshot objects. The set itself stops before its change
    // when the node is marked in_snapshot, so no second version is needed here.
    i.setxattr = orv_kernel_fs_client_xattr_iops_set;
    i.getxattr = orv_kernel_fs_client_xattr_iops_get;
    i.listxattr = orv_kernel_fs_client_xattr_iops_list;
    i.removexattr = orv_kernel_fs_client_xattr_iops_remove;
    return i;
}
} // namespace

// Starts from the same attribute entries as a regular file and adds the name operations, so a
// change in attr_iops reaches live directories, files and links together. The lambda runs at once
// and its result initialises the const table.
const struct inode_operations orv_kernel_fs_client_dir_iops = [] {
    struct inode_operations i =
        attr_iops(orv_kernel_fs_client_file_iops_setattr, orv_kernel_fs_client_file_iops_permission);
    i.create = orv_kernel_fs_client_dir_iops_create;
    i.lookup = orv_kernel_fs_client_dir_iops_lookup;
    i.link = orv_kernel_fs_client_dir_iops_link;
    i.unlink = orv_kernel_fs_client_dir_iops_unlink;
    i.symlink = orv_kernel_fs_client_dir_iops_symlink;
    i.mkdir = orv_kernel_fs_client_dir_iops_mkdir;
    i.rmdir = orv_kernel_fs_client_dir_iops_rmdir;
    i.mknod = orv_kernel_fs_client_dir_iops_mknod;
    i.rename = orv_kernel_fs_client_dir_iops_rename;
    return i;
}();
/* A read(2) of a directory is EISDIR (generic_read_dir); the file ioctls
 * reach directories too (their names, their creates), and the super-realm
 * and snapshot roots. */
const struct file_operations orv_kernel_fs_client_dir_fops = {
    .unlocked_ioctl = orv_kernel_fs_client_file_fops_unlocked_ioctl,
    .llseek = default_llseek,
    .read = generic_read_dir,
    .readdir = orv_kernel_fs_client_dir_fops_readdir,
    .compat_ioctl = orv_kernel_fs_client_file_fops_compat_ioctl,
    .fsync = orv_kernel_fs_client_dir_fops_fsync,
};
/* A directory inside a read-only snapshot: no change of its attributes
 * or names (an empty setattr slot is the kernel's, which changes the
 * inode). */
const struct inode_operations orv_kernel_fs_client_snapshot_dir_iops = [] {
    struct inode_operations i;
    // Has to run before the assignments below: it is handed the whole table, so called later it
    // could overwrite the entries chosen here.
    orv_kernel_fs_client_erofs_fill_dir_iops(&i);
    i.setattr = _orv_kernel_fs_client_file_iops_erofs;
    // The attribute calls are assigned by hand because the erofs filler, not attr_iops, supplies
    // the base of this table. A new extended-attribute entry has to be added in both places.
    i.setxattr = orv_kernel_fs_client_xattr_iops_set;
    i.getxattr = orv_kernel_fs_client_xattr_iops_get;
    i.listxattr = orv_kernel_fs_client_xattr_iops_list;
    i.removexattr = orv_kernel_fs_client_xattr_iops_remove;
    return i;
}();
const struct file_operations orv_kernel_fs_client_snapshot_dir_fops = {};
// Holds just what attr_iops gives, with the same setattr and permission as live directories; a
// regular file has no name operations to add.
const struct inode_operations orv_kernel_fs_client_file_iops =
    attr_iops(orv_kernel_fs_client_file_iops_setattr, orv_kernel_fs_client_file_iops_permission);
namespace {
/* Regular files: the whole set of file calls. */
struct file_operations file_fops_common()
{
    struct file_operations f;
    f.llseek = orv_kernel_fs_client_file_fops_llseek;
    f.read = orv_kernel_fs_client_file_fops_read;
    f.write = orv_kernel_fs_client_file_fops_write;
    // With the aio pair set, vectored and asynchronous calls reach the client directly, not
    // through the kernel's loop over plain read and write.
    f.aio_read = orv_kernel_fs_client_file_fops_aio_read;
    f.aio_write = orv_kernel_fs_client_file_fops_aio_write;
    f.unlocked_ioctl = orv_kernel_fs_client_file_fops_unlocked_ioctl;
    f.compat_ioctl = orv_kernel_fs_client_file_fops_compat_ioctl;
    f.mmap = orv_kernel_fs_client_file_fops_mmap;
    f.open = orv_kernel_fs_client_file_fops_open;
    // The VFS calls flush at each close of a descriptor but release only once, when the last
    // reference to the open file goes. An error meant for close(2) can therefore be returned only
    // from flush.
    f.flush = orv_kernel_fs_client_file_fops_flush;
    f.release = orv_kernel_fs_client_file_fops_release;
    f.fsync = orv_kernel_fs_client_file_fops_fsync;
    f.lock = orv_kernel_fs_client_file_fops_lock;
    return f;
}
} // namespace

const struct file_operations orv_kernel_fs_client_file_fops = file_fops_common();
// Differs from the live file table in setattr alone. Permission stays the live check, so access to
// a snapshot's file is decided by the same function.
const struct inode_operations orv_kernel_fs_client_snapshot_file_iops =
    attr_iops(_orv_kernel_fs_client_file_iops_erofs, orv_kernel_fs_client_file_iops_permission);
/* A read-only snapshot's files: no write-back, nothing to flush. */
const struct file_operations orv_kernel_fs_client_snapshot_file_fops = [] {
    struct file_operations f;
    // The generic seek works from the inode's size in memory; live files use the client's own seek
    // instead.
    f.llseek = generic_file_llseek;
    // No write or aio_write is assigned beside this read. Read, open, mmap, release and lock are
    // the live file's functions, so a change to them must keep working for snapshot files.
    f.read = orv_kernel_fs_client_file_fops_read;
    f.unlocked_ioctl = orv_kernel_fs_client_file_fops_unlocked_ioctl;
    f.mmap = orv_kernel_fs_client_file_fops_mmap;
    f.open = orv_kernel_fs_client_file_fops_open;
    f.release = orv_kernel_fs_client_file_fops_release;
    f.lock = orv_kernel_fs_client_file_fops_lock;
    return f;
}();
namespace {
/* A link's reads, and its attributes: changed like a file's (setattr),
 * or, seen through a snapshot, never (EROFS). */
struct inode_operations symlink_iops(setattr_t setattr)
{
    // Null permission leaves the check of a link to the VFS, as attr_iops explains.
    struct inode_operations i = attr_iops(setattr, nullptr);
    i.readlink = orv_kernel_fs_client_symlink_iops_readlink;
    // Belongs with put_link below: follow_link leaves a buffer at the walk's depth and put_link
    // frees it, so installing one without the other would leak the buffer.
    i.follow_link = orv_kernel_fs_client_symlink_iops_follow_link;
    i.put_link = orv_kernel_fs_client_symlink_iops_put_link;
    return i;
}
/* The read-only synthetic directories: their own lookup and permission,
 * every change EROFS. */
typedef struct dentry *(*lookup_t)(struct inode *, struct dentry *, struct nameidata *);
// Gives the base that the super-realm and snapshot roots share. It assigns no getattr of its own,
// so both users add one afterwards.
struct inode_operations read_only_dir_iops(lookup_t lookup, permission_t permission)
{
    struct inode_operations i;
    // Goes first so that the root's own lookup and permission, assigned below, are the ones that
    // stay.
    orv_kernel_fs_client_erofs_fill_dir_iops(&i);
    i.setattr = _orv_kernel_fs_client_file_iops_erofs;
    i.lookup = lookup;
    i.permission = permission;
    return i;
}
// The roots differ only in how they list their names; seeking, the refusal of read(2) and the
// ioctls are the same.
struct file_operations read_only_dir_fops(int (*readdir)(struct file *, void *, filldir_t))
{
    struct file_operations f;
    f.llseek = default_llseek;
    f.read = generic_read_dir;
    f.readdir = readdir;
    f.unlocked_ioctl = orv_kernel_fs_client_file_fops_unlocked_ioctl;
    f.compat_ioctl = orv_kernel_fs_client_file_fops_compat_ioctl;
    return f;
}
} // namespace

const struct inode_operations orv_kernel_fs_client_symlink_iops = symlink_iops(orv_kernel_fs_client_file_iops_setattr);
const struct inode_operations orv_kernel_fs_client_snapshot_symlink_iops =
    symlink_iops(_orv_kernel_fs_client_file_iops_erofs);
const struct inode_operations orv_kernel_fs_client_superrealm_iops = [] {
    struct inode_operations i = read_only_dir_iops(orv_kernel_fs_client_superrealm_iops_lookup,
                                                   orv_kernel_fs_client_superrealm_iops_permission);
    // The super-realm root has its own getattr, where the snapshot root below uses the one of
    // ordinary files.
    i.getattr = orv_kernel_fs_client_superrealm_iops_getattr;
    return i;
}();
const struct file_operations orv_kernel_fs_client_superrealm_fops =
    read_only_dir_fops(orv_kernel_fs_client_superrealm_fops_readdir);
const struct inode_operations orv_kernel_fs_client_snaproot_iops = [] {
    struct inode_operations i =
        read_only_dir_iops(orv_kernel_fs_client_snaproot_iops_lookup, orv_kernel_fs_client_snaproot_iops_permission);
    i.getattr = orv_kernel_fs_client_file_iops_getattr;
    return i;
}();
const struct file_operations orv_kernel_fs_client_snaproot_fops =
    read_only_dir_fops(orv_kernel_fs_client_snaproot_fops_readdir);
// The live page cache, with both single-page and batched entries. Setting direct_IO also matters
// at open time, since the VFS refuses O_DIRECT on a mapping without it.
const struct address_space_operations orv_kernel_fs_client_page_aops = [] {
    struct address_space_operations a;
    a.writepage = orv_kernel_fs_client_page_aops_write_page;
    a.readpage = orv_kernel_fs_client_page_aops_read_page;
    a.writepages = orv_kernel_fs_client_page_aops_write_pages;
    a.readpages = orv_kernel_fs_client_page_aops_read_pages;
    a.direct_IO = orv_kernel_fs_client_page_aops_direct_io;
    return a;
}();
// Only the two read entries are assigned, and they are the live ones, so a change to the read path
// affects snapshots as well.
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
    // The VFS asks d_delete when the last reference to a dentry goes; a non-zero answer drops the
    // dentry at once instead of keeping it cached.
    d.d_delete = orv_kernel_fs_client_cache_name_d_delete;
    return d;
}
} // namespace

const struct dentry_operations orv_kernel_fs_client_dops = make_dops();
// The VFS calls d_revalidate when a path walk finds a cached dentry, and an answer of 0 makes it
// look the name up again. Operations not named here are null.
const struct dentry_operations orv_kernel_fs_client_common_dops = {
    .d_revalidate = orv_kernel_fs_client_common_dops_revalidate,
    .d_delete = orv_kernel_fs_client_common_dops_delete,
};
// Shares its delete with the common table; only the revalidation differs, as in the two root
// tables below.
const struct dentry_operations orv_kernel_fs_client_snapshot_common_dops = {
    .d_revalidate = orv_kernel_fs_client_snaproot_dops_revalidate,
    .d_delete = orv_kernel_fs_client_common_dops_delete,
};
const struct dentry_operations orv_kernel_fs_client_realm_root_dops = {
    .d_revalidate = orv_kernel_fs_client_realm_root_dops_revalidate,
    .d_delete = orv_kernel_fs_client_common_dops_delete,
};
const struct dentry_operations orv_kernel_fs_client_superrealm_dops = {
    .d_revalidate = orv_kernel_fs_client_superrealm_dops_revalidate,
    .d_delete = orv_kernel_fs_client_common_dops_delete,
};
