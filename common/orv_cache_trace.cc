/*
 * The cache trace module (see the header). Every failed step of the start
 * is logged; the steps done so far are undone by running the module's
 * shutdown list.
 */
#include "common/orv_cache_trace.h"

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"

orv_trace_module_control_t orv_cache_trace_module_control;
orv_bool_t orv_cache_trace_module_initted;
static orv_shutdown_list_t *orv_cache_trace_sl;

static orv_status_t orv_cache_trace_steps(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_trace_init();
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "cache: could not initialize tracing: ~E\n", st);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, orv_trace_shutdown_auto, nullptr)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "cache: could not initialize autoshutdown of tracing: ~E\n", st);
        orv_trace_shutdown();
        return st;
    }
    if ((st = orv_trace_module_control_create("cache", &orv_cache_trace_module_control)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "cache: could not initialize trace module control: ~E\n", st);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_cache_trace_module_control)) !=
        ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "cache: Could not auto-shutdown trace control module: ~E\n", st);
        orv_trace_module_control_destroy_auto(&orv_cache_trace_module_control);
    }
    return st;
}

static orv_status_t orv_cache_trace_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_cache_trace_sl);
    if (st != ORV_OK)
        return st;
    if ((st = orv_cache_trace_steps(orv_cache_trace_sl)) != ORV_OK) {
        orv_shutdown_list_run(orv_cache_trace_sl, 0);
        orv_cache_trace_sl = nullptr;
        return st;
    }
    orv_cache_trace_module_initted = ORV_TRUE;
    return ORV_OK;
}

static void orv_cache_trace_real_shutdown(void)
{
    orv_cache_trace_module_initted = ORV_FALSE;
    orv_shutdown_list_run(orv_cache_trace_sl, 0);
    orv_cache_trace_sl = nullptr;
}

static orv_layer_t orv_cache_trace_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_cache_trace_init", "orv_cache_trace_shutdown", orv_cache_trace_real_init,
                               orv_cache_trace_real_shutdown, orv_cache_trace_shutdown_auto,
                               orv_cache_trace_module_lock__init_once_proc);

void orv_cache_trace_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_cache_trace_layer); }
orv_status_t orv_cache_trace_init(void) { return orv_layer_init(&orv_cache_trace_layer); }
void orv_cache_trace_shutdown(void) { orv_layer_shutdown(&orv_cache_trace_layer); }
orv_bool_t orv_cache_trace_check_initted(void) { return orv_layer_check_initted(&orv_cache_trace_layer); }
orv_status_t orv_cache_trace_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_cache_trace_layer, sl);
}
void orv_cache_trace_shutdown_auto(void *) { orv_cache_trace_shutdown(); }
