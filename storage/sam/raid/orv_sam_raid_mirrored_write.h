/*
 * The mirrored write's engine (entry and start step in
 * storage/sam/orv_sam_raid_entry.h): one item per write, a state machine
 * that prepares one WRITE per component, takes the stripe lock, issues
 * the commands, waits for the last completion, releases the lock and
 * folds the outcome into the write's result.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_thread.h"
#include "storage/sam/orv_sam.h"
#include "storage/sm/common/orv_sm_range_lock.h"

extern orv_freelist_t *orv_sam_raid_mirrored_write_freelist;
extern orv_freelist_params_t orv_sam_raid_mirrored_write_freelist_param;

/* Engine states. */
enum : orv_uint32_t {
    ORV_SAM_RAID_MW_PREPARE = 0,
    ORV_SAM_RAID_MW_LOCK = 1,
    ORV_SAM_RAID_MW_LOCKED = 2,
    ORV_SAM_RAID_MW_ISSUE = 3,
    ORV_SAM_RAID_MW_WAIT = 4,
    ORV_SAM_RAID_MW_UNLOCK = 5,
    ORV_SAM_RAID_MW_DONE = 6,
};

typedef struct orv_sam_raid_mirrored_write_item_s {
    void *link; /* the freelist's while the item is cached */
    orv_mutex_t lock;
    orv_cond_t cond;
    orv_uint32_t done;
    orv_uint32_t in_flight; /* every component and the issuing thread */
    orv_status_t status; /* the first error */
    orv_uint64_t lock_start, lock_count;
    orv_sm_range_lock_id_t lock_id, lock_handle;
    orv_sam_obsd_cmd_t **cmds;
    orv_uint32_t count;
    orv_uint32_t state;
} orv_sam_raid_mirrored_write_item_t;

/* Runs from the item's state; 55 while commands or the lock are awaited. */
orv_status_t orv_sam_raid_mirrored_write_engine(orv_sam_packed_args_t *packed, orv_sam_raid_mirrored_write_item_t *item,
                                                orv_status_t status);
/* Re-entry from a completion: finishes an asynchronous request through
 * its callback, or wakes the waiting caller. */
void orv_sam_raid_mirrored_write_engine__reenter_engine(orv_sam_packed_args_t *packed,
                                                         orv_sam_raid_mirrored_write_item_t *item,
                                                         orv_status_t status);
/* The stripe lock's grant (a range-lock grant closure). */
void orv_sam_raid_mirrored_write_stripe_lock_closure(void *packed, void *item, orv_sm_range_lock_id_t lock_id,
                                                     orv_sm_range_lock_id_t lock_handle, orv_status_t status);
/* One component command's completion (a command callback). */
void orv_sam_raid_mirrored_write_obsd_closure(orv_obsd_command_t *cmd, void *packed, void *item,
                                              orv_status_t status);
/* Folds command i's outcome into the item and the result; *last when it
 * was the last in flight. */
void orv_sam_raid_mirrored_write_process_obsd(orv_sam_packed_args_t *packed, orv_sam_raid_mirrored_write_item_t *item,
                                              orv_uint32_t index, orv_status_t status, orv_bool_t *last);
