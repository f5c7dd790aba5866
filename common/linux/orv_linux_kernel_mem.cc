/*
 * Kernel memory: kmalloc for blocks up to 128 KiB and vmalloc above, with
 * the mask the caller's context allows, and a reserve of 2.5 MiB in five
 * pools of fixed-size blocks as the allocator of last resort.
 *
 * Invariants:
 * - The reserve exists from the first orv_sys_mem_init to the last
 *   matching orv_sys_mem_shutdown; outside that window its bounds and
 *   every pool's stretch and free list are null.
 * - The pools and their counters change only under
 *   orv_linux_kernel_mem_lock, a spin lock taken with interrupts saved
 *   (allocation may come from interrupt and reclaim context, which must
 *   not sleep); the use count only under the init mutex.
 * - The normal path takes no lock of this file; the reserve callout runs
 *   with none held.
 */
#include "common/linux/orv_linux_kernel.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_sys_heap.h"

orv_linux_kernel_mem_reserve_t orv_linux_kernel_mem_reserve_table[] = {
    {256, 2048, 0, nullptr, nullptr, nullptr},  {512, 1024, 0, nullptr, nullptr, nullptr},
    {1024, 512, 0, nullptr, nullptr, nullptr},  {4096, 128, 0, nullptr, nullptr, nullptr},
    {65536, 8, 0, nullptr, nullptr, nullptr},   {0, 0, 0, nullptr, nullptr, nullptr},
};
char *orv_linux_kernel_mem_reserve_buf = nullptr;
char *orv_linux_kernel_mem_reserve_buf_end = nullptr;
orv_uint32_t orv_linux_kernel_mem_malloc_kmalloc_fail = 0;
orv_uint32_t orv_linux_kernel_mem_malloc_vmalloc_fail = 0;
orv_uint32_t orv_linux_kernel_mem_malloc_rsv_pool_exhausted = 0;
orv_uint32_t orv_linux_kernel_mem_malloc_return_null = 0;
orv_uint32_t orv_linux_kernel_mem_init_once_use_count = 0;

namespace {

std::atomic<void (*)(void)> orv_linux_kernel_mem_reserve_func{nullptr};
spinlock_t orv_linux_kernel_mem_lock; /* zero: free */
struct mutex orv_linux_kernel_mem_init_once_mutex;
orv_sys_once_t orv_linux_kernel_mem_init_once_block = ORV_SYS_ONCE_INIT;
orv_status_t orv_linux_kernel_mem_init_once_status = ORV_E_SYSTEM;

void orv_linux_kernel_mem_init_once(void)
{
    mutex_init(&orv_linux_kernel_mem_init_once_mutex);
    orv_linux_kernel_mem_init_once_status = ORV_OK;
}

void *orv_linux_kernel_mem_from_reserve(size_t size)
{
    unsigned long flags;
    spin_lock_irqsave(&orv_linux_kernel_mem_lock, flags);
    for (orv_linux_kernel_mem_reserve_t *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0; pool++) {
        if (pool->item_size < size || pool->head == nullptr)
            continue;
        void *block = pool->head;
        pool->head = *(void **)block;
        pool->use_counter++;
        spin_unlock_irqrestore(&orv_linux_kernel_mem_lock, flags);
        return block;
    }
    orv_linux_kernel_mem_malloc_rsv_pool_exhausted++;
    orv_linux_kernel_mem_malloc_return_null++;
    spin_unlock_irqrestore(&orv_linux_kernel_mem_lock, flags);
    return nullptr;
}

} // namespace

gfp_t orv_linux_kernel_gfp(void)
{
    if ((preempt_count() & 0x07FFFF00) != 0 || (current->flags & PF_SWAPWRITE) != 0)
        return GFP_ATOMIC;
    return GFP_NOFS | __GFP_NOWARN;
}

void *orv_sys_malloc(size_t size, orv_mem_pool_id_t)
{
    if (size == 0)
        return nullptr;
    gfp_t gfp = orv_linux_kernel_gfp();
    void *block = size <= ORV_LINUX_KERNEL_KMALLOC_MAX ? kmalloc(size, gfp) : __vmalloc(size, gfp, PAGE_KERNEL);
    if (block != nullptr)
        return block;
    /* Counted without the reserve lock, as the kernel's own counters are:
     * a lost increment under a race costs nothing but a figure. */
    if (size <= ORV_LINUX_KERNEL_KMALLOC_MAX)
        __atomic_fetch_add(&orv_linux_kernel_mem_malloc_kmalloc_fail, 1, __ATOMIC_RELAXED);
    else
        __atomic_fetch_add(&orv_linux_kernel_mem_malloc_vmalloc_fail, 1, __ATOMIC_RELAXED);
    if (void (*callout)(void) = orv_linux_kernel_mem_reserve_func.load())
        callout();
    return orv_linux_kernel_mem_from_reserve(size);
}

void orv_sys_free(void *block, size_t size, orv_mem_pool_id_t)
{
    if (size == 0) {
        printk("<3>orv_mem: unexpected free of %zu bytes at 0x%lx\n", size, (unsigned long)(uintptr_t)block);
        return;
    }
    if (!orv_mem_is_reserve(block)) {
        if (size > ORV_LINUX_KERNEL_KMALLOC_MAX)
            vfree(block);
        else
            kfree(block);
        return;
    }
    unsigned long flags;
    spin_lock_irqsave(&orv_linux_kernel_mem_lock, flags);
    for (orv_linux_kernel_mem_reserve_t *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0; pool++) {
        if ((char *)block >= pool->start && (char *)block < pool->end) {
            *(void **)block = pool->head;
            pool->head = block;
            spin_unlock_irqrestore(&orv_linux_kernel_mem_lock, flags);
            return;
        }
    }
    spin_unlock_irqrestore(&orv_linux_kernel_mem_lock, flags);
    orv_panic("freeing invalid reserve-buffer address");
}

/* A small block is cleared here; a large one is asked of vmalloc zeroed,
 * so its pages are not written (and none comes from the reserve). */
void *orv_sys_malloc_zero(size_t size, orv_mem_pool_id_t mem_pool)
{
    if (size <= ORV_LINUX_KERNEL_KMALLOC_MAX) {
        void *block = orv_sys_malloc(size, mem_pool);
        if (block != nullptr)
            memset(block, 0, size);
        return block;
    }
    void *block = __vmalloc(size, orv_linux_kernel_gfp() | __GFP_ZERO, PAGE_KERNEL);
    if (block == nullptr)
        __atomic_fetch_add(&orv_linux_kernel_mem_malloc_vmalloc_fail, 1, __ATOMIC_RELAXED);
    return block;
}

/* The release picks the kernel's allocator by the size: no release by
 * address alone. */
static void *orv_linux_kernel_heap_alloc(size_t size) { return orv_sys_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN); }
void *(*const orv_sys_heap_alloc)(size_t) = orv_linux_kernel_heap_alloc;
void (*const orv_sys_heap_free)(void *) = nullptr;

void *orv_sys_malloc_wired(size_t size)
{
    void *block = kmalloc(size, orv_linux_kernel_gfp());
    if (block == nullptr)
        __atomic_fetch_add(&orv_linux_kernel_mem_malloc_return_null, 1, __ATOMIC_RELAXED);
    return block;
}

void orv_sys_free_wired(void *block) { kfree(block); }

orv_status_t orv_sys_mem_getpagesize(size_t *page_size_p)
{
    *page_size_p = 4096;
    return ORV_OK;
}

orv_bool_t orv_mem_is_reserve(const void *addr)
{
    const char *a = (const char *)addr;
    return orv_linux_kernel_mem_reserve_buf != nullptr && a >= orv_linux_kernel_mem_reserve_buf &&
           a < orv_linux_kernel_mem_reserve_buf_end;
}

void orv_linux_kernel_mem_set_reserve_callout(void (*proc)(void)) { orv_linux_kernel_mem_reserve_func = proc; }

orv_uint64_t orv_linux_kernel_physmem(void)
{
    struct sysinfo info;
    si_meminfo(&info);
    return (orv_uint64_t)info.totalram * info.mem_unit;
}

orv_uint64_t orv_linux_kernel_physmem_pcg(orv_uint64_t minimum, orv_uint64_t maximum, orv_uint64_t numerator,
                                          orv_uint64_t denominator)
{
    /* The product in 128 bits, so a large numerator gives its share, not
     * one of a wrapped product; no share is taken of a denominator of 0. */
    orv_uint64_t value = 0;
    if (denominator != 0) {
        unsigned __int128 share = (unsigned __int128)orv_linux_kernel_physmem() * numerator / denominator;
        value = share > ~(orv_uint64_t)0 ? ~(orv_uint64_t)0 : (orv_uint64_t)share;
    }
    if (value < minimum)
        value = minimum;
    if (maximum != 0 && value > maximum)
        value = maximum;
    return value;
}

orv_status_t orv_sys_mem_init(orv_uint64_t *physmem_p)
{
    *physmem_p = orv_linux_kernel_physmem();
    if (orv_sys_once(&orv_linux_kernel_mem_init_once_block, orv_linux_kernel_mem_init_once) != ORV_OK)
        return ORV_E_ONCE_FAILED;
    if (orv_linux_kernel_mem_init_once_status != ORV_OK)
        return orv_linux_kernel_mem_init_once_status;

    mutex_lock(&orv_linux_kernel_mem_init_once_mutex);
    if (orv_linux_kernel_mem_init_once_use_count++ == 0) {
        orv_linux_kernel_mem_reserve_func = nullptr;
        size_t total = 0;
        for (orv_linux_kernel_mem_reserve_t *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0; pool++)
            total += (size_t)pool->item_size * pool->item_count;
        char *buf = (char *)__vmalloc(total, orv_linux_kernel_gfp(), PAGE_KERNEL);
        if (buf == nullptr) {
            orv_linux_kernel_mem_init_once_use_count = 0;
            mutex_unlock(&orv_linux_kernel_mem_init_once_mutex);
            return ORV_E_NOMEM;
        }
        unsigned long flags;
        spin_lock_irqsave(&orv_linux_kernel_mem_lock, flags);
        orv_linux_kernel_mem_reserve_buf = buf;
        orv_linux_kernel_mem_reserve_buf_end = buf + total;
        char *at = buf;
        for (orv_linux_kernel_mem_reserve_t *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0;
             pool++) {
            pool->use_counter = 0;
            pool->start = at;
            pool->head = at;
            pool->end = at + (size_t)pool->item_size * pool->item_count;
            for (char *block = at; block < pool->end; block += pool->item_size)
                *(void **)block = block + pool->item_size < pool->end ? block + pool->item_size : nullptr;
            at = pool->end;
        }
        orv_linux_kernel_mem_malloc_kmalloc_fail = 0;
        orv_linux_kernel_mem_malloc_vmalloc_fail = 0;
        orv_linux_kernel_mem_malloc_rsv_pool_exhausted = 0;
        orv_linux_kernel_mem_malloc_return_null = 0;
        spin_unlock_irqrestore(&orv_linux_kernel_mem_lock, flags);
    }
    mutex_unlock(&orv_linux_kernel_mem_init_once_mutex);
    return ORV_OK;
}

void orv_sys_mem_shutdown(void)
{
    ORV_ASSERT(orv_linux_kernel_mem_init_once_use_count > 0);
    mutex_lock(&orv_linux_kernel_mem_init_once_mutex);
    if (--orv_linux_kernel_mem_init_once_use_count == 0) {
        ORV_ASSERT(orv_linux_kernel_mem_reserve_buf != nullptr);
        orv_linux_kernel_mem_reserve_func = nullptr;
        unsigned long flags;
        spin_lock_irqsave(&orv_linux_kernel_mem_lock, flags);
        char *buf = orv_linux_kernel_mem_reserve_buf;
        orv_linux_kernel_mem_reserve_buf = orv_linux_kernel_mem_reserve_buf_end = nullptr;
        /* The pools point into the buffer: a failed allocation after the
         * last stop must find them empty, not pop a freed block. */
        for (orv_linux_kernel_mem_reserve_t *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0;
             pool++) {
            pool->start = pool->end = nullptr;
            pool->head = nullptr;
        }
        spin_unlock_irqrestore(&orv_linux_kernel_mem_lock, flags);
        vfree(buf);
    }
    mutex_unlock(&orv_linux_kernel_mem_init_once_mutex);
}
