/*
 * The common work functions of graph nodes: the block node that takes
 * the stripe lock (and its undo), the terminate node that releases it or
 * keeps it to the end of the pass, and the node that gathers a full-write
 * stripe's data for the one delayed write per component.
 *
 * Lock modes: 17 shared (a degraded read or a parity verify), 33 for a
 * write or a set length on a normal map, 32 on a degraded one.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

enum : orv_uint8_t {
    ORV_SAM_RAID_LOCK_READ = 17,
    ORV_SAM_RAID_LOCK_WRITE_DEGRADED = 32,
    ORV_SAM_RAID_LOCK_WRITE = 33,
};

/* The acquire the block node calls (tests watch the modes through it). */
extern orv_status_t (*orv_sam_raid_block_lock_acquire)(orv_sam_packed_args_t *packed, orv_uint64_t start,
                                                       orv_uint64_t length, orv_uint8_t lock_type,
                                                       orv_sm_range_lock_grant_closure_t grant_cb, void *arg1,
                                                       void *arg2, orv_sm_range_lock_id_t *lock_id,
                                                       orv_sm_range_lock_id_t *unique_id);

orv_status_t orv_sam_raid_dag_block_do_func(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                            orv_sam_raid_op_t *raid_op);
/* A graph's undo when it ends rolled back: releases a held stripe lock. */
orv_status_t orv_sam_raid_dag_block_undo_func(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *head);
orv_status_t orv_sam_raid_dag_terminate_do_func(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                orv_sam_raid_op_t *raid_op);
/* The stripe lock's grant: resumes the graph at its block node. */
void orv_sam_raid_range_lock_cb(void *packed, void *node, orv_sm_range_lock_id_t lock_id,
                                orv_sm_range_lock_id_t lock_token, orv_status_t status);
orv_status_t orv_sam_raid_dag_delay_obsd_for_full_write_optimization_op(orv_sam_packed_args_t *packed,
                                                                        orv_sam_raid_dag_node_t *node,
                                                                        orv_sam_raid_op_t *raid_op);
