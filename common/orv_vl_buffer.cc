/* The growable byte buffer (see the header). */
#include "common/orv_vl_buffer.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

// Stores bytes in one heap block and routes every change of content or size through a single
// splice. Append, prepend, assign and resize just choose its position, delete length and insert
// length, so the bounds, overflow and allocation checks sit in one place. The splice finishes the
// steps that can fail before it touches the buffer. Capacity is recorded because the allocator
// wants the block's size back on free.
#define ORV_VL_BUFFER_POOL ORV_MEM_POOL_ID__ORV_DEBUG
static constexpr orv_uint64_t ORV_VL_BUFFER_GRAIN = 512;

orv_status_t orv_vl_buffer_create(orv_vl_buffer_t **buffer)
{
    auto *b = (orv_vl_buffer_t *)orv_malloc(sizeof(orv_vl_buffer_t), ORV_VL_BUFFER_POOL);
    if (b == nullptr)
        return ORV_E_NOMEM;
    *b = orv_vl_buffer_t{nullptr, 0, 0};
    *buffer = b;
    return ORV_OK;
}

void orv_vl_buffer_destroy(orv_vl_buffer_t *buffer)
{
    if (buffer->data != nullptr)
        orv_free(buffer->data, buffer->capacity, ORV_VL_BUFFER_POOL);
    orv_free(buffer, sizeof(*buffer), ORV_VL_BUFFER_POOL);
}

void orv_vl_buffer_destroy_auto(void *buffer) { orv_vl_buffer_destroy((orv_vl_buffer_t *)buffer); }

orv_uint8_t *orv_vl_buffer_data(const orv_vl_buffer_t *buffer) { return buffer->data; }
orv_uint64_t orv_vl_buffer_size(const orv_vl_buffer_t *buffer) { return buffer->size; }
orv_uint64_t orv_vl_buffer_capacity(const orv_vl_buffer_t *buffer) { return buffer->capacity; }

orv_status_t orv_vl_buffer_splice(orv_vl_buffer_t *b, orv_uint64_t pos, orv_uint64_t delete_len, const void *src,
                                  orv_uint64_t insert_len)
{
    // Subtracting from size avoids the wrap that pos + delete_len could suffer; the first test
    // keeps the subtraction from going below zero.
    if (pos > b->size || delete_len > b->size - pos)
        return ORV_E_INVAL;
    const orv_uint64_t tail = b->size - pos - delete_len;
    /* A size past 2^64 - 1 fits no block; wrapped, it would seem to fit
     * the capacity and the copy would run past it. */
    if (insert_len > ~(orv_uint64_t)0 - (b->size - delete_len))
        return ORV_E_NOMEM;
    const orv_uint64_t new_size = b->size - delete_len + insert_len;
    if (new_size > b->capacity) {
        // Rounds up to the grain: a new size of 513 gives 1024, while 512 stays 512.
        orv_uint64_t cap = (new_size + ORV_VL_BUFFER_GRAIN - 1) / ORV_VL_BUFFER_GRAIN * ORV_VL_BUFFER_GRAIN;
        if (cap < new_size) /* the rounding wrapped */
            return ORV_E_NOMEM;
        auto *block = (orv_uint8_t *)orv_malloc(cap, ORV_VL_BUFFER_POOL);
        if (block == nullptr)
            return ORV_E_NOMEM;
        if (pos != 0)
            memcpy(block, b->data, pos);
        if (tail != 0)
            memcpy(block + pos + insert_len, b->data + pos + delete_len, tail);
        // The old block goes before src is read, so src must not point into this buffer's own
        // data.
        if (b->data != nullptr)
            orv_free(b->data, b->capacity, ORV_VL_BUFFER_POOL);
        b->data = block;
        b->capacity = cap;
    } else if (tail != 0 && insert_len != delete_len) {
        // The tail must move before the new bytes are written over it. Source and destination can
        // overlap, hence memmove.
        memmove(b->data + pos + insert_len, b->data + pos + delete_len, tail);
    }
    b->size = new_size;
    if (insert_len != 0) {
        if (src != nullptr)
            memcpy(b->data + pos, src, insert_len);
        else
            memset(b->data + pos, 0, insert_len);
    }
    return ORV_OK;
}

orv_status_t orv_vl_buffer_append(orv_vl_buffer_t *b, const void *src, orv_uint64_t len)
{
    return orv_vl_buffer_splice(b, b->size, 0, src, len);
}

orv_status_t orv_vl_buffer_prepend(orv_vl_buffer_t *b, const void *src, orv_uint64_t len)
{
    return orv_vl_buffer_splice(b, 0, 0, src, len);
}

orv_status_t orv_vl_buffer_assign(orv_vl_buffer_t *b, const void *src, orv_uint64_t len)
{
    // Replaces the whole content in one splice, so the old bytes survive a failed allocation.
    return orv_vl_buffer_splice(b, 0, b->size, src, len);
}

orv_status_t orv_vl_buffer_set_size(orv_vl_buffer_t *b, orv_uint64_t size)
{
    if (size > b->size)
        return orv_vl_buffer_splice(b, b->size, 0, nullptr, size - b->size);
    if (size < b->size)
        return orv_vl_buffer_splice(b, size, b->size - size, nullptr, 0);
    return ORV_OK;
}
