/*
 * The directory operations of the VFS glue: the inode operations of an
 * ordinary directory (lookup here; the name-changing operations in
 * orv_kernel_fs_client_dir_names.cc), its file operations (listing and
 * fsync) and the common dentry operations of every name that lookup or
 * statahead makes (revalidation against the name's expiry, and the
 * delete-on-put answer). All of them run in the operation frame of
 * orv_kernel_fs_client_vfs_frame.h.
 *
 * Directory positions of a listing: 0 to 5 before ".", 6 or 7 before
 * "..", 8 at the first real entry, and from there on the engines' resume
 * cookie (8 and cookie 0 both mean the first entry).
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"

/* Listing positions. */
enum : loff_t {
    ORV_KERNEL_FS_CLIENT_DIR_POS_DOT_END = 6,    /* "." done */
    ORV_KERNEL_FS_CLIENT_DIR_POS_DOTDOT_END = 8, /* ".." done: the first real entry */
};

/* Lookup (and what forwards to it): NULL when the given dentry was
 * instantiated (positive or negative), an alias that replaces it, or an
 * error pointer. */
struct dentry *orv_kernel_fs_client_dir_iops_lookup(struct inode *dir, struct dentry *dentry, struct nameidata *nd);
struct dentry *_orv_kernel_fs_client_dir_iops_lookup(struct inode *dir, struct dentry *dentry, struct nameidata *nd);

/* The name-changing operations: 0 or -errno. */
int orv_kernel_fs_client_dir_iops_create(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *nd);
int orv_kernel_fs_client_dir_iops_mkdir(struct inode *dir, struct dentry *dentry, int mode);
int orv_kernel_fs_client_dir_iops_mknod(struct inode *dir, struct dentry *dentry, int mode, dev_t dev);
int orv_kernel_fs_client_dir_iops_symlink(struct inode *dir, struct dentry *dentry, const char *target);
int orv_kernel_fs_client_dir_iops_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int orv_kernel_fs_client_dir_iops_unlink(struct inode *dir, struct dentry *dentry);
int orv_kernel_fs_client_dir_iops_rmdir(struct inode *dir, struct dentry *dentry);
int orv_kernel_fs_client_dir_iops_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
                                         struct dentry *new_dentry);

/* The listing: entries through filldir from the file position; 0 or
 * -errno. */
int orv_kernel_fs_client_dir_fops_readdir(struct file *file, void *dirent, filldir_t filldir);
/* 0: a directory has nothing to write back. */
int orv_kernel_fs_client_dir_fops_fsync(struct file *file, struct dentry *dentry, int datasync);

/* Revalidation: 1 valid, 0 invalid, -errno; invalid and errors leave the
 * dentry unhashed. */
int orv_kernel_fs_client_common_dops_revalidate(struct dentry *dentry, struct nameidata *nd);
int _orv_kernel_fs_client_common_dops_revalidate(struct dentry *dentry, struct nameidata *nd);
/* 1 (free at the last put) with ORV_DCACHE_DELETE_ON_PUT, else 0. */
int orv_kernel_fs_client_common_dops_delete(struct dentry *dentry);

/* The directory parser's coherent get of a name it found: the node's
 * callback and attributes, at once (done is never called). */
typedef struct orv_fs_client_llapi_state_s orv_fs_client_llapi_state_t;
orv_status_t orv_kernel_fs_client_dir_found_coherent_get(orv_fs_client_llapi_state_t *st,
                                                         orv_fs_client_cache_orvnode_t *node,
                                                         void (*done)(orv_status_t status, void *st, void *arg),
                                                         void *arg);

/* The dentry operations lookup and statahead give an ordinary name. */
extern const struct dentry_operations orv_kernel_fs_client_common_dops;
