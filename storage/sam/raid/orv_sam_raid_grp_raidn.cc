/* Grouped RAID-N geometry and operations record (see orv_sam_raid_grp_raidn.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"

#include <string.h>

#include "common/orv_error.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"

namespace {

typedef orv_uint64_t u64;
constexpr u64 ALL_ONES = ~0ull;

const orv_agg_grp_raidn_left_header_t &raidn(const orv_agg_layout_hdr_t *hdr) { return hdr->hdr.grp_raidn_left; }

/* The record's slots, in their arguments' order. */
orv_status_t aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n, const orv_uint64_t *lengths,
                              orv_uint64_t *out)
{
    if (hdr == nullptr || lengths == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    /* The caller's array is n pairs (length, expected), the second filled. */
    auto *pairs = reinterpret_cast<orv_sam_raid_grp_comp_length_t *>(const_cast<orv_uint64_t *>(lengths));
    return orv_sam_raid_grp_calculate_aggregate_length(h.stripe_unit, h.rg_depth, h.rg_width, n, h.num_comps,
                                                       h.max_faults, pairs, out);
}

orv_status_t single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n, orv_uint16_t index,
                                    orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *start,
                                    orv_uint64_t *part)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    return orv_sam_raid_grp_calculate_single_component_range(h.stripe_unit, h.rg_width, h.rg_depth, h.num_comps,
                                                             h.max_faults, n, index, offset, length, start, part);
}

orv_status_t components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset, orv_uint64_t length,
                             orv_uint16_t n, orv_uint16_t *list)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    return orv_sam_raid_grp_calculate_components_used(h.stripe_unit, h.rg_depth, h.rg_width, h.num_comps,
                                                      h.max_faults, offset, length, n, list);
}

orv_status_t detect_not_created(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr, orv_uint32_t n,
                                orv_uint64_t offset, orv_uint64_t length, orv_uint64_t *readable)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    if (n <= h.max_faults)
        return ORV_E_SAM_INVALID_MAP;
    return orv_sam_raid_grp_detect_not_created_comps(stor_op, h.stripe_unit, h.rg_depth, h.rg_width, h.num_comps,
                                                     h.max_faults, (orv_uint16_t)n, offset, length, readable);
}

} // namespace

orv_status_t orv_sam_raid_grp_raidn_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity)
{
    if (hdr == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    return orv_sam_raid_grp_calculate_component_length(length, h.stripe_unit, h.rg_depth, h.rg_width, n, h.num_comps,
                                                       n, h.max_faults, lengths, last_comp, first_parity);
}

orv_status_t orv_sam_raid_grp_raidn_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t offset, orv_uint64_t length,
                                                                orv_uint32_t check, orv_uint64_t *start,
                                                                orv_uint64_t *out_length)
{
    if (hdr == nullptr || start == nullptr || out_length == nullptr || n == 0)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    const u64 F = h.max_faults;
    if (h.num_comps < n || n <= F || h.rg_width <= F || h.stripe_unit == 0)
        return ORV_E_SAM_INVALID_MAP;
    const u64 row = ((n < h.rg_width ? n : h.rg_width) - F) * (u64)h.stripe_unit;
    if (check != 0 && n < h.num_comps && n < h.rg_width &&
        (offset > row || length > row || (length <= ALL_ONES - offset && offset + length > row)))
        return ORV_E_SAM_COMP_NOT_CREATED; /* a growing first group holds one row */
    *start = offset - offset % row;
    if (length == ALL_ONES) {
        *out_length = ALL_ONES;
        return ORV_OK;
    }
    const u64 end = offset + length;
    if (end < offset)
        return ORV_E_SAM_BEYOND_MAX;
    const u64 pad = end % row != 0 ? row - end % row : length == 0 ? row : 0;
    if (end + pad < end)
        return ORV_E_SAM_BEYOND_MAX;
    *out_length = length + offset % row + pad;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t offset, orv_uint64_t length,
                                                                orv_uint64_t *count)
{
    if (hdr == nullptr || count == nullptr)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = raidn(hdr);
    if (n > h.num_comps)
        return ORV_E_SAM_INVALID_MAP;
    if (length == 0) {
        *count = 0;
        return ORV_OK;
    }
    const u64 limit = h.num_comps > h.rg_width ? h.rg_width : h.num_comps;
    const u64 width = n < limit ? n : limit;
    u64 start, widened;
    orv_status_t st = orv_sam_raid_grp_raidn_calculate_stripe_boundaries(hdr, n, offset, length, 1, &start, &widened);
    if (st != ORV_OK)
        return st;
    *count = (orv_uint32_t)(widened / ((width - h.max_faults) * (u64)h.stripe_unit));
    return ORV_OK;
}

void orv_sam_raid_grp_raidn_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops)
{
    memset((void *)ops, 0, sizeof *ops);
    ops->type = ORV_AGG_TYPE_GRP_RAIDN_LEFT;
    ops->calculate_aggregate_length = aggregate_length;
    ops->calculate_component_length = orv_sam_raid_grp_raidn_calculate_component_length;
    ops->calculate_single_component_range = single_component_range;
    ops->calculate_stripe_boundaries = orv_sam_raid_grp_raidn_calculate_stripe_boundaries;
    ops->calculate_components_used = components_used;
    ops->detect_not_created_comps = detect_not_created;
    ops->calculate_number_of_stripes = orv_sam_raid_grp_raidn_calculate_number_of_stripes;
    ops->can_simple_obsd_optimization = orv_sam_raid_can_simple_obsd_optimization_for_first_comp;
    ops->needs_stripe_lock = 1;
}
