/* Provisional allocator entry points over the C heap; the pooled,
 * accounted allocator replaces them. */
#include "common/orv_mem.h"

#include <stdlib.h>

static void *orv_malloc_bootstrap(size_t size, orv_bool_t, orv_mem_pool_id_t, const char *, int)
{
    return malloc(size == 0 ? 1 : size);
}

static void orv_free_bootstrap(void *addr, size_t, orv_bool_t really_free, orv_mem_pool_id_t, const char *, int)
{
    if (really_free)
        free(addr);
}

orv_malloc_proc_t _orv_malloc_proc = orv_malloc_bootstrap;
orv_free_proc_t _orv_free_proc = orv_free_bootstrap;
