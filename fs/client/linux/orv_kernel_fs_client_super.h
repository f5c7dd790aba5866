/*
 * Mount and super block. get_sb reads the binary mount record that
 * mount.orvfs passes, applies its option block on the first mount, starts
 * the client core (one core reference per mount in progress and per live
 * super block), builds the mount point from the record, finds or makes
 * the super block (a mount of the same device at the same path shares
 * one) and attaches the realm and its root. The super operations serve
 * statfs, inode teardown, forced unmount, /proc/mounts and put_super,
 * whose last call stops the core.
 *
 * A failing mount undoes exactly what its stages took, newest first, and
 * leaves no mount point, credential reference, listener socket or core
 * reference behind; module-wide values it set stay set.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_types.h"
#include "fs/client/unix/orv_mount_data_wire.h"

typedef struct orv_fs_client_llapi_realm_mountpoint_s orv_fs_client_llapi_realm_mountpoint_t;

/* ---- the file-system type's pair ---- */

int orv_kernel_fs_client_super_get_sb(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
                                      struct vfsmount *mnt);
/* Drains the mount's statahead, then kill_anon_super. */
void orv_kernel_fs_client_super_kill_sb(struct super_block *sb);
/* sget's pair; data is the new mount point. */
int orv_kernel_fs_client_super_set_super(struct super_block *sb, void *data);
/* 1 when sb's mount point has the same device string and mount path (each
 * with its recorded length) as the new one. */
int orv_kernel_fs_client_super_compare_super(struct super_block *sb, void *data);
/* A positive errno: 8 (all mount points in use) logs the limit and is
 * ETOOMANYREFS; others as the client's conversion says. */
orv_int32_t orv_fs_client_mount_errno_convert_rc(orv_status_t status);

/* ---- the super operations ---- */

extern const struct super_operations orv_kernel_fs_client_super_ops;
void orv_kernel_fs_client_super_drop_inode(struct inode *inode);
void orv_kernel_fs_client_super_delete_inode(struct inode *inode);
void orv_kernel_fs_client_super_put_super(struct super_block *sb);
int orv_kernel_fs_client_super_statfs(struct dentry *dentry, struct kstatfs *st);
void orv_kernel_fs_client_super_clear_inode(struct inode *inode);
void orv_kernel_fs_client_super_unmount_begin(struct super_block *sb);
int orv_kernel_fs_client_super_show_options(struct seq_file *m, struct vfsmount *mnt);

/* ---- pieces of the mount (and what tests check) ---- */

/* The file system's magic, its statfs name length and default block size. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_SUPER_MAGIC = 0xAAD7AAEAu,
    ORV_KERNEL_FS_CLIENT_SUPER_NAMELEN = 255,
    ORV_KERNEL_FS_CLIENT_SUPER_BLKSIZE = 16384,
    /* Space a mount shows until its first report. */
    ORV_KERNEL_FS_CLIENT_SUPER_STATFS_INITIAL = 16384,
};
/* 8 plus the halvings of blksize until it is at most 256, at least one. */
unsigned char orv_kernel_fs_client_super_blocksize_bits(unsigned long blksize);
/* Steps 4 to 6 of a mount: a kernel copy of the record whose first page is
 * data (0 or a positive errno; *out allocated only on 0, freed by
 * orv_kernel_fs_client_super_record_free). */
orv_int32_t orv_kernel_fs_client_super_record_read(const void *data, orv_mount_data_block_t **out);
void orv_kernel_fs_client_super_record_free(orv_mount_data_block_t **rec);
/* Clears the helper's process addresses that the option block carries
 * (all but the bind-cache configuration, which the mount replaces). */
void orv_kernel_fs_client_super_scrub_auto_opts(orv_getopt_auto_t *opts);
/* The record's device string, mount path and option string into the mount
 * point: EINVAL for a length of 0, or a string not terminated within its
 * field (or its recorded length). 0 or a positive errno. */
orv_int32_t orv_kernel_fs_client_super_copy_names(const orv_mount_data_block_t *rec,
                                                  orv_fs_client_llapi_realm_mountpoint_t *mp);
/* The callback addresses the record asks for, among the listener's (0 or a
 * positive errno, logged). */
orv_int32_t orv_kernel_fs_client_super_callback_addresses(const orv_mount_data_block_t *rec,
                                                          orv_fs_client_llapi_realm_mountpoint_t *mp);
/* The non-default settings of a new mount, and its callback addresses. */
void orv_kernel_fs_client_super_settings_log(const orv_fs_client_llapi_realm_mountpoint_t *mp);
void orv_kernel_fs_client_super_callback_address_log(const orv_fs_client_llapi_realm_mountpoint_t *mp);

/* The module's copy of the bind-cache configuration the last mount gave
 * (the option block's pointer names it: it outlives the record). */
extern orv_rm_bindcache_config_t orv_kernel_fs_client_super_bindcache_cfg;

/* Module-wide write-back values every mount sets (the address-space
 * operations read them): storage writes in flight per file (concurrent
 * storage writes per file + 1) and the writepages calls allowed at once
 * (0: no limit). */
extern orv_uint32_t orv_kernel_fs_client_page_aops_writepage__max_inflight_sam_writes;
extern orv_uint32_t orv_kernel_fs_client_max_writepages_calls;

/* Tests: the mount fails right after reaching this stage (1 to 13; 0: never)
 * with this status, as though its next step had failed. */
extern orv_int32_t orv_kernel_fs_client_super_fail_after_stage;
extern orv_status_t orv_kernel_fs_client_super_fail_status;
