/* The exports parser module: the parser mutex on a list of its own. */
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "rm/common/user/orv_rm_realm_exports_int.h"

// Ties the parser mutex to a layer: the real init creates a shutdown list and puts the mutex on
// it, and the real shutdown runs that list. The public calls work through the layer object, which
// carries both procedures. Init must have succeeded before a parse, which checks the layer and
// then locks this mutex.
orv_mutex_t orv_rm_realm_exports_parse_parser_mutex;

namespace {

orv_shutdown_list_t *orv_rm_realm_exports_shutdown_list;

void orv_rm_realm_exports_real_shutdown(void)
{
    orv_shutdown_list_t *sl = orv_rm_realm_exports_shutdown_list;
    // Cleared before the list runs, so a call that finds no list does nothing.
    orv_rm_realm_exports_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t orv_rm_realm_exports_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_rm_realm_exports_shutdown_list);
    if (st != ORV_OK)
        return st;
    st = orv_mutex_init_on_shutdown_list(&orv_rm_realm_exports_parse_parser_mutex,
                                         orv_rm_realm_exports_shutdown_list);
    // The list already exists here, so a failed mutex init runs it and leaves the pointer null, as
    // before the init.
    if (st != ORV_OK)
        orv_rm_realm_exports_real_shutdown();
    return st;
}

void orv_rm_realm_exports_shutdown_auto(void *) { orv_rm_realm_exports_shutdown(); }

orv_layer_t orv_rm_realm_exports_layer =
    ORV_LAYER_INITIALIZER("orv_rm_realm_exports_init", "orv_rm_realm_exports_shutdown",
                          orv_rm_realm_exports_real_init, orv_rm_realm_exports_real_shutdown,
                          orv_rm_realm_exports_shutdown_auto);

} // namespace

orv_status_t orv_rm_realm_exports_init(void) { return orv_layer_init(&orv_rm_realm_exports_layer); }

orv_status_t orv_rm_realm_exports_shutdown(void)
{
    orv_layer_shutdown(&orv_rm_realm_exports_layer);
    return ORV_OK;
}

orv_status_t orv_rm_realm_exports_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_rm_realm_exports_layer, sl);
}

orv_bool_t orv_rm_realm_exports_check_initted(void)
{
    return orv_layer_check_initted(&orv_rm_realm_exports_layer);
}
