/*
 * The operation-graph machine: fires a graph's nodes level by level,
 * counts their completions, rolls the graph forward or back when a node
 * fails, and at the end runs the roll-back, frees the graph's own
 * allocations and reports its status.
 *
 * A level completes exactly once: the launching pass holds a guard in the
 * head's `num_launched` while it fires the level, and the count is read
 * and the next head chosen only under the graph's lock, so only the party
 * that brings it to 0 moves the graph on. Synchronous completions loop,
 * never recurse. Work functions, `done_cb`, the list's fire-next callback
 * and `undo_func` run without the lock.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

/* Starting call (node the unfired head, status 0): the graph's status when
 * it finished inside the call, 55 while it runs on, 1767 when the head
 * itself went asynchronous. Re-entry (a node whose work returned 55, with
 * its outcome): always 55, the graph's status goes to `done_cb`. */
orv_status_t orv_sam_raid_dag_machine(orv_sam_raid_dag_node_t *node, orv_status_t status);
/* Fires one node: 55 while its work goes on, else its result (the node
 * is then done). */
orv_status_t orv_sam_raid_dag_machine_launch_node(orv_sam_raid_dag_node_t *node);
/* Marks a node done; take_lock false when the graph's lock is held. */
void orv_sam_raid_dag_machine_node_done(orv_sam_raid_dag_node_t *node, orv_status_t status, orv_bool_t take_lock);
