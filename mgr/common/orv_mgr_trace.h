/*
 * The manager runtime's trace module: the record formats its writers put
 * into the trace buffers (read back by the trace post-processor's manager
 * decoder), the module controls "mgr" and "mc_heartbeat", and the writers.
 *
 * Every record starts with the 24-byte trace header whose event code is
 * ORV_MGR_TRACE_KIND_BASE plus the record kind, then the manager event
 * code and the writing source line. A writer costs three tests when its
 * control is off; a failed insertion is counted, never returned, and
 * reported for the 1st, 101st, 201st... failure.
 */
#pragma once

#include <stddef.h>

#include "common/orv_mgr_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_rm_realm_mem_sizing_info_s orv_rm_realm_mem_sizing_info_t;
typedef struct orv_trace_params_s orv_trace_params_t;

#define ORV_MGR_TRACE_KIND_BASE 0x04000000u
enum : orv_uint32_t {
    ORV_MGR_TRACEREC_MGR = 1,
    ORV_MGR_TRACEREC_TIME1_NOSTATUS = 2,
    ORV_MGR_TRACEREC_TIME2_NOSTATUS = 3,
    ORV_MGR_TRACEREC_TIME3_NOSTATUS = 4,
    ORV_MGR_TRACEREC_MGR_STATE_CHANGE = 5,
    ORV_MGR_TRACEREC_MGR_HEARTBEAT_TIMEOUT = 6,
    ORV_MGR_TRACEREC_VAL1 = 7,
    ORV_MGR_TRACEREC_VAL1_NOSTATUS = 8,
    ORV_MGR_TRACEREC_SIMPLE = 9,
    ORV_MGR_TRACEREC_HDR = 10,
};

/* Manager event codes the runtime writes. */
enum : orv_uint32_t {
    ORV_MGR_TRACE_UNIT_STATE_CHANGE = 200,
    ORV_MGR_TRACE_UNIT_PRE_STOP_BEGIN = 201,
    ORV_MGR_TRACE_UNIT_PRE_STOP_END = 202,
    ORV_MGR_TRACE_UNIT_STOP_BEGIN = 203,
    ORV_MGR_TRACE_UNIT_STOP_END = 204,
    ORV_MGR_TRACE_UNIT_POST_STOP_BEGIN = 205,
    ORV_MGR_TRACE_UNIT_POST_STOP_END = 206,
    ORV_MGR_TRACE_UNIT_SHUTDOWN_BEGIN = 207,
    ORV_MGR_TRACE_UNIT_SHUTDOWN_END = 208,
    ORV_MGR_TRACE_UNIT_SHUTDOWN_LIST_EMPTY = 209,
    ORV_MGR_TRACE_UNIT_RPC_BULK_REVALIDATE = 210,
    ORV_MGR_TRACE_SYSTEM_STOP = 1000,
    ORV_MGR_TRACE_CONFIG_RELOAD_START = 1100,
    ORV_MGR_TRACE_CONFIG_RELOAD_BEGIN = 1101,
    ORV_MGR_TRACE_CONFIG_RELOAD_END = 1102,
    ORV_MGR_TRACE_CONFIG_RELOAD_COMPLETE = 1103,
    ORV_MGR_TRACE_SET_LAST_CMD_SERIAL = 1226,
};

/* The trace buffer of the controller's heartbeat. */
#define ORV_MGR_TRACE_MC_HEARTBEAT_ID 4u

typedef struct orv_mgr_tracerec_hdr_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t event_code;
    orv_uint32_t line;
} orv_mgr_tracerec_hdr_t;

typedef struct orv_mgr_tracerec_mgr_s {
    orv_mgr_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_status_t status;
    orv_uint32_t pad;
} orv_mgr_tracerec_mgr_t;

typedef struct orv_mgr_tracerec_time1_nostatus_s {
    orv_mgr_tracerec_hdr_t h;
    orv_timespec_t time1;
} orv_mgr_tracerec_time1_nostatus_t;

typedef struct orv_mgr_tracerec_time2_nostatus_s {
    orv_mgr_tracerec_hdr_t h;
    orv_timespec_t time1;
    orv_timespec_t time2;
} orv_mgr_tracerec_time2_nostatus_t;

typedef struct orv_mgr_tracerec_time3_nostatus_s {
    orv_mgr_tracerec_hdr_t h;
    orv_timespec_t time1;
    orv_timespec_t time2;
    orv_timespec_t time3;
} orv_mgr_tracerec_time3_nostatus_t;

typedef struct orv_mgr_tracerec_mgr_state_change_s {
    orv_mgr_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_mgr_unit_state_t old_state;
    orv_mgr_unit_state_t new_state;
    orv_status_t status;
    orv_uint32_t pad;
} orv_mgr_tracerec_mgr_state_change_t;

typedef struct orv_mgr_tracerec_mgr_heartbeat_timeout_s {
    orv_mgr_tracerec_hdr_t h;
    orv_mgr_id_t mgr_id;
    orv_timespec_t last_hb_start;
    orv_timespec_t last_hb_complete;
    orv_timespec_t cur_time;
} orv_mgr_tracerec_mgr_heartbeat_timeout_t;

typedef struct orv_mgr_tracerec_val1_s {
    orv_mgr_tracerec_hdr_t h;
    orv_uint64_t val1;
    orv_status_t status;
    orv_uint32_t pad;
} orv_mgr_tracerec_val1_t;

typedef struct orv_mgr_tracerec_val1_nostatus_s {
    orv_mgr_tracerec_hdr_t h;
    orv_uint64_t val1;
} orv_mgr_tracerec_val1_nostatus_t;

typedef struct orv_mgr_tracerec_simple_s {
    orv_mgr_tracerec_hdr_t h;
    orv_status_t status;
    orv_uint32_t pad;
} orv_mgr_tracerec_simple_t;

static_assert(sizeof(orv_timespec_t) == 8);
static_assert(sizeof(orv_mgr_tracerec_hdr_t) == 32 && offsetof(orv_mgr_tracerec_hdr_t, line) == 28);
static_assert(sizeof(orv_mgr_tracerec_mgr_t) == 48 && offsetof(orv_mgr_tracerec_mgr_t, status) == 40);
static_assert(sizeof(orv_mgr_tracerec_time1_nostatus_t) == 40);
static_assert(sizeof(orv_mgr_tracerec_time2_nostatus_t) == 48);
static_assert(sizeof(orv_mgr_tracerec_time3_nostatus_t) == 56);
static_assert(sizeof(orv_mgr_tracerec_mgr_state_change_t) == 56 &&
              offsetof(orv_mgr_tracerec_mgr_state_change_t, status) == 48);
static_assert(sizeof(orv_mgr_tracerec_mgr_heartbeat_timeout_t) == 64 &&
              offsetof(orv_mgr_tracerec_mgr_heartbeat_timeout_t, cur_time) == 56);
static_assert(sizeof(orv_mgr_tracerec_val1_t) == 48 && offsetof(orv_mgr_tracerec_val1_t, status) == 40);
static_assert(sizeof(orv_mgr_tracerec_val1_nostatus_t) == 40);
static_assert(sizeof(orv_mgr_tracerec_simple_t) == 40);

extern orv_trace_module_control_t orv_mgr_trace_module_control;
extern orv_trace_module_control_t orv_mgr_trace_mc_heartbeat_control;

/* Module: the layer pattern; the first start creates the "mgr" control. */
orv_status_t orv_mgr_trace_init(void);
void orv_mgr_trace_shutdown(void);
orv_status_t orv_mgr_trace_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_mgr_trace_shutdown_auto(void *ignored);
orv_bool_t orv_mgr_trace_initted(void);
void orv_mgr_trace_module_lock__init_once_proc(void);
/* The controller's trace start: the module on sl, the "mc_heartbeat"
 * control (removed with the module's own list) and, for a non-zero
 * mc_heartbeat_trace_buffer_size of sizing, trace buffer 4 of that size
 * (all ones when it does not fit 32 bits) with the control enabled on it. */
orv_status_t orv_mgr_trace_mc_init(orv_shutdown_list_t *sl, const orv_rm_realm_mem_sizing_info_t *sizing);

/* The heartbeat buffer's parameters for a sizing's size: wrapping, no
 * files, the size narrowed to 32 bits (all ones when it does not fit). */
void orv_mgr_trace_mc_params(orv_uint64_t size, orv_trace_params_t *p);

/* Inserts rec into tmc's trace buffer; a failure is counted and reported. */
void orv_mgr_trace_insert(orv_trace_module_control_t *tmc, void *rec, orv_uint32_t size);
/* Insertion failures since the module's real start. */
orv_uint32_t orv_mgr_trace_insert_failures(void);

/* Writers: control, source line, class mask, manager event code, body. */
void orv_mgr_trace_mgr(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                       orv_mgr_id_t mgr_id, orv_status_t status);
/* Always the "mgr" control with class mask 0x13. */
void orv_mgr_trace_unit_event(orv_uint32_t line, orv_uint32_t event, orv_mgr_id_t mgr_id, orv_status_t status);
void orv_mgr_trace_time1(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                         const orv_timespec_t *t1);
void orv_mgr_trace_time2(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                         const orv_timespec_t *t1, const orv_timespec_t *t2);
void orv_mgr_trace_time3(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                         const orv_timespec_t *t1, const orv_timespec_t *t2, const orv_timespec_t *t3);
void orv_mgr_trace_state_change(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask,
                                orv_uint32_t event, orv_mgr_id_t mgr_id, orv_mgr_unit_state_t old_state,
                                orv_mgr_unit_state_t new_state, orv_status_t status);
void orv_mgr_trace_heartbeat_timeout(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask,
                                     orv_uint32_t event, orv_mgr_id_t mgr_id, const orv_timespec_t *last_start,
                                     const orv_timespec_t *last_complete, const orv_timespec_t *cur_time);
/* Kind 8 (no status) when status is 0, else kind 7. */
void orv_mgr_trace_val1(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                        orv_uint64_t val1, orv_status_t status);
/* Kind 10 (the bare header) when status is 0, else kind 9. */
void orv_mgr_trace_simple(orv_trace_module_control_t *tmc, orv_uint32_t line, orv_uint64_t mask, orv_uint32_t event,
                          orv_status_t status);
