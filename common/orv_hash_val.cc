/*
 * FNV-1 string and block hashes.
 */
#include "common/orv_hash_val.h"

orv_uint32_t orv_hash_val_string(const char *string, orv_uint32_t hval)
{
    for (const unsigned char *p = (const unsigned char *)string; *p; p++)
        hval = (hval * 16777619u) ^ *p;
    return hval;
}

orv_uint32_t orv_hash_val_block(const void *buffer, size_t length, orv_uint32_t hval)
{
    const unsigned char *p = (const unsigned char *)buffer;
    for (size_t i = 0; i < length; i++)
        hval = (hval * 16777619u) ^ p[i];
    return hval;
}
