/*
 * The generic cache: named keyed caches (ids 100..115) built on a user's
 * operations table, with hash buckets, entries from a per-cache freelist,
 * reference counting, asynchronous load, reload and store with waiters, a
 * per-entry exclusive lock, memory charged to one of the twelve shared
 * partitions with pseudo-LRU eviction, and statistics.
 *
 * Invariants:
 * - Every entry and cache field is guarded by the mutex of the cache's
 *   partition; the id slot by the id's reference-count mutex, which is
 *   taken before the partition mutex. The cache's reference count is
 *   atomic: a cache whose count reached 0 is never handed out again.
 * - The user's load, reload and store slots run without the partition
 *   mutex; every other slot runs with it held and must not call back into
 *   the cache (except orv_gen_cache_ent_dyn_size_set).
 * - A completion callback never runs inside the caller's own call into
 *   the cache: it is deferred to the socket layer's alternate dispatch.
 */
#pragma once

#include <atomic>
#include <initializer_list>

#include "common/orv_completion.h"
#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "gen_cache/orv_gen_cache_id.h"
#include "gen_cache/orv_gen_cache_partitions.h"
#include "net/orv_sock_types.h"

typedef orv_uint64_t orv_gen_cache_bytecount_t;
typedef struct orv_gen_cache_ops_s orv_gen_cache_ops_t;
typedef struct orv_gen_cache_op_handle_s orv_gen_cache_op_handle_t;
typedef struct orv_freelist_s orv_freelist_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* ---- status codes ---- */
enum : orv_status_t {
    ORV_GEN_CACHE_ERR_LOOKUP_MISS = 13100,
    ORV_GEN_CACHE_ERR_EXISTS = 13101,
    ORV_GEN_CACHE_ERR_BAD_KEY = 13104,
    ORV_GEN_CACHE_ERR_POLICY = 13105,
    ORV_GEN_CACHE_ERR_INTERNAL = 13106,
    ORV_GEN_CACHE_ERR_BAD_NAME = 13107,
    ORV_GEN_CACHE_ERR_CREATED = 13108,
    ORV_GEN_CACHE_ERR_SHUTTING_DOWN = 13109,
    ORV_GEN_CACHE_ERR_EXPIRED = 13110,
    ORV_GEN_CACHE_ERR_WOULD_BLOCK = 13111,
    ORV_GEN_CACHE_ERR_PARTITION_MEM = 13113,
    ORV_GEN_CACHE_ERR_NOMEM_NO_RECLAIM = 13114,
    ORV_GEN_CACHE_ERR_NOMEM = 13115,
    ORV_GEN_CACHE_ERR_NOMEM_AFTER_RECLAIM = 13116,
    ORV_GEN_CACHE_ERR_LONGTERM = 13117,
    ORV_GEN_CACHE_ERR_BAD_LOCK_FLAGS = 13118,
    ORV_GEN_CACHE_ERR_DEPRECATE_ALL = 13119,
    ORV_GEN_CACHE_ERR_CALLER_RELOAD = 13120,
    ORV_GEN_CACHE_ERR_INVALID_ENT = 13121,
    ORV_GEN_CACHE_ERR_BUSY = 13122,
    ORV_GEN_CACHE_ERR_DEBUG_OP = 13123,
    ORV_GEN_CACHE_ERR_MEM_LIMIT = 13124,
    ORV_GEN_CACHE_ERR_BAD_CACHE_ID = 13125,
    ORV_GEN_CACHE_ERR_BAD_PARTITION_ID = 13126,
    ORV_GEN_CACHE_IN_PROGRESS = 13500,
};

/* ---- flags ---- */
enum : orv_uint32_t {
    ORV_GEN_CACHE_CREATE_NO_STATS = 0x1,
    ORV_GEN_CACHE_CREATE_DEPRECATE = 0x2,
    ORV_GEN_CACHE_CREATE_DYN_SIZES = 0x4,
};

enum : orv_uint32_t {
    ORV_GEN_CACHE_FLAG_SHUTTING_DOWN = 0x2,
    ORV_GEN_CACHE_FLAG_STATS = 0x4,
    ORV_GEN_CACHE_FLAG_COND = 0x8,
    ORV_GEN_CACHE_FLAG_USABLE = 0x10,
    ORV_GEN_CACHE_FLAG_POLICY = 0x20,
    ORV_GEN_CACHE_FLAG_DEPRECATE = 0x40,
    ORV_GEN_CACHE_FLAG_MLOCK = 0x80,
    ORV_GEN_CACHE_FLAG_MLOCK_BUCKETS = 0x100,
    ORV_GEN_CACHE_FLAG_DYN_SIZES = 0x200,
    /* Destroyed while entries were still held: the last holder's release
     * finishes the destroy. */
    ORV_GEN_CACHE_FLAG_DESTROY_DEFERRED = 0x400,
};

enum : orv_uint32_t {
    ORV_GEN_CACHE_ENT_INVALID = 0x1,
    ORV_GEN_CACHE_ENT_ON_LRU = 0x4,
    ORV_GEN_CACHE_ENT_FREED = 0x10,
    ORV_GEN_CACHE_ENT_LOADING = 0x20,
    ORV_GEN_CACHE_ENT_STORING = 0x40,
    ORV_GEN_CACHE_ENT_CALLER_LOAD = 0x80,
    ORV_GEN_CACHE_ENT_RELOADING = 0x100,
    ORV_GEN_CACHE_ENT_LOCKED = 0x200,
    ORV_GEN_CACHE_ENT_LONGTERM = 0x400,
    ORV_GEN_CACHE_ENT_LONGTERM_WAIT = 0x800,
    ORV_GEN_CACHE_ENT_PROCESSING = 0x1000,
    ORV_GEN_CACHE_ENT_DIRTY = 0x2000,
    ORV_GEN_CACHE_ENT_EJECT = 0x4000,
    ORV_GEN_CACHE_ENT_LOOKUP_REF = 0x8000,
    ORV_GEN_CACHE_ENT_OVERSUBSCRIBED = 0x20000,
    ORV_GEN_CACHE_ENT_ON_RECLAIM = 0x40000,
    ORV_GEN_CACHE_ENT_GRANTING = 0x80000,
    /* Held when its cache was destroyed: unhashed, in no partition list;
     * its holders' last release frees it. */
    ORV_GEN_CACHE_ENT_ORPHAN = 0x100000,
};

/* Get flags; lookup takes only 0x1 (try the lock long-term). */
enum : orv_uint32_t {
    ORV_GEN_CACHE_GET_INSERT = 0x01,
    ORV_GEN_CACHE_GET_NO_LRU = 0x02,
    ORV_GEN_CACHE_GET_LONGTERM = 0x04,
    ORV_GEN_CACHE_GET_NO_ENFORCE = 0x08,
    ORV_GEN_CACHE_GET_SYNC_FILL = 0x10,
    ORV_GEN_CACHE_LOOKUP_LONGTERM = 0x01,
};

/* Lock flags. */
enum : orv_uint32_t {
    ORV_GEN_CACHE_LOCK_LONGTERM = 0x1,
    ORV_GEN_CACHE_LOCK_CALLER_RELOAD = 0x2,
};

/* ---- records ---- */

/* Filled by lookup, get and store. */
typedef struct orv_gen_cache_res_s {
    orv_gen_cache_ent_t *ent;
    orv_status_t status;
    orv_uint8_t lockstate; /* 0 none; 1 or 2 as asked */
} orv_gen_cache_res_t;

/* Filled by reload and lock. */
typedef struct orv_gen_cache_op_res_s {
    orv_status_t status;
    orv_gen_cache_ent_t *ent;
} orv_gen_cache_op_res_t;

typedef void (*orv_gen_cache_op_cb_t)(orv_gen_cache_op_res_t *res, void *a1, void *a2);
typedef void (*orv_gen_cache_res_cb_t)(orv_gen_cache_res_t *res, void *a1, void *a2);

/* The user's operations table, kept by pointer for the cache's life; a
 * null function slot means "not provided". */
struct orv_gen_cache_ops_s {
    orv_status_t (*hash)(orv_gen_cache_t *cache, const void *key, orv_uint32_t *hash_p);
    orv_status_t (*setkey)(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent, const void *key, void *arg, void *arg2);
    orv_status_t (*load)(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
    orv_status_t (*create_sync)(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
    orv_status_t (*reload)(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
    orv_status_t (*store)(orv_gen_cache_ent_t *ent, void *arg, void *arg2);
    void (*scrub)(orv_gen_cache_ent_t *ent);
    void (*unreferenced)(orv_gen_cache_ent_t *ent);
    void (*print_entry)(orv_gen_cache_ent_t *ent);
    int (*ent_busy)(orv_gen_cache_ent_t *ent, void *arg);
    int (*ent_alloc_fit)(orv_gen_cache_t *cache, orv_uint32_t *fit_flags_p);
    void (*dyn_size_update)(orv_gen_cache_ent_t *ent);
    orv_uint64_t ent_size_avg_dyn;
    orv_uint64_t item_size;
    orv_status_t (*item_init)(void *item, void *rock);
    void (*item_clean)(void *item, void *rock);
    void *item_rock;
    orv_uint64_t freelist_initial;
    orv_uint64_t freelist_max;
    orv_status_t (*cmpkey)(orv_gen_cache_t *cache, const void *key, const void *ent_key, int *cmp_p);
    orv_uint64_t key_len;
};

/* The statistics of one cache, 456 bytes, served as a debug dataset. */
typedef struct orv_gen_cache_stat_s {
    orv_uint64_t ent_size_avg_dyn;
    orv_uint64_t ent_size_alloc;
    orv_uint64_t nbuckets;
    orv_uint32_t cache_id;
    orv_uint32_t partition_id;
    orv_opstat_t load_io;
    orv_opstat_t store_io;
    orv_opstat_t insert_io;
    orv_opstat_t reload_io;
    orv_opstat_t lookup_internal;
    orv_opstat_t lock_stall;
    orv_uint64_t num_lookups;
    orv_uint64_t num_gets;
    orv_uint64_t num_misses;
    orv_uint64_t num_reload_auto;
    orv_uint64_t num_reload_auto_sync_fail;
    orv_uint64_t num_store_loading;
    orv_uint64_t lock_fastpath;
    orv_uint64_t num_bucket_scans;
    orv_uint64_t num_bucket_elem_scans;
    orv_uint64_t reclaimable_ents;
    orv_uint64_t reclaimable_mem;
} orv_gen_cache_stat_t;

/* Management value references of one cache. */
typedef struct orv_gen_cache_magent_opstat_s {
    void *occurred;
    void *count;
    void *lifetime;
} orv_gen_cache_magent_opstat_t;

typedef struct orv_gen_cache_magent_stat_s {
    orv_gen_cache_magent_opstat_t load_io, store_io, insert_io, reload_io;
    void *lookup_occurred, *lookup_count;
    void *get_occurred, *get_count;
    void *miss_occurred, *miss_count;
} orv_gen_cache_magent_stat_t;

struct orv_gen_cache_s {
    const char *name;
    char *freelist_name;
    size_t freelist_name_size;
    char *stats_name;
    size_t stats_name_size;
    std::atomic<orv_int32_t> cache_refcnt;
    orv_shutdown_list_t *shutdown_list;
    orv_uint64_t trace_mask;
    const orv_gen_cache_ops_t *ops;
    void (*freed_proc)(orv_gen_cache_t *cache);
    int (*ent_alloc_fit)(orv_gen_cache_t *cache, orv_uint32_t *fit_flags_p);
    orv_freelist_t *freelist;
    orv_uint32_t nbuckets;
    /* 2^64 / nbuckets rounded up: the bucket of a hash by two multiplies
     * instead of a division. */
    orv_uint64_t nbuckets_recip;
    orv_gen_cache_ent_t **buckets;
    orv_gen_cache_id_t cache_id;
    orv_gen_cache_partition_id_t partition_id;
    orv_gen_cache_partition_t *cache_partition;
    orv_uint64_t ent_size_avg_dyn;
    orv_uint64_t ent_size_alloc;
    orv_gen_cache_bytecount_t reclaimable_mem;
    orv_uint64_t reclaimable_ents;
    orv_uint64_t entries;
    orv_int32_t io_in_progress_cnt;
    orv_cond_t io_in_progress_cond;
    orv_uint32_t flags;
    orv_sock_alt_dispatch_data_t alt_dispatch;
    orv_gen_cache_t *partition_prev;
    orv_gen_cache_t *partition_next;
    orv_gen_cache_stat_t stats;
    orv_gen_cache_magent_stat_t magent_stats;
    void *magent_prov;
    /* Entries held when the cache was destroyed and not yet released
     * (partition mutex). */
    orv_uint32_t orphan_ents;
};

/* An entry header; the user's item follows it directly. */
struct orv_gen_cache_ent_s {
    orv_gen_cache_t *cache;
    orv_uint32_t flags;
    orv_int32_t refcnt;
    orv_gen_cache_ent_t *bucket_prev;
    orv_gen_cache_ent_t *bucket_next; /* also the freelist link */
    const void *key;
    orv_uint32_t bucket;
    orv_status_t io_status;
    orv_gen_cache_ent_t *lru_prev;
    orv_gen_cache_ent_t *lru_next;
    orv_gen_cache_op_handle_t *rw_lock_wait_list;
    orv_gen_cache_op_handle_t *rw_lock_wait_list_tail;
    orv_gen_cache_op_handle_t *io_op_wait;
    orv_uint32_t dyn_size;
    orv_uint32_t slab_size;
    orv_gen_cache_ent_t *reclaim_prev;
    orv_gen_cache_ent_t *reclaim_next;
    /* The item's allocation when it is not a slab item, else 0 (taken at
     * allocation: the freelist's answer does not change). */
    orv_uint32_t alloc_size;
};

/* The user's item of an entry, and the entry of an item. */
inline void *orv_gen_cache_ent_item(orv_gen_cache_ent_t *ent) { return ent + 1; }
inline orv_gen_cache_ent_t *orv_gen_cache_item_ent(void *item) { return (orv_gen_cache_ent_t *)item - 1; }

/* ---- module and cache lifetime ---- */

orv_status_t orv_gen_cache_init(void);
void orv_gen_cache_shutdown(void);
orv_status_t orv_gen_cache_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_gen_cache_check_initted(void);
/* Empty in the kernel build's start list. */
orv_status_t orv_kernel_gen_cache_init(void);
void orv_kernel_gen_cache_shutdown(void);

/* 0 with a new cache; 13101 with the existing cache of the id (a new
 * reference); else a failure and *cache_p null: 2, 13125, 13126, 7 (bad
 * flags, item size or bucket count 0), 13116. */
orv_status_t orv_gen_cache_create(orv_uint32_t flags, orv_gen_cache_id_t cache_id,
                                  orv_gen_cache_partition_id_t partition_id, orv_uint32_t nbuckets,
                                  const orv_gen_cache_ops_t *ops, orv_gen_cache_t **cache_p);
/* Drops one reference; the last destroys the cache. */
void orv_gen_cache_release(orv_gen_cache_t *cache);
/* *cache_pp is cleared and released (shutdown lists). */
void orv_gen_cache_release_auto(void *cache_pp);
/* The owner's stop before its last release: new gets and lookups are
 * refused (13110) and the loads, reloads and stores in flight are waited
 * for, so none completes after the owner is gone. */
void orv_gen_cache_drain(orv_gen_cache_t *cache);
/* The same on *cache_pp when set (shutdown lists). */
void orv_gen_cache_drain_auto(void *cache_pp);
/* Both the id's and the partition's mutex held: true when this was the
 * last reference (the id is unpublished and idle entries removed; the
 * caller then destroys the cache). */
orv_bool_t orv_gen_cache_release_lock_held(orv_gen_cache_t *cache);
/* Adds a reference to a cache the caller already holds one on. */
void orv_gen_cache_reference(orv_gen_cache_t *cache);
/* Frees what the cache's entries do not need at once, the rest when no
 * entry is held any longer (orv_gen_cache_destroy_finish). */
void orv_gen_cache_destroy(orv_gen_cache_t *cache);
void orv_gen_cache_destroy__alt_dispatch(void *cache, void *unused);
void orv_gen_cache_destroy_finish(orv_gen_cache_t *cache);
void orv_gen_cache_destroy_finish__alt_dispatch(void *cache, void *unused);
void orv_gen_cache_unregister_id(orv_gen_cache_t *cache);
/* Logs every cache still published. */
void orv_gen_cache_reset(void *unused);
/* A referenced cache of the id, or null (release it when done). */
orv_gen_cache_t *orv_gen_cache_find_by_id(orv_gen_cache_id_t cache_id);

/* ---- entries ---- */

orv_status_t orv_gen_cache_ent_lookup(orv_gen_cache_t *cache, orv_uint32_t flags, orv_uint8_t lockstate,
                                      const void *key, orv_gen_cache_res_t *res);
orv_status_t orv_gen_cache_ent_get(orv_gen_cache_t *cache, orv_uint32_t flags, void *arg, void *arg2,
                                   orv_uint8_t lockstate, const void *key, orv_gen_cache_res_t *res);
/* Entry referenced and locked by the caller; flags 0. Without cb: the
 * reload's status; with one: 55, then cb(res, cb_arg, cb_arg2) later. */
orv_status_t orv_gen_cache_ent_reload(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                      void *cb_arg, void *cb_arg2, orv_gen_cache_op_cb_t cb,
                                      orv_gen_cache_op_res_t *res);
orv_status_t orv_gen_cache_ent_store(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                     void *cb_arg, void *cb_arg2, orv_gen_cache_res_cb_t cb, orv_gen_cache_res_t *res);
/* Once per started load or reload (or caller fill). */
void orv_gen_cache_ent_load_complete(orv_gen_cache_ent_t *ent, orv_status_t status);
void orv_gen_cache_ent_store_complete(orv_gen_cache_ent_t *ent, orv_status_t status);
/* Partition mutex held; returns with it released. */
orv_status_t orv_gen_cache_ent_auto_reload(orv_gen_cache_ent_t *ent, orv_bool_t cache_reload, void *arg,
                                           void *arg2);
void orv_gen_cache_ent_auto_reload_fail(orv_gen_cache_ent_t *ent, orv_status_t status);

/* Without cb: 0, 13120 or a refusal; with one: 55 unless decided at once,
 * then cb(res, cb_arg, cb_arg2) from the alternate dispatch. */
orv_status_t orv_gen_cache_ent_lock(orv_gen_cache_ent_t *ent, orv_uint32_t flags, void *arg, void *arg2,
                                    void *cb_arg, void *cb_arg2, orv_gen_cache_op_cb_t cb,
                                    orv_gen_cache_op_res_t *res);
orv_status_t orv_gen_cache_ent_lock_try(orv_gen_cache_ent_t *ent, orv_uint32_t flags);
orv_status_t orv_gen_cache_ent_lock_try_internal(orv_gen_cache_ent_t *ent, void *arg, orv_uint32_t flags);
void _orv_gen_cache_ent_unlock(orv_gen_cache_ent_t *ent, orv_bool_t lock_held, orv_bool_t keep_dirty,
                               orv_bool_t release_ref, const char *file, int line);
#define orv_gen_cache_ent_unlock(ent, keep_dirty, release_ref) \
    _orv_gen_cache_ent_unlock((ent), ORV_FALSE, (keep_dirty), (release_ref), ORV_FILE_LINE)

void _orv_gen_cache_ent_reference(orv_gen_cache_ent_t *ent, const char *file, int line);
void _orv_gen_cache_ent_reference_lock_held(orv_gen_cache_ent_t *ent);
orv_status_t _orv_gen_cache_ent_reference_conditional(orv_gen_cache_ent_t *ent, const char *file, int line);
orv_status_t orv_gen_cache_ent_reference_conditional_lock_held(orv_gen_cache_ent_t *ent);
#define orv_gen_cache_ent_reference(ent) _orv_gen_cache_ent_reference((ent), ORV_FILE_LINE)
#define orv_gen_cache_ent_reference_conditional(ent) _orv_gen_cache_ent_reference_conditional((ent), ORV_FILE_LINE)
/* True when the cache was destroyed as a result. */
orv_bool_t _orv_gen_cache_ent_release(orv_gen_cache_ent_t *ent, orv_bool_t lock_held, orv_bool_t io_done,
                                      orv_bool_t drop_cache_ref, orv_int32_t count, const char *file, int line);
#define orv_gen_cache_ent_release(ent) \
    _orv_gen_cache_ent_release((ent), ORV_FALSE, ORV_FALSE, ORV_FALSE, 1, ORV_FILE_LINE)
void orv_gen_cache_ent_invalidate(orv_gen_cache_ent_t *ent);
void orv_gen_cache_ent_invalidate_lock_held(orv_gen_cache_ent_t *ent);
orv_bool_t orv_gen_cache_ent_is_valid(const orv_gen_cache_ent_t *ent);
void _orv_gen_cache_ent_eject_if_unreferenced(orv_gen_cache_ent_t *ent);
void orv_gen_cache_ent_remove(orv_gen_cache_ent_t *ent);
void orv_gen_cache_ent_scrub_eject(orv_gen_cache_ent_t *ent);
void orv_gen_cache_index_rem(orv_gen_cache_t *cache, orv_gen_cache_ent_t *ent);
/* ceil(mem / (entry * num / den + 8)), within 1 .. 2^31 - 1. */
orv_uint32_t orv_gen_cache_compute_nbuckets_ideal(orv_uint64_t mem, orv_uint64_t ent_size, orv_uint64_t den,
                                                  orv_uint64_t num);

/* Partition mutex held (users call it from dyn_size_update). */
void orv_gen_cache_ent_dyn_size_set(orv_gen_cache_ent_t *ent, orv_uint64_t dyn, orv_uint64_t slab);
