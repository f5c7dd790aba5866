/*
 * Vector policies of the parity kernels (common/orv_parity_kernel.h) for
 * the x86 SIMD instruction sets. A file includes this after its target
 * pragma and instantiates only the policy that target allows; members of
 * the others are never compiled there. Loads and stores are aligned: the
 * kernels only see 128-aligned ranges. The nibble products look up the
 * low and the high half of every byte with a byte shuffle in the two
 * 16-byte halves of a row of orv_i386_galois_mult_table or
 * orv_i386_reed_sol_mult_table.
 */
#pragma once

#include <immintrin.h>

#include "common/orv_parity_loops.h"

/* The wider policies are declared in every file, but their vectors only
 * ever pass between functions of the file compiled for them. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

/* SSE2: XOR, OR-reduction and doubling; no byte shuffle. */
struct orv_pk_sse2 {
    typedef __m128i vec;
    struct mul_t {
        vec lo, hi;
    };
    static constexpr size_t W = 16;
    static constexpr int U = 4;
    static constexpr bool has_mul = false;
    static vec load(const orv_byte_t *p) { return _mm_load_si128((const vec *)p); }
    static void store(orv_byte_t *p, vec v) { _mm_store_si128((vec *)p, v); }
    static vec zero() { return _mm_setzero_si128(); }
    static vec bxor(vec a, vec b) { return _mm_xor_si128(a, b); }
    static vec bor(vec a, vec b) { return _mm_or_si128(a, b); }
    static bool is_zero(vec v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
    /* Bytes with the top bit set compare below zero: their mask adds 0x1D. */
    static vec mul2(vec v)
    {
        const vec top = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
        return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(top, _mm_set1_epi8(0x1D)));
    }
    static void prefetch(const orv_byte_t *p) { _mm_prefetch((const char *)p, _MM_HINT_NTA); }
    static void stream(orv_byte_t *p, vec v) { _mm_stream_si128((vec *)p, v); }
    static void stream_fence() { _mm_sfence(); }
};

/* SSSE3: SSE2 and the nibble products. */
struct orv_pk_ssse3 : orv_pk_sse2 {
    static constexpr bool has_mul = true;
    static mul_t mul_row(const orv_byte_t *row) { return mul_t{load(row), load(row + 16)}; }
    static mul_t mul_coef(orv_byte_t c) { return mul_row(orv_i386_galois_mult_table[c]); }
    static mul_t mul_column(int j) { return mul_row(orv_i386_reed_sol_mult_table[j]); }
    static vec mul(const mul_t &m, vec v)
    {
        const vec low = _mm_set1_epi8(0x0F);
        const vec lo = _mm_shuffle_epi8(m.lo, _mm_and_si128(v, low));
        const vec hi = _mm_shuffle_epi8(m.hi, _mm_and_si128(_mm_srli_epi16(v, 4), low));
        return _mm_xor_si128(lo, hi);
    }
};

struct orv_pk_avx2 {
    typedef __m256i vec;
    struct mul_t {
        vec lo, hi;
    };
    static constexpr size_t W = 32;
    static constexpr int U = 4;
    static constexpr bool has_mul = true;
    static vec load(const orv_byte_t *p) { return _mm256_load_si256((const vec *)p); }
    static void store(orv_byte_t *p, vec v) { _mm256_store_si256((vec *)p, v); }
    static vec zero() { return _mm256_setzero_si256(); }
    static vec bxor(vec a, vec b) { return _mm256_xor_si256(a, b); }
    static vec bor(vec a, vec b) { return _mm256_or_si256(a, b); }
    static bool is_zero(vec v) { return _mm256_testz_si256(v, v) != 0; }
    static vec mul2(vec v)
    {
        const vec top = _mm256_cmpgt_epi8(_mm256_setzero_si256(), v);
        return _mm256_xor_si256(_mm256_add_epi8(v, v), _mm256_and_si256(top, _mm256_set1_epi8(0x1D)));
    }
    static mul_t mul_row(const orv_byte_t *row)
    {
        return mul_t{_mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)row)),
                     _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)(row + 16)))};
    }
    static mul_t mul_coef(orv_byte_t c) { return mul_row(orv_i386_galois_mult_table[c]); }
    static mul_t mul_column(int j) { return mul_row(orv_i386_reed_sol_mult_table[j]); }
    static vec mul(const mul_t &m, vec v)
    {
        const vec low = _mm256_set1_epi8(0x0F);
        const vec lo = _mm256_shuffle_epi8(m.lo, _mm256_and_si256(v, low));
        const vec hi = _mm256_shuffle_epi8(m.hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
        return _mm256_xor_si256(lo, hi);
    }
    static void prefetch(const orv_byte_t *p) { _mm_prefetch((const char *)p, _MM_HINT_NTA); }
    static void stream(orv_byte_t *p, vec v) { _mm256_stream_si256((vec *)p, v); }
    static void stream_fence() { _mm_sfence(); }
    /* An XOR whose parity streams stores each step's parity late,
     * halfway through the next step's loads (orv_pk_xor_late_steps): on
     * the AVX2 processor measured (a first-level cache of 32 KiB, a
     * second-level one of 512 KiB) the four streamed stores at the end of
     * each step held up the next step's loads, and 8 columns of 64 KiB
     * and 256 KiB ran 1 to 2% faster with the stores late, off a page 2
     * to 3%; a quarter or three quarters of the way through, two steps
     * late, or one store after every two columns gained no more. */
    static constexpr bool xor_stream_late = true;
    /* v's sum is complete here and no load moves across it. A template,
     * so that only a unit built for this instruction set checks the
     * 256-bit register constraint (clang checks it where it is parsed). */
    template <typename V> static void in_order(V &v) { asm volatile("" : "+x"(v)::"memory"); }
};

struct orv_pk_avx512 {
    typedef __m512i vec;
    struct mul_t {
        vec lo, hi;
    };
    static constexpr size_t W = 64;
    static constexpr int U = 4;
    static constexpr bool has_mul = true;
    /* An XOR's parity stays in the caches up to ORV_PK_STREAM_XOR_MIN at
     * every width: on the AVX-512 processor measured (a first-level cache
     * of 48 KiB and a second-level one of 1 MiB) a cached parity line's
     * fetch and write-back within the second level cost less than its
     * store past the caches from 128 KiB of stripe (8 columns of 16 and
     * 64 KiB), and kept the call's speed off memory's load. */
    static constexpr size_t xor_stream_wide = ORV_PK_STREAM_XOR_MIN;
    /* An XOR kept in the caches from 5 columns reads each column's eight
     * vecs of a step in turn (orv_pk_xor_columns_step); up to 4 columns
     * it takes the columns two at a time in one three-input XOR
     * (orv_pk_xor3_step). On the AVX-512 processor measured (Zen 5's
     * caches), against xor_gen in the bench's pairing with the sources in
     * the second level: 8 columns of 64 KiB 1.04 against 1.01 for
     * xor_gen's own walk of the columns, off a page 1.04 against 1.01;
     * 4 columns of 1 and 16 KiB 1.01 and 0.99 against 0.99 and 0.96 for
     * the four-vec steps with their columns interleaved. Eight-vec steps
     * at 4 columns, and two-vec ones at 8, ran 3 to 7% slower. From
     * 4 KiB a column the three-input steps take two vecs: at 4 columns of
     * 16 KiB (the sources in the second level) 0.99 to 1.01 of xor_gen
     * against 0.98 to 0.99 for four, 4 KiB and up alike; at 1 KiB two
     * ran 4% slower, and the wide steps in the narrow steps' own loop
     * cost 1 KiB half a percent, so they have a loop of their own. */
    static constexpr int xor_by_column = 5;
    static constexpr int xor_column_vecs = 8;
    static constexpr int xor3_columns = 4;
    static constexpr int xor3_vecs = 4;
    static constexpr int xor3_wide_vecs = 2;
    static constexpr size_t xor3_wide_from = 4096;
    /* A P+Q kept in the caches takes two vecs a step: at 4 columns of
     * 64 KiB (the sources in the second level) four vecs ran 0.92 to 0.95
     * of pq_gen, two 1.00 to 1.01; at 8 columns 1.70 against 1.63. */
    static constexpr int pq_cached_vecs = 2;
    /* An 8-column XOR whose parity streams asks for each source line 2 KiB
     * ahead of its loads (orv_pk_xor_stream_prefetch): with the sources
     * past the second-level cache (8 columns of 256 KiB and 1 MiB) the
     * processor's prefetchers alone ran 3 to 10% slower; 4 KiB ahead, or
     * every other line, gained less, and at 4 columns the hints gained
     * nothing. */
    static constexpr size_t xor_stream_prefetch = 2048;
    static vec load(const orv_byte_t *p) { return _mm512_load_si512((const void *)p); }
    static void store(orv_byte_t *p, vec v) { _mm512_store_si512((void *)p, v); }
    static vec zero() { return _mm512_setzero_si512(); }
    static vec bxor(vec a, vec b) { return _mm512_xor_si512(a, b); }
    static vec bor(vec a, vec b) { return _mm512_or_si512(a, b); }
    static bool is_zero(vec v) { return _mm512_test_epi64_mask(v, v) == 0; }
    static vec mul2(vec v)
    {
        const __mmask64 top = _mm512_movepi8_mask(v);
        return _mm512_xor_si512(_mm512_add_epi8(v, v), _mm512_maskz_mov_epi8(top, _mm512_set1_epi8(0x1D)));
    }
    static mul_t mul_row(const orv_byte_t *row)
    {
        /* The masked form: the plain one reads an undefined source. */
        return mul_t{_mm512_maskz_broadcast_i32x4((__mmask16)-1, _mm_load_si128((const __m128i *)row)),
                     _mm512_maskz_broadcast_i32x4((__mmask16)-1, _mm_load_si128((const __m128i *)(row + 16)))};
    }
    static mul_t mul_coef(orv_byte_t c) { return mul_row(orv_i386_galois_mult_table[c]); }
    static mul_t mul_column(int j) { return mul_row(orv_i386_reed_sol_mult_table[j]); }
    static vec mul(const mul_t &m, vec v)
    {
        const vec low = _mm512_set1_epi8(0x0F);
        const vec lo = _mm512_shuffle_epi8(m.lo, _mm512_and_si512(v, low));
        const vec hi = _mm512_shuffle_epi8(m.hi, _mm512_and_si512(_mm512_srli_epi16(v, 4), low));
        return _mm512_xor_si512(lo, hi);
    }
    static void prefetch(const orv_byte_t *p) { _mm_prefetch((const char *)p, _MM_HINT_NTA); }
    static void stream(orv_byte_t *p, vec v) { _mm512_stream_si512((vec *)p, v); }
    static void stream_fence() { _mm_sfence(); }
    /* Three-input logic folds the reduction's XOR and the data into one. */
    static vec mul2_xor(vec q, vec x)
    {
        const __mmask64 top = _mm512_movepi8_mask(q);
        return _mm512_ternarylogic_epi32(_mm512_add_epi8(q, q), _mm512_maskz_mov_epi8(top, _mm512_set1_epi8(0x1D)), x,
                                         0x96);
    }
    static vec or3(vec a, vec b, vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0xFE); }
    static vec xor3(vec a, vec b, vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
};

/* The bit matrix of the product by c in the form of the affine byte
 * transform: byte 7-i of the result selects the input bits whose images
 * under the product have bit i set. */
constexpr orv_uint64_t orv_pk_affine_matrix(orv_byte_t c)
{
    orv_uint64_t m = 0;
    for (int b = 0; b < 8; b++) {
        /* c * 2^b by shifts and reductions */
        unsigned v = c;
        for (int s = 0; s < b; s++)
            v = ((v << 1) ^ ((v & 0x80) != 0 ? 0x11D : 0)) & 0xFF;
        for (int i = 0; i < 8; i++)
            if ((v >> i) & 1)
                m |= (orv_uint64_t)1 << (8 * (7 - i) + b);
    }
    return m;
}

/* AVX-512 with GFNI: the doubling is one affine transform by a constant
 * matrix instead of a compare, an add and a masked reduction. */
struct orv_pk_avx512_gfni : orv_pk_avx512 {
    static vec mul2(vec v)
    {
        return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64((long long)orv_pk_affine_matrix(2)), 0);
    }
    static vec mul2_xor(vec q, vec x) { return _mm512_xor_si512(mul2(q), x); }
};

} // namespace

#pragma GCC diagnostic pop
