/*
 * The snapshot caches of a mounted realm, two generic caches used by the
 * snapshot layer of the engines:
 * - "FS client snapinfo cache" (id 107): per realm, the realm's snapshots
 *   as the realm manager lists them, valid for 2 seconds;
 * - "FS client snapmap cache" (id 108): per realm and snapshot, the map of
 *   volumes' live objects to snapshot objects, valid for 30 seconds.
 * An entry's validity is only recorded here; the snapshot layer ages its
 * entries (invalidates and gets again past valid_until).
 */
#pragma once

#include "common/orv_types.h"
#include "gen_cache/orv_gen_cache.h"
#include "rm/client/orv_rm_client.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_fs_client_llapi_realm_data_s orv_fs_client_llapi_realm_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_SNAPINFO_VALID_SECONDS = 2,
    ORV_FS_CLIENT_SNAPMAP_VALID_SECONDS = 30,
};
enum : orv_status_t {
    ORV_FS_CLIENT_E_SNAPMAP_REFRESH = 6514,  /* "fs client: cannot refresh snapmap cache entry" */
    ORV_FS_CLIENT_E_SNAPINFO_REFRESH = 6515, /* "fs client: cannot refresh snapinfo cache entry" */
};

/* Keys. creds is the mount's user credentials; its first word goes to the
 * realm manager. Only the realm (and the snapshot id) identify an entry. */
typedef struct orv_fs_client_snapinfo_key_s {
    orv_fs_client_llapi_realm_t *realm;
    void *creds;
} orv_fs_client_snapinfo_key_t;
typedef struct orv_fs_client_snapmap_key_s {
    orv_fs_client_llapi_realm_t *realm;
    orv_snapshot_id_t snapshot_id;
    void *creds;
} orv_fs_client_snapmap_key_t;

/* Entry data. A count of 0 has a null array. */
typedef struct orv_fs_client_snapinfo_s {
    orv_fs_client_llapi_realm_t *realm;
    void *creds;
    orv_timespec_t load_time;
    orv_timespec_t valid_until;
    orv_uint32_t num_snapinfos;
    orv_snapshot_info_t *snapinfos;
    orv_gen_cache_ent_t *ent;
} orv_fs_client_snapinfo_t;
typedef struct orv_fs_client_snapmap_s {
    orv_fs_client_llapi_realm_t *realm;
    orv_snapshot_id_t snapshot_id;
    void *creds;
    orv_timespec_t load_time;
    orv_timespec_t valid_until;
    orv_uint32_t num_snapmaps;
    orv_snapshot_map_t *snapmaps;
    orv_gen_cache_ent_t *ent;
} orv_fs_client_snapmap_t;

extern orv_gen_cache_t *orv_fs_client_snapinfo_cache;
extern orv_gen_cache_t *orv_fs_client_snapmap_cache;

/* The realm-manager calls the loads make (tests install their own; null
 * restores the client's). Each returns the one it replaced. */
typedef orv_status_t (*orv_fs_client_snapinfo_rm_call_t)(
    ORV_RM_CALL_PARAMS(orv_rm_snapshot_list_per_chunk_fast_args_t, orv_rm_snapshot_list_per_chunk_fast_res_t));
typedef orv_status_t (*orv_fs_client_snapmap_rm_call_t)(
    ORV_RM_CALL_PARAMS(orv_rm_snapshot_get_args_t, orv_rm_snapshot_get_res_t));
orv_fs_client_snapinfo_rm_call_t orv_fs_client_snapinfo_cache_set_rm_call(orv_fs_client_snapinfo_rm_call_t call);
orv_fs_client_snapmap_rm_call_t orv_fs_client_snapmap_cache_set_rm_call(orv_fs_client_snapmap_rm_call_t call);
/* The clock of load times (default orv_gettime_mono); null restores it. */
typedef void (*orv_fs_client_snapshot_cache_clock_t)(orv_timespec_t *now);
orv_fs_client_snapshot_cache_clock_t orv_fs_client_snapshot_cache_set_clock(orv_fs_client_snapshot_cache_clock_t clock);
/* The time on that clock (what entries are aged by). */
void orv_fs_client_snapshot_cache_now(orv_timespec_t *now);

/* The caches' procedures. */
orv_status_t orv_fs_client_snapinfo_cache_ops_hash(orv_gen_cache_t *cache, const void *key, orv_uint32_t *hash);
orv_status_t orv_fs_client_snapinfo_cache_ops_setkey(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent,
                                                     const void *key, void *arg, void *arg2);
orv_status_t orv_fs_client_snapinfo_cache_ops_load(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
void orv_fs_client_snapinfo_cache_ops_load__rm_snapshot_list_closure(void *res, void *context, void *data2);
orv_status_t orv_fs_client_snapinfo_cache_ops_reload(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
void orv_fs_client_snapinfo_cache_ops_scrub(orv_gen_cache_ent_t *ent);
orv_status_t orv_fs_client_snapinfo_cache_ops_compare(orv_gen_cache_t *cache, const void *key, const void *ent_key,
                                                      int *cmp);
orv_status_t orv_fs_client_freelist_snapinfo_init(void *item, void *rock);
void orv_fs_client_freelist_snapinfo_clean(void *item, void *rock);

orv_status_t orv_fs_client_snapmap_cache_ops_hash(orv_gen_cache_t *cache, const void *key, orv_uint32_t *hash);
orv_status_t orv_fs_client_snapmap_cache_ops_setkey(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent,
                                                    const void *key, void *arg, void *arg2);
orv_status_t orv_fs_client_snapmap_cache_ops_load(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
void orv_fs_client_snapmap_cache_ops_load__rm_snapshot_get_closure(void *res, void *context, void *data2);
orv_status_t orv_fs_client_snapmap_cache_ops_reload(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
void orv_fs_client_snapmap_cache_ops_scrub(orv_gen_cache_ent_t *ent);
orv_status_t orv_fs_client_snapmap_cache_ops_compare(orv_gen_cache_t *cache, const void *key, const void *ent_key,
                                                     int *cmp);
orv_status_t orv_fs_client_freelist_snapmap_init(void *item, void *rock);
void orv_fs_client_freelist_snapmap_clean(void *item, void *rock);

/* The two layers (the snapshot layer starts both). */
orv_status_t orv_fs_client_snapinfo_cache_init(void);
void orv_fs_client_snapinfo_cache_shutdown(void);
void orv_fs_client_snapinfo_cache_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_snapinfo_cache_check_initted(void);
orv_status_t orv_fs_client_snapinfo_cache_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_snapinfo_cache_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_snapinfo_cache_real_init(void);
void orv_fs_client_snapinfo_cache_real_shutdown(void);

orv_status_t orv_fs_client_snapmap_cache_init(void);
void orv_fs_client_snapmap_cache_shutdown(void);
void orv_fs_client_snapmap_cache_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_snapmap_cache_check_initted(void);
orv_status_t orv_fs_client_snapmap_cache_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_snapmap_cache_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_snapmap_cache_real_init(void);
void orv_fs_client_snapmap_cache_real_shutdown(void);
