/*
 * The file-manager common layer's start and stop (see orv_fm_common.h), on
 * the library's layer pattern. The module lock is created by a once
 * procedure, as the module build needs it.
 */
#include "fs/fm/common/orv_fm_common.h"

#include "common/orv_layer.h"
#include "fs/common/orv_fs_common.h"

// Written by the real start and stop below. Their release stores pair with the acquire load in
// fm_common_up, so a thread that reads 1 also sees everything the start wrote before it.
std::atomic<orv_uint32_t> orv_fm_common_is_initted;
orv_shutdown_list_t *orv_fm_common_shutdown_list = nullptr;

namespace {

orv_status_t orv_fm_common_real_init(void);
void orv_fm_common_real_shutdown(void);
void orv_fm_common_module_lock_init_once(void);

orv_layer_t orv_fm_common_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fm_common_init", "orv_fm_common_shutdown", orv_fm_common_real_init,
                               orv_fm_common_real_shutdown, orv_fm_common_shutdown_auto,
                               orv_fm_common_module_lock_init_once);

void orv_fm_common_module_lock_init_once(void) { orv_layer_module_lock_create(&orv_fm_common_layer); }

orv_status_t orv_fm_common_real_init(void)
{
    // The list comes first because the later steps register their stops on it; a failure here has
    // nothing to undo.
    orv_status_t st = orv_shutdown_list_create(0, &orv_fm_common_shutdown_list);
    if (st != ORV_OK)
        return st;
    st = orv_fs_common_init_on_shutdown_list(orv_fm_common_shutdown_list);
    if (st == ORV_OK)
        st = orv_fm_common_identity_init(orv_fm_common_shutdown_list);
    if (st != ORV_OK) {
        // One run of the list undoes whatever part of the start was reached, so the steps above
        // need no cleanup of their own.
        orv_shutdown_list_run(orv_fm_common_shutdown_list, 0);
        orv_fm_common_shutdown_list = nullptr;
        return st;
    }
    // Set last, so the identity operations answer that the layer is down until the layers they
    // call are up.
    orv_fm_common_is_initted.store(1, std::memory_order_release);
    return ORV_OK;
}

void orv_fm_common_real_shutdown(void)
{
    // Cleared before anything stops, so new identity calls are turned away first. A call already
    // past its check is not waited for, so a user keeps its count until its own calls have
    // returned.
    orv_fm_common_is_initted.store(0, std::memory_order_release);
    orv_shutdown_list_run(orv_fm_common_shutdown_list, 0);
    orv_fm_common_shutdown_list = nullptr;
}

} // namespace

orv_status_t orv_fm_common_init(void) { return orv_layer_init(&orv_fm_common_layer); }

void orv_fm_common_shutdown(void) { orv_layer_shutdown(&orv_fm_common_layer); }

void orv_fm_common_shutdown_auto(void *) { orv_fm_common_shutdown(); }

orv_status_t orv_fm_common_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fm_common_layer, sl);
}

orv_bool_t orv_fm_common_check_initted(void) { return orv_layer_check_initted(&orv_fm_common_layer); }
