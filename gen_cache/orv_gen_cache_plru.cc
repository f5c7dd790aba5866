/*
 * Memory partitions of the generic cache: entry allocation against the
 * partition's size, the pseudo-LRU and reclaim lists, eviction in slices
 * of one second, reclaim for the memory layer and in the background,
 * partition sizing and the slab charges of freelists.
 *
 * Invariants (partition mutex held): an entry is on the LRU from its
 * first reference until it is freed; an unreferenced hashed entry with
 * reclaimable memory is on the reclaim list and its bytes are counted in
 * its cache's reclaimable_mem; the eviction-running flag keeps evictions
 * from nesting.
 */
#include "gen_cache/orv_gen_cache_plru.h"

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout_clock.h"
#include "gen_cache/orv_gen_cache_internal.h"
#include "gen_cache/orv_gen_cache_lock.h"
#include "net/orv_sock.h"

// Written by orv_gen_cache_set_mem_limit_enforce with every partition mutex held, so a reader
// holding any one of them sees a stable value. Zero makes the allocation path skip a cache's
// ent_alloc_fit check even when its caller asks for enforcement.
orv_uint32_t orv_gen_cache_mem_limit_enforcement = 1;
const orv_uint32_t orv_gen_cache_mem_limit_enforcement_default = 1;

// Broadcast when a partition's busy flag is cleared. All partitions share it, so a woken waiter
// has to test its own partition's flag again.
static orv_cond_t orv_gen_cache_partition_busy_cond;
/* The mutex waiters on the partitions' conditions wait with (see
 * orv_gen_cache_partition_wait). */
static orv_mutex_t orv_gen_cache_partition_wait_mutex;
// Broadcast when an eviction or reclaim drops the evicting flag. The detach of a partition's last
// cache waits on it.
static orv_cond_t orv_gen_cache_partition_evict_cond;
// One static queue entry per partition, so that handing an eviction to the worker pool needs no
// memory at a time when memory is short. The evicting flag stays set while the entry is queued,
// which keeps it from being queued twice.
static orv_sock_alt_dispatch_data_t orv_gen_cache_partition_alt[ORV_GEN_CACHE_PARTITION_COUNT];

/* Background reclaim. */
static orv_mutex_t orv_gen_cache_reclaim_mem_all__mutex;
// Broadcast when a sweep ends without queueing a successor; waited on in
// orv_gen_cache_wait_background_mem_reclaim_done.
static orv_cond_t orv_gen_cache_reclaim_mem_all__cond;
// Changed under the reclaim mutex once the state is set up. It stays true across the whole chain
// of a sweep and the sweeps it queues, so at most one chain exists.
std::atomic<bool> orv_gen_cache_reclaim_mem_all__in_progress{false};
// Guarded by the reclaim mutex. While false, no sweep is started and a running one does not queue
// another.
static orv_bool_t orv_gen_cache_reclaim_mem_all__enabled = ORV_FALSE;
static orv_sock_alt_dispatch_data_t orv_gen_cache_reclaim_mem_all__alt;
// Advanced by each targeted reclaim, so that successive calls begin with different caches and the
// lowest ids do not bear the whole cost.
static std::atomic<orv_uint32_t> orv_gen_cache_reclaim_mem_start_id{0};

// Upper mark for what one cache gives per visit in a targeted reclaim: 16384 bytes, overshot by at
// most the last entry taken.
static constexpr orv_gen_cache_bytecount_t ORV_GEN_CACHE_RECLAIM_SLICE = 0x4000;

static void orv_gen_cache_deadline_in_1s(orv_timespec_t *deadline)
{
    orv_timeout_gettime(deadline);
    deadline->ts_sec += 1;
}

static bool orv_gen_cache_deadline_passed(const orv_timespec_t *deadline)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    // Strictly later: with a deadline of 10 s 500 ns, a clock of 10 s 500 ns has not passed it and
    // 10 s 501 ns has.
    return now.ts_sec > deadline->ts_sec || (now.ts_sec == deadline->ts_sec && now.ts_nsec > deadline->ts_nsec);
}

/* Waits on cond with the partition mutex, keeping the holder fields. */
void orv_gen_cache_partition_wait(orv_gen_cache_partition_t *p, orv_cond_t *cond)
{
    // In debug builds the unlock clears these fields and the relock records this function as the
    // holder, so the caller's position is saved here and put back at the end.
    const char *file = p->gcp_mutex_file;
    unsigned int line = p->gcp_mutex_line;
    // Taken before the partition mutex is dropped. A thread that then changes the flag needs this
    // mutex to broadcast, and gets it only once the waiter is asleep, so the wakeup cannot be
    // lost.
    orv_mutex_lock(&orv_gen_cache_partition_wait_mutex);
    orv_gen_cache_partition_unlock_by_partition(p);
    orv_cond_wait(cond, &orv_gen_cache_partition_wait_mutex);
    // Released before the partition mutex is retaken: broadcasters hold a partition mutex while
    // they take this one, and the opposite order here could deadlock. As the state may change
    // between the two steps, callers wait in a loop.
    orv_mutex_unlock(&orv_gen_cache_partition_wait_mutex);
    orv_gen_cache_partition_lock_by_partition(p);
    p->gcp_mutex_file = file;
    p->gcp_mutex_line = line;
}

// The callers hold a partition mutex, which fixes the lock order: partition mutex first, then the
// wait mutex.
void orv_gen_cache_partition_broadcast(orv_cond_t *cond)
{
    orv_mutex_lock(&orv_gen_cache_partition_wait_mutex);
    orv_cond_broadcast(cond);
    orv_mutex_unlock(&orv_gen_cache_partition_wait_mutex);
}

orv_status_t orv_gen_cache_plru_init(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_mutex_init_on_shutdown_list(&orv_gen_cache_partition_wait_mutex, sl);
    if (rc == ORV_OK)
        rc = orv_cond_init_on_shutdown_list(&orv_gen_cache_partition_busy_cond, sl);
    if (rc == ORV_OK)
        rc = orv_cond_init_on_shutdown_list(&orv_gen_cache_partition_evict_cond, sl);
    // The walk hands this pointer to the worker pool when its time slice runs out, so it has to be
    // set before a partition can evict. Empty table slots are skipped.
    for (size_t i = 0; i < ORV_GEN_CACHE_PARTITION_COUNT; i++)
        if (orv_gen_cache_partitions[i] != nullptr)
            orv_gen_cache_partitions[i]->gcp_alt_dispatch_data = &orv_gen_cache_partition_alt[i];
    return rc;
}

/* ---- consumption and limits ---- */

orv_gen_cache_bytecount_t orv_gen_cache_partition_current_limit(const orv_gen_cache_partition_t *p)
{
    // The limit is the configured size itself, not gcp_effective, which has buckets and stolen
    // slabs taken off.
    return p->gcp_size;
}

orv_bool_t orv_gen_cache_plru_cache_is_over_limit(const orv_gen_cache_t *cache, orv_gen_cache_bytecount_t bytes)
{
    return orv_gen_cache_partition_is_over_limit(cache->cache_partition, bytes);
}

orv_bool_t orv_gen_cache_policy_cache_memory_over_limit(const orv_gen_cache_t *cache)
{
    // Zero further bytes: asks whether what is consumed now is already too much.
    return orv_gen_cache_partition_is_over_limit(cache->cache_partition, 0);
}

orv_bool_t orv_gen_cache_memory_over_limit(const orv_gen_cache_t *cache)
{
    return orv_gen_cache_policy_cache_memory_over_limit(cache);
}

orv_bool_t orv_gen_cache_plru_cache_is_over_limit_with_oversubscription(const orv_gen_cache_t *cache,
                                                                       orv_gen_cache_bytecount_t bytes,
                                                                       orv_gen_cache_bytecount_t credit,
                                                                       orv_uint32_t percent,
                                                                       orv_gen_cache_bytecount_t *excess_p)
{
    // The limit is stretched by percent, and credit is taken off the use before comparing. With
    // size 1000, percent 25, 1200 consumed, bytes 200 and credit 100, the limit is 1250 and the
    // use 1300, so the result is true with an excess of 50. The excess is written in both cases,
    // as 0 when within the limit, so excess_p must not be null.
    const orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_bytecount_t limit = (percent + 100ull) * p->gcp_size / 100;
    orv_gen_cache_bytecount_t want = orv_gen_cache_partition_consumed_current(p) + bytes;
    // The credit is capped at the amount wanted, so a large credit gives a use of 0 instead of
    // wrapping round.
    orv_gen_cache_bytecount_t use = want - (credit < want ? credit : want);
    *excess_p = use > limit ? use - limit : 0;
    return use > limit;
}

orv_gen_cache_bytecount_t orv_gen_cache_unused_memory_with_oversubscription(const orv_gen_cache_t *cache,
                                                                            orv_uint32_t percent)
{
    const orv_gen_cache_partition_t *p = cache->cache_partition;
    // With size 1000 and percent 50 the limit is 1500; 1200 bytes consumed leave 300. At or above
    // the limit the answer is 0, never a wrapped difference.
    orv_gen_cache_bytecount_t limit = (percent + 100ull) * p->gcp_size / 100;
    orv_gen_cache_bytecount_t used = orv_gen_cache_partition_consumed_current(p);
    return limit > used ? limit - used : 0;
}

// Has the shape of an ent_alloc_fit callback. It leaves the flags word alone and returns non-zero,
// so a cache using it gets no memory-limit error and its entries start with no flags.
int orv_gen_cache_plru_check_ent_alloc_fit_always(orv_gen_cache_t *, orv_uint32_t *) { return 1; }

// Counts both memory of the entry's own item outside slabs (alloc_size, set at allocation) and
// memory reported later through orv_gen_cache_ent_dyn_size_set.
orv_bool_t orv_gen_cache_ent_has_dyn_content(const orv_gen_cache_ent_t *ent)
{
    return ent->alloc_size != 0 || ent->dyn_size != 0;
}

static void orv_gen_cache_hiwat(orv_uint64_t cur, orv_uint64_t *hiwat)
{
    if (cur > *hiwat)
        *hiwat = cur;
}

// Rederives the totals, marks and published values from the raw counters, so it has to follow each
// change to them, with the partition mutex held. Callers that are in the middle of creating or
// dropping an entry pass may_evict as false, so that no walk starts under them.
void orv_gen_cache_plru_partition_adjusted(orv_gen_cache_partition_t *p, orv_bool_t may_evict)
{
    orv_gen_cache_bytecount_t c = orv_gen_cache_partition_consumed_current(p);
    // The management values are touched only when consumption has changed, which keeps the
    // frequent no-change case cheap.
    if (c != p->gcp_consumed_last) {
        p->gcp_consumed_last = c;
        orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.bytes_cur, c);
        if (c > p->gcp_consumed_hiwat) {
            p->gcp_consumed_hiwat = c;
            orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.bytes_hiwat, c);
        }
    }
    // Slab memory owned but not charged to entries: 1000 owned and 700 charged leave 300. If more
    // is charged than owned, the result is 0.
    p->gcp_slab_unused = p->gcp_slab > p->gcp_consumed_slab_charged ? p->gcp_slab - p->gcp_consumed_slab_charged : 0;
    p->gcp_consumed_with_unused_slab = c + p->gcp_slab_unused;
    orv_gen_cache_hiwat(p->gcp_consumed_with_unused_slab, &p->gcp_consumed_with_unused_slab_hiwat);
    orv_gen_cache_hiwat(p->gcp_consumed_ents_dyn, &p->gcp_consumed_ents_dyn_hiwat);
    orv_gen_cache_hiwat(p->gcp_consumed_ents_slab, &p->gcp_consumed_ents_slab_hiwat);
    orv_gen_cache_hiwat(p->gcp_consumed_buckets, &p->gcp_consumed_buckets_hiwat);
    orv_gen_cache_hiwat(p->gcp_consumed_steal, &p->gcp_consumed_steal_hiwat);
    orv_gen_cache_hiwat(p->gcp_consumed_slab_charged, &p->gcp_consumed_slab_charged_hiwat);
    if (p->gcp_slab_unused < p->gcp_slab_unused_lowat)
        p->gcp_slab_unused_lowat = p->gcp_slab_unused;
    // What buckets and stolen slabs take is not available to entries. With size 1000, buckets 200
    // and steal 100, the effective size is 700; it stops at 0 when the fixed part exceeds the
    // size.
    orv_gen_cache_bytecount_t fixed = p->gcp_consumed_buckets + p->gcp_consumed_steal;
    p->gcp_effective = p->gcp_size - (fixed < p->gcp_size ? fixed : p->gcp_size);
    if (p->gcp_effective < p->gcp_effective_min)
        p->gcp_effective_min = p->gcp_effective;
    // Eviction can give back entry memory only, so it is not tried without entries. When this is
    // reached from inside a running eviction or reclaim, the evicting flag turns the call into a
    // no-op.
    if (may_evict && c > p->gcp_size && p->gcp_ents_cur > 0)
        orv_gen_cache_policy_evict_to_fit(p, 0);
}

/* ---- the reclaim list ---- */

using orv_gen_cache_reclaim_list =
    orv_gen_cache_ent_list<&orv_gen_cache_ent_t::reclaim_prev, &orv_gen_cache_ent_t::reclaim_next>;

// The flag makes this idempotent: an entry already listed keeps its place and is not counted
// again. The list is shared by all caches of the partition, while reclaimable_ents is kept per
// cache.
void orv_gen_cache_partition_ent_ins_reclaim(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent)
{
    if (ent->flags & ORV_GEN_CACHE_ENT_ON_RECLAIM)
        return;
    // Reclaim starts at the head, so appending means that the entries that became reclaimable
    // first go first.
    orv_gen_cache_reclaim_list::append(&p->gcp_reclaim_head, &p->gcp_reclaim_tail, ent);
    ent->flags |= ORV_GEN_CACHE_ENT_ON_RECLAIM;
    ent->cache->reclaimable_ents++;
}

// Harmless for an entry that is not listed, which lets orv_gen_cache_ent_dyn_size_set call it
// without checking.
void orv_gen_cache_partition_ent_rem_reclaim(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent)
{
    if (!(ent->flags & ORV_GEN_CACHE_ENT_ON_RECLAIM))
        return;
    orv_gen_cache_reclaim_list::unlink(&p->gcp_reclaim_head, &p->gcp_reclaim_tail, ent);
    ent->flags &= ~ORV_GEN_CACHE_ENT_ON_RECLAIM;
    GC_ASSERT(ent->cache->reclaimable_ents > 0);
    ent->cache->reclaimable_ents--;
}

/* ---- reference transitions: the reclaim accounting ---- */

void orv_gen_cache_ent_reclaim_leave(orv_gen_cache_ent_t *ent, orv_gen_cache_bytecount_t rm)
{
    // rm must be the amount the entry counts for at this moment, including any size changes since
    // it joined; otherwise the cache's reclaimable_mem drifts from its entries.
    orv_gen_cache_t *cache = ent->cache;
    GC_ASSERT(cache->reclaimable_mem >= rm);
    // Subtracts at most what is there, so a mismatch leaves 0 rather than a huge unsigned value
    // that would make every request look reclaimable.
    cache->reclaimable_mem -= rm < cache->reclaimable_mem ? rm : cache->reclaimable_mem;
    orv_gen_cache_partition_ent_rem_reclaim(cache->cache_partition, ent);
}

void orv_gen_cache_ent_reclaim_join(orv_gen_cache_ent_t *ent, orv_gen_cache_bytecount_t rm)
{
    // Call once per transition to unreferenced: the list insert ignores a repeat, but the byte
    // count would be added a second time.
    orv_gen_cache_t *cache = ent->cache;
    cache->reclaimable_mem += rm;
    orv_gen_cache_partition_ent_ins_reclaim(cache->cache_partition, ent);
}

/* ---- eviction ---- */

static void orv_gen_cache_evict_walk(orv_gen_cache_partition_t *p, orv_gen_cache_bytecount_t need,
                                     const orv_timespec_t *deadline)
{
    // Walks from the LRU head until the partition fits, ejecting unreferenced entries. Referenced
    // ones moved to the tail would be met again, so the first one moved marks where a full round
    // ends. The caller holds the partition mutex and has set the evicting flag.
    orv_gen_cache_ent_t *first_moved = nullptr;
    orv_uint32_t n = 0;
    orv_gen_cache_ent_t *ent = p->gcp_lru_head;
    while (ent != nullptr && orv_gen_cache_partition_is_over_limit(p, need) && ent != first_moved) {
        n++;
        // Read first, because ejecting the entry or moving it to the tail changes its links.
        orv_gen_cache_ent_t *next = ent->lru_next;
        if (ent->refcnt == 0) {
            p->gcp_lru_stats.evicted_ents++;
            orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.evicted_ent_count, p->gcp_lru_stats.evicted_ents);
            orv_gen_cache_ent_scrub_eject(ent);
        } else if (!(ent->flags & ORV_GEN_CACHE_ENT_LOOKUP_REF) && next != nullptr) {
            // In use but not through a lookup reference, so it is put out of the way for later
            // walks. Entries with the lookup flag are stepped over in place, and the last entry is
            // at the tail already.
            orv_gen_cache_partition_ent_to_lru_tail(p, ent);
            if (first_moved == nullptr)
                first_moved = ent;
        }
        ent = next;
        // The clock is read once per gcp_entry_scrub_count entries: with 16, after entries 16, 32
        // and so on. A count of 0 turns the time limit off.
        if (p->gcp_entry_scrub_count != 0 && n % p->gcp_entry_scrub_count == 0 &&
            orv_gen_cache_deadline_passed(deadline)) {
            /* The rest runs in the background; the running mark stays. */
            orv_sock_alt_dispatch_noalloc((orv_sock_alt_dispatch_data_t *)p->gcp_alt_dispatch_data,
                                          orv_gen_cache_policy_evict_to_fit__alt_dispatch, p, (void *)(uintptr_t)need);
            return;
        }
    }
    // The walk ran out of candidates while need still does not fit; callers learn of this from the
    // counter or by testing the limit again, as nothing is returned.
    if (orv_gen_cache_partition_is_over_limit(p, need))
        p->gcp_lru_stats.eviction_insufficient++;
    // Reached only when the walk is finished, not when it was handed to the background, so a
    // detach waiting for the flag also waits for the queued rest.
    p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
    orv_gen_cache_partition_broadcast(&orv_gen_cache_partition_evict_cond);
}

// Needs the partition mutex held. It returns with the job possibly unfinished: after about a
// second the rest goes to the worker pool, so callers must not assume that need now fits.
void orv_gen_cache_policy_evict_to_fit(orv_gen_cache_partition_t *p, orv_gen_cache_bytecount_t need)
{
    // Ejecting an entry changes the accounting, which can lead back here; a nested walk would
    // alter the list under the outer one. The same test makes new requests return at once while a
    // background part is queued.
    if (p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING)
        return;
    p->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
    p->gcp_lru_stats.eviction_events++;
    orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.eviction_event_occurred, 1);
    orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.eviction_event_count, p->gcp_lru_stats.eviction_events);
    orv_timespec_t deadline;
    orv_gen_cache_deadline_in_1s(&deadline);
    orv_gen_cache_evict_walk(p, need, &deadline);
}

void orv_gen_cache_evict_to_fit(orv_gen_cache_t *cache, orv_gen_cache_bytecount_t need)
{
    orv_gen_cache_policy_evict_to_fit(cache->cache_partition, need);
}

void orv_gen_cache_policy_evict_to_fit__alt_dispatch(void *partition, void *need)
{
    // Continues a walk that ran out of time. It starts again at the LRU head with a new one-second
    // slice and may queue itself once more. Both arguments come through the pool's pointer
    // parameters, need as a plain integer.
    auto *p = (orv_gen_cache_partition_t *)partition;
    orv_gen_cache_partition_lock_by_partition(p);
    orv_timer_cc64_t timer;
    orv_opstat_begin_op(&timer, &p->gcp_lru_stats.evict_background_opstat);
    // The interrupted walk left the flag set, and with it the call below would return without
    // doing anything. The mutex is held across both steps, so no other thread sees the gap.
    p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
    orv_gen_cache_policy_evict_to_fit(p, (orv_gen_cache_bytecount_t)(uintptr_t)need);
    orv_opstat_end_op(&timer, &p->gcp_lru_stats.evict_background_opstat, ORV_TRUE);
    orv_gen_cache_partition_unlock_by_partition(p);
}

/* ---- allocation ---- */

orv_status_t orv_gen_cache_policy_get_ent_plru(orv_gen_cache_t *cache, orv_bool_t enforce,
                                               orv_gen_cache_ent_t **ent_p)
{
    // Takes an item from the cache's freelist, charges it to the partition and returns it on
    // neither list, with its reference count untouched here. Called with the partition mutex held.
    // On failure *ent_p is null and no entry has been charged.
    orv_gen_cache_partition_t *p = cache->cache_partition;
    *ent_p = nullptr;
    // An estimate, since the real dynamic size is reported only later: the average dynamic size of
    // this cache's entries plus the allocation size.
    orv_gen_cache_bytecount_t need = cache->ent_size_avg_dyn + cache->ent_size_alloc;
    // Taken before the eviction below, which itself lowers reclaimable_mem. With need 300 and only
    // 200 reclaimable, a failed allocation is not retried.
    orv_bool_t reclaimable = need <= cache->reclaimable_mem;
    p->gcp_lru_stats.get_ent_events++;
    // Best effort: staying over the limit does not fail the request here. Refusal is left to the
    // ent_alloc_fit check in the loop.
    if (orv_gen_cache_partition_is_over_limit(p, need))
        orv_gen_cache_policy_evict_to_fit(p, need);
    // At most two rounds, the second after another eviction.
    for (orv_bool_t retried = ORV_FALSE;; retried = ORV_TRUE) {
        orv_uint32_t fit_flags = 0;
        // Asked again in the second round, since the eviction may have changed the answer. Both
        // the caller and the global setting must want enforcement; otherwise fit_flags stays 0.
        if (enforce && orv_gen_cache_mem_limit_enforcement != 0 && cache->ent_alloc_fit(cache, &fit_flags) == 0) {
            p->gcp_lru_stats.get_ent_mem_limit_events++;
            return ORV_GEN_CACHE_ERR_MEM_LIMIT;
        }
        // These bits become the entry's initial flags, so any other bit from the callback, such as
        // the on-reclaim mark, would misstate the entry's list membership.
        ORV_ASSERT((fit_flags & ~ORV_GEN_CACHE_ENT_OVERSUBSCRIBED) == 0);
        /* No reclaim here: it would come back for partition mutexes. */
        void *item = orv_freelist_get_noreclaim(cache->freelist);
        if (item != nullptr) {
            auto *ent = (orv_gen_cache_ent_t *)item;
            p->gcp_ents_cur++;
            orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.ents_cur, p->gcp_ents_cur);
            if (p->gcp_ents_cur > p->gcp_ents_hiwat) {
                p->gcp_ents_hiwat = p->gcp_ents_cur;
                orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.ents_hiwat, p->gcp_ents_hiwat);
            }
            ent->cache = cache;
            ent->lru_prev = ent->lru_next = nullptr;
            ent->reclaim_prev = ent->reclaim_next = nullptr;
            ent->flags = fit_flags;
            ent->dyn_size = ent->slab_size = 0;
            ent->alloc_size = (orv_uint32_t)orv_freelist_item_size_noslab(cache->freelist, item);
            // The item's own footprint, split into heap and slab bytes, is charged now.
            // orv_gen_cache_policy_forget_ent_plru asks the freelist for the same split to give it
            // back.
            size_t dyn = 0, slab = 0;
            orv_freelist_item_size_accum(cache->freelist, item, &dyn, &slab);
            p->gcp_consumed_ents_dyn += dyn;
            p->gcp_consumed_ents_slab += slab;
            // No eviction from here: the limit was dealt with above and the entry has not reached
            // its caller yet.
            orv_gen_cache_plru_partition_adjusted(p, ORV_FALSE);
            *ent_p = ent;
            return ORV_OK;
        }
        // Gives up after the second round, or at once when the cache could not have supplied the
        // needed bytes or has no entries to evict.
        if (retried || !reclaimable || cache->entries == 0)
            return ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM;
        orv_gen_cache_policy_evict_to_fit(p, need);
    }
}

// Subtracts without wrapping. Taking 150 from 100 reports the failed condition, with expr naming
// the counter, and leaves 0.
static void orv_gen_cache_sub(orv_uint64_t *counter, orv_uint64_t delta, const char *expr)
{
    if (*counter < delta) {
        orv_gen_cache_assert_failed(expr, __FILE__, __LINE__);
        *counter = 0;
    } else {
        *counter -= delta;
    }
}

void orv_gen_cache_policy_forget_ent_plru(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent)
{
    // Takes the entry out of the partition's accounting but does not release its memory. It
    // reverses both the charge made at allocation and the sizes reported since.
    orv_gen_cache_partition_t *p = cache->cache_partition;
    size_t dyn = ent->dyn_size, slab = ent->slab_size;
    // Has to come before the next call, which adds the item's own bytes to dyn and slab. Only
    // reported slab bytes were counted as charged: with 64 reported and 256 in the item, this
    // counter drops by 64 and gcp_consumed_ents_slab by 320.
    orv_gen_cache_sub(&p->gcp_consumed_slab_charged, slab, "partition->gcp_consumed_slab_charged >= delta");
    orv_freelist_item_size_accum(cache->freelist, ent, &dyn, &slab);
    orv_gen_cache_sub(&p->gcp_consumed_ents_dyn, dyn, "partition->gcp_consumed_ents_dyn >= delta");
    orv_gen_cache_sub(&p->gcp_consumed_ents_slab, slab, "partition->gcp_consumed_ents_slab >= delta");
    // Cleared because these amounts have been given back; left in place, they would be subtracted
    // again by a later size change.
    ent->dyn_size = ent->slab_size = 0;
    GC_ASSERT(p->gcp_ents_cur > 0);
    if (p->gcp_ents_cur > 0)
        p->gcp_ents_cur--;
    orv_gen_cache_plru_partition_adjusted(p, ORV_FALSE);
}

void orv_gen_cache_policy_free_ent_plru(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent)
{
    // Must come first, as it reads the entry and its item size, and after the put the memory
    // belongs to the freelist.
    orv_gen_cache_policy_forget_ent_plru(cache, ent);
    // Replaces all flags, including the on-reclaim mark, so the entry must be off the lists by
    // now.
    ent->flags = ORV_GEN_CACHE_ENT_FREED;
    orv_freelist_put(cache->freelist, ent);
}

void orv_gen_cache_ent_dyn_size_set(orv_gen_cache_ent_t *ent, orv_uint64_t dyn, orv_uint64_t slab)
{
    // Takes the new absolute sizes, not differences, and moves the partition's counters by the
    // change. Needs the partition mutex.
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    // The entry stores 32-bit sizes, so larger values are capped: 5 GiB is recorded as 0xffffffff.
    // Charging the capped value keeps the later subtraction equal to what was added.
    orv_uint32_t nd = dyn > 0xffffffffu ? 0xffffffffu : (orv_uint32_t)dyn;
    orv_uint32_t ns = slab > 0xffffffffu ? 0xffffffffu : (orv_uint32_t)slab;
    if (nd == ent->dyn_size && ns == ent->slab_size)
        return;
    /* An entry its cache's destroy left to its holders gave its charge
     * back with the cache: what it reports now belongs to no partition. */
    if (ent->flags & ORV_GEN_CACHE_ENT_ORPHAN)
        return;
    // Only a live entry without references is part of reclaimable_mem; for the others the reclaim
    // accounting below is skipped.
    orv_bool_t unreferenced = ent->refcnt == 0 && !(ent->flags & ORV_GEN_CACHE_ENT_FREED);
    // Has to be read before the sizes change, as the difference between old and new is what is
    // applied.
    orv_gen_cache_bytecount_t rm_old = orv_gen_cache_ent_reclaimable_mem(ent);
    // Going from 100 to 160 adds 60; going from 160 to 40 takes off 120. The two branches keep the
    // unsigned difference from wrapping.
    if (nd >= ent->dyn_size)
        p->gcp_consumed_ents_dyn += nd - ent->dyn_size;
    else
        orv_gen_cache_sub(&p->gcp_consumed_ents_dyn, ent->dyn_size - nd, "partition->gcp_consumed_ents_dyn >= delta");
    // Reported slab bytes count twice, as entry memory and as used slab, so both counters move
    // together.
    if (ns >= ent->slab_size) {
        p->gcp_consumed_ents_slab += ns - ent->slab_size;
        p->gcp_consumed_slab_charged += ns - ent->slab_size;
    } else {
        orv_gen_cache_sub(&p->gcp_consumed_ents_slab, ent->slab_size - ns,
                          "partition->gcp_consumed_ents_slab >= delta");
        orv_gen_cache_sub(&p->gcp_consumed_slab_charged, ent->slab_size - ns,
                          "partition->gcp_consumed_slab_charged >= delta");
    }
    ent->dyn_size = nd;
    ent->slab_size = ns;
    if (unreferenced) {
        orv_gen_cache_bytecount_t rm_new = orv_gen_cache_ent_reclaimable_mem(ent);
        if (rm_new >= rm_old)
            cache->reclaimable_mem += rm_new - rm_old;
        else
            orv_gen_cache_sub(&cache->reclaimable_mem, rm_old - rm_new, "ent->cache->reclaimable_mem >= delta");
        // List membership follows the new size: an entry that reports its first reclaimable byte
        // joins, and one that drops to none leaves.
        if (rm_new != 0)
            orv_gen_cache_partition_ent_ins_reclaim(p, ent);
        else
            orv_gen_cache_partition_ent_rem_reclaim(p, ent);
    }
    // May evict, and an unreferenced ent can itself be ejected by that walk, so this comes last
    // and ent is not touched afterwards.
    orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
}

/* ---- attach and detach ---- */

void orv_gen_cache_policy_init_cache_plru(orv_gen_cache_t *cache)
{
    // Links the cache at the tail of the partition's cache list. The busy flag stands in for the
    // mutex while that is dropped, so attaches and detaches of one partition run one at a time.
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    while (p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_BUSY)
        orv_gen_cache_partition_wait(p, &orv_gen_cache_partition_busy_cond);
    p->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_BUSY;
    // Noted before linking, while an empty list still shows that this is the first cache.
    orv_bool_t first = p->gcp_cache_head == nullptr;
    cache->partition_next = nullptr;
    cache->partition_prev = p->gcp_cache_tail;
    if (p->gcp_cache_tail != nullptr)
        p->gcp_cache_tail->partition_next = cache;
    else
        p->gcp_cache_head = cache;
    p->gcp_cache_tail = cache;
    orv_gen_cache_partition_unlock_by_partition(p);
    // Done without the partition mutex. The busy flag is still set, so a detach cannot unexport
    // the statistics before this export is complete.
    if (first)
        orv_gen_cache_plru_export_stats_lru(p);
    orv_gen_cache_partition_lock_by_partition(p);
    GC_ASSERT(p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_BUSY);
    p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_BUSY;
    orv_gen_cache_partition_broadcast(&orv_gen_cache_partition_busy_cond);
    orv_gen_cache_partition_unlock_by_partition(p);
}

void orv_gen_cache_policy_clean_cache_plru(orv_gen_cache_t *cache)
{
    // Reverse of the attach: unlinks the cache under the busy flag, and after the last cache
    // withdraws the statistics and waits for evictions to end.
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    while (p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_BUSY)
        orv_gen_cache_partition_wait(p, &orv_gen_cache_partition_busy_cond);
    p->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_BUSY;
    if (cache->partition_prev != nullptr)
        cache->partition_prev->partition_next = cache->partition_next;
    else
        p->gcp_cache_head = cache->partition_next;
    if (cache->partition_next != nullptr)
        cache->partition_next->partition_prev = cache->partition_prev;
    else
        p->gcp_cache_tail = cache->partition_prev;
    cache->partition_prev = cache->partition_next = nullptr;
    orv_bool_t last = p->gcp_cache_head == nullptr;
    if (last) {
        // The unexport runs without the mutex, as the export does; the busy flag keeps a new first
        // cache from exporting in the meantime.
        orv_gen_cache_partition_unlock_by_partition(p);
        orv_gen_cache_plru_unexport_stats_lru(p);
        orv_gen_cache_partition_lock_by_partition(p);
        // A queued background eviction still holds a pointer to the partition, so the last detach
        // does not return until it has finished.
        while (p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING)
            orv_gen_cache_partition_wait(p, &orv_gen_cache_partition_evict_cond);
    }
    p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_BUSY;
    orv_gen_cache_partition_broadcast(&orv_gen_cache_partition_busy_cond);
    orv_gen_cache_partition_unlock_by_partition(p);
}

/* ---- reclaim ---- */

orv_gen_cache_bytecount_t orv_gen_cache_policy_reclaim_plru(orv_gen_cache_t *cache, orv_gen_cache_bytecount_t cap,
                                                            const orv_timespec_t *deadline, orv_bool_t ignore_min,
                                                            orv_gen_cache_bytecount_t target, orv_bool_t *more_p)
{
    // Ejects this cache's entries from the shared reclaim list, oldest first, with the partition
    // mutex held. A target or cap of 0 means no such bound, and a null deadline no time limit. It
    // returns the bytes counted, and *more_p tells whether it stopped with work possibly left.
    orv_gen_cache_partition_t *p = cache->cache_partition;
    p->gcp_lru_stats.reclaim_calls++;
    orv_timer_cc64_t timer;
    if (target == 0)
        orv_opstat_begin_op(&timer, &p->gcp_lru_stats.reclaim_all_opstat);
    /* Removing entries must not start an eviction that walks this list. */
    orv_bool_t mine = !(p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING);
    p->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
    orv_gen_cache_bytecount_t total = 0;
    orv_uint32_t n = 0;
    orv_bool_t more = ORV_FALSE;
    orv_gen_cache_ent_t *ent = p->gcp_reclaim_head;
    while (ent != nullptr) {
        orv_gen_cache_ent_t *next = ent->reclaim_next;
        // Entries of other caches are passed over. They count neither towards the bytes nor
        // towards the clock checks.
        if (ent->cache != cache) {
            ent = next;
            continue;
        }
        // Unless told to ignore it, reclaim stops once the whole partition, not just this cache,
        // is down to its minimum.
        if (!ignore_min && orv_gen_cache_partition_consumed_current(p) <= p->gcp_min) {
            more = ORV_TRUE;
            break;
        }
        // Measured before the eject, after which the entry may no longer exist.
        total += orv_gen_cache_ent_reclaimable_mem(ent);
        if (ent->refcnt == 0) {
            p->gcp_lru_stats.reclaim_ents++;
            orv_gen_cache_ent_scrub_eject(ent);
        }
        n++;
        ent = next;
        // Tested after each entry, so the result can exceed the bound: with entries of 3000 bytes
        // and a target of 5000, it stops at 6000.
        if ((target != 0 && total >= target) || (cap != 0 && total >= cap)) {
            more = ent != nullptr;
            break;
        }
        if (deadline != nullptr && p->gcp_entry_scrub_count != 0 && n % p->gcp_entry_scrub_count == 0 &&
            orv_gen_cache_deadline_passed(deadline)) {
            more = ent != nullptr;
            break;
        }
    }
    if (mine) {
        p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
        orv_gen_cache_partition_broadcast(&orv_gen_cache_partition_evict_cond);
    }
    if (target == 0)
        orv_opstat_end_op(&timer, &p->gcp_lru_stats.reclaim_all_opstat, ORV_TRUE);
    *more_p = more;
    return total;
}

static orv_gen_cache_bytecount_t orv_gen_cache_reclaim_one(orv_gen_cache_id_t id, orv_gen_cache_bytecount_t cap,
                                                           const orv_timespec_t *deadline, orv_bool_t ignore_min,
                                                           orv_gen_cache_bytecount_t target, orv_bool_t *more_p)
{
    // The lookup's reference keeps the cache alive during the reclaim and is given back after the
    // unlock, since the mutex is reached through the cache. An unknown id yields 0 bytes and
    // nothing left over.
    orv_gen_cache_t *cache = orv_gen_cache_find_by_id(id);
    *more_p = ORV_FALSE;
    if (cache == nullptr)
        return 0;
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    orv_gen_cache_bytecount_t got = 0;
    // Tested under the mutex, so a cache that is still being set up or already going away is left
    // alone.
    if (cache->flags & ORV_GEN_CACHE_FLAG_USABLE)
        got = orv_gen_cache_policy_reclaim_plru(cache, cap, deadline, ignore_min, target, more_p);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    orv_gen_cache_release(cache);
    return got;
}

static void orv_gen_cache_reclaim_mem_all__alt_dispatch(void *, void *)
{
    // The count has no receiver here. The in-progress mark was left set by the sweep that queued
    // this one.
    orv_gen_cache_bytecount_t bytes = 0;
    orv_gen_cache_reclaim_mem_all(&bytes);
}

void orv_gen_cache_reclaim_mem_all(orv_gen_cache_bytecount_t *bytes_p)
{
    // One sweep over all cache ids, ignoring the partition minimums. The caller must have set the
    // in-progress mark, which this function clears or passes on. *bytes_p is added to, so it has
    // to be initialised.
    orv_timespec_t deadline;
    // A single second for all caches together, which bounds how long the calling thread is kept.
    orv_gen_cache_deadline_in_1s(&deadline);
    orv_bool_t left = ORV_FALSE;
    for (orv_gen_cache_id_t id = ORV_GEN_CACHE_ID_FIRST; id < ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT;
         id++) {
        orv_bool_t more;
        *bytes_p += orv_gen_cache_reclaim_one(id, 0, &deadline, ORV_TRUE, 0, &more);
        left = left || more;
        // Running out of time counts as work left, even after the last id; the follow-up sweep
        // begins again at the first one.
        if (orv_gen_cache_deadline_passed(&deadline)) {
            left = ORV_TRUE;
            break;
        }
    }
    orv_mutex_lock(&orv_gen_cache_reclaim_mem_all__mutex);
    // Decided under the mutex, so a disable that comes first is honoured: the chain ends here and
    // the waiter is woken, even with work left.
    if (left && orv_gen_cache_reclaim_mem_all__enabled) {
        orv_sock_alt_dispatch_noalloc(&orv_gen_cache_reclaim_mem_all__alt, orv_gen_cache_reclaim_mem_all__alt_dispatch,
                                      nullptr, nullptr);
    } else {
        orv_gen_cache_reclaim_mem_all__in_progress = false;
        orv_cond_broadcast(&orv_gen_cache_reclaim_mem_all__cond);
    }
    orv_mutex_unlock(&orv_gen_cache_reclaim_mem_all__mutex);
}

// Reclaim callback for the memory layer. With bytes 0 it starts a full sweep and returns 0
// whatever was freed; otherwise it reclaims until that many bytes are found and returns the total,
// which may be more or less than asked.
size_t orv_gen_cache_reclaim_mem(void *, size_t bytes, int)
{
    if (bytes == 0) {
        orv_mutex_lock(&orv_gen_cache_reclaim_mem_all__mutex);
        // Test and set happen under one hold of the mutex, so of two simultaneous callers one
        // sweeps and the other returns.
        orv_bool_t run = orv_gen_cache_reclaim_mem_all__enabled && !orv_gen_cache_reclaim_mem_all__in_progress;
        if (run)
            orv_gen_cache_reclaim_mem_all__in_progress = true;
        orv_mutex_unlock(&orv_gen_cache_reclaim_mem_all__mutex);
        // Called after the unlock, because the sweep takes the same mutex at its end.
        if (run) {
            orv_gen_cache_bytecount_t freed = 0;
            orv_gen_cache_reclaim_mem_all(&freed);
        }
        return 0;
    }
    orv_uint32_t start = orv_gen_cache_reclaim_mem_start_id.fetch_add(1);
    size_t total = 0;
    // The first pass respects each partition's minimum; the second, reached only when the first
    // could not find enough, goes below it.
    for (int pass = 0; pass < 2; pass++) {
        orv_gen_cache_bytecount_t round;
        // Rounds repeat as long as any cache gives something, so the load is spread in slices
        // rather than emptying one cache first.
        do {
            round = 0;
            for (orv_uint32_t i = 0; i < ORV_GEN_CACHE_ID_COUNT; i++) {
                // The modulo wraps the rotated order back to the first id, so each round visits
                // each id once.
                orv_gen_cache_id_t id = ORV_GEN_CACHE_ID_FIRST + (start + i) % ORV_GEN_CACHE_ID_COUNT;
                orv_bool_t more;
                // The difference cannot reach 0, which would mean no target, because the loop
                // returns as soon as total reaches bytes. For 40000 bytes and two full slices of
                // 16384, the third cache is asked for 7232.
                orv_gen_cache_bytecount_t got =
                    orv_gen_cache_reclaim_one(id, ORV_GEN_CACHE_RECLAIM_SLICE, nullptr, pass == 1, bytes - total, &more);
                total += got;
                round += got;
                if (total >= bytes)
                    return total;
            }
        } while (round > 0);
    }
    return total;
}

orv_status_t orv_gen_cache_reclaim_state_init(orv_shutdown_list_t *sl)
{
    // Background reclaim starts out disabled; until orv_gen_cache_reclaim_background_enable is
    // called, a request for 0 bytes does nothing.
    orv_gen_cache_reclaim_mem_all__in_progress = false;
    orv_gen_cache_reclaim_mem_all__enabled = ORV_FALSE;
    orv_status_t rc = orv_mutex_init_on_shutdown_list(&orv_gen_cache_reclaim_mem_all__mutex, sl);
    if (rc == ORV_OK)
        rc = orv_cond_init_on_shutdown_list(&orv_gen_cache_reclaim_mem_all__cond, sl);
    return rc;
}

void orv_gen_cache_reclaim_background_enable(void)
{
    orv_mutex_lock(&orv_gen_cache_reclaim_mem_all__mutex);
    orv_gen_cache_reclaim_mem_all__enabled = ORV_TRUE;
    orv_mutex_unlock(&orv_gen_cache_reclaim_mem_all__mutex);
}

void orv_gen_cache_wait_background_mem_reclaim_done(orv_bool_t disable)
{
    orv_mutex_lock(&orv_gen_cache_reclaim_mem_all__mutex);
    // Cleared before waiting and under the mutex, so the running sweep cannot queue another.
    // Without disable, the wait lasts until the chain runs out of work by itself.
    if (disable)
        orv_gen_cache_reclaim_mem_all__enabled = ORV_FALSE;
    while (orv_gen_cache_reclaim_mem_all__in_progress)
        orv_cond_wait(&orv_gen_cache_reclaim_mem_all__cond, &orv_gen_cache_reclaim_mem_all__mutex);
    orv_mutex_unlock(&orv_gen_cache_reclaim_mem_all__mutex);
}

void orv_gen_cache_deregister_reclaim_proc(void *)
{
    // The callback is removed before the wait, so that the memory layer is no longer given a way
    // to start a sweep while this drains the last one.
    orv_mem_remove_reclaim_cb(orv_gen_cache_reclaim_mem, nullptr);
    orv_gen_cache_wait_background_mem_reclaim_done(ORV_TRUE);
}

/* ---- sizing and enforcement ---- */

void orv_gen_cache_partition_set_lock_held(orv_gen_cache_partition_id_t id, orv_gen_cache_bytecount_t size,
                                           orv_gen_cache_bytecount_t min)
{
    // Needs the partition's mutex held. A min of 0 keeps the present minimum, and a size below the
    // minimum is raised to it: size 100 with min 500 gives 500 for both.
    orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(id);
    if (size == 0)
        size = 1;
    if (min == 0) {
        min = p->gcp_min;
        GC_ASSERT(min > 0);
    }
    if (size < min)
        size = min;
    p->gcp_min = min;
    p->gcp_size = size;
    // Restarts the low mark at the new size; the adjustment below then lowers it to the present
    // effective size.
    p->gcp_effective_min = size;
    orv_gen_cache_mgmt_set(p->gcp_magent_lru_stats.bytes_limit, size);
    // Eviction is allowed, so shrinking a partition below its consumption starts to empty it right
    // away.
    orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
}

void orv_gen_cache_partition_set(orv_gen_cache_partition_id_t id, orv_gen_cache_bytecount_t size,
                                 orv_gen_cache_bytecount_t min)
{
    // Before the cache is initialised, only the default partition can be sized: the values go into
    // the settings as well as into the partition. Requests for other partitions are dropped
    // without a report.
    if (!orv_gen_cache_check_initted()) {
        if (id != ORV_GEN_CACHE_PARTITION_DEFAULT)
            return;
        orv_gen_cache_mem_limit_for_default_partition = size;
        orv_gen_cache_mem_min_for_default_partition = min;
        orv_gen_cache_auto_opts.max_bytes = size;
        orv_gen_cache_partition_lock_by_id(id);
        orv_gen_cache_partition_set_lock_held(id, size, min);
        orv_gen_cache_partition_unlock_by_id(id);
        return;
    }
    // Paired with the shutdown below, so that the cache stays up while the partition is changed.
    // If it fails, the sizes stay as they were.
    if (orv_gen_cache_init() != ORV_OK)
        return;
    orv_gen_cache_partition_lock_by_id(id);
    orv_gen_cache_partition_set_lock_held(id, size, min);
    orv_gen_cache_partition_unlock_by_id(id);
    orv_gen_cache_shutdown();
}

void orv_gen_cache_set_mem_limit_enforce(orv_uint32_t value)
{
    // Taking all mutexes means no allocation is halfway through its limit check when the value
    // changes. They are taken in ascending id order; code that holds several partition mutexes has
    // to follow that order or risk a deadlock.
    for (orv_uint32_t i = 0; i < ORV_GEN_CACHE_PARTITION_COUNT; i++)
        orv_gen_cache_partition_lock_by_id(ORV_GEN_CACHE_PARTITION_FIRST + i);
    orv_gen_cache_mem_limit_enforcement = value;
    for (orv_uint32_t i = 0; i < ORV_GEN_CACHE_PARTITION_COUNT; i++)
        orv_gen_cache_partition_unlock_by_id(ORV_GEN_CACHE_PARTITION_FIRST + i);
}

orv_uint32_t orv_gen_cache_get_mem_limit_enforce_default(void) { return orv_gen_cache_mem_limit_enforcement_default; }

/* ---- slab charges ---- */

void orv_gen_cache_freelist_partition_release(orv_uint32_t flags, orv_uint32_t partition_id, orv_uint64_t bytes)
{
    // Bit 0x80 in flags selects the counter to lower: owned slab memory when set, stolen memory
    // when clear. It must match the way the bytes were charged.
    orv_gen_cache_partition_t *p = orv_gen_cache_partition_get_by_id(partition_id);
    orv_gen_cache_partition_lock_by_partition(p);
    if (flags & 0x80)
        orv_gen_cache_sub(&p->gcp_slab, bytes, "partition->gcp_slab >= bytes");
    else
        orv_gen_cache_sub(&p->gcp_consumed_steal, bytes, "partition->gcp_consumed_steal >= bytes");
    orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
    orv_gen_cache_partition_unlock_by_partition(p);
}

// The charge functions below go through this pointer, so replacing it redirects all of them.
orv_gen_cache_charge_slab_proc_t orv_gen_cache_partition_charge_freelist_slab_proc =
    orv_gen_cache_partition_steal_charge_slab;

void orv_gen_cache_partition_charge_freelist_slab_internal(orv_freelist_t *freelist, orv_uint64_t x,
                                                           orv_gen_cache_partition_id_t a, orv_uint64_t prop_a,
                                                           orv_gen_cache_partition_id_t b, orv_uint64_t prop_b)
{
    orv_gen_cache_partition_charge_freelist_slab_proc(freelist, x, a, prop_a, b, prop_b);
}

void orv_gen_cache_partition_uncharge_freelist_slab(orv_freelist_t *freelist)
{
    // Read before the state is cleared at the end, because it decides which partition counter the
    // bytes go back to.
    orv_uint32_t flags = freelist->flags & ORV_FREELIST_STATE_SLAB_CHARGED;
    for (int i = 0; i < 2; i++) {
        if (freelist->slab_steal_partition[i] != 0 && freelist->slab_steal_amount[i] != 0)
            orv_gen_cache_freelist_partition_release(flags, freelist->slab_steal_partition[i],
                                                     freelist->slab_steal_amount[i]);
        // Both slots are emptied, so uncharging the same freelist again releases nothing.
        freelist->slab_steal_partition[i] = 0;
        freelist->slab_steal_amount[i] = 0;
    }
    orv_freelist_slab_uncharged(freelist, ORV_FREELIST_STATE_SLAB_CHARGED);
}

void orv_gen_cache_partition_charge_freelist_slab_simple(orv_freelist_t *freelist,
                                                         orv_gen_cache_partition_id_t id, orv_uint64_t x)
{
    // The whole charge goes to one partition: share 1 for id, and partition 0 with share 0 for the
    // second.
    orv_gen_cache_partition_charge_freelist_slab_internal(freelist, x, id, 1, 0, 0);
}

void orv_gen_cache_partition_charge_freelist_slab_obj_caches(orv_freelist_t *freelist,
                                                             const orv_gen_cache_sizing_t *sizing, orv_uint64_t x)
{
    // The charge is divided between two partitions by the shares in sizing; without a sizing the
    // shares are equal, 1 to 1.
    orv_gen_cache_partition_charge_freelist_slab_internal(
        freelist, x, ORV_GEN_CACHE_PARTITION_FM_ATTR, sizing != nullptr ? sizing->prop_fm_attr : 1,
        ORV_GEN_CACHE_PARTITION_SM_OBJ, sizing != nullptr ? sizing->prop_sm_obj : 1);
}

void orv_gen_cache_partition_charge_freelist_slab_obj_caches_external(orv_freelist_t *freelist,
                                                                      const orv_gen_cache_sizing_t *sizing)
{
    orv_gen_cache_partition_charge_freelist_slab_obj_caches(freelist, sizing, 64);
}

void orv_gen_cache_partition_adjust_dp_prelim(const orv_gen_cache_sizing_t *sizing)
{
    // Each call locks and resizes its own partition, so the four sizes do not change as one step.
    // With the minimum at 1, a size of 0 becomes 1.
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_FM_ATTR, sizing->fm_attr_size, 1);
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_FM_DIR, sizing->fm_dir_size, 1);
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_FM_OGROUP, sizing->fm_ogroup_size, 1);
    orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_SM_OBJ, sizing->sm_obj_size, 1);
}
