/*
 * Realm and volume statfs. statfs(2) on a mount is answered from the space
 * figures its mount-point record caches: younger than the fresh interval
 * they are used as they are; within the refresh window they are used while
 * a background refresh runs; beyond it the caller refreshes synchronously
 * and later callers wait for that refresh instead of sending their own.
 * The figures come from the policy manager: the realm's (a mount of the
 * whole realm's figures) or one volume's with its quota. The statfs of one
 * object's volume goes through the statfs cache instead.
 *
 * Invariants:
 * - At most one refresh per mount point runs (its in-progress mark under
 *   the mount-point lock); every refresh ends by clearing the mark and
 *   broadcasting the mount-point condition.
 * - The cached figures and their time change together, under the statfs
 *   spin lock, and only after a successful refresh.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_pm.h"

typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;
typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_llapi_realm_mountpoint_s orv_fs_client_llapi_realm_mountpoint_t;

/* Where a space report leaves its figures (statfs.report.counters). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_STATFS_TOTAL = 0,
    ORV_FS_CLIENT_STATFS_AVAILABLE = 1,
    ORV_FS_CLIENT_STATFS_VOLUME_QUOTA = 2,
    ORV_FS_CLIENT_STATFS_VOLUME_USED = 3,
};

/* The statfs operations' part of the frame's engine state (a REALM_STATFS
 * frame for the realm statfs, the caller's for the volume statfs). */
typedef struct orv_fs_client_llapi_statfs_s {
    /* First: the space reports' part. Its no_retry is the asynchronous
     * flag, its report's volume id the object group (0: ask the file
     * manager) and its report the figures the reports leave. */
    orv_fs_client_pm_op_t pm;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_fs_client_cache_orvnode_t *root;
    orv_timespec_t curtime;
} orv_fs_client_llapi_statfs_t;
orv_fs_client_llapi_statfs_t *orv_fs_client_llapi_statfs(orv_fs_client_packed_args_t *pa);

/* Turns the mount point's cached figures into the caller's result; called
 * with the statfs spin lock held (it must not sleep). */
typedef void (*orv_fs_client_llapi_statfs_fill_t)(orv_fs_client_llapi_realm_mountpoint_t *mp, void *result);

/* 0 with result filled; 6704 when a wait for another caller's refresh was
 * interrupted (quiet); 5 without a frame; else the refresh's converted
 * failure (20, 15016 and 15707 quietly, others reported). */
orv_status_t orv_fs_client_llapi_realm_statfs(orv_fs_client_llapi_realm_mountpoint_t *mp, void *result,
                                              orv_fs_client_llapi_statfs_fill_t fill);
/* The refresh's completions: store the figures on success, end the
 * refresh and give the frame back. */
void orv_fs_client_llapi_realm_statfs__report_space_closure(orv_status_t status, void *pa, void *unused);
void orv_fs_client_llapi_realm_statfs__report_space_volume_closure(orv_status_t status, void *pa, void *unused);

/* The figures of node's volume, through the statfs cache (reloaded when
 * older than the mount's refresh window), left in the frame's
 * orv_fs_client_llapi_statfs part: 0, or the cache's failure (reported). */
orv_status_t orv_fs_client_llapi_volume_statfs(orv_fs_client_packed_args_t *pa, orv_fs_client_cache_orvnode_t *node);

/* The wall clock both take the time from (tests install their own; null
 * restores the platform's). Returns the one replaced. */
typedef void (*orv_fs_client_llapi_statfs_clock_t)(orv_timespec_t *now);
orv_fs_client_llapi_statfs_clock_t orv_fs_client_llapi_statfs_set_clock(orv_fs_client_llapi_statfs_clock_t clock);
