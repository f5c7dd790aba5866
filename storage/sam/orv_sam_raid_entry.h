/*
 * What the storage access manager needs of the RAID engine: its start and
 * stop, the layout table (storage/sam/raid/orv_sam_raid_config.h), the
 * operation entry, the mirrored write, the read-verify-parity hooks and
 * the parity-dirty question. The start, the stop, the table, the entry and
 * the parity-dirty question are the engine's own, as are the mirrored
 * write (one WRITE per component under one stripe lock) and the
 * read-verify-parity frame (storage/sam/raid/orv_sam_raid_rvp.h). Tests
 * install layouts of their own in orv_sam_raid_config and may replace
 * orv_sam_raid_parity_dirty_query.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"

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
/* The mirrored write's start step, run by the engine's start: its item
 * freelist, registered on sl (5 when it cannot be made). */
orv_status_t orv_sam_raid_mirrored_write_init(orv_shutdown_list_t *sl);
orv_status_t orv_sam_raid_resource_set_level(orv_uint32_t level);
/* Whether the write left parity dirty: the storage access manager asks
 * through this pointer, which holds the layouts' answer
 * (orv_sam_raid_check_if_parity_dirty, storage/sam/raid/orv_sam_raid_shared.h)
 * unless a test put another there. */
extern orv_status_t (*orv_sam_raid_parity_dirty_query)(const orv_sam_packed_args_t *packed, orv_bool_t *dirty);
