/*
 * The grouped RAID-N layout (type 7): the components are cut into groups
 * of rg_width components and the file is laid out chunk by chunk over the
 * groups, each stripe carrying F = max_faults Reed-Solomon coding units
 * (F is 1 or 2), so a stripe survives the loss of F of its components.
 *
 * With u the stripe unit, n the layout's components, w = rg_width,
 * d = rg_depth and c the components the map holds: stripe width
 * W = min(w, c), D = W - F data units, S = D u data bytes per stripe,
 * E = d S file bytes per chunk, G = max(1, c / w) groups. File offset v is
 * in global stripe B = v / S, chunk r = B / d, group r mod G, row r / G,
 * local stripe t = B mod d (B when G = 1). Data unit j of local stripe t
 * lies on group position (D t + j) mod W, coding unit k on
 * (D t + D + k) mod W, all at component offset s d u + t u in row s: the
 * rotation restarts with every chunk. Group g's components begin at g w.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

enum : orv_status_t {
    ORV_E_SAM_BAD_ENCODING = 1818,    /* "SAM Error: Unsupported RAID group encoding" */
    ORV_E_SAM_BAD_FAULT_LEVEL = 1819, /* "SAM Error: Unsupported level of RAID group fault tolerance" */
};

/* The one encoding served, and the most coding units per stripe. */
inline constexpr orv_uint8_t ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS = 1;
inline constexpr orv_uint8_t ORV_SAM_RAID_GRP_RAIDN_MAX_FAULTS = 2;

/* Accepts Reed-Solomon (encoding 1) with one or two coding units fewer
 * than both rg_width and num_comps: 1819 for any other fault level, 1818
 * for another encoding, 7 (logged) without header. */
orv_status_t orv_sam_raid_grp_raidn_validate(const orv_agg_layout_hdr_t *hdr);

/* B = offset / ((min(w, n) - F) u). */
orv_uint64_t orv_sam_raid_grp_raidn_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset);
/* (min(w, n) - F) u; 1807 when F leaves no data unit, 7 without output. */
orv_status_t orv_sam_raid_grp_raidn_get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width);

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
/* One component's length for an object of `length` bytes; 7 for
 * index >= c. */
orv_status_t orv_sam_raid_grp_raidn_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                       orv_uint16_t index, orv_uint64_t length,
                                                                       orv_uint64_t *out);
/* Per component the bytes [offset, offset + length) touches once widened
 * to whole stripes (all ones: to the end of the object). A partial object
 * (c < n) answers nothing for a range past its last created byte and cuts
 * one reaching beyond it. 7 for missing arrays, 1814 for ranges beyond
 * 64-bit offsets, the boundary calculation's failure otherwise. */
orv_status_t orv_sam_raid_grp_raidn_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                               orv_uint64_t offset, orv_uint64_t length,
                                                               orv_sam_calculate_component_range_res_t *res);
/* The part of [offset, offset + length) up to the last stripe boundary it
 * crosses (the whole length when it crosses none); 0 for a zero length, 7
 * without output, 1807 when F leaves no data unit. */
orv_status_t orv_sam_raid_grp_raidn_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                           orv_uint64_t length, orv_uint64_t *hint);
/* The bytes that component comp (comp_length bytes long, c present) holds
 * in its unit of global stripe stripe_index: a whole unit for stripes
 * below the one holding its last byte, the last unit's bytes for that one. */
orv_uint32_t orv_sam_raid_grp_raidn_get_expected_length(const orv_agg_layout_hdr_t *hdr, orv_uint64_t stripe_index,
                                                       orv_uint16_t c, orv_uint16_t comp, orv_uint64_t comp_length);
/* Read-ahead to the end of the group's row (depth d, unit u) for every
 * unit of stripe with bytes that is not to be rebuilt. */
void orv_sam_raid_grp_raidn_calculate_prefetch(orv_uint16_t depth, orv_uint32_t stripe_unit,
                                               orv_sam_raid_stripe_t *stripe);
/* 1 for a Reed-Solomon object of a single replicated group (the map holds
 * exactly F + 1 components): its writes go to the mirrored write. */
orv_uint32_t orv_sam_raid_grp_raidn_optimized_write(const orv_sam_packed_args_t *packed,
                                                    const orv_sam_map_ccaps_t *map);

/* Zeroes the record and fills the grouped RAID-N slots that exist. */
void orv_sam_raid_grp_raidn_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
