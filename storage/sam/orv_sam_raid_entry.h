/*
 * What the storage access manager needs of the RAID engine: its start and
 * stop, the layout table (storage/sam/raid/orv_sam_raid_config.h), the
 * operation entry, the mirrored write, the read-verify-parity hooks and
 * the parity-dirty question. The start, the stop, the table and the entry
 * are the engine's own; the mirrored write, read-verify-parity and the
 * parity-dirty question stay doubles (1, pass-through, "clean") until
 * their layouts are in. Tests install layouts of their own in
 * orv_sam_raid_config and may replace orv_sam_raid_check_if_parity_dirty.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_types.h"
#include "storage/sam/raid/orv_sam_raid_config.h"

/* The engine's start and stop (the storage access manager's start runs
 * them; a failed start undoes itself). */
orv_status_t orv_sam_raid_init(void);
void orv_sam_raid_shutdown(void *ignored);

/* One request of a striped or mirrored object: read, write, setattr,
 * verify parity or set length. Without a completion callback the final
 * status; with one 55, and the callback follows. 1 for a layout the
 * engine does not have, 1765 for a read wholly in uncreated components
 * (buffer zeroed, full length), 1776 for such a read that must not be
 * shortened. */
orv_status_t orv_sam_raid_operation(orv_sam_packed_args_t *packed);
orv_status_t orv_sam_raid_mirrored_write(orv_sam_packed_args_t *packed);
/* The mirrored write's start step, run by the engine's start. */
orv_status_t orv_sam_raid_mirrored_write_init(void);
orv_status_t orv_sam_raid_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed);
orv_status_t _orv_sam_raid_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status);
void orv_sam_raid_free_read_checksum(void *checksum);
orv_status_t orv_sam_raid_resource_set_level(orv_uint32_t level);
/* Whether the write left parity dirty. */
extern orv_bool_t (*orv_sam_raid_check_if_parity_dirty)(const orv_sam_packed_args_t *packed);
