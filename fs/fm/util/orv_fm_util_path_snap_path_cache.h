/*
 * The two generic caches of snapshot path construction: the snapshot
 * path cache (one entry per directory inside a snapshot: its contents,
 * its attributes with its parent list, and once computed its path) and
 * the snapshot object-group cache (one entry per object group: the realm
 * manager's record of the group and of its volume). Both load their
 * entries themselves; a user gets (the credentials and a map hint as the
 * load arguments), locks and releases entries.
 *
 * The path module does not start this one: a program that builds
 * snapshot paths starts it itself.
 */
#pragma once

#include "common/orv_volume_marshall.h"
#include "fs/fm/util/orv_fm_util_dir_util.h"
#include "gen_cache/orv_gen_cache.h"
#include "rm/client/orv_rm_client.h"

inline constexpr orv_uint64_t ORV_FM_UTIL_SNAP_PATH_PARTITION_BYTES = 134217728;
inline constexpr orv_uint64_t ORV_FM_UTIL_SNAP_OGROUP_PARTITION_BYTES = 131072;
inline constexpr orv_uint32_t ORV_FM_UTIL_SNAP_PATH_BUCKETS = 101;
inline constexpr orv_uint32_t ORV_FM_UTIL_SNAP_OGROUP_BUCKETS = 9;
/* The memory charged for a held directory record: this much, and per
 * entry this much plus its name length. */
inline constexpr orv_uint64_t ORV_FM_UTIL_SNAP_PATH_DIR_CHARGE = 56;
inline constexpr orv_uint64_t ORV_FM_UTIL_SNAP_PATH_ENT_CHARGE = 136;

typedef struct orv_fm_util_path_snap_cache_entry_s {
    orv_stor_obj_id_t key;   /* the directory inside the snapshot */
    orv_fm_util_dir_t *dir;  /* its contents (null: not loaded) */
    orv_sm_attr_set_t attrs; /* with its parent list */
    char *path;              /* its path inside the snapshot (null: not yet known) */
    orv_uint32_t path_len;   /* bytes allocated for path */
} orv_fm_util_path_snap_cache_entry_t;

typedef struct orv_fm_util_path_snap_ogroup_cache_entry_s {
    orv_uint32_t key;
    orv_rm_ogroup_info_t ogroup;
    orv_volume_info_t volume;
} orv_fm_util_path_snap_ogroup_cache_entry_t;

extern orv_gen_cache_t *orv_fm_util_path_snap_path_cache;
extern orv_gen_cache_t *orv_fm_util_path_snap_ogroup_cache;

orv_status_t orv_fm_util_path_snap_path_cache_init(void);
void orv_fm_util_path_snap_path_cache_shutdown(void);
orv_status_t orv_fm_util_path_snap_path_cache_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_fm_util_path_snap_path_cache_check_initted(void);

/* An object's attributes (common, fs_obj and its parent list) with a read
 * capability from file manager *fm_id; set (cleaned first) receives them.
 * 24 when the manager grants another callback type than asked. */
orv_status_t orv_fm_util_snap_path_get_attrs(const char *prefix, const orv_mgr_id_t *fm_id,
                                             const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                             orv_sec_creds_t *creds, orv_sm_attr_set_t *set);
/* The memory an entry is charged (its dynamic size). */
orv_uint64_t orv_fm_util_path_snap_cache_charge(const orv_fm_util_path_snap_cache_entry_t *e);
/* An entry of cache for key, referenced and locked, its load finished:
 * 0, the get's or lock's failure, or the load's status (the entry then
 * invalidated and released). A get that hands the entry out unlocked is
 * followed by a lock that waits for its load. */
orv_status_t orv_fm_util_snap_cache_get_locked(orv_gen_cache_t *cache, const void *key, orv_sec_creds_t *creds,
                                               const orv_sm_obj_map_hint_t *hint, orv_gen_cache_ent_t **ent_out);

/* ---- the realm-manager calls of the group load, replaceable by tests ---- */
typedef struct orv_fm_util_snap_cache_calls_s {
    orv_status_t (*ogroup_info_get)(orv_uint32_t grp_id, orv_rm_ogroup_info_t *out);
    orv_status_t (*volume_get)(orv_uint32_t vol_id, orv_volume_info_t *out);
} orv_fm_util_snap_cache_calls_t;
/* Null restores the library's own. */
void orv_fm_util_snap_cache_set_calls(const orv_fm_util_snap_cache_calls_t *calls);
