/*
 * Manager-controller basics: the controller id obtained from the realm
 * manager and the controller unit created (orv_mgr_mc_create), its boot
 * (orv_mgr_mc_start), the units it owns and their state arrays, the
 * memory of unit start failures, and the stop of its units.
 *
 * Every realm-manager call goes through orv_mgr_mc_rm_calls (the
 * realm-manager client's wrappers; tests put a scripted realm in place);
 * a call's status is its call status when nonzero, else its reply's.
 * Retry loops wait on the front end's run lock and condition.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "mgr/common/orv_mgr_mc.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_net_addr_list_s orv_net_addr_list_t;

enum : orv_status_t {
    ORV_E_MC_WRONG_TYPE = 8605,
    ORV_E_MC_INVALID_CLIENTMODE = 8617,
    ORV_E_MC_BAD_RM_DB_SERIAL = 8618,
    ORV_E_MGR_CLIENTMODE_MISMATCH = 6064,
    ORV_E_RMM_MGR_UNAVAILABLE = 11028,
    ORV_E_RMM_VSMDB_NOT_FOUND = 11044,
    ORV_E_RMM_CLOCK_UNSYNCED = 11075,
    ORV_E_RMM_NOT_IN_REPSET = 11199,
};

/* The retry interval of every loop of the controller. */
extern const orv_timespec_t orv_mgr_mc_retry_interval;

/* The realm-manager calls of the controller (deadline given). */
typedef struct orv_mgr_mc_rm_calls_s {
    orv_status_t (*obtain_mgr_id)(orv_timespec_t *deadline, orv_rm_control_obtain_mgr_id_args_t *args,
                                  orv_rm_control_obtain_mgr_id_res_t *res);
    orv_status_t (*set_mgr_flags)(orv_timespec_t *deadline, orv_rm_control_set_mgr_flags_args_t *args,
                                  orv_rm_control_set_mgr_flags_res_t *res);
    orv_status_t (*system_stop)(orv_uint32_t flags, orv_timespec_t *deadline, orv_rm_control_system_stop_args_t *args,
                                orv_rm_control_system_stop_res_t *res);
    orv_status_t (*system_available)(orv_mgr_unit_t *mc, orv_timespec_t *deadline,
                                     orv_rm_control_system_available_args_t *args,
                                     orv_rm_control_system_available_res_t *res);
    orv_status_t (*brick_grant_addr)(orv_timespec_t *deadline, orv_rm_brick_grant_addr_args_t *args,
                                     orv_rm_brick_grant_addr_res_t *res);
} orv_mgr_mc_rm_calls_t;
extern orv_mgr_mc_rm_calls_t orv_mgr_mc_rm_calls;

/* The addresses of the controller's server binding, sent with
 * system_available (null before the controller type started it). */
orv_net_addr_list_t *orv_mgr_mc_local_addrs(void);

/* The brick identity and options the front end hands over. */
void orv_mgr_mc_args_set(const char *brick_serial, const char *shelf_serial, orv_uint32_t slot,
                         orv_uint32_t obtain_timeout_secs, orv_bool_t no_autostarts);

/* True for 6015, 6064, 8617, 11044 and 11075. */
orv_bool_t orv_mgr_mc_status_is_terminal(orv_uint32_t status);
/* The manager RPC server's default port for the process's controller type. */
void orv_mgr_mc_default_port_set(void);
/* The seen-manager freelist on sl. */
orv_status_t orv_mgr_mc_basic_init(orv_shutdown_list_t *sl);

/* Obtains the controller id and creates the controller unit (2 when the
 * manager-unit module is not started). */
orv_status_t orv_mgr_mc_create(orv_mgr_controller_type_t type, orv_bool_t system_stop_old_mc,
                               orv_uint32_t flag_values, orv_uint32_t flag_mask);
/* The boot of a new controller unit whose record is allocated. */
orv_status_t orv_mgr_mc_start(orv_mgr_unit_t *mc);
/* Stops the unit and waits for it: the call's or the stop's status. */
orv_status_t orv_mgr_mc_unit_stop_sync(orv_mgr_unit_t *unit);
/* Stops the controller unit (the front end's shutdown). */
void orv_mgr_mc_destroy(void);
void orv_mgr_mc_destroy_auto(void *ignored);

/* An empty owned-unit ring. */
void orv_mgr_mc_ring_init(orv_mgr_mc_t *rec);
/* Caller holds the locks of type 11 and of the unit's type: a unit just
 * attached to mc (the controller itself too) joins the tail of its ring
 * while mc owns units. */
void orv_mgr_mc_ring_append(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit);

/* Rebuilds the state arrays of the owned units (active and backup); the
 * caller holds all type locks. */
orv_status_t orv_mgr_mc_recompute_owned(orv_mgr_unit_t *mc);

/* Records a unit start's outcome; *entry is cleared when the list keeps it. */
void orv_mgr_mc_unit_start_status_record(orv_mgr_unit_t *mc, orv_mgr_mc_start_status_t **entry);
/* The remembered status of the manager at generation or later, 0 when none. */
orv_status_t orv_mgr_mc_unit_start_status_seen_check(orv_mgr_unit_t *mc, orv_mgr_id_t mgr_id,
                                                     orv_mgr_generation_t generation,
                                                     orv_mgr_generation_t *found_generation);
/* Start-status tracking on (the boot) and off (the stop: the list freed). */
void orv_mgr_mc_start_status_tracking_enable(orv_mgr_unit_t *mc);
void orv_mgr_mc_start_status_tracking_disable(void *mc);

/* Stops the owned units in two passes, realm managers last (stop list). */
void orv_mgr_mc_stop_owned_units(void *mc);

/* The process's controller-id time limit of one obtain call (seconds). */
extern orv_uint32_t orv_mgr_mc_obtain_timeout_secs;
