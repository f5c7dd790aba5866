/*
 * Stripe locks: byte-range locks on the aggregated object, in the one
 * process-wide range-lock table of the engine, keyed by the request's
 * object id. Conflicting requests wait in request order and are granted
 * through their grant callback.
 */
#pragma once

#include "storage/sm/common/orv_sm_range_lock.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

/* The engine's lock table (created by the engine's start). */
extern orv_sm_range_lock_handle_t orv_sam_raid_lock_handle;

/* 1763 when granted at once; 55 when queued (grant_cb is called once with
 * (arg1, arg2, lock id, unique id, status)); any other failure as is. */
orv_status_t orv_sam_raid_stripe_lock_acquire(orv_sam_packed_args_t *packed, orv_uint64_t start, orv_uint64_t length,
                                              orv_uint8_t lock_type, orv_sm_range_lock_grant_closure_t grant_cb,
                                              void *arg1, void *arg2, orv_sm_range_lock_id_t *lock_id,
                                              orv_sm_range_lock_id_t *unique_id);
/* 1764 when released; lock id 0 is logged and counts as done (0); a
 * failed release is logged and returned. */
orv_status_t orv_sam_raid_stripe_lock_release(orv_sam_packed_args_t *packed, orv_uint64_t start, orv_uint64_t length,
                                              orv_sm_range_lock_id_t lock_id);
