/* The kernel's log-stream layer: stubs (see orv_kern_log.h). */
#include "kern_log/orv_kern_log.h"

#include "common/orv_error.h"
#include "common/orv_layer.h"

// Wires up a layer whose init step answers ORV_E_NOT_SUPPORTED and whose shutdown step does
// nothing; the public calls pass the one static orv_kern_log_layer to the generic layer code,
// which holds these two steps as callbacks.
static orv_status_t orv_kern_log_real_init(void) { return ORV_E_NOT_SUPPORTED; }
static void orv_kern_log_real_shutdown(void) {}

static orv_layer_t orv_kern_log_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_kern_log_init", "orv_kern_log_shutdown", orv_kern_log_real_init,
                               orv_kern_log_real_shutdown, orv_kern_log_shutdown_auto,
                               orv_kern_log_module_lock__init_once_proc);

// The layer's initializer names this procedure, so it must create the lock in that same layer
// object.
void orv_kern_log_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_kern_log_layer); }
orv_status_t orv_kern_log_init(void) { return orv_layer_init(&orv_kern_log_layer); }
void orv_kern_log_shutdown(void) { orv_layer_shutdown(&orv_kern_log_layer); }
void orv_kern_log_shutdown_auto(void *) { orv_kern_log_shutdown(); }
orv_bool_t orv_kern_log_check_initted(void) { return orv_layer_check_initted(&orv_kern_log_layer); }
orv_status_t orv_kern_log_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_kern_log_layer, sl);
}
