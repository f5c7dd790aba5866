/*
 * The arguments of a manager process: the realm, the shelf and brick it
 * runs on and the controller's options, recorded by option parsing and
 * checked by orv_mgr_args_process before the front end starts.
 */
#pragma once

#include "common/orv_types.h"
#include "rm/common/orv_rm_types_wire.h"

#define ORV_MGR_ARGS_REALM_SIZE 50u /* a tag byte, 48 characters, the end */
#define ORV_MGR_ARGS_REALM_MAX 48u
#define ORV_MGR_ARGS_SERIAL_SIZE 32u

typedef struct orv_mgr_args_s {
    orv_uint8_t realm[ORV_MGR_ARGS_REALM_SIZE];
    char shelf_serial[ORV_MGR_ARGS_SERIAL_SIZE];
    orv_uint32_t brick_shelf_slot;
    char brick_serial[ORV_MGR_ARGS_SERIAL_SIZE];
    orv_bool_t no_autostarts_mc;
    orv_bool_t system_stop_old_mc;
    orv_bool_t no_magent;
    orv_bool_t mem_footprint_set;
    orv_rm_clientmode_t realm_clientmode;
    orv_timespec_t run_time;
    /* The texts as parsed; cleared once processed. */
    const char *realm_text;
    const char *shelf_serial_text;
    const char *shelf_serial_override_text;
    const char *brick_serial_text;
    orv_uint32_t obtain_mgr_id_timeout_secs;
} orv_mgr_args_t;

typedef struct orv_optset_s orv_optset_t;

/* Clears the record and declares the manager's options into it; with
 * positional, the four mandatory arguments (realm, shelf serial, slot,
 * brick serial) first; with run_time, the option "time". */
void orv_mgr_args_add_options(orv_optset_t *optset, orv_mgr_args_t *args, orv_bool_t run_time,
                              orv_bool_t positional);

/* The process's no-magent flag, as processed. */
extern orv_bool_t orv_mgr_no_magent;

/* The texts into their fields: 22 for a realm of more than 48
 * characters, 7 for a serial of more than 31 (each logged). */
orv_status_t orv_mgr_args_process(orv_mgr_args_t *args);
/* Hands the processed arguments to the runtime and the controller. */
void orv_mgr_args_apply(const orv_mgr_args_t *args);
