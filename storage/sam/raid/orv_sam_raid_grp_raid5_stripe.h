/*
 * Grouped RAID 5 stripes: each call makes the stripes of the one chunk in
 * which the request's offset lies, by handing the chunk's part of the
 * request to the RAID 5 stripe builder (the RAID 1 builder for a group of
 * two) under the group's header and component view, then moving the
 * stripes to the group's components and the chunk's row. The graphs and
 * the read-verify-parity steps are the group's RAID 5 (or RAID 1) ones.
 *
 * The operation's header and component view are borrowed and always put
 * back before a call returns.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_types.h"

/* READ, WRITE and VERIFY_PARITY: the stripe builder; SET_LENGTH: the
 * set-length builder; other operations 1808. */
orv_status_t orv_sam_raid_grp_raid5_select_stripe_creation(orv_sam_raid_op_t *raid_op,
                                                           orv_sam_raid_stripe_builder_t *builder);
/* The stripes of the chunk at *offset; *offset moves past what they
 * cover, *rest is the data beyond them and *length drops by what they
 * covered of a request without data. */
orv_status_t orv_sam_raid_grp_raid5_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                  orv_sg_entry_t *data, orv_uint64_t *length, orv_uint64_t *offset,
                                                  orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out);
/* The stripe that holds the new end *length of the object; *length
 * becomes 0. */
orv_status_t orv_sam_raid_grp_raid5_set_length_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                             orv_sg_entry_t *data, orv_uint64_t *length,
                                                             orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                             orv_sam_raid_stripe_t **out);
/* RAID 1 graphs for a mirror stripe, RAID 5 graphs otherwise, under the
 * group header. */
orv_status_t orv_sam_raid_grp_raid5_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                        orv_sam_raid_dag_builder_t *builder);

/* A verified read's check buffer: the bytes of the last stripe's parity
 * the read covers, a stripe unit for each other stripe. 1 for a map of
 * another layout, 5 without memory. */
orv_status_t orv_sam_raid_grp_raid5_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed);
/* The RAID 1 comparison for mirrored groups, the RAID 5 one otherwise. */
orv_status_t orv_sam_raid_grp_raid5_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status);
