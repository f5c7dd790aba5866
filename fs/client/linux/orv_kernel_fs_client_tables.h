/*
 * The VFS operation tables of the module: inode, file, address-space and
 * dentry operations by kind of object. The inode glue installs them on
 * every inode it makes; the directory, file, symbolic-link, snapshot and
 * super-realm operations fill their entries.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"

extern const struct inode_operations orv_kernel_fs_client_dir_iops;
extern const struct file_operations orv_kernel_fs_client_dir_fops;
extern const struct inode_operations orv_kernel_fs_client_snapshot_dir_iops;
extern const struct file_operations orv_kernel_fs_client_snapshot_dir_fops;
extern const struct inode_operations orv_kernel_fs_client_file_iops;
extern const struct file_operations orv_kernel_fs_client_file_fops;
extern const struct inode_operations orv_kernel_fs_client_snapshot_file_iops;
extern const struct file_operations orv_kernel_fs_client_snapshot_file_fops;
extern const struct inode_operations orv_kernel_fs_client_symlink_iops;
extern const struct inode_operations orv_kernel_fs_client_snapshot_symlink_iops;
extern const struct inode_operations orv_kernel_fs_client_superrealm_iops;
extern const struct file_operations orv_kernel_fs_client_superrealm_fops;
extern const struct inode_operations orv_kernel_fs_client_snaproot_iops;
extern const struct file_operations orv_kernel_fs_client_snaproot_fops;
extern const struct address_space_operations orv_kernel_fs_client_page_aops;
extern const struct address_space_operations orv_kernel_fs_client_snapshot_page_aops;
/* The dentries of the file system (their delete answers the name cache's
 * delete-on-put flag) and those of snapshot views. */
extern const struct dentry_operations orv_kernel_fs_client_dops;
extern const struct dentry_operations orv_kernel_fs_client_snapshot_common_dops;
/* The root dentries of a realm or directory mount and of a global mount. */
extern const struct dentry_operations orv_kernel_fs_client_realm_root_dops;
extern const struct dentry_operations orv_kernel_fs_client_superrealm_dops;
