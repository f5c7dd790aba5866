/*
 * Data-in blocks: a data block (orv_obsd_data_block_get) sized for the
 * attributes a request returns plus a per-command header, and the parse
 * that decodes the returned-attribute list from it and releases it. The
 * headers follow the response layouts: GETATTR's list starts at 4 (after
 * its length word), WRITE's at 16 (12 parameter bytes and the length
 * word), READ's at 8 (the returned length and the length word).
 *
 * The partial-read parse takes the attributes a READ returned with its
 * data: from res_buffer after a whole transfer, else through the data-in
 * list after the bytes returned (which it then zeroes up to the length
 * asked), and releases the data-in list and res_buffer's block.
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"

/* The block, or null (its size is logged when it cannot be computed). */
void *orv_obsd_data_in_alloc(const orv_sm_attr_spec_t *spec, orv_uint32_t extra, orv_uint32_t *size);
void *orv_obsd_data_in_alloc_getattr(const orv_sm_attr_spec_t *spec, orv_uint32_t *size);
void *orv_obsd_data_in_alloc_write(const orv_sm_attr_spec_t *spec, orv_uint32_t *size);
void *orv_obsd_data_in_alloc_read(const orv_sm_attr_spec_t *spec, orv_uint32_t *size);

/* Decode the list from start (22 when it lies past size), release the
 * block in every case (*block null afterwards). */
orv_status_t orv_obsd_data_in_parse_and_free(void **block, orv_uint32_t size, orv_uint32_t start,
                                             const orv_stor_obj_id_t *addressed, const orv_sm_attr_spec_t *spec,
                                             orv_sm_attr_set_t *set, orv_stor_obj_type_t type);
orv_status_t orv_obsd_data_in_parse_and_free_getattr(void **block, orv_uint32_t size,
                                                     const orv_stor_obj_id_t *addressed,
                                                     const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set,
                                                     orv_stor_obj_type_t type);
orv_status_t orv_obsd_data_in_parse_and_free_write(void **block, orv_uint32_t size, const orv_stor_obj_id_t *addressed,
                                                   const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set);
orv_status_t orv_obsd_data_in_parse_and_free_read(void **block, orv_uint32_t size, const orv_stor_obj_id_t *addressed,
                                                  const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set);

/* A READ's returned attributes into ret_attributes (22 when the list is
 * longer than the space it had, 5 without memory for its copy). */
orv_status_t orv_obsd_data_in_parse_and_free_partial_read(orv_obsd_command_t *wire_data);

/* The attribute block (its length word, then the set) read out of the
 * record's data-in list at offset off: 22 when the list ends first or
 * the block claims more than avail, 5 without memory for its copy. */
orv_status_t orv_obsd_data_in_attrs_from_sg(const orv_obsd_command_t *wire_data, orv_uint64_t off, orv_uint32_t avail,
                                            const orv_sm_attr_spec_t *spec, orv_stor_obj_type_t type,
                                            orv_sm_attr_set_t *target);
/* len bytes of the data-in list from offset off: 22 when it ends first. */
orv_status_t orv_obsd_data_in_copy_out(const orv_obsd_command_t *wire_data, orv_uint64_t off, orv_uint32_t len,
                                       void *dst);
