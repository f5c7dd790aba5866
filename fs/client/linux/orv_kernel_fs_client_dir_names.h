/*
 * Creating and removing names: the name-changing slots of the directory
 * inode table (create, mkdir, mknod, symlink, link, unlink, rmdir,
 * rename). Each turns one VFS call into one request of the file-manager
 * namespace engines and brings the dentries into line with the answer: a
 * new object's attributes, owner, group and ACL are computed here; a file
 * still open when its last name goes is renamed to a hidden ".orvfs." name
 * instead (silly rename) and removed at its last close; a dentry that may
 * have gone stale during the call is marked so its next use asks the file
 * manager. Every entry returns 0 or -errno.
 *
 * Locks: the kernel holds the directories' i_mutex (and the victim's or
 * target's); rename takes the source inode's i_mutex too, the only lock
 * held across a request here. Orvnode spin locks only for flag tests.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"

int orv_kernel_fs_client_dir_iops_create(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *nd);
int orv_kernel_fs_client_dir_iops_mkdir(struct inode *dir, struct dentry *dentry, int mode);
int orv_kernel_fs_client_dir_iops_mknod(struct inode *dir, struct dentry *dentry, int mode, dev_t dev);
int orv_kernel_fs_client_dir_iops_symlink(struct inode *dir, struct dentry *dentry, const char *target);
int orv_kernel_fs_client_dir_iops_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int orv_kernel_fs_client_dir_iops_unlink(struct inode *dir, struct dentry *dentry);
int orv_kernel_fs_client_dir_iops_rmdir(struct inode *dir, struct dentry *dentry);
int orv_kernel_fs_client_dir_iops_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
                                         struct dentry *new_dentry);

/* The longest symbolic-link target a create sends. */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_SYMLINK_TARGET_MAX = 4094 };
