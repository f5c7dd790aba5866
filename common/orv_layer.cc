/*
 * The layer start/stop pattern; see the header.
 */
#include "common/orv_layer.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_shutdown.h"

orv_status_t _orv_layer_init(orv_layer_t *layer, const char *, int)
{
    orv_status_t status = ORV_OK;
    orv_sys_mutex_lock(&layer->module_lock);
    if (++layer->module_refcount == 1) {
        status = layer->real_init();
        if (status != ORV_OK)
            layer->module_refcount = 0;
        else
            layer->is_initted.store(ORV_TRUE, std::memory_order_release);
    }
    orv_sys_mutex_unlock(&layer->module_lock);
    return status;
}

void _orv_layer_shutdown(orv_layer_t *layer, const char *, int)
{
    orv_sys_mutex_lock(&layer->module_lock);
    ORV_ASSERT_TAG(layer->module_refcount > 0, layer->shutdown_name);
    if (--layer->module_refcount == 0) {
        layer->is_initted.store(ORV_FALSE, std::memory_order_release);
        layer->real_shutdown();
    }
    orv_sys_mutex_unlock(&layer->module_lock);
}

orv_status_t _orv_layer_init_on_shutdown_list(orv_layer_t *layer, orv_shutdown_list_t *sl, const char *file,
                                              int line)
{
    orv_status_t status = _orv_layer_init(layer, file, line);
    if (status != ORV_OK)
        return status;
    return _orv_shutdown_proc(sl, nullptr, layer->shutdown_auto, nullptr, file, line);
}

/* The stop procedure travels as the entry's argument. */
static void orv_layer_call_stop(void *stop) { ((void (*)(void))stop)(); }

orv_status_t orv_layer_start_on(orv_shutdown_list_t *sl, orv_status_t (*init)(void), void (*stop)(void))
{
    orv_status_t status = init();
    if (status != ORV_OK)
        return status;
    return orv_shutdown_proc(sl, nullptr, orv_layer_call_stop, (void *)stop);
}

orv_bool_t orv_layer_check_initted(orv_layer_t *layer)
{
    orv_sys_mutex_lock(&layer->module_lock);
    orv_bool_t initted = layer->module_refcount != 0;
    orv_sys_mutex_unlock(&layer->module_lock);
    return initted;
}
