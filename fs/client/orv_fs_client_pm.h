/*
 * Space reports from the policy manager: the whole realm's (report space,
 * states 1250 to 1256) and one volume's (report space volume, states 1270
 * to 1280: the volume's object group from its file manager unless already
 * known, then the policy manager's report for it). Both keep their state
 * in the operation's frame, retry through the client core's retry rules
 * and finish synchronously or in the caller's completion.
 *
 * Invariants:
 * - The part begins with the statfs cache's operation record: the report
 *   goes in with the known volume (0: not known) and comes back filled.
 * - A signal interruption reported by a manager client (20, 15016, 15707)
 *   ends the report at once.
 * - With the no-retry flag the realm report and the object-group step give
 *   up on a retry class status; the volume's policy-manager step always
 *   retries it.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_internal.h"
#include "fs/client/orv_fs_client_statfs_cache.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "gen_cli/orv_gen_cli_chunk.h"
#include "pm/common/orv_pm_common.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_llapi_realm_mountpoint_s orv_fs_client_llapi_realm_mountpoint_t;

enum : orv_status_t {
    ORV_PM_CLIENT_E_INTERRUPTED = 15707, /* "pm_client: call interrupted by signal" */
    ORV_FS_CLIENT_PM_E_RETRY = 6509,
    ORV_FS_CLIENT_PM_E_RETRY_EXCEEDED = 6734,
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_PM_REPORT_SPACE__START = 1250,
    ORV_FS_CLIENT_PM_REPORT_SPACE__CALL = 1251,
    ORV_FS_CLIENT_PM_REPORT_SPACE__WAITING = 1252,
    ORV_FS_CLIENT_PM_REPORT_SPACE__CHECK = 1253,
    ORV_FS_CLIENT_PM_REPORT_SPACE__RETRY = 1254,
    ORV_FS_CLIENT_PM_REPORT_SPACE__COPY = 1255,
    ORV_FS_CLIENT_PM_REPORT_SPACE__DONE = 1256,

    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__START = 1270,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_CALL = 1271,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_WAITING = 1272,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_CHECK = 1273,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CALL = 1274,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_WAITING = 1275,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_CHECK = 1276,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__FM_RETRY = 1277,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__PM_RETRY = 1278,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__COPY = 1279,
    ORV_FS_CLIENT_PM_REPORT_SPACE_VOL__DONE = 1280,
};

typedef void (*orv_fs_client_pm_done_t)(orv_status_t status, void *arg1, void *arg2);

/* A report's part of the frame's engine state. The caller fills the realm
 * (report space) or leaves the volume's root orvnode in the frame's
 * orvnode 0 (report space volume), and sets no_retry; the output is
 * statfs.report. */
typedef struct orv_fs_client_pm_op_s {
    orv_fs_client_statfs_op_t statfs; /* first: the statfs cache's record */
    orv_uint32_t ncalls;              /* starts at 1 */
    orv_uint32_t no_retry;            /* 1: a background report */
    orv_fs_client_pm_done_t done;
    void *arg1;
    void *arg2;
    orv_timespec_t backoff;
    orv_fs_client_timeout_t timeout;
    /* report space */
    const char *realm_name;
    orv_pm_report_space_args_t space_args;
    orv_pm_report_space_res_t space_res;
    /* report space volume */
    orv_fs_client_cache_orvnode_t *root;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_fm_ogroup_info_get_args_t ogroup_args;
    orv_fm_ogroup_info_get_res_t ogroup_res;
    orv_rpc_retry_token_t cookie;
    orv_pm_report_space_volume_args_t volume_args;
    orv_pm_report_space_volume_res_t volume_res;
} orv_fs_client_pm_op_t;
orv_fs_client_pm_op_t *orv_fs_client_pm_op(orv_fs_client_packed_args_t *pa);

/* 55 when the report waits for a call or a backoff with done given (done
 * then runs later as done(status, arg1, arg2)), else the final status,
 * also left in the frame's state. */
orv_status_t orv_fs_client_pm_report_space(orv_fs_client_packed_args_t *pa, orv_fs_client_pm_done_t done, void *arg1,
                                           void *arg2);
orv_status_t orv_fs_client_pm_report_space_volume(orv_fs_client_packed_args_t *pa, orv_fs_client_pm_done_t done,
                                                  void *arg1, void *arg2);

orv_status_t orv_fs_client_pm_report_space_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
orv_status_t orv_fs_client_pm_report_space_volume_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_pm_report_space_engine_closure(void *res, void *pa, void *unused);
void orv_fs_client_pm_report_space_volume_engine__fm_closure(orv_fm_ogroup_info_get_res_t *res, void *pa,
                                                              void *unused);
void orv_fs_client_pm_report_space_volume_engine__pm_closure(void *res, void *pa, void *unused);

/* The three remote calls; tests script their own. Each returns 55 when
 * the closure will run (with the result, d1, null), else the call's
 * status. */
typedef struct orv_fs_client_pm_calls_s {
    orv_status_t (*report_space)(const char *realm_name, orv_sec_creds_t *creds, orv_pm_report_space_args_t *args,
                                 void *d1, orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_res_t *res);
    orv_status_t (*report_space_volume)(const char *realm_name, orv_sec_creds_t *creds,
                                        orv_pm_report_space_volume_args_t *args, void *d1,
                                        orv_gen_cli_chunk_cb_t closure, orv_pm_report_space_volume_res_t *res);
    orv_status_t (*ogroup_info_get)(const char *realm_name, orv_sec_creds_t *creds, orv_rpc_retry_token_t *cookie,
                                    orv_fm_ogroup_info_get_args_t *args, orv_completion_t completion,
                                    orv_fm_ogroup_info_get_res_t *res);
} orv_fs_client_pm_calls_t;
/* Null restores the real calls; returns the ones replaced. */
orv_fs_client_pm_calls_t orv_fs_client_pm_set_calls(const orv_fs_client_pm_calls_t *calls);
