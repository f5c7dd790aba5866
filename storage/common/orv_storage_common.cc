/*
 * Start and stop of the storage common module; its first start builds the
 * storage attribute catalogue on the module's shutdown list.
 */
#include "storage/common/orv_storage_common.h"

#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "storage/common/orv_storage_attr.h"

// Start and stop requests go through one layer object, which holds the two real functions below
// and a callback in the form a shutdown list takes. The real start creates a private list and
// hands it to the attribute catalogue; the real stop runs that list. This pointer carries the list
// from one to the other.
static orv_shutdown_list_t *orv_storage_common_shutdown_list = nullptr;

static orv_status_t orv_storage_common_real_init(void);
static void orv_storage_common_real_shutdown(void);
static void orv_storage_common_shutdown_auto(void *) { orv_storage_common_shutdown(); }

static orv_layer_t orv_storage_common_layer =
    ORV_LAYER_INITIALIZER("orv_storage_common_init", "orv_storage_common_shutdown", orv_storage_common_real_init,
                          orv_storage_common_real_shutdown, orv_storage_common_shutdown_auto);

static orv_status_t orv_storage_common_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_storage_common_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = orv_stor_attr_init(orv_storage_common_shutdown_list);
    // The list already exists here, so running it undoes what was registered before the failure;
    // rc still holds the catalogue's error.
    if (rc != ORV_OK)
        orv_storage_common_real_shutdown();
    return rc;
}

static void orv_storage_common_real_shutdown(void)
{
    orv_shutdown_list_t *sl = orv_storage_common_shutdown_list;
    // Cleared before the list runs, so a repeated call finds null and does nothing.
    orv_storage_common_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_status_t orv_storage_common_init(void) { return orv_layer_init(&orv_storage_common_layer); }

void orv_storage_common_shutdown(void) { orv_layer_shutdown(&orv_storage_common_layer); }

orv_status_t orv_storage_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_storage_common_layer, sl);
}

orv_bool_t orv_storage_common_check_initted(void) { return orv_layer_check_initted(&orv_storage_common_layer); }
