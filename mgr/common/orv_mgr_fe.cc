/*
 * The front end of a manager process (see the header).
 */
#include "mgr/common/orv_mgr_fe.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_log.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_trace.h"
#include "gen_cache/orv_gen_cache.h"
#include "id/orv_id_api.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rpc/api/orv_rpc_api_generic.h"

orv_status_t (*orv_mgr_fe_rm_client_start)(orv_shutdown_list_t *sl) = orv_rm_client_init_on_shutdown_list;
volatile orv_bool_t orv_mgr_fe_power_fail;
volatile orv_bool_t orv_mgr_fe_signals_enabled;

namespace {

orv_mgr_fe_brick_identity_t fe_identity;
orv_uint32_t start_delay_secs;
orv_uint32_t unit_refcnt_at_start;
orv_status_t *refcnt_status_p;
volatile orv_int32_t signal_stop; /* set by a signal handler */

constexpr int CREATE_TRIES = 20;
const orv_timespec_t CREATE_RETRY = {2, 0};

void wait_mgr_unit_refcnt(void *)
{
    orv_uint32_t n = unit_refcnt_at_start;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: wait for mgr_unit refcnt to drop to %u\n", n);
    orv_status_t st = orv_mgr_unit_wait_refcnt_min(n);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: failed waiting for mgr_unit refcnt to go to %u: ~E\n", n, st);
    else
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: mgr_unit refcnt normalized\n");
    if (refcnt_status_p != nullptr && *refcnt_status_p == ORV_OK)
        *refcnt_status_p = st;
}

void signals_disable(void *) { orv_mgr_fe_signals_enabled = ORV_FALSE; }

/* After the controller's stop, before the front end lets go of the unit
 * layer: a request still ending on another thread may hold the last
 * reference of a unit (the controller's, a backup's), and the type's list
 * that its release fires holds unit-layer references. Were the front
 * end's gone first, that list would end the unit layer on that thread,
 * whose shutdown waits for every type to be inactive, its own type among
 * them: the thread would wait for itself. */
void wait_units_freed(void *)
{
    (void)orv_mgr_ops_wait_all_inactive(60);
}

orv_status_t logged(orv_status_t st, const char *fmt)
{
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, fmt, st);
    return st;
}

void rm_unit_stop(orv_mgr_unit_t *rm)
{
    if (rm == nullptr)
        return;
    ORV_ASSERT(orv_mgr_id_to_type(rm->mgr_id) == ORV_MGR_TYPE_RM);
    orv_status_t st = orv_mgr_mc_unit_stop_sync(rm);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mc: cannot stop RM ~M: ~E\n", &rm->mgr_id, st);
        orv_mgr_fe_exit("mc: cannot stop RM", 1);
    }
    orv_mgr_unit_release(rm);
}

/* The controller's creation, at most 20 tries 2 s apart; terminal
 * statuses give up at once. */
orv_status_t create_controller(orv_mgr_controller_type_t type, const orv_mgr_args_t *args)
{
    for (int attempt = 1;; attempt++) {
        orv_status_t st = orv_mgr_mc_create(type, args->system_stop_old_mc, 0, 0);
        if (st == ORV_OK)
            return st;
        if (orv_mgr_mc_status_is_terminal(st) || attempt == CREATE_TRIES) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mgr: cannot create manager controller (try %d) mgr_controller_type=~u, giving up (error ~E)\n",
                    attempt, type, st);
            return st;
        }
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mgr: cannot create manager controller (try %d) mgr_controller_type=~u, will delay ~T and retry "
                "(error was ~E)\n",
                attempt, type, &CREATE_RETRY, st);
        orv_mutex_lock(&orv_mgr_fe_run_lock);
        orv_mgr_fe_wait_locked(&CREATE_RETRY);
        orv_mutex_unlock(&orv_mgr_fe_run_lock);
    }
}

orv_status_t start_layers(orv_mgr_controller_type_t type, const orv_mgr_args_t *args, orv_status_t *status_p,
                          orv_shutdown_list_t *sl)
{
    orv_status_t st;
    if ((st = logged(orv_timeout_init_on_shutdown_list(sl), "mgr: Cannot init timeout module: ~E")) != ORV_OK ||
        (st = logged(orv_mgr_unit_get_refcnt(&unit_refcnt_at_start), "mgr: failed orv_mgr_unit_get_refcnt(): ~E\n")) !=
            ORV_OK)
        return st;
    refcnt_status_p = status_p;
    if ((st = logged(orv_shutdown_proc(sl, nullptr, wait_mgr_unit_refcnt, nullptr),
                     "mgr: cannot register orv_mgr_fe_wait_mgr_unit_refcnt: ~E\n")) != ORV_OK ||
        (st = logged(orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown), "mgr: Cannot init trace module: ~E")) !=
            ORV_OK)
        return st;
    if (type == ORV_MGR_CONTROLLER_TYPE_ORV_MGR &&
        (st = logged(orv_gen_cache_init_on_shutdown_list(sl), "mgr: Cannot init gen_cache module: ~E")) != ORV_OK)
        return st;
    if ((st = orv_mgr_fe_run_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = logged(orv_mgr_fe_rm_client_start(sl), "mgr: Cannot init rm_client: ~E")) != ORV_OK)
        return st;
    if (args->realm[0] != 0 && (st = orv_rm_client_bindcache_set_default_realm_name(nullptr, args->realm)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: cannot set default realm to \"~s\": ~E\n", args->realm, st);
        return st;
    }
    if ((st = logged(orv_mgr_unit_init_on_shutdown_list(status_p, sl), "mgr: cannot init mgr_unit management: ~E\n")) !=
        ORV_OK)
        return st;
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr: invoke id_init\n");
    if ((st = logged(orv_id_init_on_shutdown_list(sl), "mgr: cannot init id module: ~E\n")) != ORV_OK)
        return st;
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr: id_init complete\n");
    return logged(orv_shutdown_proc(sl, nullptr, wait_units_freed, nullptr),
                  "mgr: cannot register the wait for the units' release: ~E\n");
}

} // namespace

orv_status_t orv_mgr_fe_start(orv_mgr_controller_type_t type, orv_mgr_id_t rm_id, const orv_mgr_args_t *args,
                              orv_status_t *status_p, orv_shutdown_list_t *sl)
{
    memcpy(fe_identity.brick_serial, args->brick_serial, sizeof(fe_identity.brick_serial));
    memcpy(fe_identity.shelf_serial, args->shelf_serial, sizeof(fe_identity.shelf_serial));
    fe_identity.slot = args->brick_shelf_slot;
    if (rm_id != 0 && orv_mgr_id_to_type(rm_id) != ORV_MGR_TYPE_RM)
        return ORV_E_MGR_ONLY_FOR_RM;
    const char *prog = orv_progname != nullptr ? orv_progname : "mgr";
    const char *slash = strrchr(prog, '/');
    orv_sys_openlog(slash != nullptr ? slash + 1 : prog, ORV_SYS_LOG_OPT_PID);
    orv_status_t st = start_layers(type, args, status_p, sl);
    if (st != ORV_OK)
        return st;
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    signal_stop = 0;
    orv_mgr_fe_power_fail = ORV_FALSE;
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
    if ((st = logged(orv_shutdown_proc(sl, nullptr, signals_disable, nullptr),
                     "mgr: cannot register shutdown action for platform signal handling: ~E\n")) != ORV_OK ||
        (st = logged(orv_unix_mgr_signal_init(), "mgr: cannot register platform signal handling: ~E\n")) != ORV_OK)
        return st;
    orv_mgr_unit_t *rm = nullptr;
    if (rm_id != 0) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: starting RM ~M\n", &rm_id);
        orv_mgr_unit_result_t res = {};
        st = orv_mgr_unit_may_create_mgr(rm_id, 0, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, &res);
        if (st == ORV_OK)
            st = res.status;
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: cannot create RM ~M: ~E\n", &rm_id, st);
            if (res.mgr_unit != nullptr)
                orv_mgr_unit_release(res.mgr_unit);
            return st;
        }
        rm = res.mgr_unit;
        ORV_ASSERT(rm != ((void *)0));
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: started RM ~M\n", &rm_id);
    }
    if (type != 0) {
        st = create_controller(type, args);
        if (st == ORV_OK &&
            (st = logged(orv_shutdown_proc(sl, nullptr, orv_mgr_mc_destroy_auto, nullptr),
                         "mgr: cannot set auto-shutdown for manager controller: ~E\n")) != ORV_OK)
            orv_mgr_mc_destroy();
        if (st != ORV_OK) {
            orv_mgr_fe_stop();
            rm_unit_stop(rm);
            return st;
        }
    }
    if (rm != nullptr)
        orv_mgr_unit_release(rm);
    return ORV_OK;
}

void orv_mgr_fe_signal_stop(orv_bool_t power_fail)
{
    if (!orv_mgr_fe_signals_enabled)
        return;
    if (power_fail)
        orv_mgr_fe_power_fail = ORV_TRUE;
    signal_stop = 1;
}

namespace {
void run_delay_expired(orv_timeout_t *, void *, void *)
{
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: run delay expired\n");
    orv_mgr_fe_stop();
}
} // namespace

void orv_mgr_fe_run(const orv_timespec_t *run_time)
{
    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    const bool timed = run_time != nullptr && (run_time->ts_sec != 0 || run_time->ts_nsec != 0);
    if (timed) {
        orv_timeout_add_fine_grain(run_delay_expired, nullptr, nullptr, *run_time, orv_timespec_t{0, 0}, 0, &tm);
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: Delaying for ~T\n", run_time);
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: ready\n");
    /* The signal handlers only set a flag: look at it every 100 ms. */
    const orv_timespec_t poll = {0, 100000000};
    orv_mutex_lock(&orv_mgr_fe_run_lock);
    while (orv_mgr_fe_running_locked()) {
        if (signal_stop) {
            orv_mutex_unlock(&orv_mgr_fe_run_lock);
            orv_mgr_fe_stop();
            orv_mutex_lock(&orv_mgr_fe_run_lock);
            continue;
        }
        orv_mgr_fe_wait_locked(&poll);
    }
    orv_mutex_unlock(&orv_mgr_fe_run_lock);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
    if (orv_mgr_fe_power_fail) {
        orv_status_t st = orv_rpc_power_fail_shutdown();
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: call to power fail shutdown failed: ~E\n", st);
    }
}

void orv_mgr_fe_delay_set(orv_uint32_t seconds) { start_delay_secs = seconds; }

void orv_mgr_fe_delay(void)
{
    if (start_delay_secs == 0)
        return;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: delay ~u seconds\n", start_delay_secs);
    const orv_timespec_t span = {start_delay_secs, 0};
    orv_common_wait_delay_proc(&span);
}

orv_status_t orv_mgr_fe_brick_identity_get(orv_mgr_fe_brick_identity_t *out)
{
    if (out == nullptr)
        return ORV_E_INVAL;
    *out = fe_identity;
    return ORV_OK;
}

void orv_mgr_fe_brick_serial_get(char *out) { memcpy(out, fe_identity.brick_serial, sizeof(fe_identity.brick_serial)); }

void orv_mgr_fe_exit(const char *text, int code)
{
    _orv_trace_flush_all(ORV_FILE_LINE);
    orv_emergency_exit_status("mgr", text, code);
}
