/*
 * The namespace changes of read-only directories (the super-realm root
 * and snapshot roots): every one is -EROFS. One overload per inode
 * operation's slot (unlink and rmdir share one); the setattr's is the
 * file glue's.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"

int _orv_kernel_fs_client_file_iops_erofs(struct inode *dir, struct dentry *dentry, int mode, struct nameidata *nd);
int _orv_kernel_fs_client_file_iops_erofs(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int _orv_kernel_fs_client_file_iops_erofs(struct inode *dir, struct dentry *dentry);
int _orv_kernel_fs_client_file_iops_erofs(struct inode *dir, struct dentry *dentry, const char *target);
int _orv_kernel_fs_client_file_iops_erofs(struct inode *dir, struct dentry *dentry, int mode);
int _orv_kernel_fs_client_file_iops_erofs(struct inode *dir, struct dentry *dentry, int mode, dev_t dev);
int _orv_kernel_fs_client_file_iops_erofs(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
                                          struct dentry *new_dentry);

/* Fills the change slots of a read-only directory's table. */
void orv_kernel_fs_client_erofs_fill_dir_iops(struct inode_operations *iops);
