/*
 * The grouped RAID-N layout (type 7) as far as its geometry goes: the
 * component lengths, stripe boundaries and stripe count of a grouped
 * layout with max_faults parity units per row, and the layout's operations
 * record. The layout's stripes, graphs and reconstruction fill the rest of
 * the record where they live.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "storage/sam/raid/orv_sam_raid_config.h"

/* The shared calculation for all n components, F = max_faults. */
orv_status_t orv_sam_raid_grp_raidn_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity);
/* [offset, offset + length) widened to whole rows of min(rg_width, n)
 * components (a zero length gets one row, all ones stays all ones). 7 for
 * missing arguments or n = 0; 1807 for n above the layout's count or not
 * above max_faults; with check set, 1776 for a range beyond the one row a
 * growing first group holds; 1814 when the range wraps. */
orv_status_t orv_sam_raid_grp_raidn_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t offset, orv_uint64_t length,
                                                                orv_uint32_t check, orv_uint64_t *start,
                                                                orv_uint64_t *out_length);
/* The rows [offset, offset + length) spans (0 for a zero length). */
orv_status_t orv_sam_raid_grp_raidn_calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t offset, orv_uint64_t length,
                                                                orv_uint64_t *count);
/* Zeroes the record and fills the grouped RAID-N slots that exist. */
void orv_sam_raid_grp_raidn_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
