/*
 * XOR parity on 8-byte words in ascending order, then the last length mod
 * 8 bytes one at a time. Words are loaded and stored through memcpy, so
 * buffers need no alignment and the compiler may widen the loop.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_generic_xor.h"

namespace {

// The fixed-size memcpy is valid at any address, where dereferencing a cast 64-bit pointer would
// need alignment.
inline orv_uint64_t load(const void *p, size_t off)
{
    orv_uint64_t w;
    memcpy(&w, (const orv_uint8_t *)p + off, sizeof(w));
    return w;
}

inline void store(void *p, size_t off, orv_uint64_t w) { memcpy((orv_uint8_t *)p + off, &w, sizeof(w)); }

/* dst = XOR of the N sources. */
template <size_t N> void xor_n(const void *const (&src)[N], void *dst, orv_int32_t len)
{
    // Must come before the cast: a negative length turned into size_t would become a huge one.
    if (len <= 0)
        return;
    // Rounds down to a multiple of 8: a length of 21 gives 16 bytes as words and 5 in the tail.
    const size_t n = (size_t)len, words = n & ~(size_t)7;
    for (size_t off = 0; off < words; off += 8) {
        // Every source is read at this offset before dst is written there, so dst may be the same
        // buffer as a source. orv_generic_xor_fold depends on that.
        orv_uint64_t w = load(src[0], off);
        for (size_t i = 1; i < N; i++)
            w ^= load(src[i], off);
        store(dst, off, w);
    }
    // The tail keeps the same order of reading all sources before the store.
    for (size_t off = words; off < n; off++) {
        orv_uint8_t v = ((const orv_uint8_t *)src[0])[off];
        for (size_t i = 1; i < N; i++)
            v ^= ((const orv_uint8_t *)src[i])[off];
        ((orv_uint8_t *)dst)[off] = v;
    }
}

} // namespace

void orv_generic_xor(const void *a, const void *b, void *dst, orv_int32_t len)
{
    const void *const src[] = {a, b};
    xor_n(src, dst, len);
}

void orv_generic_xor_3(const void *a, const void *b, const void *c, void *dst, orv_int32_t len)
{
    const void *const src[] = {a, b, c};
    xor_n(src, dst, len);
}

void orv_generic_xor_4(const void *a, const void *b, const void *c, const void *d, void *dst, orv_int32_t len)
{
    const void *const src[] = {a, b, c, d};
    xor_n(src, dst, len);
}

void orv_generic_xor_5(const void *a, const void *b, const void *c, const void *d, const void *e, void *dst,
                       orv_int32_t len)
{
    const void *const src[] = {a, b, c, d, e};
    xor_n(src, dst, len);
}

// The folding and the multi-source XOR call through this table, so a replaced entry takes effect
// in both. Any replacement must accept dst as its first source.
orv_generic_xor_ops_t orv_generic_xor_ops = {orv_generic_xor, orv_generic_xor_3, orv_generic_xor_4,
                                             orv_generic_xor_5};

/* dst = dst XOR the n (1 to 4) sources from s on. */
static void orv_generic_xor_fold(const void *const *s, orv_uint32_t n, void *dst, orv_int32_t len)
{
    const orv_generic_xor_ops_t &ops = orv_generic_xor_ops;
    switch (n) {
    // dst takes up one source slot of each call, hence one new source goes to xor2 and four go to
    // xor5.
    case 1: ops.xor2(dst, s[0], dst, len); break;
    case 2: ops.xor3(dst, s[0], s[1], dst, len); break;
    case 3: ops.xor4(dst, s[0], s[1], s[2], dst, len); break;
    default: ops.xor5(dst, s[0], s[1], s[2], s[3], dst, len); break;
    }
}

void orv_generic_multi_xor(const void *const *s, orv_uint32_t count, void *dst, orv_int32_t len)
{
    const orv_generic_xor_ops_t &ops = orv_generic_xor_ops;
    switch (count) {
    case 0:
    // Fewer than two sources is a caller's error; there is no copy or clear for these counts.
    case 1: orv_panic("orv_generic_xor: bad buf count");
    case 2: ops.xor2(s[0], s[1], dst, len); return;
    case 3: ops.xor3(s[0], s[1], s[2], dst, len); return;
    case 4: ops.xor4(s[0], s[1], s[2], s[3], dst, len); return;
    default: break;
    }
    // The first five sources overwrite dst, and the rest are folded into it. dst must therefore
    // not be one of the sources from s[5] on, which would be lost before it is read.
    ops.xor5(s[0], s[1], s[2], s[3], s[4], dst, len);
    orv_uint32_t next = 5;
    // Stops with at most four sources left, which the last fold takes in one call: 12 sources go
    // as 5, 4 and 3, and 9 go as 5 and 4. next never passes count, so the unsigned difference
    // can't wrap.
    while (count - next > 4) {
        orv_generic_xor_fold(s + next, 4, dst, len);
        next += 4;
    }
    // With exactly five sources nothing is left to fold.
    if (count > next)
        orv_generic_xor_fold(s + next, count - next, dst, len);
}
