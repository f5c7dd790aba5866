/*
 * Dynamic arrays. Sizes are computed in 64 bits: a request whose byte size
 * does not fit is refused with 5 instead of wrapping into a small buffer.
 * There is no growth factor: an array grows to exactly what is asked.
 */
#include "common/orv_dynamic_array.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"

orv_freelist_t *orv_dynamic_array_holder_freelist;
orv_freelist_t *orv_dynamic_array_block_freelist[3];

namespace {

constexpr size_t orv_dynamic_array_block_sizes[3] = {48, 96, 192};
constexpr size_t orv_dynamic_array_block_max = 192;

char orv_dynamic_array_block_names[3][39];

int orv_dynamic_array_block_index(size_t bytes)
{
    return bytes < 49 ? 0 : bytes < 97 ? 1 : 2;
}

bool orv_dynamic_array_uses_blocks(const orv_dynamic_array_t *a, orv_uint64_t bytes)
{
    return a->mem_pool == ORV_MEM_POOL_ID__ORV_MAIN && bytes <= orv_dynamic_array_block_max;
}

void orv_dynamic_array_release(orv_dynamic_array_t *a, const char *file, int line)
{
    if (!(a->flags & (ORV_DARRAY_FLAG_CALLER_FIXED | ORV_DARRAY_FLAG_CALLER_MOVABLE))) {
        if (a->n_alloc != 0) {
            orv_uint64_t buf_size = (orv_uint64_t)a->n_alloc * a->item_size;
            ORV_ASSERT(buf_size > 0);
            if (orv_dynamic_array_uses_blocks(a, buf_size)) {
                orv_freelist_t *fl = orv_dynamic_array_block_freelist[orv_dynamic_array_block_index(buf_size)];
                fl->put_proc(fl, a->items, 0, 0, file, line);
            } else {
                _orv_free_proc(a->items, (size_t)buf_size, ORV_TRUE, a->mem_pool, file, line);
            }
        } else {
            ORV_ASSERT(a->items == nullptr);
        }
    }
    a->items = nullptr;
    a->n_used = 0;
    a->n_alloc = 0;
}

void orv_dynamic_array_module_undo()
{
    for (auto &fl : orv_dynamic_array_block_freelist) {
        if (fl != nullptr)
            _orv_freelist_destroy(fl, ORV_FILE_LINE);
        fl = nullptr;
    }
    if (orv_dynamic_array_holder_freelist != nullptr)
        _orv_freelist_destroy(orv_dynamic_array_holder_freelist, ORV_FILE_LINE);
    orv_dynamic_array_holder_freelist = nullptr;
}

} // namespace

orv_status_t orv_dynamic_array_init(void)
{
    orv_status_t rc = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_dynamic_array_t), 64, 16,
                                           ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, ORV_FILE_LINE,
                                           "&orv_dynamic_array_holder_freelist", &orv_dynamic_array_holder_freelist);
    for (int i = 0; rc == ORV_OK && i < 3; i++) {
        orv_sprintf(orv_dynamic_array_block_names[i], sizeof(orv_dynamic_array_block_names[i]), "%s%u%s",
                    "orv_dynamic_array_block_freelist[", (unsigned)i, "]");
        rc = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, orv_dynamic_array_block_sizes[i], 16, 8,
                                  ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, ORV_FILE_LINE,
                                  orv_dynamic_array_block_names[i], &orv_dynamic_array_block_freelist[i]);
    }
    if (rc != ORV_OK) {
        orv_dynamic_array_module_undo();
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

void orv_dynamic_array_shutdown(void)
{
    orv_dynamic_array_module_undo();
}

orv_status_t _orv_dynamic_array_get(orv_dynamic_array_t **array, const char *file, int line)
{
    orv_freelist_t *fl = orv_dynamic_array_holder_freelist;
    *array = (orv_dynamic_array_t *)fl->get_proc(fl, 0, ORV_TRUE, 0, file, line);
    return *array != nullptr ? ORV_OK : ORV_E_NOMEM;
}

void orv_dynamic_array_setup(orv_dynamic_array_t *a, orv_uint32_t item_size, orv_mem_pool_id_t mem_pool)
{
    a->items = nullptr;
    a->n_used = a->n_alloc = 0;
    a->item_size = item_size;
    a->user_flags = a->flags = 0;
    a->mem_pool = mem_pool;
}

void orv_dynamic_array_free_buf(orv_dynamic_array_t *a)
{
    if (a->items != nullptr)
        orv_dynamic_array_release(a, ORV_FILE_LINE);
    a->n_used = 0;
}

void orv_dynamic_array_put(orv_dynamic_array_t *a)
{
    if (a == nullptr)
        return;
    orv_dynamic_array_free_buf(a);
    orv_freelist_t *fl = orv_dynamic_array_holder_freelist;
    fl->put_proc(fl, a, 0, 0, ORV_FILE_LINE);
}

void orv_dynamic_array_put_auto(orv_dynamic_array_t **array)
{
    orv_dynamic_array_t *a = *array;
    *array = nullptr;
    orv_dynamic_array_put(a);
}

void orv_dynamic_array_set_buf(orv_dynamic_array_t *darray, orv_uint16_t flags, void *buffer, orv_uint32_t n_used,
                               orv_uint32_t n_alloc)
{
    ORV_ASSERT(darray != nullptr);
    ORV_ASSERT((flags & ~ORV_DARRAY_SET_BUF_MAY_MOVE) == 0);
    darray->items = buffer;
    darray->n_used = n_used;
    darray->n_alloc = n_alloc;
    darray->flags &= (orv_uint16_t)~(ORV_DARRAY_FLAG_CALLER_FIXED | ORV_DARRAY_FLAG_CALLER_MOVABLE);
    darray->flags |= (flags & ORV_DARRAY_SET_BUF_MAY_MOVE) ? ORV_DARRAY_FLAG_CALLER_MOVABLE
                                                          : ORV_DARRAY_FLAG_CALLER_FIXED;
}

orv_status_t _orv_dynamic_array_realloc(orv_dynamic_array_t *darray, orv_uint32_t min_free, const char *file,
                                        int line)
{
    ORV_ASSERT(darray->n_alloc >= darray->n_used);
    if (darray->n_alloc - darray->n_used >= min_free)
        return ORV_OK;
    if (darray->flags & ORV_DARRAY_FLAG_CALLER_FIXED)
        return ORV_E_DARRAY_REALLOC;
    const orv_uint64_t item_size = darray->item_size;
    const orv_uint64_t count = (orv_uint64_t)darray->n_used + min_free;
    if (item_size == 0 || count > UINT32_MAX || count > SIZE_MAX / item_size)
        return ORV_E_NOMEM;
    const orv_uint64_t needed = item_size * count;
    void *buf;
    orv_uint64_t n_alloc;
    if (orv_dynamic_array_uses_blocks(darray, needed)) {
        int i = needed <= 48 ? 0 : needed <= 96 ? 1 : 2;
        orv_freelist_t *fl = orv_dynamic_array_block_freelist[i];
        buf = fl->get_proc(fl, 0, ORV_TRUE, 0, file, line);
        n_alloc = orv_dynamic_array_block_sizes[i] / item_size;
    } else {
        n_alloc = needed / item_size;
        buf = _orv_malloc_proc((size_t)(item_size * n_alloc), ORV_TRUE, darray->mem_pool, file, line);
    }
    if (buf == nullptr)
        return ORV_E_NOMEM;
    if (darray->items != nullptr) {
        memcpy(buf, darray->items, (size_t)(item_size * darray->n_used));
        orv_uint32_t used = darray->n_used;
        orv_dynamic_array_release(darray, file, line);
        darray->n_used = used;
    }
    darray->flags &= (orv_uint16_t)~ORV_DARRAY_FLAG_CALLER_MOVABLE;
    darray->items = buf;
    darray->n_alloc = (orv_uint32_t)n_alloc;
    return ORV_OK;
}

orv_status_t _orv_dynamic_array_append_item(orv_dynamic_array_t *darray, const void *item, const char *file,
                                            int line)
{
    orv_status_t rc = _orv_dynamic_array_realloc(darray, 1, file, line);
    if (rc != ORV_OK)
        return rc;
    memcpy((char *)darray->items + (size_t)darray->n_used * darray->item_size, item, darray->item_size);
    darray->n_used++;
    ORV_ASSERT(darray->n_used <= darray->n_alloc);
    return ORV_OK;
}

orv_status_t orv_dynamic_array_delete_item(orv_dynamic_array_t *darray, void *item)
{
    ORV_ASSERT(darray != nullptr);
    ORV_ASSERT(item != nullptr);
    const char *base = (const char *)darray->items, *p = (const char *)item;
    const size_t es = darray->item_size;
    if (base == nullptr || p < base || p >= base + (size_t)darray->n_used * es)
        return ORV_E_DARRAY_REMOVE;
    if ((size_t)(p - base) % es != 0)
        return ORV_E_DARRAY_BOUNDARY;
    const char *last = base + (size_t)(darray->n_used - 1) * es;
    if (p != last)
        memcpy(item, last, es);
    darray->n_used--;
    return ORV_OK;
}

orv_status_t _orv_dynamic_array_copy(orv_dynamic_array_t *src, orv_dynamic_array_t *dst, const char *file, int line)
{
    if (src->item_size != dst->item_size)
        return ORV_E_DARRAY_MISMATCH;
    dst->n_used = 0;
    orv_status_t rc = _orv_dynamic_array_realloc(dst, src->n_used, file, line);
    if (rc != ORV_OK)
        return rc;
    if (src->n_used > 0)
        memcpy(dst->items, src->items, (size_t)src->n_used * src->item_size);
    dst->n_used = src->n_used;
    dst->user_flags = src->user_flags;
    return ORV_OK;
}

void orv_dynamic_array_zero_unused_items_starting_at(orv_dynamic_array_t *a, orv_uint32_t index)
{
    orv_uint32_t from = index > a->n_used ? index : a->n_used;
    if (from < a->n_alloc)
        memset((char *)a->items + (size_t)from * a->item_size, 0, (size_t)(a->n_alloc - from) * a->item_size);
}

void orv_dynamic_array_mem_size_accum(orv_dynamic_array_t *a, size_t *alloc_bytes, size_t *slab_bytes)
{
    orv_freelist_item_size_accum(orv_dynamic_array_holder_freelist, a, alloc_bytes, slab_bytes);
    if (a->items == nullptr || (a->flags & (ORV_DARRAY_FLAG_CALLER_FIXED | ORV_DARRAY_FLAG_CALLER_MOVABLE)))
        return;
    orv_uint64_t bytes = (orv_uint64_t)a->n_alloc * a->item_size;
    if (orv_dynamic_array_uses_blocks(a, bytes))
        orv_freelist_item_size_accum(orv_dynamic_array_block_freelist[orv_dynamic_array_block_index(bytes)],
                                     a->items, alloc_bytes, slab_bytes);
    else
        *alloc_bytes += (size_t)bytes;
}
