/*
 * Native transport module start and stop (layer pattern). The module's
 * own shutdown list holds what the real start created.
 */
#include "rpc/api/native/orv_rpc_native_module.h"

#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/rts/orv_rpc_rts_config.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"

orv_uint32_t orv_rpc_native_debug_level;
orv_bool_t orv_rpc_native_internal_first_log = ORV_TRUE;
orv_freelist_t *orv_rpc_native_pkthdr_fl;
orv_uint16_t orv_rpc_native_heartbeat_opset;
orv_uint16_t orv_rpc_native_heartbeat_fn;
orv_uint16_t orv_rpc_native_debug_opset;
orv_freelist_t *orv_rpc_native_wq_fl;
orv_freelist_t *orv_rpc_native_handoff_fl;
std::atomic<orv_uint32_t> orv_rpc_native_global_continuation_count;
orv_rpc_native_stats_t orv_rpc_native_stats;
orv_uint32_t orv_rpc_timeout_states[ORV_RPC_TIMEOUT_NSTATES];
orv_uint32_t orv_rpc_timeout_events[ORV_RPC_TEVENT_NEVENTS];
orv_uint32_t orv_rpc_timeout_actions[17];

namespace {
orv_shutdown_list_t *native_shutdown_list;
orv_uint32_t real_init_count;
orv_layer_t native_layer = ORV_LAYER_INITIALIZER("orv_rpc_native_init", "orv_rpc_native_shutdown",
                                                 orv_rpc_native_real_init, orv_rpc_native_real_shutdown,
                                                 orv_rpc_native_shutdown_auto);
}  // namespace

namespace {
orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_rpc_native_bind_init(sl)) != ORV_OK || (rc = orv_rpc_native_data_init(sl)) != ORV_OK ||
        (rc = orv_rpc_native_svr_tail_init()) != ORV_OK ||
        (rc = orv_layer_start_on(sl, orv_net_init, orv_net_shutdown)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    orv_rpc_native_subsys_info.sys_list = nullptr;
    if ((rc = orv_layer_start_on(sl, orv_sock_init, orv_sock_shutdown)) != ORV_OK ||
        (rc = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    orv_uint32_t every = orv_rpc_global_params.rpc_svrconn_sweep_interval;
    if (every != 0) {
        orv_timeout_elem_init(&orv_rpc_native_svrconn_sweep_tmh);
        orv_timeout_add(orv_rpc_native_svrconn_sweep_to, nullptr, nullptr, {every, 0}, {every, 0},
                        ORV_TIMEOUT_FLAG_PERIODIC, &orv_rpc_native_svrconn_sweep_tmh);
        if ((rc = orv_shutdown_proc(sl, nullptr, orv_rpc_native_svrconn_cancel_to_auto, nullptr)) != ORV_OK)
            return rc;
    }
    memset(orv_rpc_timeout_states, 0, sizeof(orv_rpc_timeout_states));
    memset(orv_rpc_timeout_events, 0, sizeof(orv_rpc_timeout_events));
    memset(orv_rpc_timeout_actions, 0, sizeof(orv_rpc_timeout_actions));
    /* The RPC layer starts systems of this transport through it (unless
     * a test put its own there). */
    if (orv_rpc_transports[ORV_RPC_NATIVE_SUBSYSTEM].init_subsys == nullptr)
        orv_rpc_transports[ORV_RPC_NATIVE_SUBSYSTEM].init_subsys = orv_rpc_native_init_subsys;
    return ORV_OK;
}
}  // namespace

orv_status_t orv_rpc_native_real_init(void)
{
    orv_rpc_native_debug_level = 0;
    orv_rpc_native_internal_first_log = ORV_TRUE;
    memset(&orv_rpc_native_stats, 0, sizeof(orv_rpc_native_stats));
    orv_rpc_native_global_continuation_count = 0;
    orv_status_t rc = orv_shutdown_list_create(0, &native_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = real_init_steps(native_shutdown_list);
    if (rc != ORV_OK) {
        orv_shutdown_list_run(native_shutdown_list, 0);
        native_shutdown_list = nullptr;
        return rc;
    }
    real_init_count++;
    return ORV_OK;
}

void orv_rpc_native_real_shutdown(void)
{
    const orv_timespec_t ten_us = {0, 10000};
    while (orv_rpc_native_global_continuation_count.load() != 0)
        orv_sys_ts_delay(&ten_us, ORV_FALSE);
    if (orv_rpc_transports[ORV_RPC_NATIVE_SUBSYSTEM].init_subsys == orv_rpc_native_init_subsys)
        orv_rpc_transports[ORV_RPC_NATIVE_SUBSYSTEM].init_subsys = nullptr;
    orv_shutdown_list_run(native_shutdown_list, 0);
    native_shutdown_list = nullptr;
}

namespace {
struct native_fl_desc {
    orv_uint32_t flags;
    size_t item_size;
    size_t max_items;
    size_t initial_items;
    orv_vmoffset_t link;
    const char *var_name;
    const char *stats_name;
    orv_freelist_t **listp;
};

const native_fl_desc native_freelists[] = {
    {ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_rpc_native_pkthdr_buf_t), 1024, 1024, 0, "&orv_rpc_native_pkthdr_fl",
     "orv_rpc_native_pkthdr_fl", &orv_rpc_native_pkthdr_fl},
    {ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_rpc_native_wq_t), 512, 512, offsetof(orv_rpc_native_wq_t, next),
     "&orv_rpc_native_wq_fl", "orv_rpc_native_wq_fl", &orv_rpc_native_wq_fl},
    /* No growth: without an element a message is handled inline. */
    {ORV_FREELIST_FLAG_NO_GROW, sizeof(orv_rpc_native_handoff_t), 1024, 1024,
     offsetof(orv_rpc_native_handoff_t, next), "&orv_rpc_native_handoff_fl", "orv_rpc_native_handoff_fl",
     &orv_rpc_native_handoff_fl},
};
}  // namespace

orv_status_t orv_rpc_native_data_init(orv_shutdown_list_t *sl)
{
    orv_rpc_native_heartbeat_opset = orv_rpc_opset_rm_mgr;
    orv_rpc_native_heartbeat_fn = 266;
    orv_rpc_native_debug_opset = orv_rpc_opset_debug;
    orv_status_t rc = orv_debug_data_init_on_shutdown_list(sl);
    if (rc != ORV_OK)
        return rc;
    for (const native_fl_desc &d : native_freelists) {
        rc = _orv_freelist_create(d.flags, d.item_size, d.max_items, d.initial_items, ORV_MEM_POOL_ID__ORV_MAIN,
                                  nullptr, nullptr, nullptr, d.link, ORV_FILE_LINE, d.var_name, d.listp);
        if (rc != ORV_OK)
            return ORV_E_NOMEM;
        rc = orv_shutdown_freelist(sl, nullptr, d.listp);
        if (rc != ORV_OK)
            return rc;
        _orv_debug_data_freelist_stats_register_name_warn("orvfs: rpc", ORV_FILE_LINE, *d.listp, d.stats_name, sl);
    }
    return ORV_OK;
}

orv_status_t orv_rpc_native_init(void)
{
    return orv_layer_init(&native_layer);
}

orv_status_t orv_rpc_native_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&native_layer, sl);
}

orv_bool_t orv_rpc_native_check_initted(void)
{
    return orv_layer_check_initted(&native_layer);
}

void orv_rpc_native_shutdown(void)
{
    orv_layer_shutdown(&native_layer);
}

void orv_rpc_native_shutdown_auto(void *)
{
    orv_rpc_native_shutdown();
}

orv_uint32_t orv_rpc_native_real_init_count(void)
{
    return real_init_count;
}
