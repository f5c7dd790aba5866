/*
 * The realm-manager client: the kernel's layer for talking to the realm's
 * realm managers. It owns the bind cache and the generic client instance
 * orv_rm_gen_cli through which every realm-manager call goes to the
 * president realm manager. Users (the client core at the first mount, the
 * fault-injection client, the other manager clients) start it; module
 * load only installs the bind cache's option handler.
 *
 * The eight operations of operation set 0 that the kernel client calls,
 * in fourteen versions, each through one call wrapper _orv_rm_<op> that
 * takes version-independent records (below); three lists are fetched
 * whole through the chunked entry points.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/common/orv_fs_mgr_list.h"
#include "gen_cli/orv_gen_cli_chunk.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rm/common/orv_rm_ops_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_rpc_sys_s orv_rpc_sys_t;

/* ---- statuses ------------------------------------------------------------ */
enum : orv_status_t {
    ORV_RM_CLIENT_E_BAD_COUNT = 12005,
    ORV_RM_CLIENT_E_CHURNING = 12016,
    ORV_RM_CLIENT_E_NO_RES = 12025,
    ORV_RM_CLIENT_E_BAD_VERSION = 12027,
    ORV_RM_CLIENT_E_MAX_RETRY = 12029, /* its retries spent (binding again, among others) */
    ORV_RM_CLIENT_E_NOT_EVALUATED = 15812,
    ORV_RMM_E_CHUNK_RESTART = 11007,
    ORV_RMM_E_NOT_PRESIDENT = 11227,
};

enum : orv_uint32_t {
    ORV_RPC_OPSET_RM = 0,
    ORV_RM_CALL_INDEXES = 312,
    ORV_RM_CALL_VERSIONS = 4,
    ORV_RM_OP_GET_ACTIVE_MGRS = 8,
    ORV_RM_OP_SNAPSHOT_GET = 10,
    ORV_RM_OP_GET_MGRS = 92,
    ORV_RM_OP_BRICK_GET_DESIRED_URE_MODE = 200,
    ORV_RM_OP_REALM_CLIENTMODE_GET = 201,
    ORV_RM_OP_SNAPSHOT_LIST = 202,
    ORV_RM_OP_REALM_GET_ROOT = 204,
    ORV_RM_OP_VSMDB_GET_MGR_ADDRS = 205,
};

/* ---- version-independent records ---------------------------------------- */
/* Every result begins with the version the call used and its status. */

typedef struct orv_rm_realm_get_root_args_s {
    orv_realm_name_a remote_realm;
    orv_timespec_t client_current_time;
} orv_rm_realm_get_root_args_t;
typedef struct orv_rm_realm_get_root_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_realm_name_a realm_name;
    orv_stor_obj_id_t root_obj_id;
    orv_mgr_id_t root_mgr_id;
    orv_mgr_list_t *mgr_list;
} orv_rm_realm_get_root_res_t;

typedef struct orv_rm_snapshot_get_args_s {
    orv_snapshot_id_t snapshot_id;
} orv_rm_snapshot_get_args_t;
typedef struct orv_rm_snapshot_get_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_snapshot_info_t snapshot_info;
    orv_snapshot_map_list_t *map_list;
    orv_snapshot_map_ext_v1_arr_a map_exts;
} orv_rm_snapshot_get_res_t;

typedef struct orv_rm_snapshot_list_per_chunk_fast_args_s {
    orv_uint32_t flags;
    orv_volume_id_list_t *volume_ids;
    orv_snapshot_id_t cookie;
    orv_rm_db_serial_t db_serial;
} orv_rm_snapshot_list_per_chunk_fast_args_t;
typedef struct orv_rm_snapshot_list_per_chunk_fast_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_snapshot_info_list_t *snapshot_list;
    orv_uint32_t count_returned;
    orv_uint32_t end_of_list;
    orv_snapshot_id_t cookie;
    orv_rm_db_serial_t db_serial;
} orv_rm_snapshot_list_per_chunk_fast_res_t;

typedef struct orv_rm_vsmdb_get_mgr_addrs_args_s {
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags;
} orv_rm_vsmdb_get_mgr_addrs_args_t;
typedef struct orv_rm_vsmdb_get_mgr_addrs_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_net_addr_list_t *addrs;
    orv_uint32_t naddrs;
    orv_uint32_t flags; /* versions 2 and 3; bit 0: bindings must be restricted */
    orv_uint32_t state;
} orv_rm_vsmdb_get_mgr_addrs_res_t;

/* get_active_mgrs_per_chunk_fast and get_mgrs_per_chunk_fast. */
typedef struct orv_rm_mgrs_per_chunk_fast_args_s {
    orv_uint16_t mgr_type;
    orv_uint64_t cookie;
    orv_rm_db_serial_t db_serial;
} orv_rm_mgrs_per_chunk_fast_args_t;
typedef struct orv_rm_mgrs_per_chunk_fast_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_mgr_id_list_t *mgr_ids;
    orv_uint32_t count_returned;
    orv_uint32_t end_of_list;
    orv_uint64_t cookie;
    orv_rm_db_serial_t db_serial;
} orv_rm_mgrs_per_chunk_fast_res_t;
typedef orv_rm_mgrs_per_chunk_fast_args_t orv_rm_get_active_mgrs_per_chunk_fast_args_t;
typedef orv_rm_mgrs_per_chunk_fast_res_t orv_rm_get_active_mgrs_per_chunk_fast_res_t;
typedef orv_rm_mgrs_per_chunk_fast_args_t orv_rm_get_mgrs_per_chunk_fast_args_t;
typedef orv_rm_mgrs_per_chunk_fast_res_t orv_rm_get_mgrs_per_chunk_fast_res_t;

typedef struct orv_rm_brick_get_desired_ure_mode_args_s {
    orv_brick_serial_t brick_serial;
} orv_rm_brick_get_desired_ure_mode_args_t;
typedef struct orv_rm_brick_get_desired_ure_mode_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_uint8_t ure_mode;
} orv_rm_brick_get_desired_ure_mode_res_t;

typedef struct orv_rm_realm_clientmode_get_args_s {
    orv_uint32_t unused;
} orv_rm_realm_clientmode_get_args_t;
typedef struct orv_rm_realm_clientmode_get_res_s {
    orv_uint32_t version;
    orv_status_t status;
    orv_rm_clientmode_t clientmode;
} orv_rm_realm_clientmode_get_res_t;

/* Result-free functions: release a result's lists and clear them. */
void orv_rm_realm_get_root_res_free(orv_rm_realm_get_root_res_t *res);
void orv_rm_snapshot_get_res_free(orv_rm_snapshot_get_res_t *res);
void orv_rm_snapshot_list_per_chunk_fast_res_free(orv_rm_snapshot_list_per_chunk_fast_res_t *res);
void orv_rm_vsmdb_get_mgr_addrs_res_free(orv_rm_vsmdb_get_mgr_addrs_res_t *res);
void orv_rm_get_active_mgrs_per_chunk_fast_res_free(orv_rm_mgrs_per_chunk_fast_res_t *res);
void orv_rm_get_mgrs_per_chunk_fast_res_free(orv_rm_mgrs_per_chunk_fast_res_t *res);

/* ---- call wrappers ------------------------------------------------------- */
/* (file, line, flags, lowest and highest version (0: the defaults), realm
 * name or null, caller context and value, deadline or null, args, cb data
 * 1 and 2, cb or null, res). 0 or a failure, also in res; 55 and cb(res,
 * d1, d2) once later when cb is given. 2 before the client started; 12025
 * without res; 12027 for a bad version range. */
#define ORV_RM_CALL_PARAMS(A, R)                                                                                  \
    const char *file, int line, orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,               \
        const char *realm_name, void *caller_ctx, orv_uint32_t caller_value, orv_timespec_t *deadline, A *args, \
        void *cb_arg, void *cb_arg2, orv_gen_cli_chunk_cb_t callback, R *res
orv_status_t _orv_rm_realm_get_root(ORV_RM_CALL_PARAMS(orv_rm_realm_get_root_args_t, orv_rm_realm_get_root_res_t));
orv_status_t _orv_rm_snapshot_get(ORV_RM_CALL_PARAMS(orv_rm_snapshot_get_args_t, orv_rm_snapshot_get_res_t));
orv_status_t _orv_rm_snapshot_list_per_chunk_fast(ORV_RM_CALL_PARAMS(orv_rm_snapshot_list_per_chunk_fast_args_t,
                                                                     orv_rm_snapshot_list_per_chunk_fast_res_t));
orv_status_t _orv_rm_vsmdb_get_mgr_addrs(ORV_RM_CALL_PARAMS(orv_rm_vsmdb_get_mgr_addrs_args_t,
                                                            orv_rm_vsmdb_get_mgr_addrs_res_t));
orv_status_t _orv_rm_get_active_mgrs_per_chunk_fast(ORV_RM_CALL_PARAMS(orv_rm_mgrs_per_chunk_fast_args_t,
                                                                       orv_rm_mgrs_per_chunk_fast_res_t));
orv_status_t _orv_rm_get_mgrs_per_chunk_fast(ORV_RM_CALL_PARAMS(orv_rm_mgrs_per_chunk_fast_args_t,
                                                                orv_rm_mgrs_per_chunk_fast_res_t));
orv_status_t _orv_rm_brick_get_desired_ure_mode(ORV_RM_CALL_PARAMS(orv_rm_brick_get_desired_ure_mode_args_t,
                                                                   orv_rm_brick_get_desired_ure_mode_res_t));
orv_status_t _orv_rm_realm_clientmode_get(ORV_RM_CALL_PARAMS(orv_rm_realm_clientmode_get_args_t,
                                                             orv_rm_realm_clientmode_get_res_t));
/* Whole lists through the chunked-call driver (same parameters). */
orv_status_t _orv_rm_get_active_mgrs(ORV_RM_CALL_PARAMS(orv_rm_mgrs_per_chunk_fast_args_t,
                                                        orv_rm_mgrs_per_chunk_fast_res_t));
orv_status_t _orv_rm_get_mgrs(ORV_RM_CALL_PARAMS(orv_rm_mgrs_per_chunk_fast_args_t,
                                                 orv_rm_mgrs_per_chunk_fast_res_t));
orv_status_t _orv_rm_snapshot_list(ORV_RM_CALL_PARAMS(orv_rm_snapshot_list_per_chunk_fast_args_t,
                                                      orv_rm_snapshot_list_per_chunk_fast_res_t));

/* ---- the module ---------------------------------------------------------- */
extern orv_gen_cli_t orv_rm_gen_cli;
extern orv_uint32_t orv_rm_client_is_initted;
/* The RPC subsystem of the cache's bindings (the platform's) while the
 * client runs; registrations of operation sets on them go over it. */
extern orv_rpc_sys_t *orv_rm_rpc_native_sys;

orv_status_t orv_rm_client_init(void);
void orv_rm_client_shutdown(void);
orv_bool_t orv_rm_client_check_initted(void);
orv_status_t orv_rm_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_rm_client_shutdown_auto(void *unused);
orv_status_t orv_rm_client_real_init(void);
void orv_rm_client_real_shutdown(void);
/* The build's further operation sets of realm-manager bindings, registered
 * with the bind cache after set 0 (with their shutdown entries on sl): the
 * management set in user space, none in the module. */
orv_status_t orv_rm_client_sys_register_opsets(orv_shutdown_list_t *sl);

/* The bind cache's platform side the client starts it over (kept; must
 * outlive the client). A null address fetch is the client's own, over
 * vsmdb_get_mgr_addrs; tests of the cache alone install their doubles. */
void orv_rm_client_set_bindcache_platform(const orv_rm_bindcache_ops_t *ops);
/* The real address fetch at the president (the ops' get_mgr_addrs). */
orv_status_t orv_rm_client_bindcache_fetch_mgr_addrs(orv_uint32_t call_flags, const orv_uint8_t *realm_name,
                                                     const orv_timespec_t *deadline, orv_uint64_t mgr_id,
                                                     orv_uint32_t arg_flags, orv_rm_bindcache_req_t *req,
                                                     orv_rm_bindcache_mgr_addrs_t *out);

void orv_rm_client_special_rpc_error_handler_proc(orv_gen_cli_op_t *op, orv_gen_cli_t *gc, orv_status_t status);
void orv_rm_client_get_default_rpc_timeout(orv_timespec_t *out);
orv_bool_t orv_rm_client_status_is_delay_retry(orv_status_t status);

/* Profiles (client start): each build's registration (the module's
 * fourteen, the programs' 116), after the profiles both builds share are
 * filled by orv_rm_client_fill_rm_profiles (in alphabetical order, versions
 * ascending, in orv_rm_client_rm_profiles). */
void orv_rm_client_add_profiles(void);
void orv_rm_client_chunk_add_profiles(void);
enum : orv_uint32_t { ORV_RM_CLIENT_RM_PROFILE_COUNT = 14 };
void orv_rm_client_fill_rm_profiles(void);
/* Every realm-manager profile's start: the president's bind hooks, the
 * target the bind hook chooses, the version word at 0, binding data in
 * the result; trace events (index << 16) + trace_base + 0..16. */
void orv_rm_client_profile_start(orv_gen_cli_call_profile_t *p, const char *name, orv_gen_cli_call_index_t index,
                                 orv_uint32_t trace_base);
extern orv_gen_cli_call_profile_t *const orv_rm_client_rm_profiles[ORV_RM_CLIENT_RM_PROFILE_COUNT];
extern orv_gen_cli_call_profile_t orv_rm_call_profile_brick_get_desired_ure_mode_v1,
    orv_rm_call_profile_get_active_mgrs_per_chunk_fast_v1, orv_rm_call_profile_get_mgrs_per_chunk_fast_v1,
    orv_rm_call_profile_realm_clientmode_get_v1, orv_rm_call_profile_realm_get_root_v1,
    orv_rm_call_profile_realm_get_root_v2, orv_rm_call_profile_snapshot_get_v1, orv_rm_call_profile_snapshot_get_v2,
    orv_rm_call_profile_snapshot_list_per_chunk_fast_v1, orv_rm_call_profile_snapshot_list_per_chunk_fast_v2,
    orv_rm_call_profile_snapshot_list_per_chunk_fast_v3, orv_rm_call_profile_vsmdb_get_mgr_addrs_v1,
    orv_rm_call_profile_vsmdb_get_mgr_addrs_v2, orv_rm_call_profile_vsmdb_get_mgr_addrs_v3;
extern orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_get_active_mgrs_per_chunk_fast;
extern orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_get_mgrs_per_chunk_fast;
extern orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_snapshot_list_per_chunk_fast;

/* ---- configuration key-pair lists and values ---------------------------- */
orv_status_t orv_rm_client_api_init(orv_shutdown_list_t *sl);
orv_status_t orv_rm_configdb_keypair_list_elem_get(orv_rm_configdb_list_t **elem);
orv_status_t orv_rm_configdb_keypair_list_get(orv_int32_t count, orv_rm_configdb_list_t **list);
void orv_rm_configdb_keypair_list_elem_free(orv_rm_configdb_list_t *elem);
void orv_rm_configdb_keypair_list_free(orv_rm_configdb_list_t *list);
enum : orv_uint32_t { ORV_RM_CONFIGDB_VALUE_LEN = 128, ORV_RM_KEY_LEN = 256 };
orv_status_t orv_rm_client_get_key(const void *record, orv_uint8_t *key_out, orv_uint32_t *kind_out);
orv_bool_t orv_rm_configdb_value_a_is_zero(const orv_uint8_t *value);
orv_bool_t orv_rm_configdb_value_a_is_01str(const orv_uint8_t *value);

/* Kernel hooks of the module's start list. */
orv_status_t orv_kernel_rm_client_init(void);
void orv_kernel_rm_client_shutdown(void);
orv_status_t orv_kernel_rm_common_init(void);
void orv_kernel_rm_common_shutdown(void);
