/* Stripe locks (see orv_sam_raid_stripe_lock.h). */
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

#include <atomic>
#include <new>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/orv_sam_trace.h"

orv_sm_range_lock_handle_t orv_sam_raid_lock_handle;

namespace {

constexpr orv_uint32_t STRIPE_LOCK_SET = ORV_SAM_TRACE_SET_STRIPE_LOCKS;
constexpr orv_mem_pool_id_t STRIPE_LOCK_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

/* A request asked with a grant closure: the table calls the closure inline
 * when the lock is free (and answers 55), later when it is queued. The
 * grant is the acquirer's to report while it is still inside the call, the
 * caller's callback's once the call has answered 55; whichever side moves
 * `state` from INSIDE decides, and the other frees the record. */
enum : int { INSIDE, GRANTED_INSIDE, RETURNED };

struct pending_grant {
    std::atomic<int> state;
    orv_sm_range_lock_grant_closure_t grant_cb;
    void *arg1, *arg2;
    orv_sm_range_lock_id_t lock_id, unique_id;
    orv_status_t status;
};

void grant_trampoline(void *data1, void *, orv_sm_range_lock_id_t lock_id, orv_sm_range_lock_id_t unique_id,
                      orv_status_t status)
{
    auto *g = static_cast<pending_grant *>(data1);
    g->lock_id = lock_id;
    g->unique_id = unique_id;
    g->status = status;
    int inside = INSIDE;
    if (g->state.compare_exchange_strong(inside, GRANTED_INSIDE))
        return; /* the acquirer reports it */
    g->grant_cb(g->arg1, g->arg2, lock_id, unique_id, status);
    g->~pending_grant();
    orv_free(g, sizeof *g, STRIPE_LOCK_POOL);
}

} // namespace

orv_status_t orv_sam_raid_stripe_lock_acquire(orv_sam_packed_args_t *packed, orv_uint64_t start, orv_uint64_t length,
                                              orv_uint8_t lock_type, orv_sm_range_lock_grant_closure_t grant_cb,
                                              void *arg1, void *arg2, orv_sm_range_lock_id_t *lock_id,
                                              orv_sm_range_lock_id_t *unique_id)
{
    *unique_id = 0;
    *lock_id = 0;
    auto *g = static_cast<pending_grant *>(orv_malloc(sizeof(pending_grant), STRIPE_LOCK_POOL));
    if (g == nullptr)
        return ORV_E_NOMEM;
    new (g) pending_grant{{INSIDE}, grant_cb, arg1, arg2, 0, 0, ORV_OK};
    /* With the closure a conflicting request is queued, never waited for
     * in this thread (a dispatch or completion thread). */
    orv_sm_range_lock_id_t rid = 0, ruid = 0;
    orv_status_t rc = orv_sm_range_lock_acquire_extended(
        &orv_sam_raid_lock_handle, &packed->obj_id, ORV_SM_RANGE_LOCK_OPT_CLOSURE, start, length, lock_type, 0, 0, 0,
        grant_trampoline, g, nullptr, nullptr, nullptr, nullptr, &rid, &ruid, nullptr);
    bool keep = false;
    if (rc == ORV_E_SM_LOCK_PENDING) {
        int inside = INSIDE;
        if (g->state.compare_exchange_strong(inside, RETURNED)) {
            keep = true; /* queued: the callback comes later */
        } else {
            /* Granted (or refused) inside the call. */
            rc = g->status;
            *lock_id = g->lock_id;
            *unique_id = g->unique_id;
        }
    }
    if (!keep) {
        g->~pending_grant();
        orv_free(g, sizeof *g, STRIPE_LOCK_POOL);
    }
    /* A queued request's ids are the grant's to write (on another thread). */
    orv_sam_trace_64(STRIPE_LOCK_SET, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_ACQUIRE1, packed->seqnum, start, length,
                     keep ? 0 : *lock_id, keep ? 0 : *unique_id);
    orv_sam_trace_64(STRIPE_LOCK_SET, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_ACQUIRE2, packed->seqnum, (orv_uint64_t)rc);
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
    orv_sam_trace_64(STRIPE_LOCK_SET, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_RELEASE, packed->seqnum, start, length,
                     lock_id, (orv_uint64_t)rc);
    return rc;
}
