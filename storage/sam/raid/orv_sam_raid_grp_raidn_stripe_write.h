/*
 * Grouped RAID-N stripes of the operations that change or check parity:
 * writes, parity verification and length changes. Each call makes one
 * stripe of the group and row in which the caller's position lies, with
 * its data units first and its max_faults coding units chained from
 * `parity_units`, chooses the stripe's graph kind and fills its lock.
 *
 * Placement is the layout's (orv_sam_raid_grp_raidn.h): stripe width W,
 * D = W - F data units, F coding units directly after the stripe's last
 * data unit, the rotation restarting in every chunk. All three take the
 * stripe-builder arguments (orv_sam_raid_types.h); a layout whose encoding
 * is not Reed-Solomon answers 1818.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_types.h"

/* One write stripe at *offset, never crossing the stripe's end: a
 * replicated group (W = F + 1) writes the same bytes to every copy (graph
 * kind 2); otherwise the stripe is a full write (16 delayed, 17
 * immediate), a large write (15: untouched data units are read) or a
 * small write (14: old data and coding read back). *offset and *rest move
 * past the bytes taken. */
orv_status_t orv_sam_raid_grp_raidn_write_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                        orv_sg_entry_t *data, orv_uint64_t *length,
                                                        orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                        orv_sam_raid_stripe_t **out);

/* The whole stripe stripe_index, every unit read back through its second
 * range (kind 18 when the request corrects, 19 when it only checks);
 * *offset and *length move to the stripe's end. A stripe beyond what a
 * partially created object holds makes no stripe (*out null) and moves
 * them to the end of the range. */
orv_status_t orv_sam_raid_grp_raidn_verify_parity_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                                orv_sg_entry_t *data, orv_uint64_t *length,
                                                                orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                                orv_sam_raid_stripe_t **out);

/* The stripe that holds the new last byte *length - 1 (kind 20; the
 * stripe index passed is not used: an end on a stripe boundary belongs to
 * the stripe before it): the data units that still hold bytes are read
 * back and every coding unit is rewritten; *length becomes 0. 7 for a new
 * length of 0. */
orv_status_t orv_sam_raid_grp_raidn_set_length_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                             orv_sg_entry_t *data, orv_uint64_t *length,
                                                             orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                             orv_sam_raid_stripe_t **out);
