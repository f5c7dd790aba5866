/*
 * The manager-controller service, server side: operation set 16 on every
 * manager binding and the one template every served operation follows.
 * A served call becomes a request (orv_mgr_mc_req_t), is bound to the unit
 * its first argument names (or to the controller), admitted and handed to
 * the operation's implementation; the implementation ends it, now or from
 * a completion, through the finish procedure, which maps the status, sends
 * the one reply, runs the operation's cleanup, returns the request and
 * ends the operation on the unit.
 *
 * Invariants:
 * - exactly one of the server function, the start's done procedure, an
 *   implementation stage or a completion owns a request at a time;
 * - every accepted call is answered exactly once, and a request bound to
 *   a unit always ends its operation there;
 * - nothing reads the argument or result record after the reply: the
 *   reply frees them; what a cleanup needs was copied into the request.
 */
#pragma once

#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"

typedef struct orv_rpc_sys_s orv_rpc_sys_t;
typedef struct orv_rpc_binding_s orv_rpc_binding_t;

enum : orv_status_t {
    ORV_E_MC_REQUESTOR_NOT_MGR = 8606,
    ORV_E_MC_REQUESTOR_NOT_RM = 8607,
    ORV_E_MC_EVAL_IN_PROGRESS = 8800,
    ORV_E_MGR_BACKUP_BAD_FLAGS = 6014,
    ORV_E_MGR_VSM_IS_BACKUP = 6019,
    ORV_E_MGR_VSM_IS_PRIMARY = 6020,
};

/* One served operation's constants (one row per procedure). */
typedef struct orv_mgr_mc_svr_op_s {
    orv_mgr_mc_req_type_t type;
    const char *name;      /* "unit_stop": the request's name */
    const char *type_text; /* "req->req_type == ORV_MGR_MC_REQ_UNIT_STOP" */
    orv_mgr_type_t start_type; /* 11: the controller's unit; 0: the id's */
    size_t stats_offset;       /* of its member in orv_mgr_mc_op_stats */
    size_t res_clear;          /* result bytes the server function zeroes first */
    /* The operation's own members (null: none); a failure is answered
     * unmapped before any start. */
    orv_status_t (*setup)(orv_rpc_request_t *rpc_req, void *args, void *res, orv_mgr_mc_req_t *req);
    orv_status_t (*impl)(orv_mgr_mc_req_t *req);
    void (*cleanup)(orv_mgr_mc_req_t *req); /* null: none */
} orv_mgr_mc_svr_op_t;

/* The row of a request type (null for a type no procedure serves). */
const orv_mgr_mc_svr_op_t *orv_mgr_mc_svr_op_of(orv_mgr_mc_req_type_t type);

/* 2 before the manager-unit module runs; the pool's 8608 or 5; else a
 * request of the RPC with the caller's identity and final_status 6301. */
orv_status_t orv_mgr_mc_req_create_for_rpc(orv_rpc_request_t *rpc_req, const char *name, orv_mgr_mc_req_t **req_out);
/* 8606 for a caller that is not a manager, 8607 for one that is not a
 * realm manager, else 0. */
orv_status_t orv_mgr_mc_requestor_check(const orv_mgr_mc_req_t *req);
/* 8600 unless the caller is a manager or holds special role bit 0 (the
 * check of the node's administration operations). */
orv_status_t orv_mgr_mc_requestor_check_admin(orv_mgr_mc_req_t *req);
/* The gate of every implementation, completion and cleanup: a request of
 * another type or version is logged under fn's name and panics. */
void orv_mgr_mc_gate(const orv_mgr_mc_req_t *req, orv_mgr_mc_req_type_t type, const char *fn, const char *file,
                     int line);
#define orv_mgr_mc_gate_here(req, type, fn) orv_mgr_mc_gate((req), (type), (fn), ORV_FILE_LINE)

/* The server function of every operation (no RPC lock held). */
void orv_mgr_mc_svr_serve(const orv_mgr_mc_svr_op_t *op, orv_rpc_request_t *rpc_req, void *args, void *res);
/* The finish procedure: *reqp cleared, status mapped into the reply and
 * final_status, reply, cleanup, request returned, operation ended. */
void orv_mgr_mc_svr_done(orv_mgr_mc_req_t **reqp, orv_status_t status);
/* Sends the reply now (the RPC request is gone afterwards). */
void orv_mgr_mc_svr_reply(orv_mgr_mc_req_t *req);

/* The operation set's registration on one binding: the generated tables
 * (38 slots, 19 procedures); what the manager RPC layer calls for every
 * binding it makes, with 2029 taken as success. */
orv_status_t orv_mgr_mc_svr_register(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);

/* The controller's reconfiguration procedure (none at start; nothing of
 * this system installs one). */
typedef orv_status_t (*orv_mgr_mc_reconfig_proc_t)(orv_mgr_unit_t *mc, const orv_rm_db_serial_t *serial,
                                                   orv_mgr_mc_req_t *req, orv_uint32_t flags,
                                                   void (*resume)(void *arg), void *arg);
void orv_mgr_mc_set_reconfig_proc(orv_mgr_mc_reconfig_proc_t proc);
orv_mgr_mc_reconfig_proc_t orv_mgr_mc_reconfig_proc(void);

/* ---- the operations' implementations and cleanups ---- */

orv_status_t orv_mgr_mc_unit_start_setup(orv_rpc_request_t *rpc_req, void *args, void *res, orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_unit_start(orv_mgr_mc_req_t *req);
void orv_mgr_mc_unit_start_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_unit_stop(orv_mgr_mc_req_t *req);
void orv_mgr_mc_unit_stop_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_unit_query(orv_mgr_mc_req_t *req);
void orv_mgr_mc_unit_query_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_query(orv_mgr_mc_req_t *req);
void orv_mgr_mc_query_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_system_stop(orv_mgr_mc_req_t *req);
void orv_mgr_mc_system_stop_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_metalog_read(orv_mgr_mc_req_t *req);
void orv_mgr_mc_metalog_read_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);

orv_status_t orv_mgr_mc_backup_enable(orv_mgr_mc_req_t *req);
void orv_mgr_mc_backup_enable_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_backup_disable(orv_mgr_mc_req_t *req);
void orv_mgr_mc_backup_disable_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_config_reload(orv_mgr_mc_req_t *req);
void orv_mgr_mc_config_reload_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_debug(orv_mgr_mc_req_t *req);
void orv_mgr_mc_debug_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_debug_data_list(orv_mgr_mc_req_t *req);
void orv_mgr_mc_debug_data_list_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_debug_data_read(orv_mgr_mc_req_t *req);
void orv_mgr_mc_debug_data_read_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_debug_data_write(orv_mgr_mc_req_t *req);
/* The debug module's lock on sl (the manager-unit module's start). */
orv_status_t orv_mgr_mc_debug_init(orv_shutdown_list_t *sl);

/* The dataset operations: mgr/common/orv_mgr_mc_dataset.h. */
