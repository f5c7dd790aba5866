/*
 * The null RPC layer: same start/stop pattern as the RPC layer, for
 * programs built without an RPC transport; it only reports that fact.
 */
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "rpc/api/orv_rpc_init.h"

namespace {
// Wraps the null start and stop in the generic layer pattern: null_layer is the one piece of
// shared state, the public entry points hand it to orv_layer_* calls, and its initializer names
// the real functions behind them.
orv_layer_t null_layer = ORV_LAYER_INITIALIZER("orv_rpc_null_init", "orv_rpc_null_shutdown", orv_rpc_null_real_init,
                                               orv_rpc_null_real_shutdown, orv_rpc_null_shutdown_auto);
}

orv_status_t orv_rpc_null_real_init(void)
{
    orv_log(ORV_LOG_WARNING, 0, "orv_rpc: rpc subsystem is not implemented.");
    return ORV_OK;
}

void orv_rpc_null_real_shutdown(void)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_rpc: shutdown, rpc subsystem is not implemented.");
}

orv_status_t orv_rpc_null_init_subsys(orv_uint32_t, void *, orv_rpc_sys_t **sys_out)
{
    // Cleared before the failure is returned, so a caller that ignores the status finds null and
    // not a stale pointer; a null sys_out is accepted.
    if (sys_out != nullptr)
        *sys_out = nullptr;
    orv_log(ORV_LOG_WARNING, 0, "orv_rpc: rpc subsystem is not implemented.");
    // The layer itself starts with ORV_OK, but asking it for a subsystem yields 1.
    return 1;
}

orv_status_t orv_rpc_null_init(void)
{
    return orv_layer_init(&null_layer);
}

orv_status_t orv_rpc_null_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&null_layer, sl);
}

void orv_rpc_null_shutdown(void)
{
    orv_layer_shutdown(&null_layer);
}

void orv_rpc_null_shutdown_auto(void *)
{
    orv_rpc_null_shutdown();
}

orv_bool_t orv_rpc_null_check_initted(void)
{
    return orv_layer_check_initted(&null_layer);
}
