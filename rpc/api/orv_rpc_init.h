/*
 * Start and stop of the RPC layer: its locks, the layers below it, the
 * global timeout parameters, the request-timeout and poll wheels with their
 * one-second driver, the binding and request freelists, and the transports
 * of the transport table. The first orv_rpc_init runs the real start, the
 * last orv_rpc_shutdown the real stop; a failing start undoes itself.
 */
#pragma once

#include <atomic>

#include "common/orv_freelist.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_timer_wheel.h"
#include "common/orv_trace_module.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_rts_config.h"

typedef struct orv_rpc_subsystem_id_list_s {
    orv_uint32_t ref_count;
    orv_uint32_t id;
    orv_status_t (*init)(void);
    void (*shutdown)(void);
    struct orv_rpc_subsystem_id_list_s *next;
} orv_rpc_subsystem_id_list_t;

typedef struct orv_rpc_system_state_s {
    orv_uint32_t initialized;
    orv_rpc_subsystem_id_list_t *subsystem_list;
    orv_rpc_sys_t *active_sys_list;
    orv_rpc_config_params_t config;
    orv_freelist_t *binding_freelist;
    orv_freelist_t *request_freelist;
    orv_trace_module_control_t tmc;
    orv_trace_module_control_t tmc_batch;
    orv_uint32_t global_binding_num;
    orv_uint64_t binding_unique_id_last;
} orv_rpc_system_state_t;

/* One entry per transport id. */
typedef struct orv_rpc_transport_desc_s {
    orv_uint32_t status; /* 1: built */
    const char *name;
    orv_status_t (*module_init)(void);
    void (*module_shutdown)(void);
    orv_status_t (*init_subsys)(orv_rpc_sys_t *sys);
} orv_rpc_transport_desc_t;

extern orv_rpc_transport_desc_t orv_rpc_transports[ORV_RPC_NUMBER_SUBSYSTEMS];
inline constexpr orv_uint32_t orv_rpc_version_current = 11;

extern orv_rpc_system_state_t orv_rpc_system_state;
/* The RPC trace control ("rpc", the state's tmc). Its flag word selects
 * records: 1 call events, 4 frames, 8 extended call records, 16 timing. */
extern orv_trace_module_control_t *const orv_rpc_tmc;
extern orv_timer_wheel_t *orv_rpc_timeout_timer_wheel;
extern orv_timer_wheel_t *orv_rpc_poll_timeout_timer_wheel;
extern orv_shutdown_list_t *orv_rpc_shutdown_list;
/* Set by the power-fail shutdown while every RPC thread reads it without
 * a lock: an atomic, its loads plain moves on this machine. */
extern std::atomic<orv_bool_t> orv_rpc_shutdown_flag;
extern orv_bool_t orv_rpc_apply_auto_was_called;
extern orv_mutex_t orv_rpc_blocker;
extern orv_cond_t orv_rpc_cond;


orv_status_t orv_rpc_init(void);
orv_status_t orv_rpc_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_rpc_shutdown(void);
void orv_rpc_shutdown_auto(void *ignored);
orv_bool_t orv_rpc_check_initted(void);
/* Lock-free form for hot paths. */
orv_bool_t orv_rpc_is_initted(void);

orv_status_t orv_rpc_real_init(void);
void orv_rpc_real_shutdown(void);

/* The option group's handler; ignored with a warning once the layer runs. */
void orv_getopt_rpc_apply_auto(const orv_rpc_auto_opts_t *opts);

orv_status_t orv_rpc_init_subsys(orv_uint32_t transport_id, void *init_params, orv_rpc_sys_t **sys_out);
void orv_rpc_tw_driver_timeout_shutdown(void *ignored);
void orv_rpc_real_shutdown_transports(void);

/* The stand-in layer of programs built without RPC: it only says so. */
orv_status_t orv_rpc_null_init(void);
orv_status_t orv_rpc_null_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_rpc_null_shutdown(void);
void orv_rpc_null_shutdown_auto(void *ignored);
orv_bool_t orv_rpc_null_check_initted(void);
orv_status_t orv_rpc_null_real_init(void);
void orv_rpc_null_real_shutdown(void);
orv_status_t orv_rpc_null_init_subsys(orv_uint32_t transport_id, void *init_params, orv_rpc_sys_t **sys_out);
