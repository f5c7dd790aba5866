/*
 * Byte ranges compared whole, asserted on once at their first difference
 * (the byte an assertion a byte would have stopped at): in the sanitizer
 * build's unoptimised test code an assertion a byte costs more than the
 * calls whose bytes it checks (the parity kernels' suite made some 40
 * million of them).
 */
#pragma once

#include <stddef.h>
#include <string.h>

/* Where got first differs from want, n where nowhere. */
inline size_t orv_test_first_difference(const unsigned char *want, const unsigned char *got, size_t n)
{
    if (n == 0 || memcmp(want, got, n) == 0)
        return n;
    size_t i = 0;
    while (want[i] == got[i])
        i++;
    return i;
}
