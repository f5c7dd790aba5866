/* The lock-manager common module. */
#include "fs/lm/common/orv_lm_common.h"

#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "fs/common/orv_fs_common.h"

namespace {

// Starts and stops the file-system common layer as one module. The public calls go through a layer
// object, which holds real_init and real_shutdown; the first puts the dependency on a private
// shutdown list, the second runs that list.
orv_shutdown_list_t *orv_lm_common_shutdown_list = nullptr;

void run_list()
{
    orv_shutdown_list_t *sl = orv_lm_common_shutdown_list;
    // Cleared before the run, so a repeated call finds null and does nothing.
    orv_lm_common_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_lm_common_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // On failure the list is run at once, which undoes whatever was put on it and leaves the
    // pointer null for another start.
    if ((rc = orv_fs_common_init_on_shutdown_list(orv_lm_common_shutdown_list)) != ORV_OK)
        run_list();
    return rc;
}

void real_shutdown(void) { run_list(); }

orv_layer_t orv_lm_common_layer = ORV_LAYER_INITIALIZER("orv_lm_common_init", "orv_lm_common_shutdown", real_init,
                                                        real_shutdown, orv_lm_common_shutdown_auto);

} // namespace

orv_status_t orv_lm_common_init(void) { return orv_layer_init(&orv_lm_common_layer); }
orv_status_t orv_lm_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_lm_common_layer, sl);
}
void orv_lm_common_shutdown(void) { orv_layer_shutdown(&orv_lm_common_layer); }
void orv_lm_common_shutdown_auto(void *) { orv_lm_common_shutdown(); }
orv_bool_t orv_lm_common_check_initted(void) { return orv_layer_check_initted(&orv_lm_common_layer); }
orv_bool_t orv_lm_common_is_initted(void) { return orv_layer_is_initted(&orv_lm_common_layer); }
