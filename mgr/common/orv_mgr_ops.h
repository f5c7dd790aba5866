/*
 * The registry of manager types: one entry per type (1 to 31) with the
 * operations table the type registered, its activation state, the count
 * of its units and the references of callers. The first unit of a type
 * activates it (mgr_op_init with a shutdown list of the type's own); the
 * last unit's freeing fires that list and makes the type inactive again.
 * Every field is guarded by orv_mgr_ops_mutex, which is never taken with
 * a type lock held; mgr_op_init and the list run without it, the states
 * 8802 and 8803 keeping other creators and deregistration waiting.
 */
#pragma once

#include <stdint.h>

#include "common/orv_mgr_parse.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_rm_realm_log_sizing_info_s orv_rm_realm_log_sizing_info_t;
typedef struct orv_rm_realm_mem_sizing_info_s orv_rm_realm_mem_sizing_info_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_mgr_ops_s orv_mgr_ops_t;

/* The runtime's own statuses. */
enum : orv_status_t {
    ORV_E_MGR_NOT_HERE = 6003,
    ORV_E_MGR_OPS_DUPLICATE = 6033,
    ORV_E_MGR_INVALID_TYPE = 6034,
    ORV_E_MGR_TYPE_NOT_SUPPORTED = 6035,
    ORV_E_MGR_UNIT_EXISTS = 6036,
    ORV_E_MGR_OP_NOT_SUPPORTED = 6037,
    ORV_E_MGR_ALREADY_RUNNING = 6040,
    ORV_E_MGR_TYPE_NOT_BY_MC = 6041,
    ORV_E_MGR_TYPE_INACTIVE = 8801,
    ORV_E_MGR_TYPE_INITIALIZING = 8802,
    ORV_E_MGR_TYPE_DESTROYING = 8803,
};

typedef void (*orv_mgr_configdb_reload_done_t)(orv_status_t status, orv_mgr_unit_t *unit, void *arg1, void *arg2);

typedef struct orv_mgr_type_ops_s {
    orv_status_t (*mgr_op_init)(orv_mgr_type_t type, const orv_rm_realm_log_sizing_info_t *log_sizing,
                                const orv_rm_realm_mem_sizing_info_t *mem_sizing, orv_shutdown_list_t *sl);
    orv_status_t (*mgr_op_create)(orv_mgr_unit_t *unit);
    void (*mgr_op_started)(orv_mgr_unit_t *unit, orv_mgr_ops_t *ops);
    orv_status_t (*mgr_op_dataset_create)(void *a1, void *a2, void *a3);
    orv_status_t (*mgr_op_dataset_delete)(void *args);
    const void *dataset_logs;
    uintptr_t dataset_log_count;
    orv_status_t (*mgr_op_create_backup)(orv_mgr_unit_t *unit);
    orv_status_t (*mgr_op_configdb_reload)(orv_mgr_unit_t *unit, const void *value, void *arg1, void *arg2,
                                           orv_mgr_configdb_reload_done_t done);
    orv_status_t (*mgr_op_metalog_read)(orv_mgr_unit_t *unit, void *args, void *req);
} orv_mgr_type_ops_t;
static_assert(sizeof(orv_mgr_type_ops_t) == 10 * sizeof(void *));

struct orv_mgr_ops_s {
    orv_mgr_type_t mgr_type; /* 0 while free */
    orv_status_t init_status;
    orv_cond_t init_cond;
    orv_uint32_t mgr_ops_refcnt;
    orv_uint32_t mgr_cnt;
    orv_cond_t in_flight_cond;
    orv_shutdown_list_t *shutdown_list;
    orv_mgr_type_ops_t ops;
    orv_uint32_t registered;
};

extern orv_mgr_ops_t orv_mgr_ops[32];

/* Opens the registry on sl: its conditions, all entries inactive, and on
 * the way down the closing and orv_mgr_ops_check_inactive. */
orv_status_t orv_mgr_ops_module_init(orv_shutdown_list_t *sl);
/* Whether the registry is open. */
orv_bool_t orv_mgr_ops_is_open(void);

/* 2 while closed, 6034 outside 1..31, 6033 for a registered type. */
orv_status_t orv_mgr_ops_register(orv_mgr_type_t type, const orv_mgr_type_ops_t *ops);
/* 2 while closed (*ops_out untouched); else *ops_out cleared, 6034, 6035
 * for a type not registered or deregistering; a reference on success. */
orv_status_t orv_mgr_ops_get(orv_mgr_type_t type, orv_mgr_ops_t **ops_out);
void orv_mgr_ops_release(orv_mgr_ops_t *ops);
/* Waits until no caller holds a reference and no unit is counted. */
void _orv_mgr_ops_deregister(orv_mgr_type_t type, const char *file, int line);
#define orv_mgr_ops_deregister(type) _orv_mgr_ops_deregister((type), ORV_FILE_LINE)
/* The shutdown-list form: arg is the type. */
void orv_mgr_ops_deregister_proc(void *arg);
/* Panics when any type is not inactive (waits out 8802 and 8803). */
void orv_mgr_ops_check_inactive(void *ignored);
/* Waits, up to `seconds`, until every type is inactive: its last unit
 * freed, by whichever thread held it last, and its list run to the end
 * (0, or 92 when some type still was not). Never from a type's list. */
orv_status_t orv_mgr_ops_wait_all_inactive(orv_uint32_t seconds);

/* Caller holds orv_mgr_ops_mutex (given up around mgr_op_init). Counts a
 * new unit of ops's type and, unless a backup, checks the unit-count rule
 * and activates the type: 0, 6034, 6040, 6041 or the activation's status.
 * A counted unit is given back with orv_mgr_ops_dec_mgr_cnt. */
orv_status_t orv_mgr_ops_count_and_activate(orv_mgr_ops_t *ops, orv_mgr_id_t mgr_id, orv_bool_t backup,
                                            const orv_rm_realm_log_sizing_info_t *log_sizing,
                                            const orv_rm_realm_mem_sizing_info_t *mem_sizing);
/* Takes the operations lock. The last unit of a type fires its list. */
void orv_mgr_ops_dec_mgr_cnt(orv_mgr_type_t type);

/* Set by the option "mgr-type-shutdown-verbose". */
extern orv_bool_t orv_mgr_type_shutdown_verbose;
