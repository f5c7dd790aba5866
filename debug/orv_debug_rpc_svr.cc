/*
 * The debug RPC service's layer and handlers (see the header). The real
 * start takes the timeout module and the debug-data registry on the
 * layer's own shutdown list; the extended trace is never armed in this
 * build (no trace_start is served), so trace_query answers 0.
 */
#include "debug/orv_debug_rpc_svr.h"

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "debug/orv_debug_ops_rpc.h"

namespace {

orv_shutdown_list_t *debug_sl;
std::atomic<orv_bool_t> extended_trace_running;

orv_status_t real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &debug_sl);
    if (rc != ORV_OK)
        return rc;
    extended_trace_running.store(ORV_FALSE);
    if ((rc = orv_timeout_init_on_shutdown_list(debug_sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(debug_sl)) != ORV_OK) {
        orv_shutdown_list_t *sl = debug_sl;
        debug_sl = nullptr;
        orv_shutdown_list_run(sl, 0);
    }
    return rc;
}

void real_shutdown(void)
{
    orv_shutdown_list_t *sl = debug_sl;
    debug_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_layer_t debug_rpc_svr_layer = ORV_LAYER_INITIALIZER("orv_debug_rpc_svr_init", "orv_debug_rpc_svr_shutdown",
                                                        real_init, real_shutdown, orv_debug_rpc_svr_shutdown_auto);

void reply(orv_rpc_request_t *request, orv_status_t status)
{
    orv_status_t rc = orv_rpc_send_reply(request, status);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to send_reply ~F : ~E\n", rc);
}

/* The check of the handlers that need the layer: 2 answered when it is down. */
bool refused_uninitted(orv_rpc_request_t *request)
{
    if (orv_layer_is_initted(&debug_rpc_svr_layer))
        return false;
    if (orv_rpc_send_reply(request, ORV_E_NOT_INITTED) != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "debug: unable to send_reply that we're not initted\n");
    return true;
}

} // namespace

orv_status_t orv_debug_rpc_svr_init(void) { return orv_layer_init(&debug_rpc_svr_layer); }
void orv_debug_rpc_svr_shutdown(void) { orv_layer_shutdown(&debug_rpc_svr_layer); }
void orv_debug_rpc_svr_shutdown_auto(void *) { orv_debug_rpc_svr_shutdown(); }
orv_status_t orv_debug_rpc_svr_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&debug_rpc_svr_layer, sl);
}
orv_bool_t orv_debug_rpc_svr_check_initted(void) { return orv_layer_check_initted(&debug_rpc_svr_layer); }
orv_bool_t orv_debug_rpc_svr_is_initted(void) { return orv_layer_is_initted(&debug_rpc_svr_layer); }

/* ---- handlers ---- */

void orv_debug_trace_query_rpc_v1_svr(orv_rpc_request_t *request, orv_uint32_t *out_res)
{
    if (refused_uninitted(request))
        return;
    *out_res = extended_trace_running.load() ? 1 : 0;
    reply(request, ORV_OK);
}

void orv_debug_obsd_attribute_stats_rpc_v1_svr(orv_rpc_request_t *request)
{
    reply(request, ORV_OK);
}
