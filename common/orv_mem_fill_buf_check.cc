/* The check of a pattern that orv_mem_fill_buf wrote. */
#include <string.h>

#include "common/orv_mem.h"

orv_bool_t orv_mem_fill_buf_check(const void *buf, size_t size, orv_uint64_t pattern)
{
    if (size == 0)
        return ORV_TRUE;
    /* The pattern's bytes as orv_mem_fill_buf lays them out. */
    orv_uint8_t bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = (orv_uint8_t)(pattern >> (8 * i));
    auto *p = (const orv_uint8_t *)buf;
    const size_t words = size & ~(size_t)7;
    for (size_t off = 0; off < words; off += 8)
        if (memcmp(p + off, bytes, 8) != 0)
            return ORV_FALSE;
    return memcmp(p + words, bytes, size - words) == 0 ? ORV_TRUE : ORV_FALSE;
}
