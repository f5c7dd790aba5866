/* The manager-controller common layer's start and stop (see orv_mc_common.h). */
#include "mgr/mc/common/orv_mc_common.h"

#include "common/orv_layer.h"

// The public calls forward to one layer object, which counts uses and runs the two functions of
// the unnamed namespace at the first start and the last stop.
std::atomic<orv_uint32_t> orv_mc_common_is_initted{0};
orv_shutdown_list_t *orv_mc_common_shutdown_list = nullptr;

namespace {

orv_status_t orv_mc_common_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_mc_common_shutdown_list);
    if (st != ORV_OK) {
        orv_mc_common_shutdown_list = nullptr;
        return st;
    }
    // Set only once the list exists; the stop clears it before the list goes.
    orv_mc_common_is_initted = 1;
    return ORV_OK;
}

void orv_mc_common_real_shutdown(void)
{
    orv_mc_common_is_initted = 0;
    orv_shutdown_list_t *sl = orv_mc_common_shutdown_list;
    // Cleared before the run, so an entry that looks here finds null, not the list being run.
    orv_mc_common_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_layer_t orv_mc_common_layer = ORV_LAYER_INITIALIZER("orv_mc_common_init", "orv_mc_common_shutdown",
                                                        orv_mc_common_real_init, orv_mc_common_real_shutdown,
                                                        orv_mc_common_shutdown_auto);

} // namespace

orv_status_t orv_mc_common_init(void) { return orv_layer_init(&orv_mc_common_layer); }
void orv_mc_common_shutdown(void) { orv_layer_shutdown(&orv_mc_common_layer); }
// Drops one use like a direct stop, so other users keep the layer started.
void orv_mc_common_shutdown_auto(void *) { orv_mc_common_shutdown(); }
orv_status_t orv_mc_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    // The use counted here is given back when sl runs, not by the caller.
    return orv_layer_init_on_shutdown_list(&orv_mc_common_layer, sl);
}
orv_bool_t orv_mc_common_check_initted(void) { return orv_layer_check_initted(&orv_mc_common_layer); }
