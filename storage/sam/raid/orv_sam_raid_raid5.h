/*
 * RAID 5 (layout type 4, left-symmetric): an object striped over n
 * components in units of u bytes, one parity unit per stripe. Stripe s
 * holds the object bytes [s W, (s + 1) W) with W = u (n - 1) and the
 * component bytes [s u, (s + 1) u) of every component; its parity lies on
 * component n - 1 - (s mod n) and its data unit i on (parity + 1 + i) mod
 * n, so object unit k lies on component k mod n.
 *
 * c is the number of components the map has now (c <= n). A growing
 * object (c < n) keeps all its data in stripe 0, with the parity on
 * component c - 1. A map of two components is a mirror.
 *
 * The stripe builders are in orv_sam_raid_raid5_stripe.h, the graphs in
 * orv_sam_raid_raid5_dag.h, the read-verify-parity steps in
 * orv_sam_raid_raid5_rvp.h.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_config.h"

/* Zeroes the record and fills the RAID 5 operations. */
void orv_sam_raid_raid5_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);

orv_uint32_t orv_sam_raid_raid5_get_comp_num(const orv_agg_layout_hdr_t *hdr);
orv_uint32_t orv_sam_raid_raid5_get_data_comp_num_per_parity_stripe(const orv_agg_layout_hdr_t *hdr);
orv_uint32_t orv_sam_raid_raid5_get_stripe_unit_size(const orv_agg_layout_hdr_t *hdr);
orv_status_t orv_sam_raid_raid5_get_stripe_data_width(const orv_agg_layout_hdr_t *hdr, orv_uint64_t *width);
orv_uint64_t orv_sam_raid_raid5_get_stripe_index(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset);

/* The data component of offset and the parity component of its stripe
 * (either output may be null). With c < n the offset must lie in stripe 0. */
orv_status_t orv_sam_raid_raid5_get_index_from_offset(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                      orv_uint16_t c, orv_uint16_t *data_index,
                                                      orv_uint16_t *parity_index);

/* lengths: c pairs (length, expected length), the second filled. */
orv_status_t orv_sam_raid_raid5_calculate_aggregate_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                           const orv_uint64_t *lengths, orv_uint64_t *out);
/* Every component's length for an object of `length` bytes; *last_comp
 * holds the last byte, *parity_comp the parity of its stripe. 1807 for a
 * length the present components cannot hold. */
orv_status_t orv_sam_raid_raid5_calculate_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                           orv_uint64_t length, orv_uint64_t *lengths,
                                                           orv_uint16_t *last_comp, orv_uint16_t *parity_comp);
orv_status_t orv_sam_raid_raid5_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                  orv_uint16_t j, orv_uint64_t length,
                                                                  orv_uint64_t *out);
/* Every component's rows that [offset, offset + length) touches (length 0:
 * the byte at offset; all ones: to the end of the object). */
orv_status_t orv_sam_raid_raid5_calculate_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                          orv_uint64_t offset, orv_uint64_t length,
                                                          orv_sam_calculate_component_range_res_t *res);
orv_status_t orv_sam_raid_raid5_calculate_single_component_range(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                                 orv_uint16_t j, orv_uint64_t offset,
                                                                 orv_uint64_t length, orv_uint64_t *start,
                                                                 orv_uint64_t *part);
/* The range widened to whole stripes; with check set, 1776 for a range
 * past stripe 0 of a growing object. */
orv_status_t orv_sam_raid_raid5_calculate_stripe_boundaries(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                            orv_uint64_t offset, orv_uint64_t length,
                                                            orv_uint32_t check, orv_uint64_t *start,
                                                            orv_uint64_t *out_length);
/* values[n]: the 1-based component numbers in use once the object covers
 * the range (the present parity moves behind new data components). */
orv_status_t orv_sam_raid_raid5_calculate_components_used(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                          orv_uint64_t length, orv_uint16_t c,
                                                          orv_uint16_t *values);
/* The range cut so it ends at a stripe end. */
orv_status_t orv_sam_raid_raid5_calculate_io_size_hint(const orv_agg_layout_hdr_t *hdr, orv_uint64_t offset,
                                                       orv_uint64_t length, orv_uint64_t *hint);
orv_status_t orv_sam_raid_raid5_detect_not_created_comps(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr,
                                                         orv_uint32_t c, orv_uint64_t offset, orv_uint64_t length,
                                                         orv_uint64_t *readable);
orv_status_t orv_sam_raid_raid5_calculate_number_of_stripes(const orv_agg_layout_hdr_t *hdr, orv_uint16_t c,
                                                            orv_uint64_t offset, orv_uint64_t length,
                                                            orv_uint64_t *stripes);
/* The data (not parity) bytes of component a's bytes [offset, offset +
 * length). */
orv_status_t orv_sam_raid_raid5_calculate_how_much_data(const orv_agg_layout_hdr_t *hdr, orv_uint16_t a,
                                                        orv_uint64_t offset, orv_uint64_t length,
                                                        orv_uint64_t *out);
/* The length of unit k of a range of `total` bytes (0: no limit) in units
 * of u bytes. */
orv_uint32_t orv_sam_raid_raid5_expected_length(orv_uint32_t u, orv_uint64_t k, orv_uint64_t total);
