/*
 * The manager controller's heartbeat: once the realm manager acknowledged
 * system_available, control_heartbeat every half of the period the realm
 * manager asks for, carrying the states of the units the controller owns.
 * A reply sets the period and grace again and, with a newer serial,
 * starts a configuration reload across the units. Failed heartbeats are
 * retried (1 ms, 250 ms, 1 s, 2 s) until the clock check (a lag of a
 * whole period, or the wall clock moved away from the unique clock) or
 * the timeout timer begins the grace period; then the failure handler
 * runs and, at the grace deadline, the process ends.
 *
 * Threads: the timeout workers run the timer procedures, the socket
 * dispatch threads the issue, reload and failure-handler work, the RPC
 * layer the reply. hb_async_mutex guards the flags and the count of
 * counted work, which the stop waits for; the type locks guard the state
 * arrays and their copies.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "mgr/common/orv_mgr_mc.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"

typedef struct orv_mgr_unit_s orv_mgr_unit_t;

/* The heartbeat's copy of one state array: element block and
 * out-of-line block, each with its byte capacity; both only grow. */
typedef struct orv_mgr_mc_hb_copy_s {
    orv_mgr_state_t *elems;
    orv_uint32_t elems_cap;
    orv_uint8_t *data;
    orv_uint32_t data_cap;
} orv_mgr_mc_hb_copy_t;

/* The heartbeat fields of the controller record (allocated by the start,
 * freed by the teardown); (m) fields are guarded by hb_async_mutex. */
typedef struct orv_mgr_mc_hb_s {
    orv_mgr_unit_t *mc;
    orv_mutex_t hb_async_mutex;
    orv_cond_t hb_async_cond;
    orv_bool_t hb_enabled;       /* (m) */
    orv_bool_t hb_panic_enable;
    orv_bool_t hb_failed;        /* (m) the grace period has begun */
    orv_bool_t hb_grace_pending; /* (m) */
    orv_int32_t hb_async_inflight; /* (m) */
    orv_status_t hb_last_rc;
    orv_timeout_t next_timer;    /* next heartbeat and retries */
    orv_timeout_t timeout_timer; /* the heartbeat's reply limit */
    orv_timeout_t grace_timer;
    orv_bool_t timers_set_up;
    orv_timespec_t hb_last_hb_start;
    orv_timespec_t hb_last_hb_complete;
    orv_timespec_t hb_period_rm;
    orv_timespec_t hb_period;
    orv_timespec_t hb_grace;
    orv_timespec_t grace_deadline;
    orv_timespec_t call_deadline;
    orv_mgr_mc_hb_copy_t hb_active_data;
    orv_mgr_mc_hb_copy_t hb_backup_data;
    orv_rm_control_heartbeat_args_t hb_args;
    orv_rm_control_heartbeat_res_t hb_rpc_res;
    orv_mgr_mc_hb_work_t issue_work, retry_work, failure_work;
} orv_mgr_mc_hb_t;

/* The heartbeat call (the realm-manager client's; tests put a scripted
 * realm in place): 55 when it goes on and done(res, d1, d2) ends it,
 * else the final status, also in res. */
extern orv_status_t (*orv_mgr_mc_heartbeat_call)(orv_mgr_unit_t *mc, orv_timespec_t *deadline,
                                                 orv_rm_control_heartbeat_args_t *args, void *d1, void *d2,
                                                 orv_gen_cli_chunk_cb_t done, orv_rm_control_heartbeat_res_t *res);
/* The strictly increasing clock the clock check compares the timeout
 * clock with (orv_gettime_mono; tests put one over their clock). */
extern void (*orv_mgr_mc_heartbeat_unique_clock)(orv_timespec_t *now);

/* Called once by the boot with the system_available reply's values. */
orv_status_t orv_mgr_mc_heartbeat_start(orv_mgr_unit_t *mc, const orv_rm_realm_mem_sizing_info_t *sizing,
                                        const orv_timespec_t *period, const orv_timespec_t *grace);
/* hb_period_rm, half of it as the interval, and the grace (at most the period). */
void orv_mgr_mc_heartbeat_timing_set(orv_mgr_unit_t *mc, const orv_timespec_t *period, const orv_timespec_t *grace);
/* The process controller's period and grace; 2 before the manager-unit
 * module started, the controller lookup's failure. */
orv_status_t orv_mgr_mc_heartbeat_timing_get(orv_timespec_t *period_out, orv_timespec_t *grace_out);
/* Clears the panic enable of the unit's controller. */
void orv_mgr_mc_heartbeat_disable_for_upgrade_commit(orv_mgr_unit_t *unit);
/* Begins the grace period. */
void _orv_mgr_mc_heartbeat_grace_start(orv_mgr_unit_t *mc, const char *file, int line);
#define orv_mgr_mc_heartbeat_grace_start(mc) _orv_mgr_mc_heartbeat_grace_start((mc), ORV_FILE_LINE)
/* The clock check; true: the caller stops (the grace period began, or
 * heartbeats are off). */
orv_bool_t orv_mgr_mc_heartbeat_check(orv_mgr_unit_t *mc, const char *label);
/* Queues proc(unit, arg) in work; false when heartbeats are off. When
 * proc answers true the unit's operation is ended. */
orv_bool_t orv_mgr_mc_heartbeat_dispatch(orv_mgr_unit_t *mc, orv_bool_t priority,
                                         orv_bool_t (*proc)(orv_mgr_unit_t *unit, void *arg), void *arg,
                                         orv_mgr_mc_hb_work_t *work);

/* The controller flag bits (two), under the lock of type 11. */
orv_uint32_t orv_mgr_mc_flags_get(void);
void orv_mgr_mc_flags_set(orv_uint32_t flags);

/* Heartbeat trace event codes. */
enum : orv_uint32_t {
    ORV_MGR_HB_INIT = 1,
    ORV_MGR_HB_ACTIVITY_STOP_BEGIN = 2,
    ORV_MGR_HB_ACTIVITY_STOP_END = 3,
    ORV_MGR_HB_TIMEOUT_FAIL = 4,
    ORV_MGR_HB_GRACE_FAIL = 5,
    ORV_MGR_HB_GRACE_FAIL_DISABLED = 6,
    ORV_MGR_HB_FAILURE = 7,
    ORV_MGR_HB_FAILURE_DISABLED = 8,
    ORV_MGR_HB_ENQUEUE_TIMEOUT = 9,
    ORV_MGR_HB_CHECK_LAGGED = 10,
    ORV_MGR_HB_TIMEOUT_PROC = 11,
    ORV_MGR_HB_TIMEOUT_PROC_RETRY = 12,
    ORV_MGR_HB_HEARTBEAT = 13,
    ORV_MGR_HB_HEARTBEAT_ISSUE = 14,
    ORV_MGR_HB_HEARTBEAT_RESULT = 15,
    ORV_MGR_HB_GRACE_START = 16,
    ORV_MGR_HB_CONFIGDB_RPC_START = 17,
    ORV_MGR_HB_RPC_STOP = 18,
    ORV_MGR_HB_CONFIG_RELOAD = 19,
    ORV_MGR_HB_CONFIG_RELOAD_DONE = 20,
    ORV_MGR_HB_CHECK_SKEWED = 21,
    ORV_MGR_HB_CANCEL_TIMEOUT = 22,
    ORV_MGR_HB_EXECUTE_ACTION = 23,
    ORV_MGR_HB_RESULT_DONE = 24,
    ORV_MGR_HB_ENQUEUE_TIMEOUT_RETRY = 25,
};

/* "rmm: heartbeat denied" */
enum : orv_status_t { ORV_E_RMM_HEARTBEAT_DENIED = 11070 };
