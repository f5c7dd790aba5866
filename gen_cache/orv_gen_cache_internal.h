/*
 * What the generic cache's files share: the op handle of a waiting
 * operation, the module state, the consistency check that logs and goes
 * on, the trace points and the steps one file calls in another.
 */
#pragma once

#include <string.h>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
#include "gen_cache/orv_gen_cache.h"
#include "gen_cache/orv_gen_cache_plru.h"

/* One waiting operation: the timing of a load, a reload or store with its
 * caller's completion, or a queued lock request. */
struct orv_gen_cache_op_handle_s {
    orv_mutex_t lock;
    orv_cond_t cond;
    orv_bool_t is_store;
    orv_bool_t is_reload;
    orv_opstat_t *opstat; /* being timed, or null */
    orv_timer_cc64_t timer;
    orv_gen_cache_magent_opstat_t *magent;
    union {
        struct {
            orv_completion_t cb;
            orv_gen_cache_ent_t *ent;
            void *res; /* orv_gen_cache_op_res_t (reload) or orv_gen_cache_res_t (store) */
            orv_bool_t done;
            orv_thread_id_t tid;
            orv_status_t status;
        } io; /* reload and store */
        struct {
            orv_completion_t cb;
            void *arg;
            void *arg2;
            orv_gen_cache_ent_t *ent;
            orv_gen_cache_op_res_t *res;
            orv_bool_t done;
            orv_bool_t longterm;
            orv_bool_t cache_reload; /* the cache reloads a stale entry itself */
            orv_status_t status;
            orv_gen_cache_op_handle_t *next;
        } lock;
    } u;
    orv_sock_alt_dispatch_data_t alt;
    void *fl_link;
};

/* ---- module state ---- */
extern orv_layer_t orv_gen_cache_layer;
inline bool orv_gen_cache_is_initted(void) { return orv_layer_is_initted(&orv_gen_cache_layer); }
extern orv_freelist_t *orv_gen_cache_op_handle_freelist;
extern orv_trace_module_control_t orv_gen_cache_trace_ctrl;
#include "common/orv_getopt_auto.h"
extern orv_gen_cache_auto_opts_t orv_gen_cache_auto_opts;
extern orv_uint64_t orv_gen_cache_mem_limit_default;
extern orv_bool_t orv_gen_cache_mlock_caches;
extern orv_bool_t orv_gen_cache_mlock_buckets;
extern orv_bool_t orv_gen_cache_mlock_cache_freelists;
extern orv_bool_t orv_gen_cache_mlock_ops;

/* The ~S (stack) argument of the cache's messages: no frames. */
constexpr unsigned int ORV_GEN_CACHE_STACK = 0;

/* ---- consistency checks: logged at priority 3, execution goes on ---- */
void orv_gen_cache_assert_failed(const char *expr, const char *file, int line);
#define GC_ASSERT(expr)                                                \
    do {                                                               \
        if (!(expr))                                                   \
            orv_gen_cache_assert_failed(#expr, __FILE__, __LINE__);    \
    } while (0)

/* ---- trace points (events added to 0xc1a0000) ---- */
enum : orv_uint64_t {
    ORV_GEN_CACHE_TRACE_CALLS = 0x100,
    ORV_GEN_CACHE_TRACE_IO = 0x200,
    ORV_GEN_CACHE_TRACE_STATE = 0x400,
    ORV_GEN_CACHE_TRACE_QUEUE = 0x203,
};
constexpr orv_uint32_t orv_gen_cache_trace_fmt(std::initializer_list<orv_uint32_t> kinds)
{
    orv_uint32_t f = 0, shift = 0;
    for (orv_uint32_t k : kinds) {
        f |= k << shift;
        shift += 5;
    }
    return f;
}
/* Whether the cache's trace points of category are on. */
#define ORV_GEN_CACHE_TRACE_ON(cache, category)                                                                  \
    orv_trace_module_is_on(&orv_gen_cache_trace_ctrl, (cache)->trace_mask | (category))
/* A trace point whose test was made before (on: its answer): a call's
 * entry and exit records share one test. */
#define ORV_GEN_CACHE_TRACE_IF(on, event, fmt, ...)                                                              \
    do {                                                                                                         \
        if (on)                                                                                                  \
            orv_trace_printf(__FILE__, __LINE__, orv_trace_module_id(&orv_gen_cache_trace_ctrl),                 \
                             0xc1a0000u + (event), (fmt), __VA_ARGS__);                                          \
    } while (0)
#define ORV_GEN_CACHE_TRACE(cache, category, event, fmt, ...)                                                    \
    ORV_GEN_CACHE_TRACE_IF(ORV_GEN_CACHE_TRACE_ON(cache, category), event, fmt, __VA_ARGS__)

/* ---- cache references ---- */
/* Adds one reference (the caller holds one already, or an entry of it). */
void orv_gen_cache_reference(orv_gen_cache_t *cache);
/* Drops one; the last queues the destroy on the alternate dispatch. */
void orv_gen_cache_release_deferred(orv_gen_cache_t *cache);

/* ---- op handles ---- */
/* From the freelist (reclaim allowed when reclaim is set); null on
 * shortage. */
orv_gen_cache_op_handle_t *orv_gen_cache_op_handle_alloc(orv_bool_t reclaim);
void orv_gen_cache_op_handle_free(orv_gen_cache_op_handle_t *op);
/* Starts timing op in the cache's opstat (statistics on). */
void orv_gen_cache_op_handle_time(orv_gen_cache_t *cache, orv_gen_cache_op_handle_t *op, orv_opstat_t *opstat,
                                  orv_gen_cache_magent_opstat_t *magent);
void orv_gen_cache_op_handle_end_timing(orv_gen_cache_op_handle_t *op, orv_bool_t success);

void orv_gen_cache_index_add(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, orv_uint32_t bucket);
void orv_gen_cache_ent_rw_process_may_tmp_drop_gen_cache_partition_lock(orv_gen_cache_ent_t *ent);
void orv_gen_cache_ent_rw_iodone_prep(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t **op_p);
/* Mutex not held. */
void orv_gen_cache_ent_rw_iodone_fire(orv_gen_cache_ent_t *ent, orv_gen_cache_op_handle_t **op_p,
                                      orv_status_t status);
void orv_gen_cache_ent_iodone_reload_alt(void *op, void *unused);
void orv_gen_cache_ent_iodone_store_alt(void *op, void *unused);
void orv_gen_cache_ent_lock_grant_w_alt(void *ent, void *op);
void orv_gen_cache_ent_rw_static_init(orv_gen_cache_ent_t *ent);
void orv_gen_cache_ent_rw_static_clean(orv_gen_cache_ent_t *ent);
void orv_gen_cache_ent_rw_dyn_clean(orv_gen_cache_ent_t *ent, orv_uint8_t lockstate);
inline void orv_gen_cache_call_dyn_size_update(orv_gen_cache_ent_t *ent)
{
    if (ent->cache->ops->dyn_size_update != nullptr)
        ent->cache->ops->dyn_size_update(ent);
}

/* A last release refused: the entry's I/O runs, or it is dirty. Logged,
 * and the entry kept for good (its count raised by 10000). */
void orv_gen_cache_ent_last_release_refused(orv_gen_cache_ent_t *ent);
/* The last reference of an entry (not orphaned) of cache was dropped, its
 * count now 0: the checks of a held entry, then unreferenced (mutex held).
 * Inline: every hit's unlock runs it. */
inline void orv_gen_cache_ent_last_release(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, orv_bool_t io_done)
{
    const orv_uint32_t f = ent->flags;
    /* The common entry (loaded, clean, valid, no I/O) in one test. */
    if ((f & (ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING | ORV_GEN_CACHE_ENT_DIRTY |
              ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_EJECT)) != 0 ||
        ent->io_status != ORV_OK) {
        if ((f & (ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING)) ||
            ((f & ORV_GEN_CACHE_ENT_DIRTY) && ent->io_status == ORV_OK)) {
            orv_gen_cache_ent_last_release_refused(ent);
            return;
        }
        if (ent->io_status != ORV_OK || (f & (ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_EJECT)))
            ent->flags |= ORV_GEN_CACHE_ENT_EJECT;
    }
    if (orv_gen_cache_reclaim_mem_all_running())
        ent->flags |= ORV_GEN_CACHE_ENT_EJECT;
    orv_gen_cache_ent_refcnt_to_zero(cache, ent, !io_done);
}

/* I/O accounting (mutex held). */
void orv_gen_cache_io_start(orv_gen_cache_t *cache);
void orv_gen_cache_io_done(orv_gen_cache_t *cache);

/* Freelist item procedures of a cache's entries. */
orv_status_t orv_gen_cache_ent_item_init(void *item, void *rock);
void orv_gen_cache_ent_item_clean(void *item, void *rock);

/* ---- statistics and management values ---- */
/* A cache made without statistics keeps no counters: nothing reads them. */
inline bool orv_gen_cache_has_stats(const orv_gen_cache_t *cache)
{
    return (cache->flags & ORV_GEN_CACHE_FLAG_STATS) != 0;
}
void orv_gen_cache_mgmt_set(void *ref, orv_uint64_t value);
void orv_gen_cache_stats_count_event(orv_gen_cache_t *cache, orv_uint64_t *counter, void *occurred, void *count);

static constexpr orv_uint32_t ORV_GEN_CACHE_ENT_IO_BITS =
    ORV_GEN_CACHE_ENT_LOADING | ORV_GEN_CACHE_ENT_STORING | ORV_GEN_CACHE_ENT_RELOADING;

/* ---- the hit path (partition mutex held unless said otherwise) ----
 * Inline: a get or lookup that finds its entry runs these steps and no
 * call but the user's hash, so that a hit is a short path. */

/* Takes the partition mutex and counts the call: false (mutex released)
 * when the cache is shutting down. */
inline orv_bool_t orv_gen_cache_enter(orv_gen_cache_t *cache, orv_uint64_t *counter, void *occurred, void *count)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_partition_lock_by_partition(p);
    if (orv_gen_cache_has_stats(cache))
        orv_gen_cache_stats_count_event(cache, counter, occurred, count);
    if (cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN) {
        orv_gen_cache_partition_unlock_by_partition(p);
        return ORV_FALSE;
    }
    return ORV_TRUE;
}

inline orv_status_t orv_gen_cache_hash_key(orv_gen_cache_t *cache, const void *key, orv_uint32_t *bucket_p)
{
    if (cache->nbuckets == 1) {
        *bucket_p = 0;
        return ORV_OK;
    }
    orv_uint32_t h = 0;
    orv_status_t rc = cache->ops->hash(cache, key, &h);
    if (rc != ORV_OK)
        return rc;
    /* h % nbuckets, exact for every 32-bit h and bucket count. */
    *bucket_p = (orv_uint32_t)(((unsigned __int128)(cache->nbuckets_recip * h) * cache->nbuckets) >> 64);
    return ORV_OK;
}

inline void orv_gen_cache_chain_unlink(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent)
{
    if (ent->bucket_prev != nullptr)
        ent->bucket_prev->bucket_next = ent->bucket_next;
    else
        cache->buckets[ent->bucket] = ent->bucket_next;
    if (ent->bucket_next != nullptr)
        ent->bucket_next->bucket_prev = ent->bucket_prev;
    ent->bucket_prev = ent->bucket_next = nullptr;
}

inline void orv_gen_cache_chain_push(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, orv_uint32_t bucket)
{
    ent->bucket = bucket;
    ent->bucket_prev = nullptr;
    ent->bucket_next = cache->buckets[bucket];
    if (ent->bucket_next != nullptr)
        ent->bucket_next->bucket_prev = ent;
    cache->buckets[bucket] = ent;
}

inline orv_bool_t orv_gen_cache_key_equal(orv_gen_cache_t *cache, const void *key, const orv_gen_cache_ent_t *ent,
                                          orv_status_t *rc_p)
{
    if (cache->ops->cmpkey != nullptr) {
        int cmp = 1;
        *rc_p = cache->ops->cmpkey(cache, key, ent->key, &cmp);
        return *rc_p == ORV_OK && cmp == 0;
    }
    if (cache->ops->key_len == sizeof(orv_uint64_t)) {
        orv_uint64_t a, b;
        memcpy(&a, key, sizeof(a));
        memcpy(&b, ent->key, sizeof(b));
        return a == b;
    }
    return memcmp(key, ent->key, cache->ops->key_len) == 0;
}

/* Finds the key's entry and takes a reference: the entry moves to the
 * head of its chain; its first reference leaves the reclaim accounting
 * and refreshes its LRU place (not with lookup_marker). 13100 on a miss. */
inline orv_status_t orv_gen_cache_search(orv_gen_cache_t *cache, const void *key, orv_bool_t lookup_marker,
                                         orv_bool_t clear_lookup_ref, orv_gen_cache_ent_t **ent_p)
{
    *ent_p = nullptr;
    orv_uint32_t bucket;
    orv_status_t rc = orv_gen_cache_hash_key(cache, key, &bucket);
    if (rc != ORV_OK)
        return rc;
    orv_bool_t stats = orv_gen_cache_has_stats(cache);
    const orv_gen_cache_ops_t *ops = cache->ops;
    orv_gen_cache_ent_t *ent = cache->buckets[bucket];
    if (!stats && ops->cmpkey == nullptr && ops->key_len == sizeof(orv_uint64_t)) {
        /* The common chain: 8-byte keys compared in a register. */
        orv_uint64_t k;
        memcpy(&k, key, sizeof(k));
        for (; ent != nullptr; ent = ent->bucket_next) {
            orv_uint64_t b;
            memcpy(&b, ent->key, sizeof(b));
            if (b == k)
                break;
        }
    } else {
        orv_timer_cc64_t timer;
        if (stats) {
            orv_opstat_begin_op(&timer, &cache->stats.lookup_internal);
            cache->stats.num_bucket_scans++;
        }
        for (; ent != nullptr; ent = ent->bucket_next) {
            if (stats)
                cache->stats.num_bucket_elem_scans++;
            rc = ORV_OK;
            if (orv_gen_cache_key_equal(cache, key, ent, &rc))
                break;
            if (rc != ORV_OK) {
                if (stats)
                    orv_opstat_end_op(&timer, &cache->stats.lookup_internal, ORV_FALSE);
                return rc;
            }
        }
        if (stats)
            orv_opstat_end_op(&timer, &cache->stats.lookup_internal, ent != nullptr);
    }
    if (ent == nullptr)
        return ORV_GEN_CACHE_ERR_LOOKUP_MISS;

    if (cache->buckets[bucket] != ent) {
        orv_gen_cache_chain_unlink(cache, ent);
        orv_gen_cache_chain_push(cache, ent, bucket);
    }
    orv_int32_t old = ent->refcnt++;
    ent->flags &= ~ORV_GEN_CACHE_ENT_EJECT;
    if (clear_lookup_ref)
        ent->flags &= ~ORV_GEN_CACHE_ENT_LOOKUP_REF;
    if (old == 0) {
        if (lookup_marker)
            ent->flags |= ORV_GEN_CACHE_ENT_LOOKUP_REF;
        orv_gen_cache_ent_refcnt_to_nonzero(cache, ent);
    }
    *ent_p = ent;
    return ORV_OK;
}

/* Whether the cache's ent_busy slot says the entry is busy for arg. */
inline bool orv_gen_cache_ent_busy_for(orv_gen_cache_ent_t *ent, void *arg)
{
    return ent->cache->ops->ent_busy != nullptr && ent->cache->ops->ent_busy(ent, arg) != 0;
}

/* The lock attempt of a get or lookup: with no flags and no ent_busy slot
 * an idle loaded entry with no lock, no waiters and no I/O is granted
 * here; anything else is orv_gen_cache_ent_lock_try_internal's to decide. */
/* Whether an entry's lock is free to grant at once: loaded, valid, no I/O,
 * no lock held or asked for long-term, no waiters, no queue processing. */
inline bool orv_gen_cache_ent_lock_free(const orv_gen_cache_ent_t *ent)
{
    return ent->io_status == ORV_OK && ent->rw_lock_wait_list == nullptr &&
           !(ent->flags & (ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_IO_BITS | ORV_GEN_CACHE_ENT_LOCKED |
                           ORV_GEN_CACHE_ENT_LONGTERM | ORV_GEN_CACHE_ENT_LONGTERM_WAIT | ORV_GEN_CACHE_ENT_PROCESSING));
}

inline orv_status_t orv_gen_cache_ent_lock_try_held(orv_gen_cache_ent_t *ent, void *arg, orv_uint32_t flags)
{
    if (flags == 0 && ent->cache->ops->ent_busy == nullptr && orv_gen_cache_ent_lock_free(ent) &&
        !(ent->cache->flags & ORV_GEN_CACHE_FLAG_SHUTTING_DOWN)) {
        ent->flags |= ORV_GEN_CACHE_ENT_LOCKED | ORV_GEN_CACHE_ENT_DIRTY;
        return ORV_OK;
    }
    return orv_gen_cache_ent_lock_try_internal(ent, arg, flags);
}
orv_status_t orv_gen_cache_stats_register(orv_gen_cache_t *cache);
void orv_gen_cache_stats_deregister(orv_gen_cache_t *cache);
void orv_gen_cache_provider_init_cache(orv_gen_cache_t *cache);
void orv_gen_cache_provider_complete_cache(orv_gen_cache_t *cache);
void orv_gen_cache_provider_shutdown_cache(orv_gen_cache_t *cache);
/* The debug service's hooks, installed by the module start. */
void orv_gen_cache_debug_hooks_install(void);
void orv_gen_cache_debug_hooks_remove(void *unused);

/* Waits for a destroy's quiesce rounds: tests shorten it. */
extern void (*orv_gen_cache_quiesce_delay_proc)(void);
