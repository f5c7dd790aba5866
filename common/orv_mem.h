/*
 * The pooled, accounted allocator. Every allocation names its size, whether
 * reclaim may be tried, the pool it is charged to and the caller's file and
 * line; every release repeats the size and pool of its allocation.
 */
#pragma once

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
typedef void (*orv_free_proc_t)(void *addr, size_t size, orv_bool_t really_free, orv_mem_pool_id_t mem_pool,
                                const char *file, int line);

/* The public entry points. */
extern orv_malloc_proc_t _orv_malloc_proc;
extern orv_free_proc_t _orv_free_proc;

#define orv_malloc(size, pool) _orv_malloc_proc((size), ORV_TRUE, (pool), ORV_FILE_LINE)
#define orv_malloc_noreclaim(size, pool) _orv_malloc_proc((size), ORV_FALSE, (pool), ORV_FILE_LINE)
#define orv_free(addr, size, pool) _orv_free_proc((addr), (size), ORV_TRUE, (pool), ORV_FILE_LINE)
