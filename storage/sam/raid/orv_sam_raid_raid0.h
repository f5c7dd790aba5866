/*
 * RAID 0 (layout type 3): an object striped over num_comps components in
 * units of stripe_unit bytes, without redundancy. Byte x lies in row
 * x / (N * U), on component (x / U) mod N, at component offset
 * row * U + x mod U. Reads and writes use the non-redundant graphs; no
 * stripe locks, no parity.
 *
 * n is the number of components the map holds (at most N): before all
 * exist, only the first row can hold data.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_config.h"

/* Zeroes the record and fills the RAID 0 operations. */
void orv_sam_raid_raid0_init_ops_and_params(orv_sam_raid_layout_ops_and_params_t *ops);

/* Component `index`'s length for an object of `length` bytes, with count
 * components present (0: all). */
orv_status_t orv_sam_raid_raid0_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr,
                                                                  orv_uint16_t count, orv_uint16_t index,
                                                                  orv_uint64_t length, orv_uint64_t *out);

/* The stripe builder: one stripe that takes the whole data list from
 * *offset, one unit per component touched, each one range of its
 * component. *rest is always null. */
orv_status_t orv_sam_raid_raid0_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                              orv_sg_entry_t *data, orv_uint64_t *length, orv_uint64_t *offset,
                                              orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out);

/* The layout-independent not-created check with U * n bytes covered; the
 * readable part of a read running into missing components in *readable
 * (when given). */
orv_status_t orv_sam_raid_raid0_detect_not_created_comps(orv_uint16_t stor_op, const orv_agg_layout_hdr_t *hdr,
                                                         orv_uint32_t n, orv_uint64_t offset, orv_uint64_t length,
                                                         orv_uint64_t *readable);
