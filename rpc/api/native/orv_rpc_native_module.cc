/*
 * Native transport module start and stop (layer pattern). The module's
 * own shutdown list holds what the real start created.
 */
#include "rpc/api/native/orv_rpc_native_module.h"

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "debug/orv_debug_data.h"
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

orv_status_t orv_rpc_native_real_init(void)
{
    orv_rpc_native_debug_level = 0;
    orv_rpc_native_internal_first_log = ORV_TRUE;
    orv_status_t rc = orv_shutdown_list_create(0, &native_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = orv_rpc_native_data_init(native_shutdown_list);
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
