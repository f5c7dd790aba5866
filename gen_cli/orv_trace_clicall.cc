/* The client-call trace module (see the header). */
#include "gen_cli/orv_trace_clicall.h"

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "gen_cli/orv_gen_cli.h"

// Keeps the trace layer started for as long as this module is: the real start puts it on a private
// shutdown list and the real stop runs that list. The layer object ties the two together, and the
// exported functions only forward to it. The list pointer is set by a successful start and goes
// back to null at the stop.
static orv_shutdown_list_t *orv_trace_clicall_sl;

static orv_status_t orv_trace_clicall_real_init(void)
{
    // Failures counted in an earlier run are dropped before tracing starts. Relaxed order is
    // enough to reset a lone counter.
    orv_clicall_trace_insert_failure_count.store(0, std::memory_order_relaxed);
    orv_status_t st = orv_shutdown_list_create(0, &orv_trace_clicall_sl);
    if (st != ORV_OK)
        return st;
    if ((st = orv_layer_start_on(orv_trace_clicall_sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK) {
        // A failed start still has a list to dispose of; the pointer is then nulled so that no
        // stale list is left behind.
        orv_shutdown_list_run(orv_trace_clicall_sl, 0);
        orv_trace_clicall_sl = nullptr;
    }
    return st;
}

static void orv_trace_clicall_real_shutdown(void)
{
    orv_shutdown_list_run(orv_trace_clicall_sl, 0);
    orv_trace_clicall_sl = nullptr;
}

static orv_layer_t orv_trace_clicall_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_trace_clicall_init", "orv_trace_clicall_shutdown", orv_trace_clicall_real_init,
                               orv_trace_clicall_real_shutdown, orv_trace_clicall_shutdown_auto,
                               orv_trace_clicall_module_lock__init_once_proc);

void orv_trace_clicall_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_trace_clicall_layer); }
orv_status_t orv_trace_clicall_init(void) { return orv_layer_init(&orv_trace_clicall_layer); }
void orv_trace_clicall_shutdown(void) { orv_layer_shutdown(&orv_trace_clicall_layer); }
orv_bool_t orv_trace_clicall_check_initted(void) { return orv_layer_check_initted(&orv_trace_clicall_layer); }
orv_status_t orv_trace_clicall_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_trace_clicall_layer, sl);
}
void orv_trace_clicall_shutdown_auto(void *) { orv_trace_clicall_shutdown(); }
