/* The layer start/stop pattern (see the header). */
#include "common/orv_layer.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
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

/* "<layer>_module_refcount > 0", the layer named by its start function
 * without "_init". */
void orv_layer_refcount_failed(const orv_layer_t *layer)
{
    char text[128];
    size_t len = strlen(layer->init_name);
    if (len >= 5 && strcmp(layer->init_name + len - 5, "_init") == 0)
        len -= 5;
    orv_sprintf(text, sizeof(text), "%.*s_module_refcount > 0", (int)len, layer->init_name);
    orv_assert_failed(text, nullptr, layer->file, layer->line);
}

void orv_layer_call_stop(void *stop) { ((void (*)(void))stop)(); }

/* Whether the module lock may be used: a layer with a once-procedure has
 * run it (once) and kept a creation status of 0. */
orv_status_t orv_layer_lock_ready(orv_layer_t *layer)
{
    if (layer->module_lock_init_once_proc == nullptr) {
        /* Static: named after the layer, every layer's lock its own class. */
        orv_sys_mutex_name_static(&layer->module_lock, layer->init_name);
        return ORV_OK;
    }
    if (orv_sys_once(&layer->module_lock_once, layer->module_lock_init_once_proc) != ORV_OK)
        return ORV_E_ONCE_FAILED;
    return layer->module_lock_status;
}

} // namespace

void orv_layer_module_lock_create(orv_layer_t *layer)
{
    layer->module_refcount = 0;
    layer->module_lock_status = _orv_sys_mutex_init(&layer->module_lock, layer->init_name);
}

orv_status_t _orv_layer_init(orv_layer_t *layer, const char *, int)
{
    orv_status_t status = _orv_common_init(layer->file, layer->line);
    if (status != ORV_OK)
        return status;
    if ((status = orv_layer_lock_ready(layer)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: no module lock (%s:%d): ~E\n", layer->init_name, layer->file,
                layer->line, status);
        _orv_common_shutdown(layer->file, layer->line);
        return status;
    }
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
            layer->is_initted.store(ORV_TRUE, std::memory_order_release);
        }
    }
    orv_sys_mutex_unlock(&layer->module_lock);
    return status;
}

void _orv_layer_shutdown(orv_layer_t *layer, const char *, int)
{
    if (orv_layer_lock_ready(layer) != ORV_OK) {
        /* No start got past a lock that does not exist. */
        orv_layer_refcount_failed(layer);
        return;
    }
    orv_sys_mutex_lock(&layer->module_lock);
    if (layer->module_refcount == 0) {
        orv_sys_mutex_unlock(&layer->module_lock);
        orv_layer_refcount_failed(layer);
        return;
    }
    orv_layer_track(layer->shutdown_name, layer->module_refcount);
    if (--layer->module_refcount > 0) {
        orv_sys_mutex_unlock(&layer->module_lock);
        return;
    }
    layer->is_initted.store(ORV_FALSE, std::memory_order_release);
    layer->real_shutdown();
    orv_sys_mutex_unlock(&layer->module_lock);
    _orv_common_shutdown(layer->file, layer->line);
}

orv_status_t _orv_layer_init_on_shutdown_list(orv_layer_t *layer, orv_shutdown_list_t *sl, const char *file,
                                              int line)
{
    orv_status_t status = _orv_layer_init(layer, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_proc(sl, nullptr, layer->shutdown_auto, nullptr, layer->file, layer->line);
}

orv_status_t orv_layer_start_on(orv_shutdown_list_t *sl, orv_status_t (*init)(void), void (*stop)(void))
{
    orv_status_t status = init();
    if (status != ORV_OK)
        return status;
    return orv_shutdown_proc(sl, nullptr, orv_layer_call_stop, (void *)stop);
}

orv_bool_t orv_layer_check_initted(orv_layer_t *layer)
{
    if (orv_layer_lock_ready(layer) != ORV_OK)
        return ORV_FALSE;
    orv_sys_mutex_lock(&layer->module_lock);
    orv_bool_t initted = layer->module_refcount != 0 ? ORV_TRUE : ORV_FALSE;
    orv_sys_mutex_unlock(&layer->module_lock);
    return initted;
}
