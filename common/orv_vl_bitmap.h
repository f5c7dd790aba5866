/*
 * Variable-length bitmaps that grow on demand. Bit n is bit n % 32 of word
 * n / 32; the word array (main pool) is NULL exactly when array_len is 0.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_vl_bitmap_s {
    orv_uint32_t array_len;
    orv_uint32_t *array;
} orv_vl_bitmap_t;

/* Grows the array to exactly bit / 32 + 1 words when shorter; 5 when that
 * allocation fails (bitmap unchanged). */
orv_status_t orv_vl_bitmap_set(orv_vl_bitmap_t *bitmap, orv_uint32_t bit);
void orv_vl_bitmap_clear(orv_vl_bitmap_t *bitmap, orv_uint32_t bit);
orv_bool_t orv_vl_bitmap_test(const orv_vl_bitmap_t *bitmap, orv_uint32_t bit);
/* Lowest set bit, -1 when none. */
orv_int64_t orv_vl_bitmap_ffs(const orv_vl_bitmap_t *bitmap);
/* Lowest clear bit; array_len * 32 when every bit of the array is set. */
orv_uint64_t orv_vl_bitmap_ffc(const orv_vl_bitmap_t *bitmap);
/* Drops trailing zero words (all zero: frees the array); 5 when the
 * smaller array cannot be had (bitmap unchanged). */
orv_status_t orv_vl_bitmap_shrink(orv_vl_bitmap_t *bitmap);
