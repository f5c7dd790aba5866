/*
 * The asynchronous capability fetch of one layout get: what the fetch
 * completes into, its completion and its waiter.
 *
 * Layout gets of one file may wait at the same time (none holds the
 * file's VFS-level lock while it waits), so each fetch carries its own
 * state and its waiter waits for that: the file's layout-get state only
 * follows it. Ownership: the waiter owns the record once its fetch is
 * over; a waiter that was interrupted leaves it to the completion, which
 * then frees it.
 */
#pragma once

#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/pnfs/orv_fs_client_pnfs_node.h"

typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;

typedef struct orv_fs_client_pnfs_fetch_s {
    orv_fs_client_pnfs_node_t *node; /* the file's */
    orv_fs_client_packed_args_t *pa;
    orv_fs_client_cap_fetch_res_t res;
    orv_status_t status;
    orv_uint32_t state; /* ORV_FS_CLIENT_PNFS_LG_*, under the node's lock */
    bool abandoned;     /* the waiter left: the completion frees it all */
} orv_fs_client_pnfs_fetch_t;

/* A zeroed record for a fetch of node's file (null without memory). */
orv_fs_client_pnfs_fetch_t *orv_fs_client_pnfs_fetch_new(orv_fs_client_pnfs_node_t *node);
/* Releases its capability and block and frees it. */
void orv_fs_client_pnfs_fetch_free(orv_fs_client_pnfs_fetch_t *f);
/* Marks the fetch, and its file, as fetching: before the fetch starts. */
void orv_fs_client_pnfs_fetch_start(orv_fs_client_pnfs_fetch_t *f);
/* The fetch is over without having waited: the file is idle again. */
void orv_fs_client_pnfs_fetch_idle(orv_fs_client_pnfs_fetch_t *f);
/* The completion of the fetch (user_data: the record). */
void orv_fs_client_pnfs_fetch_done(orv_status_t status, void *user_data, void *arg);
/* Waits until this fetch is over or a signal comes: true with *state
 * (ORV_FS_CLIENT_PNFS_LG_DONE or _FAILED) when the waiter owns f, false
 * when it was interrupted (f is the completion's then). */
bool orv_fs_client_pnfs_fetch_wait(orv_fs_client_pnfs_fetch_t *f, orv_uint32_t *state);
