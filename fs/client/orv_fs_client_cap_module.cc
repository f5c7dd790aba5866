/* The capability layer: its timer wheel and the once-a-second tick that
 * runs it, expiry, memory reclaim and its proportions, and the layer's
 * start and stop (which scrubs every capability left and reports the
 * ones never released). */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_dump.h"

// Takes capabilities out of use along three paths: a deadline on the timer wheel, a reclaim call,
// and the stop. A periodic timeout queues a wheel run, and the wheel hands its due capabilities to
// the timeout procedure, which marks, claims and scrubs them. The three paths share one test under
// the capability's spinlock: refcnt must be 0 and the FREEING flag clear, so that two paths do not
// free the same one. The lists lock covers the wheel run and the walks of the all list, and is
// taken before a capability's spinlock. The start records what it creates on a shutdown list,
// which the stop runs last, after the timer has ended and the scrub is over.
orv_timer_wheel_t *orv_fs_client_cap_timer_wheel;
orv_uint32_t orv_fs_client_cap_enabled;
orv_uint32_t orv_fs_client_cap_freelist_memory = ORV_FS_CLIENT_CAP_MEMORY_MAX_DEFAULT;
orv_uint64_t orv_fs_client_cap_rcap_wcap_evict_proportion = 10;
// The length of one wait between two checks for outstanding capabilities, not the limit for the
// whole stop.
orv_uint32_t orv_fs_client_cap_stop_wait_ms = 1000;

static orv_timeout_t orv_fs_client_cap_timeout_handle;
static orv_mutex_t orv_fs_client_cap_alt_disp_mutex;
// Nonzero from the moment a tick queues a wheel run until that run has ended. The mutex above
// guards it, and the stop polls it to learn that no run is left.
static orv_uint32_t orv_fs_client_cap_alt_disp_active;
static orv_sock_alt_dispatch_data_t orv_fs_client_cap_alt_disp_data;
static orv_shutdown_list_t *orv_fs_client_cap_shutdown_list;
// The cache's operations as they were before the start replaced five of them; the stop and a
// failed start put those five back from here.
static orv_fs_client_cap_ops_t orv_fs_client_cap_cache_ops_before;

static orv_fs_client_cap_t *cap_module_cap_of(void *p) { return static_cast<orv_fs_client_cap_t *>(p); }

/* ---- the timer wheel --------------------------------------------------------------- */

void orv_fs_client_cap_attach_timeout(orv_fs_client_cap_t *cap, orv_timespec_sec_t expiry_sec)
{
    // The ON_TIMER flag and the deadline are set under one hold of the spinlock, before the
    // element goes onto the wheel.
    orv_spinlock_lock(&cap->spinlock);
    cap->flags |= ORV_FS_CLIENT_CAP_F_ON_TIMER;
    orv_timespec_sec_t sec = expiry_sec;
    // A write capability must not outlast its node's callback, so its deadline is the earlier of
    // the requested time and the callback's expiry less the minimum lifetime. With a request for
    // 100, a callback expiring at 105 and a delta of 10, the deadline becomes 95. The node's
    // spinlock nests inside the capability's here, and that order has to be kept elsewhere.
    if (orv_fs_client_cap_is_write(cap) && cap->orvnode != nullptr) {
        orv_fs_client_cache_orvnode_t *node = cap->orvnode;
        orv_spinlock_lock(&node->spinlock);
        const orv_timespec_sec_t cb = node->callback.cb_exp_time.ts_sec - orv_fs_client_cb_min_lifetime_delta;
        orv_spinlock_unlock(&node->spinlock);
        if (cb < sec)
            sec = cb;
    }
    cap->timer_elem.timeout_time_sec = sec;
    // A null cur_list reads as "not on the wheel" in the detach, so an old value must not survive
    // into a new insertion. If there is no wheel, it stays null and the detach has nothing to
    // remove.
    cap->timer_elem.cur_list = nullptr;
    orv_spinlock_unlock(&cap->spinlock);
    if (orv_fs_client_cap_timer_wheel != nullptr)
        orv_timer_wheel_insert(orv_fs_client_cap_timer_wheel, &cap->timer_elem);
}

void orv_fs_client_cap_detach_timeout(orv_fs_client_cap_t *cap)
{
    // The flag is tested and cleared in one hold of the spinlock, so a second detach finds it
    // clear and does nothing. The same goes for a capability that has already timed out, since the
    // timeout procedure clears both the flag and cur_list.
    orv_spinlock_lock(&cap->spinlock);
    const bool on = (cap->flags & ORV_FS_CLIENT_CAP_F_ON_TIMER) != 0;
    cap->flags &= ~ORV_FS_CLIENT_CAP_F_ON_TIMER;
    orv_spinlock_unlock(&cap->spinlock);
    if (on && orv_fs_client_cap_timer_wheel != nullptr && cap->timer_elem.cur_list != nullptr)
        (void)orv_timer_wheel_remove(orv_fs_client_cap_timer_wheel, &cap->timer_elem);
}

// Called by the wheel with the lists lock held, with the due capabilities chained through their
// timer elements. The first pass marks each one and sorts the idle ones: those with nothing to end
// at the server side of a map go to a private list and are cleaned up here, the write capabilities
// with a map attached are gathered for the scrub at the end.
void orv_fs_client_cap_timer_wheel_timeout(orv_timer_wheel_t *, const orv_timespec_t *, void *due)
{
    // Failing to get a group does not stop the pass. The capabilities still have to come off the
    // wheel and be marked, and the final scrub also runs when there are leftovers without a group.
    orv_fs_client_cap_group_t *groups = orv_fs_client_cap_group_get(), *last = groups;
    if (groups == nullptr)
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: can't allocate scrub_cap_group\n");
    orv_fs_client_cap_t *leftovers = nullptr, *to_free = nullptr;
    /* One pass over the whole chain before the lists lock can drop: every
     * element is off the wheel and marked, and the chain's links are ours. */
    for (orv_fs_client_cap_t *c = cap_module_cap_of(due), *next; c != nullptr; c = next) {
        // The link holds the address of the capability itself, not of its embedded element, so a
        // plain cast is enough. It must be read before the next line clears it, and before the
        // link is reused for the private list below.
        next = cap_module_cap_of(c->timer_elem.list_elem.next);
        c->timer_elem.list_elem.next = c->timer_elem.list_elem.prev = nullptr;
        c->timer_elem.cur_list = nullptr;
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_timed_out);
        orv_spinlock_lock(&c->spinlock);
        // Expiry is recorded on capabilities in use as well. Those get no further treatment here:
        // they are only marked and taken off the timer.
        c->flags |= ORV_FS_CLIENT_CAP_F_EXPIRED | ORV_FS_CLIENT_CAP_F_RETIRE;
        c->flags &= ~ORV_FS_CLIENT_CAP_F_ON_TIMER;
        // The test and the claim share one hold of the spinlock. If the lock were dropped between
        // them, another path could claim the same capability and it would be freed twice.
        const bool held = c->refcnt != 0 || (c->flags & ORV_FS_CLIENT_CAP_F_FREEING);
        if (!held)
            c->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
        orv_spinlock_unlock(&c->spinlock);
        if (held) {
            orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_TIMER_WHEEL_CAP_REF, c->orvnode,
                                    (orv_uint64_t)(uintptr_t)c);
            continue;
        }
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__CAP_FREEING_MARKED, c->orvnode,
                                (orv_uint64_t)(uintptr_t)c);
        orv_fs_client_cap_trace(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__DEPRECATE_TIMER_WHEEL_CAP_NO_REF, c->orvnode,
                                (orv_uint64_t)(uintptr_t)c);
        // A write capability with no map attached needs no group scrub, so it takes the read
        // capabilities' path and is counted with them.
        if (!orv_fs_client_cap_is_write(c) || !(orv_fs_client_cap_flags(c) & ORV_FS_CLIENT_CAP_F_MAP_ATTACHED)) {
            ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_timed_out_scrubbed__rcap);
            // The wheel link is free again at this point, so it serves as the link of the private
            // list. Pushing at the head reverses the order: A then B due means B is cleaned up
            // before A.
            c->timer_elem.list_elem.next = to_free;
            to_free = c;
            continue;
        }
        ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_timed_out_scrubbed__wcap);
        orv_fs_client_cap_add_to_scrub(c, &groups, &last, &leftovers, "fs_client_cap: Ran out of memory\n",
                                       ORV_FILE_LINE);
    }
    while (to_free != nullptr) {
        orv_fs_client_cap_t *c = to_free;
        // The next pointer is taken before the cleanup, because the capability may be gone
        // afterwards.
        to_free = cap_module_cap_of(c->timer_elem.list_elem.next);
        c->timer_elem.list_elem.next = nullptr;
        orv_fs_client_cap_scrub__cleanup_no_lock(ORV_OK, c);
    }
    // When no write capability was gathered, the group taken at the top is still empty and alone.
    // It goes back to its freelist, and the scrub is skipped unless there are leftovers.
    if (groups != nullptr && groups->count == 0 && groups->next == nullptr) {
        orv_fs_client_cap_group_put(groups);
        groups = nullptr;
    }
    if (groups != nullptr || leftovers != nullptr)
        orv_fs_client_cap_scrub_claimed(groups, leftovers);
}

void orv_fs_client_cap_timeout_alt_dispatch_fn(void *, void *)
{
    // The wheel was created with the lists lock as its own, and its timeout procedure counts on
    // that lock being held during the run.
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    if (orv_fs_client_cap_timer_wheel != nullptr)
        orv_timer_wheel_run(orv_fs_client_cap_timer_wheel);
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // Clearing the flag comes last, after the lists lock is released. The stop takes a zero here
    // as proof that the wheel run is over and goes on to scrub, so an earlier clear would let the
    // two overlap.
    orv_mutex_lock(&orv_fs_client_cap_alt_disp_mutex);
    orv_fs_client_cap_alt_disp_active = 0;
    orv_mutex_unlock(&orv_fs_client_cap_alt_disp_mutex);
}

static void tick(orv_timeout_t *tm, void *, void *) { orv_fs_client_cap_timeout_thread_proc(tm, nullptr); }

void orv_fs_client_cap_timeout_thread_proc(void *timeout, void *)
{
    // A cancelled timeout must not queue another run, because the stop is about to wait for the
    // last one. A null timeout is accepted and queues a run like an ordinary tick.
    auto *tm = static_cast<orv_timeout_t *>(timeout);
    if (tm != nullptr && (tm->status & ORV_TIMEOUT_CANCELLED))
        return;
    orv_mutex_lock(&orv_fs_client_cap_alt_disp_mutex);
    // There is a single static dispatch record, so it must not be queued again while in use. A
    // tick that finds a run pending is dropped: if a run takes two and a half seconds, the two
    // ticks that fall within it do nothing and the third queues the next run.
    if (!orv_fs_client_cap_alt_disp_active) {
        orv_fs_client_cap_alt_disp_active = 1;
        orv_sock_alt_dispatch_noalloc(&orv_fs_client_cap_alt_disp_data, orv_fs_client_cap_timeout_alt_dispatch_fn,
                                      nullptr, nullptr);
    }
    orv_mutex_unlock(&orv_fs_client_cap_alt_disp_mutex);
}

/* ---- memory reclaim ------------------------------------------------------------------ */

/* A reclaim's record: the write capabilities it may evict, those it
 * evicted, the read capabilities it evicted, its status (one value each). */
static void reclaim_trace(orv_uint32_t want, orv_uint32_t wcaps, orv_uint32_t rcaps, orv_status_t status)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CAP,
                        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_CAP_CACHE__RECLAIM,
                                                                      nullptr, want, wcaps, rcaps, status));
}

orv_status_t orv_fs_client_cap_memory_reclaim(void)
{
    // Evicts idle capabilities from the head of the all list, in groups, until a quota is met or
    // none can be taken. The result tells only whether a group was available: ORV_OK is also
    // returned when nothing was evicted, and the trace carries the real counts.
    ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_reclaim_called);
    if (orv_fs_client_cap_memory.used == 0)
        return ORV_OK;
    orv_fs_client_cap_group_t *g = orv_fs_client_cap_group_get();
    if (g == nullptr) {
        reclaim_trace(0, 0, 0, 5);
        return 5;
    }
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    // The byte figure is turned into a number of write capabilities and cut to at most 5. A
    // quotient of 40 gives W = 5, and with a ratio of 10 the read quota R is 50. A figure smaller
    // than one capability gives W = 0, so the loop below is not entered and nothing is evicted.
    orv_int64_t W = orv_fs_client_cap_memory.evict_proportion / (orv_int64_t)sizeof(orv_fs_client_cap_t);
    if (W > 5)
        W = 5;
    const orv_int64_t R = W * orv_fs_client_cap_memory.rcap_wcap_evict_proportion;
    orv_int64_t nw = 0, nr = 0;
    // Reaching either quota ends the reclaim. With W = 5 and R = 50, five write capabilities stop
    // it even if no read capability has been evicted yet.
    while (nw < W && nr < R) {
        orv_uint32_t claimed = 0;
        void *item = nullptr;
        orv_list_dl_head(&orv_fs_client_cap_all_list, &item);
        // A full group also ends the walk. The outer loop then scrubs it and continues with an
        // emptied one, so one reclaim can use the same group several times.
        for (; item != nullptr && nw < W && nr < R && g->count < ORV_FS_CLIENT_CAP_GROUP_SIZE;
             orv_list_dl_next(&orv_fs_client_cap_all_list, item, &item)) {
            orv_fs_client_cap_t *c = cap_module_cap_of(item);
            orv_spinlock_lock(&c->spinlock);
            // Capabilities in use, or already being freed by the timer or another path, are passed
            // over.
            const bool take = c->refcnt == 0 && !(c->flags & ORV_FS_CLIENT_CAP_F_FREEING);
            orv_spinlock_unlock(&c->spinlock);
            if (!take)
                continue;
            orv_fs_client_cap_claim(c);
            if (orv_fs_client_cap_is_write(c)) {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_reclaimed__wcap);
                nw++;
            } else {
                ORV_FS_CLIENT_CAP_OPSTAT_INC(op__cap_reclaimed__rcap);
                nr++;
            }
            g->caps[g->count++] = c;
            claimed++;
        }
        // Without this test the outer loop would spin forever when the remaining capabilities are
        // all in use and the quotas are unmet.
        if (claimed == 0)
            break;
        // The scrub runs without the lists lock, so the list may change meanwhile and no item
        // pointer may be kept across it. The next round therefore starts at the head again, with
        // the group reset so that its count is back at 0.
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_fs_client_cap_scrub_caps(g);
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        *g = {};
    }
    // The totals belong to the memory record, so they are added while the lists lock is still
    // held.
    orv_fs_client_cap_memory.rcaps_evicted += nr;
    orv_fs_client_cap_memory.wcaps_evicted += nw;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_group_put(g);
    reclaim_trace((orv_uint32_t)W, (orv_uint32_t)nw, (orv_uint32_t)nr, ORV_OK);
    return ORV_OK;
}

void orv_fs_client_cap_memory_set_cache_evict_proportions(orv_int64_t evict_proportion,
                                                          orv_int64_t rcap_wcap_evict_proportion)
{
    // The enabled flag is tested under the same lock that the start and the stop set it under, so
    // a change cannot slip in after the stop has turned it off.
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    if (!orv_fs_client_cap_enabled) {
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        orv_log(ORV_LOG_WARNING, 0,
                "fs_client_cap: can't set cap cache evict proportions because module is not initted\n");
        return;
    }
    // The two values are judged separately. The first is stored as given, while a ratio outside 1
    // to 20 is silently ignored: a call with 8000 and 25 changes the first and leaves the old
    // ratio in place.
    orv_fs_client_cap_memory.evict_proportion = evict_proportion;
    if (rcap_wcap_evict_proportion >= 1 && rcap_wcap_evict_proportion <= 20)
        orv_fs_client_cap_memory.rcap_wcap_evict_proportion = rcap_wcap_evict_proportion;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

/* ---- what the cache calls ------------------------------------------------------------------ */

static orv_bool_t cache_deprecate(orv_fs_client_cap_t *cap, orv_uint32_t flags)
{
    // The cache's table wants a yes or no, so the lock value filled in by the deprecation is
    // reduced to whether it is nonzero, and the returned status is dropped.
    orv_uint32_t lock = 0;
    (void)orv_fs_client_cap_deprecate_single_cap(cap, flags, &lock);
    return lock != 0 ? ORV_TRUE : ORV_FALSE;
}
static void cache_timer_add(orv_fs_client_cap_t *cap, orv_timespec_sec_t sec) { orv_fs_client_cap_attach_timeout(cap, sec); }

static void install_cache_ops(void)
{
    // The current table is copied first and five entries are replaced in the copy, so the entries
    // not named here keep their present procedures.
    orv_fs_client_cap_cache_ops_before = orv_fs_client_cap_get_ops();
    orv_fs_client_cap_ops_t o = orv_fs_client_cap_cache_ops_before;
    o.deprecate = cache_deprecate;
    o.scrub = orv_fs_client_cap_scrub_single_cap;
    o.timer_add = cache_timer_add;
    o.timer_remove = orv_fs_client_cap_detach_timeout;
    o.reclaim = orv_fs_client_cap_memory_reclaim;
    orv_fs_client_cap_set_ops(&o);
}

static void restore_cache_ops(void *)
{
    // Starts from the table as it is now, not from the saved one. Changes made to the other
    // entries since the start would be lost if the whole saved table were put back.
    orv_fs_client_cap_ops_t o = orv_fs_client_cap_get_ops();
    o.deprecate = orv_fs_client_cap_cache_ops_before.deprecate;
    o.scrub = orv_fs_client_cap_cache_ops_before.scrub;
    o.timer_add = orv_fs_client_cap_cache_ops_before.timer_add;
    o.timer_remove = orv_fs_client_cap_cache_ops_before.timer_remove;
    o.reclaim = orv_fs_client_cap_cache_ops_before.reclaim;
    orv_fs_client_cap_set_ops(&o);
}

/* ---- start ------------------------------------------------------------------------------------ */

static void cache_stop(void *) { orv_fs_client_cap_cache_shutdown(); }

/* The two fixed datasets: the memory record (under the lists lock) and the
 * statistics. */
static void cap_module_memory_marshall(void *in, void *out)
{
    orv_fs_client_cap_memory_t_marshall(static_cast<const orv_fs_client_cap_memory_t *>(in),
                                        static_cast<orv_otw_t *>(out));
}
static void memory_zero(void *, size_t) { _orv_fs_client_cap_memory_clear_counters(); }
static void opstats_marshall(void *in, void *out)
{
    orv_fs_client_cap_opstats_t_marshall(static_cast<const orv_fs_client_cap_opstats_t *>(in),
                                         static_cast<orv_otw_t *>(out));
}
static void opstats_zero(void *, size_t) { _orv_fs_client_cap_clear_opstats(); }

static void register_datasets(void)
{
    orv_debug_data_marshalling_proc_t m, none;
    // An empty procedure, passed beside the marshalling one for both datasets.
    none.void_proc = nullptr;
    m.void_proc = cap_module_memory_marshall;
    // The lists lock is handed over with the record, since the record's fields change under it.
    // The statistics below are registered with no lock.
    orv_status_t rc = _orv_debug_data_fixed_register(
        "orv_fs_client_cap_memory", &orv_fs_client_cap_memory, sizeof(orv_fs_client_cap_memory),
        sizeof(orv_fs_client_cap_memory_t_otw_t), &orv_fs_client_cap_lists_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE,
        m, none, memory_zero, orv_fs_client_cap_shutdown_list);
    // A dataset is a debugging aid, so a failed registration is logged and the start continues.
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 2, "fs_client_cap: cannot register debug dataset orv_fs_client_cap_memory: ~E\n", rc);
    m.void_proc = opstats_marshall;
    rc = _orv_debug_data_fixed_register("orv_fs_client_cap_opstats", &orv_fs_client_cap_opstats,
                                        sizeof(orv_fs_client_cap_opstats), sizeof(orv_fs_client_cap_opstats_t_otw_t),
                                        nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, m, none, opstats_zero,
                                        orv_fs_client_cap_shutdown_list);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 2, "fs_client_cap: cannot register debug dataset orv_fs_client_cap_opstats: ~E\n", rc);
}
static void wheel_stop(void *) { orv_timer_wheel_destroy(orv_fs_client_cap_timer_wheel); }

static orv_status_t make_freelist(size_t size, size_t max, size_t start, orv_vmoffset_t link, orv_freelist_t **out,
                                  const char *name)
{
    // Creates a freelist and makes the shutdown list responsible for it. A failed creation is
    // reported as 5 whatever the underlying status was; a failed registration keeps its own
    // status.
    orv_status_t rc = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, size, max, start, ORV_MEM_POOL_ID__ORV_MAIN,
                                          nullptr, nullptr, nullptr, link, out);
    if (rc != ORV_OK)
        return 5;
    rc = orv_shutdown_freelist(orv_fs_client_cap_shutdown_list, nullptr, out);
    // The shutdown list did not take the freelist, so nothing else would destroy it. It is
    // destroyed here and the caller's pointer is cleared.
    if (rc != ORV_OK) {
        orv_freelist_destroy(*out);
        *out = nullptr;
        return rc;
    }
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_cap", ORV_FILE_LINE, *out, name,
                                                      orv_fs_client_cap_shutdown_list);
    return ORV_OK;
}

// Builds the layer step by step, putting each larger piece on the shutdown list as soon as it
// exists. A failure can then jump to one exit that runs the list and undoes what was done so far.
orv_status_t orv_fs_client_cap_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_fs_client_cap_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = orv_debug_data_init_on_shutdown_list(orv_fs_client_cap_shutdown_list);
    if (rc != ORV_OK)
        goto fail;
    /* The lists lock, the conditions, the all list and the records. */
    rc = orv_fs_client_cap_cache_init();
    if (rc != ORV_OK)
        goto fail;
    rc = orv_shutdown_proc(orv_fs_client_cap_shutdown_list, nullptr, cache_stop, nullptr);
    // The cache is up but its stop procedure is not on the list, so running the list would miss it
    // and it has to be shut down by hand.
    if (rc != ORV_OK) {
        orv_fs_client_cap_cache_shutdown();
        goto fail;
    }
    register_datasets();
    // The offset tells the wheel where the timer element sits in a capability. The lists lock it
    // is given already exists, because the cache was initialised before.
    rc = orv_timer_wheel_create(offsetof(orv_fs_client_cap_t, timer_elem), ORV_FS_CLIENT_CAP_WHEEL_GRAN_1,
                                ORV_FS_CLIENT_CAP_WHEEL_GRAN_2, ORV_FS_CLIENT_CAP_WHEEL_GRAN_3,
                                ORV_FS_CLIENT_CAP_WHEEL_BUCKETS_3, ORV_FS_CLIENT_CAP_WHEEL_NOTICE,
                                orv_fs_client_cap_timer_wheel_timeout, &orv_fs_client_cap_lists_lock,
                                &orv_fs_client_cap_timer_wheel);
    if (rc != ORV_OK)
        goto fail;
    rc = orv_shutdown_proc(orv_fs_client_cap_shutdown_list, nullptr, wheel_stop, nullptr);
    // As with the cache, the wheel is not yet on the list and is destroyed directly.
    if (rc != ORV_OK) {
        orv_timer_wheel_destroy(orv_fs_client_cap_timer_wheel);
        orv_fs_client_cap_timer_wheel = nullptr;
        goto fail;
    }
    orv_mutex_init(&orv_fs_client_cap_alt_disp_mutex);
    orv_mutex_init(&orv_fs_client_cap_rw_lock);
    orv_cond_init(&orv_fs_client_cap_rw_cond);
    (void)orv_shutdown_mutex(orv_fs_client_cap_shutdown_list, nullptr, &orv_fs_client_cap_alt_disp_mutex);
    (void)orv_shutdown_mutex(orv_fs_client_cap_shutdown_list, nullptr, &orv_fs_client_cap_rw_lock);
    (void)orv_shutdown_cond(orv_fs_client_cap_shutdown_list, nullptr, &orv_fs_client_cap_rw_cond);
    // The chain stops at the first freelist that fails and leaves that status in rc for the common
    // exit. The freelists made before it are on the shutdown list already.
    if ((rc = make_freelist(sizeof(orv_fs_client_cap_state_t), ORV_FS_CLIENT_CAP_STATE_FREELIST_MAX,
                            ORV_FS_CLIENT_CAP_STATE_FREELIST_START, offsetof(orv_fs_client_cap_state_t, link),
                            &orv_fs_client_cap_state_freelist, "orv_fs_client_cap_state_freelist")) != ORV_OK ||
        (rc = make_freelist(sizeof(orv_fs_client_cap_group_t), 32, 16, offsetof(orv_fs_client_cap_group_t, next),
                            &orv_fs_client_cap_group_freelist, "orv_fs_client_cap_group_freelist")) != ORV_OK ||
        (rc = make_freelist(sizeof(orv_fs_client_cap_batch_t), ORV_FS_CLIENT_CAP_BATCH_FREELIST_MAX,
                            ORV_FS_CLIENT_CAP_BATCH_FREELIST_START, offsetof(orv_fs_client_cap_batch_t, link),
                            &orv_fs_client_cap_batch_end_write_freelist,
                            "orv_fs_client_cap_batch_end_write_freelist")) != ORV_OK ||
        (rc = make_freelist(sizeof(orv_fs_client_cap_lock_wakeup_event_t), 32, 16,
                            offsetof(orv_fs_client_cap_lock_wakeup_event_t, next),
                            &orv_fs_client_cap_lock_wakeup_event_freelist,
                            "orv_fs_client_cap_lock_wakeup_event_freelist")) != ORV_OK)
        goto fail;
    orv_fs_client_cap_memory.max = orv_fs_client_cap_freelist_memory;
    orv_fs_client_cap_memory.used = 0;
    orv_fs_client_cap_memory.highwater = 0;
    orv_fs_client_cap_memory.evict_proportion = 27200;
    // The tunable is read once per start. Changing the variable later has no effect on a running
    // layer; the setter above is the way to do that.
    orv_fs_client_cap_memory.rcap_wcap_evict_proportion = (orv_int64_t)orv_fs_client_cap_rcap_wcap_evict_proportion;
    // Installed only now, because from here on the cache can call the timer and reclaim
    // procedures, which need the wheel and the freelists.
    install_cache_ops();
    (void)orv_shutdown_proc(orv_fs_client_cap_shutdown_list, nullptr, restore_cache_ops, nullptr);
    // Cleared before the timer is added, since a leftover nonzero value would make the ticks drop
    // their runs.
    orv_fs_client_cap_alt_disp_active = 0;
    orv_timeout_elem_init(&orv_fs_client_cap_timeout_handle);
    // The first tick comes after one second and then one follows each second.
    orv_timeout_add(tick, nullptr, nullptr, {1, 0}, {1, 0}, ORV_TIMEOUT_FLAG_PERIODIC,
                    &orv_fs_client_cap_timeout_handle);
    // Enabling is the last step, so the setter refuses to work until the memory record has been
    // filled in.
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_enabled = 1;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    return ORV_OK;

fail:
    // The stop procedure for the wheel destroys it but leaves the global pointer, so it is cleared
    // here. The attach and detach take a null pointer to mean that there is no wheel.
    orv_shutdown_list_run(orv_fs_client_cap_shutdown_list, 0);
    orv_fs_client_cap_shutdown_list = nullptr;
    orv_fs_client_cap_timer_wheel = nullptr;
    return rc;
}

/* ---- stop ------------------------------------------------------------------------------------------ */

void orv_fs_client_cap_shutdown__free_all_caps_scrub(orv_status_t status, void *cap_arg, void *counter_arg)
{
    // Serves both as the completion of an end write and as a direct call. A null counter means
    // that no end write was counted for this capability, so there is nothing to count down.
    auto *counter = static_cast<orv_fs_client_cap_state_t *>(counter_arg);
    /* Freed before the count drops, so that the stop finds it gone. */
    orv_fs_client_cap_scrub__cleanup(status, cap_arg, nullptr);
    if (counter == nullptr)
        return;
    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    // The test sees the value before the decrement. Going from 3 to 2 wakes nobody, while going
    // from 2 to 1 means the last end write has finished and wakes the stop.
    if (counter->status-- == 2)
        orv_cond_broadcast(&orv_fs_client_cap_inflight_end_write_cond);
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
}

// Visits the capabilities on the all list once, frees the idle ones and waits for the end writes
// this starts. A state record is borrowed as the counter; if none is to be had, the scrub is
// skipped and the stop goes on to its wait for outstanding capabilities.
static void scrub_every_cap(void)
{
    orv_fs_client_cap_state_t *counter = orv_fs_client_cap_state_get();
    if (counter == nullptr) {
        orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: ran out of fs_client_cap_states !!!\n");
        return;
    }
    counter->status = 1; /* the counter's value: one plus the end writes out */
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_log(ORV_LOG_ERR, 0, "fs_client_cap: starting to scrub ~u caps\n",
            orv_list_dl_count_elements(&orv_fs_client_cap_all_list));
// The lists lock is dropped for each capability that is scrubbed, so the saved position may be
// stale and the walk begins anew.
restart:
    for (void *item = (orv_list_dl_head(&orv_fs_client_cap_all_list, &item), item); item != nullptr;
         orv_list_dl_next(&orv_fs_client_cap_all_list, item, &item)) {
        orv_fs_client_cap_t *c = cap_module_cap_of(item);
        orv_spinlock_lock(&c->spinlock);
        // This flag makes the restarts end: a capability seen before is passed over, including one
        // that was skipped because it was in use.
        if (c->flags & ORV_FS_CLIENT_CAP_F_SHUTDOWN_SEEN) {
            orv_spinlock_unlock(&c->spinlock);
            continue;
        }
        c->flags |= ORV_FS_CLIENT_CAP_F_SHUTDOWN_SEEN;
        const bool take = c->refcnt == 0 && !(c->flags & ORV_FS_CLIENT_CAP_F_FREEING);
        if (take)
            c->flags |= ORV_FS_CLIENT_CAP_F_FREEING;
        orv_spinlock_unlock(&c->spinlock);
        if (!take)
            continue;
        // The capability leaves the wheel while the lists lock is still held, so no wheel run can
        // come upon it once the scrub has begun.
        orv_fs_client_cap_detach_timeout(c);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        // An end write is sent only for a write capability that has credentials to send it with.
        // Others are cleaned up at once, without touching the counter.
        if (orv_fs_client_cap_is_write(c) && c->ucreds != nullptr) {
            orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
            // Counted before the call, because the completion may run before the call returns and
            // would otherwise take the count below its base of 1.
            counter->status++;
            orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
            orv_status_t rc =
                orv_fs_client_cap_end_write(c, orv_fs_client_cap_shutdown__free_all_caps_scrub, c, counter);
            // On 55 the completion procedure is left to run later and count down. With any other
            // result it is called here, so that the capability is freed and the count drops
            // exactly once.
            if (rc != 55)
                orv_fs_client_cap_shutdown__free_all_caps_scrub(rc, c, counter);
        } else {
            orv_fs_client_cap_shutdown__free_all_caps_scrub(ORV_OK, c, nullptr);
        }
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        goto restart;
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    orv_mutex_lock(&orv_fs_client_cap_accounting_lock);
    // The counter is in use by completions until it is back at 1, so it may not go back to its
    // freelist earlier. The loop tests again after each wakeup.
    while (counter->status > 1)
        orv_cond_wait(&orv_fs_client_cap_inflight_end_write_cond, &orv_fs_client_cap_accounting_lock);
    orv_mutex_unlock(&orv_fs_client_cap_accounting_lock);
    orv_fs_client_cap_state_put(counter);
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_log(ORV_LOG_ERR, 0, "fs_client_cap: scrub done:  ~u caps remaining\n",
            orv_list_dl_count_elements(&orv_fs_client_cap_all_list));
    // What is still listed was in use when visited or has been added since; each is logged with
    // its flags and reference count to help find the holder.
    void *item = nullptr;
    for (orv_list_dl_head(&orv_fs_client_cap_all_list, &item); item != nullptr;
         orv_list_dl_next(&orv_fs_client_cap_all_list, item, &item)) {
        orv_fs_client_cap_t *c = cap_module_cap_of(item);
        if (c->orvnode != nullptr)
            orv_log(ORV_LOG_ERR, 0, "fs_client_cap: cap ~p orvnode ~p objid ~I flags ~u refcnt ~hu\n", c,
                    c->orvnode, &c->orvnode->obj_id, c->flags, (unsigned short)c->refcnt);
        else
            orv_log(ORV_LOG_ERR, 0, "fs_client_cap: cap ~p orvnode ~p flags ~u refcnt ~hu\n", c, c->orvnode,
                    c->flags, (unsigned short)c->refcnt);
    }
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
}

// The order matters: changes are refused first, then the timer ends, then its last run, then the
// scrub and the wait for holders. The shared structures are torn down only after that.
void orv_fs_client_cap_real_shutdown(void)
{
    orv_mutex_lock(&orv_fs_client_cap_lists_lock);
    orv_fs_client_cap_enabled = 0;
    orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
    // Cancelled before the poll below; otherwise a later tick could set the active flag again
    // after it had been seen clear.
    orv_timeout_cancel(&orv_fs_client_cap_timeout_handle);
    orv_timeout_elem_uninit(&orv_fs_client_cap_timeout_handle);
    // One million nanoseconds, so the flag is polled about once a millisecond.
    const orv_timespec_t ms = {0, 1000000};
    for (;;) {
        orv_mutex_lock(&orv_fs_client_cap_alt_disp_mutex);
        const bool active = orv_fs_client_cap_alt_disp_active != 0;
        orv_mutex_unlock(&orv_fs_client_cap_alt_disp_mutex);
        if (!active)
            break;
        orv_sys_ts_delay(&ms, ORV_FALSE);
    }
    scrub_every_cap();
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 second and 500000000
    // nanoseconds.
    const orv_timespec_t wait = {orv_fs_client_cap_stop_wait_ms / 1000,
                                 (orv_fs_client_cap_stop_wait_ms % 1000) * 1000000};
    orv_uint32_t tries = 0;
    for (;;) {
        // The three figures are read in one hold of the lock so that they agree with each other,
        // and the logging is done after it is released.
        orv_mutex_lock(&orv_fs_client_cap_lists_lock);
        const orv_uint32_t outstanding = orv_fs_client_cap_outstanding_count;
        const orv_int64_t used = orv_fs_client_cap_memory.used;
        const orv_uint32_t in_all = orv_list_dl_count_elements(&orv_fs_client_cap_all_list);
        orv_mutex_unlock(&orv_fs_client_cap_lists_lock);
        if (outstanding == 0) {
            if (used != 0)
                orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: There are %d bytes leaked\n", (int)used);
            break;
        }
        // The count is raised before the comparison, so a limit of 3 allows three waits and the
        // fourth check gives up.
        if (++tries > ORV_FS_CLIENT_CAP_STOP_WAIT_TRIES) {
            orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: There are %d outstanding caps and %d bytes leaked\n",
                    (int)outstanding, (int)used);
            if (in_all != 0)
                orv_log(ORV_LOG_WARNING, 0, "fs_client_cap: There are ~u caps in the all list\n", in_all);
            break;
        }
        orv_sys_ts_delay(&wait, ORV_TRUE);
        orv_sys_thread_yield();
    }
    /* Capabilities still held now are their holders' programming error. */
    if (orv_fs_client_cap_memory.used != 0)
        orv_assert_failed("orv_fs_client_cap_memory.used == 0", nullptr, ORV_FILE_LINE);
    if (orv_fs_client_cap_outstanding_count != 0)
        orv_assert_failed("orv_fs_client_cap_outstanding_count == 0", nullptr, ORV_FILE_LINE);
    // Undoes the start's registrations, among them the wheel, the freelists and the replaced cache
    // operations. Nothing may use these afterwards, which is why the waits come first.
    orv_shutdown_list_run(orv_fs_client_cap_shutdown_list, 0);
    orv_fs_client_cap_shutdown_list = nullptr;
    orv_fs_client_cap_timer_wheel = nullptr;
    orv_fs_client_cap_memory.max = 0;
    orv_fs_client_cap_memory.used = 0;
    orv_fs_client_cap_memory.highwater = 0;
    orv_fs_client_cap_memory.evict_proportion = 0;
    orv_fs_client_cap_memory.rcap_wcap_evict_proportion = 0;
}

// The one record behind the public calls below. They go through the layer code, which reaches the
// real start and stop by the pointers given here.
static orv_layer_t orv_fs_client_cap_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_fs_client_cap_init", "orv_fs_client_cap_shutdown", orv_fs_client_cap_real_init,
                               orv_fs_client_cap_real_shutdown, orv_fs_client_cap_shutdown_auto,
                               orv_fs_client_cap_module_lock__init_once_proc);

void orv_fs_client_cap_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_fs_client_cap_layer); }
orv_status_t orv_fs_client_cap_init(void) { return orv_layer_init(&orv_fs_client_cap_layer); }
void orv_fs_client_cap_shutdown(void) { orv_layer_shutdown(&orv_fs_client_cap_layer); }
void orv_fs_client_cap_shutdown_auto(void *) { orv_fs_client_cap_shutdown(); }
orv_bool_t orv_fs_client_cap_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_cap_layer); }
orv_status_t orv_fs_client_cap_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_cap_layer, sl);
}
