/* The storage access glue's module and its seam to the storage access
 * manager. */
#include "common/orv_layer.h"
#include "fs/client/orv_fs_client_sam.h"
#include "fs/client/orv_fs_client_sam_alt.h"

namespace {

// Serves both as the starting value of orv_fs_client_sam_ops and as the fallback for each slot
// that orv_fs_client_sam_set_ops is not given.
constexpr orv_fs_client_sam_ops_t manager_ops = {_orv_sam_read, _orv_sam_write, _orv_sam_getattr, _orv_sam_setattr};

orv_shutdown_list_t *sam_shutdown_list;

orv_status_t sam_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &sam_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // On failure the list is run at once, so that whatever was already put on it is undone, and
    // the pointer is cleared so that no list that has run stays reachable. The caller gets the
    // failed status.
    if ((rc = orv_fs_client_sam_alt_init(sam_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(sam_shutdown_list, 0);
        sam_shutdown_list = nullptr;
    }
    return rc;
}

void sam_real_shutdown(void)
{
    orv_shutdown_list_run(sam_shutdown_list, 0);
    sam_shutdown_list = nullptr;
}

// Declared ahead because the layer's initializer names this function, while its body needs the
// layer's address.
void sam_module_lock_once(void);
orv_layer_t orv_fs_client_sam_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_sam_init", "orv_fs_client_sam_shutdown", sam_real_init,
                               sam_real_shutdown, orv_fs_client_sam_shutdown_auto, sam_module_lock_once);
void sam_module_lock_once(void) { orv_layer_module_lock_create(&orv_fs_client_sam_layer); }

} // namespace

orv_fs_client_sam_ops_t orv_fs_client_sam_ops = manager_ops;

// Each slot is chosen on its own. A table that holds just read sends write, getattr and setattr
// back to the manager, even if an earlier call had replaced them; a null table restores all four.
void orv_fs_client_sam_set_ops(const orv_fs_client_sam_ops_t *ops)
{
    orv_fs_client_sam_ops.read = ops != nullptr && ops->read != nullptr ? ops->read : manager_ops.read;
    orv_fs_client_sam_ops.write = ops != nullptr && ops->write != nullptr ? ops->write : manager_ops.write;
    orv_fs_client_sam_ops.getattr = ops != nullptr && ops->getattr != nullptr ? ops->getattr : manager_ops.getattr;
    orv_fs_client_sam_ops.setattr = ops != nullptr && ops->setattr != nullptr ? ops->setattr : manager_ops.setattr;
}

orv_status_t orv_fs_client_sam_init(void) { return orv_layer_init(&orv_fs_client_sam_layer); }
void orv_fs_client_sam_shutdown(void) { orv_layer_shutdown(&orv_fs_client_sam_layer); }
void orv_fs_client_sam_shutdown_auto(void *) { orv_fs_client_sam_shutdown(); }
orv_bool_t orv_fs_client_sam_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_sam_layer); }
orv_status_t orv_fs_client_sam_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_sam_layer, sl);
}
