/*
 * Grouped RAID-N stripe creation and graph choice: the layout's stripe
 * builder for each operation, and the graph that runs a stripe, chosen by
 * the graph kind its builder gave it (the RAID-N graphs, the RAID 1
 * non-redundant write for a replicated group's write).
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_types.h"

/* READ, WRITE, VERIFY_PARITY and SET_LENGTH each have their builder
 * (orv_sam_raid_grp_raidn_stripe_read.h, _stripe_write.h); other
 * operations 1808; null arguments 7. */
orv_status_t orv_sam_raid_grp_raidn_select_stripe_creation(orv_sam_raid_op_t *raid_op,
                                                           orv_sam_raid_stripe_builder_t *builder);
/* The graph builder of the stripe's kind; 7 for null arguments, 1 for a
 * kind this layout does not build. */
orv_status_t orv_sam_raid_grp_raidn_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                        orv_sam_raid_dag_builder_t *builder);
