/* The layer start/stop pattern (see the header). */
#include "common/orv_layer.h"

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"

namespace {

/* With tracking on: "<program> <function> <count>: <stack>". */
void orv_layer_track(const char *function, orv_uint32_t count)
{
    if (orv_common_module_init_shutdown_track)
        orv_log(ORV_LOG_NOTICE, ORV_LOG_PRINT, "%s %s %u: ~S\n",
                orv_progname != nullptr ? orv_progname : "unknown_name", function, count, 0);
}

} // namespace

orv_status_t orv_layer_init(orv_layer_t *layer)
{
    orv_status_t status = _orv_common_init(layer->file, layer->line);
    if (status != ORV_OK)
        return status;
    orv_sys_mutex_lock(&layer->module_lock);
    const orv_uint32_t was = layer->module_refcount++;
    orv_layer_track(layer->init_name, layer->module_refcount);
    if (was > 0) {
        _orv_common_shutdown(layer->file, layer->line);
    } else {
        status = layer->real_init();
        if (status != ORV_OK) {
            layer->module_refcount = 0;
            _orv_common_shutdown(layer->file, layer->line);
        } else {
            layer->is_initted.store(1, std::memory_order_release);
        }
    }
    orv_sys_mutex_unlock(&layer->module_lock);
    return status;
}

void orv_layer_shutdown(orv_layer_t *layer)
{
    orv_sys_mutex_lock(&layer->module_lock);
    if (layer->module_refcount == 0) {
        orv_sys_mutex_unlock(&layer->module_lock);
        orv_assert_failed(layer->refcount_assertion, nullptr, layer->file, layer->line);
        return;
    }
    orv_layer_track(layer->shutdown_name, layer->module_refcount);
    if (--layer->module_refcount > 0) {
        orv_sys_mutex_unlock(&layer->module_lock);
        return;
    }
    layer->is_initted.store(0, std::memory_order_release);
    layer->real_shutdown();
    orv_sys_mutex_unlock(&layer->module_lock);
    _orv_common_shutdown(layer->file, layer->line);
}

orv_bool_t orv_layer_check_initted(orv_layer_t *layer)
{
    orv_sys_mutex_lock(&layer->module_lock);
    orv_bool_t started = layer->module_refcount != 0 ? ORV_TRUE : ORV_FALSE;
    orv_sys_mutex_unlock(&layer->module_lock);
    return started;
}

orv_status_t orv_layer_init_on_shutdown_list(orv_layer_t *layer, orv_shutdown_list_t *sl,
                                             void (*shutdown_auto)(void *ignored))
{
    orv_status_t status = orv_layer_init(layer);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_proc(sl, nullptr, shutdown_auto, nullptr, layer->file, layer->line);
}
