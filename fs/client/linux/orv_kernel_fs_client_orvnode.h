/*
 * The orvnode's sysnode in the kernel: a Linux inode. The hooks the client
 * core calls make it with the operation tables of the node's type, copy
 * the cached attributes into it, lend its reference count as the node's
 * shared-use count, use its i_mutex as the node's VFS-level lock, write
 * back and measure its cached pages, and dump the node table.
 *
 * i_private points to the orvnode and the orvnode's sys_specific.inode to
 * the inode. Lock order: the VFS-level lock (i_mutex) before the node's
 * spin lock; the attribute mutex before the spin lock.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"

/* Low 32 bits of the unique part XOR the group id; 2 when that is 0; plus
 * 1 for a snapshot root. */
unsigned long orv_kernel_fs_client_orvnode_inode_number(const orv_stor_obj_id_t *obj_id, orv_bool_t snapshot_root);
/* The orvnode of an inode of the file system (its i_private). */
static inline orv_fs_client_cache_orvnode_t *orv_kernel_fs_client_orvnode_of(struct inode *inode)
{
    return static_cast<orv_fs_client_cache_orvnode_t *>(inode->i_private);
}
static inline struct inode *orv_kernel_fs_client_inode_of(orv_fs_client_cache_orvnode_t *node)
{
    return static_cast<struct inode *>(node->sys_specific.inode);
}

/* The inode cache's procedures: the find never matches (a fresh inode per
 * node), the init stores the inode number *data. */
int orv_kernel_fs_client_orvnode_inode_find_func(struct inode *inode, void *data);
int orv_kernel_fs_client_orvnode_inode_init_func(struct inode *inode, void *data);

/* mountpoint->sys_mount is the super block. 0, or 5 without an inode. */
orv_status_t orv_sys_fs_client_orvnode_make_sysnode(orv_fs_client_cache_orvnode_t *node,
                                                    orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
/* The inode detached from the node (null without one). */
struct inode *orv_sys_fs_client_orvnode_detach_sysnode(orv_fs_client_cache_orvnode_t *node);
/* Copies cached attributes into the inode by the changed-attribute mask
 * (the attribute mutex is held). */
void orv_sys_fs_client_orvnode_attrib_propagate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t mask);

void orv_sys_fs_client_orvnode_shared_take(orv_fs_client_cache_orvnode_t *node);
void orv_sys_fs_client_orvnode_shared_release(orv_fs_client_cache_orvnode_t *node);
/* 1 with a reference taken when the node is loaded and its inode not
 * being freed, else 0. */
int orv_sys_fs_client_orvnode_shared_take_if_sysnode_valid(orv_fs_client_cache_orvnode_t *node);

enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_VFS_LOCK_INTERRUPTIBLE = 0x1, /* only important signals end the wait */
};
/* 0; 6704 interrupted; 3 another failure. */
orv_status_t _orv_sys_fs_client_orvnode_vfs_level_lock(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                                       const char *file, int line, const char *function);
#define orv_sys_fs_client_orvnode_vfs_level_lock(n, f) \
    _orv_sys_fs_client_orvnode_vfs_level_lock((n), (f), __FILE__, __LINE__, __func__)
/* One try plus up to retries more, 1 ms apart: 0 taken, 6 not. */
orv_status_t _orv_sys_fs_client_orvnode_vfs_level_trylock(orv_fs_client_cache_orvnode_t *node,
                                                          orv_uint32_t retries, const char *file, int line);
#define orv_sys_fs_client_orvnode_vfs_level_trylock(n, r) \
    _orv_sys_fs_client_orvnode_vfs_level_trylock((n), (r), __FILE__, __LINE__)
void orv_sys_fs_client_orvnode_vfs_level_unlock(orv_fs_client_cache_orvnode_t *node);

/* Sync flags. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_SYNC_LOCK = 0x1,           /* take the VFS-level lock first */
    ORV_KERNEL_FS_CLIENT_SYNC_DATA_ONLY = 0x2,
    ORV_KERNEL_FS_CLIENT_SYNC_DEPRECATE_CAPS = 0x4, /* afterwards */
    ORV_KERNEL_FS_CLIENT_SYNC_IGNORE_DEPRECATE = 0x8,
};
/* Regular files only (others: 0). */
orv_status_t orv_sys_fs_client_orvnode_sync_cached_data(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                        orv_uint64_t length, orv_uint32_t flags);
/* Adds delta to the node's dirty-page count, never below 0. */
void orv_sys_fs_client_orvnode_update_num_dirty_pages(orv_fs_client_cache_orvnode_t *node, orv_int32_t delta,
                                                      orv_uint32_t reason);
int orv_sys_fs_client_orvnode_is_dirty(orv_fs_client_cache_orvnode_t *node);
void orv_sys_fs_client_orvnode_notify_delete__start(orv_fs_client_cache_orvnode_t *node, orv_bool_t drop_data);
void orv_sys_fs_client_orvnode_notify_delete__end(orv_fs_client_cache_orvnode_t *node);
/* Types 2 to 7 with no open file. */
orv_bool_t orv_kernel_fs_client_cache_orvnode_safe_to_give_up_callback(orv_fs_client_cache_orvnode_t *node,
                                                                       orv_bool_t spinlock_held);

/* The node's deleted mark in sys_specific.flags. */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED = 0x4 };

/* The Linux part of a freelist item: its iolist mutex. */
orv_status_t orv_sys_fs_client_freelist_orvnode_sys_specific_init(void *item);
void orv_sys_fs_client_freelist_orvnode_sys_specific_clean(void *item);
/* Clears the Linux part for a new object. */
void orv_kernel_fs_client_orvnode_reinit_sys_specific(orv_fs_client_cache_orvnode_t *node);

/* The dump of one node (record type 0x7570): 0 to go on, 89 to stop. */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_ORVNODE_DUMP_TYPE = 0x7570 };
orv_status_t orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                                orv_fs_client_dump_ctx_t *ctx);
/* Fills the 256-byte record of node (null: the null record). */
void orv_kernel_fs_client_orvnode_dump_fill(orv_fs_client_cache_orvnode_t *node, orv_uint8_t *record);

/* Fills the entries of the orvnode cache's and the attribute engine's
 * tables that this glue serves (the inode, its lock, the capability
 * deprecation, propagation and the device alias), leaving the others as
 * they are: the client start combines them with its other layers' before
 * it installs the tables. */
typedef struct orv_fs_client_llapi_attrib_ops_s orv_fs_client_llapi_attrib_ops_t;
void orv_kernel_fs_client_orvnode_fill_hooks(orv_fs_client_cache_orvnode_ops_t *ops,
                                             orv_fs_client_llapi_attrib_ops_t *aops);
/* The same for the capability fetch engine: dirty data, the clean-page
 * drop and the shared inode references. */
typedef struct orv_fs_client_cap_fetch_ops_s orv_fs_client_cap_fetch_ops_t;
void orv_kernel_fs_client_orvnode_fill_cap_hooks(orv_fs_client_cap_fetch_ops_t *ops);
/* The same for the coherence engine (name removal, negative names under a
 * directory, mapped pages, the delete notification, dirty data) and for
 * the read-write check of the cancels (one try of the inode's lock, whether
 * the callback may be given up, dirty data). */
typedef struct orv_fs_client_coherent_ops_s orv_fs_client_coherent_ops_t;
typedef struct orv_fs_client_callback_cancel_ops_s orv_fs_client_callback_cancel_ops_t;
void orv_kernel_fs_client_orvnode_fill_coherent_hooks(orv_fs_client_coherent_ops_t *ops,
                                                      orv_fs_client_callback_cancel_ops_t *cops);

/* The same for the callback breaks: the object's VFS-level lock, whether
 * nobody needs its callback, the page drop and the whole-file write-back. */
typedef struct orv_fs_client_callback_break_ops_s orv_fs_client_callback_break_ops_t;
void orv_kernel_fs_client_orvnode_fill_break_hooks(orv_fs_client_callback_break_ops_t *ops);

/* The same for statahead: the directory's VFS-level lock (one try, or
 * waiting), the parent dentry's reference, the name-cache entry and the
 * mount's name-cache shrink. */
typedef struct orv_fs_client_statahead_ops_s orv_fs_client_statahead_ops_t;
void orv_kernel_fs_client_orvnode_fill_statahead_hooks(orv_fs_client_statahead_ops_t *ops);
