/*
 * The orvnode's platform part in the user build: no inode, only a use
 * count (sys_specific.use_count, under the node's spin lock) that counts
 * the node cache's own reference, given by make_sysnode, and every
 * holder's. A deletion gives up the node cache's reference and marks the
 * node deleted; the release that brings a deleted node to 0 destroys it,
 * after the spin lock is released. A node never deleted stays cached with
 * a count of at least 1.
 */
#pragma once

#include "fs/client/orv_fs_client_cache_orvnode.h"

/* The node's deleted mark in sys_specific.flags. */
enum : orv_uint32_t { ORV_UNIX_FS_CLIENT_ORVNODE_SYS_DELETED = 0x1 };

/* The count becomes 1; 0. */
orv_status_t orv_sys_fs_client_orvnode_make_sysnode(orv_fs_client_cache_orvnode_t *node,
                                                    orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
/* Nothing to detach. */
void orv_sys_fs_client_orvnode_detach_sysnode(orv_fs_client_cache_orvnode_t *node);
void orv_sys_fs_client_orvnode_shared_take(orv_fs_client_cache_orvnode_t *node);
/* The release that brings a deleted node to 0 destroys it. */
void orv_sys_fs_client_orvnode_shared_release(orv_fs_client_cache_orvnode_t *node);
void orv_sys_fs_client_orvnode_notify_delete__start(orv_fs_client_cache_orvnode_t *node, orv_bool_t drop_data);
/* Gives up the node cache's reference and marks the node deleted; destroys
 * it when no holder is left. */
void orv_sys_fs_client_orvnode_notify_delete__end(orv_fs_client_cache_orvnode_t *node);
/* Writes the node's dirty cached data of the range (the user data cache's,
 * while it runs): the write's status, 0 with nothing to write. */
orv_status_t orv_sys_fs_client_orvnode_sync_cached_data(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                        orv_uint64_t length, orv_uint32_t flags);
/* The attributes' push to the platform node (mask as the attribute
 * engines give it): a file's length, whose fall drops what the data cache
 * holds past the new end. The data cache installs it while it runs. */
void orv_sys_fs_client_orvnode_attrib_propagate(orv_fs_client_cache_orvnode_t *node, orv_uint32_t mask);
void orv_sys_fs_client_errno_set(int value);

/* Dumps are not supported here: both set the dump status to 1 and answer
 * 89, which ends the walk. */
orv_status_t orv_sys_fs_client_cache_orvnode_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                                orv_fs_client_dump_ctx_t *ctx);
orv_status_t orv_fs_client_cache_name_dump_info_walkfunc(orv_fs_client_cache_orvnode_t *node,
                                                         orv_fs_client_dump_ctx_t *ctx);

/* Fills the sysnode entries of the orvnode cache's table (take, release,
 * make and detach) with the hooks above. */
void orv_unix_fs_client_orvnode_fill_hooks(orv_fs_client_cache_orvnode_ops_t *ops);
