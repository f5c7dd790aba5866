/*
 * Grouped RAID-N read stripes. A replicated group (one data unit and
 * max_faults copies) reads one normal copy; a wider group reads each
 * component once per request, the rows where a component holds coding
 * units skipped by discard entries; a degraded read of a stripe whose
 * requested units lie on a lost component reads the stripe's other data
 * units and enough coding units over the lost range [low, high], so that
 * the decode finds that range on every component.
 *
 * Each call makes one stripe from the read at *offset, takes the bytes
 * it covers from data and hands back the rest; *offset moves past them.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_types.h"

/* The read stripe at *offset: 1818 for an encoding other than
 * Reed-Solomon, 1807 when no copy of a replicated read is normal, 5
 * without memory. */
orv_status_t orv_sam_raid_grp_raidn_read_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                       orv_sg_entry_t *data, orv_uint64_t *length,
                                                       orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                       orv_sam_raid_stripe_t **out);

/* Where a read lies in its group: its file offset, the first and last
 * unit of the read in the chunk (or, for one group, in the object), the
 * offset inside the first, the chunk's row and the group's first
 * component. */
typedef struct orv_sam_raid_grp_raidn_read_place_s {
    orv_uint64_t file_offset;
    orv_uint64_t first_unit;
    orv_uint64_t last_unit;
    orv_uint64_t in_unit;
    orv_uint64_t row;
    orv_uint16_t first_comp;
} orv_sam_raid_grp_raidn_read_place_t;

/* The plain read of `length` bytes of data over units first_unit ..
 * last_unit into stripe: one unit per component, a component's later rows
 * appended to its unit, with a discard entry over the rows between where
 * it holds coding units. *rest is what follows in data. */
orv_status_t orv_sam_raid_grp_raidn_standard_read_striping(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                           const orv_sam_raid_grp_raidn_read_place_t *place,
                                                           orv_sg_entry_t *data, orv_uint64_t length,
                                                           orv_sg_entry_t **rest);
