/* The performance meter's stubs and its layer. */
#include "fs/client/orv_fs_client_pmeter.h"

#include "common/orv_layer.h"

orv_status_t orv_fs_client_pmeter_init_all_modules(void) { return 0; }
orv_status_t orv_fs_client_pmeter_init_module(void) { return 0; }
orv_status_t orv_fs_client_pmeter_reset_all_modules(void) { return 0; }
orv_status_t orv_fs_client_pmeter_reset_module(void) { return 0; }
orv_status_t orv_fs_client_pmeter_dump_stats_all_modules(void) { return 0; }
orv_status_t orv_fs_client_pmeter_dump_stats_module(void) { return 0; }
orv_status_t orv_fs_client_pmeter_real_init(void) { return 0; }
void orv_fs_client_pmeter_real_shutdown(void) {}

static orv_layer_t orv_fs_client_pmeter_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_pmeter_init", "orv_fs_client_pmeter_shutdown",
                               orv_fs_client_pmeter_real_init, orv_fs_client_pmeter_real_shutdown,
                               orv_fs_client_pmeter_shutdown_auto, orv_fs_client_pmeter_module_lock__init_once_proc);

void orv_fs_client_pmeter_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_pmeter_layer); }
orv_status_t orv_fs_client_pmeter_init(void) { return orv_layer_init(&orv_fs_client_pmeter_layer); }
void orv_fs_client_pmeter_shutdown(void) { orv_layer_shutdown(&orv_fs_client_pmeter_layer); }
void orv_fs_client_pmeter_shutdown_auto(void *) { orv_fs_client_pmeter_shutdown(); }
orv_bool_t orv_fs_client_pmeter_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_pmeter_layer); }
orv_status_t orv_fs_client_pmeter_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_pmeter_layer, sl);
}
