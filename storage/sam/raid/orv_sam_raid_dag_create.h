/*
 * Making operation graphs: the graph, node and graph-list freelists, the
 * node constructor every graph builder uses, and the graph list of a pass
 * (one graph per stripe, in stripe order).
 *
 * Ownership: a graph, its nodes and its list are registered on the pass's
 * shutdown list when taken; a graph's own shutdown list runs when the
 * graph is done, or else with the pass's list.
 */
#pragma once

#include "common/orv_freelist.h"
#include "storage/sam/raid/orv_sam_raid_dag.h"

extern orv_freelist_params_t orv_sam_raid__dag__fl_param;
extern orv_freelist_params_t orv_sam_raid__dag_node_ext__fl_param;
extern orv_freelist_t *orv_sam_raid_dag_list_freelist;
extern orv_freelist_t *orv_sam_raid_dag_freelist;
extern orv_freelist_t *orv_sam_raid_dag_node_freelist;
extern orv_freelist_t *orv_sam_raid_dag_node_ext_freelist;

/* The four freelists, registered on sl; 5 when one cannot be had. */
orv_status_t orv_sam_raid_dag_init(orv_shutdown_list_t *sl);
void orv_sam_raid_dag_shutdown(void *ignored);

/* Each zeroes what it takes and registers its return on sl; 0 or 5. */
orv_status_t orv_sam_raid_get_dag_list(orv_sam_raid_dag_list_t **out, orv_shutdown_list_t *sl);
/* Also gives the graph a shutdown list of its own, run when it is done or
 * with the pass's list. */
orv_status_t orv_sam_raid_get_dag(orv_sam_raid_dag_t **out, orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_get_dag_node(orv_sam_raid_dag_node_t **out, orv_shutdown_list_t *sl);
/* A command node: cluster size 1, sequence number 0, its command record
 * ready for use. */
orv_status_t orv_sam_raid_get_dag_node_ext(orv_sam_raid_dag_node_t **out, orv_shutdown_list_t *sl);
void orv_sam_raid_return_dag_list(void *item);
void orv_sam_raid_return_dag(void *item);
void orv_sam_raid_return_node(void *item);
/* Runs a graph's own shutdown list if it has not run yet. */
void orv_sam_raid_return_dag_sl_if_possible(void *dag);
void orv_sam_raid_run_dag_shutdown_list(orv_shutdown_list_t *sl);

/* The extension of a command node (types 13 and up). */
inline orv_sam_raid_dag_node_ext_t *orv_sam_raid_node_ext(orv_sam_raid_dag_node_t *node)
{
    return reinterpret_cast<orv_sam_raid_dag_node_ext_t *>(node);
}
inline bool orv_sam_raid_node_is_ext(orv_uint32_t node_type)
{
    return node_type >= ORV_SAM_RAID_MINIMUM_OSD_ACCESS_NODE;
}

/* A node of the graph: a command node for types 13 and up; successor
 * and predecessor arrays inline up to 40 links together, else allocated
 * (and freed with the pass). */
orv_status_t orv_sam_raid_dag_init_node(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t **out,
                                        orv_uint32_t node_type, orv_sam_raid_node_func_t do_func,
                                        orv_uint16_t num_succ, orv_uint16_t num_pred,
                                        orv_sam_raid_stripe_unit_t *stripe_unit, orv_sam_raid_dag_t *dag);
/* A graph of the given type for the stripe, rolled back by the block
 * undo while no commit node has finished. */
orv_status_t orv_sam_raid_new_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe, orv_uint32_t dag_number,
                                  orv_uint32_t type, orv_sam_raid_dag_t **out);
/* A node of the given kind for the unit, with one predecessor and one
 * successor: successor i of upper and predecessor i of lower. */
orv_status_t orv_sam_raid_dag_attach_node(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag,
                                          orv_sam_raid_stripe_unit_t *unit, orv_uint16_t i,
                                          orv_sam_raid_dag_node_t *upper, orv_sam_raid_dag_node_t *lower,
                                          orv_sam_raid_node_func_t func, orv_uint32_t kind);
/* from's successor i is to, to's predecessor j is from. */
inline void orv_sam_raid_dag_link(orv_sam_raid_dag_node_t *from, orv_uint16_t i, orv_sam_raid_dag_node_t *to,
                                  orv_uint16_t j)
{
    from->succ[i] = to;
    to->pred[j] = from;
}
/* Changes the node's link counts (links kept up to the smaller counts). */
orv_status_t orv_sam_raid_dag_modify_parent_child_count(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t *node,
                                                         orv_uint16_t num_succ, orv_uint16_t num_pred);
/* Whether the node's links live in its inline array. */
inline bool orv_sam_raid_node_links_inline(const orv_sam_raid_dag_node_t *node)
{
    return node->num_succ == 0 ? node->num_pred == 0 || node->pred == node->links : node->succ == node->links;
}

/* The graph list of the pass: a graph per stripe, through the layout's
 * graph selection. */
orv_status_t orv_sam_raid_dag_list_create(orv_sam_raid_op_t *raid_op);
