/*
 * The network layer's counted start and stop under its module lock.
 */
#include "net/orv_net.h"

#include "common/orv_assert.h"
#include "common/orv_net_log.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

// The real start sets this as its last step and the real stop clears it as its first.
volatile orv_bool_t orv_net_is_initted = ORV_FALSE;
/* Serialises the name-service calls of the layer. */
orv_mutex_t orv_net_dns_lock = ORV_MUTEX_INITIALIZER;

namespace {

/* What the real start made; its run is the real stop. */
orv_shutdown_list_t *orv_net_shutdown_list = nullptr;

orv_status_t orv_net_real_init(void)
{
    orv_net_log_register_printers();
    // The list has to exist first because the later steps register their undo on it. If creating
    // it fails there is nothing to undo, so the status goes straight back.
    orv_status_t st = orv_shutdown_list_create(0, &orv_net_shutdown_list);
    if (st != ORV_OK)
        return st;
    st = orv_mutex_init(&orv_net_dns_lock);
    // From here each step runs only while st is still ORV_OK, so the first failure skips the rest
    // and reaches the unwind below.
    if (st == ORV_OK)
        st = orv_shutdown_mutex(orv_net_shutdown_list, nullptr, &orv_net_dns_lock);
    if (st == ORV_OK)
        st = orv_net_mem_init(orv_net_shutdown_list);
    if (st == ORV_OK)
        st = orv_sys_net_init(orv_net_shutdown_list);
    if (st != ORV_OK) {
        // Undoes just the steps that got as far as registering, then drops the pointer so that a
        // later start begins with a new list.
        orv_shutdown_list_run(orv_net_shutdown_list, 0);
        orv_net_shutdown_list = nullptr;
        return st;
    }
    orv_net_is_initted = ORV_TRUE;
    return ORV_OK;
}

void orv_net_real_shutdown(void)
{
    // The flag falls before the teardown, so code that tests it refuses work while the memory and
    // platform parts are being undone.
    orv_net_is_initted = ORV_FALSE;
    orv_shutdown_list_run(orv_net_shutdown_list, 0);
    orv_net_shutdown_list = nullptr;
}

orv_layer_t orv_net_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_net_init", "orv_net_shutdown", orv_net_real_init, orv_net_real_shutdown,
                               orv_net_shutdown_auto, orv_net_module_lock__init_once_proc);

} // namespace

void orv_net_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_net_layer); }
orv_status_t orv_net_init(void) { return orv_layer_init(&orv_net_layer); }
void orv_net_shutdown(void) { orv_layer_shutdown(&orv_net_layer); }
void orv_net_shutdown_auto(void *) { orv_net_shutdown(); }
orv_bool_t orv_net_check_initted(void) { return orv_layer_check_initted(&orv_net_layer); }
orv_status_t orv_net_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_net_layer, sl);
}
