/*
 * The lock-manager client: the call wrappers of operation set 27 over the
 * generic client layer, their profiles and conversions, the byte_lock
 * address hook, the operation set's registration on bindings, and the
 * client module that starts it all (instance "lm_client", manager kind 25).
 *
 * In-core records: the arguments are the RPC argument records in memory
 * form, but for byte_lock, whose cb_addrs is the caller's address list
 * (empty: the callback listener's addresses are put there). A result
 * begins with the version that answered and the call's status, then the
 * RPC result's fields from reply_serial on, at their places in the RPC
 * record; byte_lock_query answers in the version 2 shape (a version 1
 * answer leaves blocking_pid as it was).
 */
#pragma once

#include <atomic>

#include "common/orv_completion.h"
#include "fs/lm/client/orv_lm_ops_rpc.h"
#include "fs/lm/common/orv_lm_ops_marshall_wire.h"
#include "fs/lm/common/orv_lm_types_marshall_wire.h"
#include "gen_cli/orv_gen_cli.h"
#include "net/orv_net_mem.h"

/* Manager kind of a lock manager (top byte of its manager id). */
enum : orv_uint16_t { ORV_MGR_KIND_LM = 25 };
enum : orv_uint32_t { ORV_RPC_OPSET_LM = 27 };

/* Call indexes of the operations (orv_lmm_request_type_t). */
typedef enum : orv_uint32_t {
    ORV_LMM_REQ_BOGUS = 0,
    ORV_LMM_REQ_REQUEST_CLIENT_ID = 1,
    ORV_LMM_REQ_SHARE_LOCK = 2,
    ORV_LMM_REQ_UNLOCK = 4,
    ORV_LMM_REQ_UNLOCK_ALL = 5,
    ORV_LMM_REQ_LEASE_RENEW = 6,
    ORV_LMM_REQ_BYTE_BATCH_TRYLOCK = 8,
    ORV_LMM_REQ_RECOVERY_COMPLETE = 9,
    ORV_LMM_REQ_DS_STATUS_REPORT = 50,
    ORV_LMM_REQ_QUERY_LOCK_HANDLE = 51,
    ORV_LMM_REQ_QUERY_FOBJ_ID = 52,
    ORV_LMM_REQ_LIST_LOCK_REC = 53,
    ORV_LMM_REQ_BYTE_LOCK = 54,
    ORV_LMM_REQ_BYTE_LOCK_QUERY = 67,
} orv_lmm_request_type_t;

/* The client's own statuses. */
enum : orv_status_t {
    ORV_LM_CLIENT_E_MAX_RETRY = 15600,
    ORV_LM_CLIENT_E_IN_PROGRESS = 15603,
    ORV_LM_CLIENT_E_NO_ARGS = 15604,
    ORV_LM_CLIENT_E_NO_RES = 15605,
    ORV_LM_CLIENT_E_NETWORK = 15609,
    ORV_LM_CLIENT_E_BAD_MGR_TYPE = 15611,
    ORV_LM_CLIENT_E_BAD_VERSION = 15612,
    ORV_LM_CLIENT_E_CANNOT_DOWNGRADE = 15613,
    ORV_LM_CLIENT_E_NOTIFY_DECLINED = 15614,
    ORV_LM_CLIENT_E_ABORTED = 15615,
    ORV_LM_CLIENT_E_NO_CB_LISTENER = 15616,
};

/* Base of the lock manager's part of a binding's server-version table. */
enum : orv_uint32_t { ORV_LM_VERSION_TABLE_BASE = 164 };

/* ---- in-core records ------------------------------------------------------- */

typedef orv_lm_request_client_id_rpc_args_v1_t orv_lm_request_client_id_args_t;
typedef orv_lm_share_lock_rpc_args_v1_t orv_lm_share_lock_args_t;
typedef orv_lm_unlock_rpc_args_v1_t orv_lm_unlock_args_t;
typedef orv_lm_unlock_all_rpc_args_v1_t orv_lm_unlock_all_args_t;
typedef orv_lm_lease_renew_rpc_args_v1_t orv_lm_lease_renew_args_t;
typedef orv_lm_byte_lock_query_rpc_args_v1_t orv_lm_byte_lock_query_args_t;
typedef orv_lm_byte_batch_trylock_rpc_args_v1_t orv_lm_byte_batch_trylock_args_t;
typedef orv_lm_recovery_complete_rpc_args_v1_t orv_lm_recovery_complete_args_t;
typedef orv_lm_ds_status_report_rpc_args_v1_t orv_lm_ds_status_report_args_t;
typedef orv_lm_query_lock_handle_rpc_args_v1_t orv_lm_query_lock_handle_args_t;
typedef orv_lm_query_fobj_id_rpc_args_v1_t orv_lm_query_fobj_id_args_t;
typedef orv_lm_list_lock_rec_rpc_args_v1_t orv_lm_list_lock_rec_args_t;

typedef struct orv_lm_byte_lock_args_s {
    orv_mgr_id_t target_mgr;
    orv_lm_client_id_t cli_id;
    orv_lm_lock_owner_t owner;
    orv_lm_lock_flag_t flag;
    orv_stor_obj_id_t fobj_id;
    orv_lm_byte_lock_t lock;
    orv_lm_client_lock_handle_t client_lock_handle;
    orv_fs_obj_type_t obj_type;
    orv_uint32_t max_cb_lock_notify_version;
    /* Null: the listener's list, by reference (the listener owns it). */
    orv_net_addr_list_t *cb_addrs;
} orv_lm_byte_lock_args_t;

#define ORV_LM_RES_COMMON                                                                           \
    orv_uint32_t version; /* the protocol version that answered */                                 \
    orv_status_t status;  /* the call's outcome: the lock manager's status or the client's own */ \
    orv_lm_reply_serial_t reply_serial;                                                             \
    orv_lm_lock_flag_t flag

typedef struct {
    ORV_LM_RES_COMMON;
} orv_lm_unlock_res_t;
typedef orv_lm_unlock_res_t orv_lm_unlock_all_res_t;
typedef orv_lm_unlock_res_t orv_lm_lease_renew_res_t;
typedef orv_lm_unlock_res_t orv_lm_byte_batch_trylock_res_t;
typedef orv_lm_unlock_res_t orv_lm_recovery_complete_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_lm_client_id_t cli_id;
    orv_timespec_sec_t lease_time;
} orv_lm_request_client_id_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_lm_client_lock_handle_t client_lock_handle;
    orv_lm_lock_handle_t lock_handle;
} orv_lm_share_lock_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_lm_lock_handle_t lock_handle;
} orv_lm_byte_lock_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_lm_lock_handle_t lock_handle;
    orv_lm_byte_lock_t lock;
    orv_uint32_t blocking_pid;
} orv_lm_byte_lock_query_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_lm_ds_status_v1_t ds_status;
} orv_lm_ds_status_report_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_lm_lock_info_t lock_info;
} orv_lm_query_lock_handle_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_uint32_t val1, val2, val3, val4;
    orv_lm_lock_info_t rec[10];
} orv_lm_query_fobj_id_res_t;

typedef struct {
    ORV_LM_RES_COMMON;
    orv_timespec_t last_mod_timestamp;
    orv_uint32_t record_in_array;
    orv_lm_lock_info_t rec[10];
    orv_lm_list_handle_t list_handle;
} orv_lm_list_lock_rec_res_t;

#undef ORV_LM_RES_COMMON

/* ---- call wrappers ----------------------------------------------------------- */

/* (res, completion data 1, completion data 2), once the status is in res. */
typedef void (*orv_lm_client_callback_t)(void *res, void *cb_arg, void *cb_arg2);

#define ORV_LM_CALL_PARAMS(A, R)                                                                                   \
    const char *file, int line, orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,                \
        const char *realm_name, void *caller_ctx, orv_uint32_t caller_value, orv_timespec_t *deadline, A *args, \
        void *cb_arg, void *cb_arg2, orv_lm_client_callback_t callback, R *res

/* 2 before the client starts; 15605 without res; 15612 for a bad version
 * range (0: the default); 15616 for a byte_lock with no addresses while
 * the callback listener is down. With a callback: 55, and the outcome in
 * res when the callback runs. Without: the final status, also in res. */
#define ORV_LM_WRAPPER(op) orv_status_t _orv_lm_##op(ORV_LM_CALL_PARAMS(orv_lm_##op##_args_t, orv_lm_##op##_res_t))
ORV_LM_WRAPPER(request_client_id);
ORV_LM_WRAPPER(share_lock);
ORV_LM_WRAPPER(byte_lock);
ORV_LM_WRAPPER(unlock);
ORV_LM_WRAPPER(unlock_all);
ORV_LM_WRAPPER(lease_renew);
ORV_LM_WRAPPER(byte_lock_query);
ORV_LM_WRAPPER(byte_batch_trylock);
ORV_LM_WRAPPER(recovery_complete);
ORV_LM_WRAPPER(ds_status_report);
ORV_LM_WRAPPER(query_lock_handle);
ORV_LM_WRAPPER(query_fobj_id);
ORV_LM_WRAPPER(list_lock_rec);
#undef ORV_LM_WRAPPER

/* ---- profiles, hooks, conversions ------------------------------------------- */

extern orv_gen_cli_call_profile_t orv_lm_call_profile_request_client_id_v1, orv_lm_call_profile_share_lock_v1,
    orv_lm_call_profile_unlock_v1, orv_lm_call_profile_unlock_all_v1, orv_lm_call_profile_lease_renew_v1,
    orv_lm_call_profile_byte_batch_trylock_v1, orv_lm_call_profile_recovery_complete_v1,
    orv_lm_call_profile_ds_status_report_v1, orv_lm_call_profile_query_lock_handle_v1,
    orv_lm_call_profile_query_fobj_id_v1, orv_lm_call_profile_list_lock_rec_v1, orv_lm_call_profile_byte_lock_v1,
    orv_lm_call_profile_byte_lock_v2, orv_lm_call_profile_byte_lock_query_v1, orv_lm_call_profile_byte_lock_query_v2;

/* Fills and adds the fifteen profiles to orv_lm_gen_cli. */
void orv_lm_client_add_profiles(void);

/* byte_lock's address hook: a given list stays; an empty one gets the
 * callback listener's addresses, or 15616 when it is not active. */
orv_status_t orv_lm_client_fill_addr_proc(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, void *args,
                                          void *field);

/* byte_lock's conversions (the others are one copy each way). */
orv_status_t orv_lm_byte_lock_args_to_rpc_v1(void *args, void *rpc_args);
orv_status_t orv_lm_byte_lock_args_to_rpc_v2(void *args, void *rpc_args);
void orv_lm_byte_lock_args_rpc_v1_free(void *rpc_args);
void orv_lm_byte_lock_args_rpc_v2_free(void *rpc_args);

/* ---- what the client takes from other modules ------------------------------- */

/* The bind hooks the profiles name, the modules started with the client,
 * and the callback listener whose addresses byte_lock carries. Null
 * members keep the defaults: the bind cache's hooks by manager id, the
 * realm-manager client's start (whose bind cache carries the operation
 * set's registration, orv_rpc_opset_lm_registration, to every binding to
 * a lock manager), the file-manager client's start (which brings the
 * callback listener) and that listener. Set before the client starts. */
typedef struct orv_lm_client_services_s {
    orv_gen_cli_bindcache_get_proc_t bind_get;
    orv_gen_cli_bindcache_release_proc_t bind_release;
    orv_gen_cli_bindcache_release_proc_t bind_deprecate_release;
    orv_status_t (*rm_client_init_on_shutdown_list)(orv_shutdown_list_t *sl);
    orv_status_t (*fm_client_init_on_shutdown_list)(orv_shutdown_list_t *sl);
    orv_bool_t (*cb_listener_is_active)(void);
    void (*cb_assign_addrs)(orv_net_addr_list_t **list_out);
} orv_lm_client_services_t;
/* Null restores every default. */
void orv_lm_client_preinit_set_services(const orv_lm_client_services_t *services);

/* ---- module -------------------------------------------------------------------- */

extern orv_gen_cli_t orv_lm_gen_cli;
extern orv_lm_client_simple_call_stats_t orv_lm_client_simple_call_stats;
extern std::atomic<orv_bool_t> orv_lm_client_is_initted;
extern orv_uint32_t orv_lm_client_print_error_translations, orv_lm_client_print_errors;

orv_status_t orv_lm_client_init(void);
orv_status_t orv_lm_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_lm_client_shutdown(void);
void orv_lm_client_shutdown_auto(void *unused);
orv_bool_t orv_lm_client_check_initted(void);
/* Removes the registration procedure from the bind cache (shutdown list). */
void orv_lm_client_deregister_rpc_opset(void *unused);
