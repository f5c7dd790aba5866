/*
 * The RAID 5 graphs and their choice per stripe: the null graph of a
 * stripe without data, the small write (old data and parity read back),
 * the reconstruct write (the rest of the row read), the full-stripe write
 * (parity from the new data alone, the writes gathered per component for
 * one delayed write each), the degraded read (the lost unit rebuilt from
 * the others and the parity), the parity verification and the set length
 * (the parity of the cut stripe rebuilt). Two-component objects and
 * degraded writes whose parity is lost take the non-redundant and
 * mirrored graphs; those choices hold the stripe lock from the choice on.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

/* The graph builder for one RAID 5 stripe; 7 for an operation the layout
 * does not run. May take the stripe lock (waiting for it). */
orv_status_t orv_sam_raid_raid5_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                    orv_sam_raid_dag_builder_t *out);

/* Graph builders: 0, or the first failure (what was built stays on the
 * pass's shutdown list). */
orv_status_t orv_sam_raid_create_null_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                          orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_create_small_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                 orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_create_full_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_create_reconstruct_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                       orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_create_degraded_read_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                   orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_create_verify_parity_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                   orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_create_set_length_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                orv_uint32_t dag_number, orv_sam_raid_dag_t **out);

/* A work buffer of one stripe unit for unit, on sl, aligned like the
 * stripe's data. */
orv_status_t orv_sam_raid_raid5_prepare_stripe_unit_buffer(orv_sam_raid_op_t *raid_op, orv_shutdown_list_t *sl,
                                                           orv_sam_raid_stripe_t *stripe,
                                                           orv_sam_raid_stripe_unit_t *unit);

/* The stripe-lock acquire of graph choice (tests watch it here): as
 * orv_sam_raid_stripe_lock_acquire. */
extern orv_status_t (*orv_sam_raid_raid5_choice_lock_acquire)(orv_sam_packed_args_t *packed, orv_uint64_t start,
                                                              orv_uint64_t length, orv_uint8_t lock_type,
                                                              orv_sm_range_lock_grant_closure_t grant_cb,
                                                              void *arg1, void *arg2,
                                                              orv_sm_range_lock_id_t *lock_id,
                                                              orv_sm_range_lock_id_t *unique_id);
