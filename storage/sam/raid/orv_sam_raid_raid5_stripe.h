/*
 * RAID 5 stripes: the stripe builder of reads, writes and parity
 * verifications, and the one of set lengths. Grouped RAID 5 builds its
 * stripes through both.
 *
 * A stripe's units are its data units in component order from the one
 * after the parity, each one range of its component with the caller's
 * bytes hung on it (nothing is copied), and one parity unit. A plain read
 * of a normal object packs every following row of the segment into one
 * stripe record: each component's unit then runs over several rows, and
 * the rows where it holds parity are holes the reads skip (or, when the
 * read verifies parity, slices of the request's parity buffer). A write
 * that reaches a component that is not normal puts that unit's bytes in
 * an extra stripe of their own, ahead of the stripe, whose parity covers
 * just them; the stripe keeps an empty unit there and goes on after it.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_types.h"

/* The stripe builder of READ, WRITE and VERIFY_PARITY (the layout's
 * stripe_create slot): the stripe at *offset (and an extra stripe ahead
 * of it, chained by `next`); advances *offset, hands back the data not
 * used in *rest, and for a verify lowers *length. 7 for a layout of fewer
 * than two or more than 255 components, 1776 for a stripe past stripe 0
 * of a growing object. */
orv_status_t orv_sam_raid_raid5_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                              orv_sg_entry_t *data, orv_uint64_t *length, orv_uint64_t *offset,
                                              orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out);
/* The stripe that holds the new end of the object (raid_op->length) and
 * its units' new lengths; sets *length to 0. */
orv_status_t orv_sam_raid_raid5_set_length_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                         orv_sg_entry_t *data, orv_uint64_t *length,
                                                         orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                         orv_sam_raid_stripe_t **out);
/* A unit of component comp without data, of `length` bytes at the
 * stripe's row. */
orv_status_t orv_sam_raid_raid5_create_stripe_unit(orv_sam_raid_op_t *raid_op, orv_uint16_t comp,
                                                   orv_sam_raid_stripe_t *stripe, orv_sam_raid_stripe_unit_t **out,
                                                   orv_uint32_t length);
