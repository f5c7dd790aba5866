/*
 * The export operations of a mount, for re-export by the kernel's NFS
 * server: a file becomes a 48-byte handle built from its storage object id
 * (orv_kernel_fs_client_fh.h); a handle becomes a dentry again, finding or
 * creating the orvnode from the object id, even after every cache was
 * dropped; and a directory's parent is found for reconnecting detached
 * dentries. Handles never carry the parent.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"

extern const struct export_operations orv_kernel_fs_client_export_ops;

/* The handle type (1), or 255 when max_len (words) is below 12, or 0 for
 * the super-realm root, which gets no handle. */
int orv_kernel_fs_client_export_encode_fh(struct dentry *dentry, __u32 *fh, int *max_len, int connectable);
/* The dentry, or ESTALE for a handle of another type, a short or invalid
 * one, or an object that cannot be found. */
struct dentry *orv_kernel_fs_client_export_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len,
                                                        int fh_type);
/* A directory's parent (EINVAL for other types). */
struct dentry *orv_kernel_fs_client_export_get_parent(struct dentry *child);
/* Shared by the two above: the mount's orvnode of the object (acquiring
 * the mount's realm with the caller's credentials when it is not ready)
 * as a dentry, or an error pointer. */
struct dentry *orv_kernel_fs_client_export_get_dentry_from_objid(struct super_block *sb,
                                                                 const orv_stor_obj_id_t *obj_id, orv_uint8_t type,
                                                                 orv_uint32_t flags);
