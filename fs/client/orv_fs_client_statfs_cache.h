/*
 * The statfs cache ("FS client statfs cache", generic cache 109): the last
 * space report of each object group (volume), kept so that statfs(2) on a
 * mounted realm does not ask the policy manager every time. The volume
 * statfs operation gets, locks and ages the entries (it reloads one older
 * than the mount's renew window) and passes its frame as the load
 * argument; a load runs the volume space report in that frame.
 *
 * Invariants:
 * - An entry's key is its object group; both halves zero is no key (6612).
 * - The cache is never written back: its store refuses (1).
 * - The volume id and the report are stored and handed back unchanged.
 */
#pragma once

#include "common/orv_types.h"
#include "gen_cache/orv_gen_cache.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;
typedef struct orv_fs_client_llapi_realm_mountpoint_s orv_fs_client_llapi_realm_mountpoint_t;

enum : orv_status_t {
    ORV_FS_CLIENT_E_STATFS_CACHE_KEY = 6612, /* "fs client: invalid statfs cache key" */
};

/* The load's states. */
enum : orv_uint32_t {
    STATFS_CACHE_ENT_STATE__START = 1500,
    STATFS_CACHE_ENT_STATE__CALL_PM = 1501,
    STATFS_CACHE_ENT_STATE__WAITING_PM = 1502,
    STATFS_CACHE_ENT_STATE__CHECK_PM = 1503,
};

typedef struct orv_fs_client_statfs_cache_key_s {
    orv_uint64_t device_id;
    orv_uint32_t group_id;
} orv_fs_client_statfs_cache_key_t;

/* One space report of an object group: the volume id (0 until a report
 * learned it), its pool (a volume report's), two report words (storage
 * nodes, spares) and the counters. */
typedef struct orv_fs_client_statfs_report_s {
    orv_uint32_t volume_id;
    orv_uint32_t baygroup;
    orv_uint32_t words[2];
    orv_uint64_t counters[9];
} orv_fs_client_statfs_report_t;
static_assert(sizeof(orv_fs_client_statfs_report_t::counters) == 72);

/* Entry data; starts with the key's fields, the entry's key. */
typedef struct orv_fs_client_statfs_cache_ent_s {
    orv_uint64_t device_id;
    orv_uint32_t group_id;
    orv_timespec_t load_time; /* wall clock */
    orv_fs_client_statfs_report_t report;
} orv_fs_client_statfs_cache_ent_t;

/* The volume statfs operation's part of the frame's engine state, as the
 * load and the space report share it: the report goes in with the known
 * volume id and comes back filled. */
typedef struct orv_fs_client_statfs_op_s {
    orv_fs_client_statfs_report_t report;
    orv_uint32_t async_done; /* the load finished in a completion */
    orv_status_t pm_status;  /* what the report's completion handed in */
} orv_fs_client_statfs_op_t;
orv_fs_client_statfs_op_t *orv_fs_client_statfs_op(orv_fs_client_packed_args_t *pa);

extern orv_gen_cache_t *orv_fs_client_statfs_cache;

/* The volume space report the load starts: 55 when done will run later
 * as done(status, arg1, arg2), else the outcome (0 with the status left in
 * the frame's state). */
typedef void (*orv_fs_client_statfs_pm_done_t)(orv_status_t status, void *arg1, void *arg2);
typedef orv_status_t (*orv_fs_client_statfs_pm_call_t)(orv_fs_client_packed_args_t *pa,
                                                       orv_fs_client_statfs_pm_done_t done, void *arg1, void *arg2);
/* Tests install their own report and wall clock; null restores the
 * client's. Each returns the one it replaced. */
orv_fs_client_statfs_pm_call_t orv_fs_client_statfs_cache_set_pm_call(orv_fs_client_statfs_pm_call_t call);
typedef void (*orv_fs_client_statfs_cache_clock_t)(orv_timespec_t *now);
orv_fs_client_statfs_cache_clock_t orv_fs_client_statfs_cache_set_clock(orv_fs_client_statfs_cache_clock_t clock);

/* Whether a space report ended by a signal: the manager client's own
 * status (20, 15016, 15707) or the report's conversion of it (6704). */
orv_bool_t orv_fs_client_statfs_interrupted(orv_status_t rc);

/* Sets the mount point's renew window and two thirds of it (rounded down). */
orv_status_t orv_fs_client_statfs_cache_policy_set(orv_uint32_t seconds, orv_fs_client_llapi_realm_mountpoint_t *mp);

orv_status_t orv_fs_client_statfs_cache_hash(orv_gen_cache_t *cache, const void *key, orv_uint32_t *hash);
orv_status_t orv_fs_client_statfs_cache_setkey(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, const void *key,
                                               void *arg, void *arg2);
orv_status_t orv_fs_client_statfs_cache_hashcmp(orv_gen_cache_t *cache, const void *key, const void *ent_key,
                                                int *cmp);
orv_status_t orv_fs_client_statfs_cache_store(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
void orv_fs_client_statfs_cache_scrub(orv_gen_cache_ent_t *ent);
/* arg is the operation's frame. */
orv_status_t orv_fs_client_statfs_cache_load(orv_gen_cache_ent_t *ent, void *packed_args, void *arg2);
orv_status_t orv_fs_client_statfs_cache_load_engine(orv_gen_cache_ent_t *ent, orv_fs_client_packed_args_t *pa);
void orv_fs_client_statfs_cache__pm_closure(orv_status_t status, void *packed_args, void *ent);

orv_status_t orv_fs_client_statfs_cache_init(void);
void orv_fs_client_statfs_cache_shutdown(void);
void orv_fs_client_statfs_cache_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_statfs_cache_check_initted(void);
orv_status_t orv_fs_client_statfs_cache_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_statfs_cache_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_statfs_cache_real_init(void);
void orv_fs_client_statfs_cache_real_shutdown(void);
