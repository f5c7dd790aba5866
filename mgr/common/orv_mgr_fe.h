/*
 * The front end of a manager process: starts the runtime's layers and the
 * manager-unit module, optionally a realm-manager unit, creates the
 * process's controller (retrying), then sleeps in its run loop until a
 * signal, a stop or the run time ends it. The run state itself is in
 * orv_mgr_fe_run.h.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_types.h"
#include "mgr/common/orv_mgr_args.h"
#include "mgr/common/orv_mgr_fe_run.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_E_MGR_ONLY_FOR_RM = 6042,
};

/* The brick identity the front end was started with. */
typedef struct orv_mgr_fe_brick_identity_s {
    char brick_serial[32];
    char shelf_serial[32];
    orv_uint32_t slot;
} orv_mgr_fe_brick_identity_t;

/* 6042 for a realm-manager id of another type, before anything starts;
 * else every layer on sl, then the controller (at most 20 tries). */
orv_status_t orv_mgr_fe_start(orv_mgr_controller_type_t type, orv_mgr_id_t rm_id, const orv_mgr_args_t *args,
                              orv_status_t *status_p, orv_shutdown_list_t *sl);
/* The run loop; a non-zero run time ends it after that time. */
void orv_mgr_fe_run(const orv_timespec_t *run_time);
void orv_mgr_fe_delay(void);
void orv_mgr_fe_delay_set(orv_uint32_t seconds);
/* 7 without a record. */
orv_status_t orv_mgr_fe_brick_identity_get(orv_mgr_fe_brick_identity_t *out);
void orv_mgr_fe_brick_serial_get(char *out);
/* Flushes the trace and ends the process. */
[[noreturn]] void orv_mgr_fe_exit(const char *text, int code);

/* The realm-manager client's start among the front end's layers (tests
 * whose module start set up a bind cache of their own skip it). */
extern orv_status_t (*orv_mgr_fe_rm_client_start)(orv_shutdown_list_t *sl);
/* Set by SIGURG: the run loop ends with the RPC power-fail shutdown. */
extern volatile orv_bool_t orv_mgr_fe_power_fail;
/* Whether the signal handlers act (cleared by the start's shutdown). */
extern volatile orv_bool_t orv_mgr_fe_signals_enabled;

/* Installs the handlers of SIGINT, SIGHUP, SIGTERM and SIGURG (0). */
orv_status_t orv_unix_mgr_signal_init(void);
/* The handlers' wake-up of the run loop (safe in a signal handler). */
void orv_mgr_fe_signal_stop(orv_bool_t power_fail);
