/*
 * The snapshot root: the virtual, read-only directory (".snapshot") of a
 * directory whose realm has snapshots. Its names are the snapshots of its
 * snapshot information that hold the directory; each leads to the
 * directory as it was in that snapshot. A listing reports "." and ".." at
 * offsets 6 and 8 and snapshot entry i at (i + 1) x 280, the file
 * position counting in steps of 280, and copies the snapshot entries out
 * first so that it is stable while names are handed over. A name that is
 * no snapshot is a negative dentry asked again at the next lookup. Every
 * change is refused with EROFS.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"

enum : unsigned {
    ORV_KERNEL_FS_CLIENT_SNAPROOT_SLOT = 280,    /* position units per snapshot */
    ORV_KERNEL_FS_CLIENT_SNAPROOT_NAME_MAX = 64, /* names this long or longer: ENAMETOOLONG */
    ORV_KERNEL_FS_CLIENT_SNAPROOT_DOT_OFFSET = 6,
    ORV_KERNEL_FS_CLIENT_SNAPROOT_DOTDOT_OFFSET = 8,
};

/* null (the dentry added, positive or negative) or an error pointer. */
struct dentry *orv_kernel_fs_client_snaproot_iops_lookup(struct inode *dir, struct dentry *dentry,
                                                         struct nameidata *nd);
/* 0 or -errno (EINVAL for a negative position). */
int orv_kernel_fs_client_snaproot_fops_readdir(struct file *file, void *dirent, filldir_t filldir);
/* -EROFS when write access is asked (MAY_WRITE), else 0. */
int orv_kernel_fs_client_snaproot_iops_permission(struct inode *inode, int mask);
/* 1 for a name with an inode, 0 for a negative one (looked up again). */
int orv_kernel_fs_client_snaproot_dops_revalidate(struct dentry *dentry, struct nameidata *nd);
