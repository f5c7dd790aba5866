/*
 * Start and stop of the generic cache module, the op-handle freelist, and
 * the life of a cache: create (bucket array, entry freelist, statistics,
 * policy attachment, publication in its id slot), references, and destroy
 * (waiting for I/O in flight, cleaning the entries).
 *
 * Invariants: a cache's reference count changes atomically; the id's
 * reference-count mutex guards the slot, and a cache whose count reached
 * 0 is never handed out again from it. Every cache holds one module use
 * from its create to the end of its destroy.
 */
#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_thread.h"
#include "debug/orv_debug_data.h"
#include "gen_cache/orv_gen_cache_internal.h"
#include "gen_cache/orv_gen_cache_lock.h"
#include "net/orv_sock.h"

// Memory from orv_malloc here goes back through orv_free with this same pool and the original
// size, which is why the cache keeps the sizes of its name buffers.
static constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;

// Null until orv_gen_cache_real_init has created the list, so op handles can be had only while the
// module is up.
orv_freelist_t *orv_gen_cache_op_handle_freelist = nullptr;
orv_trace_module_control_t orv_gen_cache_trace_ctrl;
// 524288 bytes. It becomes the size of the default partition when
// orv_gen_cache_auto_opts.max_bytes is 0.
orv_uint64_t orv_gen_cache_mem_limit_default = 0x80000;
// Locking memory is best effort: publish and build set a flag on the cache only if orv_mem_lock
// succeeded, and destroy unlocks only what is flagged.
orv_bool_t orv_gen_cache_mlock_caches = ORV_FALSE;
orv_bool_t orv_gen_cache_mlock_buckets = ORV_FALSE;
orv_bool_t orv_gen_cache_mlock_cache_freelists = ORV_FALSE;
orv_bool_t orv_gen_cache_mlock_ops = ORV_FALSE;
static orv_shutdown_list_t *orv_gen_cache_shutdown_list = nullptr;

// 200000000 ns is 0.2 s. The cleaning of a cache with referenced entries calls this three times,
// so it waits about 0.6 s in all.
static void orv_gen_cache_quiesce_delay_200ms(void)
{
    orv_timespec_t ts = {0, 200000000};
    orv_sys_ts_delay(&ts, ORV_FALSE);
}
// The wait is called through this pointer without a null check, so a replacement must be a real
// function.
void (*orv_gen_cache_quiesce_delay_proc)(void) = orv_gen_cache_quiesce_delay_200ms;

/* ---- op handles ---- */

static orv_status_t orv_gen_cache_op_handle_init(void *item, void *)
{
    // Builds the parts of a handle that orv_gen_cache_op_handle_alloc does not touch, the mutex
    // and the condition. If the condition fails, the mutex is undone here, so a failed item holds
    // neither.
    auto *op = (orv_gen_cache_op_handle_t *)item;
    orv_status_t rc = _orv_mutex_init(&op->lock, "&op->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    rc = _orv_cond_init(&op->cond, "&op->cond", ORV_FILE_LINE);
    if (rc != ORV_OK)
        _orv_mutex_destroy(&op->lock, "&op->lock", ORV_FILE_LINE);
    return rc;
}

static void orv_gen_cache_op_handle_clean(void *item, void *)
{
    auto *op = (orv_gen_cache_op_handle_t *)item;
    _orv_cond_destroy(&op->cond, "&op->cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&op->lock, "&op->lock", ORV_FILE_LINE);
}

orv_gen_cache_op_handle_t *orv_gen_cache_op_handle_alloc(orv_bool_t reclaim)
{
    // With reclaim false the caller gets the variant that does not try to reclaim memory. Both may
    // come back empty, so callers must be ready for a null handle.
    void *item = reclaim ? orv_freelist_get(orv_gen_cache_op_handle_freelist)
                         : orv_freelist_get_noreclaim(orv_gen_cache_op_handle_freelist);
    auto *op = (orv_gen_cache_op_handle_t *)item;
    if (op != nullptr) {
        // A recycled handle still carries the values of its last use. The lock and condition are
        // left alone, since they were set up by the item's init callback.
        op->is_store = op->is_reload = ORV_FALSE;
        op->opstat = nullptr;
        op->magent = nullptr;
        memset(&op->u, 0, sizeof(op->u));
    }
    return op;
}

void orv_gen_cache_op_handle_free(orv_gen_cache_op_handle_t *op) { orv_freelist_put(orv_gen_cache_op_handle_freelist, op); }

void orv_gen_cache_op_handle_time(orv_gen_cache_t *cache, orv_gen_cache_op_handle_t *op, orv_opstat_t *opstat,
                                  orv_gen_cache_magent_opstat_t *magent)
{
    // Without statistics the handle keeps a null opstat and its timer is not started;
    // orv_gen_cache_op_handle_alloc does not clear the timer, so a null opstat means the timer
    // holds nothing useful.
    if (!(cache->flags & ORV_GEN_CACHE_FLAG_STATS)) {
        op->opstat = nullptr;
        return;
    }
    op->opstat = opstat;
    op->magent = magent;
    orv_opstat_begin_op(&op->timer, opstat);
}

/* ---- the module ---- */

static void orv_gen_cache_freelist_release_proc_clear(void *)
{
    // Clears the hook only if it is still the one set by orv_gen_cache_real_init, so a procedure
    // installed by someone else stays in place.
    if (orv_freelist_partition_release_proc == orv_gen_cache_freelist_partition_release)
        orv_freelist_partition_release_proc = nullptr;
}

static orv_status_t orv_gen_cache_real_init(void)
{
    // The undo steps go on this list as the start proceeds. A failing step skips the later ones
    // through rc, and one run of the list then takes back what was done, so a new step belongs in
    // the same chain with its undo registered right after it.
    orv_status_t rc = orv_shutdown_list_create(0, &orv_gen_cache_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    orv_shutdown_list_t *sl = orv_gen_cache_shutdown_list;
    orv_freelist_partition_release_proc = orv_gen_cache_freelist_partition_release;
    rc = orv_shutdown_proc(sl, nullptr, orv_gen_cache_freelist_release_proc_clear, nullptr);
    if (rc == ORV_OK)
        rc = orv_gen_cache_reclaim_state_init(sl);
    if (rc == ORV_OK)
        rc = orv_sock_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_debug_data_init_on_shutdown_list(sl);
    if (rc == ORV_OK)
        rc = orv_gen_cache_plru_init(sl);
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(sl, nullptr, orv_gen_cache_reset, nullptr);
    if (rc == ORV_OK) {
        rc = orv_freelist_create(0, sizeof(orv_gen_cache_op_handle_t), 256, 16, POOL, orv_gen_cache_op_handle_init,
                                 orv_gen_cache_op_handle_clean, nullptr, offsetof(orv_gen_cache_op_handle_t, fl_link),
                                 &orv_gen_cache_op_handle_freelist);
        // Whatever the reason for the failure, the caller sees ORV_GEN_CACHE_ERR_NOMEM. The
        // pointer is reset so that nobody takes a half-made list for a usable one.
        if (rc != ORV_OK) {
            orv_gen_cache_op_handle_freelist = nullptr;
            rc = ORV_GEN_CACHE_ERR_NOMEM;
        } else {
            rc = orv_shutdown_freelist(sl, nullptr, &orv_gen_cache_op_handle_freelist);
        }
        if (rc == ORV_OK) {
            // Uses its own status variable on purpose of the chain: missing statistics give a
            // warning, while rc stays ORV_OK and the start goes on.
            orv_status_t st = orv_debug_data_freelist_stats_register(orv_gen_cache_op_handle_freelist, sl);
            if (st != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "gen_cache: could not export stats for orv_gen_cache_op_handle_freelist: ~E\n", st);
        }
    }
    if (rc == ORV_OK) {
        rc = orv_trace_module_control_create("gen_cache", &orv_gen_cache_trace_ctrl);
        if (rc == ORV_OK)
            rc = orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_gen_cache_trace_ctrl);
    }
    if (rc == ORV_OK) {
        rc = orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_OTHER, orv_gen_cache_reclaim_mem, nullptr);
        if (rc == ORV_OK)
            rc = orv_shutdown_proc(sl, nullptr, orv_gen_cache_deregister_reclaim_proc, nullptr);
    }
    if (rc == ORV_OK) {
        orv_gen_cache_reclaim_background_enable();
        orv_gen_cache_debug_hooks_install();
        rc = orv_shutdown_proc(sl, nullptr, orv_gen_cache_debug_hooks_remove, nullptr);
    }
    // The single failure exit for all steps above. The list pointer is cleared as well, as in
    // orv_gen_cache_real_shutdown, so a later start begins with a fresh list.
    if (rc != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_gen_cache_shutdown_list = nullptr;
        return rc;
    }
    // Only the default partition gets a size here. With max_bytes at 0 that is 524288 bytes, with
    // max_bytes at 1048576 it is that value. The set function expects the partition's lock to be
    // held.
    orv_gen_cache_partition_id_t def = ORV_GEN_CACHE_PARTITION_DEFAULT;
    orv_uint64_t size = orv_gen_cache_auto_opts.max_bytes != 0 ? orv_gen_cache_auto_opts.max_bytes
                                                               : orv_gen_cache_mem_limit_default;
    orv_gen_cache_partition_lock_by_id(def);
    orv_gen_cache_partition_set_lock_held(def, size, 0);
    orv_gen_cache_partition_unlock_by_id(def);
    return ORV_OK;
}

static void orv_gen_cache_real_shutdown(void)
{
    orv_shutdown_list_run(orv_gen_cache_shutdown_list, 0);
    orv_gen_cache_shutdown_list = nullptr;
}

static void orv_gen_cache_shutdown_auto(void *) { orv_gen_cache_shutdown(); }

// Ties the real start and stop to the layer code. The public functions below go through this
// object and must not call the real ones directly, or the layer's state would no longer match the
// module's.
orv_layer_t orv_gen_cache_layer =
    ORV_LAYER_INITIALIZER("orv_gen_cache_init", "orv_gen_cache_shutdown", orv_gen_cache_real_init,
                          orv_gen_cache_real_shutdown, orv_gen_cache_shutdown_auto);

orv_status_t orv_gen_cache_init(void) { return orv_layer_init(&orv_gen_cache_layer); }
void orv_gen_cache_shutdown(void) { orv_layer_shutdown(&orv_gen_cache_layer); }
orv_status_t orv_gen_cache_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_gen_cache_layer, sl);
}
orv_bool_t orv_gen_cache_check_initted(void) { return orv_layer_check_initted(&orv_gen_cache_layer); }
// The kernel pair does nothing and touches no layer state, so a successful return does not mean
// that orv_gen_cache_layer is up.
orv_status_t orv_kernel_gen_cache_init(void) { return ORV_OK; }
void orv_kernel_gen_cache_shutdown(void) {}

void orv_gen_cache_reset(void *)
{
    // Reports caches left over at module stop; it neither destroys nor releases them. The pointer
    // is only compared with null after the lock is dropped, so no reference is needed.
    orv_uint32_t n = 0;
    for (orv_gen_cache_id_t id = ORV_GEN_CACHE_ID_FIRST; id < ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT; id++) {
        orv_gen_cache_refcnt_lock(id);
        orv_gen_cache_t *cache = orv_gen_cache_get_by_id(id);
        orv_gen_cache_refcnt_unlock(id);
        if (cache != nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: cache ~u(%s) still exists!\n", id,
                    orv_gen_cache_id_to_string(id));
            n++;
        }
    }
    if (n != 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: not all caches were destroyed (n=%u)\n", n);
}

/* ---- references ---- */

/* One more reference unless the count already reached 0 (a dying cache). */
static bool orv_gen_cache_reference_if_live(orv_gen_cache_t *cache)
{
    // A plain increment could bring a cache with count 0 back while its destroy is running. The
    // loop raises 2 to 3 but gives up at 0; when the exchange fails, n is reloaded with the
    // current count and tested again.
    orv_int32_t n = cache->cache_refcnt.load();
    while (n > 0)
        if (cache->cache_refcnt.compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

orv_gen_cache_t *orv_gen_cache_find_by_id(orv_gen_cache_id_t cache_id)
{
    // The id's mutex keeps the cache in memory between reading the slot and taking the reference,
    // since destroy must take the same mutex to empty the slot. The caller owns the new reference
    // and must release it.
    orv_gen_cache_refcnt_lock(cache_id);
    orv_gen_cache_t *cache = orv_gen_cache_get_by_id(cache_id);
    if (cache != nullptr && !orv_gen_cache_reference_if_live(cache))
        cache = nullptr;
    orv_gen_cache_refcnt_unlock(cache_id);
    return cache;
}

// For callers that already hold a reference. Without one the count may be 0, and
// orv_gen_cache_find_by_id is the way to get a cache by its id.
void orv_gen_cache_reference(orv_gen_cache_t *cache)
{
    orv_int32_t old = cache->cache_refcnt.fetch_add(1);
    ORV_ASSERT(old > 0);
}

void orv_gen_cache_release_deferred(orv_gen_cache_t *cache)
{
    // Takes no mutex and does not destroy in the caller's context; the dispatch record lies inside
    // the cache, so nothing is allocated. Until the destroy runs, the slot still points to this
    // cache with count 0, which orv_gen_cache_find_by_id treats as absent.
    if (cache->cache_refcnt.fetch_sub(1) == 1)
        orv_sock_alt_dispatch_noalloc(&cache->alt_dispatch, orv_gen_cache_destroy__alt_dispatch, cache, nullptr);
}

void orv_gen_cache_unregister_id(orv_gen_cache_t *cache)
{
    orv_gen_cache_refcnt_lock(cache->cache_id);
    // The slot may hold another cache by now: publish overwrites a dying cache of the same id, and
    // a cache that was never published is not in the slot at all. Clearing without this test would
    // lose the other cache.
    if (orv_gen_cache_get_by_id(cache->cache_id) == cache)
        orv_gen_cache_set_by_id(cache->cache_id, nullptr);
    orv_gen_cache_refcnt_unlock(cache->cache_id);
}

orv_bool_t orv_gen_cache_release_lock_held(orv_gen_cache_t *cache)
{
    // Expects the id's mutex and the partition mutex, as orv_gen_cache_release takes them.
    // ORV_TRUE means this was the last reference, and the caller must drop both mutexes and then
    // call orv_gen_cache_destroy, which takes them again.
    if (cache->cache_refcnt.fetch_sub(1) != 1)
        return ORV_FALSE;
    if (orv_gen_cache_get_by_id(cache->cache_id) == cache)
        orv_gen_cache_set_by_id(cache->cache_id, nullptr);
    // Gives idle, clean entries back at once. Entries that are referenced, loading, storing or
    // dirty stay in their buckets for orv_gen_cache_clean_entries, which waits for I/O first.
    if (cache->flags & ORV_GEN_CACHE_FLAG_USABLE) {
        for (orv_uint32_t b = 0; b < cache->nbuckets; b++) {
            orv_gen_cache_ent_t *next;
            for (orv_gen_cache_ent_t *ent = cache->buckets[b]; ent != nullptr; ent = next) {
                // Read before the eject: bucket_next is also the freelist's link field, so the
                // pointer may not survive the entry's return to the freelist.
                next = ent->bucket_next;
                if (ent->refcnt == 0 &&
                    !(ent->flags & (ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING | ORV_GEN_CACHE_ENT_DIRTY)))
                    orv_gen_cache_ent_scrub_eject(ent);
            }
        }
    }
    return ORV_TRUE;
}

void orv_gen_cache_release(orv_gen_cache_t *cache)
{
    // The order is id mutex first, then partition mutex. Holding the id mutex to the end also
    // keeps the cache in memory for a caller whose release was not the last: a destroy started
    // elsewhere has to pass through this mutex in orv_gen_cache_unregister_id before it frees
    // anything.
    orv_gen_cache_refcnt_lock(cache->cache_id);
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    orv_bool_t last = orv_gen_cache_release_lock_held(cache);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
    orv_gen_cache_refcnt_unlock(cache->cache_id);
    if (last)
        orv_gen_cache_destroy(cache);
}

void orv_gen_cache_release_auto(void *cache_pp)
{
    auto **pp = (orv_gen_cache_t **)cache_pp;
    // Takes the address of the caller's pointer, as a cleanup callback. The pointer is nulled
    // before the release, so running the cleanup twice drops one reference only.
    orv_gen_cache_t *cache = *pp;
    *pp = nullptr;
    if (cache != nullptr)
        orv_gen_cache_release(cache);
}

/* ---- destroy ---- */

void orv_gen_cache_destroy__alt_dispatch(void *cache, void *) { orv_gen_cache_destroy((orv_gen_cache_t *)cache); }

/* Partition mutex held: no new I/O starts, and the running ones end. */
static void orv_gen_cache_drain_lock_held(orv_gen_cache_t *cache)
{
    // The flag is set under the same mutex as the wait, and the count is tested again after each
    // wakeup, since a wakeup alone does not prove that the last I/O ended.
    cache->flags |= ORV_GEN_CACHE_FLAG_SHUTTING_DOWN;
    while (cache->io_in_progress_cnt > 0)
        orv_gen_cache_partition_wait(cache->cache_partition, &cache->io_in_progress_cond);
}

void orv_gen_cache_drain(orv_gen_cache_t *cache)
{
    orv_gen_cache_partition_lock_by_partition(cache->cache_partition);
    orv_gen_cache_drain_lock_held(cache);
    orv_gen_cache_partition_unlock_by_partition(cache->cache_partition);
}

void orv_gen_cache_drain_auto(void *cache_pp)
{
    // Unlike orv_gen_cache_release_auto this leaves the caller's pointer as it is; the reference
    // is still held and must be released separately.
    auto *cache = *(orv_gen_cache_t **)cache_pp;
    if (cache != nullptr)
        orv_gen_cache_drain(cache);
}

static void orv_gen_cache_clean_entries(orv_gen_cache_t *cache)
{
    // Works in two passes. The first only looks for entries still in use and, if there are any,
    // gives their holders time; the second ejects the free entries and makes orphans of the rest.
    // The cache is no longer USABLE afterwards.
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    orv_gen_cache_drain_lock_held(cache);
    orv_bool_t referenced = ORV_FALSE;
    for (orv_uint32_t b = 0; b < cache->nbuckets; b++)
        for (orv_gen_cache_ent_t *ent = cache->buckets[b]; ent != nullptr; ent = ent->bucket_next)
            if (ent->refcnt > 0) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "gen_cache: (warning) unexpectedly referenced entry ~p (refcnt %d, cache %s) found cleaning "
                        "cache\n",
                        ent, ent->refcnt, cache->name);
                referenced = ORV_TRUE;
            }
    // The mutex must be free during the delay, or holders that need it could not release their
    // entries.
    orv_gen_cache_partition_unlock_by_partition(p);
    if (referenced) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "gen_cache: cache %s delaying (1) to allow active entries to quiesce\n",
                cache->name);
        for (int i = 0; i < 3; i++) {
            orv_sys_thread_yield();
            orv_gen_cache_quiesce_delay_proc();
            orv_sys_thread_yield();
        }
    }
    // Counts are read afresh here: an entry with refcnt 1 in the first pass that has dropped to 0
    // meanwhile is ejected like the others.
    orv_gen_cache_partition_lock_by_partition(p);
    for (orv_uint32_t b = 0; b < cache->nbuckets; b++) {
        orv_gen_cache_ent_t *next;
        for (orv_gen_cache_ent_t *ent = cache->buckets[b]; ent != nullptr; ent = next) {
            // Saved first because both branches take the entry out of this chain.
            next = ent->bucket_next;
            if (ent->flags & (ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING | ORV_GEN_CACHE_ENT_DIRTY))
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "gen_cache: cache entry ~p has flags 0x~x found in cache ~p (%s) while cleaning\n", ent,
                        ent->flags, cache, cache->name);
            if (ent->refcnt > 0) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "gen_cache: cache entry ~p has refcnt %d in cache ~p (%s) while cleaning\n", ent, ent->refcnt,
                        cache, cache->name);
                /* Unhashed and left to its holders; the partition's lists
                 * must not keep an entry of a cache that goes away. The
                 * cache's memory stays until their last release. */
                orv_gen_cache_index_rem(cache, ent);
                orv_gen_cache_partition_ent_rem_reclaim(p, ent);
                orv_gen_cache_partition_ent_rem_lru(p, ent);
                orv_gen_cache_policy_forget_ent_plru(cache, ent);
                ent->flags |= ORV_GEN_CACHE_ENT_ORPHAN;
                // orv_gen_cache_destroy reads this count to decide whether the memory can go now
                // or must wait for the holders.
                cache->orphan_ents++;
            } else {
                orv_gen_cache_ent_scrub_eject(ent);
            }
        }
    }
    // Ejected entries and orphans alike have left the cache's accounts by now, so a nonzero value
    // means that a removal above missed one of its counters.
    GC_ASSERT(cache->reclaimable_mem == 0);
    GC_ASSERT(cache->reclaimable_ents == 0);
    GC_ASSERT(cache->entries == 0);
    cache->flags &= ~ORV_GEN_CACHE_FLAG_USABLE;
    orv_gen_cache_partition_unlock_by_partition(p);
}

void orv_gen_cache_destroy(orv_gen_cache_t *cache)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    // The flags tell how far orv_gen_cache_build got, so the same path serves complete and
    // half-built caches. A cache without USABLE has no entries to clean, and one without POLICY
    // was never attached to the policy.
    orv_gen_cache_unregister_id(cache);
    orv_gen_cache_stats_deregister(cache);
    if (cache->flags & ORV_GEN_CACHE_FLAG_USABLE)
        orv_gen_cache_clean_entries(cache);
    if (cache->flags & ORV_GEN_CACHE_FLAG_POLICY) {
        orv_gen_cache_policy_clean_cache_plru(cache);
        cache->flags &= ~ORV_GEN_CACHE_FLAG_POLICY;
    }
    orv_gen_cache_partition_lock_by_partition(p);
    // The orphan count is read and the flag set in one hold of the mutex, so the two agree. After
    // the unlock a deferred cache may be finished by another thread, so only the local copy is
    // tested from here on.
    orv_bool_t held = cache->orphan_ents != 0;
    if (held)
        cache->flags |= ORV_GEN_CACHE_FLAG_DESTROY_DEFERRED;
    orv_gen_cache_partition_unlock_by_partition(p);
    if (!held)
        orv_gen_cache_destroy_finish(cache);
}

void orv_gen_cache_destroy_finish__alt_dispatch(void *cache, void *)
{
    orv_gen_cache_destroy_finish((orv_gen_cache_t *)cache);
}

void orv_gen_cache_destroy_finish(orv_gen_cache_t *cache)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    /* A release that dispatched this held the partition mutex: it has let
     * go of the cache once the mutex is free. */
    orv_gen_cache_partition_lock_by_partition(p);
    orv_gen_cache_partition_unlock_by_partition(p);
    orv_gen_cache_provider_shutdown_cache(cache);
    if (cache->shutdown_list != nullptr)
        orv_shutdown_list_run(cache->shutdown_list, 0);
    // The slab charge is taken back while the freelist still exists, since the call reads it from
    // there.
    if (cache->freelist != nullptr) {
        orv_gen_cache_partition_uncharge_freelist_slab(cache->freelist);
        orv_freelist_destroy(cache->freelist);
    }
    if (cache->freelist_name != nullptr)
        orv_free(cache->freelist_name, cache->freelist_name_size, POOL);
    if (cache->buckets != nullptr) {
        // Must give the same size as in orv_gen_cache_build, for both the free and the partition's
        // account: 1024 buckets with 8-byte pointers make 8192 bytes.
        size_t bucket_sz = (size_t)cache->nbuckets * sizeof(orv_gen_cache_ent_t *);
        if (cache->flags & ORV_GEN_CACHE_FLAG_MLOCK_BUCKETS)
            orv_mem_unlock(cache->buckets, bucket_sz);
        orv_free(cache->buckets, bucket_sz, POOL);
        orv_gen_cache_partition_lock_by_partition(p);
        GC_ASSERT(p->gcp_consumed_buckets >= bucket_sz);
        // Never takes off more than is there: with 4096 accounted and 8192 to remove, the result
        // is 0 and not a wrapped or negative value.
        p->gcp_consumed_buckets -= bucket_sz <= p->gcp_consumed_buckets ? bucket_sz : p->gcp_consumed_buckets;
        orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
        orv_gen_cache_partition_unlock_by_partition(p);
    }
    if (cache->flags & ORV_GEN_CACHE_FLAG_COND)
        orv_cond_destroy(&cache->io_in_progress_cond);
    if (cache->flags & ORV_GEN_CACHE_FLAG_MLOCK)
        orv_mem_unlock(cache, sizeof(*cache));
    // The counterpart of the placement new in orv_gen_cache_create_attempt; orv_free runs no
    // destructors.
    cache->cache_refcnt.~atomic();
    orv_free(cache, sizeof(*cache), POOL);
    // Gives back the module use taken in orv_gen_cache_create_attempt. It comes last because this
    // may stop the module, and the steps above still need the partition.
    orv_gen_cache_shutdown();
}

/* ---- create ---- */

static const char orv_gen_cache_freelist_suffix[] = " data specific freelist";

/* Publishes cache in its slot, or hands back the cache of the id that
 * appeared meanwhile (with a reference; the new one is released). */
static orv_status_t orv_gen_cache_publish(orv_gen_cache_t *cache, orv_gen_cache_t **cache_p)
{
    // Looks again under the mutex, since another thread may have created the id after the first
    // lookup. A cache in the slot with count 0 does not block this one: it is overwritten, and its
    // own destroy then leaves the slot alone.
    orv_gen_cache_refcnt_lock(cache->cache_id);
    orv_gen_cache_t *other = orv_gen_cache_get_by_id(cache->cache_id);
    if (other != nullptr && other != cache && orv_gen_cache_reference_if_live(other)) {
        // Unlocked before the release, which takes the same mutex. The unneeded cache is destroyed
        // there and gives back its module use.
        orv_gen_cache_refcnt_unlock(cache->cache_id);
        orv_gen_cache_release(cache);
        *cache_p = other;
        return ORV_GEN_CACHE_ERR_EXISTS;
    }
    if (orv_gen_cache_mlock_caches && orv_mem_lock(cache, sizeof(*cache)) == ORV_OK)
        cache->flags |= ORV_GEN_CACHE_FLAG_MLOCK;
    orv_gen_cache_set_by_id(cache->cache_id, cache);
    orv_gen_cache_refcnt_unlock(cache->cache_id);
    *cache_p = cache;
    return ORV_OK;
}

/* Everything after the record exists; a failure leaves the caller to
 * release the half-built cache. */
static orv_status_t orv_gen_cache_build(orv_gen_cache_t *cache, orv_uint32_t create_flags, size_t *reclaim_p)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    const orv_gen_cache_ops_t *ops = cache->ops;
    // A failure here leaves the record without condition, buckets or freelist; the caller's
    // release copes because destroy tests a flag or a pointer for each.
    if (cache->nbuckets == 0) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "gen_cache: attempt to create cache %s with %u buckets: ~E\n",
                cache->name, cache->nbuckets, ORV_E_INVAL);
        return ORV_E_INVAL;
    }
    orv_status_t rc = orv_cond_init(&cache->io_in_progress_cond);
    if (rc != ORV_OK)
        return rc;
    cache->flags |= ORV_GEN_CACHE_FLAG_COND;
    if (create_flags & ORV_GEN_CACHE_CREATE_DEPRECATE)
        cache->flags |= ORV_GEN_CACHE_FLAG_DEPRECATE;
    if (create_flags & ORV_GEN_CACHE_CREATE_DYN_SIZES)
        cache->flags |= ORV_GEN_CACHE_FLAG_DYN_SIZES;
    if (!(create_flags & ORV_GEN_CACHE_CREATE_NO_STATS))
        cache->flags |= ORV_GEN_CACHE_FLAG_STATS;

    // Charged to the partition before the allocation, so the policy can adjust to the new size
    // first. If the allocation fails the charge is undone right here, because
    // orv_gen_cache_destroy_finish does so only when buckets is set.
    size_t bucket_sz = (size_t)cache->nbuckets * sizeof(orv_gen_cache_ent_t *);
    orv_gen_cache_partition_lock_by_partition(p);
    p->gcp_consumed_buckets += bucket_sz;
    orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
    orv_gen_cache_partition_unlock_by_partition(p);
    cache->buckets = (orv_gen_cache_ent_t **)orv_malloc_zero(bucket_sz, POOL);
    if (cache->buckets == nullptr) {
        orv_gen_cache_partition_lock_by_partition(p);
        GC_ASSERT(cache->cache_partition->gcp_consumed_buckets >= bucket_sz);
        p->gcp_consumed_buckets -= bucket_sz <= p->gcp_consumed_buckets ? bucket_sz : p->gcp_consumed_buckets;
        orv_gen_cache_plru_partition_adjusted(p, ORV_TRUE);
        orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM;
    }
    if (orv_gen_cache_mlock_buckets && orv_mem_lock(cache->buckets, bucket_sz) == ORV_OK)
        cache->flags |= ORV_GEN_CACHE_FLAG_MLOCK_BUCKETS;

    // sizeof counts the suffix's closing zero: "FM_dir_cache" needs 12 + 23 + 1 = 36 bytes,
    // exactly what the copy and append below fill.
    cache->freelist_name_size = strlen(cache->name) + sizeof(orv_gen_cache_freelist_suffix);
    cache->freelist_name = (char *)orv_malloc(cache->freelist_name_size, POOL);
    if (cache->freelist_name == nullptr) {
        *reclaim_p = cache->freelist_name_size;
        return ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM;
    }
    strcpy(cache->freelist_name, cache->name);
    strcat(cache->freelist_name, orv_gen_cache_freelist_suffix);

    // The entry header and the provider's item share one freelist item. The freelist links free
    // items through bucket_next, which works because an entry is never in a bucket and on the
    // freelist at once.
    size_t item = ops->item_size + sizeof(orv_gen_cache_ent_t);
    rc = _orv_freelist_create(0, item, ops->freelist_max, ops->freelist_initial, POOL, orv_gen_cache_ent_item_init,
                              orv_gen_cache_ent_item_clean, cache, offsetof(orv_gen_cache_ent_t, bucket_next),
                              ORV_FILE_LINE, cache->freelist_name, &cache->freelist);
    // Tells orv_gen_cache_create how much to reclaim before it tries again: 16 initial items of
    // 200 bytes ask for 16 * 200 + 408 = 3608 bytes.
    if (rc == ORV_E_NOMEM_NO_RECLAIM) {
        *reclaim_p = item * ops->freelist_initial + 408;
        return ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM;
    }
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                "gen_cache: cannot create freelist for cache %s with item_size=~lu initial=~lu max=~lu: ~E\n",
                cache->name, (unsigned long)ops->item_size, (unsigned long)ops->freelist_initial,
                (unsigned long)ops->freelist_max, rc);
        return rc;
    }
    /* A cache's own slab counts as slab memory of its partition. */
    orv_gen_cache_partition_charge_freelist_slab_simple(cache->freelist, cache->partition_id,
                                                        ORV_FREELIST_STATE_SLAB_CHARGED_1);

    orv_gen_cache_partition_lock_by_partition(p);
    // From here on the buckets and the freelist exist, so release and destroy may walk the
    // entries.
    cache->flags |= ORV_GEN_CACHE_FLAG_USABLE;
    orv_gen_cache_partition_unlock_by_partition(p);
    // Statistics are optional: if the name cannot be allocated or written, the cache is built
    // without them, and the rc of orv_sprintf is replaced by the next step.
    if (cache->flags & ORV_GEN_CACHE_FLAG_STATS) {
        cache->stats_name_size = strlen("gen_cache_stats.") + strlen(cache->name) + 1;
        cache->stats_name = (char *)orv_malloc(cache->stats_name_size, POOL);
        if (cache->stats_name == nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: cannot allocate %d bytes for cache stats name for %s\n",
                    (int)cache->stats_name_size, cache->name);
        } else {
            rc = orv_sprintf(cache->stats_name, cache->stats_name_size, "gen_cache_stats.%s", cache->name);
            if (rc != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: cannot generate stats name for cache %s: ~E\n",
                        cache->name, rc);
                orv_free(cache->stats_name, cache->stats_name_size, POOL);
                cache->stats_name = nullptr;
            }
        }
    }
    // Must exist before the provider and policy calls below; orv_gen_cache_destroy_finish runs it.
    // A failure here leaves USABLE set but not POLICY, and destroy goes by that.
    rc = orv_shutdown_list_create(0, &cache->shutdown_list);
    if (rc != ORV_OK)
        return rc;
    orv_gen_cache_provider_init_cache(cache);
    orv_gen_cache_policy_init_cache_plru(cache);
    cache->flags |= ORV_GEN_CACHE_FLAG_POLICY;
    orv_gen_cache_provider_complete_cache(cache);
    // A cache that cannot be registered runs on without a stats name; freeing it here keeps
    // stats_name null for caches that are not registered.
    if (cache->stats_name != nullptr && orv_gen_cache_stats_register(cache) != ORV_OK) {
        orv_free(cache->stats_name, cache->stats_name_size, POOL);
        cache->stats_name = nullptr;
    }
    return ORV_OK;
}

static orv_status_t orv_gen_cache_create_attempt(orv_uint32_t flags, orv_gen_cache_id_t cache_id,
                                                 orv_gen_cache_partition_id_t partition_id, orv_uint32_t nbuckets,
                                                 const orv_gen_cache_ops_t *ops, orv_gen_cache_t **cache_p,
                                                 size_t *reclaim_p)
{
    // This use belongs to the cache once the record exists, and orv_gen_cache_destroy_finish gives
    // it back. The two early exits below have no new cache, so they must call
    // orv_gen_cache_shutdown themselves.
    orv_status_t rc = orv_gen_cache_init();
    if (rc != ORV_OK)
        return rc;
    orv_gen_cache_t *existing = orv_gen_cache_find_by_id(cache_id);
    if (existing != nullptr) {
        orv_gen_cache_shutdown();
        *cache_p = existing;
        return ORV_GEN_CACHE_ERR_EXISTS;
    }
    auto *cache = (orv_gen_cache_t *)orv_malloc_zero(sizeof(orv_gen_cache_t), POOL);
    if (cache == nullptr) {
        orv_gen_cache_shutdown();
        return ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM;
    }
    // The record comes from zeroed raw memory, so the atomic is constructed in place. The 1 is the
    // creator's reference, which passes to the caller on success.
    new (&cache->cache_refcnt) std::atomic<orv_int32_t>(1);
    cache->name = orv_gen_cache_id_to_string(cache_id);
    // Bits 12 to 27 for the ids 100 to 115: id 101 gives 1 << 13. The range check in
    // orv_gen_cache_create keeps the shift within 64 bits.
    cache->trace_mask = 1ull << (cache_id - 88);
    cache->ops = ops;
    cache->ent_alloc_fit = ops->ent_alloc_fit != nullptr ? ops->ent_alloc_fit : orv_gen_cache_plru_check_ent_alloc_fit_always;
    cache->freed_proc = nullptr;
    cache->nbuckets = nbuckets;
    // 2^64 / nbuckets rounded up, so 4 buckets give 2^62. The test also keeps 0 buckets from
    // dividing by zero, since orv_gen_cache_build rejects that value only later.
    cache->nbuckets_recip = nbuckets > 1 ? ~0ull / nbuckets + 1 : 0;
    cache->cache_id = cache_id;
    cache->partition_id = partition_id;
    cache->cache_partition = orv_gen_cache_partition_get_by_id(partition_id);
    cache->ent_size_avg_dyn = ops->ent_size_avg_dyn;
    cache->ent_size_alloc = ops->item_size + sizeof(orv_gen_cache_ent_t);
    rc = orv_gen_cache_build(cache, flags, reclaim_p);
    if (rc != ORV_OK) {
        // The only reference is dropped, which destroys whatever was built and returns the module
        // use; the record must not be touched after this.
        orv_gen_cache_release(cache);
        return rc;
    }
    return orv_gen_cache_publish(cache, cache_p);
}

orv_status_t orv_gen_cache_create(orv_uint32_t flags, orv_gen_cache_id_t cache_id,
                                  orv_gen_cache_partition_id_t partition_id, orv_uint32_t nbuckets,
                                  const orv_gen_cache_ops_t *ops, orv_gen_cache_t **cache_p)
{
    *cache_p = nullptr;
    // cache_p must not be null, and it holds null after a failure, with one exception:
    // ORV_GEN_CACHE_ERR_EXISTS hands back the existing cache with a reference that the caller must
    // release.
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    // Checked before any use of the id, as the per-id mutex, the slot and the trace bit are all
    // derived from it. Ids 99 and 116 are refused.
    if (cache_id < ORV_GEN_CACHE_ID_FIRST || cache_id >= ORV_GEN_CACHE_ID_FIRST + ORV_GEN_CACHE_ID_COUNT)
        return ORV_GEN_CACHE_ERR_BAD_CACHE_ID;
    if (partition_id < ORV_GEN_CACHE_PARTITION_FIRST ||
        partition_id >= ORV_GEN_CACHE_PARTITION_FIRST + ORV_GEN_CACHE_PARTITION_COUNT)
        return ORV_GEN_CACHE_ERR_BAD_PARTITION_ID;
    if (flags & ~(ORV_GEN_CACHE_CREATE_NO_STATS | ORV_GEN_CACHE_CREATE_DEPRECATE | ORV_GEN_CACHE_CREATE_DYN_SIZES))
        return ORV_E_INVAL;
    if (ops->item_size == 0) {
        orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "gen_cache: attempt to create cache %s with item_size ~lu: ~E\n",
                orv_gen_cache_id_to_string(cache_id), 0ul, ORV_E_INVAL);
        return ORV_E_INVAL;
    }
    // Only ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM leads to another try; success and other errors
    // return at once. The failed attempt has already released its cache, so reclaiming runs with
    // none of its mutexes held.
    for (int attempt = 1; attempt <= 6; attempt++) {
        size_t reclaim = 0;
        orv_status_t rc = orv_gen_cache_create_attempt(flags, cache_id, partition_id, nbuckets, ops, cache_p, &reclaim);
        if (rc != ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM)
            return rc;
        orv_mem_reclaim_memory_ret(reclaim, attempt);
    }
    return ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM;
}
