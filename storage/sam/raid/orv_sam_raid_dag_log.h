/*
 * Debug output of operation graphs: a graph level by level, one node,
 * and the stripe of a parity mismatch. The stripe's buffers go to files
 * only in debug builds and only below the configured directory
 * `orv_sam_raid_stripe_dump_dir` (none: no files); a request's directory
 * must be relative and free of "..".
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

extern const char *orv_sam_raid_stripe_dump_dir;

/* flags bit 0: each node's line. */
void orv_sam_raid_dag_log_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, orv_uint32_t flags);
void orv_sam_raid_dag_log_node(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t *node, orv_uint32_t flags);
/* The units of node's stripe and the node's two buffers. */
void orv_sam_raid_trace_all_nodes(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);
/* Whether a request's dump directory may be used below the configured one. */
orv_bool_t orv_sam_raid_dump_dir_is_safe(const char *dir);
