/*
 * The manager-controller client: the layer through which a process calls
 * the manager controllers of the realm (operation set 16). One
 * generic-client instance, orv_mc_gen_cli ("mc_client", manager type 11),
 * carries every call with one call profile per operation; the set's call
 * table is registered on every binding the bind cache makes, for manager
 * types 1 to 31. None of the controller's "not here", "stopping" or
 * "starting" answers is retried: the call ends with it, and for the first
 * kind the binding is deprecated so the next call looks the manager up
 * again.
 */
#pragma once

#include "gen_cli/orv_gen_cli.h"
#include "mgr/mc/common/orv_mc_common.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client.h"

enum : orv_status_t {
    ORV_MGR_E_NOT_HERE = 6003,
    ORV_MGR_E_STOPPING = 6017,
    ORV_MGR_E_VSM_ILLEGAL_STATE = 6039,
    ORV_MC_E_MAX_RETRY = 8601,
    ORV_MC_E_NOT_LOCAL = 8608,
    ORV_MC_E_VSM_STOPPING = 8609,
    ORV_MC_E_VSM_STARTING = 8610,
    ORV_MC_E_MAX_DELAY_RETRY = 8611,
    ORV_MC_CLIENT_E_NO_RES = 8612,
    ORV_MC_CLIENT_E_RES_UNINITIALIZED = 8613,
    ORV_MC_CLIENT_E_NETWORK = 8614,
};
enum : orv_uint32_t {
    ORV_RPC_OPSET_MC = 16,
    ORV_MGR_MC = 11,
    ORV_MC_CLIENT_CALL_INDEXES = 39,
    ORV_MC_CLIENT_CALL_VERSIONS = 2,
    ORV_MC_CLIENT_TRACE_MODULE = 56,
    ORV_MC_CLIENT_MGR_TYPE_LAST = 31, /* the call table is registered for types 1 to this */
    /* Bits every wrapper adds to the caller's flags. */
    ORV_MC_CLIENT_CALL_FLAGS = 0x20 | 0x80,
};

/* ---- the caller's records ---- */

/* The requests as they travel, but unit_start's backup addresses, which
 * the caller gives as a list (null: none). */
typedef orv_mc_unit_stop_rpc_args_v1_t orv_mc_unit_stop_args_t;
typedef orv_mc_backup_disable_rpc_args_v1_t orv_mc_backup_disable_args_t;
typedef orv_mc_config_reload_rpc_args_v1_t orv_mc_config_reload_args_t;
typedef orv_mc_system_stop_rpc_args_v1_t orv_mc_system_stop_args_t;
typedef orv_mc_query_rpc_args_v1_t orv_mc_query_args_t;
typedef orv_mc_unit_query_rpc_args_v1_t orv_mc_unit_query_args_t;
typedef orv_mc_dataset_enumerate_rpc_args_v1_t orv_mc_dataset_enumerate_args_t;
typedef orv_mc_debug_data_list_rpc_args_v1_t orv_mc_debug_data_list_args_t;
typedef orv_mc_debug_rpc_args_v1_t orv_mc_debug_args_t;
typedef orv_mc_debug_data_read_rpc_args_v1_t orv_mc_debug_data_read_args_t;
typedef orv_mc_debug_data_write_rpc_args_v1_t orv_mc_debug_data_write_args_t;
typedef orv_mc_metalog_read_rpc_args_v1_t orv_mc_metalog_read_args_t;
typedef orv_mc_backup_enable_rpc_args_v1_t orv_mc_backup_enable_args_t;
typedef orv_mc_dataset_create_rpc_args_v1_t orv_mc_dataset_create_args_t;
typedef orv_mc_dataset_check_resize_rpc_args_v1_t orv_mc_dataset_check_resize_args_t;
typedef orv_mc_dataset_offline_send_rpc_args_v1_t orv_mc_dataset_offline_send_args_t;
typedef orv_mc_dataset_offline_rcv_rpc_args_v1_t orv_mc_dataset_offline_rcv_args_t;
typedef orv_mc_dataset_delete_rpc_args_v1_t orv_mc_dataset_delete_args_t;
typedef struct orv_mc_unit_start_args_s {
    orv_mgr_id_t mc_id;
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags;
    orv_mgr_id_t backup_mgr_id;
    orv_net_addr_list_t *backup_addrs;
    orv_uint64_t generation;
    orv_uint64_t check_generation;
    orv_uint64_t value64;
    orv_rm_realm_log_sizing_info_t log_sizing;
    orv_rm_realm_mem_sizing_info_t mem_sizing;
    orv_rm_db_serial_t configdb_serial;
} orv_mc_unit_start_args_t;

/* Every result: a word the call sets to 0, the call's final status, then
 * the reply's data in memory the result owns (freed with the operation's
 * _res_free). */
typedef struct orv_mc_status_res_s {
    orv_uint32_t vers;
    orv_status_t status;
} orv_mc_status_res_t;
typedef orv_mc_status_res_t orv_mc_unit_stop_res_t, orv_mc_backup_disable_res_t, orv_mc_config_reload_res_t,
    orv_mc_debug_data_write_res_t, orv_mc_system_stop_res_t, orv_mc_backup_enable_res_t,
    orv_mc_dataset_create_res_t, orv_mc_dataset_check_resize_res_t, orv_mc_dataset_offline_send_res_t,
    orv_mc_dataset_offline_rcv_res_t, orv_mc_dataset_delete_res_t;
typedef struct orv_mc_mgr_ids_res_s {
    orv_uint32_t vers;
    orv_status_t status;
    orv_mgr_id_arr_a mgr_ids;
} orv_mc_mgr_ids_res_t;
typedef orv_mc_mgr_ids_res_t orv_mc_dataset_enumerate_res_t, orv_mc_debug_res_t;
typedef struct orv_mc_debug_data_res_s {
    orv_uint32_t vers;
    orv_status_t status;
    orv_debug_data_a data;
} orv_mc_debug_data_res_t;
typedef orv_mc_debug_data_res_t orv_mc_debug_data_read_res_t, orv_mc_debug_data_list_res_t;
typedef struct orv_mc_metalog_read_res_s {
    orv_uint32_t vers;
    orv_status_t status;
    orv_uint32_t read_res;
    orv_metalog_record_batch_a records;
} orv_mc_metalog_read_res_t;
typedef struct orv_mc_query_res_s {
    orv_uint32_t vers;
    orv_status_t status;
    orv_mgr_state_arr_a active;
    orv_mgr_state_arr_a backup;
    orv_timespec_t mc_start_time;
    orv_rm_db_serial_t configdb_serial;
} orv_mc_query_res_t;
typedef struct orv_mc_unit_query_res_s {
    orv_uint32_t vers;
    orv_status_t status;
    orv_mgr_state_t state;
} orv_mc_unit_query_res_t;
typedef struct orv_mc_unit_start_res_s {
    orv_uint32_t vers;
    orv_status_t status;
    orv_net_addr_list_t *addrs;
    orv_mgr_state_t state;
} orv_mc_unit_start_res_t;

/* ---- module ---- */

extern orv_gen_cli_t orv_mc_gen_cli;
extern orv_bool_t orv_mc_client_is_initted;
/* The statuses the instance reports for its own conditions (slot N at
 * index N-1), written into it at every start. */
extern const orv_status_t orv_mc_client_status_slots[ORV_GEN_CLI_SLOT_REQUIRED];

orv_status_t orv_mc_client_init(void);
void orv_mc_client_shutdown(void);
void orv_mc_client_shutdown_auto(void *ignored);
orv_status_t orv_mc_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_mc_client_check_initted(void);
void orv_mc_client_add_profiles(void);

/* The instance's retry classification (see the top of this file). */
orv_bool_t orv_mc_client_is_delay_and_retry_with_new_binding_error(orv_gen_cli_t *gc,
                                                                   const orv_gen_cli_call_profile_t *prof,
                                                                   orv_status_t status);
orv_bool_t orv_mc_client_is_delay_and_retry_error(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                  orv_status_t status, orv_uint32_t *deprecate);
/* The generic client's network failures but the six statuses above, which
 * a controller answers itself: none of them rebinds and retries. */
orv_bool_t orv_mc_client_is_network_error(orv_status_t status);

/* The set's client table on one binding under the manager runtime's
 * names: the same table as orv_rpc_opset_mc_registration and kin. 2029
 * when the binding already has it, 2028 when it has none; the _native form
 * records the deregistration first and answers 1 off the native transport. */
orv_status_t orv_rpc_opset_mc_cl_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
orv_status_t orv_rpc_opset_mc_cl_deregistration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);
orv_status_t orv_rpc_opset_mc_cl_registration_native(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding);

/* ---- per operation: profile, conversions, result release, wrapper ---- */

/* The wrappers take the generic client's call parameters (realm name,
 * caller context and value, deadline: null is now plus the instance's
 * default RPC timeout) unchanged. The caller context is the calling
 * identity's security credentials (an orv_sec_creds_t, such as a manager
 * unit's; null: none, which a controller takes for an unknown identity)
 * and the caller value their security flags: the requests go out with
 * them, so a controller can tell a realm manager from a client. 2 while the client is stopped (the
 * result untouched), 8612 without a result; else the result's first word
 * is set to 0 and its status to 8613 until the call ends. A synchronous
 * call returns its final, translated status (also in the result); one
 * with a callback returns 55 and completes through it. */
#define ORV_MC_CALL_PARAMS(A, R)                                                                      \
    const char *file, int line, orv_uint32_t flags, const char *realm_name, void *caller_ctx,         \
        orv_uint32_t caller_value, orv_timespec_t *deadline, A *args, void *cb_arg, void *cb_arg2,    \
        orv_gen_cli_chunk_cb_t callback, R *res

#define ORV_MC_OPERATION(op)                                                                              \
    extern orv_gen_cli_call_profile_t orv_mc_call_profile_##op##_v1;                                      \
    orv_status_t orv_mc_##op##_args_to_rpc_v1(void *args, void *rpc_args);                                \
    orv_status_t orv_mc_##op##_rpc_v1_to_res(void *rpc_res, void *res);                                   \
    void orv_mc_##op##_args_rpc_v1_free(void *rpc_args);                                                  \
    void orv_mc_##op##_res_rpc_v1_free(void *rpc_res);                                                    \
    orv_status_t _orv_mc_##op(ORV_MC_CALL_PARAMS(orv_mc_##op##_args_t, orv_mc_##op##_res_t));
#define ORV_MC_OPERATIONS(X)                                                                             \
    X(backup_disable) X(backup_enable) X(config_reload) X(dataset_check_resize) X(dataset_create)         \
    X(dataset_delete) X(dataset_enumerate) X(dataset_offline_rcv) X(dataset_offline_send) X(debug)        \
    X(debug_data_list) X(debug_data_read) X(debug_data_write) X(metalog_read) X(query) X(system_stop)     \
    X(unit_query) X(unit_start) X(unit_stop)
ORV_MC_OPERATIONS(ORV_MC_OPERATION)
#undef ORV_MC_OPERATION

/* The out-of-line data of a caller's result (the record stays the caller's). */
void orv_mc_dataset_enumerate_res_free(orv_mc_dataset_enumerate_res_t *res);
void orv_mc_debug_res_free(orv_mc_debug_res_t *res);
void orv_mc_debug_data_read_res_free(orv_mc_debug_data_read_res_t *res);
void orv_mc_debug_data_list_res_free(orv_mc_debug_data_list_res_t *res);
void orv_mc_metalog_read_res_free(orv_mc_metalog_read_res_t *res);
void orv_mc_query_res_free(orv_mc_query_res_t *res);
void orv_mc_unit_query_res_free(orv_mc_unit_query_res_t *res);
void orv_mc_unit_start_res_free(orv_mc_unit_start_res_t *res);
