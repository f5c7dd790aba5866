/*
 * The grouped RAID-N graphs and their Reed-Solomon nodes. A stripe of
 * stripe_width units holds k = stripe_width - m data units and m (1 or 2)
 * coding units; a unit's place in the code is its code index, from its
 * map index, the stripe's first component and its rotation. The nodes
 * walk the stripe in slivers: the longest byte runs over which every
 * unit's buffer is contiguous, so one call of the arithmetic covers one
 * pointer per unit.
 *
 * Graphs: standard read, degraded read (rebuilds lost data from the
 * others), small write (coding updated from old and new data), large write
 * (the untouched data read back), full write (delayed or immediate),
 * verify parity (compare, with correction modes 1 named components, 2 the
 * coding units, 3 locate and correct one bad unit) and set length.
 *
 * Erased lists: at most four code indexes of each kind per stripe; a
 * stripe with more is refused with 7 (the decoder rebuilds at most two).
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

/* Erased units of one kind a stripe may carry. */
inline constexpr orv_uint32_t ORV_SAM_RAID_RAIDN_MAX_ERASED = 4;

/* One unit's range in a sliver walk (zeroed before use). */
typedef struct orv_sam_raid_raidn_sliver_comp_s {
    orv_uint64_t comp_offset;  /* next byte of the range on the component */
    orv_sg_entry_t *sg_entry;  /* the current entry */
    orv_uint32_t sg_offset;    /* bytes used of it */
    orv_uint32_t sg_length;    /* bytes left in it */
    orv_uint32_t comp_length;  /* bytes left of the range */
    orv_uint32_t present;
} orv_sam_raid_raidn_sliver_comp_t;

/* The unit's code index in its stripe (data 0..k-1, coding k..). */
orv_uint16_t orv_sam_raid_raidn_code_index(const orv_sam_raid_stripe_t *stripe,
                                           const orv_sam_raid_stripe_unit_t *unit);

/* Fills comp1 (first ranges) and comp2 (second ranges), either may be
 * null, stripe_width entries each, indexed by code index; the erased
 * units' data code indexes and coding indexes into the lists (room for
 * ORV_SAM_RAID_RAIDN_MAX_ERASED each). 7 when a list would overflow. */
orv_status_t orv_sam_raid_raidn_setup_sliver(orv_uint8_t m, orv_sam_raid_stripe_t *stripe,
                                             orv_sam_raid_raidn_sliver_comp_t *comp1,
                                             orv_sam_raid_raidn_sliver_comp_t *comp2, orv_uint32_t *erased_data_count,
                                             int *erased_data, orv_uint32_t *erased_code_count, int *erased_code);
/* The next sliver: *offset and *length (at most the *length given; 0 when
 * the walk is over), the pointers of the units it covers by code index
 * (null for units starting later and for holes). */
orv_status_t orv_sam_raid_raidn_next_sliver(orv_sam_raid_stripe_t *stripe, orv_sam_raid_raidn_sliver_comp_t *comp1,
                                            orv_sam_raid_raidn_sliver_comp_t *comp2, orv_uint64_t *offset,
                                            orv_uint32_t *length, orv_byte_t **ptrs1, orv_byte_t **ptrs2);

/* Graph builders: 0, or the first failure (what was built stays on the
 * pass's shutdown list). */
orv_status_t orv_sam_raid_raidn_create_standard_read_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raidn_create_degraded_read_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raidn_create_small_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                       orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raidn_create_large_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                       orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
/* Delayed (16) or immediate (17) by the stripe's dag_type. */
orv_status_t orv_sam_raid_raidn_create_full_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                      orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
/* With (18) or without (19) the correcting branch, by dag_type. */
orv_status_t orv_sam_raid_raidn_create_verify_parity_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raidn_create_set_length_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                      orv_uint32_t dag_number, orv_sam_raid_dag_t **out);

/* Reed-Solomon node work: 0, 5 without memory for the work arrays, 7 for
 * an erased list that overflows, or the arithmetic's first failure. */
orv_status_t orv_sam_raid_raidn_degraded_read_reed_sol_decode(orv_sam_packed_args_t *packed,
                                                              orv_sam_raid_dag_node_t *node,
                                                              orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_raidn_small_write_reed_sol_encode(orv_sam_packed_args_t *packed,
                                                            orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_raidn_large_write_reed_sol_encode(orv_sam_packed_args_t *packed,
                                                            orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_raidn_full_write_reed_sol_encode(orv_sam_packed_args_t *packed,
                                                           orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *raid_op);
/* A mismatch clears the result's consistent word; kind 18 may then add
 * the correcting branch below the conditional node. Corruption mode 3
 * cannot place sets the request's result status to 1817 and succeeds. */
orv_status_t orv_sam_raid_raidn_verify_parity_reed_sol_compare(orv_sam_packed_args_t *packed,
                                                               orv_sam_raid_dag_node_t *node,
                                                               orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_raidn_set_length_reed_sol_encode(orv_sam_packed_args_t *packed,
                                                           orv_sam_raid_dag_node_t *node, orv_sam_raid_op_t *raid_op);
