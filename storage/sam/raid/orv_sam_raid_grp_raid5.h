/*
 * The grouped RAID 5 layout (type 6): its component lengths through the
 * shared grouped calculation with one parity unit per row, and the RAID
 * group a file offset falls in.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"

orv_status_t orv_sam_raid_grp_raid5_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity);
/* With E = stripe_unit * rg_depth * (rg_width - 1) data bytes per chunk:
 * *group = offset / E and *in_group = offset mod E; 7 for a header that
 * holds no data. */
orv_status_t orv_sam_raid_grp_raid5_v_to_rg_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                   orv_uint64_t *group, orv_uint64_t *in_group);
