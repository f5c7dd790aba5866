/* Stripe locks (see orv_sam_raid_stripe_lock.h). */
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_trace.h"

orv_sm_range_lock_handle_t orv_sam_raid_lock_handle;

namespace {

constexpr orv_uint32_t SET = ORV_SAM_TRACE_SET_STRIPE_LOCKS;

} // namespace

orv_status_t orv_sam_raid_stripe_lock_acquire(orv_sam_packed_args_t *packed, orv_uint64_t start, orv_uint64_t length,
                                              orv_uint8_t lock_type, orv_sm_range_lock_grant_closure_t grant_cb,
                                              void *arg1, void *arg2, orv_sm_range_lock_id_t *lock_id,
                                              orv_sm_range_lock_id_t *unique_id)
{
    *unique_id = 0;
    orv_status_t rc = orv_sm_range_lock_acquire_extended(&orv_sam_raid_lock_handle, &packed->obj_id, 0, start, length,
                                                         lock_type, 0, 0, 0, grant_cb, arg1, arg2, nullptr, nullptr,
                                                         nullptr, lock_id, unique_id, nullptr);
    orv_sam_trace_64(SET, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_ACQUIRE1, packed->seqnum, start, length, *lock_id,
                     *unique_id);
    orv_sam_trace_64(SET, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_ACQUIRE2, packed->seqnum, (orv_uint64_t)rc);
    if (rc == ORV_OK) {
        ORV_ASSERT((*lock_id) != 0);
        return ORV_E_SAM_LOCK_TAKEN;
    }
    return rc;
}

orv_status_t orv_sam_raid_stripe_lock_release(orv_sam_packed_args_t *packed, orv_uint64_t start, orv_uint64_t length,
                                              orv_sm_range_lock_id_t lock_id)
{
    orv_status_t rc = ORV_OK;
    if (lock_id == 0) {
        const int avail = packed->map_ccaps != nullptr ? (int)packed->map_ccaps->full_map.map_hdr.avail_state : 0;
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "orv_sam: RAID: Did not release stripe lock for object: ~I, RL_ID:~lu packed_args->flags: 0x~x "
                "avail_state: ~d\n",
                &packed->obj_id, (orv_uint64_t)0, packed->flags, avail);
    } else {
        rc = orv_sm_range_lock_release(&orv_sam_raid_lock_handle, &packed->obj_id, start, length, lock_id);
        if (rc == ORV_OK) {
            rc = ORV_E_SAM_LOCK_RELEASED;
        } else {
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "orv_sam: RAID: Failed to release stripe lock for object: ~I, error: ~E\n", &packed->obj_id, rc);
        }
    }
    orv_sam_trace_64(SET, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_RELEASE, packed->seqnum, start, length, lock_id,
                     (orv_uint64_t)rc);
    return rc;
}
