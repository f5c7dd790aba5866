/*
 * Freelists: object caches of fixed-size items with an optional slab of
 * initial items, a cap on cached items, caller init/clean procedures,
 * statistics, and memory reclaim for the memory module.
 *
 * Invariants:
 * - All freelists share one global lock (orv_freelist_global_spinlock),
 *   which is also each freelist's own lock; it guards every freelist's
 *   lists and counters, the global list, the reclaim cursor and the
 *   reclaim-all marker. The allocator, init_proc and clean_proc always run
 *   with it released.
 * - A generic freelist that may grow keeps a small cache per thread in
 *   front of its lists, which a get or put without the lock held serves
 *   without the global lock. `stats` and `items` then count only the
 *   shared part: read the statistics through orv_freelist_stats_export,
 *   which adds the thread caches in, exactly, under the lock.
 * - Items are intrusive: while cached, the pointer-sized word at `offset`
 *   inside an item is its link word (orv_freelist_holder_t); the item is
 *   the link's address minus `offset`. A chain of items (put-list, get-list)
 *   is linked the same way and ended by null.
 * - Slab items are never given back before the freelist is destroyed; a
 *   NO_GROW freelist is never drained by reclaim.
 * - A freelist is on the global list (0x100) and active (0x200) from the
 *   end of its creation to the start of its destruction.
 */
#pragma once

#include <atomic>

#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_freelist_perf_stats_t, its codec and printer */

typedef struct orv_freelist_s orv_freelist_t;

typedef struct orv_freelist_holder_s {
    struct orv_freelist_holder_s *next;
} orv_freelist_holder_t;

typedef void *(*orv_freelist_get_proc_t)(orv_freelist_t *list, int lock_held, orv_bool_t enable_reclaim,
                                         orv_uint32_t assert_flags, const char *file, int line);
typedef void (*orv_freelist_put_proc_t)(orv_freelist_t *list, void *item, int lock_held, orv_uint32_t assert_flags,
                                        const char *file, int line);
typedef void (*orv_freelist_put_list_proc_t)(orv_freelist_t *list, void *item_list, const char *file, int line);
typedef void (*orv_freelist_simple_proc_t)(orv_freelist_t *list);
typedef orv_status_t (*orv_freelist_status_proc_t)(orv_freelist_t *list);
typedef orv_status_t (*orv_freelist_init_proc_t)(void *item, void *init_clean_rock);
typedef void (*orv_freelist_clean_proc_t)(void *item, void *init_clean_rock);
typedef size_t (*orv_freelist_release_proc_t)(orv_freelist_t *list, int lock_held, size_t amount_to_reclaim,
                                              const char *file, int line);
typedef orv_bool_t (*orv_freelist_item_proc_t)(orv_freelist_t *list, void *item);

typedef struct orv_freelist_params_s orv_freelist_params_t;
typedef orv_status_t (*orv_freelist_params_proc_t)(orv_freelist_t *list, const orv_freelist_params_t *params);


/* Creation flags (in_flags); the first two are kept in `flags`. */
enum : orv_uint32_t {
    ORV_FREELIST_FLAG_NO_GROW = 0x1,
    ORV_FREELIST_FLAG_SLAB_RETRY = 0x2,
    ORV_FREELIST_FLAG_NO_RECLAIM = 0x4,
    ORV_FREELIST_FLAG_WIRE_SLAB = 0x10,     /* refused with 49 */
    ORV_FREELIST_FLAG_WIRE_SLAB_TRY = 0x20, /* accepted, no effect */
};

/* State bits in `flags`. */
enum : orv_uint32_t {
    ORV_FREELIST_STATE_STATS_EXPORTED = 0x8,
    ORV_FREELIST_STATE_SLAB_WIRED = 0x10,
    ORV_FREELIST_STATE_SLAB_CHARGED_0 = 0x40,
    ORV_FREELIST_STATE_SLAB_CHARGED_1 = 0x80,
    ORV_FREELIST_STATE_SLAB_CHARGED = 0xC0,
    ORV_FREELIST_STATE_ON_GLOBAL_LIST = 0x100,
    ORV_FREELIST_STATE_ACTIVE = 0x200,
    ORV_FREELIST_STATE_CAPPED = 0x400,
    ORV_FREELIST_STATE_GENERIC = 0x800,
};

enum : orv_uint32_t {
    ORV_FREELIST_PARAMS_WIRE = 1,
    ORV_FREELIST_PARAMS_WIRE_TRY = 2,
};

struct orv_freelist_params_s {
    size_t max_items;
    size_t initial_items;
    orv_uint32_t flags;
};

struct orv_freelist_s {
    orv_freelist_get_proc_t get_proc;
    orv_freelist_put_proc_t put_proc;
    orv_freelist_simple_proc_t lock_proc;
    orv_freelist_simple_proc_t unlock_proc;
    size_t max_items_allowed_cur;
    orv_freelist_holder_t *holder_list;
    orv_freelist_holder_t *slab_list;
    size_t item_size;
    orv_vmoffset_t offset;
    size_t outstanding_no_cache_item;
    size_t unslabbed_items;
    orv_freelist_perf_stats_t stats;
    orv_freelist_put_list_proc_t put_list_proc;
    orv_freelist_init_proc_t init_proc;
    orv_freelist_clean_proc_t clean_proc;
    void *init_clean_rock;
    orv_freelist_release_proc_t release_proc;
    orv_freelist_status_proc_t wire_slab_proc;
    orv_freelist_simple_proc_t unwire_slab_proc;
    orv_freelist_item_proc_t item_is_slabby_proc;
    orv_freelist_params_proc_t update_params_proc;
    size_t max_items_allowed;
    orv_uint32_t flags;
    orv_uint32_t freelist_unique_id;
    size_t item_size_real;
    size_t items;
    char *slab;
    size_t slab_size;
    orv_vmoffset_t slab_begin;
    orv_vmoffset_t slab_end;
    size_t slab_items;
    int reclaim_in_progress; /* under the global lock */
    const char *file;
    int line;
    const char *name;
    void *alloc_addr;
    size_t alloc_sz;
    orv_mem_pool_id_t mem_pool;
    orv_freelist_t *fl_gprev;
    orv_freelist_t *fl_gnext;
    orv_uint32_t slab_steal_partition[2];
    orv_uint64_t slab_steal_amount[2];
    /* The kernel's backing of a slab-backed freelist (null and empty in user
     * space and for the generic implementation). */
    void *slab_cache;
    char slab_cache_name[64];
    void *mempool;
    /* Thread caches in front of the lists of a generic freelist that may
     * grow: the chain of those in use (under the global lock); see
     * orv_generic_freelist.cc. */
    struct orv_freelist_tcache_s *tcache;
    size_t tcache_room;      /* under the global lock: non-slab items the caches may hold */
    orv_uint32_t tcache_gen;  /* raised (atomically) when the cap drops */
    orv_bool_t tcache_on;     /* fixed at creation */
    orv_uint32_t tcache_home; /* fixed at creation: where a thread's table keeps this freelist's cache */
};

/* ---- global state ------------------------------------------------------------ */

extern orv_spinlock_t orv_freelist_global_spinlock;
extern std::atomic<orv_uint32_t> orv_freelist_global_count_of_freelists;
extern std::atomic<orv_uint64_t> orv_freelist_mem_in_slabs;
extern std::atomic<orv_uint64_t> orv_freelist_outstanding_at_destroy;
extern orv_bool_t orv_freelist_report_stats;
extern orv_bool_t orv_freelist_announce_unexported_stats;
extern orv_bool_t orv_freelist_align;
/* Gives generic-cache slab charges back (set by the generic cache). */
extern void (*orv_freelist_partition_release_proc)(orv_uint32_t charged_bits, orv_uint32_t partition,
                                                   orv_uint64_t amount);

/* ---- create, destroy, traffic ----------------------------------------------- */

/* 0; 2 before start; 7 bad flags, pool or zero item size; 5 no record or
 * a NO_GROW freelist without slab; 49 a required pinned slab. *listp is
 * null on every failure. `name` is the caller's text for the variable. */
orv_status_t _orv_freelist_create(orv_uint32_t in_flags, size_t item_size, size_t max_items_allowed,
                                  size_t initial_items, orv_mem_pool_id_t mem_pool, orv_freelist_init_proc_t init_proc,
                                  orv_freelist_clean_proc_t clean_proc, void *init_clean_rock, orv_vmoffset_t offset,
                                  const char *file, int line, const char *name, orv_freelist_t **listp);
void _orv_freelist_destroy(orv_freelist_t *list, const char *file, int line);
#define orv_freelist_create(in_flags, item_size, max_items, initial_items, pool, init_proc, clean_proc, rock, \
                            offset, listp)                                                                    \
    _orv_freelist_create((in_flags), (item_size), (max_items), (initial_items), (pool), (init_proc),           \
                         (clean_proc), (rock), (offset), ORV_FILE_LINE, #listp, (listp))
#define orv_freelist_destroy(list) _orv_freelist_destroy((list), ORV_FILE_LINE)

/* Item traffic through the record's procedures, lock not held. */
#define orv_freelist_get(list) ((list)->get_proc((list), 0, ORV_TRUE, 0, ORV_FILE_LINE))
#define orv_freelist_get_noreclaim(list) ((list)->get_proc((list), 0, ORV_FALSE, 0, ORV_FILE_LINE))
#define orv_freelist_put(list, item) ((list)->put_proc((list), (item), 0, 0, ORV_FILE_LINE))
#define orv_freelist_put_list(list, items) ((list)->put_list_proc((list), (items), ORV_FILE_LINE))

/* nentries items at once, all or none, as a chain through the link words;
 * null for 0 entries. */
void *_orv_freelist_get_list(orv_freelist_t *list, size_t nentries, const char *file, int line);
#define orv_freelist_get_list(list, n) _orv_freelist_get_list((list), (n), ORV_FILE_LINE)
/* The item after `item` in a chain, or null. */
void *orv_freelist_chain_next(const orv_freelist_t *list, void *item);

/* ---- parameters, sizes, charges --------------------------------------------- */

void orv_freelist_params_get(orv_freelist_t *list, orv_freelist_params_t *params_p);
/* update_params_proc's status (100 slab size differs, 90 slab build failed,
 * 49 pinning), or 49 without one. */
orv_status_t orv_freelist_params_update(orv_freelist_t *list, const orv_freelist_params_t *params);
size_t orv_freelist_item_size_real(orv_freelist_t *list, void *item);
size_t orv_freelist_item_size_noslab(orv_freelist_t *list, void *item);
void orv_freelist_item_size_accum(orv_freelist_t *list, void *item, size_t *dyn_size_alloc_p,
                                  size_t *dyn_size_slab_p);
/* Under the freelist's lock; only the two SLAB_CHARGED bits are taken. */
void orv_freelist_slab_charged(orv_freelist_t *list, orv_uint32_t bits);
void orv_freelist_slab_uncharged(orv_freelist_t *list, orv_uint32_t bits);
/* Before start: caching on or off; after start: logged and ignored. */
void orv_freelist_set_enable(orv_bool_t is_enabled);
orv_status_t orv_freelist_wire_slab(void);
void orv_freelist_unwire_slab(void);

/* ---- statistics --------------------------------------------------------------- */

/* "Stats for freelist <name without its first character> (file:line):"
 * then every counter, prefixed by two blanks. */
void _orv_freelist_stats_report(orv_freelist_t *list, int pri, int flags);
#define orv_freelist_stats_report(list, pri, flags) _orv_freelist_stats_report((list), (pri), (flags))
/* The statistics as exported (the "freelist." dataset's conversion): the
 * record with flags, both caps, slab size and slab items filled in, taken
 * under the global lock. The dataset registry calls this. */
void orv_freelist_stats_export(orv_freelist_t *list, orv_freelist_perf_stats_t *stats_p);

/* ---- reclaim and start/stop ----------------------------------------------------- */

/* The memory module's FREELIST reclaim callback; see the .cc for the three
 * modes (reclaim-all, best fit, round robin). */
size_t orv_generic_freelist_reclaim_mem(void *ignored, size_t amount_to_reclaim, int ntry);
/* Background reclaim wanted: layers with a worker pool then give freelist
 * memory back on the pool instead of on the allocating thread. */
extern orv_bool_t orv_generic_freelist_reclaim_mem__enabled;
/* Gives the calling thread's cache of the freelist (its items, counts and
 * room) back to the shared lists; afterwards `stats`, `items` and the lists
 * show everything this thread did. */
void orv_generic_freelist_tcache_flush(orv_freelist_t *list);
/* Ends a reclaim-all; the global lock must be held. */
void orv_generic_freelist_reclaim_all_done(void);

orv_status_t orv_freelist_init(void);
void orv_freelist_shutdown(void);

/* The platform's part of a freelist (the generic implementation in user
 * space; slab caches and memory pools in the kernel), called by the front
 * above only. Create completes a record the front has filled. */
orv_status_t orv_sys_freelist_init(void);
void orv_sys_freelist_shutdown(void);
orv_status_t orv_sys_freelist_create(orv_freelist_t *list, size_t initial_items, const char *file, int line);
void orv_sys_freelist_destroy(orv_freelist_t *list, const char *file, int line);
