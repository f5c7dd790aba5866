/*
 * Retry, backoff and status conversion: how every engine of the client
 * core ends a failed remote call. It asks _orv_fs_client_internal_should_i_retry
 * whether the status is worth another attempt (6509: retry after the
 * randomised backoff it wrote), re-enters itself after that backoff
 * through orv_fs_client_internal_delayed_callback, or gives up and folds
 * the status into the client's range (6700-6999) with
 * orv_fs_client_internal_convert_status. Time is the timeout services'
 * clock (orv_timeout_clock_set), so tests can age an operation.
 */
#pragma once

#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_sys.h"
#include "net/orv_sock_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_BACKOFF_CURVE_LEN = 36,
    ORV_FS_CLIENT_SIGTIMEOUT_DEFAULT = 300, /* seconds */
};
/* The base delay before retry count (1 to 36), index count - 1. */
extern const orv_timespec_t orv_fs_client_internal_calc_backoff_curve[ORV_FS_CLIENT_BACKOFF_CURVE_LEN];

/* The delay before retry number count: the curve's base minus a random
 * jitter (below the base, or below 2 s for bases above 2 s); counts
 * outside 1 to 36 wait between 8 and 10 s. flags is not used. */
void orv_fs_client_internal_calc_backoff_time(orv_int32_t count, orv_int32_t flags, orv_timespec_t *out);

/* Whether to retry: 0 (give up), 6509 (retry after *out_backoff, written
 * on every call), 6704 (interrupted) or 6734 (retry after dropping object
 * locks). flags bit 0: while the operation is younger than the mount's
 * signal timeout a pending signal does not interrupt it. node may be null
 * (the default signal timeout). */
orv_status_t _orv_fs_client_internal_should_i_retry(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                                    orv_status_t status, const orv_timespec_t *op_created,
                                                    orv_int32_t count, orv_timespec_t *out_backoff,
                                                    orv_eintr_t *eintr, orv_uint32_t line);
#define orv_fs_client_internal_should_i_retry(node, flags, status, created, count, backoff, eintr) \
    _orv_fs_client_internal_should_i_retry((node), (flags), (status), (created), (count), (backoff), (eintr), __LINE__)

/* The signal timeout of node's mount (seconds). The mount installs its
 * reader; until then every node has the default of 300 s. */
typedef orv_uint32_t (*orv_fs_client_sigtimeout_proc_t)(orv_fs_client_cache_orvnode_t *node);
orv_fs_client_sigtimeout_proc_t orv_fs_client_internal_set_sigtimeout_proc(orv_fs_client_sigtimeout_proc_t proc);
orv_uint32_t orv_fs_client_internal_sigtimeout(orv_fs_client_cache_orvnode_t *node);
/* Whole seconds between two times, either order (one less when the later
 * time's nanoseconds are the smaller). */
orv_uint32_t orv_fs_client_internal_elapsed_seconds(const orv_timespec_t *a, const orv_timespec_t *b);

/* Folds the lower layers' statuses into the client's range; every status
 * not in the table comes back unchanged. */
orv_status_t orv_fs_client_internal_convert_status(orv_status_t status);

/* A delayed re-entry, owned by the caller's call state: the timeout and
 * the alternate-dispatch element that hands the callback to the pool, so
 * the hand-over cannot fail for want of memory. Valid until the callback
 * has run. */
typedef void (*orv_fs_client_delayed_proc_t)(orv_status_t status, void *arg, void *arg2);
typedef struct orv_fs_client_timeout_s {
    orv_timeout_t tm;
    orv_sock_alt_dispatch_data_t disp;
    orv_fs_client_delayed_proc_t callback;
    void *arg;
} orv_fs_client_timeout_t;

/* With a callback: arms elem for the backoff and returns 55; the callback
 * later runs as callback(0, arg, 0) on a worker of the alternate-dispatch
 * pool. Without: sleeps the backoff (no signal wakes it) and returns 0. */
orv_status_t orv_fs_client_internal_delayed_callback(orv_fs_client_timeout_t *elem, const orv_timespec_t *backoff,
                                                     orv_fs_client_delayed_proc_t callback, void *arg);
void orv_fs_client_internal_delayed_callback__proc(orv_timeout_t *tm, void *elem, void *unused);
void orv_fs_client_internal_delayed_callback__stub(void *elem, void *unused);

/* Fixes the platform's memory limits before the client-core layers start
 * (the client core's start calls it first). */
void orv_fs_client_internal_preinit(void);
/* The platform's pre-initialisation; the orvnode cache and permission cache
 * install theirs. */
typedef void (*orv_fs_client_preinit_proc_t)(void);
orv_fs_client_preinit_proc_t orv_fs_client_internal_set_preinit_proc(orv_fs_client_preinit_proc_t proc);
