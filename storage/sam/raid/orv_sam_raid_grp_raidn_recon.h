/*
 * Grouped RAID-N reconstruction: rebuilds in place the units of erased
 * components over a component range of one group, stripe by stripe, by
 * Reed-Solomon decoding of the surviving units.
 *
 * The caller gives one scatter-gather list per group component (group
 * order, W of them), each describing that component's bytes of the range:
 * the lists of erased components point at the buffers to fill, a
 * component that takes no part has a null list (a missing data unit then
 * reads as zeros). All lists are cut alike. A refused call (7) writes no
 * byte: the whole walk is checked before the first decode.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_sg.h"

/* Rebuilds [comp_offset, comp_offset + length) of the erased group
 * components. 0 for a zero length; 7 for a null or non-RAID-N header,
 * more erased components than coding units (or than 2), an erased index
 * outside the group, an erased component without list, or lists that are
 * not cut alike or end early; 5 without memory; the decode's failure. */
orv_status_t orv_sam_raid_grp_raidn_recon(const orv_agg_layout_hdr_t *hdr, const orv_uint16_t *erased,
                                          orv_uint16_t num_erased, orv_sg_entry_t **lists, orv_uint16_t width,
                                          orv_uint64_t comp_offset, orv_uint64_t length);

/* The layout record's form (orv_sam_recon): the same arguments in one
 * record. */
typedef struct orv_sam_raid_grp_raidn_recon_args_s {
    const orv_uint16_t *erased;
    orv_uint16_t num_erased;
    orv_sg_entry_t **lists;
    orv_uint16_t width;
    orv_uint64_t comp_offset;
    orv_uint64_t length;
} orv_sam_raid_grp_raidn_recon_args_t;

orv_status_t orv_sam_raid_grp_raidn_recon_slot(const orv_agg_layout_hdr_t *hdr, void *recon_args);
