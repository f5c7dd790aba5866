/*
 * Byte ranges compared whole, asserted on once at their first difference
 * (the byte an assertion a byte would have stopped at): in the sanitizer
 * build's unoptimised test code an assertion a byte costs more than the
 * calls whose bytes it checks (the parity kernels' suite made some 40
 * million of them).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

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

/* n bytes that differ from a neighbour's and from another seed's:
 * seed + i * step. */
inline std::vector<uint8_t> orv_test_pattern(size_t n, uint8_t seed, uint8_t step = 7)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i * step);
    return v;
}
