/*
 * The super-realm root: the synthetic, read-only root of a global mount
 * whose names are the realms this client knows. Looking a name up there
 * acquires that realm from its realm manager and answers with the
 * realm's root directory (a realm that cannot be had leaves a negative
 * name for 5 seconds); listing it shows the realms already known, one
 * slot of 280 position units each: "." and "..", then the realms in the
 * order of their ids, which are never reused, so a listing resumed at a
 * slot continues with the realm after the last one given. Every change
 * is refused with EROFS.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"

enum : unsigned {
    ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT = 280,      /* position units per entry */
    ORV_KERNEL_FS_CLIENT_SUPERREALM_NAME_MAX = 50,   /* names this long or longer are no realm's */
    ORV_KERNEL_FS_CLIENT_SUPERREALM_NEGATIVE_SECS = 5, /* how long an unreachable realm stays absent */
};
/* A realm name's expiry once its realm was acquired: never. */
inline constexpr unsigned long ORV_KERNEL_FS_CLIENT_SUPERREALM_ACQUIRED = 0xffffffffUL;

/* Adds the dentry, positive or negative: null, or an error pointer. */
struct dentry *orv_kernel_fs_client_superrealm_iops_lookup(struct inode *dir, struct dentry *dentry,
                                                           struct nameidata *nd);
struct dentry *_orv_kernel_fs_client_superrealm_iops_lookup(struct inode *dir, struct dentry *dentry,
                                                            struct nameidata *nd);
/* The realms from the file position: 0, or the converted status of a
 * realm that could not be found for the last slot. */
int orv_kernel_fs_client_superrealm_fops_readdir(struct file *file, void *dirent, filldir_t filldir);
/* Test seam: called, when set, with a realm's unique id between
 * the listing's lookup of that realm and its filldir. */
extern void (*orv_kernel_fs_client_superrealm_readdir_hook)(orv_uint32_t unique_id);
/* -EROFS when writing is asked (MAY_WRITE), else 0. */
int orv_kernel_fs_client_superrealm_iops_permission(struct inode *inode, int mask);
int _orv_kernel_fs_client_superrealm_iops_permission(struct inode *inode, int mask);
/* Mode 0555 directory of root, one link per realm plus two, its size the
 * entries' bytes rounded up to whole 4096-byte blocks, its times the
 * node's creation: 0. */
int orv_kernel_fs_client_superrealm_iops_getattr(struct vfsmount *mnt, struct dentry *dentry, struct kstat *stat);
/* The root's own dentry: always valid. */
int orv_kernel_fs_client_superrealm_dops_revalidate(struct dentry *dentry, struct nameidata *nd);
/* A realm's name: valid while the seconds clock is below its expiry. */
int orv_kernel_fs_client_realm_root_dops_revalidate(struct dentry *dentry, struct nameidata *nd);

/* Called by the realm acquisition with a realm's root: makes the mount's
 * realm name visible under the super block's root (an unused dentry with
 * its own reference on the root). 0 (also when there is no root dentry). */
orv_status_t
orv_sys_fs_client_cache_orvnode_realm_root_acquire_extra(orv_fs_client_llapi_realm_mountpoint_t *mountpoint,
                                                         orv_fs_client_cache_orvnode_t *realm_root);
/* The same as the acquisition's attach step (installed at the client's
 * start): the super-realm root names the mount. */
orv_status_t orv_kernel_fs_client_superrealm_attach_root(orv_fs_client_cache_orvnode_t *super_root,
                                                         orv_fs_client_cache_orvnode_t *realm_root);
