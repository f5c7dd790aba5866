/*
 * The simulation's memory pieces: the C heap, with every new block filled
 * with one byte (ORV_SIM_FILL_BYTE, default 0x5a) so that a run that reads
 * memory it never wrote changes with the byte, and fixed sizes of
 * physical memory and pages, so that what the layers size from them is
 * the same on every machine.
 */
#include <stdlib.h>
#include <string.h>


#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sys_heap.h"
#include "sim/core/orv_sim.h"

namespace {

constexpr orv_uint64_t kSimPhysmem = 8ull << 30;
constexpr size_t kSimPageSize = 4096;

} // namespace

orv_status_t orv_sys_mem_init(orv_uint64_t *physmem_p)
{
    *physmem_p = kSimPhysmem;
    return ORV_OK;
}

orv_status_t orv_sys_mem_getpagesize(size_t *page_size_p)
{
    *page_size_p = kSimPageSize;
    return ORV_OK;
}

void orv_sys_mem_shutdown(void) {}

void *orv_sys_malloc(size_t size, orv_mem_pool_id_t)
{
    if (size == 0)
        return nullptr;
    return orv_sim_mem_block_alloc(size);
}

void orv_sys_free(void *addr, size_t, orv_mem_pool_id_t) { orv_sim_mem_block_free(addr); }

/* The fill byte is written over, so a zeroed block reads zero here too. */
void *orv_sys_malloc_zero(size_t size, orv_mem_pool_id_t mem_pool)
{
    void *block = orv_sys_malloc(size, mem_pool);
    if (block != nullptr)
        memset(block, 0, size);
    return block;
}

/* Blocks are filled here too. */
static void *orv_sim_heap_alloc(size_t size) { return orv_sys_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN); }
void *(*const orv_sys_heap_alloc)(size_t) = orv_sim_heap_alloc;
void (*const orv_sys_heap_free)(void *) = orv_sim_mem_block_free;

orv_bool_t orv_mem_is_reserve(const void *) { return ORV_FALSE; }
