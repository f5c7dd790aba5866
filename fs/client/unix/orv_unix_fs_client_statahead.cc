/* The user build has no statahead: no worker, nothing prefetched, and the
 * parser is never allowed to ask. The layer starts and stops empty so the
 * client core's start order stays the module's. */
#include "common/orv_layer.h"
#include "fs/client/orv_fs_client_statahead.h"

// Gives the statahead interface fixed answers and wraps two procedures that do no work in a layer
// object. The public init, shutdown and initted calls all go through that one static layer, so the
// started state lives there and not in this code. The remaining calls ignore their arguments and
// do not look at the layer.
orv_status_t orv_fs_client_statahead_policy_set(orv_uint32_t, orv_int32_t, orv_fs_client_llapi_realm_mountpoint_t *)
{
    return ORV_OK;
}

orv_bool_t orv_fs_client_statahead_allowed(orv_fs_client_llapi_realm_mountpoint_t *, orv_uint16_t, orv_uint64_t,
                                           orv_uint32_t, const orv_fs_client_snapmap_t *)
{
    return ORV_FALSE;
}

orv_status_t orv_fs_client_statahead(orv_fs_client_cache_orvnode_t *, const orv_fs_client_snapmap_t *,
                                     const orv_fs_client_statahead_entry_t *)
{
    // A request made without asking orv_fs_client_statahead_allowed first gets an error here,
    // whereas setting a policy succeeds and has no effect.
    return ORV_E_NOT_SUPPORTED;
}

void orv_fs_client_statahead_drain_mountpoint(orv_fs_client_llapi_realm_mountpoint_t *) {}
orv_status_t orv_fs_client_statahead_real_init(void) { return ORV_OK; }
void orv_fs_client_statahead_real_shutdown(void) {}

static orv_layer_t orv_fs_client_statahead_layer =
    ORV_LAYER_INITIALIZER("orv_fs_client_statahead_init", "orv_fs_client_statahead_shutdown",
                          orv_fs_client_statahead_real_init, orv_fs_client_statahead_real_shutdown,
                          orv_fs_client_statahead_shutdown_auto);

orv_status_t orv_fs_client_statahead_init(void) { return orv_layer_init(&orv_fs_client_statahead_layer); }
void orv_fs_client_statahead_shutdown(void) { orv_layer_shutdown(&orv_fs_client_statahead_layer); }
// Gives the shutdown the void pointer signature that the layer initializer above takes; the
// argument is ignored.
void orv_fs_client_statahead_shutdown_auto(void *) { orv_fs_client_statahead_shutdown(); }
orv_bool_t orv_fs_client_statahead_check_initted(void)
{
    return orv_layer_check_initted(&orv_fs_client_statahead_layer);
}
orv_status_t orv_fs_client_statahead_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_statahead_layer, sl);
}
