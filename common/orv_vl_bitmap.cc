/*
 * Variable-length bitmaps.
 */
#include "common/orv_vl_bitmap.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

// Keeps a set of bits in an array of 32-bit words that can grow and shrink. Setting a bit and
// dropping trailing zero words share one resize routine, which fills the new array before it
// releases the old one, so a failed allocation leaves the bitmap as it was. The test, clear and
// search functions never allocate and treat bits past the array as clear.
static orv_status_t orv_vl_bitmap_resize(orv_vl_bitmap_t *bitmap, orv_uint32_t words)
{
    orv_uint32_t *array = nullptr;
    if (words > 0) {
        array = (orv_uint32_t *)orv_malloc((size_t)words * sizeof(orv_uint32_t), ORV_MEM_POOL_ID__ORV_MAIN);
        if (array == nullptr)
            return ORV_E_NOMEM;
        // Going from 2 words to 5 copies 2 and zeroes 3. When shrinking, keep equals words and the
        // memset covers nothing.
        orv_uint32_t keep = words < bitmap->array_len ? words : bitmap->array_len;
        if (keep > 0)
            memcpy(array, bitmap->array, (size_t)keep * sizeof(orv_uint32_t));
        memset(array + keep, 0, (size_t)(words - keep) * sizeof(orv_uint32_t));
    }
    if (bitmap->array != nullptr)
        orv_free(bitmap->array, (size_t)bitmap->array_len * sizeof(orv_uint32_t), ORV_MEM_POOL_ID__ORV_MAIN);
    bitmap->array = array;
    bitmap->array_len = words;
    return ORV_OK;
}

orv_status_t orv_vl_bitmap_set(orv_vl_bitmap_t *bitmap, orv_uint32_t bit)
{
    orv_uint32_t word = bit / 32;
    if (word >= bitmap->array_len) {
        orv_status_t rc = orv_vl_bitmap_resize(bitmap, word + 1);
        if (rc != ORV_OK)
            return rc;
    }
    bitmap->array[word] |= 1u << (bit % 32);
    return ORV_OK;
}

void orv_vl_bitmap_clear(orv_vl_bitmap_t *bitmap, orv_uint32_t bit)
{
    if (bit / 32 < bitmap->array_len)
        bitmap->array[bit / 32] &= ~(1u << (bit % 32));
}

orv_bool_t orv_vl_bitmap_test(const orv_vl_bitmap_t *bitmap, orv_uint32_t bit)
{
    return bit / 32 < bitmap->array_len && (bitmap->array[bit / 32] & (1u << (bit % 32))) != 0;
}

orv_int64_t orv_vl_bitmap_ffs(const orv_vl_bitmap_t *bitmap)
{
    for (orv_uint32_t w = 0; w < bitmap->array_len; w++)
        if (bitmap->array[w] != 0)
            return (orv_int64_t)w * 32 + __builtin_ctz(bitmap->array[w]);
    return -1;
}

orv_uint64_t orv_vl_bitmap_ffc(const orv_vl_bitmap_t *bitmap)
{
    // A full word is skipped because its complement is 0, for which __builtin_ctz is undefined. A
    // word of 0x7 gives a complement ending in 1000, hence bit 3.
    for (orv_uint32_t w = 0; w < bitmap->array_len; w++)
        if (bitmap->array[w] != 0xffffffffu)
            return (orv_uint64_t)w * 32 + (orv_uint64_t)__builtin_ctz(~bitmap->array[w]);
    return (orv_uint64_t)bitmap->array_len * 32;
}

orv_status_t orv_vl_bitmap_shrink(orv_vl_bitmap_t *bitmap)
{
    orv_uint32_t words = bitmap->array_len;
    // The words > 0 test must come first, or an all-zero bitmap would read before its array.
    while (words > 0 && bitmap->array[words - 1] == 0)
        words--;
    if (words == bitmap->array_len)
        return ORV_OK;
    return orv_vl_bitmap_resize(bitmap, words);
}
