/* The RAID engine's parity-dirty seam and its resource level toward the
 * storage access manager (see orv_sam_raid_entry.h). */
#include "storage/sam/orv_sam_raid_entry.h"

#include "common/orv_error.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"

orv_status_t (*orv_sam_raid_parity_dirty_query)(const orv_sam_packed_args_t *, orv_bool_t *) =
    orv_sam_raid_check_if_parity_dirty;

orv_status_t orv_sam_raid_resource_set_level(orv_uint32_t level)
{
    /* The engine's tokens, once its control exists. */
    if (orv_sam_raid_rsrc_ctrl == nullptr)
        return ORV_OK;
    return orv_sam_raid_resource_set_level(orv_sam_raid_rsrc_ctrl, level);
}
