/* The RAID engine's start and stop. Everything the start makes is
 * registered on the engine's shutdown list, so a failed start and the
 * stop undo it in one sweep. */
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/raid/orv_sam_raid_aggregation.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_operation.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

namespace {

// Gives the destroy call the void-pointer signature the shutdown list expects. The argument is
// unused because the handle is a global, passed by address.
void destroy_lock_handle(void *) { orv_sm_range_lock_handle_destroy(&orv_sam_raid_lock_handle); }

/* One token per parity buffer: they must all exist up front. */
orv_status_t check_parity_buffers(void)
{
    // Together the two tests fix the number of parity buffers at the resource level, the same
    // figure start hands to the resource controller. At a level of 8, initial_items must be 8 and
    // the list must not grow. Either mismatch is logged as a warning but fails the start.
    const orv_freelist_params_t &p = orv_sam_raid__parity_buffer__fl_param;
    if (p.initial_items != orv_sam_get_resource_level()) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_sam: orv_sam_raid_init parity_buffer__fl_param.inital_items != orv_sam_raid_max_resource_level\n");
        return ORV_E_INVAL;
    }
    if ((p.flags & ORV_FREELIST_FLAG_NO_GROW) == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "orv_sam: orv_sam_raid_init parity_buffer__fl_param.flags (no ORV_FREELIST_F_SLAB_ONLY)\n");
        return ORV_E_INVAL;
    }
    return ORV_OK;
}

// Each step that succeeds registers its undo before the next one runs, and the first error returns
// at once; orv_sam_raid_init then runs the list. The resource controller is the exception: it is
// not on the list and is destroyed by hand.
orv_status_t start(orv_shutdown_list_t *sl)
{
    orv_status_t st;
    if ((st = orv_sam_raid_dag_init(sl)) != ORV_OK || (st = orv_sam_raid_stripe_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_sam_raid_config_init()) != ORV_OK ||
        (st = orv_shutdown_proc(sl, nullptr, orv_sam_raid_config_shutdown, nullptr)) != ORV_OK)
        return st;
    if ((st = orv_sam_raid_aggregation_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_sm_range_lock_handle_create(&orv_sam_raid_lock_handle)) != ORV_OK ||
        (st = orv_shutdown_proc(sl, nullptr, destroy_lock_handle, nullptr)) != ORV_OK)
        return st;
    if ((st = orv_sam_raid_operation_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_sam_raid_resource_init()) != ORV_OK ||
        (st = orv_shutdown_proc(sl, nullptr, orv_sam_raid_resource_shutdown_auto, nullptr)) != ORV_OK)
        return st;
    if ((st = check_parity_buffers()) != ORV_OK)
        return st;
    if ((st = orv_sam_raid_resource_create(orv_sam_get_resource_level(), 0, 500, 300, 300, 1000, 500,
                                           &orv_sam_raid_rsrc_ctrl)) != ORV_OK) {
        // Nulled because orv_sam_raid_shutdown takes a non-null pointer as a controller to
        // destroy.
        orv_sam_raid_rsrc_ctrl = nullptr;
        return st;
    }
    if ((st = orv_sam_raid_mirrored_write_init(sl)) != ORV_OK) {
        // The list does not know the controller, so it is destroyed here, ahead of the list run
        // that shuts down the resource module it was created on.
        orv_sam_raid_resource_destroy(orv_sam_raid_rsrc_ctrl);
        orv_sam_raid_rsrc_ctrl = nullptr;
        return st;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_sam_raid_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_sam_raid_shutdown_list);
    if (st != ORV_OK)
        return st;
    // The list pointer is cleared after the failed start is undone, so a later
    // orv_sam_raid_shutdown finds nothing to run.
    if ((st = start(orv_sam_raid_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_sam_raid_shutdown_list, 0);
        orv_sam_raid_shutdown_list = nullptr;
    }
    return st;
}

void orv_sam_raid_shutdown(void *)
{
    // The controller goes first, while the resource module is still up; that module is shut down
    // by the list below. Both pointers are nulled, so a second call does nothing.
    if (orv_sam_raid_rsrc_ctrl != nullptr) {
        orv_sam_raid_resource_destroy(orv_sam_raid_rsrc_ctrl);
        orv_sam_raid_rsrc_ctrl = nullptr;
    }
    if (orv_sam_raid_shutdown_list != nullptr) {
        orv_shutdown_list_run(orv_sam_raid_shutdown_list, 0);
        orv_sam_raid_shutdown_list = nullptr;
    }
}
