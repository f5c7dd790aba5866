/* The realm-manager access layer's start and stop: the first use brings
 * up the realm-manager client, the storage transport and the
 * object-storage client on the layer's private shutdown list, the last
 * use runs that list (newest first). */
#include "rm/util/tools/orv_rm_util.h"

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "ips/orv_ips.h"
#include "obsd/client/orv_obsd_client.h"
#include "rm/client/orv_rm_client.h"

namespace {

// Puts three start-ups behind one layer object: the public functions forward to the layer, which
// calls the real start and stop. Both work on this one list pointer, which the start fills and the
// stop, or a start that fails halfway, runs and sets back to null.
orv_shutdown_list_t *rm_util_shutdown_list = nullptr;

orv_status_t orv_rm_util_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &rm_util_shutdown_list);
    if (st != ORV_OK)
        return st;
    // Each step runs only if the one before it succeeded, and the order also fixes the teardown:
    // object-storage client first, then transport, then realm-manager client.
    if ((st = orv_rm_client_init_on_shutdown_list(rm_util_shutdown_list)) != ORV_OK)
        orv_printf("rm_util: cannot init rm_client: ~E at ~F\n", st, ORV_FILE_LINE);
    else if ((st = orv_ips_init_on_shutdown_list(rm_util_shutdown_list)) != ORV_OK)
        orv_printf("rm_util: can't init ips: ~E at ~F\n", st, ORV_FILE_LINE);
    else if ((st = orv_obsd_init_on_shutdown_list(rm_util_shutdown_list)) != ORV_OK)
        orv_printf("rm_util: can't init obsd_client: ~E at ~F\n", st, ORV_FILE_LINE);
    if (st != ORV_OK) {
        // Undoes the steps that did succeed. If the object-storage client fails, the transport and
        // the realm-manager client are stopped here, and st still carries the first error.
        orv_shutdown_list_run(rm_util_shutdown_list, 0);
        rm_util_shutdown_list = nullptr;
    }
    return st;
}

void orv_rm_util_real_shutdown(void)
{
    orv_shutdown_list_run(rm_util_shutdown_list, 0);
    rm_util_shutdown_list = nullptr;
}

orv_layer_t rm_util_layer = ORV_LAYER_INITIALIZER("orv_rm_util_init", "orv_rm_util_shutdown", orv_rm_util_real_init,
                                                  orv_rm_util_real_shutdown, orv_rm_util_shutdown_auto);

} // namespace

orv_status_t orv_rm_util_init(void) { return orv_layer_init(&rm_util_layer); }
void orv_rm_util_shutdown(void) { orv_layer_shutdown(&rm_util_layer); }
void orv_rm_util_shutdown_auto(void *) { orv_rm_util_shutdown(); }
orv_status_t orv_rm_util_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&rm_util_layer, sl);
}
orv_bool_t orv_rm_util_check_initted(void) { return orv_layer_check_initted(&rm_util_layer); }
