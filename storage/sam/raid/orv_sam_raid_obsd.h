/*
 * Component object calls: the work functions of the six command nodes
 * (READ, WRITE, WRX, XOR_WRITE, SETATTR, GETATTR). Each turns its node's
 * stripe unit into one object-storage command from the record kept in
 * the node, routes the caller's attribute request (on exactly one
 * command), its changes (once per attribute-storing component) and a new
 * length (once per component), and processes the result: bytes, capacity
 * accounting and failure recording. A read over a buffer with holes is
 * split into one READ per run of buffers, joined under the graph lock.
 *
 * Work functions answer 55 when the command went asynchronous (its
 * callback finishes the node through the graph machine), else the node's
 * status; a command that completes at once never calls back.
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"
#include "storage/sam/raid/orv_sam_raid_dag.h"

enum : orv_status_t { ORV_E_SAM_SHORT_WRITE = 1810 /* "SAM Error: obsd wrote less than expected" */ };

orv_status_t orv_sam_raid_obsd_read(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                    orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_obsd_write(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                     orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_obsd_wrx(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                   orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_obsd_xor_write(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                         orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_obsd_setattr(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                       orv_sam_raid_op_t *raid_op);
orv_status_t orv_sam_raid_obsd_getattr(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                       orv_sam_raid_op_t *raid_op);
/* The work function of read nodes: a plain READ unless the stripe has
 * holes, then one READ per run of buffers. */
orv_status_t orv_sam_raid_obsd_read_with_holes(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                               orv_sam_raid_op_t *raid_op);

/* Completion callbacks (arg1 the request, arg2 the node). */
void orv_sam_raid_obsd_read_cb(orv_obsd_command_t *wire_data, void *packed, void *node, orv_status_t local_status);
void orv_sam_raid_obsd_write_cb(orv_obsd_command_t *wire_data, void *packed, void *node, orv_status_t local_status);
void orv_sam_raid_obsd_wrx_cb(orv_obsd_command_t *wire_data, void *packed, void *node, orv_status_t local_status);
void orv_sam_raid_obsd_xor_write_cb(orv_obsd_command_t *wire_data, void *packed, void *node,
                                    orv_status_t local_status);
void orv_sam_raid_obsd_setattr_cb(orv_obsd_command_t *wire_data, void *packed, void *node, orv_status_t local_status);
void orv_sam_raid_obsd_getattr_cb(orv_obsd_command_t *wire_data, void *packed, void *node, orv_status_t local_status);

/* Result functions: the node's status. */
orv_status_t orv_sam_raid_obsd_read_results(orv_obsd_command_t *wire_data, orv_status_t local_status,
                                            orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);
orv_status_t orv_sam_raid_obsd_write_results(orv_obsd_command_t *wire_data, orv_status_t local_status,
                                             orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);
orv_status_t orv_sam_raid_obsd_wrx_results(orv_obsd_command_t *wire_data, orv_status_t local_status,
                                           orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);
orv_status_t orv_sam_raid_obsd_xor_write_results(orv_obsd_command_t *wire_data, orv_status_t local_status,
                                                 orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);
orv_status_t orv_sam_raid_obsd_setattr_results(orv_obsd_command_t *wire_data, orv_status_t local_status,
                                               orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);
orv_status_t orv_sam_raid_obsd_getattr_results(orv_obsd_command_t *wire_data, orv_status_t local_status,
                                               orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node);

/* Fill-in steps. */
void orv_sam_raid_obsd_populate_read_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit,
                                         orv_obsd_read_t *args, orv_sam_raid_dag_node_t *node);
void orv_sam_raid_obsd_populate_write_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit,
                                          orv_obsd_write_t *args, orv_sam_raid_dag_node_t *node);
void orv_sam_raid_obsd_populate_wrx_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit,
                                        orv_obsd_wrx_t *args, orv_sam_raid_dag_node_t *node);
void orv_sam_raid_obsd_populate_xor_write_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit,
                                              orv_obsd_xor_write_t *args, orv_sam_raid_dag_node_t *node);
void orv_sam_raid_obsd_populate_setattr_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit,
                                            orv_obsd_setattr_t *args, orv_sam_raid_dag_node_t *node);
void orv_sam_raid_obsd_populate_getattr_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit,
                                            orv_obsd_getattr_t *args, orv_sam_raid_dag_node_t *node);

/* Result steps. */
orv_status_t orv_sam_raid_obsd_process_read_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                   orv_status_t status, orv_obsd_read_res_t *res);
orv_status_t orv_sam_raid_obsd_process_write_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                    orv_status_t status, orv_obsd_write_res_t *res);
orv_status_t orv_sam_raid_obsd_process_wrx_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                  orv_status_t status, orv_obsd_wrx_res_t *res);
orv_status_t orv_sam_raid_obsd_process_xor_write_result(orv_sam_packed_args_t *packed,
                                                        orv_sam_raid_dag_node_t *node, orv_status_t status,
                                                        orv_obsd_xor_write_res_t *res);
orv_status_t orv_sam_raid_obsd_process_setattr_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                      orv_status_t status, orv_obsd_setattr_res_t *res);
orv_status_t orv_sam_raid_obsd_process_getattr_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                      orv_status_t status, orv_obsd_getattr_res_t *res);

/* Joins one part of a split read into its parent under the graph lock;
 * *last when it was the last part. */
orv_status_t orv_sam_raid_read_with_holes_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *child,
                                                 orv_status_t status, orv_bool_t *last);
/* A part's completion: continues the graph once, after the last part. */
orv_status_t orv_sam_raid_read_with_holes_cb(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *child,
                                             orv_status_t status);
