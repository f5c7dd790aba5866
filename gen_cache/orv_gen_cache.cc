/*
 * Entries of the generic cache: the bucket index, search and lookup,
 * references and their release, invalidation and removal, and the
 * freelist procedures of entries. See orv_gen_cache.h for the locking.
 */
#include "gen_cache/orv_gen_cache.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "gen_cache/orv_gen_cache_internal.h"
#include "gen_cache/orv_gen_cache_lock.h"
#include "net/orv_sock.h"

// Logs the failed expression and returns; nothing here stops the process, so code behind a
// GC_ASSERT must still cope with the condition being false.
void orv_gen_cache_assert_failed(const char *expr, const char *file, int line)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: failed GC_ASSERT \"%s\" at ~S / %s:%d\n", expr, ORV_GEN_CACHE_STACK, file, line);
}

/* ---- I/O accounting ---- */

/* A running I/O holds a reference of its cache until its completion, so
 * that a last release by the owner meanwhile never leaves the completion
 * a cache whose count reached 0. */
void orv_gen_cache_io_start(orv_gen_cache_t *cache)
{
    cache->io_in_progress_cnt++;
    orv_gen_cache_reference(cache);
}

// Undoes the I/O count only. The cache reference that orv_gen_cache_io_start took stays until it
// is dropped separately, as drop_cache_ref of _orv_gen_cache_ent_release does.
void orv_gen_cache_io_done(orv_gen_cache_t *cache)
{
    GC_ASSERT(cache->io_in_progress_cnt > 0);
    // Waiters are woken only when the last I/O ends and the cache is shutting down, so a waiter
    // must set that flag under the partition mutex before it sleeps.
    if (--cache->io_in_progress_cnt == 0 && (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN))
        orv_gen_cache_partition_broadcast(&cache->io_in_progress_cond);
}

/* ---- the bucket index ---- */

void orv_gen_cache_index_add(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, orv_uint32_t bucket)
{
    orv_gen_cache_chain_push(cache, ent, bucket);
    cache->entries++;
}

// Partition mutex held. Takes the entry out of its bucket and off the reclaim list, but frees
// nothing: the caller still owns the entry's memory.
void orv_gen_cache_index_rem(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_chain_unlink(cache, ent);
    GC_ASSERT(cache->entries > 0);
    cache->entries--;
    orv_gen_cache_partition_ent_rem_reclaim(cache->cache_partition, ent);
}

/* ---- lookup ---- */

orv_status_t orv_gen_cache_ent_lookup(orv_gen_cache_t *cache, orv_uint32_t flags, orv_uint8_t lockstate,
                                      const void *key, orv_gen_cache_res_t *res)
{
    *res = {nullptr, ORV_GEN_CACHE_ERR_INTERNAL, 0};
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    if (key == nullptr)
        return res->status = ORV_GEN_CACHE_ERR_BAD_KEY;
    // Bit 0x1 is the one flag accepted here, so a get flag such as ORV_GEN_CACHE_GET_NO_LRU (0x02)
    // is refused.
    if ((flags & ~ORV_GEN_CACHE_LOOKUP_LONGTERM) != 0 || lockstate > 2)
        return res->status = ORV_E_INVAL;
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_CALLS, 2, orv_gen_cache_trace_fmt({2, 5, 5}), cache->cache_id,
                        key, res);
    orv_gen_cache_partition_t *p = cache->cache_partition;
    // On success the partition mutex is held from here to the unlock near the end; on failure
    // there is nothing to unlock.
    if (!orv_gen_cache_enter(cache, &cache->stats.num_lookups, cache->magent_stats.lookup_occurred,
                             cache->magent_stats.lookup_count))
        return res->status = ORV_GEN_CACHE_ERR_SHUTTING_DOWN;
    orv_gen_cache_ent_t *ent;
    // A hit comes back with one reference. It passes to the caller through res, and the paths
    // below that hand out no entry must release it.
    orv_status_t rc = orv_gen_cache_search(cache, key, ORV_TRUE, ORV_FALSE, &ent);
    if (rc == ORV_GEN_CACHE_ERR_LOOKUP_MISS)
        orv_gen_cache_stats_count_event(cache, &cache->stats.num_misses, cache->magent_stats.miss_occurred,
                                        cache->magent_stats.miss_count);
    if (rc == ORV_OK) {
        // An entry still loading is handed out with ORV_OK, and so is an invalid one whatever its
        // io_status, so the caller has to check the entry itself. A valid entry whose load failed
        // is not handed out: its io_status becomes the result of the lookup.
        if (ent->io_status == ORV_OK || ent->io_status == ORV_GEN_CACHE_IN_PROGRESS ||
            (ent->flags & ORV_GEN_CACHE_ENT_INVALID)) {
            orv_uint8_t ls = lockstate;
            // A cache with an ent_busy slot gets no lock attempt here; the entry is returned with
            // lockstate 0 even if 1 or 2 was asked for.
            if (lockstate != 0 && cache->ops->ent_busy != nullptr) {
                ls = 0;
            } else if (lockstate != 0) {
                rc = orv_gen_cache_ent_lock_try_held(
                    ent, nullptr, (flags & ORV_GEN_CACHE_LOOKUP_LONGTERM) ? ORV_GEN_CACHE_LOCK_LONGTERM : 0u);
                // A lock held by someone else is no failure: the caller gets the referenced entry
                // with lockstate 0, and must read res->lockstate before it relies on the lock.
                if (rc == ORV_GEN_CACHE_ERR_WOULD_BLOCK) {
                    ls = 0;
                    rc = ORV_OK;
                } else if (rc != ORV_OK) {
                    // Any other refusal gives the reference back and clears ent, so res keeps the
                    // null entry set at the start. The mutex is already held, hence lock_held
                    // true.
                    _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
                    ent = nullptr;
                }
            }
            if (ent != nullptr)
                *res = {ent, ORV_OK, ls};
        } else {
            // Read before the release, because without its reference this code may no longer touch
            // the entry.
            rc = ent->io_status;
            _orv_gen_cache_ent_release(ent, ORV_TRUE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE);
            ent = nullptr;
        }
    }
    orv_gen_cache_partition_unlock_by_partition(p);
    res->status = rc;
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_CALLS, 3, orv_gen_cache_trace_fmt({2, 5, 5, 5, 7}),
                        cache->cache_id, key, ent, res, rc);
    return rc;
}

/* ---- references ---- */

void _orv_gen_cache_ent_reference_lock_held(orv_gen_cache_ent_t *ent)
{
    ORV_ASSERT(ent->cache != nullptr);
    // The caller must already own a reference, or know that another holder keeps one. Where the
    // count may be 0, the conditional variant is the one to use.
    ORV_ASSERT(ent->refcnt > 0);
    ent->refcnt++;
}

void _orv_gen_cache_ent_reference(orv_gen_cache_ent_t *ent, const char *file, int line)
{
    ORV_ASSERT(ent->cache != nullptr);
    orv_gen_cache_partition_t *p = ent->cache->cache_partition;
    _orv_gen_cache_partition_lock_by_partition(p, file, line);
    _orv_gen_cache_ent_reference_lock_held(ent);
    orv_gen_cache_partition_unlock_by_partition(p);
}

// Partition mutex held. An entry whose count is already 0 is refused, not revived, so one that is
// idle or on its way out does not gain a new holder.
orv_status_t orv_gen_cache_ent_reference_conditional_lock_held(orv_gen_cache_ent_t *ent)
{
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    if (ent->refcnt <= 0)
        return ORV_GEN_CACHE_ERR_INVALID_ENT;
    ent->refcnt++;
    return ORV_OK;
}

orv_status_t _orv_gen_cache_ent_reference_conditional(orv_gen_cache_ent_t *ent, const char *file, int line)
{
    if (!orv_gen_cache_is_initted())
        return ORV_E_NOT_INITTED;
    // The entry's memory must still be valid at this point, since its cache is read to find the
    // mutex; only the count is tested under the mutex.
    orv_gen_cache_partition_t *p = ent->cache->cache_partition;
    _orv_gen_cache_partition_lock_by_partition(p, file, line);
    orv_status_t rc = orv_gen_cache_ent_reference_conditional_lock_held(ent);
    orv_gen_cache_partition_unlock_by_partition(p);
    return rc;
}

void orv_gen_cache_ent_last_release_refused(orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_t *cache = ent->cache;
    if (ent->flags & (ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING))
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: cache entry ~p (cache %s) has refcnt %d flags 0x~x ~S\n", ent,
                cache->name, ent->refcnt, ent->flags, ORV_GEN_CACHE_STACK);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "gen_cache: ent ~p released in cache %s while dirty from ~S\n", ent,
                cache->name, ORV_GEN_CACHE_STACK);
    // Lifts the count far from 0 so that the entry is not ejected while dirty or in I/O: a count
    // of 0 becomes 10000, and the entry stays in memory.
    ent->refcnt += 10000;
}

// Drops count references at once, optionally with the end of an I/O and one cache reference. After
// a true result the caller must not use the cache, whose destruction is done or queued.
orv_bool_t _orv_gen_cache_ent_release(orv_gen_cache_ent_t *ent, orv_bool_t lock_held, orv_bool_t io_done,
                                      orv_bool_t drop_cache_ref, orv_int32_t count, const char *file, int line)
{
    orv_gen_cache_t *cache = ent->cache;
    ORV_ASSERT(cache != nullptr);
    orv_gen_cache_partition_t *p = cache->cache_partition;
    if (!lock_held)
        _orv_gen_cache_partition_lock_by_partition(p, file, line);
    // Releasing too many is refused as a whole: with 1 reference left and count 2, the count stays
    // 1, and neither the I/O count nor the cache reference is touched.
    if (count > ent->refcnt) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "gen_cache: attempt to release %d refs from ent ~p which only has %d remaining at ~S / %s:%d\n",
                count, ent, ent->refcnt, ORV_GEN_CACHE_STACK, file, line);
        if (!lock_held)
            orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_FALSE;
    }
    if (io_done)
        orv_gen_cache_io_done(cache);
    /* The count is tested from a register: read back through memory
     * together with the flags beside it, the store stalled every release. */
    const orv_int32_t left = ent->refcnt - count;
    ent->refcnt = left;
    // An orphan is in no bucket and no partition list, so it skips orv_gen_cache_ent_last_release
    // and goes straight back to the freelist.
    if (left == 0 && (ent->flags & ORV_GEN_CACHE_ENT_ORPHAN)) {
        /* The last holder of an entry of a destroyed cache. */
        cache->ops->scrub(ent);
        // The order matters: scrub needs the item intact, the lock state is cleaned next, and the
        // put comes last because the freelist may then reuse the memory.
        orv_gen_cache_ent_rw_dyn_clean(ent, 0);
        ent->flags = ORV_GEN_CACHE_ENT_FREED;
        orv_freelist_put(cache->freelist, ent);
        // With two orphans left, the first release brings the number to 1 and finishes nothing;
        // the second brings it to 0 and finishes the deferred destroy.
        orv_bool_t finish = --cache->orphan_ents == 0 && (cache->flags & ORV_GEN_CACHE_FLAG_DESTROY_DEFERRED);
        // The finish must not run under a mutex the caller still holds, so it is queued; without a
        // held mutex it runs directly below, after the unlock.
        if (finish && lock_held) {
            orv_sock_alt_dispatch_noalloc(&cache->alt_dispatch, orv_gen_cache_destroy_finish__alt_dispatch, cache,
                                          nullptr);
            return ORV_TRUE;
        }
        if (!lock_held)
            orv_gen_cache_partition_unlock_by_partition(p);
        if (finish)
            orv_gen_cache_destroy_finish(cache);
        return finish;
    }
    if (left == 0)
        orv_gen_cache_ent_last_release(cache, ent, io_done);
    /* Traced before the cache reference goes: the last one queues the
     * destroy, which may free the cache as soon as the mutex is free. */
    ORV_GEN_CACHE_TRACE(cache, ORV_GEN_CACHE_TRACE_CALLS, 7, orv_gen_cache_trace_fmt({2, 5}), cache->cache_id, ent);
    orv_bool_t destroyed = ORV_FALSE;
    // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
    // The destroy is queued because the partition mutex is held here.
    if (drop_cache_ref && cache->cache_refcnt.fetch_sub(1) == 1) {
        orv_sock_alt_dispatch_noalloc(&cache->alt_dispatch, orv_gen_cache_destroy__alt_dispatch, cache, nullptr);
        destroyed = ORV_TRUE;
    }
    // Uses the partition pointer saved at the top, as neither ent nor cache may be read any more.
    if (!lock_held)
        orv_gen_cache_partition_unlock_by_partition(p);
    return destroyed;
}

/* ---- invalidation and removal ---- */

void orv_gen_cache_ent_invalidate_lock_held(orv_gen_cache_ent_t *ent)
{
    // Unsaved changes are given up, not stored. The entry stays in its bucket, and a lookup can
    // still return it.
    ent->flags &= ~ORV_GEN_CACHE_ENT_DIRTY;
    ent->flags |= ORV_GEN_CACHE_ENT_INVALID;
    ORV_GEN_CACHE_TRACE(ent->cache, ORV_GEN_CACHE_TRACE_STATE, 18, orv_gen_cache_trace_fmt({2, 5}),
                        ent->cache->cache_id, ent);
}

void orv_gen_cache_ent_invalidate(orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_partition_t *p = ent->cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    orv_gen_cache_ent_invalidate_lock_held(ent);
    orv_gen_cache_partition_unlock_by_partition(p);
}

orv_bool_t orv_gen_cache_ent_is_valid(const orv_gen_cache_ent_t *ent)
{
    // Read without taking the mutex: unless the caller holds it, the answer may be outdated at
    // once.
    return (ent->flags & ORV_GEN_CACHE_ENT_INVALID) == 0;
}

// Partition mutex held. A referenced entry is left alone; an idle one is marked and sent through
// the zero-count handling again. orv_gen_cache_ent_scrub_eject clears the mark.
void _orv_gen_cache_ent_eject_if_unreferenced(orv_gen_cache_ent_t *ent)
{
    if (ent->refcnt != 0)
        return;
    ent->flags |= ORV_GEN_CACHE_ENT_EJECT;
    orv_gen_cache_ent_refcnt_to_zero(ent->cache, ent, ORV_FALSE);
}

// Partition mutex held. Removes an idle entry for good: off the lists, scrubbed, its memory no
// longer counted, out of the index, then freed. The entry must not be used afterwards.
void orv_gen_cache_ent_scrub_eject(orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_t *cache = ent->cache;
    orv_gen_cache_partition_t *p = cache->cache_partition;
    GC_ASSERT(ent->refcnt == 0);
    // orv_gen_cache_index_rem makes this call again for the same entry, so it has to accept one
    // that is already off the list.
    orv_gen_cache_partition_ent_rem_reclaim(p, ent);
    orv_gen_cache_partition_ent_rem_lru(p, ent);
    ent->flags &= ~ORV_GEN_CACHE_ENT_EJECT;
    cache->ops->scrub(ent);
    if (cache->ops->dyn_size_update != nullptr) {
        /* The size the removal gives back starts no eviction: the walks
         * that remove entries (deprecate, a cache's end) hold the next. */
        orv_bool_t mine = !(p->gcp_flags & ORV_GEN_CACHE_PARTITION_FLAG_EVICTING);
        p->gcp_flags |= ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
        cache->ops->dyn_size_update(ent);
        // Cleared only if it was set here; an eviction already under way keeps its flag.
        if (mine)
            p->gcp_flags &= ~ORV_GEN_CACHE_PARTITION_FLAG_EVICTING;
    }
    // Taken after dyn_size_update, so the amount reflects the size the user's slot has just set.
    orv_gen_cache_bytecount_t rm = orv_gen_cache_ent_reclaimable_mem(ent);
    GC_ASSERT(cache->reclaimable_mem >= rm);
    // Clamped because the total is unsigned: taking 120 from 100 leaves 0 instead of wrapping to a
    // huge value.
    cache->reclaimable_mem -= rm < cache->reclaimable_mem ? rm : cache->reclaimable_mem;
    orv_gen_cache_index_rem(cache, ent);
    orv_gen_cache_ent_rw_dyn_clean(ent, 0);
    orv_gen_cache_policy_free_ent_plru(cache, ent);
    // Called last and given only the cache, since the entry is already gone.
    if (cache->freed_proc != nullptr)
        cache->freed_proc(cache);
}

void orv_gen_cache_ent_remove(orv_gen_cache_ent_t *ent) { orv_gen_cache_ent_scrub_eject(ent); }

/* ---- freelist procedures ---- */

orv_status_t orv_gen_cache_ent_item_init(void *item, void *rock)
{
    // The freelist element is the entry header with the user's item behind it; item_init receives
    // only the item, not the header.
    auto *ent = (orv_gen_cache_ent_t *)item;
    auto *cache = (orv_gen_cache_t *)rock;
    orv_gen_cache_ent_rw_static_init(ent);
    if (cache->ops->item_init == nullptr)
        return ORV_OK;
    orv_status_t rc = cache->ops->item_init(orv_gen_cache_ent_item(ent), cache->ops->item_rock);
    // A refused item must leave nothing behind, so the lock state set up above is undone before
    // the failure is returned.
    if (rc != ORV_OK)
        orv_gen_cache_ent_rw_static_clean(ent);
    return rc;
}

void orv_gen_cache_ent_item_clean(void *item, void *rock)
{
    auto *ent = (orv_gen_cache_ent_t *)item;
    auto *cache = (orv_gen_cache_t *)rock;
    // Reverse order of the init: the user's part goes first, while the header is still whole.
    if (cache->ops->item_clean != nullptr)
        cache->ops->item_clean(orv_gen_cache_ent_item(ent), cache->ops->item_rock);
    orv_gen_cache_ent_rw_static_clean(ent);
}

orv_uint32_t orv_gen_cache_compute_nbuckets_ideal(orv_uint64_t mem, orv_uint64_t ent_size, orv_uint64_t den,
                                                  orv_uint64_t num)
{
    // With ent_size 200, num 3 and den 2, t is 300, and mem 10000 gives 10307 / 308 = 33 buckets.
    // A den of 0 leaves entry size out, so mem 100 gives 107 / 8 = 13.
    orv_uint64_t t = den != 0 ? ent_size * num / den : 0;
    orv_uint64_t n = (mem + t + 8 - 1) / (t + 8);
    if (n > 0x7fffffffu)
        n = 0x7fffffffu;
    // A mem of 0 divides to 0, for example 307 / 308, and is raised to 1 so that a cache has at
    // least one bucket.
    return n == 0 ? 1 : (orv_uint32_t)n;
}
