/* Grouped RAID 5 geometry (see orv_sam_raid_grp_raid5.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"

#include "common/orv_error.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"

orv_status_t orv_sam_raid_grp_raid5_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = hdr->hdr.grp_raid5_left;
    return orv_sam_raid_grp_calculate_component_length(length, h.stripe_unit, h.rg_depth, h.rg_width, n, h.num_comps,
                                                       n, 1, lengths, last_comp, first_parity);
}

orv_status_t orv_sam_raid_grp_raid5_v_to_rg_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                   orv_uint64_t *group, orv_uint64_t *in_group)
{
    if (hdr == nullptr || group == nullptr || in_group == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raid5_left_header_t &h = hdr->hdr.grp_raid5_left;
    const orv_uint64_t chunk = (orv_uint64_t)h.stripe_unit * h.rg_depth * (h.rg_width > 0 ? h.rg_width - 1 : 0);
    if (chunk == 0)
        return ORV_E_INVAL;
    *group = offset / chunk;
    *in_group = offset % chunk;
    return ORV_OK;
}
