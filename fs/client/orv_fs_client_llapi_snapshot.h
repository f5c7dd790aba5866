/*
 * Snapshots as the client shows them: the snapshot information of a realm
 * and the per-snapshot object maps (entries of the snapshot caches, aged
 * here: an expired entry is reloaded once), lookup by name, the count of
 * snapshots under a snapshot root, the mappings between live and snapshot
 * object ids; and the synthetic snapshot root with its snapshot
 * directories.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_snapshot_cache.h"

typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_ORVNODE_FS_FLAG_SETUP_FAILED = 0x1, /* a snapshot directory whose set-up failed */
};

/* The asynchronous get's request record. */
typedef void (*orv_fs_client_llapi_snapshot_cb_t)(orv_status_t status, void *arg1, void *arg2);
typedef struct orv_fs_client_llapi_snapshot_req_s {
    orv_fs_client_snapinfo_key_t info_key;
    orv_fs_client_snapmap_key_t map_key;
    orv_uint32_t reload_tried;
    orv_fs_client_llapi_snapshot_cb_t callback;
    void *callback_arg1, *callback_arg2;
    void **out;
    orv_gen_cache_op_res_t lock_res;
} orv_fs_client_llapi_snapshot_req_t;

/* Snapshot information of node's realm. Synchronous (callback null): 0
 * with the entry locked (release it); with a callback: 55 and the callback
 * later, or the outcome at once. 6515 when a reload is expired too. */
orv_status_t orv_fs_client_llapi_snapshot_snapinfo_get(orv_fs_client_cache_orvnode_t *snaproot_orvnode,
                                                       orv_fs_client_llapi_snapshot_cb_t callback,
                                                       void *callback_arg1, void *callback_arg2,
                                                       orv_fs_client_snapinfo_t **snapinfo);
void orv_fs_client_llapi_snapshot_snapinfo_release(orv_fs_client_snapinfo_t *snapinfo);
/* The map of one snapshot: held, not locked, on success; 6514 as above. */
orv_status_t orv_fs_client_llapi_snapshot_snapmap_get(orv_fs_client_cache_orvnode_t *snaproot_orvnode,
                                                      const orv_snapshot_id_t *snapshot_id,
                                                      orv_fs_client_llapi_snapshot_cb_t callback,
                                                      void *callback_arg1, void *callback_arg2,
                                                      orv_fs_client_snapmap_t **snapmap);
void orv_fs_client_llapi_snapshot_snapmap_release(orv_fs_client_snapmap_t *snapmap);
void orv_fs_client_llapi_snapshot_snapinfo_get__lock_closure(orv_gen_cache_op_res_t *res, void *req, void *unused);
void orv_fs_client_llapi_snapshot_snapmap_get__lock_closure(orv_gen_cache_op_res_t *res, void *req, void *unused);

/* The first snapshot named name (tagged): 0 with its id, or 6702. */
orv_status_t orv_fs_client_llapi_snapshot_lookup_snapshot_id(const orv_fs_client_snapinfo_t *snapinfo,
                                                             const orv_uint8_t *name, orv_snapshot_id_t *out);
orv_uint32_t orv_fs_client_llapi_snapshot_snapinfo_count_entries(const orv_fs_client_cache_orvnode_t *snaproot,
                                                                 const orv_fs_client_snapinfo_t *snapinfo);
orv_bool_t orv_fs_client_llapi_snapshot_snapinfo_is_valid_entry(const orv_fs_client_cache_orvnode_t *snaproot,
                                                                const orv_snapshot_info_t *entry);
/* Live object id into the snapshot's (and back): 0, 8 when no element
 * names its device and group, or the lock's failure. */
orv_status_t orv_fs_client_llapi_snapshot_apply_mapping(const orv_stor_obj_id_t *live, orv_fs_client_snapmap_t *snapmap,
                                                        orv_stor_obj_id_t *out);
orv_status_t orv_fs_client_llapi_snapshot_reverse_mapping(const orv_stor_obj_id_t *snap,
                                                          orv_fs_client_snapmap_t *snapmap, orv_stor_obj_id_t *out);

/* Snapshot roots and directories. */
/* The attribute lock is held on entry and on return. */
orv_status_t orv_fs_client_llapi_snapshot_root_attrib_acquire(orv_fs_client_cache_orvnode_t *snaproot);
orv_status_t orv_fs_client_llapi_snapshot_root_acquire(orv_fs_client_cache_orvnode_t *dir,
                                                       orv_fs_client_cache_orvnode_t **out);
orv_status_t orv_fs_client_llapi_snapshot_dir_acquire(orv_fs_client_cache_orvnode_t *snaproot, void *entry,
                                                      const orv_snapshot_id_t *snapshot_id, orv_sec_ucreds_t *ucreds,
                                                      orv_fs_client_cache_orvnode_t **out);

/* What the layer needs of the mount and the VFS glue; defaults stand in
 * (no credentials word, no VFS-level lock). */
typedef struct orv_fs_client_llapi_snapshot_ops_s {
    void *(*mount_creds)(orv_fs_client_llapi_realm_mountpoint_t *mountpoint);
    orv_status_t (*vfs_level_lock)(orv_fs_client_cache_orvnode_t *node);
    void (*vfs_level_unlock)(orv_fs_client_cache_orvnode_t *node);
    /* The new snapshot directory's coherent get and attributes. */
    orv_status_t (*make_coherent)(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds);
} orv_fs_client_llapi_snapshot_ops_t;
extern orv_fs_client_llapi_snapshot_ops_t orv_fs_client_llapi_snapshot_ops;
/* Null or null entries restore the defaults. */
void orv_fs_client_llapi_snapshot_set_ops(const orv_fs_client_llapi_snapshot_ops_t *ops);
/* Starts loading the information of the root's realm in the background
 * (the entry is unlocked and released once loaded): 0, or the get's
 * failure (reported). */
orv_status_t orv_fs_client_llapi_snapshot_snapinfo_prefetch(orv_fs_client_cache_orvnode_t *snaproot_orvnode);

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_llapi_snapshot_init(void);
void orv_fs_client_llapi_snapshot_shutdown(void);
void orv_fs_client_llapi_snapshot_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_llapi_snapshot_check_initted(void);
orv_status_t orv_fs_client_llapi_snapshot_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_llapi_snapshot_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_llapi_snapshot_real_init(void);
void orv_fs_client_llapi_snapshot_real_shutdown(void);
