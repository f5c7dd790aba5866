/*
 * Reading and checking aggregation layout headers, and choosing a RAID
 * group width. Every arm with a component count holds it first and its
 * stripe unit second, so those two read alike for kinds 2, 3, 4, 6 and 7.
 */
#include "storage/sm/common/orv_sm_common.h"

#include "common/orv_error.h"

// Answers questions about a layout header from its type: component count, group shape, tolerated
// faults, stripe unit, and whether the values are acceptable. The component count is the base
// step: verification fetches it before applying its limits for each type, and the group size falls
// back to it for layouts without groups. Calls that return an error leave their output unwritten.
// The width chooser stands apart, taking plain numbers and searching a range for the width that
// leaves the fewest devices over.
orv_uint32_t orv_sm_common_raid_group_width(orv_uint32_t n_devs, orv_uint32_t min_width, orv_uint32_t max_width)
{
    if (min_width == 0)
        return 0; /* no width divides anything */
    // The second test also keeps the loop below finite: w would start beyond its only exit, wrap
    // to 0 and divide by it.
    if (min_width >= n_devs || min_width > max_width)
        return min_width;
    // A remainder is below w and so below max_width, which means the first width tried is always
    // recorded.
    orv_uint32_t best = min_width, best_rem = max_width;
    for (orv_uint32_t w = min_width;; w++) {
        orv_uint32_t r = n_devs % w;
        // The strict comparison keeps the smaller width on a tie. With 12 devices and widths 3 to
        // 6, 3 wins although 4 and 6 also leave 0; with 10 devices, 5 wins.
        if (r < best_rem) {
            best_rem = r;
            best = w;
        }
        // Testing at the bottom lets max_width itself be tried and stops before w++ could
        // overflow.
        if (w == max_width)
            break;
    }
    return best;
}

orv_status_t orv_sm_common_layout_to_num_comps(const orv_agg_layout_hdr_t *hdr, orv_uint16_t *num_comps)
{
    switch (hdr->type) {
    case ORV_AGG_TYPE_SIMPLE:
        *num_comps = 1;
        return ORV_OK;
    // A count of 0 rather than an error lets this kind pass verification, which refuses exactly 1
    // for it.
    case ORV_AGG_TYPE_POLICY_RAID5_LEFT:
        *num_comps = 0;
        return ORV_OK;
    case ORV_AGG_TYPE_RAID1:
    case ORV_AGG_TYPE_RAID0:
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        *num_comps = hdr->hdr.raid1.num_comps;
        return ORV_OK;
    default:
        return ORV_E_SM_LAYOUT_POLICY_INVALID;
    }
}

orv_status_t orv_sm_common_verify_layout_args(const orv_agg_layout_hdr_t *hdr)
{
    if (hdr->type > ORV_AGG_TYPE_MAX)
        return ORV_E_SM_AGG_TYPE_UNSUPPORTED;
    if (hdr->type == ORV_AGG_TYPE_NULL)
        return ORV_E_SM_AGG_TYPE_INVALID;
    orv_uint16_t n = 0;
    orv_status_t rc = orv_sm_common_layout_to_num_comps(hdr, &n);
    // A type within the range but unknown to the count routine leaves here with its error.
    if (rc != ORV_OK)
        return rc;
    bool bad = false;
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1:
        /* A mirror of no components has no copy to read: refused like one. */
        bad = n <= 1;
        break;
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_POLICY_RAID5_LEFT:
        bad = n == 1;
        break;
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        bad = n == 1 || hdr->hdr.grp_raid5_left.rg_width == 1;
        break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT: {
        const orv_agg_grp_raidn_left_header_t *g = &hdr->hdr.grp_raidn_left;
        // Counts and widths of 1 and 2 are refused while 0 passes both tests; the width also has
        // an upper bound.
        bad = n == 1 || n == 2 || g->rg_width == 1 || g->rg_width == 2 || g->rg_width > ORV_SM_RAIDN_MAX_WIDTH ||
              g->encoding > 1 || (g->max_faults != 0 && g->max_faults != 2);
        break;
    }
    default:
        break;
    }
    return bad ? ORV_E_SM_LAYOUT_POLICY_INVALID : ORV_OK;
}

orv_bool_t orv_sm_common_is_group_raid(const orv_agg_layout_hdr_t *hdr)
{
    return hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT || hdr->type == ORV_AGG_TYPE_GRP_RAIDN_LEFT;
}

orv_status_t orv_sm_common_get_raid_group_size(const orv_agg_layout_hdr_t *hdr, orv_uint16_t *raid_group_size)
{
    // Both group kinds are read through the RAID5 arm, so the width and depth must sit at the same
    // place in the RAIDN arm.
    if (orv_sm_common_is_group_raid(hdr)) {
        *raid_group_size = hdr->hdr.grp_raid5_left.rg_width;
        return ORV_OK;
    }
    return orv_sm_common_layout_to_num_comps(hdr, raid_group_size);
}

orv_status_t orv_sm_common_get_raid_group_depth(const orv_agg_layout_hdr_t *hdr, orv_uint16_t *raid_group_depth)
{
    if (!orv_sm_common_is_group_raid(hdr))
        return ORV_E_INVAL;
    *raid_group_depth = hdr->hdr.grp_raid5_left.rg_depth;
    return ORV_OK;
}

void orv_sm_common_obj_get_max_faults(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *max_faults)
{
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID1: {
        /* A mirror without components survives nothing (not 2^32 - 1). */
        orv_uint32_t n = hdr->hdr.raid1.num_comps;
        *max_faults = n == 0 ? 0 : n - 1;
        break;
    }
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
        *max_faults = 1;
        break;
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        *max_faults = hdr->hdr.grp_raidn_left.max_faults;
        break;
    // The policy kind lands here too and reports 0, unlike the RAID5 kinds above.
    default:
        *max_faults = 0;
        break;
    }
}

orv_status_t orv_sm_common_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr, orv_uint32_t *stripe_unit)
{
    switch (hdr->type) {
    case ORV_AGG_TYPE_RAID0:
    case ORV_AGG_TYPE_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAID5_LEFT:
    case ORV_AGG_TYPE_GRP_RAIDN_LEFT:
        *stripe_unit = hdr->hdr.raid0.stripe_unit;
        return ORV_OK;
    default:
        return ORV_E_SM_LAYOUT_POLICY_INVALID;
    }
}
