/*
 * Realm statfs (the mount point's cached figures with their background or
 * synchronous refresh, one refresh per mount point) and volume statfs
 * (one object's volume through the statfs cache).
 */
#include "fs/client/orv_fs_client_llapi_realm_statfs.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_statfs_cache.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "timerq/orv_timer_queue.h"

namespace {

constexpr orv_uint32_t TRACE_SET = 16;

// Both statfs paths read the time through this pointer, so a replaced clock governs the age checks
// and the refresh stamps alike.
orv_fs_client_llapi_statfs_clock_t clock_now = orv_sys_gettime;

/* Whether now is before since + seconds (whole seconds). The age is taken
 * modulo 2^32, as the seconds are kept: right across the clock's wrap, and
 * figures from "the future" (a clock set back) are old, not fresh until
 * the clock passes them again. */
bool before(const orv_timespec_t &now, const orv_timespec_t &since, orv_uint32_t seconds)
{
    // With since at 4294967290 and now at 5, the difference is 11 seconds. With since at 110 and
    // now set back to 100, it is 4294967286, which is older than any ordinary window. A window of
    // 0 makes the answer false for every age.
    return (orv_uint32_t)(now.ts_sec - since.ts_sec) < seconds;
}

// The fill callback runs with the spinlock held, so that it sees the figures of one refresh and
// not a mix of two. It must therefore be short and must not sleep.
void fill_cached(orv_fs_client_llapi_realm_mountpoint_t *mp, void *result, orv_fs_client_llapi_statfs_fill_t fill)
{
    orv_spinlock_lock(&mp->statfs_spinlock);
    fill(mp, result);
    orv_spinlock_unlock(&mp->statfs_spinlock);
}

void end_refresh(orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    // The mark is cleared under the mutex that the waiters hold while they test it, so a wakeup
    // can't slip in between their test and their wait. It is a broadcast since several callers may
    // be waiting.
    orv_mutex_lock(&mp->mountpoint_lock);
    mp->statfs_refresh_in_progress = 0;
    orv_cond_broadcast(&mp->mountpoint_cond);
    orv_mutex_unlock(&mp->mountpoint_lock);
}

/* A refresh's end: the figures on success, the mark cleared, the frame
 * back. */
void realm_statfs_complete(orv_status_t status, orv_fs_client_packed_args_t *pa, bool volume)
{
    orv_fs_client_llapi_statfs_t *op = orv_fs_client_llapi_statfs(pa);
    orv_fs_client_llapi_realm_mountpoint_t *mp = op->mountpoint;
    if (status == ORV_OK) {
        const orv_fs_client_statfs_report_t &r = op->pm.statfs.report;
        orv_timespec_t now{};
        // The stamp is the time the report arrived, not the time it was asked for; it is read
        // before the spinlock to keep the locked part short.
        clock_now(&now);
        orv_spinlock_lock(&mp->statfs_spinlock);
        mp->statfs_total = r.counters[ORV_FS_CLIENT_STATFS_TOTAL];
        mp->statfs_available = r.counters[ORV_FS_CLIENT_STATFS_AVAILABLE];
        // A realm report leaves the volume fields alone, so they keep their earlier values.
        if (volume) {
            mp->statfs_ogroup = r.volume_id;
            mp->statfs_vol_quota = r.counters[ORV_FS_CLIENT_STATFS_VOLUME_QUOTA];
            mp->statfs_vol_used = r.counters[ORV_FS_CLIENT_STATFS_VOLUME_USED];
        }
        mp->statfs_last_refresh = now;
        orv_spinlock_unlock(&mp->statfs_spinlock);
    }
    end_refresh(mp);
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_drop(&pa->ucreds);
    orv_fs_client_packed_args_put(pa);
}

} // namespace

// The result points into the frame's state, so it is good only for as long as the caller holds the
// frame.
orv_fs_client_llapi_statfs_t *orv_fs_client_llapi_statfs(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_statfs_t>(pa->state);
}

// Null puts the system clock back. The previous clock is returned so that a caller can restore it.
orv_fs_client_llapi_statfs_clock_t orv_fs_client_llapi_statfs_set_clock(orv_fs_client_llapi_statfs_clock_t clock)
{
    orv_fs_client_llapi_statfs_clock_t old = clock_now;
    clock_now = clock != nullptr ? clock : orv_sys_gettime;
    return old;
}

// This closure and the volume one differ just in the flag they pass on; the frame comes back as
// the first context argument given to the report call.
void orv_fs_client_llapi_realm_statfs__report_space_closure(orv_status_t status, void *pa, void *)
{
    realm_statfs_complete(status, static_cast<orv_fs_client_packed_args_t *>(pa), false);
}

void orv_fs_client_llapi_realm_statfs__report_space_volume_closure(orv_status_t status, void *pa, void *)
{
    realm_statfs_complete(status, static_cast<orv_fs_client_packed_args_t *>(pa), true);
}

// The age of the figures decides. With limits of, say, 20 and 30 seconds, an age of 10 is answered
// from the cache; at 25 the caller gets the cached figures and also starts a background refresh if
// none is running; at 40 the caller refreshes and waits, or waits for the refresh that is already
// running.
orv_status_t orv_fs_client_llapi_realm_statfs(orv_fs_client_llapi_realm_mountpoint_t *mp, void *result,
                                              orv_fs_client_llapi_statfs_fill_t fill)
{
    bool recent;
    for (;;) {
        orv_timespec_t now{};
        clock_now(&now);
        orv_spinlock_lock(&mp->statfs_spinlock);
        if (before(now, mp->statfs_last_refresh, mp->statfs_renew_two_thirds)) {
            ORV_FS_CLIENT_OPSTAT_INC(statfs__use_cached_results);
            fill(mp, result);
            orv_spinlock_unlock(&mp->statfs_spinlock);
            return ORV_OK;
        }
        recent = before(now, mp->statfs_last_refresh, mp->statfs_renew_window);
        orv_spinlock_unlock(&mp->statfs_spinlock);

        orv_mutex_lock(&mp->mountpoint_lock);
        if (mp->statfs_refresh_in_progress == 0) {
            // Whoever sets the mark owes its clearing: from here on each way out goes through
            // end_refresh, directly or by way of realm_statfs_complete. Without that, later
            // callers with old figures would wait for ever.
            mp->statfs_refresh_in_progress = 1;
            orv_mutex_unlock(&mp->mountpoint_lock);
            break;
        }
        // A refresh is already running and the figures are still inside the full window, so there
        // is no need to wait for it.
        if (recent) {
            orv_mutex_unlock(&mp->mountpoint_lock);
            fill_cached(mp, result, fill);
            return ORV_OK;
        }
        ORV_FS_CLIENT_OPSTAT_INC(statfs__wait_for_refresh);
        // Tested again after each wakeup, because mountpoint_cond is also broadcast at the end of
        // an orvnode list walk. Once the mark is clear, the outer loop checks the age anew: after
        // a successful refresh the figures are normally fresh, and after a failed one this caller
        // may start its own.
        while (mp->statfs_refresh_in_progress != 0) {
            if (orv_timer_queue_interrupted()) {
                /* The running refresh goes on for the others. */
                orv_mutex_unlock(&mp->mountpoint_lock);
                return ORV_FS_CLIENT_E_INTR;
            }
            orv_timer_queue_sys_cond_wait_impsig(&mp->mountpoint_cond, &mp->mountpoint_lock);
        }
        orv_mutex_unlock(&mp->mountpoint_lock);
    }

    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__REALM_STATFS, 0);
    if (pa == nullptr) {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(ORV_E_NOMEM, 0, &report);
        end_refresh(mp);
        return ORV_E_NOMEM;
    }
    orv_fs_client_llapi_statfs_t *op = orv_fs_client_llapi_statfs(pa);
    memset(static_cast<void *>(op), 0, sizeof(*op));
    pa->state->rollback = 0;
    pa->state->status = ORV_OK;
    op->mountpoint = mp;
    op->root = mp->root;
    pa->common.orvnodes[0] = mp->root;
    pa->ucreds = mp->ucreds;
    // The frame takes its own use of the credentials, since a background refresh can outlast this
    // call; realm_statfs_complete drops it.
    if (pa->ucreds != nullptr)
        orv_sec_ucreds_take(pa->ucreds);
    if (recent) {
        /* Nobody waits for a background refresh: no signal ends it. */
        pa->eintr = {};
        pa->eintr.flags = ORV_EINTR_FLAG_NOINTR;
    } else {
        orv_fs_client_sys_eintr_fill(&pa->eintr);
    }
    op->pm.no_retry = recent ? 1 : 0;

    // The field is 0 in a newly created mount point, so the volume report is used unless it has
    // been set.
    const bool volume = mp->statfs_realm_figures == 0;
    orv_status_t rc;
    if (!volume) {
        // Adding 0 or 1 to both counters raises exactly one of them.
        ORV_FS_CLIENT_OPSTAT_ADD(statfs__launch_async_refresh, recent ? 1 : 0);
        ORV_FS_CLIENT_OPSTAT_ADD(statfs__launch_sync_refresh, recent ? 0 : 1);
        op->pm.realm_name = mp->realm != nullptr ? (const char *)mp->realm->name : nullptr;
        // A closure is passed just for a background refresh. With a null one, the outcome is the
        // return value and is handled below.
        rc = orv_fs_client_pm_report_space(pa, recent ? orv_fs_client_llapi_realm_statfs__report_space_closure : nullptr,
                                           pa, nullptr);
    } else {
        ORV_FS_CLIENT_OPSTAT_ADD(statfs__launch_async_refresh_volume, recent ? 1 : 0);
        ORV_FS_CLIENT_OPSTAT_ADD(statfs__launch_sync_refresh_volume, recent ? 0 : 1);
        op->pm.statfs.report.volume_id = 0; /* the file manager names it */
        rc = orv_fs_client_pm_report_space_volume(
            pa, recent ? orv_fs_client_llapi_realm_statfs__report_space_volume_closure : nullptr, pa, nullptr);
    }
    // The frame and the refresh mark now belong to the closure, which may already have run, so pa
    // must not be touched here. The caller gets whatever figures the mount point holds at this
    // moment.
    if (rc == ORV_E_IN_PROGRESS) {
        fill_cached(mp, result, fill);
        return ORV_OK;
    }
    // The request ended within the call, so its completion is done here. After it the frame is
    // gone, and the answer is read from the mount point instead.
    realm_statfs_complete(rc, pa, volume);
    if (rc == ORV_OK) {
        fill_cached(mp, result, fill);
        return ORV_OK;
    }
    const orv_status_t converted = orv_fs_client_internal_convert_status(rc);
    // An interrupted request is returned to the caller like other failures, but is not reported as
    // an exception.
    if (!orv_fs_client_statfs_interrupted(rc)) {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(converted, 0, &report);
    }
    return converted;
}

/* ---- volume statfs ---------------------------------------------------------------- */

orv_status_t orv_fs_client_llapi_volume_statfs(orv_fs_client_packed_args_t *pa, orv_fs_client_cache_orvnode_t *node)
{
    ORV_FS_CLIENT_TRACE(TRACE_SET, orv_fs_client_trace_insert__type_data_32_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_METADATA__VOLUME_STATFS__START, &node->obj_id, 0, 0,
                                       0, 0));
    orv_fs_client_llapi_statfs_t *op = orv_fs_client_llapi_statfs(pa);
    op->root = node;
    op->mountpoint = node->mountpoint;
    pa->common.orvnodes[0] = node; /* the volume report's root */
    orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_status_t rc = ORV_OK;
    orv_gen_cache_ent_t *ent = nullptr;
    {
        // The key leaves out the rest of the object id, so objects with the same device and group
        // share one entry.
        const orv_fs_client_statfs_cache_key_t key{node->obj_id.dev_id, node->obj_id.grp_id};
        orv_gen_cache_res_t res{};
        rc = orv_fs_client_statfs_cache != nullptr
                 ? orv_gen_cache_ent_get(orv_fs_client_statfs_cache, 0, pa, nullptr, 0, &key, &res)
                 : (orv_status_t)ORV_E_NOT_INITTED;
        /* The lock waits for the entry's load, which may still be running
         * in this frame: its status is read only once the lock is held. */
        if (rc == ORV_OK && res.lockstate == 0) {
            orv_gen_cache_op_res_t lres{};
            rc = orv_gen_cache_ent_lock(res.ent, 0, pa, nullptr, nullptr, nullptr, nullptr, &lres);
            if (rc != ORV_OK)
                orv_gen_cache_ent_release(res.ent);
        }
        if (rc == ORV_OK && res.ent->io_status != ORV_OK) {
            rc = res.ent->io_status;
            // The entry is invalidated so that the failed load doesn't remain in the cache as an
            // answer for later callers.
            orv_gen_cache_ent_invalidate(res.ent);
            orv_gen_cache_ent_unlock(res.ent, ORV_FALSE, ORV_TRUE);
        } else if (rc == ORV_OK) {
            ent = res.ent;
        }
    }
    if (rc != ORV_OK) {
        orv_fs_client_exception(rc, 0, &report);
        return rc;
    }
    auto *d = static_cast<orv_fs_client_statfs_cache_ent_t *>(orv_gen_cache_ent_item(ent));
    clock_now(&op->curtime);
    /* The entry's age, borrowing a second when the nanoseconds go below 0.
     * Modulo 2^32, as the seconds are kept: the age stays right across the
     * clock's wrap, and a clock set back makes the entry old (reloaded),
     * not younger than the window until the clock catches up. */
    orv_uint32_t age_sec = op->curtime.ts_sec - d->load_time.ts_sec;
    // From 90.7 to 100.2 seconds the difference is 10, less the borrowed second 9. With a window
    // of 9 the entry is still used, as only a greater age reloads it.
    if (op->curtime.ts_nsec < d->load_time.ts_nsec)
        age_sec--;
    if (age_sec > op->mountpoint->statfs_renew_window) {
        orv_gen_cache_op_res_t rres{};
        rc = orv_gen_cache_ent_reload(ent, 0, pa, nullptr, nullptr, nullptr, nullptr, &rres);
        if (rc != ORV_OK) {
            orv_fs_client_exception(rc, 0, &report);
            // A failed reload returns the error and not the old figures; the entry is unlocked on
            // this path too.
            orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
            return rc;
        }
    }
    // Copied while the entry is locked, since a reload by another caller could change the report
    // once the lock is gone.
    op->pm.statfs.report = d->report;
    orv_gen_cache_ent_unlock(ent, ORV_FALSE, ORV_TRUE);
    ORV_FS_CLIENT_TRACE(TRACE_SET, orv_fs_client_trace_insert__type_data_32_impl(
                                       ORV_FS_CLIENT_TRACE_MSG_METADATA__VOLUME_STATFS__STOP, &node->obj_id, 0, 0,
                                       0, 0));
    return ORV_OK;
}
