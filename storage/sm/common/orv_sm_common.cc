/*
 * Start and stop of the storage-manager common module, device availability
 * states and their names, and device ids of storage nodes.
 */
#include "storage/sm/common/orv_sm_common.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/common/orv_fs_common.h"
#include "rm/common/orv_rm_common_serial.h"
#include "storage/common/orv_storage_common.h"
#include "storage/sm/common/orv_sm_range_lock.h"

// REFRESHING and NULL are never returned; a state added later counts as MIA until it gets a case
// here.
orv_sm_dev_avail_state_t orv_sm_common_brick_state_to_dev_avail_state(orv_brick_state_t state)
{
    switch (state) {
    case 6: return ORV_SM_DEV_AVAIL_STATE_ONLINE;
    case 9: return ORV_SM_DEV_AVAIL_STATE_DEAD;
    default: return ORV_SM_DEV_AVAIL_STATE_MIA; /* offline, miat and anything unknown */
    }
}

const char *orv_sm_dev_avail_state_string(orv_sm_dev_avail_state_t state)
{
    // Indexed by the state's value, so the order must follow the enum: 3 gives "MIA". The state is
    // unsigned, so one upper bound covers bad values, and 5 gives "(unknown)".
    static const char *const names[] = {"(NULL)", "ONLINE", "REFRESHING", "MIA", "DEAD"};
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : "(unknown)";
}

orv_status_t orv_sm_common_brick_serial_to_osd_id(orv_brick_serial_t *serial, orv_brick_type_t type,
                                                  orv_stor_dev_id_t *dev_id)
{
    // Tested before the serial is canonized, so a refused node kind leaves both serial and dev_id
    // as they were.
    if (!orv_brick_type_osd_storage(type))
        return ORV_E_SM_MGR_ID_NOT_OSD;
    return orv_rm_common_brick_canonize_serial(serial, type, nullptr, dev_id);
}

void orv_sm_common_dev_id_arr_to_string(const orv_stor_dev_id_t *ids, orv_uint32_t count, char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return;
    orv_status_t rc;
    if (count != 0 && ids != nullptr)
        rc = orv_mgr_id_arr_to_string(ids, count, ',', buf, size);
    else
        rc = orv_sprintf(buf, (size_t)size, "~M", (const orv_mgr_id_t *)nullptr);
    if (rc != ORV_OK) {
        // Replaces any partial output. strncpy adds no terminator when it cuts the text, hence the
        // explicit one: a size of 8 yields "(err: s", and a size of 1 yields an empty string.
        strncpy(buf, "(err: str too small)", (size_t)size - 1);
        buf[size - 1] = '\0';
    }
}

/* ---- freelists ---- */

orv_status_t orv_sm_common_freelist_create(size_t item_size, const orv_freelist_params_t *params, const char *name,
                                           orv_shutdown_list_t *sl, orv_freelist_t **flp)
{
    // Any creation failure is reported as ORV_E_NOMEM, whatever the underlying status was.
    orv_status_t rc = _orv_freelist_create(params->flags, item_size, params->max_items, params->initial_items,
                                           ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, ORV_FILE_LINE,
                                           name, flp);
    if (rc != ORV_OK)
        return ORV_E_NOMEM;
    // The list gets the address flp rather than the freelist itself, so pass a variable that lives
    // as long as sl, such as a global.
    rc = orv_shutdown_freelist(sl, nullptr, flp);
    if (rc != ORV_OK)
        return rc;
    rc = orv_debug_data_freelist_stats_register(*flp, sl);
    // Statistics are optional, so a failure here does not fail the creation. name + 1 skips the
    // leading "&" that names are passed with, so a name must have at least one character.
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "sm_common warning: cannot export freelist stats for %s: ~E\n",
                name + 1, rc);
    return ORV_OK;
}

/* ---- the module ---- */

orv_freelist_t *orv_sm_cap_single_range_freelist = nullptr;
// Read when the layer starts and creates the freelist; a change made after that has no effect on
// the existing one.
orv_freelist_params_t orv_sm_cap_single_range_freelist_params = {10, 0, 2};

static orv_shutdown_list_t *orv_sm_common_shutdown_list = nullptr;

static orv_status_t orv_sm_common_real_init(void);
static void orv_sm_common_real_shutdown(void);
// Adapter with the argument a shutdown list passes; it goes through the layer instead of calling
// the real shutdown directly.
static void orv_sm_common_shutdown_auto(void *) { orv_sm_common_shutdown(); }

static orv_layer_t orv_sm_common_layer =
    ORV_LAYER_INITIALIZER("orv_sm_common_init", "orv_sm_common_shutdown", orv_sm_common_real_init,
                          orv_sm_common_real_shutdown, orv_sm_common_shutdown_auto);

// Each step runs only if the ones before it succeeded, so rc keeps the first error. Debug data
// comes before the capability freelist because creating that registers statistics with it.
static orv_status_t orv_sm_common_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_sm_common_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    orv_shutdown_list_t *sl = orv_sm_common_shutdown_list;
    rc = orv_storage_common_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_fs_common_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_debug_data_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_sm_attr_freelist_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_sm_common_freelist_create(sizeof(orv_sm_cap_single_range_block_t),
                                           &orv_sm_cap_single_range_freelist_params,
                                           "&orv_sm_cap_single_range_freelist", sl,
                                           &orv_sm_cap_single_range_freelist);
    if (rc == ORV_OK)
        rc = orv_sm_range_lock_init_on_shutdown_list(sl);
    // What was started is already registered on the list, so running the list undoes a partial
    // start. Only a failure to create the list itself returns earlier, with nothing to undo.
    if (rc != ORV_OK)
        orv_sm_common_real_shutdown();
    return rc;
}

static void orv_sm_common_real_shutdown(void)
{
    orv_shutdown_list_t *sl = orv_sm_common_shutdown_list;
    // Detached before the run, so a second call finds null and does nothing.
    orv_sm_common_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

// The public entry points go through the layer object; calling the real functions directly would
// bypass its record of whether the module is started.
orv_status_t orv_sm_common_init(void) { return orv_layer_init(&orv_sm_common_layer); }
void orv_sm_common_shutdown(void) { orv_layer_shutdown(&orv_sm_common_layer); }
orv_status_t orv_sm_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sm_common_layer, sl);
}
orv_bool_t orv_sm_common_check_initted(void) { return orv_layer_check_initted(&orv_sm_common_layer); }
