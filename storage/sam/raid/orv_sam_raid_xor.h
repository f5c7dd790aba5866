/*
 * Parity work of graph nodes: the XOR of a full stripe into its parity
 * unit, the XOR after the reads of small and reconstruct writes and
 * degraded reads, the parity comparison of a verify, and the buffer XORs
 * they share. The XOR and compare nodes run after the levels that fill
 * their buffers, so they take no lock on them.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_dag.h"

/* dst ^= src over len bytes: words where the two are equally aligned. */
void orv_sam_raid_xor_buffer(void *dst, const void *src, orv_uint32_t len);
/* len a multiple of 4. */
void orv_sam_raid_xor_word_buffer(void *dst, const void *src, orv_uint32_t len);
void orv_sam_raid_xor_byte_buffer(void *dst, const void *src, orv_uint32_t len);
/* XORs length bytes of src (from src_offset) into dst (from dst_offset),
 * piece by piece across both lists; *left is what did not fit (a list
 * ended). */
orv_status_t orv_sam_raid_xor_sg_entries(orv_sg_entry_t *dst, orv_uint64_t dst_offset, orv_sg_entry_t *src,
                                         orv_uint64_t src_offset, orv_uint64_t length, orv_shutdown_list_t *sl,
                                         orv_uint64_t *left);

/* XOR node: the stripe's data units into the node's (parity) unit. */
orv_status_t orv_sam_raid_xor(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                              orv_sam_raid_op_t *raid_op);
/* The other units' read-back (and, after a read node, their data) into
 * the node's unit. */
orv_status_t orv_sam_raid_xor_after_read(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                         orv_sam_raid_op_t *raid_op);
/* XOR after read, then the unit's old data into its new. */
orv_status_t orv_sam_raid_small_write_xor(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                          orv_sam_raid_op_t *raid_op);
/* Verify node: computed parity (first buffer) against the stored parity
 * (second); a mismatch clears the result's parity_ok and sends the
 * conditional node two levels below down its correcting branch. */
orv_status_t orv_sam_raid_compare_parity(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                         orv_sam_raid_op_t *raid_op);

/* Whether a verify copies its stripe's buffers even when parity matched. */
orv_bool_t orv_sam_raid_need_to_copy_parity_info(const orv_sam_packed_args_t *packed);
/* Copies the read-back buffers of the node's stripe, data units first. */
void orv_sam_raid_cp_parity_info(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                 orv_sam_parity_info_t *info);
