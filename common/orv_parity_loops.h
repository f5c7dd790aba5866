/*
 * The inner loops of the Galois and Reed-Solomon buffer operations, written
 * once over a vector policy and instantiated for bytes and 64-bit words (the
 * portable kernels) and for each SIMD instruction set (common/amd64). A
 * policy V gives:
 *   vec, W (bytes in a vec), U (vecs per step), has_mul;
 *   load, store (W-aligned for SIMD), zero, bxor, bor, is_zero;
 *   mul2 (times the generator 2, the step of Horner's rule);
 *   when has_mul: mul_t, mul_coef (times a constant), mul_column (times g^j
 *   of data column j), mul;
 *   prefetch (a hint, never a fault).
 * A range is walked in steps of U*W bytes, then W bytes at a time, so the
 * byte policy takes any length and the others a multiple of their W.
 *
 * Everything here has internal linkage: each SIMD file includes this
 * header after its target pragma, and no copy compiled for a wider target
 * may stand in for another file's.
 */
#pragma once

#include <string.h>

#include <utility>

#include "common/orv_galois.h"
#include "common/orv_parity_kernel.h"
#include "common/orv_reed_sol.h"

namespace {

/* Distance of the prefetch hints ahead of the loads. */
constexpr size_t ORV_PK_PREFETCH = 256;

/* ---- portable policies ---- */

struct orv_pk_byte {
    typedef orv_byte_t vec;
    typedef const orv_byte_t *mul_t;
    static constexpr size_t W = 1;
    static constexpr int U = 8;
    static constexpr bool has_mul = true;
    static vec load(const orv_byte_t *p) { return *p; }
    static void store(orv_byte_t *p, vec v) { *p = v; }
    static vec zero() { return 0; }
    static vec bxor(vec a, vec b) { return a ^ b; }
    static vec bor(vec a, vec b) { return a | b; }
    static bool is_zero(vec v) { return v == 0; }
    static vec mul2(vec v) { return (vec)((v << 1) ^ ((v & 0x80) ? 0x1D : 0)); }
    static mul_t mul_coef(orv_byte_t c) { return orv_galois_mult_table[c]; }
    static mul_t mul_column(int j) { return orv_galois_mult_table[orv_galois_power2_table[j]]; }
    static vec mul(mul_t m, vec v) { return m[v]; }
    static void prefetch(const orv_byte_t *) {}
};

struct orv_pk_word {
    typedef orv_uint64_t vec;
    typedef const orv_byte_t *mul_t;
    static constexpr size_t W = 8;
    static constexpr int U = 2;
    static constexpr bool has_mul = true;
    static vec load(const orv_byte_t *p)
    {
        vec v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(orv_byte_t *p, vec v) { memcpy(p, &v, sizeof v); }
    static vec zero() { return 0; }
    static vec bxor(vec a, vec b) { return a ^ b; }
    static vec bor(vec a, vec b) { return a | b; }
    static bool is_zero(vec v) { return v == 0; }
    /* Every byte doubled at once: the high bits, moved one byte up and
     * reduced by their own position, become 0xFF masks for 0x1D. */
    static vec mul2(vec v)
    {
        const vec high = v & 0x8080808080808080ull;
        return ((v << 1) & 0xFEFEFEFEFEFEFEFEull) ^ (((high << 1) - (high >> 7)) & 0x1D1D1D1D1D1D1D1Dull);
    }
    static mul_t mul_coef(orv_byte_t c) { return orv_galois_mult_table[c]; }
    static mul_t mul_column(int j) { return orv_galois_mult_table[orv_galois_power2_table[j]]; }
    static vec mul(mul_t m, vec v)
    {
        vec r = 0;
        for (int b = 0; b < 64; b += 8)
            r |= (vec)m[(v >> b) & 0xFF] << b;
        return r;
    }
    static void prefetch(const orv_byte_t *) {}
};

/* ---- Galois buffer kernels ---- */

template <class V, int L> inline void orv_pk_xor_step(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3)
{
    typename V::vec x[L];
    V::prefetch(r1 + ORV_PK_PREFETCH);
    V::prefetch(r2 + ORV_PK_PREFETCH);
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        x[l] = V::bxor(V::load(r1 + l * V::W), V::load(r2 + l * V::W));
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        V::store(r3 + l * V::W, x[l]);
}

template <class V> void orv_pk_xor(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t n)
{
    constexpr size_t S = V::W * V::U;
    size_t i = 0;
    for (; i + S <= n; i += S)
        orv_pk_xor_step<V, V::U>(r1 + i, r2 + i, r3 + i);
    for (; i < n; i += V::W)
        orv_pk_xor_step<V, 1>(r1 + i, r2 + i, r3 + i);
}

template <class V, int L>
inline void orv_pk_mul_add_step(const orv_byte_t *r1, const orv_byte_t *r2, const typename V::mul_t &m, bool mul,
                                const orv_byte_t *r3, orv_byte_t *r4, size_t i)
{
    typename V::vec x[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; l++) {
        x[l] = r1 != nullptr ? V::load(r1 + i + l * V::W) : V::zero();
        if (r2 != nullptr)
            x[l] = V::bxor(x[l], V::load(r2 + i + l * V::W));
        if (mul)
            x[l] = V::mul(m, x[l]);
        if (r3 != nullptr)
            x[l] = V::bxor(x[l], V::load(r3 + i + l * V::W));
    }
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        V::store(r4 + i + l * V::W, x[l]);
}

template <class V>
void orv_pk_mul_add(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3, orv_byte_t *r4,
                    size_t n)
{
    constexpr size_t S = V::W * V::U;
    const typename V::mul_t m = V::mul_coef(a);
    const bool mul = a != 1;
    size_t i = 0;
    for (; i + S <= n; i += S)
        orv_pk_mul_add_step<V, V::U>(r1, r2, m, mul, r3, r4, i);
    for (; i < n; i += V::W)
        orv_pk_mul_add_step<V, 1>(r1, r2, m, mul, r3, r4, i);
}

template <class V> bool orv_pk_is_zero(const orv_byte_t *buf, size_t n)
{
    constexpr size_t S = V::W * V::U;
    size_t i = 0;
    for (; i + S <= n; i += S) {
        typename V::vec acc = V::zero();
        V::prefetch(buf + i + ORV_PK_PREFETCH);
#pragma GCC unroll 8
        for (int l = 0; l < V::U; l++)
            acc = V::bor(acc, V::load(buf + i + l * V::W));
        if (!V::is_zero(acc))
            return false;
    }
    for (; i < n; i += V::W)
        if (!V::is_zero(V::load(buf + i)))
            return false;
    return true;
}

/* ---- stripe kernels ---- */

template <class V> struct orv_pk_acc {
    typename V::vec data_or, p_diff, q_diff, x_or, y_or;
};

/* Column sums of one step of L vecs at offset off, then the op's finish. */
template <class V, orv_pk_op_t OP, int L>
inline void orv_pk_stripe_step(const orv_pk_job_t &j, size_t off, orv_pk_acc<V> &acc, const typename V::mul_t *coeff)
{
    typedef typename V::vec vec;
    constexpr bool with_q = OP != ORV_PK_XOR;
    constexpr bool horner = OP != ORV_PK_PQ_COLS;
    vec p[L], q[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        p[l] = q[l] = V::zero();

    for (int c = j.k - 1; c >= 0; c--) {
        if (with_q && horner && c != j.k - 1) {
#pragma GCC unroll 8
            for (int l = 0; l < L; l++)
                q[l] = V::mul2(q[l]);
        }
        if (OP == ORV_PK_DECODE && (c == j.x || c == j.y))
            continue;
        const orv_byte_t *d = j.data[c];
        if (d == nullptr)
            continue;
        d += off;
        V::prefetch(d + ORV_PK_PREFETCH);
        vec x[L];
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            x[l] = V::load(d + l * V::W);
        /* The step's lanes first, so the running OR waits one operation
         * per column, not L. */
        vec any = x[0];
#pragma GCC unroll 8
        for (int l = 1; l < L; l++)
            any = V::bor(any, x[l]);
        acc.data_or = V::bor(acc.data_or, any);
        if (OP != ORV_PK_COMPARE && OP != ORV_PK_DECODE && j.old != nullptr && j.old[c] != nullptr) {
            const orv_byte_t *o = j.old[c] + off;
#pragma GCC unroll 8
            for (int l = 0; l < L; l++)
                x[l] = V::bxor(x[l], V::load(o + l * V::W));
        }
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            p[l] = V::bxor(p[l], x[l]);
        if constexpr (with_q && horner) {
#pragma GCC unroll 8
            for (int l = 0; l < L; l++)
                q[l] = V::bxor(q[l], x[l]);
        } else if constexpr (with_q) {
            const typename V::mul_t m = V::mul_column(c);
#pragma GCC unroll 8
            for (int l = 0; l < L; l++)
                q[l] = V::bxor(q[l], V::mul(m, x[l]));
        }
    }

    if constexpr (OP == ORV_PK_XOR || OP == ORV_PK_PQ || OP == ORV_PK_PQ_COLS) {
        if (j.out_p != nullptr) {
#pragma GCC unroll 8
            for (int l = 0; l < L; l++) {
                vec v = j.p != nullptr ? V::bxor(p[l], V::load(j.p + off + l * V::W)) : p[l];
                V::store(j.out_p + off + l * V::W, v);
            }
        }
        if (with_q && j.out_q != nullptr) {
#pragma GCC unroll 8
            for (int l = 0; l < L; l++) {
                vec v = j.q != nullptr ? V::bxor(q[l], V::load(j.q + off + l * V::W)) : q[l];
                V::store(j.out_q + off + l * V::W, v);
            }
        }
    } else if constexpr (OP == ORV_PK_COMPARE) {
#pragma GCC unroll 8
        for (int l = 0; l < L; l++) {
            if (j.p != nullptr)
                acc.p_diff = V::bor(acc.p_diff, V::bxor(p[l], V::load(j.p + off + l * V::W)));
            acc.q_diff = V::bor(acc.q_diff, V::bxor(q[l], V::load(j.q + off + l * V::W)));
        }
    } else {
        static_assert(OP == ORV_PK_DECODE);
#pragma GCC unroll 8
        for (int l = 0; l < L; l++) {
            vec pxy = j.p != nullptr ? V::bxor(p[l], V::load(j.p + off + l * V::W)) : p[l];
            vec qxy = V::bxor(q[l], V::load(j.q + off + l * V::W));
            vec dx = V::mul(coeff[1], qxy);
            if (j.p != nullptr)
                dx = V::bxor(dx, V::mul(coeff[0], pxy));
            V::store(j.out_x + off + l * V::W, dx);
            acc.x_or = V::bor(acc.x_or, dx);
            if (j.out_y != nullptr) {
                vec dy = V::bxor(pxy, dx);
                V::store(j.out_y + off + l * V::W, dy);
                acc.y_or = V::bor(acc.y_or, dy);
            }
        }
    }
}

/* ---- full-stripe encode ---- */

/* Optional policy members, with their plain forms for policies that lack
 * them: q*2 ^ x (Horner's step), a three-way OR, and the store of an
 * output that will not be read back soon (past the caches). */
template <class V> inline typename V::vec orv_pk_mul2_xor(typename V::vec q, typename V::vec x)
{
    if constexpr (requires { V::mul2_xor(q, x); })
        return V::mul2_xor(q, x);
    else
        return V::bxor(V::mul2(q), x);
}

template <class V> inline typename V::vec orv_pk_or3(typename V::vec a, typename V::vec b, typename V::vec c)
{
    if constexpr (requires { V::or3(a, b, c); })
        return V::or3(a, b, c);
    else
        return V::bor(V::bor(a, b), c);
}

/* A stripe of at least this many bytes (data and parity) bypasses the
 * caches on its way out when it has enough columns: the parity would have
 * been pushed out of them anyway, and a store that skips the cache skips
 * reading the line first and writing it back later. With few columns the
 * parity is a third or more of the traffic and memory's write bandwidth,
 * not the cache's, would bound it. An XOR's parity streams at any width
 * from ORV_PK_STREAM_XOR_MIN, twice the second-level cache of the
 * processors measured: past it each parity line comes back from the third
 * level before its write and goes out again, which cost more than the
 * store to memory (4 columns of 256 KiB and 1 MiB). With enough columns it
 * streams from ORV_PK_STREAM_XOR_WIDE, four times the first-level cache:
 * the sources push the parity's lines out of that cache, so each cached
 * store fetched its line from the second level and later wrote it back,
 * beside the eight sources' lines of each (8 columns of 16 KiB). */
constexpr size_t ORV_PK_STREAM_MIN = 512 << 10;
constexpr int ORV_PK_STREAM_COLUMNS = 6;
constexpr size_t ORV_PK_STREAM_XOR_MIN = 1 << 20;
constexpr size_t ORV_PK_STREAM_XOR_WIDE = 128 << 10;

/* ORV_PK_STREAM_XOR_WIDE, or the policy's own xor_stream_wide: the
 * first-level cache's share of that bound differs between processors. */
template <class V> constexpr size_t orv_pk_stream_xor_wide()
{
    if constexpr (requires { V::xor_stream_wide; })
        return V::xor_stream_wide;
    else
        return ORV_PK_STREAM_XOR_WIDE;
}

/* Whether a plain full encode of k columns of n bytes bypasses the caches. */
template <class V> inline bool orv_pk_streams(int k, size_t n, bool with_q)
{
    const size_t stripe = n * (k + (with_q ? 2 : 1));
    if (with_q)
        return k >= ORV_PK_STREAM_COLUMNS && stripe >= ORV_PK_STREAM_MIN;
    return (k >= ORV_PK_STREAM_COLUMNS && stripe >= orv_pk_stream_xor_wide<V>()) || stripe >= ORV_PK_STREAM_XOR_MIN;
}

/* Whether a plain full encode streams and stores its outputs in one copy
 * of its loops, choosing at each store: under AddressSanitizer, whose
 * build checks what the loops compute, not their speed, and whose checks
 * make a copy of them a second or more of the compile for every
 * instruction set. Elsewhere each store has its copy (STREAM): in a small
 * stripe the branch cost some 5%. */
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ORV_PK_ONE_STORE_LOOP = true;
#else
constexpr bool ORV_PK_ONE_STORE_LOOP = false;
#endif

/* Whether a plain full encode and the table's dense XORs take the
 * stripe kernels' general loop (orv_pk_stripe_step, which sums any job),
 * with none of the full encode's loops per width, column count and store:
 * for an instruction set the machine that configured a sanitizer build
 * cannot run (ORV_PK_COMPACT_LOOPS, set by the build per source). No test
 * of that build runs its kernel, which is then compiled for the link and
 * the dispatch tables only; those loops were four fifths of its code and
 * half of its compile. The parity and the zero test are the same; the
 * parity goes through the caches. */
#if defined(ORV_PK_COMPACT_LOOPS)
constexpr bool ORV_PK_COMPACT = true;
#else
constexpr bool ORV_PK_COMPACT = false;
#endif

/* stream is read only with ORV_PK_ONE_STORE_LOOP. */
template <class V, bool STREAM> inline void orv_pk_put(orv_byte_t *p, typename V::vec v, bool stream)
{
    if constexpr (requires { V::stream(p, v); }) {
        if (STREAM || (ORV_PK_ONE_STORE_LOOP && stream)) {
            V::stream(p, v);
            return;
        }
    }
    V::store(p, v);
}

/* L vecs stored from out, each as orv_pk_put stores it. */
template <class V, bool STREAM, int L>
[[gnu::always_inline]] inline void orv_pk_put_vecs(orv_byte_t *out, const typename V::vec *v, bool stream)
{
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        orv_pk_put<V, STREAM>(out + l * V::W, v[l], stream);
}

/* Whether a job is a plain full encode: every data block present, no
 * old contents, no parity read, every output written. */
inline bool orv_pk_dense(const orv_pk_job_t &j, bool with_q)
{
    if (j.old != nullptr || j.p != nullptr || j.q != nullptr || j.out_p == nullptr || (with_q && j.out_q == nullptr))
        return false;
    for (int c = 0; c < j.k; c++)
        if (j.data[c] == nullptr)
            return false;
    return true;
}

/* N columns from c down of one step of L vecs, each added to P and, after
 * Q's doubling, to Q; ANY ORs them into any. N is fixed so the block is
 * straight code: P takes the columns two at a time and nothing waits on a
 * loop branch or a pointer reload. */
template <class V, bool WITH_Q, bool ANY, int L, int N>
[[gnu::always_inline]] inline void orv_pk_dense_cols(const orv_byte_t *const *data, int c, size_t off,
                                                     typename V::vec *p, typename V::vec *q, typename V::vec &any)
{
    typedef typename V::vec vec;
    const orv_byte_t *d[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; i++)
        d[i] = data[c - i] + off;
#pragma GCC unroll 8
    for (int l = 0; l < L; l++) {
        vec x[N];
#pragma GCC unroll 4
        for (int i = 0; i < N; i++)
            x[i] = V::load(d[i] + l * V::W);
        if constexpr (ANY) {
#pragma GCC unroll 4
            for (int i = 0; i + 1 < N; i += 2)
                any = orv_pk_or3<V>(any, x[i], x[i + 1]);
            if constexpr (N % 2 != 0)
                any = V::bor(any, x[N - 1]);
        }
#pragma GCC unroll 4
        for (int i = 0; i < N; i++) {
            p[l] = V::bxor(p[l], x[i]);
            if constexpr (WITH_Q)
                q[l] = orv_pk_mul2_xor<V>(q[l], x[i]);
        }
    }
}

/* From this many columns a step covers twice the vecs: the column blocks'
 * overhead halves, and there are enough loads in flight with fewer steps. */
constexpr int ORV_PK_WIDE_COLUMNS = 12;

/* Where the policy has it, a point where P's L sums are complete and no
 * load moves across: the wide fixed-width step keeps its blocks of columns
 * in the order written. Left to itself the compiler interleaved the
 * sixteen columns' vecs (a step reading sixteen lines at once) or kept
 * partial sums across blocks and spilled them; either was a fifth slower
 * at 16 columns of 1 MiB. */
template <class V, int L> [[gnu::always_inline]] inline void orv_pk_in_order(typename V::vec *p)
{
    if constexpr (requires { V::in_order(p[0]); }) {
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            V::in_order(p[l]);
    }
}

/* The one width from ORV_PK_WIDE_COLUMNS with an XOR loop of its own
 * (for policies with in_order): a step is straight code over the sixteen
 * columns in blocks kept in order, their pointers copied out of the job
 * once, as the narrow widths have. At 16 columns of 1 MiB the general
 * loop (a loop over the blocks, each block's pointers read from the job's
 * array) was a seventh slower. */
constexpr int ORV_PK_FIXED_WIDE = 16;

/* One step of L vecs of a plain full encode: the last column starts P
 * and Q, the others follow in blocks of four (the odd ones first). ANY
 * ORs the data into any. No prefetch hints: the processor's own stream
 * prefetchers keep up with these sequential reads. K > 0 is the number of
 * columns fixed when compiled; 0 takes k. */
template <class V, bool WITH_Q, bool ANY, bool STREAM, int L, int K>
[[gnu::always_inline]] inline void orv_pk_dense_step(const orv_byte_t *const *data, int k, orv_byte_t *out_p,
                                                     orv_byte_t *out_q, size_t off, typename V::vec &any, bool stream)
{
    typedef typename V::vec vec;
    vec p[L], q[L];
    int c = (K > 0 ? K : k) - 1;
    const orv_byte_t *d = data[c] + off;
    constexpr bool ORDERED = K >= ORV_PK_WIDE_COLUMNS;
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        p[l] = q[l] = V::load(d + l * V::W);
    if constexpr (ANY) {
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            any = V::bor(any, p[l]);
    }
    if constexpr (ORDERED)
        orv_pk_in_order<V, L>(p);
    c--;
    switch ((c + 1) % 4) {
    case 3:
        orv_pk_dense_cols<V, WITH_Q, ANY, L, 3>(data, c, off, p, q, any);
        c -= 3;
        break;
    case 2:
        orv_pk_dense_cols<V, WITH_Q, ANY, L, 2>(data, c, off, p, q, any);
        c -= 2;
        break;
    case 1:
        orv_pk_dense_cols<V, WITH_Q, ANY, L, 1>(data, c, off, p, q, any);
        c -= 1;
        break;
    default:
        break;
    }
    if constexpr (ORDERED)
        orv_pk_in_order<V, L>(p);
    if constexpr (K > 0) {
#pragma GCC unroll 4
        for (; c >= 0; c -= 4) {
            orv_pk_dense_cols<V, WITH_Q, ANY, L, 4>(data, c, off, p, q, any);
            if constexpr (ORDERED)
                orv_pk_in_order<V, L>(p);
        }
    } else {
        for (; c >= 0; c -= 4)
            orv_pk_dense_cols<V, WITH_Q, ANY, L, 4>(data, c, off, p, q, any);
    }
    out_p += off;
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        orv_pk_put<V, STREAM>(out_p + l * V::W, p[l], stream);
    if constexpr (WITH_Q) {
        out_q += off;
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            orv_pk_put<V, STREAM>(out_q + l * V::W, q[l], stream);
    }
}

/* The steps of U vecs of k = K columns from off while a whole one fits;
 * the offset reached. A function of its own: inlined into the run, the
 * pointers stayed in registers only if each moved by itself (ten adds a
 * step at 8 columns; with one offset added to each, six of the eight lived
 * on the stack). Alone, they stay in registers with one offset for all. */
template <class V, bool WITH_Q, bool STREAM, int U, int K>
[[gnu::noinline]] size_t orv_pk_fixed_steps(const orv_pk_job_t &j, size_t off, size_t n, bool stream)
{
    constexpr size_t S = V::W * U;
    typename V::vec any = V::zero();
    const orv_byte_t *cols[K];
#pragma GCC unroll 16
    for (int c = 0; c < K; c++)
        cols[c] = j.data[c];
    orv_byte_t *const p = j.out_p;
    orv_byte_t *const q = j.out_q;
    for (; off + S <= n; off += S)
        orv_pk_dense_step<V, WITH_Q, false, STREAM, U, K>(cols, K, p, q, off, any, stream);
    return off;
}

/* The steps of U vecs from off while a whole one fits: on the loop of k's
 * width when k is one of K to ORV_PK_FIXED_MAX, else (and for K = 0) on
 * the general loop; the offset reached. */
template <class V, bool WITH_Q, bool STREAM, int U, int K>
size_t orv_pk_dense_steps(const orv_pk_job_t &j, size_t off, size_t n, bool stream)
{
    if constexpr (K > 0 && K <= ORV_PK_FIXED_MAX) {
        if (j.k != K)
            return orv_pk_dense_steps<V, WITH_Q, STREAM, U, K + 1>(j, off, n, stream);
        return orv_pk_fixed_steps<V, WITH_Q, STREAM, U, K>(j, off, n, stream);
    } else if constexpr (K == ORV_PK_FIXED_WIDE) {
        if (j.k != K)
            return orv_pk_dense_steps<V, WITH_Q, STREAM, U, 0>(j, off, n, stream);
        return orv_pk_fixed_steps<V, WITH_Q, STREAM, U, K>(j, off, n, stream);
    } else {
        constexpr size_t S = V::W * U;
        typename V::vec any = V::zero();
        for (; off + S <= n; off += S)
            orv_pk_dense_step<V, WITH_Q, false, STREAM, U, 0>(j.data, j.k, j.out_p, j.out_q, off, any, stream);
        return off;
    }
}

template <class V, bool WITH_Q, bool STREAM, int U> bool orv_pk_dense_run(const orv_pk_job_t &j, size_t n)
{
    const bool stream = ORV_PK_ONE_STORE_LOOP && orv_pk_streams<V>(j.k, n, WITH_Q);
    constexpr size_t S = V::W * U;
    typename V::vec any = V::zero();
    bool zero = true;
    size_t off = 0;
    /* A look at each column's first vec: data that is not all zeros most
     * often shows it there, and then no step carries the zero test (the
     * first would run on the general loop). */
    if (n >= V::W) {
        typename V::vec first = V::zero();
        for (int c = 0; c < j.k; c++)
            first = V::bor(first, V::load(j.data[c]));
        zero = V::is_zero(first);
    }
    /* Once a non-zero byte is seen the data's OR is dropped. */
    for (; zero && off + S <= n; off += S) {
        orv_pk_dense_step<V, WITH_Q, true, STREAM, U, 0>(j.data, j.k, j.out_p, j.out_q, off, any, stream);
        zero = V::is_zero(any);
    }
    /* The portable policies and the wide stripes keep the general loop,
     * but a wide XOR of ORV_PK_FIXED_WIDE columns where the policy keeps
     * the order; P and Q stream only from ORV_PK_STREAM_COLUMNS, a P at
     * any width. */
    constexpr bool wide_fixed = !WITH_Q && requires(typename V::vec v) { V::in_order(v); };
    constexpr int wide_from = wide_fixed ? ORV_PK_FIXED_WIDE : 0;
    constexpr int from = V::W < 16                                                      ? 0
                         : U == 2 * V::U                                                ? wide_from
                         : STREAM && WITH_Q && ORV_PK_FIXED_MIN < ORV_PK_STREAM_COLUMNS ? ORV_PK_STREAM_COLUMNS
                                                                                        : ORV_PK_FIXED_MIN;
    off = orv_pk_dense_steps<V, WITH_Q, STREAM, U, from>(j, off, n, stream);
    for (; off < n; off += V::W)
        orv_pk_dense_step<V, WITH_Q, true, STREAM, 1, 0>(j.data, j.k, j.out_p, j.out_q, off, any, stream);
    return zero && V::is_zero(any);
}

/* The step of a full encode's run: twice the policy's from
 * ORV_PK_WIDE_COLUMNS; a P+Q kept in the caches the policy's
 * pq_cached_vecs where it gives them. */
template <class V, bool WITH_Q, bool STREAM> bool orv_pk_dense_width(const orv_pk_job_t &j, size_t n)
{
    if (j.k >= ORV_PK_WIDE_COLUMNS)
        return orv_pk_dense_run<V, WITH_Q, STREAM, 2 * V::U>(j, n);
    if constexpr (WITH_Q && !STREAM && requires { V::pq_cached_vecs; }) {
        /* Only the single store loop comes here for a streamed run too. */
        if (!ORV_PK_ONE_STORE_LOOP || !orv_pk_streams<V>(j.k, n, true))
            return orv_pk_dense_run<V, WITH_Q, STREAM, V::pq_cached_vecs>(j, n);
    }
    return orv_pk_dense_run<V, WITH_Q, STREAM, V::U>(j, n);
}

template <class V, orv_pk_op_t OP> orv_pk_result_t orv_pk_stripe(const orv_pk_job_t &j, size_t n);

template <class V, bool WITH_Q> orv_pk_result_t orv_pk_dense_encode(const orv_pk_job_t &j, size_t n)
{
    if constexpr (ORV_PK_COMPACT) {
        return orv_pk_stripe<V, WITH_Q ? ORV_PK_PQ : ORV_PK_XOR>(j, n);
    } else {
        orv_pk_result_t r{};
        r.p_match = r.q_match = r.x_zero = r.y_zero = true;
        if constexpr (requires { V::stream_fence(); }) {
            /* orv_pk_streams written out: the call laid out the Release
             * build's code otherwise. */
            const size_t stripe = n * (j.k + (WITH_Q ? 2 : 1));
            if (WITH_Q ? j.k >= ORV_PK_STREAM_COLUMNS && stripe >= ORV_PK_STREAM_MIN
                       : (j.k >= ORV_PK_STREAM_COLUMNS && stripe >= orv_pk_stream_xor_wide<V>()) ||
                             stripe >= ORV_PK_STREAM_XOR_MIN) {
                r.data_zero = orv_pk_dense_width<V, WITH_Q, !ORV_PK_ONE_STORE_LOOP>(j, n);
                V::stream_fence();
                return r;
            }
        }
        r.data_zero = orv_pk_dense_width<V, WITH_Q, false>(j, n);
        return r;
    }
}

template <class V, orv_pk_op_t OP> orv_pk_result_t orv_pk_stripe(const orv_pk_job_t &j, size_t n)
{
    if constexpr ((OP == ORV_PK_XOR || OP == ORV_PK_PQ) && !ORV_PK_COMPACT) {
        if (j.k >= 1 && orv_pk_dense(j, OP == ORV_PK_PQ))
            return orv_pk_dense_encode<V, OP == ORV_PK_PQ>(j, n);
    }
    constexpr size_t S = V::W * V::U;
    orv_pk_acc<V> acc;
    acc.data_or = acc.p_diff = acc.q_diff = acc.x_or = acc.y_or = V::zero();
    typename V::mul_t coeff[2] = {};
    if constexpr (OP == ORV_PK_DECODE) {
        coeff[0] = V::mul_coef(j.p_coeff);
        coeff[1] = V::mul_coef(j.q_coeff);
    }
    size_t off = 0;
    for (; off + S <= n; off += S)
        orv_pk_stripe_step<V, OP, V::U>(j, off, acc, coeff);
    for (; off < n; off += V::W)
        orv_pk_stripe_step<V, OP, 1>(j, off, acc, coeff);

    orv_pk_result_t r;
    r.data_zero = V::is_zero(acc.data_or);
    r.p_match = V::is_zero(acc.p_diff);
    r.q_match = V::is_zero(acc.q_diff);
    r.x_zero = V::is_zero(acc.x_or);
    r.y_zero = V::is_zero(acc.y_or);
    return r;
}

template <class V> orv_pk_result_t orv_pk_run(orv_pk_op_t op, const orv_pk_job_t *j, size_t n)
{
    switch (op) {
    case ORV_PK_XOR:
        return orv_pk_stripe<V, ORV_PK_XOR>(*j, n);
    case ORV_PK_PQ:
        return orv_pk_stripe<V, ORV_PK_PQ>(*j, n);
    case ORV_PK_COMPARE:
        return orv_pk_stripe<V, ORV_PK_COMPARE>(*j, n);
    default:
        break;
    }
    if constexpr (V::has_mul) {
        if (op == ORV_PK_PQ_COLS)
            return orv_pk_stripe<V, ORV_PK_PQ_COLS>(*j, n);
        if (op == ORV_PK_DECODE)
            return orv_pk_stripe<V, ORV_PK_DECODE>(*j, n);
    }
    return orv_pk_result_t{};
}

template <class V>
void orv_pk_mul_add_entry(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3,
                          orv_byte_t *r4, size_t n)
{
    if constexpr (V::has_mul)
        orv_pk_mul_add<V>(r1, r2, a, r3, r4, n);
}

template <class V> bool orv_pk_xor_dense(const orv_pk_job_t *j, size_t n)
{
    return orv_pk_dense_encode<V, false>(*j, n).data_zero;
}

/* The dense XOR from the caller's arrays, their pointers advanced after
 * it: the widths without a loop of their own, and data whose first vecs
 * are all zeros. Whether the data was all zeros. */
template <class V> [[gnu::noinline]] bool orv_pk_xor_arrays_dense(int k, orv_byte_t **data, orv_byte_t **code, size_t n)
{
    orv_byte_t *const out = code[0];
    orv_pk_job_t j = orv_pk_stripe_job(k, data, nullptr, nullptr, nullptr);
    j.out_p = out;
    const bool zero = orv_pk_dense_encode<V, false>(j, n).data_zero;
    for (int c = 0; c < k; c++)
        data[c] += n;
    code[0] = out + n;
    return zero;
}

/* Columns FROM down to TO of one step of L vecs, added to p. */
template <class V, int L, int FROM, int TO>
[[gnu::always_inline]] inline void orv_pk_xor_add_columns(const orv_byte_t *const *cols, size_t off,
                                                          typename V::vec *p)
{
#pragma GCC unroll 8
    for (int c = FROM; c >= TO; c--) {
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            p[l] = V::bxor(p[l], V::load(cols[c] + off + l * V::W));
    }
}

/* One step of L vecs of a K-column XOR whose parity stays in the caches:
 * each column's L vecs in turn, from the last column down, the columns
 * unrolled and kept apart, for policies that give xor_by_column (the
 * compiler, left to itself, interleaved their vecs). */
template <class V, int K, int L>
[[gnu::always_inline]] inline void orv_pk_xor_columns_step(const orv_byte_t *const *cols, orv_byte_t *out,
                                                           size_t off)
{
    typename V::vec p[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        p[l] = V::load(cols[K - 1] + off + l * V::W);
    __asm__ volatile("" ::: "memory");
#pragma GCC unroll 16
    for (int c = K - 2; c >= 0; c--) {
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            p[l] = V::bxor(p[l], V::load(cols[c] + off + l * V::W));
        __asm__ volatile("" ::: "memory");
    }
    orv_pk_put_vecs<V, false, L>(out + off, p, false);
}

/* Whether a K-column XOR kept in the caches takes orv_pk_xor_columns_step:
 * policies that give xor_by_column, from that many columns. */
template <class V, int K> constexpr bool orv_pk_xor_by_column()
{
    if constexpr (requires { V::xor_by_column; })
        return K >= V::xor_by_column;
    else
        return false;
}

/* One step of L vecs of a K-column XOR whose parity stays in the caches,
 * for policies with a three-input XOR (xor3): the last column starts the
 * sums and the others follow two at a time, one instruction a vec for
 * each pair. */
template <class V, int K, int L>
[[gnu::always_inline]] inline void orv_pk_xor3_step(const orv_byte_t *const *cols, orv_byte_t *out, size_t off)
{
    typename V::vec p[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        p[l] = V::load(cols[K - 1] + off + l * V::W);
#pragma GCC unroll 8
    for (int c = K - 2; c >= 1; c -= 2) {
#pragma GCC unroll 8
        for (int l = 0; l < L; l++)
            p[l] = V::xor3(p[l], V::load(cols[c] + off + l * V::W), V::load(cols[c - 1] + off + l * V::W));
    }
    if constexpr (K % 2 == 0)
        orv_pk_xor_add_columns<V, L, 0, 0>(cols, off, p);
    orv_pk_put_vecs<V, false, L>(out + off, p, false);
}

/* The vecs a step of a K-column XOR kept in the caches takes on a step
 * of its own: the policy's xor_column_vecs where it reads the columns in
 * turn (orv_pk_xor_columns_step), its xor3_vecs up to xor3_columns
 * (orv_pk_xor3_step); 0 where the dense steps serve. */
template <class V, int K> constexpr int orv_pk_xor_cached_vecs()
{
    if constexpr (orv_pk_xor_by_column<V, K>())
        return V::xor_column_vecs;
    else if constexpr (requires { V::xor3_columns; })
        return K <= V::xor3_columns ? V::xor3_vecs : 0;
    else
        return 0;
}

/* The vecs a step of a K-column XOR kept in the caches takes from the
 * policy's xor3_wide_from bytes a column on, where its sources come from
 * the second-level cache: the policy's xor3_wide_vecs up to xor3_columns,
 * else 0 (the steps of orv_pk_xor_cached_vecs at every size). */
template <class V, int K> constexpr int orv_pk_xor3_wide_vecs()
{
    if constexpr (requires { V::xor3_wide_vecs; })
        return orv_pk_xor_cached_vecs<V, K>() > 0 && !orv_pk_xor_by_column<V, K>() ? V::xor3_wide_vecs : 0;
    else
        return 0;
}

/* The steps of L vecs of a K-column XOR kept in the caches from off on;
 * the offset reached. The offset is hidden from the compiler each step: it
 * otherwise moved every column's pointer on by itself (K + 1 adds a step),
 * where the loads can take the pointer and the offset as they are (at 8
 * columns of 16 KiB 4% of the speed, at 4 of 16 KiB 2%). */
template <class V, int K, int L>
[[gnu::always_inline]] inline size_t orv_pk_xor_cached_steps(const orv_byte_t *const *cols, orv_byte_t *out,
                                                             size_t n, size_t off)
{
    for (; off + V::W * L <= n; off += V::W * L) {
        if constexpr (orv_pk_xor_by_column<V, K>())
            orv_pk_xor_columns_step<V, K, L>(cols, out, off);
        else
            orv_pk_xor3_step<V, K, L>(cols, out, off);
        __asm__("" : "+r"(off));
    }
    return off;
}

/* How far ahead of its loads an XOR of K columns whose parity streams
 * asks for its sources: the policy's xor_stream_prefetch from
 * ORV_PK_FIXED_MAX columns, else 0 (no hints; the processor's own
 * prefetchers alone). */
template <class V, int K> constexpr size_t orv_pk_xor_stream_prefetch()
{
    if constexpr (requires { V::xor_stream_prefetch; })
        return K >= ORV_PK_FIXED_MAX ? V::xor_stream_prefetch : 0;
    else
        return 0;
}

/* Whether a K-column XOR whose parity streams stores each step's parity
 * late, halfway through the next step's loads (orv_pk_xor_late_steps):
 * policies that give xor_stream_late, and ask for no source ahead. */
template <class V, int K> constexpr bool orv_pk_xor_stream_late()
{
    if constexpr (requires { V::xor_stream_late; })
        return V::xor_stream_late && orv_pk_xor_stream_prefetch<V, K>() == 0;
    else
        return false;
}

/* One step of U vecs of a K-column XOR whose parity streams, from the
 * last column down. With LATE the step before's sums (held in prev) are
 * stored after the first half of the columns' loads, so those loads issue
 * before the stores; this step's sums go to prev either way. */
template <class V, int K, bool STREAM, bool LATE>
[[gnu::always_inline]] inline void orv_pk_xor_late_step(const orv_byte_t *const *cols, orv_byte_t *out, size_t off,
                                                        typename V::vec *prev, bool stream)
{
    constexpr int L = V::U;
    constexpr size_t S = V::W * L;
    typename V::vec p[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        p[l] = V::load(cols[K - 1] + off + l * V::W);
    orv_pk_xor_add_columns<V, L, K - 2, K / 2>(cols, off, p);
    if constexpr (LATE)
        orv_pk_put_vecs<V, STREAM, L>(out + off - S, prev, stream);
    orv_pk_xor_add_columns<V, L, K / 2 - 1, 0>(cols, off, p);
#pragma GCC unroll 8
    for (int l = 0; l < L; l++)
        prev[l] = p[l];
}

/* The whole steps of U vecs of a K-column XOR whose parity streams, each
 * step's parity stored late (orv_pk_xor_late_step); the offset reached,
 * every step's parity stored. */
template <class V, int K, bool STREAM>
[[gnu::always_inline]] inline size_t orv_pk_xor_late_steps(const orv_byte_t *const *cols, orv_byte_t *out, size_t n,
                                                           bool stream)
{
    constexpr int L = V::U;
    constexpr size_t S = V::W * L;
    if (n < S)
        return 0;
    typename V::vec prev[L];
    orv_pk_xor_late_step<V, K, STREAM, false>(cols, out, 0, prev, stream);
    size_t off = S;
    for (; off + S <= n; off += S)
        orv_pk_xor_late_step<V, K, STREAM, true>(cols, out, off, prev, stream);
    orv_pk_put_vecs<V, STREAM, L>(out + off - S, prev, stream);
    return off;
}

/* The dense XOR of K columns of n >= W bytes, every step on the loop of
 * K's width: the pointers go to registers once, and the job and the
 * width's branches are left out (at 4 columns of 1 KiB they were a third
 * of the call's instructions). STREAM (or stream, with
 * ORV_PK_ONE_STORE_LOOP) writes the parity past the caches and fences it.
 * The arrays' pointers are advanced here, from the registers: after a
 * stripe past the second-level cache the caller would read them from the
 * third level again to move them. When each
 * column's first vec is all zeros the dense XOR's zero test takes the
 * steps instead. WIDE: the cached steps of orv_pk_xor3_wide_vecs. Whether
 * the data was all zeros. */
template <class V, int K, bool STREAM, bool WIDE = false>
[[gnu::noinline]] bool orv_pk_xor_narrow_k(orv_byte_t **data, orv_byte_t **code, size_t n, bool stream)
{
    constexpr size_t S = V::W * V::U;
    const orv_byte_t *cols[K];
    typename V::vec first = V::zero();
#pragma GCC unroll 16
    for (int c = 0; c < K; c++) {
        cols[c] = data[c];
        /* Each pointer a register of its own: the array read as vectors
         * for the advance below cost the loop an add a step, a column
         * pointer taken out of the vector. */
        __asm__("" : "+r"(cols[c]));
        first = V::bor(first, V::load(cols[c]));
    }
    if (V::is_zero(first))
        return orv_pk_xor_arrays_dense<V>(K, data, code, n);
    orv_byte_t *const out = code[0];
    typename V::vec any = V::zero();
    size_t off = 0;
    constexpr int LC = WIDE ? orv_pk_xor3_wide_vecs<V, K>() : orv_pk_xor_cached_vecs<V, K>();
    if constexpr (!STREAM && LC > 0) {
        if (!stream)
            off = orv_pk_xor_cached_steps<V, K, LC>(cols, out, n, off);
    }
    /* Each step asks for every line of its columns D bytes on; the last D
     * bytes take the plain steps. */
    constexpr size_t D = orv_pk_xor_stream_prefetch<V, K>();
    if constexpr (D > 0) {
        if (STREAM || stream)
            for (; off + S + D <= n; off += S) {
#pragma GCC unroll 16
                for (int c = 0; c < K; c++) {
#pragma GCC unroll 8
                    for (int l = 0; l < V::U; l++)
                        V::prefetch(cols[c] + off + D + l * V::W);
                }
                orv_pk_dense_step<V, false, false, STREAM, V::U, K>(cols, K, out, nullptr, off, any, stream);
            }
    }
    constexpr bool LATE = orv_pk_xor_stream_late<V, K>();
    if constexpr (LATE) {
        if (STREAM || stream)
            off = orv_pk_xor_late_steps<V, K, STREAM>(cols, out, n, stream);
    }
    if constexpr (!(STREAM && LATE)) {
        for (; off + S <= n; off += S)
            orv_pk_dense_step<V, false, false, STREAM, V::U, K>(cols, K, out, nullptr, off, any, stream);
    }
    for (; off < n; off += V::W)
        orv_pk_dense_step<V, false, false, STREAM, 1, K>(cols, K, out, nullptr, off, any, stream);
    if constexpr (requires { V::stream_fence(); }) {
        if (STREAM || stream)
            V::stream_fence();
    }
    /* Stores of what the registers hold, no load: the arrays' lines may
     * be gone from the caches by now, and a store that misses waits in
     * the store buffer, where a load would hold the call's end. */
#pragma GCC unroll 16
    for (int c = 0; c < K; c++)
        data[c] = (orv_byte_t *)cols[c] + n;
    code[0] = out + n;
    return false;
}

/* K columns (ORV_PK_FIXED_MIN to ORV_PK_FIXED_MAX) on the loop of K's
 * width, its parity streamed where orv_pk_streams says: taking the
 * streamed stripes too leaves the job, the general run and their code and
 * data out of an 8-column call whose sources overflow the second-level
 * cache. n >= W; whether the data was all zeros. */
template <class V, int K>
[[gnu::always_inline]] inline bool orv_pk_xor_narrow(orv_byte_t **data, orv_byte_t **code, size_t n)
{
    static_assert(K >= ORV_PK_FIXED_MIN && K <= ORV_PK_FIXED_MAX, "a width with a loop of its own");
    if constexpr (requires { V::stream_fence(); }) {
        if (orv_pk_streams<V>(K, n, false)) {
            if constexpr (ORV_PK_ONE_STORE_LOOP)
                return orv_pk_xor_narrow_k<V, K, false>(data, code, n, true);
            else
                return orv_pk_xor_narrow_k<V, K, true>(data, code, n, false);
        }
    }
    /* The wide steps on a loop of their own: the narrow steps' loop stays
     * as it was for the small stripes, whose call is some 30 ns. */
    if constexpr (orv_pk_xor3_wide_vecs<V, K>() > 0) {
        if (n >= V::xor3_wide_from)
            return orv_pk_xor_narrow_k<V, K, false, true>(data, code, n, false);
    }
    return orv_pk_xor_narrow_k<V, K, false>(data, code, n, false);
}

/* The table's xor_arrays entry of width K (k itself for the last, which
 * takes every wider k): the narrow loop of K's width where the policy has
 * one (SIMD, 2 to ORV_PK_FIXED_MAX columns), else the dense XOR; the
 * pointers advanced either way. An entry for each width, so the call
 * reaches the loop with no choice of width on its way (a jump through a
 * table and one more jump, at 4 columns of 1 KiB). */
template <class V, int K> bool orv_pk_xor_arrays(int k, orv_byte_t **data, orv_byte_t **code, size_t n)
{
    if constexpr (V::W >= 16 && !ORV_PK_COMPACT && K >= ORV_PK_FIXED_MIN && K <= ORV_PK_FIXED_MAX) {
        if (__builtin_expect(n >= V::W, 1))
            return orv_pk_xor_narrow<V, K>(data, code, n);
    }
    return orv_pk_xor_arrays_dense<V>(k, data, code, n);
}

/* Policy V's xor_arrays entries, one for each width: the last takes every
 * k past the narrow loops'. */
template <class V, typename W = std::make_integer_sequence<int, ORV_PK_XOR_WIDTHS>> struct orv_pk_xor_widths;
template <class V, int... K> struct orv_pk_xor_widths<V, std::integer_sequence<int, K...>> {
    static constexpr orv_pk_xor_arrays_fn entries[ORV_PK_XOR_WIDTHS] = {&orv_pk_xor_arrays<V, K>...};
};

/* The kernel table of policy V. */
template <class V> constexpr orv_pk_kernels_t orv_pk_table(const char *name)
{
    return orv_pk_kernels_t{name,
                            V::W,
                            &orv_pk_xor<V>,
                            V::has_mul ? &orv_pk_mul_add_entry<V> : nullptr,
                            &orv_pk_is_zero<V>,
                            &orv_pk_run<V>,
                            &orv_pk_xor_dense<V>,
                            orv_pk_xor_widths<V>::entries};
}

} // namespace
