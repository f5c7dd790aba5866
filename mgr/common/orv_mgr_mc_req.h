/*
 * Manager-controller requests: the record that carries one piece of
 * controller work that outlives a call (an MC RPC being served, a call the
 * controller makes to the realm manager, a configuration reload), its pool
 * of four, the count of records handed out that the shutdown waits for,
 * the admission of a request to run, the service's operation statistics
 * and the mapping of internal statuses to reply statuses.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_opstat.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "id/orv_id_api.h"
#include "mgr/common/orv_mgr_mc.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit_op.h" /* 6301 */
#include "mgr/mc/common/orv_mc_types_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_rpc_request_s orv_rpc_request_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_mgr_seen_mgr_s orv_mgr_seen_mgr_t;

enum : orv_status_t {
    ORV_E_MC_PERMISSION_DENIED = 8600,
    ORV_E_MC_INTERNAL = 8604,
    ORV_E_MC_NOT_LOCAL = 8608,
};

/* The request kinds (req_type); every request of the service is version 1. */
typedef orv_uint32_t orv_mgr_mc_req_type_t;
enum : orv_mgr_mc_req_type_t {
    ORV_MGR_MC_REQ_BACKUP_DISABLE = 1,
    ORV_MGR_MC_REQ_BACKUP_ENABLE = 2,
    ORV_MGR_MC_REQ_CONFIG_RELOAD = 3,
    ORV_MGR_MC_REQ_DATASET_CREATE = 4,
    ORV_MGR_MC_REQ_DATASET_DELETE = 5,
    ORV_MGR_MC_REQ_QUERY = 6,
    ORV_MGR_MC_REQ_UNIT_QUERY = 7,
    ORV_MGR_MC_REQ_SYSTEM_STOP = 9,
    ORV_MGR_MC_REQ_UNIT_START = 10,
    ORV_MGR_MC_REQ_UNIT_STOP = 11,
    ORV_MGR_MC_REQ_DEBUG_DATA_READ = 12,
    ORV_MGR_MC_REQ_DEBUG_DATA_WRITE = 13,
    ORV_MGR_MC_REQ_DEBUG_DATA_LIST = 14,
    ORV_MGR_MC_REQ_HB_CONFIG_RELOAD = 15, /* a reload a heartbeat reply asked for */
    ORV_MGR_MC_REQ_DATASET_OFFLINE_SEND = 16,
    ORV_MGR_MC_REQ_DATASET_OFFLINE_RCV = 17,
    ORV_MGR_MC_REQ_DATASET_ENUMERATE = 18,
    ORV_MGR_MC_REQ_DATASET_CHECK_RESIZE = 19,
    ORV_MGR_MC_REQ_DEBUG = 20,
    ORV_MGR_MC_REQ_METALOG_READ = 21,
};
#define ORV_MGR_MC_REQ_VERSION 1u

#define ORV_MGR_MC_REQ_ITEM_SIZE 10656u
#define ORV_MGR_MC_OP_STATS_SIZE 1120u

/* The controller's completion of its own reload and of a reload across
 * units (status, then the caller's two words). */
typedef void (*orv_mgr_mc_reload_done_t)(orv_status_t status, void *arg1, void *arg2);

/* The configuration reload's part of a request. */
typedef struct orv_mgr_mc_req_reload_s {
    void *args;
    void *res;
    orv_uint32_t serial_high; /* the serial reloaded */
    orv_uint32_t serial_low;
    orv_status_t status; /* the first failure */
    orv_uint32_t state;  /* the worker's step */
    orv_int32_t noutstanding;
    orv_mgr_seen_mgr_t *seen;
    orv_mgr_configdb_reload_done_t unit_done; /* the controller unit's own reload */
    orv_mgr_mc_reload_done_t done;            /* the reload across units */
    void *arg1;
    void *arg2;
    orv_status_t call_status; /* of the configdb_get */
    orv_uint32_t pad;
    orv_uint64_t get_res[4];        /* the configdb_get result record */
    orv_uint64_t requested_before; /* the last serial requested before this one */
} orv_mgr_mc_req_reload_t;

/* The reload a heartbeat reply asked for, while it is queued. */
typedef struct orv_mgr_mc_req_hb_reload_s {
    orv_mgr_mc_hb_work_t work;
    orv_mgr_unit_t *mc;
    orv_uint32_t serial_high;
    orv_uint32_t serial_low;
} orv_mgr_mc_req_hb_reload_t;

/* ---- the served operations' parts (mgr/common/orv_mgr_mc_svr.h); each
 * begins with the argument and the result record ---- */

typedef struct orv_mgr_mc_req_unit_start_s {
    void *args;
    void *res;
    orv_mgr_state_t state; /* the new unit's, owned once have_state */
    orv_bool_t have_state;
    orv_mgr_id_t mgr_id;
    orv_mgr_generation_t generation;
    orv_uint64_t creator_value;
    const orv_rm_realm_log_sizing_info_t *log_sizing; /* into the arguments */
    const orv_rm_realm_mem_sizing_info_t *mem_sizing;
    orv_mgr_generation_t check_generation;
    orv_mgr_id_t backup_mgr_id;
    orv_net_addr_v2_a backup_addrs; /* owned copy */
    orv_uint32_t flags;
    orv_status_t create_status;
    orv_mgr_mc_start_status_t *status_rec; /* owned until the status memory keeps it */
    orv_mgr_unit_t *new_unit;              /* the creation's reference */
    orv_mgr_unit_result_t create_res;
    orv_status_t stop_status;
    orv_net_addr_v2_a new_addrs; /* owned copy */
    orv_timespec_t start_time;
    orv_timespec_t retry_delay;
    orv_timeout_t retry_timer;
    orv_sock_alt_dispatch_data_t dispatch;
    orv_mgr_unit_t *stopped; /* the backup being stopped implicitly */
} orv_mgr_mc_req_unit_start_t;

typedef struct orv_mgr_mc_req_unit_stop_s {
    void *args;
    void *res;
    orv_mgr_id_t mgr_id;
    orv_mgr_unit_t *unit; /* one reference */
    orv_status_t stop_status;
} orv_mgr_mc_req_unit_stop_t;
typedef orv_mgr_mc_req_unit_stop_t orv_mgr_mc_req_backup_disable_t;

typedef struct orv_mgr_mc_req_state_s {
    void *args;
    void *res;
    orv_mgr_state_t state; /* owned once have_state */
    orv_bool_t have_state;
} orv_mgr_mc_req_unit_query_t;

typedef struct orv_mgr_mc_req_query_s {
    void *args;
    void *res;
    orv_mgr_state_arr_a active; /* owned copies */
    orv_mgr_state_arr_a backup;
} orv_mgr_mc_req_query_t;

typedef struct orv_mgr_mc_req_system_stop_s {
    void *args;
    void *res;
    orv_id_roles_res_t roles;
} orv_mgr_mc_req_system_stop_t;

typedef struct orv_mgr_mc_req_metalog_read_s {
    void *args;
    void *res;
    orv_metalog_record_batch_a records;
    orv_uint32_t value;
} orv_mgr_mc_req_metalog_read_t;

typedef struct orv_mgr_mc_req_backup_enable_s {
    void *args;
    void *res;
    orv_mgr_id_t mgr_id;
    orv_mgr_generation_t generation;
    orv_uint32_t flags;
    const orv_rm_realm_log_sizing_info_t *log_sizing; /* into the arguments */
    const orv_rm_realm_mem_sizing_info_t *mem_sizing;
    orv_mgr_unit_t *unit; /* the created backup, the creation's reference */
    orv_mgr_unit_result_t create_res;
    orv_timespec_t start_time;
    orv_timespec_t retry_time; /* absolute */
    orv_timeout_t retry_timer;
    orv_sock_alt_dispatch_data_t dispatch;
} orv_mgr_mc_req_backup_enable_t;

typedef struct orv_mgr_mc_req_debug_data_s {
    void *args;
    void *res;
    void *out_data; /* owned: out_data_len bytes, main pool */
    orv_uint32_t out_data_len;
} orv_mgr_mc_req_debug_data_t;

typedef struct orv_mgr_mc_req_s {
    orv_rpc_request_t *rpc_req;
    orv_timer_cc64_t op_timer;
    orv_opstat_t *op_stats;
    const char *name;
    orv_identity_t requestor;
    orv_uint32_t started;
    orv_status_t (*op_proc)(struct orv_mgr_mc_req_s *req);
    void *res;
    orv_status_t final_status;
    orv_mgr_mc_req_type_t req_type;
    orv_uint32_t req_version;
    orv_mgr_unit_result_t start_res;
    orv_mgr_unit_t *mgr_unit; /* one reference, or none */
    void *args;
    orv_uint32_t state;
    orv_uint32_t rm_db_serial[2];
    union {
        orv_mgr_mc_req_reload_t config_reload;
        orv_mgr_mc_req_hb_reload_t hb_reload;
        orv_mgr_mc_req_unit_start_t unit_start;
        orv_mgr_mc_req_unit_stop_t unit_stop;
        orv_mgr_mc_req_unit_query_t unit_query;
        orv_mgr_mc_req_query_t query;
        orv_mgr_mc_req_system_stop_t system_stop;
        orv_mgr_mc_req_metalog_read_t metalog_read;
        orv_mgr_mc_req_backup_enable_t backup_enable;
        orv_mgr_mc_req_backup_disable_t backup_disable;
        orv_mgr_mc_req_debug_data_t debug_data_read;
        orv_mgr_mc_req_debug_data_t debug_data_list;
        orv_uint8_t raw[10480];
    } u;
} orv_mgr_mc_req_t;
static_assert(sizeof(orv_mgr_mc_req_t) == ORV_MGR_MC_REQ_ITEM_SIZE, "one request is one 10656-byte pool item");

/* The service's twenty operation statistics, exported as
 * "orv_mgr_mc_op_stats". */
extern orv_mc_op_stats_t orv_mgr_mc_op_stats;
static_assert(sizeof(orv_mc_op_stats_t) == ORV_MGR_MC_OP_STATS_SIZE);

/* Starts the module on sl (the statistics exported, the pool of four, the
 * closing cleared); the list's shutdown waits for every request out. */
orv_status_t orv_mgr_mc_request_init(orv_shutdown_list_t *sl);
/* 8608 while closing; 5 when the pool is empty (nothing counted); else a
 * cleared record counted in flight. */
orv_status_t orv_mgr_mc_request_get(orv_mgr_mc_req_t **req_out);
/* Returns the record (null: nothing); the last one out wakes the shutdown. */
void orv_mgr_mc_request_put(orv_mgr_mc_req_t *req);
/* 8608 while closing; else marks the request started. */
orv_status_t orv_mgr_mc_request_admit(orv_mgr_mc_req_t *req);
/* Clears *reqp, returns the request and then drops its unit's reference. */
void orv_mgr_mc_request_release(orv_mgr_mc_req_t **reqp);
/* Records out now (for tests and the debug module). */
orv_uint32_t orv_mgr_mc_requests_in_flight(void);

/* The status of an MC reply for the status an operation produced: 6003 is
 * 8608, 8800..8999 are 8604, 55 panics, every other is itself. */
orv_status_t orv_mgr_mc_fixup_status(orv_status_t status);
