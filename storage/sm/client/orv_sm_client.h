/*
 * The storage-manager client: the layer through which the storage access
 * manager tells a storage manager (or a reconstruction worker) about
 * failed component I/O and inconsistent parity. One generic-client
 * instance, orv_sm_gen_cli, for operation set 3; four call profiles
 * (report_io_error and report_parity in versions 1 and 2); the set's
 * registration on every binding the bind cache makes to manager types 2
 * and 3; and the conversions between the caller's records and the wire's.
 */
#pragma once

#include "gen_cli/orv_gen_cli.h"
#include "rm/client/orv_rm_client.h"
#include "storage/sm/common/orv_sm_report_marshall_wire.h"

enum : orv_status_t {
    ORV_SM_CLIENT_E_NO_RES = 4110,
    ORV_SM_CLIENT_E_BAD_VERSION = 4118,
    ORV_SM_E_STATUS_NOT_INITIALIZED = 4529,
};
enum : orv_uint32_t {
    ORV_RPC_OPSET_SM = 3,
    ORV_MGR_SM = 2,
    ORV_MGR_RECON_WORKER = 3,
    ORV_SM_OP_REPORT_IO_ERROR = 90,
    ORV_SM_OP_REPORT_PARITY = 91,
    ORV_SM_CLIENT_CALL_INDEXES = 95,
    ORV_SM_CLIENT_CALL_VERSIONS = 3,
    ORV_SM_CLIENT_TRACE_MODULE = 22,
};

/* The caller's records: the fields of the newest wire records. */
typedef orv_sm_report_io_error_rpc_args_v2_t orv_sm_report_io_error_args_t;
typedef orv_sm_report_parity_rpc_args_v2_t orv_sm_report_parity_args_t;
/* Both operations' result: vers (0 until a reply is converted), then the
 * call's final status. */
typedef struct orv_sm_report_res_s {
    orv_uint32_t vers;
    orv_status_t status;
} orv_sm_report_res_t;

extern orv_gen_cli_t orv_sm_gen_cli;
extern orv_bool_t orv_sm_client_is_initted;
extern orv_uint32_t orv_sm_client_print_error_translations; /* switches the instance reads */
extern orv_uint32_t orv_sm_client_print_errors;
/* The statuses the instance reports for its own conditions, written into
 * it at every start. */
extern orv_status_t orv_sm_client_status_slots[ORV_GEN_CLI_SLOT_REQUIRED];
extern orv_gen_cli_call_profile_t orv_sm_call_profile_report_io_error_v1, orv_sm_call_profile_report_io_error_v2,
    orv_sm_call_profile_report_parity_v1, orv_sm_call_profile_report_parity_v2;

orv_status_t orv_sm_client_init(void);
void orv_sm_client_shutdown(void);
void orv_sm_client_shutdown_auto(void *ignored);
orv_status_t orv_sm_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_sm_client_check_initted(void);
/* Module load and unload: the client is started by the storage access
 * manager, not at load, so both do nothing. */
orv_status_t orv_kernel_sm_client_init(void);
void orv_kernel_sm_client_shutdown(void);

/* Registers the build's profiles (the module's four reports; the
 * programs' 37 versions, storage/sm/client/user/). */
void orv_sm_client_add_profiles(void);
/* A profile's common values: set 3, by manager id, trace base 0x600, the
 * target the argument record's first field, vers and status the result's
 * first two words, the binding data taken from the bind cache. */
void orv_sm_client_profile_start(orv_gen_cli_call_profile_t *p, const char *name, orv_uint32_t call_index,
                                 orv_uint32_t vers);
/* Fills the four report profiles (both builds register them). */
void orv_sm_client_fill_report_profiles(void);
orv_gen_cli_call_profile_t *orv_sm_client_install_rpc_bypass(orv_uint32_t call_index, orv_uint32_t vers,
                                                             orv_gen_cli_rpc_bypass_proc_t bypass);
void orv_sm_client_remove_rpc_bypass(orv_uint32_t call_index, orv_uint32_t vers);
/* The instance's normal try count while enabled and activated, else 0. */
orv_uint32_t orv_sm_client_max_tries_normal(void);

/* Conversions (the profiles' hooks). The version-1 parity conversion
 * fails with the address conversion's status, leaving a zeroed address. */
orv_status_t orv_sm_report_io_error_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_sm_report_io_error_args_to_rpc_v2(void *args, void *rpc_args);
orv_status_t orv_sm_report_parity_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_sm_report_parity_args_to_rpc_v2(void *args, void *rpc_args);
orv_status_t orv_sm_report_io_error_rpc_v1_to_res(void *rpc_res, void *res);
orv_status_t orv_sm_report_io_error_rpc_v2_to_res(void *rpc_res, void *res);
orv_status_t orv_sm_report_parity_rpc_v1_to_res(void *rpc_res, void *res);
orv_status_t orv_sm_report_parity_rpc_v2_to_res(void *rpc_res, void *res);
void orv_sm_report_io_error_args_rpc_v1_free(void *rec);
void orv_sm_report_io_error_res_rpc_v1_free(void *rec);
void orv_sm_report_io_error_args_rpc_v2_free(void *rec);
void orv_sm_report_io_error_res_rpc_v2_free(void *rec);
void orv_sm_report_parity_args_rpc_v1_free(void *rec);
void orv_sm_report_parity_res_rpc_v1_free(void *rec);
void orv_sm_report_parity_args_rpc_v2_free(void *rec);
void orv_sm_report_parity_res_rpc_v2_free(void *rec);

/* The call wrappers: versions 0 mean 1 to 2. 2 while the client is not
 * started, 4110 without a result, 4118 for a bad range; a synchronous call
 * returns the final status (also in res), an asynchronous one 55. */
orv_status_t _orv_sm_report_io_error(ORV_RM_CALL_PARAMS(orv_sm_report_io_error_args_t, orv_sm_report_res_t));
orv_status_t _orv_sm_report_parity(ORV_RM_CALL_PARAMS(orv_sm_report_parity_args_t, orv_sm_report_res_t));
