/* The raw database module: started once by the tools, it starts file I/O,
 * the database wrapper and the realm-manager common layer on a list of its
 * own and stops them with its last use. */
#include "common/orv_fileio.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/user/orv_rm_realm_exports.h"
#include "rm/common/user/orv_rm_realm_netconfig.h"
#include "rm/util/user/orv_rm_dbraw.h"

namespace {

orv_shutdown_list_t *orv_rm_dbraw_module_list;

orv_status_t orv_rm_dbraw_module_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_rm_dbraw_module_list);
    if (st != ORV_OK)
        return st;
    if ((st = orv_fileio_init_on_shutdown_list(orv_rm_dbraw_module_list)) == ORV_OK &&
        (st = orv_db_init_on_shutdown_list(orv_rm_dbraw_module_list)) == ORV_OK &&
        (st = orv_rm_common_init_on_shutdown_list(orv_rm_dbraw_module_list)) == ORV_OK &&
        /* the verifier parses the two blobs of known language */
        (st = orv_rm_realm_netconfig_init_on_shutdown_list(orv_rm_dbraw_module_list)) == ORV_OK)
        st = orv_rm_realm_exports_init_on_shutdown_list(orv_rm_dbraw_module_list);
    if (st != ORV_OK)
        orv_rm_dbraw_module_shutdown();
    return st;
}

void orv_rm_dbraw_shutdown_auto(void *) { orv_rm_dbraw_shutdown(); }

orv_layer_t orv_rm_dbraw_layer = ORV_LAYER_INITIALIZER("orv_rm_dbraw_init", "orv_rm_dbraw_shutdown",
                                                       orv_rm_dbraw_module_init, orv_rm_dbraw_module_shutdown,
                                                       orv_rm_dbraw_shutdown_auto);

} // namespace

void orv_rm_dbraw_module_shutdown(void)
{
    orv_shutdown_list_t *sl = orv_rm_dbraw_module_list;
    orv_rm_dbraw_module_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t orv_rm_dbraw_init(void) { return orv_layer_init(&orv_rm_dbraw_layer); }

orv_status_t orv_rm_dbraw_shutdown(void)
{
    orv_layer_shutdown(&orv_rm_dbraw_layer);
    return ORV_OK;
}

orv_status_t orv_rm_dbraw_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_rm_dbraw_layer, sl);
}

orv_bool_t orv_rm_dbraw_initted(void) { return orv_layer_check_initted(&orv_rm_dbraw_layer); }
