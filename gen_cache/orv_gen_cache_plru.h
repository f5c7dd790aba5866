/*
 * The generic cache's memory policy: entries charged to their cache's
 * partition, a pseudo-LRU list per partition (head = least recently used;
 * unreferenced entries are evicted from the head, referenced ones get a
 * second chance at the tail), a reclaim list of unreferenced entries that
 * hold freeable memory, the memory-reclaim callback with its background
 * pass, partition sizing and the slab-charging seam.
 *
 * Everything runs under the partition mutex unless it says otherwise.
 */
#pragma once

#include "gen_cache/orv_gen_cache.h"
#include "gen_cache/orv_gen_cache_partition_steal.h"

/* Partition flags beyond those of the partition records. */
enum : unsigned int {
    ORV_GEN_CACHE_PARTITION_FLAG_STATS = 0x02,
    ORV_GEN_CACHE_PARTITION_FLAG_EVICTING = 0x04,
    ORV_GEN_CACHE_PARTITION_FLAG_BUSY = 0x08,
};

extern orv_uint32_t orv_gen_cache_mem_limit_enforcement;
extern const orv_uint32_t orv_gen_cache_mem_limit_enforcement_default;

/* Waits on cond with the partition mutex held, keeping its holder fields.
 * The partition mutex is the platform's short-hold kind, on which no
 * condition waits: a waiter takes the partitions' wait mutex before it lets
 * the partition go and waits with that one, and every wake-up of these
 * conditions comes from a holder of the partition mutex through
 * orv_gen_cache_partition_broadcast, which takes the wait mutex around it
 * (lock order: partition mutex, then the wait mutex), so none is lost. */
void orv_gen_cache_partition_wait(orv_gen_cache_partition_t *p, orv_cond_t *cond);
/* Wakes every waiter of cond (partition mutex held). */
void orv_gen_cache_partition_broadcast(orv_cond_t *cond);

/* Module start and stop of the policy (the conditions). */
orv_status_t orv_gen_cache_plru_init(orv_shutdown_list_t *sl);
/* The background reclaim's mutex and condition, cleared state. */
orv_status_t orv_gen_cache_reclaim_state_init(orv_shutdown_list_t *sl);

/* Attach and detach a cache (no partition mutex held). */
void orv_gen_cache_policy_init_cache_plru(orv_gen_cache_t *cache);
void orv_gen_cache_policy_clean_cache_plru(orv_gen_cache_t *cache);

/* A new entry (0), 13124 when the fit check refuses, 13114 when the
 * freelist has none. */
orv_status_t orv_gen_cache_policy_get_ent_plru(orv_gen_cache_t *cache, orv_bool_t enforce,
                                               orv_gen_cache_ent_t **ent_p);
void orv_gen_cache_policy_free_ent_plru(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent);
/* Takes an entry's charge off its partition without freeing it (an entry
 * left to its holders when its cache goes away). */
void orv_gen_cache_policy_forget_ent_plru(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent);

void orv_gen_cache_partition_ent_ins_reclaim(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent);
void orv_gen_cache_partition_ent_rem_reclaim(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent);

void orv_gen_cache_policy_evict_to_fit(orv_gen_cache_partition_t *p, orv_gen_cache_bytecount_t need);
void orv_gen_cache_evict_to_fit(orv_gen_cache_t *cache, orv_gen_cache_bytecount_t need);
void orv_gen_cache_policy_evict_to_fit__alt_dispatch(void *partition, void *need);

/* Bytes of the cache's reclaim-list entries removed; *more_p tells
 * whether entries were left. deadline null: none; cap 0: none. */
orv_gen_cache_bytecount_t orv_gen_cache_policy_reclaim_plru(orv_gen_cache_t *cache, orv_gen_cache_bytecount_t cap,
                                                            const orv_timespec_t *deadline, orv_bool_t ignore_min,
                                                            orv_gen_cache_bytecount_t target, orv_bool_t *more_p);
/* The memory layer's reclaim callback (no mutex held). */
size_t orv_gen_cache_reclaim_mem(void *rock, size_t bytes, int ntry);
void orv_gen_cache_reclaim_mem_all(orv_gen_cache_bytecount_t *bytes_p);
void orv_gen_cache_wait_background_mem_reclaim_done(orv_bool_t disable);
void orv_gen_cache_deregister_reclaim_proc(void *unused);
void orv_gen_cache_reclaim_background_enable(void);
/* True while a background reclaim-all pass runs (lock-free read). */
extern std::atomic<bool> orv_gen_cache_reclaim_mem_all__in_progress;
inline orv_bool_t orv_gen_cache_reclaim_mem_all_running(void)
{
    return orv_gen_cache_reclaim_mem_all__in_progress.load(std::memory_order_relaxed);
}
/* Partition statistics and provider of the first attached cache. */
void orv_gen_cache_plru_export_stats_lru(orv_gen_cache_partition_t *p);
void orv_gen_cache_plru_unexport_stats_lru(orv_gen_cache_partition_t *p);

void orv_gen_cache_plru_partition_adjusted(orv_gen_cache_partition_t *p, orv_bool_t may_evict);
/* Inline: every first and last reference of an entry asks. */
inline orv_gen_cache_bytecount_t orv_gen_cache_ent_reclaimable_mem_in(const orv_gen_cache_t *cache,
                                                                      const orv_gen_cache_ent_t *ent)
{
    return ent->alloc_size + ((cache->flags & ORV_GEN_CACHE_FLAG_DYN_SIZES) ? ent->dyn_size : cache->ent_size_avg_dyn);
}
inline orv_gen_cache_bytecount_t orv_gen_cache_ent_reclaimable_mem(const orv_gen_cache_ent_t *ent)
{
    return orv_gen_cache_ent_reclaimable_mem_in(ent->cache, ent);
}
orv_bool_t orv_gen_cache_ent_has_dyn_content(const orv_gen_cache_ent_t *ent);

/* No module user yet: only 1000 is set (and becomes the default). */
void orv_gen_cache_partition_set(orv_gen_cache_partition_id_t id, orv_gen_cache_bytecount_t size,
                                 orv_gen_cache_bytecount_t min);
void orv_gen_cache_partition_set_lock_held(orv_gen_cache_partition_id_t id, orv_gen_cache_bytecount_t size,
                                           orv_gen_cache_bytecount_t min);
orv_gen_cache_bytecount_t orv_gen_cache_partition_current_limit(const orv_gen_cache_partition_t *p);
/* Inline: every last release of an entry asks. */
inline orv_gen_cache_bytecount_t orv_gen_cache_partition_consumed_current(const orv_gen_cache_partition_t *p)
{
    return p->gcp_consumed_ents_slab + p->gcp_consumed_ents_dyn + p->gcp_consumed_buckets + p->gcp_consumed_steal;
}

orv_bool_t orv_gen_cache_memory_over_limit(const orv_gen_cache_t *cache);
orv_bool_t orv_gen_cache_policy_cache_memory_over_limit(const orv_gen_cache_t *cache);
inline orv_bool_t orv_gen_cache_partition_is_over_limit(const orv_gen_cache_partition_t *p,
                                                        orv_gen_cache_bytecount_t bytes)
{
    return orv_gen_cache_partition_consumed_current(p) + bytes > p->gcp_size;
}
orv_bool_t orv_gen_cache_plru_cache_is_over_limit(const orv_gen_cache_t *cache, orv_gen_cache_bytecount_t bytes);
orv_bool_t orv_gen_cache_plru_cache_is_over_limit_with_oversubscription(const orv_gen_cache_t *cache,
                                                                       orv_gen_cache_bytecount_t bytes,
                                                                       orv_gen_cache_bytecount_t credit,
                                                                       orv_uint32_t percent,
                                                                       orv_gen_cache_bytecount_t *excess_p);
orv_gen_cache_bytecount_t orv_gen_cache_unused_memory_with_oversubscription(const orv_gen_cache_t *cache,
                                                                            orv_uint32_t percent);
int orv_gen_cache_plru_check_ent_alloc_fit_always(orv_gen_cache_t *cache, orv_uint32_t *fit_flags_p);

void orv_gen_cache_set_mem_limit_enforce(orv_uint32_t value);
orv_uint32_t orv_gen_cache_get_mem_limit_enforce_default(void);

/* The freelists' partition-release procedure: bytes leave gcp_slab (bit 7
 * of the flags byte) or gcp_consumed_steal. */
void orv_gen_cache_freelist_partition_release(orv_uint32_t flags, orv_uint32_t partition_id, orv_uint64_t bytes);

/* ---- slab charging of freelists (the split between two partitions by
 * their weights is the partition-steal layer's procedure) ---- */
typedef void (*orv_gen_cache_charge_slab_proc_t)(orv_freelist_t *freelist, orv_uint64_t x,
                                                 orv_gen_cache_partition_id_t a, orv_uint64_t prop_a,
                                                 orv_gen_cache_partition_id_t b, orv_uint64_t prop_b);
extern orv_gen_cache_charge_slab_proc_t orv_gen_cache_partition_charge_freelist_slab_proc;
void orv_gen_cache_partition_charge_freelist_slab_internal(orv_freelist_t *freelist, orv_uint64_t x,
                                                           orv_gen_cache_partition_id_t a, orv_uint64_t prop_a,
                                                           orv_gen_cache_partition_id_t b, orv_uint64_t prop_b);
/* Gives a freelist's charges back to their partitions. */
void orv_gen_cache_partition_uncharge_freelist_slab(orv_freelist_t *freelist);
void orv_gen_cache_partition_charge_freelist_slab_simple(orv_freelist_t *freelist,
                                                         orv_gen_cache_partition_id_t id, orv_uint64_t x);
/* The four sizes and two proportions the charging helpers read. */
typedef struct orv_gen_cache_sizing_s {
    orv_uint64_t fm_attr_size;
    orv_uint64_t fm_dir_size;
    orv_uint64_t fm_ogroup_size;
    orv_uint64_t sm_obj_size;
    orv_uint64_t prop_fm_attr;
    orv_uint64_t prop_sm_obj;
} orv_gen_cache_sizing_t;
void orv_gen_cache_partition_charge_freelist_slab_obj_caches(orv_freelist_t *freelist,
                                                             const orv_gen_cache_sizing_t *sizing, orv_uint64_t x);
void orv_gen_cache_partition_charge_freelist_slab_obj_caches_external(orv_freelist_t *freelist,
                                                                      const orv_gen_cache_sizing_t *sizing);
void orv_gen_cache_partition_adjust_dp_prelim(const orv_gen_cache_sizing_t *sizing);

/* ---- the LRU list and the reference transitions ----
 * Inline: every hit's first and last reference runs them. Out of line:
 * the reclaim accounting of an entry with reclaimable memory, eviction,
 * the user's slot. */

/* An intrusive doubly linked list of entries through one pair of links. */
template <orv_gen_cache_ent_t *orv_gen_cache_ent_t::*Prev, orv_gen_cache_ent_t *orv_gen_cache_ent_t::*Next>
struct orv_gen_cache_ent_list {
    static void append(orv_gen_cache_ent_t **head, orv_gen_cache_ent_t **tail, orv_gen_cache_ent_t *ent)
    {
        ent->*Next = nullptr;
        ent->*Prev = *tail;
        if (*tail != nullptr)
            (*tail)->*Next = ent;
        else
            *head = ent;
        *tail = ent;
    }
    static void unlink(orv_gen_cache_ent_t **head, orv_gen_cache_ent_t **tail, orv_gen_cache_ent_t *ent)
    {
        if (ent->*Prev != nullptr)
            (ent->*Prev)->*Next = ent->*Next;
        else
            *head = ent->*Next;
        if (ent->*Next != nullptr)
            (ent->*Next)->*Prev = ent->*Prev;
        else
            *tail = ent->*Prev;
        ent->*Prev = ent->*Next = nullptr;
    }
};
using orv_gen_cache_lru_list = orv_gen_cache_ent_list<&orv_gen_cache_ent_t::lru_prev, &orv_gen_cache_ent_t::lru_next>;

inline void orv_gen_cache_partition_ent_ins_lru(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent)
{
    if (ent->flags & ORV_GEN_CACHE_ENT_ON_LRU)
        return;
    orv_gen_cache_lru_list::append(&p->gcp_lru_head, &p->gcp_lru_tail, ent);
    ent->flags |= ORV_GEN_CACHE_ENT_ON_LRU;
}

inline void orv_gen_cache_partition_ent_rem_lru(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent)
{
    if (!(ent->flags & ORV_GEN_CACHE_ENT_ON_LRU))
        return;
    orv_gen_cache_lru_list::unlink(&p->gcp_lru_head, &p->gcp_lru_tail, ent);
    ent->flags &= ~ORV_GEN_CACHE_ENT_ON_LRU;
}

/* Refreshes an entry's place: the tail is the most recently used end. An
 * entry already there stays put (a get and its release move it once). */
inline void orv_gen_cache_partition_ent_to_lru_tail(orv_gen_cache_partition_t *p, orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_ent_t *tail = p->gcp_lru_tail;
    if (!(ent->flags & ORV_GEN_CACHE_ENT_ON_LRU)) {
        orv_gen_cache_partition_ent_ins_lru(p, ent);
        return;
    }
    if (tail == ent)
        return;
    /* On the list and not its tail: a next entry and a tail exist. The
     * links are rewritten in place, the flag stays. */
    orv_gen_cache_ent_t *prev = ent->lru_prev, *next = ent->lru_next;
    if (prev != nullptr)
        prev->lru_next = next;
    else
        p->gcp_lru_head = next;
    next->lru_prev = prev;
    ent->lru_prev = tail;
    ent->lru_next = nullptr;
    tail->lru_next = ent;
    p->gcp_lru_tail = ent;
}

/* The reclaim accounting of a first reference (the entry leaves the
 * reclaim list and its cache's reclaimable bytes) and of a last one (it
 * joins them), for an entry whose reclaimable memory rm is not 0. */
void orv_gen_cache_ent_reclaim_leave(orv_gen_cache_ent_t *ent, orv_gen_cache_bytecount_t rm);
void orv_gen_cache_ent_reclaim_join(orv_gen_cache_ent_t *ent, orv_gen_cache_bytecount_t rm);

/* The first reference of an entry of cache: out of the reclaim
 * accounting, and a fresh LRU place unless a lookup took it. */
inline void orv_gen_cache_ent_refcnt_to_nonzero(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent)
{
    orv_gen_cache_bytecount_t rm = orv_gen_cache_ent_reclaimable_mem_in(cache, ent);
    if (rm != 0)
        orv_gen_cache_ent_reclaim_leave(ent, rm);
    if (!(ent->flags & ORV_GEN_CACHE_ENT_LOOKUP_REF))
        orv_gen_cache_partition_ent_to_lru_tail(cache->cache_partition, ent);
}

/* The last reference of an entry of cache: into the reclaim accounting,
 * the user's slot, the LRU tail, then the entry's eject or the partition's
 * eviction when over its limit. */
inline void orv_gen_cache_ent_refcnt_to_zero(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, orv_bool_t user_release)
{
    orv_gen_cache_partition_t *p = cache->cache_partition;
    orv_gen_cache_bytecount_t rm = orv_gen_cache_ent_reclaimable_mem_in(cache, ent);
    if (rm != 0)
        orv_gen_cache_ent_reclaim_join(ent, rm);
    if (user_release && cache->ops->unreferenced != nullptr)
        cache->ops->unreferenced(ent);
    if (!((ent->flags & ORV_GEN_CACHE_ENT_ON_LRU) && (ent->flags & ORV_GEN_CACHE_ENT_LOOKUP_REF)))
        orv_gen_cache_partition_ent_to_lru_tail(p, ent);
    ent->flags &= ~ORV_GEN_CACHE_ENT_LOOKUP_REF;
    if (ent->flags & (ORV_GEN_CACHE_ENT_INVALID | ORV_GEN_CACHE_ENT_EJECT)) {
        orv_gen_cache_ent_scrub_eject(ent);
        return;
    }
    if (orv_gen_cache_partition_is_over_limit(p, 0))
        orv_gen_cache_policy_evict_to_fit(p, 0);
}
