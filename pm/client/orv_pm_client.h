/*
 * The policy-manager client. Any policy manager of a realm answers space
 * queries, so the client asks the realm manager once per realm for the
 * active policy managers, keeps the first, and binds to it: the per-realm
 * cache of the chosen manager, its fetch and its waiters sit behind the
 * bind hook of every policy-manager profile. A realm's entry lives while
 * its policy manager is usable: a failed fetch leaves no entry, and 11005
 * ("invalid manager id") from a call forgets it.
 *
 * Locking: orv_pm_client_realm_data_mutex guards the realm-data hash and
 * every record; bind-cache calls and completions run without it.
 */
#pragma once

#include "gen_cli/orv_gen_cli.h"
#include "pm/common/orv_pm_common.h"
#include "rm/client/orv_rm_client.h"

enum : orv_status_t {
    ORV_PM_CLIENT_E_IN_PROGRESS = 15703,
    ORV_PM_CLIENT_E_NO_RES = 15705,
    ORV_PM_CLIENT_E_NOT_PM = 15711,
    ORV_PM_CLIENT_E_BAD_VERSION = 15712,
    ORV_RMM_E_BAD_MGR_ID = 11005,
};
enum : orv_uint32_t {
    ORV_RPC_OPSET_PM = 23,
    ORV_MGR_KIND_PM = 5,
    ORV_PM_OP_MORPHOLOGY_CHANGE_KICK = 7,
    ORV_PM_OP_REPORT_SPACE = 10,
    ORV_PM_OP_ACTIVITY_INDICATOR = 11,
    ORV_PM_OP_REPORT_SPACE_BAYGROUP = 12,
    ORV_PM_OP_BLADE_DRAIN_STATUS = 14,
    ORV_PM_OP_EVENT_RESET = 15,
    ORV_PM_OP_REPORT_SPACE_VOLUME = 17,
    ORV_PM_CLIENT_REALM_CHAINS = 8,
};

/* One record type: a realm's cache entry, or a queued asynchronous
 * waiter on an entry's fetch. */
typedef struct orv_pm_client_realm_data_s orv_pm_client_realm_data_t;
struct orv_pm_client_realm_data_s {
    orv_uint32_t default_realm;
    orv_realm_name_a realm_name;
    orv_pm_client_realm_data_t *hash_next;
    orv_uint32_t fetch_running;
    orv_status_t fetch_status;
    orv_mgr_id_t pm;
    orv_uint32_t referenced;
    orv_uint32_t forget_when_done;
    orv_rm_mgrs_per_chunk_fast_args_t fetch_args;
    orv_rm_mgrs_per_chunk_fast_res_t fetch_res;
    /* The bind request of the caller that made the record. */
    orv_uint32_t flags;
    orv_timespec_t deadline;
    const orv_timespec_t *deadline_p;
    orv_completion_t completion; /* unset: a synchronous caller */
    orv_uint64_t *target;
    orv_rm_bindcache_res_t *res;
    orv_pm_client_realm_data_t *next_waiter;
    orv_uint32_t sync_waiters;
    orv_cond_t cond;
};

extern orv_gen_cli_t orv_pm_gen_cli;
extern orv_uint32_t orv_pm_client_is_initted;

orv_status_t orv_pm_client_init(void);
void orv_pm_client_shutdown(void);
orv_bool_t orv_pm_client_check_initted(void);
orv_status_t orv_pm_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_status_t orv_kernel_pm_client_init(void);
void orv_kernel_pm_client_shutdown(void);

/* The bind hook of every policy-manager profile (target kind 2). */
orv_status_t orv_pm_client_bindcache_get_any_pm(orv_uint32_t flags, const char *realm_name, void *target,
                                                const orv_timespec_t *deadline, orv_completion_t completion,
                                                orv_rm_bindcache_res_t *res);
void orv_pm_client_got_pm_mgr_id(void *fetch_res, void *realm_data, void *unused);
/* Drops the cached policy manager of a realm (null: the default realm). */
void orv_pm_client_bindcache_forget_pm(const char *realm_name);
orv_status_t orv_pm_client_should_retry_bindcache_call(orv_gen_cli_op_t *op, orv_gen_cli_t *gc, orv_status_t status);
/* Fetches of the policy managers made so far (tests). */
orv_uint32_t orv_pm_client_fetches(void);

void orv_pm_client_add_profiles(void);

/* ---- call wrappers (the kernel template, as the realm manager's) --------- */
/* 2 before the client started; 15705 without res; 15712 for a bad
 * version range. */
orv_status_t _orv_pm_report_space(ORV_RM_CALL_PARAMS(orv_pm_report_space_args_t, orv_pm_report_space_res_t));
orv_status_t _orv_pm_report_space_volume(ORV_RM_CALL_PARAMS(orv_pm_report_space_volume_args_t,
                                                            orv_pm_report_space_volume_res_t));
/* The user-space tools' operations, version 1 each (their profiles are
 * added in both builds of this library; nothing in the system calls
 * them). */
orv_status_t _orv_pm_activity_indicator(ORV_RM_CALL_PARAMS(orv_pm_activity_indicator_args_t,
                                                           orv_pm_activity_indicator_res_t));
orv_status_t _orv_pm_blade_drain_status(ORV_RM_CALL_PARAMS(orv_pm_blade_drain_status_args_t,
                                                           orv_pm_blade_drain_status_res_t));
orv_status_t _orv_pm_event_reset(ORV_RM_CALL_PARAMS(orv_pm_event_reset_args_t, orv_pm_event_reset_res_t));
orv_status_t _orv_pm_morphology_change_kick(ORV_RM_CALL_PARAMS(orv_pm_morphology_change_kick_args_t,
                                                               orv_pm_morphology_change_kick_res_t));
orv_status_t _orv_pm_report_space_baygroup(ORV_RM_CALL_PARAMS(orv_pm_report_space_baygroup_args_t,
                                                              orv_pm_report_space_baygroup_res_t));
