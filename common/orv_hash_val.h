/*
 * The library's string and block hash (the 32-bit FNV-1 step from a start
 * value that callers set to 0), and the per-call flags that the hash tables
 * share.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_HASH_OPTION_STATIC = 0x0001,
    ORV_HASH_COUNT_BY_WALKING = 0x0010,
    ORV_HASH_NEXT_NO_WRAP = 0x0020,
};

orv_uint32_t orv_hash_val_string(const char *string, orv_uint32_t hval);
orv_uint32_t orv_hash_val_block(const void *buffer, size_t length, orv_uint32_t hval);
