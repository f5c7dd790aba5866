/*
 * What the three units of the memory module (accounting and levels,
 * debugging aids, reclaim) share: the level pointers, the settings taken
 * at start, the misuse handler and the per-unit start and stop steps.
 * Not for use outside the memory module.
 */
#pragma once

#include "common/orv_mem.h"
#include "common/orv_types_wire.h"

/* Level pointers (see the chain in orv_mem.h). */
extern orv_malloc_proc_t orv_malloc_proc_fault;
extern orv_free_proc_t orv_free_proc_fault;
extern orv_malloc_proc_t orv_malloc_proc_midlevel;
extern orv_free_proc_t orv_free_proc_midlevel;
extern orv_malloc_proc_t orv_malloc_proc_site;
extern orv_free_proc_t orv_free_proc_site;
extern orv_malloc_proc_t orv_malloc_proc_internal;
extern orv_free_proc_t orv_free_proc_internal;

void *orv_malloc_not_initted(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                             int line);
void orv_free_not_initted(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                          const char *file, int line);
void *orv_malloc_external(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                          int line);
void orv_free_external(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                       const char *file, int line);
void *orv_malloc_midlevel(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                          int line);
void orv_free_midlevel(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                       const char *file, int line);
void *orv_malloc_internal(size_t size, orv_bool_t reclaim_enable, orv_mem_pool_id_t mem_pool, const char *file,
                          int line);
void orv_free_internal(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                       const char *file, int line);

/* Settings, taken at start (see orv_mem.h for which may change later). */
struct orv_mem_settings {
    orv_bool_t prefill;
    std::atomic<orv_uint64_t> prefill_pattern;
    orv_uint32_t fencepost_words;
    orv_uint64_t fencepost_pattern;
    orv_bool_t track_alloc;
    std::atomic<orv_bool_t> abort_leak;
    std::atomic<orv_bool_t> abort_bad_op;
    std::atomic<orv_bool_t> loop_bad_op;
    std::atomic<orv_bool_t> show_footprint;
    std::atomic<orv_bool_t> announce_first_lowest_failure;
};
extern orv_mem_settings orv_mem_cfg;
extern orv_bool_t orv_mem_initted;

/* After the misuse message has been logged: loops forever, panics, or
 * returns, as the settings say. */
void orv_mem_bad_op(const char *reason, const char *file, int line);

/* Debugging aids: tracking lock and table (start step 4/5, stop 6/8). */
orv_status_t orv_mem_debug_init_lock(void);
orv_status_t orv_mem_debug_init_table(void);
void orv_mem_debug_leak_report(void);
void orv_mem_debug_shutdown_lock(void);

/* Reclaim: lock, counters, rings, per-thread key. */
orv_status_t orv_mem_reclaim_init(void);
orv_status_t orv_mem_reclaim_key_init(void);
void orv_mem_reclaim_key_shutdown(void);
void orv_mem_reclaim_remove_all(void);
void orv_mem_reclaim_shutdown(void);
/* Removals now waiting for the running passes to end (for tests). */
int orv_mem_reclaim_removals_waiting(void);

/* From the freelist module: freelists destroyed with items outstanding. */
extern std::atomic<orv_uint64_t> orv_freelist_outstanding_at_destroy;
