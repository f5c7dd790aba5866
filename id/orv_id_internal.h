/*
 * The identity service's own parts: operation records (each counted in
 * flight from orv_id_op_get to orv_id_op__cleanup), the serial job queue
 * with its retry timers, the special identities and the user-info cache
 * with its engine.
 *
 * Locks: orv_id_mutex_lock guards orv_id_enabled, the in-flight count and
 * the job queue; orv_id_generic_spinlock the configuration time and
 * serial, the admin groups and their names and the exported record. The
 * mutex is never held while a job, a winbind call or a cache call runs.
 */
#pragma once

#include "common/orv_completion.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_trace_module.h"
#include "gen_cache/orv_gen_cache.h"
#include "id/orv_id_api.h"
#include "net/orv_sock_types.h"
#include "sec/wbd/orv_sec_wbd_api.h"

typedef struct orv_id_op_s orv_id_op_t;
typedef struct orv_id_user_info_s orv_id_user_info_t;

/* ---- the user-info item ---- */

enum : orv_uint32_t {
    ORV_ID_UI_MAPPED = 0x1,
    ORV_ID_UI_GROUPS_LOADED = ORV_SEC_WBD_GROUPS_LOADED,
};

struct orv_id_user_info_s {
    orv_identity_t key; /* a unix uid or a user SID */
    orv_timespec_t exp_time;
    orv_timespec_t load_time;
    orv_gen_cache_ent_t *entry;
    orv_uint32_t flags;
    orv_uint32_t bidir;
    char name[ORV_ID_NAME_LEN];
    orv_uint32_t mapped_id; /* uid key: the RID of the user's SID; SID key: the uid */
    orv_sid_t sid;          /* uid key: the user's SID */
    orv_sec_wbd_user_groups_t groups;
};

inline constexpr orv_gen_cache_id_t ORV_ID_USER_INFO_CACHE_ID = 102;
inline constexpr orv_uint32_t ORV_ID_USER_INFO_BUCKETS = 17;
extern orv_gen_cache_t *orv_id_user_info_cache;

/* ---- operation records ---- */

typedef void (*orv_id_op_done_t)(orv_id_op_t *op);

struct orv_id_op_s {
    orv_bool_t async;     /* every step may go asynchronous */
    orv_bool_t reentered; /* re-entered from a closure: the caller's callback runs */
    orv_status_t status;
    orv_uint32_t engine_state;
    const orv_identity_t *key;
    const orv_identity_t *group;
    orv_id_user_info_t *user_info;
    orv_bool_t groups_only;
    orv_uint32_t is_member;
    orv_gen_cache_res_t get_res;
    orv_gen_cache_op_res_t lock_res, reload_res;
    orv_sec_wbd_uid_res_t uid_res;
    orv_sec_wbd_sid_res_t sid_res;
    orv_sec_wbd_groups_res_t groups_res;
    /* The caller's context. */
    orv_identity_t key_copy, group_copy;
    void *result;
    orv_completion_t cb;
    orv_identity_type_t admin_kind; /* jobs: 4 NIS, 5 Windows */
    char admin_name[ORV_ID_NAME_LEN];
    orv_uint64_t serial; /* jobs: 0 when absent */
    char domain[128];
    orv_uint32_t retry_count;
    orv_uint32_t timeout_state; /* 0 no timer, 1 armed, 2 fired */
    orv_timeout_t retry_tm;
    orv_sock_alt_dispatch_data_t alt;
    orv_id_op_done_t done;
    orv_sock_alt_disp_fun_t job_fn;
    orv_id_op_t *next, *prev;
};

enum : orv_uint32_t {
    ORV_ID_TIMER_NONE = 0,
    ORV_ID_TIMER_ARMED = 1,
    ORV_ID_TIMER_FIRED = 2,
};

/* 0 with a zeroed record counted in flight; 5 when none; 2611 once the
 * service is being shut down. */
orv_status_t _orv_id_op_get(int line, orv_id_op_t **op);
#define orv_id_op_get(op) _orv_id_op_get(__LINE__, (op))
void orv_id_op__cleanup(orv_id_op_t *op);

/* ---- module state ---- */

extern orv_bool_t orv_id_enabled;
extern orv_uint32_t orv_id_ops_in_flight;
extern orv_mutex_t orv_id_mutex_lock;
extern orv_spinlock_t orv_id_generic_spinlock;
extern orv_timespec_t orv_id_cifs_config_time;
extern orv_uint64_t orv_id_cifs_config_db_serial;
extern orv_timespec_t orv_id_refresh_interval;
extern orv_uint32_t orv_id_cifs_config_reload_retry_interval; /* seconds */
extern orv_uint32_t orv_id_cifs_config_reload_failsafe_retry_max;
extern orv_id_conf_t orv_id_conf;
extern orv_id_opstats_t orv_id_opstats;
extern orv_id_internal_opstats_t orv_id_internal_opstats;
extern orv_trace_module_control_t orv_id_module_trace_ctrl;

/* The special identities and their roles (entries 0..4; 3 and 4 are the
 * NIS and Windows administrators groups, type 0 until saved). */
typedef struct orv_id_special_identity_s {
    orv_identity_t identity;
    orv_id_roles_t roles;
} orv_id_special_identity_t;
inline constexpr orv_uint32_t ORV_ID_SPECIAL_IDENTITIES = 5;
extern orv_id_special_identity_t orv_id_special_identities[ORV_ID_SPECIAL_IDENTITIES];
extern char nis_admin_group_name[ORV_ID_NAME_LEN];
extern char windows_admin_group_name[ORV_ID_NAME_LEN];

/* The job queue (tests look at it): queued jobs and whether one runs. */
void orv_id_job_census(orv_uint32_t *queued, orv_uint32_t *running, orv_uint32_t *in_flight);

/* ---- the user-info cache ---- */

orv_status_t orv_id_user_info_cache_init(orv_shutdown_list_t *sl);
/* Gets, validates (reloading when stale or when groups are needed) and
 * locks the entry of op->key, then calls op->done with op->user_info set
 * (entry locked) or, on failure, null. The status, or 55 when op->done
 * will run from a closure. */
orv_status_t orv_id_get_user_info(orv_id_op_t *op);
/* Unlocks and releases the entry that op->user_info holds. */
void orv_id_user_info_unlock(orv_id_op_t *op);
/* *same 1 when the two SIDs without their last sub-authority are equal. */
orv_status_t orv_id_sids_in_same_domain(const orv_sid_t *sid1, const orv_sid_t *sid2, orv_bool_t *same);
/* op->group's search among the item's groups: 0 and is-member, or 8. */
orv_status_t orv_id_find_group(orv_id_op_t *op, const orv_id_user_info_t *ui);

/* ---- trace events (bit 2 of the module "id_module") ---- */

inline constexpr orv_uint64_t ORV_ID_TRACE_USER_INFO = 0x4;
enum : orv_uint32_t {
    ORV_ID_TRACE_LOAD_START = 0x0C350000,
    ORV_ID_TRACE_MAPPED,
    ORV_ID_TRACE_UNMAPPED,
    ORV_ID_TRACE_LOAD_FAILED,
    ORV_ID_TRACE_GROUP_SEARCH,
    ORV_ID_TRACE_GROUP_LOAD_FAILED,
    ORV_ID_TRACE_GET_START,
    ORV_ID_TRACE_VALID,
    ORV_ID_TRACE_STALE,
    ORV_ID_TRACE_GROUPS_NEEDED,
    ORV_ID_TRACE_FAILED_EXIT,
    ORV_ID_TRACE_OK_EXIT,
    ORV_ID_TRACE_LAST = 0x0C35000C,
};
void orv_id_trace(orv_uint32_t event, const orv_identity_t *key);
