/*
 * The common trace module: while started it holds a use of the trace layer
 * and the "com_pr" and "lock_stat" module records.
 */
#include "common/orv_common_trace.h"

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"

// Starting fills a private shutdown list with the undo of each thing acquired, and both a failed
// start and the normal stop are carried out by running that list. The public functions at the end
// only forward to one layer record, which holds the real start and stop procedures.
orv_trace_module_control_t orv_com_trace_pr_module_control;
orv_trace_module_control_t orv_thread_lock_stat_tmc;
orv_bool_t orv_thread_lock_stat_trace_is_started;

static orv_shutdown_list_t *orv_common_trace_sl;

// The first failing step keeps its status in st and turns the later steps into no-ops, so control
// falls through to the rollback.
static orv_status_t orv_common_trace_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_common_trace_sl);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_common_trace_sl;
    st = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown);
    if (st == ORV_OK)
        st = orv_trace_module_control_create("com_pr", &orv_com_trace_pr_module_control);
    // The destroy is registered before the next record is created, so a failure further down
    // leaves this record to the list.
    if (st == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_com_trace_pr_module_control);
    if (st == ORV_OK)
        st = orv_trace_module_control_create("lock_stat", &orv_thread_lock_stat_tmc);
    if (st == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_thread_lock_stat_tmc);
    if (st == ORV_OK) {
        orv_thread_lock_stat_trace_is_started = ORV_FALSE;
        return ORV_OK;
    }
    // Undoes whatever the list has collected so far, then drops the pointer so that no stale list
    // stays behind for a later start.
    orv_shutdown_list_run(sl, 0);
    orv_common_trace_sl = nullptr;
    return st;
}

static void orv_common_trace_real_shutdown(void)
{
    orv_shutdown_list_run(orv_common_trace_sl, 0);
    orv_common_trace_sl = nullptr;
}

// Ties the real start and stop to the layer code, so they are reached through orv_layer_init and
// orv_layer_shutdown and not called directly.
static orv_layer_t orv_common_trace_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_common_trace_init", "orv_common_trace_shutdown", orv_common_trace_real_init,
                               orv_common_trace_real_shutdown, orv_common_trace_shutdown_auto,
                               orv_common_trace_module_lock__init_once_proc);

void orv_common_trace_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_common_trace_layer); }

orv_status_t orv_common_trace_init(void) { return orv_layer_init(&orv_common_trace_layer); }
void orv_common_trace_shutdown(void) { orv_layer_shutdown(&orv_common_trace_layer); }
orv_bool_t orv_common_trace_check_initted(void) { return orv_layer_check_initted(&orv_common_trace_layer); }
orv_status_t orv_common_trace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_common_trace_layer, sl);
}
void orv_common_trace_shutdown_auto(void *) { orv_common_trace_shutdown(); }
