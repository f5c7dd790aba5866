/*
 * RPC layer start-up. Everything the real start creates is registered on
 * the layer's shutdown list as it is created (a registration that fails
 * performs the undo itself), so a failure at any step (and
 * the last stop) undoes exactly what was done, newest first. The global
 * timeout parameters survive a stop, and so does the record that options
 * were applied: a restart keeps them instead of falling back to defaults.
 */
#include "rpc/api/orv_rpc_init.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "common/orv_timeout.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_init.h"

orv_rpc_system_state_t orv_rpc_system_state;
orv_trace_module_control_t *const orv_rpc_tmc = &orv_rpc_system_state.tmc;
orv_timer_wheel_t *orv_rpc_timeout_timer_wheel;
orv_timer_wheel_t *orv_rpc_poll_timeout_timer_wheel;
orv_shutdown_list_t *orv_rpc_shutdown_list;
std::atomic<orv_bool_t> orv_rpc_shutdown_flag;
orv_bool_t orv_rpc_apply_auto_was_called;
orv_mutex_t orv_rpc_blocker;
orv_cond_t orv_rpc_cond;

/* The native transport's per-binding setup (init_subsys) belongs to the
 * transport itself; until it registers one, starting a system gives 2000. */
orv_rpc_transport_desc_t orv_rpc_transports[ORV_RPC_NUMBER_SUBSYSTEMS] = {
    {1, "Native", orv_rpc_native_init, orv_rpc_native_shutdown, nullptr},
};

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_freelist_params_t binding_freelist_param = {2, 2, 2};
constexpr orv_freelist_params_t request_freelist_param = {1024, 128, 2};

orv_timeout_t orv_rpc_wheel_driver_timeout;

orv_layer_t rpc_layer = ORV_LAYER_INITIALIZER("orv_rpc_init", "orv_rpc_shutdown", orv_rpc_real_init,
                                              orv_rpc_real_shutdown, orv_rpc_shutdown_auto);

void wheel_destroy(void *twp)
{
    auto **tw = (orv_timer_wheel_t **)twp;
    orv_timer_wheel_destroy(*tw);
    *tw = nullptr;
}
void tmc_destroy(void *tmc)
{
    orv_trace_module_control_destroy((orv_trace_module_control_t *)tmc);
}

orv_status_t wheel_create(orv_vmoffset_t offset, orv_timer_wheel_timeout_proc_t proc, orv_timer_wheel_t **tw)
{
    orv_status_t rc = orv_timer_wheel_create(offset, 1, 256, 4096, 10, 0, proc, nullptr, tw);
    if (rc != ORV_OK)
        return rc;
    return orv_shutdown_proc(orv_rpc_shutdown_list, nullptr, wheel_destroy, tw);
}

orv_status_t freelist_create(size_t item_size, const orv_freelist_params_t &p, orv_vmoffset_t link,
                             orv_freelist_init_proc_t init, orv_freelist_clean_proc_t clean, const char *name,
                             orv_freelist_t **flp)
{
    orv_status_t rc = _orv_freelist_create(p.flags, item_size, p.max_items, p.initial_items, POOL, init, clean,
                                           nullptr, link, ORV_FILE_LINE, name, flp);
    if (rc != ORV_OK)
        return ORV_E_NOMEM;
    rc = orv_shutdown_freelist(orv_rpc_shutdown_list, nullptr, flp);
    if (rc != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_warn("orvfs: rpc", ORV_FILE_LINE, name + 1, *flp,
                                                 orv_rpc_shutdown_list);
    return ORV_OK;
}

orv_status_t start_transports(void)
{
    for (orv_uint32_t id = 0; id < ORV_RPC_NUMBER_SUBSYSTEMS; id++) {
        if (orv_rpc_transports[id].status != 1)
            continue;
        auto *ent = (orv_rpc_subsystem_id_list_t *)orv_malloc(sizeof(orv_rpc_subsystem_id_list_t), POOL);
        if (ent == nullptr)
            return ORV_E_NOMEM;
        orv_status_t rc = orv_shutdown_mem(orv_rpc_shutdown_list, nullptr, ent, sizeof(*ent));
        if (rc != ORV_OK)
            return rc;
        *ent = {0, id, orv_rpc_transports[id].module_init, orv_rpc_transports[id].module_shutdown, nullptr};
        orv_rpc_system_state.subsystem_list = ent;
    }
    orv_rpc_system_state.initialized = 1;
    for (orv_rpc_subsystem_id_list_t *e = orv_rpc_system_state.subsystem_list; e != nullptr; e = e->next) {
        orv_status_t rc = e->init();
        if (rc != ORV_OK) {
            for (orv_rpc_subsystem_id_list_t *s = orv_rpc_system_state.subsystem_list; s != e; s = s->next)
                s->shutdown();
            return rc;
        }
    }
    return ORV_OK;
}

orv_status_t real_init_steps(void)
{
    orv_status_t rc;
    if ((rc = orv_timeout_init_on_shutdown_list(orv_rpc_shutdown_list)) != ORV_OK ||
        (rc = orv_layer_start_on(orv_rpc_shutdown_list, orv_rpc_lock_init, orv_rpc_lock_shutdown)) != ORV_OK ||
        /* Adaptive: a caller woken by its reply takes it back while the
         * waker, which signals under it, is about to let go. */
        (rc = _orv_mutex_init_flag_on_shutdown_list(ORV_FILE_LINE, &orv_rpc_blocker, "&orv_rpc_blocker", 1,
                                                    orv_rpc_shutdown_list)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_rpc_cond, orv_rpc_shutdown_list)) != ORV_OK ||
        (rc = orv_layer_start_on(orv_rpc_shutdown_list, orv_net_init, orv_net_shutdown)) != ORV_OK ||
        /* A program that wants another binary type sets it before this. */
        (rc = orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT)) != ORV_OK ||
        (rc = orv_sec_init_on_shutdown_list(orv_rpc_shutdown_list)) != ORV_OK ||
        (rc = orv_layer_start_on(orv_rpc_shutdown_list, orv_fileio_init, orv_fileio_shutdown)) != ORV_OK ||
        (rc = orv_layer_start_on(orv_rpc_shutdown_list, orv_trace_init, orv_trace_shutdown)) != ORV_OK)
        return rc;

    if (!orv_rpc_apply_auto_was_called) {
        orv_rpc_timeouts_enabled = ORV_TRUE;
        orv_rpc_global_params.rpc_timeout_length = ORV_RPC_DEFAULT_TIMEOUT_LENGTH;
        orv_rpc_global_params.rpc_poll_period = ORV_RPC_DEFAULT_POLL_PERIOD;
        orv_rpc_global_params.rpc_min_poll_period = ORV_RPC_DEFAULT_MIN_POLL_PERIOD;
    }

    if ((rc = orv_debug_data_init_on_shutdown_list(orv_rpc_shutdown_list)) != ORV_OK ||
        (rc = wheel_create(offsetof(orv_rpc_request_t, tw_timeout), orv_rpc_rts_tw_timeout_proc,
                           &orv_rpc_timeout_timer_wheel)) != ORV_OK ||
        (rc = wheel_create(offsetof(orv_rpc_request_t, tw_poll_timeout), orv_rpc_rts_tw_poll_timeout_proc,
                           &orv_rpc_poll_timeout_timer_wheel)) != ORV_OK)
        return rc;

    orv_timeout_elem_init(&orv_rpc_wheel_driver_timeout);
    orv_timeout_add(orv_rpc_tw_timeout_thread_proc, nullptr, nullptr, {1, 0}, {1, 0}, ORV_TIMEOUT_FLAG_PERIODIC,
                    &orv_rpc_wheel_driver_timeout);
    if ((rc = orv_shutdown_proc(orv_rpc_shutdown_list, nullptr, orv_rpc_tw_driver_timeout_shutdown, nullptr)) !=
        ORV_OK)
        return rc;

    if ((rc = orv_trace_module_control_create("rpc", &orv_rpc_system_state.tmc)) != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_proc(orv_rpc_shutdown_list, nullptr, tmc_destroy, &orv_rpc_system_state.tmc)) !=
        ORV_OK)
        return rc;

    orv_rpc_rts_config_defaults(&orv_rpc_system_state.config);

    if ((rc = start_transports()) != ORV_OK)
        return rc;
    /* From here on a failure must also stop the transports. */
    if ((rc = orv_shutdown_proc(orv_rpc_shutdown_list, nullptr, [](void *) { orv_rpc_real_shutdown_transports(); },
                                nullptr)) != ORV_OK)
        return rc;

    if ((rc = freelist_create(sizeof(orv_rpc_binding_t), binding_freelist_param, offsetof(orv_rpc_binding_t, fl_next),
                              nullptr, nullptr, "&orv_rpc_system_state.binding_freelist",
                              &orv_rpc_system_state.binding_freelist)) != ORV_OK ||
        (rc = freelist_create(ORV_RPC_REQUEST_ITEM_SIZE, request_freelist_param, offsetof(orv_rpc_request_t, next),
                              orv_rpc_rts_request_init, orv_rpc_rts_request_clean,
                              "&orv_rpc_system_state.request_freelist", &orv_rpc_system_state.request_freelist)) !=
            ORV_OK)
        return rc;

    orv_rpc_rts_init();
    orv_rpc_check_version_mismatch = orv_rpc_check_version_mismatch_fn;
    return ORV_OK;
}

}  // namespace

void orv_rpc_real_shutdown_transports(void)
{
    for (orv_rpc_subsystem_id_list_t *e = orv_rpc_system_state.subsystem_list; e != nullptr; e = e->next)
        e->shutdown();
}

void orv_rpc_tw_driver_timeout_shutdown(void *)
{
    orv_timeout_cancel(&orv_rpc_wheel_driver_timeout);
    orv_timeout_elem_uninit(&orv_rpc_wheel_driver_timeout);
}

orv_status_t orv_rpc_real_init(void)
{
    memset(&orv_rpc_system_state, 0, sizeof(orv_rpc_system_state));
    orv_rpc_shutdown_flag = ORV_FALSE;
    orv_status_t rc = orv_shutdown_list_create(0, &orv_rpc_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = real_init_steps();
    if (rc != ORV_OK) {
        orv_shutdown_list_run(orv_rpc_shutdown_list, 0);
        orv_rpc_shutdown_list = nullptr;
        memset(&orv_rpc_system_state, 0, sizeof(orv_rpc_system_state));
    }
    return rc;
}

void orv_rpc_real_shutdown(void)
{
    /* The transports are stopped by their entry on the list. */
    orv_shutdown_list_run(orv_rpc_shutdown_list, 0);
    orv_rpc_shutdown_list = nullptr;
    memset(&orv_rpc_system_state, 0, sizeof(orv_rpc_system_state));
}

orv_status_t orv_rpc_init(void)
{
    return orv_layer_init(&rpc_layer);
}

orv_status_t orv_rpc_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&rpc_layer, sl);
}

void orv_rpc_shutdown(void)
{
    orv_layer_shutdown(&rpc_layer);
}

void orv_rpc_shutdown_auto(void *)
{
    orv_rpc_shutdown();
}

orv_bool_t orv_rpc_check_initted(void)
{
    return orv_layer_check_initted(&rpc_layer);
}

orv_bool_t orv_rpc_is_initted(void)
{
    return orv_layer_is_initted(&rpc_layer);
}

void orv_getopt_rpc_apply_auto(const orv_rpc_auto_opts_t *opts)
{
    if (orv_rpc_is_initted()) {
        orv_log(ORV_LOG_WARNING, 0, "rpc: default args read in after rpc_init was called, ignoring them\n");
        return;
    }
    orv_rpc_apply_auto_was_called = ORV_TRUE;
    if (opts->orv_rpc_timeout_length != 0) {
        orv_rpc_timeouts_enabled = opts->orv_rpc_timeouts_enabled != 0;
        orv_rpc_global_params.rpc_timeout_length = opts->orv_rpc_timeout_length;
        if (!orv_rpc_timeouts_enabled)
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "rpc: warning timeouts disabled, watch for spew when things timeout\n");
    } else {
        orv_rpc_timeouts_enabled = ORV_TRUE;
        orv_rpc_global_params.rpc_timeout_length = ORV_RPC_DEFAULT_TIMEOUT_LENGTH;
    }
    orv_rpc_global_params.rpc_poll_period = ORV_RPC_DEFAULT_POLL_PERIOD;
    orv_rpc_global_params.rpc_min_poll_period = ORV_RPC_DEFAULT_MIN_POLL_PERIOD;
    orv_rpc_global_params.rpc_svrconn_min_sweep_interval = ORV_RPC_DEFAULT_MIN_SWEEP_INTERVAL;
    orv_rpc_global_params.rpc_svrconn_sweep_interval = opts->orv_rpc_svrconn_sweep_interval;
    orv_rpc_global_params.rpc_svrconn_max = opts->orv_rpc_svrconn_max;
    orv_rpc_global_params.rpc_svrconn_idle = opts->orv_rpc_svrconn_idle;
}

orv_status_t orv_rpc_init_subsys(orv_uint32_t transport_id, void *init_params, orv_rpc_sys_t **sys_out)
{
    *sys_out = nullptr;
    if (!orv_rpc_is_initted())
        return ORV_E_NOT_INITTED;
    if (transport_id >= ORV_RPC_NUMBER_SUBSYSTEMS)
        return ORV_E_INVAL;
    orv_rpc_lock();
    for (orv_rpc_sys_t *s = orv_rpc_system_state.active_sys_list; s != nullptr; s = s->next) {
        if (s->subsystem_id == transport_id) {
            s->ref_count++;
            *sys_out = s;
            orv_rpc_unlock();
            return ORV_OK;
        }
    }
    const orv_rpc_transport_desc_t &t = orv_rpc_transports[transport_id];
    if (t.init_subsys == nullptr) {
        orv_rpc_unlock();
        return ORV_RPC_E_NOT_IMPLEMENTED;
    }
    auto *sys = (orv_rpc_sys_t *)orv_malloc(sizeof(orv_rpc_sys_t), POOL);
    if (sys == nullptr) {
        orv_rpc_unlock();
        return ORV_E_NOMEM;
    }
    memset(sys, 0, sizeof(*sys));
    sys->init_params = init_params;
    sys->subsystem_id = transport_id;
    orv_status_t rc = orv_shutdown_list_create(0, &sys->shutdown_list);
    if (rc != ORV_OK) {
        orv_free(sys, sizeof(*sys), POOL);
        orv_rpc_unlock();
        return rc;
    }
    size_t len = strlen(t.name) + 1;
    sys->subsystem_name = (char *)orv_malloc(len, POOL);
    if (sys->subsystem_name == nullptr ||
        (rc = orv_shutdown_mem(sys->shutdown_list, nullptr, sys->subsystem_name, len)) != ORV_OK) {
        /* A failed registration has already freed the copy. */
        if (sys->subsystem_name == nullptr)
            rc = ORV_E_NOMEM;
        orv_shutdown_list_run(sys->shutdown_list, 0);
        orv_free(sys, sizeof(*sys), POOL);
        orv_rpc_unlock();
        return rc;
    }
    memcpy(sys->subsystem_name, t.name, len);
    sys->ref_count = 1;
    sys->binding_uniq_id = 0;
    rc = t.init_subsys(sys);
    if (rc != ORV_OK) {
        orv_shutdown_list_run(sys->shutdown_list, 0);
        orv_free(sys, sizeof(*sys), POOL);
        orv_rpc_unlock();
        return rc;
    }
    sys->next = orv_rpc_system_state.active_sys_list;
    orv_rpc_system_state.active_sys_list = sys;
    orv_rpc_unlock();
    *sys_out = sys;
    return ORV_OK;
}
