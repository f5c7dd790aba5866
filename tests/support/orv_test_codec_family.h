/*
 * A record type's duplicate and free behind untyped pointers, for tables
 * that walk many record types through their descriptors (tests and fuzz
 * targets): dup_of<T, T_dup> and free_of<T, T_free>.
 */
#pragma once

#include <stddef.h>

#include "common/orv_types.h"

template <typename T, orv_status_t (*DUP)(const T *, T **, size_t *)>
orv_status_t orv_test_dup_of(const void *src, void **dest, size_t *size)
{
    T *d = (T *)*dest;
    orv_status_t st = DUP((const T *)src, &d, size);
    *dest = d;
    return st;
}

template <typename T, void (*FREE)(T *)>
void orv_test_free_of(void *rec)
{
    FREE((T *)rec);
}
