/*
 * The front end's run state: the run flag, its lock and its condition.
 * The run loop sleeps on the condition while the flag is set; the
 * controller's retry loops wait on the same lock and condition for their
 * interval, so that a stop of the front end wakes them at once.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_E_MGR_FE_SHUTDOWN = 6015,
};

extern orv_mutex_t orv_mgr_fe_run_lock;
extern orv_cond_t orv_mgr_fe_run_cond;

/* The lock and condition on sl, the run flag set. */
orv_status_t orv_mgr_fe_run_init_on_shutdown_list(orv_shutdown_list_t *sl);
/* Ends the run: the flag cleared and the condition broadcast, under the lock. */
void orv_mgr_fe_stop(void);
/* Logs text (info) when the run still goes, then ends it. */
void orv_mgr_fe_stop_msg(const char *text);
/* Caller holds orv_mgr_fe_run_lock. */
orv_bool_t orv_mgr_fe_running_locked(void);
/* Caller holds orv_mgr_fe_run_lock: waits span on the condition (a stop
 * or another broadcast ends it early), through orv_mgr_fe_wait_proc. */
void orv_mgr_fe_wait_locked(const orv_timespec_t *span);
/* The wait itself; tests replace it by a clock of their own. */
extern void (*orv_mgr_fe_wait_proc)(const orv_timespec_t *span);
