/*
 * The pooled, accounted allocator. Every allocation names its size, whether
 * reclaim may be tried, the pool it is charged to and the caller's file and
 * line; every release repeats the size and pool of its allocation.
 *
 * The allocator is a chain of procedure pointers chosen once at start:
 *   _orv_malloc_proc -> [prefill] -> fault level -> midlevel (tracking,
 *   fenceposts, postfill; only when one is on) -> site/internal level
 *   (accounting, footprint limit, reclaim) -> malloc(3).
 * Before orv_mem_init and after orv_mem_shutdown every pointer leads to the
 * not-initialised handlers, which report the misuse and give null (or free
 * nothing).
 *
 * Byte accounting is process-wide (the pool only goes into tracking
 * records): shared counts under the count lock plus, without a footprint
 * limit, a slot per thread that only its thread charges; totals are summed
 * under the count lock when read. Debug settings are taken at start;
 * those marked "any time" may change later.
 */
#pragma once

#include <atomic>

#include "common/orv_thread.h"
#include "common/orv_types.h"

typedef enum orv_mem_pool_id_e : orv_uint32_t {
    ORV_MEM_POOL_ID__NOT_VALID = 0,
    ORV_MEM_POOL_ID__ORV_DEBUG = 1,
    ORV_MEM_POOL_ID__ORV_MAIN = 2,
    ORV_MEM_POOL_ID__ORV_FS_CLIENT = 3,
    ORV_MEM_POOL_ID__ORV_SAM = 4,
    ORV_MEM_POOL_ID__LAST = 4,
} orv_mem_pool_id_t;

typedef void *(*orv_malloc_proc_t)(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool,
                                   const char *file, int line);
/* really_free false: accounted, but the block is not handed back. A
 * release of size 0 or of a null address is accounted and frees nothing. */
typedef void (*orv_free_proc_t)(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                                const char *file, int line);
/* A reclaim callback: returns the bytes it freed. An amount of 0 asks for
 * what the callback does when asked unconditionally. */
typedef size_t (*orv_mem_reclaim_proc_t)(void *arg, size_t amount_to_reclaim, int ntry);

typedef enum orv_mem_reclaim_type_e {
    ORV_MEM_RECLAIM_TYPE_BOGUS = 0,
    ORV_MEM_RECLAIM_TYPE_FREELIST = 1,       /* at most one: the freelist module's */
    ORV_MEM_RECLAIM_TYPE_NOTIFY_INITIAL = 2, /* told at the first try */
    ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL = 3,     /* told at the last tries */
    ORV_MEM_RECLAIM_TYPE_OTHER = 4,          /* asked for what the freelists did not give */
    ORV_MEM_RECLAIM_TYPE_COUNT = 5,
} orv_mem_reclaim_type_t;

/* The statistics record (exported as the dataset "mem_simple", 152 bytes)
 * is a generated wire type (common/orv_types_wire.h); only named here, as
 * the codec layer itself includes this header. */
typedef struct orv_mem_simple_stats_s orv_mem_simple_stats_t;

/* A tracked allocation (tracking on): one record per live block, in the
 * bucket (addr >> 8) % ORV_MEM_TRACK_BUCKETS. */
typedef struct orv_mem_track_s {
    void *addr;
    size_t len;
    orv_mem_pool_id_t mem_pool;
    const char *file;
    int line;
    struct orv_mem_track_s *next;
} orv_mem_track_t;
static constexpr size_t ORV_MEM_TRACK_BUCKETS = 561367;

/* A registered reclaim callback, in the circular ring of its type. */
typedef struct orv_mem_reclaim_ent_s {
    orv_mem_reclaim_type_t type;
    orv_mem_reclaim_proc_t proc;
    void *arg;
    const char *file;
    int line;
    const char *name;
    struct orv_mem_reclaim_ent_s *next;
    struct orv_mem_reclaim_ent_s *prev;
} orv_mem_reclaim_ent_t;

/* ---- allocation and release ------------------------------------------- */

extern orv_malloc_proc_t _orv_malloc_proc;
extern orv_free_proc_t _orv_free_proc;

#define orv_malloc(size, pool) _orv_malloc_proc((size), ORV_TRUE, (pool), ORV_FILE_LINE)
#define orv_malloc_noreclaim(size, pool) _orv_malloc_proc((size), ORV_FALSE, (pool), ORV_FILE_LINE)
#define orv_free(addr, size, pool) _orv_free_proc((addr), (size), ORV_TRUE, (pool), ORV_FILE_LINE)
#define orv_malloc_zero(size, pool) _orv_malloc_zero((size), (pool), ORV_FILE_LINE)

/* Reclaim allowed, zero-filled. */
void *_orv_malloc_zero(size_t size, orv_mem_pool_id_t mem_pool, const char *file, int line);
/* size + alignment bytes (pool 2, reclaim allowed), *addr_p the first
 * multiple of the alignment inside; an alignment below 2 allocates size
 * bytes. Release with *real_addr_p and *real_size_p. 0 or 5. */
orv_status_t orv_malloc_aligned(size_t size, size_t alignment, void **addr_p, void **real_addr_p,
                                size_t *real_size_p);
/* The same, with the whole real block zeroed. */
orv_status_t orv_malloc_aligned_zero(size_t size, size_t alignment, void **addr_p, void **real_addr_p,
                                     size_t *real_size_p);
void orv_mem_zero_if_non_null(void *buf, size_t buf_sz);
/* The 64-bit pattern into size/8 words, then its first size%8 bytes (in
 * little-endian memory order); buf need not be aligned. */
void orv_mem_fill_buf(void *buf, size_t size, orv_uint64_t pattern);
/* Whether buf holds what orv_mem_fill_buf writes: every whole word the
 * pattern's 8 bytes in memory order, the tail its first bytes; true for 0. */
orv_bool_t orv_mem_fill_buf_check(const void *buf, size_t size, orv_uint64_t pattern);
void *orv_mem_get_next_aligned(void *addr, size_t alignment);
size_t orv_mem_cache_alignment_get(void);
/* Pinning is not available in user space: 49. */
orv_status_t orv_mem_lock(void *addr, size_t size);
orv_status_t orv_mem_unlock(void *addr, size_t size);

/* ---- reclaim ------------------------------------------------------------- */

/* 2 before start, 5 no entry, 9 duplicate (proc, arg) or a second FREELIST
 * callback, 7 type outside 1..4. */
orv_status_t _orv_mem_add_reclaim_cb(orv_mem_reclaim_type_t type, orv_mem_reclaim_proc_t proc, void *arg,
                                     const char *file, int line, const char *name);
/* Waits until no reclaim pass runs, then removes (proc, arg). */
void _orv_mem_remove_reclaim_cb(orv_mem_reclaim_proc_t proc, void *arg, const char *file, int line,
                                const char *name);
#define orv_mem_add_reclaim_cb(type, proc, arg) _orv_mem_add_reclaim_cb((type), (proc), (arg), ORV_FILE_LINE, #proc)
#define orv_mem_remove_reclaim_cb(proc, arg) _orv_mem_remove_reclaim_cb((proc), (arg), ORV_FILE_LINE, #proc)
/* One reclaim pass; the bytes freed. Never nests within a thread. */
size_t orv_mem_reclaim_memory_ret(size_t reclaim_target, int ntry);

/* ---- settings (before start unless "any time") ---------------------------- */

void orv_mem_enable_prefill(void);
void orv_mem_disable_prefill(void);
void orv_mem_set_prefill_pattern(orv_uint64_t pattern); /* any time */
void orv_mem_set_fencepost(orv_uint32_t words);
void orv_mem_set_fencepost_fill_pattern(orv_uint64_t pattern);
void orv_mem_enable_alloc_tracking(void);
void orv_mem_enable_abort_leak(void);   /* any time */
void orv_mem_disable_abort_leak(void);  /* any time */
void orv_mem_enable_abort_bad_op(void); /* any time */
void orv_mem_disable_abort_bad_op(void);
/* Whether a bad memory operation panics ("mem-abort-bad-op"). */
orv_bool_t orv_mem_abort_bad_op_is_enabled(void);
void orv_mem_enable_loop_bad_op(void); /* any time */
void orv_mem_disable_loop_bad_op(void);
void orv_mem_set_show_footprint(void); /* any time */
void orv_mem_set_footprint_size(orv_int64_t bytes);
void orv_mem_max_footprint_enable(void);
/* After start, only when the limit was enabled before start: takes a new
 * limit that differs, when forced or when the current limit is 0. */
void orv_mem_max_footprint_update(orv_int64_t bytes, orv_bool_t force_update);
void orv_mem_announce_first_alloc_lowest_failure(void); /* any time */
/* Back to the defaults of every setting (not while started): lets a
 * program or a test restart the module with other debugging aids. */
void orv_mem_settings_restore_defaults(void);

extern std::atomic<orv_uint64_t> orv_mem_reclaim_extra_cap; /* any time; 10485760 */
extern int orv_mem_badop_log_level;
extern int orv_mem_badop_log_flags;
extern int orv_mem_debug_log_level;
extern int orv_mem_debug_log_flags;
extern orv_bool_t orv_mem_purify_report_leaks;

/* ---- queries and statistics ---------------------------------------------- */

orv_uint64_t orv_mem_physmem_get(void);
size_t orv_mem_pagesize_get(void);
orv_int64_t orv_mem_footprint_limit_get(void);
orv_int64_t orv_mem_get_allocated_real(void);
orv_uint64_t orv_mem_get_alloc_lowest_failures(void);

/* The statistics record and its lock (for the debug-data registry). The
 * byte counts and the calls are charged per thread: a reader brings the
 * record up to date with orv_mem_simple_stats_sync before it reads. */
extern orv_mem_simple_stats_t orv_mem_simple_stats;
extern orv_spinlock_t orv_mem_count_alloc_spinlock;
/* Count lock held: sums every thread's charges into the record. */
void orv_mem_simple_stats_sync(void);
/* Zeroes the record, then restarts it (and the high-water marks) from the
 * current counts and limit. Called with the count lock held. */
void orv_mem_simple_stats_reset(void *data, size_t size);
void orv_mem_capture_stats(void);
void orv_mem_print_stats(void);
void orv_mem_site_histo_zero_stats(void);
void orv_mem_site_histo_print(void);
void orv_mem_enable_site_histo(void);

/* ---- debugging aids -------------------------------------------------------- */

/* The tracked block containing addr: 0, 2 before start, 85 tracking off,
 * 8 none. */
orv_status_t orv_mem_find_allocation_range(void *addr, void **range_start_p, size_t *range_len_p);
/* True when abort-on-misuse, loop-on-misuse, abort-on-leak or tracking is on. */
orv_bool_t orv_mem_report_tolerated_leaks(void);
/* Records left at the last shutdown's leak report. */
extern orv_mem_track_t *orv_mem_leaked;

/* ---- start and stop (the common library's) ---------------------------------- */

orv_status_t orv_mem_init(orv_uint64_t physmem);
void orv_mem_shutdown(void);

/* Platform pieces: physical memory and page size (3 on failure in user
 * space; the kernel's first start also builds its reserve, 5 without it). */
orv_status_t orv_sys_mem_init(orv_uint64_t *physmem_p);
orv_status_t orv_sys_mem_getpagesize(size_t *page_size_p);
void orv_sys_mem_shutdown(void);
/* The platform's allocator under the pooled one: null for size 0 or when
 * out of memory; a free passes the size the block was taken with. The
 * pool is the caller's, for the platform's own accounting if any. */
void *orv_sys_malloc(size_t size, orv_mem_pool_id_t mem_pool);
void orv_sys_free(void *addr, size_t size, orv_mem_pool_id_t mem_pool);
/* A zeroed block of the platform's allocator, released with orv_sys_free
 * (null for size 0 or when out of memory). Where the platform maps a large
 * block fresh its pages are not written, so a big table that is mostly
 * unused costs no memory, and no page faults, for the slots never used. */
void *orv_sys_malloc_zero(size_t size, orv_mem_pool_id_t mem_pool);
/* Whether addr lies in the platform's last-resort reserve (never in user
 * space); such blocks are given back at once rather than cached. */
orv_bool_t orv_mem_is_reserve(const void *addr);
