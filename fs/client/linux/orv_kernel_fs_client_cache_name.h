/*
 * The name cache: names live in the kernel's dentry cache; every dentry of
 * the file system carries an expiry in d_time (seconds of get_seconds; 0:
 * none known) and five private flags in the top bits of d_flags, changed
 * only under its d_lock. The operations here create, refresh and give up
 * names; the coherence engine removes names and purges negative ones when
 * a callback breaks.
 *
 * Lock order: dcache_lock, a parent's d_lock, a child's d_lock; the
 * orvnode spin lock is never held with a dentry lock here.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : unsigned int {
    ORV_DCACHE_DELETE_ON_PUT = 0x80000000u, /* freed at its last put */
    ORV_DCACHE_SILLY_NAME = 0x40000000u,    /* the hidden name of a silly-renamed open file */
    ORV_DCACHE_DEAD = 0x20000000u,          /* revalidation fails at once */
    ORV_DCACHE_REMOVED = 0x10000000u,       /* the name hash was shifted */
    ORV_DCACHE_NO_EXPIRY = 0x08000000u,     /* every use asks the file manager */
    /* What setup for creation keeps. */
    ORV_DCACHE_CREATION_MASK = 0x17ffffffu,
};

/* The statahead-pending mark of an orvnode (sys_specific.flags). */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_STATAHEAD_PENDING = 0x8 };

/* The dentry operation: 1 (free at the last put) with DELETE_ON_PUT. */
int orv_kernel_fs_client_cache_name_d_delete(struct dentry *dentry);

/* Hides every alias of the node's object from lookups (their holders keep
 * them) and lets the kernel free the unused ones. */
void orv_kernel_fs_client_cache_name_remove(orv_fs_client_cache_orvnode_t *node);
/* Frees the directory's unused negative children, marks the used ones. */
void orv_kernel_fs_client_cache_name_negative_entry_purge(orv_fs_client_cache_orvnode_t *dir);
/* The directory's existing alias moved onto the new dentry's name (which
 * becomes dead), with a reference; null when it has none; ERR_PTR(-ELOOP),
 * nothing changed, when the alias lies above the new name (moved there,
 * the cache would loop). */
struct dentry *orv_kernel_fs_client_cache_name_coalesce_dentry_alias(struct inode *inode, struct dentry *dentry);
void orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(struct dentry *dentry);
void orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(struct dentry *dentry);
/* Instantiates the dentry with the inode of the created object (entry 0
 * of the block's orvnodes), whose reference passes to the dentry. */
void orv_kernel_fs_client_cache_name_dentry_instantiate(struct dentry *dentry, orv_fs_client_packed_args_t *args);
void _orv_kernel_fs_client_cache_name_add_trace(orv_fs_client_cache_orvnode_t *dir,
                                                orv_fs_client_cache_orvnode_t *obj, struct dentry *dentry,
                                                int line);

/* The name-cache dump (record type 0xEAC0): 0 to go on, 89 to stop. */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_NAME_DUMP_TYPE = 0xEAC0 };
orv_status_t orv_fs_client_cache_name_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                         orv_fs_client_dump_ctx_t *ctx);

/* The layer. */
orv_status_t orv_fs_client_cache_name_init(void);
void orv_fs_client_cache_name_shutdown(void);
void orv_fs_client_cache_name_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_cache_name_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_cache_name_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_cache_name_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_cache_name_real_init(void);
void orv_fs_client_cache_name_real_shutdown(void);
