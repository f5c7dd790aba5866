/*
 * The grouped RAID 5 layout (type 6): the components are cut into RAID
 * groups of rg_width components, each an ordinary left-symmetric RAID 5;
 * the file is laid out in chunks of rg_depth stripes of one group each,
 * the chunks of a row visiting the row's groups in the order of the
 * layout's group policy (1 plain, 2 rotated, 3 hashed), each new row lower
 * down in the components.
 *
 * With u the stripe unit, n the layout's components, w = rg_width,
 * d = rg_depth: G = n / w groups per row, m = min(n, w) components per
 * group, S = u (m - 1) data bytes per stripe, E = u d (w - 1) file bytes
 * per chunk. File offset v is in chunk (rg index) r = v / E at rg offset
 * v mod E; chunk r is in row s = r / G and goes to group g by the policy;
 * row s begins at component offset s d u. A layout with w >= n is a single
 * RAID 5 of m components (the group header below). c is the number of
 * components the map holds now (fewer while the object grows).
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "storage/sam/raid/orv_sam_raid_config.h"

enum : orv_status_t {
    ORV_E_SAM_BAD_GROUP_POLICY = 1811, /* "SAM Error: unsupported raid_group policy" */
};

/* Policy 1, 2 or 3: 0; anything else is logged and answers 1811. */
orv_status_t orv_sam_raid_grp_raid5_validate(const orv_agg_layout_hdr_t *hdr);

/* G = n / w; w = 0 is a broken header (asserted). */
orv_uint64_t orv_sam_raid_grp_raid5_get_rg_per_data_stripe(const orv_agg_layout_hdr_t *hdr);
/* Whether the layout has more than one group (w < n). */
orv_bool_t orv_sam_raid_grp_raid5_is_multi_group(const orv_agg_layout_hdr_t *hdr);
/* The RAID 5 header (type 4) of one group: m components, all three stripe
 * units u. */
void orv_sam_raid_grp_raid5_get_rg_layout_hdr(const orv_agg_layout_hdr_t *hdr, orv_agg_layout_hdr_t *out);

/* With E = stripe_unit * rg_depth * (rg_width - 1) data bytes per chunk:
 * *group = offset / E and *in_group = offset mod E; 7 for a header that
 * holds no data. */
orv_status_t orv_sam_raid_grp_raid5_v_to_rg_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                   orv_uint64_t *group, orv_uint64_t *in_group);
/* r E + rg_offset; an rg_offset beyond the chunk is a caller's fault
 * (logged, asserted). */
orv_uint64_t orv_sam_raid_grp_raid5_rg_to_v_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                                   orv_uint64_t rg_offset);
/* The last chunk an object of `length` bytes reaches and its bytes in it:
 * (0, 0) for 0, a length ending on a chunk end fills that chunk. */
void orv_sam_raid_grp_raid5_v_to_rg_length(const orv_agg_layout_hdr_t *hdr, orv_uint64_t length,
                                           orv_uint64_t *rg_index, orv_uint64_t *rg_length);
/* Chunk r's group (by the policy) and row; an unknown policy is logged
 * and taken as hashed. */
void orv_sam_raid_grp_raid5_rg_to_cg_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                           orv_uint16_t *cg_index, orv_uint64_t *super_stripe_index);
/* The inverse: the chunk group g takes in row s. */
orv_uint64_t orv_sam_raid_grp_raid5_cg_to_rg_index(const orv_agg_layout_hdr_t *hdr, orv_uint16_t cg_index,
                                                   orv_uint64_t super_stripe_index);
/* The first and last chunk of chunk r's row when all n components exist;
 * else 0 and (c - 1) / w, the groups that exist. */
void orv_sam_raid_grp_raid5_get_row_start_end_rg_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                                       orv_uint16_t c, orv_uint64_t *first, orv_uint64_t *last);
/* The highest chunk that component lengths (map order, c of them) reach,
 * with its group and row; a later group wins a tie. All zero for an empty
 * object. */
void orv_sam_raid_grp_raid5_find_max_rg_index(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                              const orv_uint64_t *lengths, orv_uint64_t *rg_index,
                                              orv_uint16_t *cg_index, orv_uint64_t *super_stripe_index);
/* Moves a stripe's group-local component indexes to the object's (g w
 * added for chunk r's group), the parity unit's once. */
void orv_sam_raid_grp_raid5_adjust_map_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index,
                                             orv_sam_raid_stripe_t *stripe);

/* The global stripe index of an offset: d r + the stripe in the chunk (one
 * group: offset / S). */
orv_uint64_t orv_sam_raid_grp_raid5_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset);
/* The data and parity component of an offset, from the unit within its
 * chunk and the chunk's group; either output may be null. A partial
 * object asked about a later chunk, or a later stripe of a growing first
 * group, is a caller's fault (asserted). */
orv_status_t orv_sam_raid_grp_raid5_get_index_from_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                          orv_uint16_t c, orv_uint16_t *data_index,
                                                          orv_uint16_t *parity_index);

orv_status_t orv_sam_raid_grp_raid5_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t n,
                                                                orv_uint64_t length, orv_uint64_t *lengths,
                                                                orv_uint16_t *last_comp, orv_uint16_t *first_parity);
/* One component's length for an object of `length` bytes; 7 for
 * index >= c. */
orv_status_t orv_sam_raid_grp_raid5_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                       orv_uint16_t index, orv_uint64_t length,
                                                                       orv_uint64_t *out);
/* The object length c component lengths imply; lengths is c pairs
 * (length, expected), the second filled. With w = 2 (mirrored pairs) 1807
 * for an odd, single or too large count. */
orv_status_t orv_sam_raid_grp_raid5_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                const orv_uint64_t *lengths, orv_uint64_t *out);

/* The bytes of component comp's unit in stripe stripe_index that hold data,
 * for a component of comp_length bytes (c present): a whole unit when the
 * component reaches past the stripe, else what of the unit it has. */
orv_uint32_t orv_sam_raid_grp_raid5_get_expected_length(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                       orv_uint16_t c, orv_uint16_t comp, orv_uint64_t comp_length);

/* Zeroes the record and fills the grouped RAID 5 operations. */
void orv_sam_raid_grp_raid5_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);
