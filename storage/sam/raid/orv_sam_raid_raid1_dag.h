/*
 * Graphs that copy data without computing parity, and the RAID 1 replica
 * checks: the non-redundant read and write graphs every layout uses for
 * plain component reads and writes, the two-copy mirrored write of a
 * two-component RAID 5 object, and the RAID 1 verify-parity graph, which
 * reads every replica, compares them and may rewrite the deviating ones.
 *
 * Verify-parity correction modes: 0 none, 1 the devices the caller names,
 * 2 majority (unit 0 when no two replicas agree), 3 majority or nothing.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

enum : orv_status_t {
    ORV_E_SAM_PARITY_MISMATCH = 1816,      /* "SAM Error: Parity does not match XOR of data" */
    ORV_E_SAM_TOO_MANY_CORRUPTIONS = 1817, /* "SAM Error: Unable to auto-correct due to too many apparent corruptions" */
};

/* The request flag that dumps the replicas even when they agree. */
inline constexpr orv_uint32_t ORV_SAM_RAID_F_DUMP_REPLICAS = 0x1000000;

/* READ, WRITE and VERIFY_PARITY graphs of a RAID 1 stripe; 7 otherwise. */
orv_status_t orv_sam_raid_raid1_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                    orv_sam_raid_dag_builder_t *out);

/* Graph builders: 0, or the first failure (what was built stays on the
 * pass's shutdown list). */
orv_status_t orv_sam_raid_raid1_create_mirrored_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                          orv_uint32_t dag_number, orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raid1_create_nonredundant_write_dag(orv_sam_raid_op_t *raid_op,
                                                              orv_sam_raid_stripe_t *stripe, orv_uint32_t dag_number,
                                                              orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raid1_create_nonredundant_read_dag(orv_sam_raid_op_t *raid_op,
                                                             orv_sam_raid_stripe_t *stripe, orv_uint32_t dag_number,
                                                             orv_sam_raid_dag_t **out);
orv_status_t orv_sam_raid_raid1_create_verify_parity_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out);

/* The VERIFY_PARITY node's work: compares the replicas read, clears the
 * result's parity_ok when they differ, dumps them when asked, and points
 * the correction branch's WRITE nodes at what to rewrite. Differing
 * replicas are not a failure: 0, or 5 when its work arrays cannot be had. */
orv_status_t orv_sam_raid_raid1_verify_parity(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                              orv_sam_raid_op_t *raid_op);
