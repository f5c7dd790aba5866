/* Start/stop pattern of the security layers (see the header). */
#include "sec/orv_sec_layer.h"

#include "common/orv_assert.h"

// Counts starts and stops under the layer's mutex, and the callbacks run with that mutex held, so
// a concurrent caller waits until a start or stop has finished. A failed real start leaves the
// count at zero, and the next init tries again.
orv_status_t orv_sec_layer_init(orv_sec_layer_t *layer, orv_status_t (*real_init)(void))
{
    orv_status_t status = ORV_OK;
    orv_sys_mutex_lock(&layer->module_lock);
    if (layer->refcount == 0) {
        status = real_init();
        if (status == ORV_OK)
            layer->is_initted = ORV_TRUE;
    }
    if (status == ORV_OK)
        layer->refcount++;
    orv_sys_mutex_unlock(&layer->module_lock);
    return status;
}

void orv_sec_layer_shutdown(orv_sec_layer_t *layer, void (*real_shutdown)(void))
{
    orv_sys_mutex_lock(&layer->module_lock);
    // An unmatched stop leaves the count unchanged, and the lock is released before the assertion
    // is raised.
    if (layer->refcount <= 0) {
        orv_sys_mutex_unlock(&layer->module_lock);
        orv_assert_failed(layer->refcount_assertion, nullptr, ORV_FILE_LINE);
        return;
    }
    if (--layer->refcount == 0) {
        real_shutdown();
        layer->is_initted = ORV_FALSE;
    }
    orv_sys_mutex_unlock(&layer->module_lock);
}

orv_bool_t orv_sec_layer_check_initted(orv_sec_layer_t *layer)
{
    orv_sys_mutex_lock(&layer->module_lock);
    orv_bool_t initted = layer->is_initted;
    orv_sys_mutex_unlock(&layer->module_lock);
    return initted;
}
