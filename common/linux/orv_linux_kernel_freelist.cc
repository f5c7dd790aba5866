/*
 * Kernel freelists: a freelist is backed by a slab cache and a kernel
 * memory pool of 100 ready items, unless it asks for the generic
 * implementation (flag 1, caching disabled, or items above 128 KiB).
 *
 * Invariants:
 * - Slab caches are named after their freelist with a three-digit number
 *   that no other live slab-backed freelist holds: a number comes back when
 *   its freelist is destroyed, so names stay unique among live caches and
 *   creation fails (22) only with 1000 such freelists alive at once.
 * - The numbers change only under the freelist layer's global spin lock.
 * - The kernel's allocators lock for themselves: the record's lock and
 *   unlock procedures do nothing.
 */
#include <stdio.h>
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_freelist_internal.h"

orv_bool_t orv_linux_kernel_freelist_slabs = ORV_TRUE;

namespace {

/* Bit n set: number n is held by a live slab-backed freelist. */
orv_uint64_t orv_linux_kernel_slab_numbers[(ORV_LINUX_KERNEL_SLAB_NUMBERS + 63) / 64];

constexpr int orv_linux_kernel_freelist_pool_items = 100;
constexpr size_t orv_linux_kernel_slab_name_chars = 59;
constexpr size_t orv_linux_kernel_slab_name_dashes_to = 60;

/* Global lock held. ORV_LINUX_KERNEL_SLAB_NUMBERS when none is free. */
orv_uint32_t slab_number_take(void)
{
    for (orv_uint32_t n = 0; n < ORV_LINUX_KERNEL_SLAB_NUMBERS; n++) {
        orv_uint64_t bit = 1ull << (n % 64);
        if (!(orv_linux_kernel_slab_numbers[n / 64] & bit)) {
            orv_linux_kernel_slab_numbers[n / 64] |= bit;
            return n;
        }
    }
    return ORV_LINUX_KERNEL_SLAB_NUMBERS;
}

void slab_number_give_back(const char *cache_name)
{
    size_t len = strlen(cache_name);
    if (len < 3)
        return;
    orv_uint32_t n = 0;
    for (size_t i = len - 3; i < len; i++)
        n = n * 10 + (orv_uint32_t)(cache_name[i] - '0');
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    orv_linux_kernel_slab_numbers[n / 64] &= ~(1ull << (n % 64));
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
}

/* Page-reclaim context must not wait. */
gfp_t pool_gfp(void) { return (current->flags & PF_SWAPWRITE) ? GFP_ATOMIC : (__GFP_IO | __GFP_NOWARN); }

void *get_simple(orv_freelist_t *list, int, orv_bool_t, orv_uint32_t, const char *, int)
{
    return mempool_alloc((mempool_t *)list->mempool, pool_gfp());
}

void *get_constructed(orv_freelist_t *list, int, orv_bool_t, orv_uint32_t, const char *, int)
{
    void *item = mempool_alloc((mempool_t *)list->mempool, pool_gfp());
    if (item != nullptr && list->init_proc(item, list->init_clean_rock) != ORV_OK) {
        mempool_free(item, (mempool_t *)list->mempool);
        return nullptr;
    }
    return item;
}

void put_simple(orv_freelist_t *list, void *item, int, orv_uint32_t, const char *, int)
{
    mempool_free(item, (mempool_t *)list->mempool);
}

void put_constructed(orv_freelist_t *list, void *item, int, orv_uint32_t, const char *, int)
{
    list->clean_proc(item, list->init_clean_rock);
    mempool_free(item, (mempool_t *)list->mempool);
}

void put_list_simple(orv_freelist_t *list, void *items, const char *file, int line)
{
    while (items != nullptr) {
        void *next = orv_freelist_chain_next(list, items);
        put_simple(list, items, 0, 0, file, line);
        items = next;
    }
}

void put_list_constructed(orv_freelist_t *list, void *items, const char *file, int line)
{
    while (items != nullptr) {
        void *next = orv_freelist_chain_next(list, items);
        put_constructed(list, items, 0, 0, file, line);
        items = next;
    }
}

void lock_nothing(orv_freelist_t *) {}

size_t release(orv_freelist_t *list, int, size_t, const char *, int)
{
    kmem_cache_shrink((struct kmem_cache *)list->slab_cache);
    return 0;
}

orv_bool_t item_is_slabby(orv_freelist_t *, void *) { return ORV_FALSE; }

} // namespace

void *orv_linux_kernel_freelist_mempool_alloc_slabs(gfp_t, void *pool_data)
{
    gfp_t gfp = (current->flags & PF_SWAPWRITE) ? GFP_ATOMIC : (GFP_NOFS | __GFP_NOWARN);
    return kmem_cache_alloc((struct kmem_cache *)pool_data, gfp);
}

orv_status_t orv_linux_kernel_freelist_init(void)
{
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    memset(orv_linux_kernel_slab_numbers, 0, sizeof(orv_linux_kernel_slab_numbers));
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    return ORV_OK;
}

void orv_linux_kernel_freelist_shutdown(void) {}

orv_status_t orv_linux_kernel_freelist_create(orv_freelist_t *list, size_t initial_items, int, const char *, int)
{
    list->slab_cache = nullptr;
    memset(list->slab_cache_name, 0, sizeof(list->slab_cache_name));
    if ((list->flags & ORV_FREELIST_FLAG_NO_GROW) || orv_freelist_disable || !orv_linux_kernel_freelist_slabs ||
        list->item_size > ORV_LINUX_KERNEL_KMALLOC_MAX)
        return orv_generic_freelist_create(list, initial_items);

    list->get_proc = list->init_proc != nullptr ? get_constructed : get_simple;
    list->put_proc = list->clean_proc != nullptr ? put_constructed : put_simple;
    list->put_list_proc = list->clean_proc != nullptr ? put_list_constructed : put_list_simple;
    list->lock_proc = lock_nothing;
    list->unlock_proc = lock_nothing;
    list->release_proc = release;
    list->item_is_slabby_proc = item_is_slabby;
    if (list->item_size < 8)
        list->item_size = 8;

    orv_spinlock_lock(&orv_freelist_global_spinlock);
    orv_uint32_t number = slab_number_take();
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    if (number >= ORV_LINUX_KERNEL_SLAB_NUMBERS)
        return ORV_E_BUF_TOO_SMALL;

    char *name = list->slab_cache_name;
    const char *from = list->name != nullptr ? list->name : "";
    if (*from == '&')
        from++;
    size_t len = strnlen(from, orv_linux_kernel_slab_name_chars);
    memcpy(name, from, len);
    while (len < orv_linux_kernel_slab_name_dashes_to)
        name[len++] = '-';
    snprintf(name + len, 4, "%03u", number);
    for (char *c = name; *c != '\0'; c++)
        if (*c == ' ')
            *c = '_';

    struct kmem_cache *cache = kmem_cache_create(name, list->item_size, 0, SLAB_RECLAIM_ACCOUNT, nullptr);
    if (cache == nullptr) {
        slab_number_give_back(name);
        memset(list->slab_cache_name, 0, sizeof(list->slab_cache_name));
        return ORV_E_NOMEM;
    }
    mempool_t *pool = mempool_create(orv_linux_kernel_freelist_pool_items,
                                     orv_linux_kernel_freelist_mempool_alloc_slabs, mempool_free_slab, cache);
    if (pool == nullptr) {
        kmem_cache_destroy(cache);
        slab_number_give_back(name);
        memset(list->slab_cache_name, 0, sizeof(list->slab_cache_name));
        return ORV_E_NOMEM;
    }
    list->slab_cache = cache;
    list->mempool = pool;
    return ORV_OK;
}

void orv_linux_kernel_freelist_destroy(orv_freelist_t *list, const char *, int)
{
    if (list->mempool != nullptr) {
        mempool_destroy((mempool_t *)list->mempool);
        list->mempool = nullptr;
    }
    if (list->slab_cache == nullptr) {
        orv_generic_freelist_destroy(list);
        return;
    }
    kmem_cache_destroy((struct kmem_cache *)list->slab_cache);
    list->slab_cache = nullptr;
    slab_number_give_back(list->slab_cache_name);
}

/* The freelist front's platform entry points. */
orv_status_t orv_sys_freelist_init(void) { return orv_linux_kernel_freelist_init(); }
void orv_sys_freelist_shutdown(void) { orv_linux_kernel_freelist_shutdown(); }

orv_status_t orv_sys_freelist_create(orv_freelist_t *list, size_t initial_items, const char *file, int line)
{
    return orv_linux_kernel_freelist_create(list, initial_items, 0, file, line);
}

void orv_sys_freelist_destroy(orv_freelist_t *list, const char *file, int line)
{
    orv_linux_kernel_freelist_destroy(list, file, line);
}
