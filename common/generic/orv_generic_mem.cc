/* Byte-at-a-time memory operations (see the header). */
#include "common/orv_generic_mem.h"

void orv_generic_mem_set(void *dst, int byte, orv_uint64_t len)
{
    // Volatile stores can't be dropped as dead or turned into a call to memset.
    auto *d = (volatile orv_uint8_t *)dst;
    for (orv_uint64_t i = 0; i < len; i++)
        d[i] = (orv_uint8_t)byte;
}

int orv_generic_mem_cmp(const void *a, const void *b, orv_uint64_t len)
{
    auto *x = (const orv_uint8_t *)a, *y = (const orv_uint8_t *)b;
    // Bytes compare as unsigned and the first difference decides: 0x80 against 0x7f gives 1.
    for (orv_uint64_t i = 0; i < len; i++)
        if (x[i] != y[i])
            return (int)x[i] - (int)y[i];
    return 0;
}

void orv_generic_mem_cpy(const void *src, void *dst, orv_uint64_t len)
{
    auto *s = (const orv_uint8_t *)src;
    auto *d = (volatile orv_uint8_t *)dst;
    for (orv_uint64_t i = 0; i < len; i++)
        d[i] = s[i];
}

void orv_generic_mem_move(const void *src, void *dst, orv_uint64_t len)
{
    auto *s = (const orv_uint8_t *)src;
    auto *d = (volatile orv_uint8_t *)dst;
    // With dst above src the copy runs from the end, so overlapping source bytes are read before
    // they are overwritten: moving 4 bytes from offset 0 to 2 writes 5, 4, 3, 2.
    if ((const orv_uint8_t *)dst > s) {
        for (orv_uint64_t i = len; i > 0; i--)
            d[i - 1] = s[i - 1];
    } else {
        for (orv_uint64_t i = 0; i < len; i++)
            d[i] = s[i];
    }
}
