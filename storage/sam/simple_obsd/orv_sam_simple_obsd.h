/*
 * The simple-object path: one OSD READ (any mirror of RAID 1, the first
 * stripe unit of a striped file, or a simple file) or one WRITE (simple
 * files) from the command record embedded in the extended request record;
 * and three helpers every component command shares: the option mapping,
 * the cluster tag and the zero-filling of short reads.
 */
#pragma once

#include "storage/sam/orv_sam.h"

orv_status_t orv_sam_simple_obsd_init_on_shutdown_list(orv_shutdown_list_t *sl);

orv_status_t orv_sam_simple_obsd_read(orv_sam_packed_args_t *packed);
orv_status_t orv_sam_simple_obsd_read__results(orv_status_t local_status, orv_obsd_read_res_t *res,
                                               orv_sam_packed_args_t *packed, orv_sam_comp_slot_t *slot);
void orv_sam_simple_obsd_read__cb(orv_obsd_command_t *wire_data, void *packed, void *slot, orv_status_t local_status);
orv_status_t orv_sam_simple_obsd_write(orv_sam_packed_args_t *packed);
orv_status_t orv_sam_simple_obsd_write__results(orv_status_t local_status, orv_obsd_write_res_t *res,
                                                orv_sam_packed_args_t *packed, orv_sam_comp_slot_t *slot);
void orv_sam_simple_obsd_write__cb(orv_obsd_command_t *wire_data, void *packed, void *slot, orv_status_t local_status);

/* Writes the OSD arguments' options (always 0). */
orv_status_t orv_sam_access_flags_to_obsd_options(orv_uint16_t stor_op, orv_uint32_t flags, orv_uint16_t *options);
/* The next cluster tag (wraps at 16 bits). */
orv_uint16_t orv_sam_generate_tag(void);
/* Zeroes what a short read did not return and raises the returned length
 * to the read's; answers the bytes zeroed. */
orv_uint64_t orv_sam_fill_holes_in_buffer_with_zeros(orv_sam_packed_args_t *packed, orv_uint64_t read_length,
                                                     orv_obsd_read_res_t *res, orv_sg_entry_t *sg_list);
