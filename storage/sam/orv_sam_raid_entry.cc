/* The RAID engine's face toward the storage access manager, while the
 * engine itself is missing (see orv_sam_raid_entry.h). */
#include "storage/sam/orv_sam_raid_entry.h"

#include "common/orv_error.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"

const orv_sam_raid_layout_ops_and_params_t *orv_sam_raid_config[ORV_AGG_TYPE_MAX + 1];

namespace {

orv_status_t raid_init_default(void) { return ORV_OK; }
orv_bool_t parity_clean(const orv_sam_packed_args_t *) { return ORV_FALSE; }

} // namespace

orv_status_t (*orv_sam_raid_init_hook)(void) = raid_init_default;
orv_bool_t (*orv_sam_raid_check_if_parity_dirty)(const orv_sam_packed_args_t *) = parity_clean;

const orv_sam_raid_layout_ops_and_params_t *orv_sam_raid_get_layout_ops_and_params(const orv_agg_layout_hdr_t *hdr)
{
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1:
    case ORV_AGG_TYPE_RAID0:
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        return orv_sam_raid_config[hdr->type];
    default:
        return nullptr;
    }
}

orv_status_t orv_sam_raid_init(void) { return orv_sam_raid_init_hook(); }
void orv_sam_raid_shutdown(void *) {}
orv_status_t orv_sam_raid_operation(orv_sam_packed_args_t *) { return ORV_E_NOT_SUPPORTED; }
orv_status_t orv_sam_raid_mirrored_write(orv_sam_packed_args_t *) { return ORV_E_NOT_SUPPORTED; }
orv_status_t orv_sam_raid_prepare_for_read_verify_parity(orv_sam_packed_args_t *) { return ORV_OK; }
orv_status_t _orv_sam_raid_complete_read_verify_parity(orv_sam_packed_args_t *, orv_status_t status) { return status; }
void orv_sam_raid_free_read_checksum(void *) {}
orv_status_t orv_sam_raid_resource_set_level(orv_uint32_t level)
{
    /* The engine's tokens, once its control exists. */
    if (orv_sam_raid_rsrc_ctrl == nullptr)
        return ORV_OK;
    return orv_sam_raid_resource_set_level(orv_sam_raid_rsrc_ctrl, level);
}
