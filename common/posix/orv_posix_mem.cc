/* Platform pieces of the memory module in user space: the physical memory
 * size (sysinfo), the page size (sysconf) and the C heap. */
#include <stdlib.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sys_heap.h"

orv_status_t orv_sys_mem_init(orv_uint64_t *physmem_p)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return ORV_E_SYSTEM;
    *physmem_p = (orv_uint64_t)info.totalram * info.mem_unit;
    return ORV_OK;
}

orv_status_t orv_sys_mem_getpagesize(size_t *page_size_p)
{
    long size = sysconf(_SC_PAGESIZE);
    if (size <= 0)
        return ORV_E_SYSTEM;
    *page_size_p = (size_t)size;
    return ORV_OK;
}

void orv_sys_mem_shutdown(void) {}

void *orv_sys_malloc(size_t size, orv_mem_pool_id_t) { return size == 0 ? nullptr : malloc(size); }

void orv_sys_free(void *addr, size_t, orv_mem_pool_id_t) { free(addr); }

/* calloc: the C library hands a large block over as the system mapped it,
 * zero without a write. */
void *orv_sys_malloc_zero(size_t size, orv_mem_pool_id_t) { return size == 0 ? nullptr : calloc(1, size); }

/* The C heap itself: each allocation and release then costs the pooled
 * allocator's fast path one call, not a call and two jumps. */
void *(*const orv_sys_heap_alloc)(size_t) = malloc;
void (*const orv_sys_heap_free)(void *) = free;

orv_bool_t orv_mem_is_reserve(const void *) { return ORV_FALSE; }
