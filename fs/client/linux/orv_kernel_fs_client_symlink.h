/*
 * Symbolic links: readlink(2) and the path walk's follow through a link.
 * The target is read by the client core's symlink read under the link's
 * VFS-level lock after its callback is made coherent. A follow reads
 * into a 4096-byte buffer (the path limit) that holds the target and its
 * terminator, so a target of 4096 bytes or more is refused with
 * ENAMETOOLONG; put_link frees the buffer, a failed follow has freed it.
 * Links inside a snapshot have the same reads but no setattr.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"

enum : unsigned {
    ORV_KERNEL_FS_CLIENT_SYMLINK_FOLLOW_BUF = 4096, /* the target and its terminator */
};

/* The target into the caller's buffer (user memory, or kernel memory for
 * a caller under the kernel's address limit), unterminated: the bytes
 * placed (at most buflen) or -errno. */
int orv_kernel_fs_client_symlink_iops_readlink(struct dentry *dentry, char *buffer, int buflen);
/* The target into a new follow buffer stored as the walk's link at its
 * depth: a null cookie, or an error pointer (the buffer freed). */
void *orv_kernel_fs_client_symlink_iops_follow_link(struct dentry *dentry, struct nameidata *nd);
/* Frees the follow buffer stored at the walk's depth. */
void orv_kernel_fs_client_symlink_iops_put_link(struct dentry *dentry, struct nameidata *nd, void *cookie);
