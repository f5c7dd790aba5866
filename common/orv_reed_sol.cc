/*
 * Reed-Solomon module: start and stop, and the front ends of the stripe
 * operations. A front end checks the request (a refused request touches
 * no buffer and no pointer), handles the one-column cases, and cuts the
 * range at 128-byte boundaries of its reference buffer: the misaligned
 * head and tail go to the byte-wise kernel, the aligned body to the
 * aligned kernel; when the buffers disagree modulo 128, or use_unaligned
 * is set, the byte-wise kernel takes the whole range. The kernels advance
 * the arrays' pointers piece by piece.
 */
#include "common/orv_reed_sol.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_parity_kernel.h"
#include "common/orv_stat_counter.h"
#include "common/orv_sys_simd.h"

orv_bool_t orv_reed_sol_initted;
orv_bool_t orv_i386_reed_sol_use_xor;
orv_bool_t orv_i386_reed_sol_use_mul;
orv_bool_t orv_amd64_reed_sol_use_xor;
orv_bool_t orv_amd64_reed_sol_use_mul;

constinit orv_stat_set<orv_reed_sol_stats_t> orv_reed_sol_stats{};

/* The RAID-5 full encodes of the direct path, counted once: a read adds
 * them to the front end's counters and to the kernel's, which count the
 * same calls and bytes (half the counting on a call of some 30 ns). */
typedef struct orv_reed_sol_direct_stats_s {
    orv_uint64_t r5_full_encode_calls;
    orv_uint64_t r5_full_encode_bytes;
} orv_reed_sol_direct_stats_t;
static constinit orv_stat_set<orv_reed_sol_direct_stats_t> orv_reed_sol_direct_stats{};

/* The SIMD table of the XOR encode's direct path, chosen at start (null:
 * the portable kernels, through the general path, or the module stopped). */
static const orv_pk_kernels_t *orv_reed_sol_xor_kernels;

/* A RAID-6 stripe has at most this many data columns: g^255 = g^0. */
static constexpr int ORV_REED_SOL_MAX_K = 255;
/* From this many bytes of data the XOR encode's direct path asks for the
 * kernel's first step ahead: the first-level cache of the processors
 * measured. A smaller stripe's sources are in that cache, where the hints
 * only took load slots (two a column were 2% of a call of 4 columns of
 * 1 KiB); past it they gained 8 columns of 16 KiB one to two hundredths. */
static constexpr orv_uint64_t ORV_REED_SOL_PREFETCH_FROM = 48 << 10;
/* Up to this many data columns the small-encode gather list stays on the
 * stack. */
static constexpr int ORV_REED_SOL_STACK_K = 16;

#if !defined(__x86_64__)
const orv_pk_kernels_t *orv_reed_sol_simd_kernels(bool) { return nullptr; }
#endif

void orv_reed_sol_stats_read(orv_reed_sol_stats_t *out)
{
    orv_stat_read(&orv_reed_sol_stats, out);
    orv_reed_sol_direct_stats_t direct;
    orv_stat_read(&orv_reed_sol_direct_stats, &direct);
    out->common_r5_full_encode_calls += direct.r5_full_encode_calls;
    out->common_r5_full_encode_bytes += direct.r5_full_encode_bytes;
    out->generic_r5_full_encode_calls += direct.r5_full_encode_calls;
    out->generic_r5_full_encode_bytes += direct.r5_full_encode_bytes;
}

orv_status_t orv_reed_sol_init(void)
{
    const orv_status_t st = orv_galois_init();
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "reed_sol: could not initialize galois module: ~E\n", st);
        return st;
    }
    orv_i386_reed_sol_use_xor = orv_i386_reed_sol_use_mul = ORV_FALSE;
    orv_amd64_reed_sol_use_xor = orv_amd64_reed_sol_use_mul = ORV_FALSE;
#if defined(__x86_64__)
    orv_amd64_reed_sol_detect_cpu(nullptr, nullptr, nullptr);
#else
    orv_generic_reed_sol_detect_cpu(nullptr, nullptr, nullptr);
#endif
    orv_reed_sol_xor_kernels = orv_reed_sol_simd_kernels(false);
    orv_reed_sol_initted = ORV_TRUE;
    orv_stat_zero(&orv_reed_sol_stats);
    orv_stat_zero(&orv_reed_sol_direct_stats);
    return ORV_OK;
}

void orv_reed_sol_shutdown(void)
{
    ORV_ASSERT(orv_reed_sol_initted);
    orv_galois_shutdown();
    orv_reed_sol_xor_kernels = nullptr;
    orv_reed_sol_initted = ORV_FALSE;
}

void orv_reed_sol_decode_coeffs(int x, int y, orv_byte_t *p_coeff, orv_byte_t *q_coeff)
{
    const orv_byte_t inv_gx = orv_galois_power2((orv_byte_t)(255 - x));
    if (x == y) {
        *p_coeff = 0;
        *q_coeff = inv_gx;
        return;
    }
    const orv_byte_t a = orv_galois_power2((orv_byte_t)(y - x));
    const orv_byte_t b = orv_galois_inverse(a ^ 1);
    *p_coeff = orv_galois_multiply(a, b);
    *q_coeff = orv_galois_multiply(inv_gx, b);
}

/* ---- the alignment split ---- */

/* Whether every present pointer of an array (which may be absent) lies at
 * ref's offset modulo 128. */
static bool orv_reed_sol_agree(const orv_byte_t *ref, orv_byte_t *const *ptrs, int count)
{
    if (ptrs != nullptr)
        for (int i = 0; i < count; i++)
            if (!orv_galois_same_offset(ref, ptrs[i]))
                return false;
    return true;
}

/* Runs piece(aligned, n) over the split of size bytes at ref (whole and
 * byte-wise when !split); the first failing piece's status ends it. */
template <class F> static orv_status_t orv_reed_sol_pieces(const orv_byte_t *ref, bool split, size_t size, F piece)
{
    if (!split)
        return piece(false, size);
    const orv_galois_split_t s = orv_galois_split(ref, size);
    orv_status_t st = ORV_OK;
    if (s.head != 0)
        st = piece(false, s.head);
    if (st == ORV_OK && s.body != 0)
        st = piece(true, s.body);
    if (st == ORV_OK && s.tail != 0)
        st = piece(false, s.tail);
    return st;
}

/* Compare zero without counting a front-end call: the zero tests inside
 * the other operations. */
static orv_status_t orv_reed_sol_zero_test(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero)
{
    bool zero = true;
    const orv_status_t st = orv_reed_sol_pieces(buf, true, size, [&](bool aligned, size_t n) {
        orv_bool_t z = ORV_TRUE;
        orv_status_t s = ORV_OK;
        if (zero) {
#if defined(__x86_64__)
            s = aligned ? orv_i386_reed_sol_compare_zero_aligned(buf, n, &z)
                        : orv_generic_reed_sol_compare_zero_unaligned(buf, n, &z);
#else
            s = aligned ? orv_generic_reed_sol_compare_zero_aligned(buf, n, &z)
                        : orv_generic_reed_sol_compare_zero_unaligned(buf, n, &z);
#endif
        }
        zero = zero && z;
        buf += n;
        return s;
    });
    *buf_is_zero = zero;
    return st;
}

orv_status_t orv_reed_sol_compare_zero(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero)
{
    ORV_ASSERT(orv_reed_sol_initted);
    if (buf == nullptr || buf_is_zero == nullptr)
        return ORV_E_INVAL;
    ORV_REED_SOL_STAT_COUNT(common_compare_zero, size);
    return orv_reed_sol_zero_test(buf, size, buf_is_zero);
}

/* The shape of a stripe request: arrays present, k within range. */
static orv_status_t orv_reed_sol_check_stripe(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs)
{
    if (!ORV_GALOIS_REQUIRE(data_ptrs != nullptr && code_ptrs != nullptr))
        return ORV_E_INVAL;
    if (k < 1 || (m == 2 && k > ORV_REED_SOL_MAX_K))
        return ORV_E_INVAL;
    return ORV_OK;
}

/* ---- encoding ---- */

/* The direct path of a RAID-5 full encode: every data block present, each
 * and P and the size a multiple of the SIMD table's vector, the size not
 * zero. The general path would count the same two calls and bytes (and
 * take blocks that agree modulo 128 through the table too); this one reads
 * the pointers once, counts the call once for both (a stats read adds it
 * to each) and hands the arrays to the table's entry of k's width, which
 * advances them from its registers
 * (after a stripe past the second-level cache the front end would read
 * the arrays from the third level again to move them). It also takes
 * blocks at different offsets from a 128-byte boundary (a 64-byte aligned
 * one among page-aligned ones, say), which the general path hands to the
 * portable unaligned kernel, some twelve times slower. False when it does
 * not apply. k >= 1 and the arrays present. */
[[gnu::always_inline]] static inline bool orv_reed_sol_r5_direct(int k, orv_byte_t **data_ptrs,
                                                                 orv_byte_t **code_ptrs, size_t size,
                                                                 orv_bool_t *data_is_zero)
{
    const orv_pk_kernels_t *kt = orv_reed_sol_xor_kernels;
    if (__builtin_expect(kt == nullptr, 0))
        return false;
    uintptr_t addr = size;
    for (int c = 0; c < k; c++) {
        if (__builtin_expect(data_ptrs[c] == nullptr, 0))
            return false;
        addr |= (uintptr_t)data_ptrs[c];
    }
    const orv_uint64_t bytes = (orv_uint64_t)size * k;
    /* The kernel's first step, asked for now: its misses overlap those of
     * the front end's own code and data below, which a stripe past the
     * second-level cache pushes out on every call. */
    if (__builtin_expect(bytes >= ORV_REED_SOL_PREFETCH_FROM, 1))
        for (int c = 0; c < k; c++) {
            __builtin_prefetch(data_ptrs[c]);
            __builtin_prefetch(data_ptrs[c] + 64);
        }
    const orv_byte_t *p = code_ptrs[0];
    addr |= (uintptr_t)p;
    /* a power of two: no division */
    if (__builtin_expect(p == nullptr || size == 0 || (addr & (kt->align - 1)) != 0, 0))
        return false;
    orv_stat_count(&orv_reed_sol_direct_stats, &orv_reed_sol_direct_stats_t::r5_full_encode_calls,
                   &orv_reed_sol_direct_stats_t::r5_full_encode_bytes, bytes);
    /* The platform's bracketing itself, not through the Galois module's
     * wrappers: each is a jump to it, one more code line to fetch. */
    orv_sys_simd_enter();
    const bool zero = orv_pk_xor_arrays_call(kt, k, data_ptrs, code_ptrs, size);
    orv_sys_simd_leave();
    if (data_is_zero != nullptr)
        *data_is_zero = zero;
    return true;
}

/* RAID-5 full encode off the direct path: the counters, the split and the
 * generic kernels. Out of line, so the direct path's caller saves no more
 * registers than it needs. */
[[gnu::noinline]] static orv_status_t orv_reed_sol_r5_general(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                              size_t size, orv_bool_t use_unaligned,
                                                              orv_bool_t *data_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(common_r5_full_encode, (orv_uint64_t)size * orv_pk_present(data_ptrs, k));
    const orv_byte_t *p = code_ptrs[0];
    if (p == nullptr)
        return ORV_E_INVAL;
    const bool split = !use_unaligned && orv_reed_sol_agree(p, data_ptrs, k);
    bool zero = true;
    const orv_status_t st = orv_reed_sol_pieces(p, split, size, [&](bool aligned, size_t n) {
        orv_bool_t z = ORV_TRUE;
        const orv_status_t s = aligned ? orv_generic_reed_sol_r5_full_encode_aligned(k, data_ptrs, code_ptrs, n, &z)
                                       : orv_generic_reed_sol_r5_full_encode_unaligned(k, data_ptrs, code_ptrs, n, &z);
        zero = zero && z;
        return s;
    });
    if (data_is_zero != nullptr)
        *data_is_zero = zero;
    return st;
}

/* RAID-5 full encode over k >= 0 columns (the small encode passes its
 * gather list). */
static inline orv_status_t orv_reed_sol_r5_full_encode(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                       size_t size, orv_bool_t use_unaligned,
                                                       orv_bool_t *data_is_zero)
{
    if (!use_unaligned && k >= 1 && orv_reed_sol_r5_direct(k, data_ptrs, code_ptrs, size, data_is_zero))
        return ORV_OK;
    return orv_reed_sol_r5_general(k, data_ptrs, code_ptrs, size, use_unaligned, data_is_zero);
}

/* Copies data block 0 into the present parity blocks of a one-column
 * RAID-6 stripe (P = Q = D0). */
static void orv_reed_sol_r6_copy_column(const orv_byte_t *d0, orv_byte_t *p, orv_byte_t *q, size_t size)
{
    if (p != nullptr)
        memmove(p, d0, size);
    if (q != nullptr)
        memmove(q, d0, size);
}

[[gnu::noinline]] static orv_status_t orv_reed_sol_r6_full_encode(int k, orv_byte_t **data_ptrs,
                                                                  orv_byte_t **code_ptrs, size_t size,
                                                                  orv_bool_t use_unaligned, orv_bool_t *data_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(common_r6_full_encode, (orv_uint64_t)size * orv_pk_present(data_ptrs, k));
    if (!orv_galois_require(code_ptrs[1] != nullptr, "code_ptrs[1] != ((void *)0)", ORV_FILE_LINE))
        return ORV_E_INVAL;
    if (k == 1) {
        if (data_ptrs[0] == nullptr)
            return ORV_E_INVAL;
        orv_reed_sol_r6_copy_column(data_ptrs[0], code_ptrs[0], code_ptrs[1], size);
        orv_bool_t zero = ORV_FALSE;
        orv_reed_sol_zero_test(data_ptrs[0], size, &zero);
        if (data_is_zero != nullptr)
            *data_is_zero = zero;
        orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
        return ORV_OK;
    }
    const orv_byte_t *ref = code_ptrs[0] != nullptr ? code_ptrs[0] : code_ptrs[1];
    const bool split = !use_unaligned && orv_reed_sol_agree(ref, data_ptrs, k) && orv_reed_sol_agree(ref, code_ptrs, 2);
    bool zero = true;
    const orv_status_t st = orv_reed_sol_pieces(ref, split, size, [&](bool aligned, size_t n) {
        orv_bool_t z = ORV_TRUE;
#if defined(__x86_64__)
        const orv_status_t s = aligned ? orv_amd64_reed_sol_r6_full_encode_aligned(k, data_ptrs, code_ptrs, n, &z)
#else
        const orv_status_t s = aligned ? orv_generic_reed_sol_r6_full_encode_aligned(k, data_ptrs, code_ptrs, n, &z)
#endif
                                       : orv_generic_reed_sol_r6_full_encode_unaligned(k, data_ptrs, code_ptrs, n, &z);
        zero = zero && z;
        return s;
    });
    if (data_is_zero != nullptr)
        *data_is_zero = zero;
    return st;
}

/* The full encode's checks and every case off the direct path. */
[[gnu::noinline]] static orv_status_t orv_reed_sol_full_encode_checked(int k, int m, orv_byte_t **data_ptrs,
                                                                       orv_byte_t **code_ptrs, size_t size,
                                                                       orv_bool_t use_unaligned,
                                                                       orv_bool_t *data_is_zero)
{
    ORV_ASSERT(orv_reed_sol_initted);
    if (m != 1 && m != 2)
        return ORV_E_NOT_SUPPORTED;
    const orv_status_t st = orv_reed_sol_check_stripe(k, m, data_ptrs, code_ptrs);
    if (st != ORV_OK)
        return st;
    if (m == 2 && code_ptrs[1] != nullptr)
        return orv_reed_sol_r6_full_encode(k, data_ptrs, code_ptrs, size, use_unaligned, data_is_zero);
    if (m == 1) /* the direct path, tried first, declined it */
        return orv_reed_sol_r5_general(k, data_ptrs, code_ptrs, size, use_unaligned, data_is_zero);
    return orv_reed_sol_r5_full_encode(k, data_ptrs, code_ptrs, size, use_unaligned, data_is_zero);
}

/* A RAID-5 stripe the direct path takes goes there first, its code kept
 * together: a stripe past the second-level cache pushes the front end's
 * lines out on every call. The direct path's table is set only while the
 * module runs (cleared at its stop), so the started flag is read, and
 * asserted, on the checked path alone. */
orv_status_t orv_reed_sol_full_encode(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs, size_t size,
                                      orv_bool_t use_unaligned, orv_bool_t *data_is_zero)
{
    if (m == 1 && !use_unaligned && data_ptrs != nullptr && code_ptrs != nullptr && k >= 1 &&
        orv_reed_sol_r5_direct(k, data_ptrs, code_ptrs, size, data_is_zero))
        return ORV_OK;
    return orv_reed_sol_full_encode_checked(k, m, data_ptrs, code_ptrs, size, use_unaligned, data_is_zero);
}

/* Whether every column whose old block is present has its new block. */
static bool orv_reed_sol_old_has_new(int k, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs)
{
    if (old_data_ptrs != nullptr)
        for (int j = 0; j < k; j++)
            if (old_data_ptrs[j] != nullptr && new_data_ptrs[j] == nullptr)
                return false;
    return true;
}

/* RAID-5 rule: new P is the XOR of the old and new blocks and old P. */
static orv_status_t orv_reed_sol_r5_small_encode(int k, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                                 orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs, size_t size,
                                                 orv_bool_t use_unaligned)
{
    ORV_REED_SOL_STAT_COUNT(common_r5_small_encode,
                            size * orv_pk_rmw_blocks(k, 1, old_data_ptrs, new_data_ptrs, old_code_ptrs));
    if (!orv_galois_require(new_code_ptrs[0] != nullptr, "new_code_ptrs[0] != ((void *)0)", ORV_FILE_LINE))
        return ORV_E_INVAL;
    if (!orv_reed_sol_old_has_new(k, old_data_ptrs, new_data_ptrs))
        return ORV_E_INVAL;

    orv_byte_t *stack_list[2 * ORV_REED_SOL_STACK_K + 1];
    orv_byte_t **list = stack_list;
    const size_t list_bytes = (2 * (size_t)k + 1) * sizeof(orv_byte_t *);
    if (k > ORV_REED_SOL_STACK_K) {
        list = (orv_byte_t **)orv_malloc(list_bytes, ORV_MEM_POOL_ID__ORV_MAIN);
        if (list == nullptr)
            return ORV_E_NOMEM;
    }
    int count = 0;
    for (int j = 0; j < k; j++) {
        if (old_data_ptrs[j] != nullptr)
            list[count++] = old_data_ptrs[j];
        if (new_data_ptrs[j] != nullptr)
            list[count++] = new_data_ptrs[j];
    }
    if (old_code_ptrs[0] != nullptr)
        list[count++] = old_code_ptrs[0];
    orv_byte_t *parity[1] = {new_code_ptrs[0]};
    const orv_status_t st = orv_reed_sol_r5_full_encode(count, list, parity, size, use_unaligned, nullptr);
    if (list != stack_list)
        orv_free(list, list_bytes, ORV_MEM_POOL_ID__ORV_MAIN);
    if (st != ORV_OK)
        return st;
    orv_pk_advance_rmw(k, 1, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, size);
    return ORV_OK;
}

/* RAID-6 rule; old arrays may be absent (no old blocks). */
static orv_status_t orv_reed_sol_r6_small_encode(int k, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                                 orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs, size_t size,
                                                 orv_bool_t use_unaligned)
{
    ORV_REED_SOL_STAT_COUNT(common_r6_small_encode,
                            size * orv_pk_rmw_blocks(k, 2, old_data_ptrs, new_data_ptrs, old_code_ptrs));
    if (new_code_ptrs[1] == nullptr)
        return ORV_E_INVAL;
    if (k == 1) {
        if (new_code_ptrs[0] == nullptr || new_data_ptrs[0] == nullptr)
            return ORV_E_INVAL;
        orv_reed_sol_r6_copy_column(new_data_ptrs[0], new_code_ptrs[0], new_code_ptrs[1], size);
    } else {
        if (!orv_reed_sol_old_has_new(k, old_data_ptrs, new_data_ptrs))
            return ORV_E_INVAL;
        const orv_byte_t *ref = new_code_ptrs[0] != nullptr ? new_code_ptrs[0] : new_code_ptrs[1];
        const bool split = !use_unaligned && orv_reed_sol_agree(ref, old_data_ptrs, k) &&
                           orv_reed_sol_agree(ref, new_data_ptrs, k) && orv_reed_sol_agree(ref, old_code_ptrs, 2) &&
                           orv_reed_sol_agree(ref, new_code_ptrs, 2);
        return orv_reed_sol_pieces(ref, split, size, [&](bool aligned, size_t n) {
#if defined(__x86_64__)
            if (aligned)
                return orv_amd64_reed_sol_r6_small_encode_aligned(k, old_data_ptrs, new_data_ptrs, old_code_ptrs,
                                                                  new_code_ptrs, n);
#else
            if (aligned)
                return orv_generic_reed_sol_r6_small_compare_encode_aligned16(k, old_data_ptrs, new_data_ptrs,
                                                                              old_code_ptrs, new_code_ptrs, n, nullptr,
                                                                              nullptr);
#endif
            return orv_generic_reed_sol_r6_small_compare_encode_unaligned(
                k, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, n, nullptr, nullptr);
        });
    }
    orv_pk_advance_rmw(k, 2, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, size);
    return ORV_OK;
}

orv_status_t orv_reed_sol_small_encode(int k, int m, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                       orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs, size_t size,
                                       orv_bool_t use_unaligned)
{
    ORV_ASSERT(orv_reed_sol_initted);
    if (m != 1 && m != 2)
        return ORV_E_NOT_SUPPORTED;
    if (!ORV_GALOIS_REQUIRE(old_data_ptrs != nullptr && old_code_ptrs != nullptr))
        return ORV_E_INVAL;
    const orv_status_t st = orv_reed_sol_check_stripe(k, m, new_data_ptrs, new_code_ptrs);
    if (st != ORV_OK)
        return st;
    if (m == 2 && new_code_ptrs[1] != nullptr)
        return orv_reed_sol_r6_small_encode(k, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, size,
                                            use_unaligned);
    if (m == 2 && !orv_galois_require(old_code_ptrs[1] == nullptr, "old_code_ptrs[1] == ((void *)0)", ORV_FILE_LINE))
        return ORV_E_INVAL;
    return orv_reed_sol_r5_small_encode(k, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, size,
                                        use_unaligned);
}

/* ---- comparison ---- */

orv_status_t orv_reed_sol_compare_encode(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs, size_t size,
                                         orv_bool_t use_unaligned, orv_bool_t *matched)
{
    ORV_ASSERT(orv_reed_sol_initted);
    if (m != 2)
        return ORV_E_NOT_SUPPORTED;
    orv_status_t st = orv_reed_sol_check_stripe(k, m, data_ptrs, code_ptrs);
    if (st != ORV_OK)
        return st;
    ORV_REED_SOL_STAT_COUNT(common_r6_compare_encode,
                            (orv_uint64_t)size * (orv_pk_present(data_ptrs, k) + orv_pk_present(code_ptrs, 2)));
    const orv_byte_t *p = code_ptrs[0], *q = code_ptrs[1];
    if (matched == nullptr || q == nullptr)
        return ORV_E_INVAL;
    if (k == 1) {
        const orv_byte_t *d0 = data_ptrs[0];
        if (d0 == nullptr)
            return ORV_E_INVAL;
        *matched = (p == nullptr || memcmp(p, d0, size) == 0) && memcmp(q, d0, size) == 0;
        orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
        return ORV_OK;
    }
    /* Without P only Q is compared, byte-wise. */
    const bool split =
        p != nullptr && !use_unaligned && orv_reed_sol_agree(p, data_ptrs, k) && orv_reed_sol_agree(p, code_ptrs, 2);
    bool all = true;
    st = orv_reed_sol_pieces(p, split, size, [&](bool aligned, size_t n) {
        orv_bool_t piece_matched = ORV_TRUE;
#if defined(__x86_64__)
        const orv_status_t s =
            aligned ? orv_amd64_reed_sol_r6_compare_encode_aligned(k, data_ptrs, code_ptrs, n, &piece_matched)
#else
        const orv_status_t s =
            aligned ? orv_generic_reed_sol_r6_compare_encode_aligned(k, data_ptrs, code_ptrs, n, &piece_matched)
#endif
                    : orv_generic_reed_sol_r6_compare_encode_unaligned(k, data_ptrs, code_ptrs, n, &piece_matched);
        all = all && piece_matched;
        return s;
    });
    if (st == ORV_OK)
        *matched = all;
    return st;
}

/* ---- decoding ---- */

static void orv_reed_sol_set_flag(orv_bool_t *flags, int i, orv_bool_t v)
{
    if (flags != nullptr)
        flags[i] = v;
}

/* RAID-5: one lost data block, rebuilt as the XOR of the others and P, or
 * a lost P recomputed. */
static orv_status_t orv_reed_sol_r5_decode(int k, int missing_data_count, const int *missing_data_idx,
                                           int missing_code_count, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                           size_t size, orv_bool_t use_unaligned, orv_bool_t decode_data,
                                           orv_bool_t decode_code, orv_bool_t *missing_data_is_zero,
                                           orv_bool_t *missing_code_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(common_r5_decode, (orv_uint64_t)size * (k - missing_data_count - missing_code_count + 1));
    if (missing_data_count + missing_code_count > 1)
        return ORV_E_INVAL;
    orv_bool_t zero = ORV_FALSE;
    if (decode_data && missing_data_count == 1) {
        const int x = missing_data_idx[0];
        if (data_ptrs[x] == nullptr || code_ptrs[0] == nullptr)
            return ORV_E_INVAL;
        /* P takes the lost column's place as a source and the lost block
         * P's place as the output. */
        orv_byte_t *lost = data_ptrs[x];
        data_ptrs[x] = code_ptrs[0];
        code_ptrs[0] = lost;
        const orv_status_t st = orv_reed_sol_r5_full_encode(k, data_ptrs, code_ptrs, size, use_unaligned, &zero);
        lost = code_ptrs[0];
        code_ptrs[0] = data_ptrs[x];
        data_ptrs[x] = lost;
        if (st == ORV_OK)
            orv_reed_sol_set_flag(missing_data_is_zero, 0, zero);
        return st;
    }
    if (decode_code && missing_code_count == 1) {
        const orv_status_t st = orv_reed_sol_r5_full_encode(k, data_ptrs, code_ptrs, size, use_unaligned, &zero);
        if (st == ORV_OK)
            orv_reed_sol_set_flag(missing_code_is_zero, 0, zero);
        return st;
    }
    return ORV_OK;
}

/* RAID-6: rebuilds data columns x <= y from P and Q (x == y: from Q
 * alone, P lost as well). */
static orv_status_t orv_reed_sol_r6_decode_columns(int k, int x, int y, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                   size_t size, orv_bool_t use_unaligned, orv_bool_t *x_is_zero,
                                                   orv_bool_t *y_is_zero)
{
    orv_byte_t *q = code_ptrs[1];
    if (q == nullptr || x < 0 || y >= k || !orv_galois_require(y >= x, "y > x", ORV_FILE_LINE))
        return ORV_E_INVAL;
    if (k == 1) {
        if (data_ptrs[0] == nullptr && size > 0)
            return ORV_E_INVAL;
        orv_bool_t zero = ORV_TRUE;
        if (size > 0) {
            memmove(data_ptrs[0], q, size);
            orv_reed_sol_zero_test(data_ptrs[0], size, &zero);
        }
        *x_is_zero = *y_is_zero = zero;
        orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
        return ORV_OK;
    }
    if (x != y && code_ptrs[0] == nullptr)
        return ORV_E_INVAL;
    if (size > 0 && (data_ptrs[x] == nullptr || data_ptrs[y] == nullptr))
        return ORV_E_INVAL;
    if (size == 0) {
        *x_is_zero = *y_is_zero = ORV_TRUE;
        return ORV_OK;
    }
    /* P is not read when it is lost as well; it takes no part in the split. */
    orv_byte_t *parity_read[2] = {x == y ? nullptr : code_ptrs[0], q};
    const bool split = !use_unaligned && orv_reed_sol_agree(q, data_ptrs, k) && orv_reed_sol_agree(q, parity_read, 2);
    bool zx = true, zy = true;
    const orv_status_t st = orv_reed_sol_pieces(q, split, size, [&](bool aligned, size_t n) {
        orv_bool_t px = ORV_TRUE, py = ORV_TRUE;
#if defined(__x86_64__)
        const orv_status_t s =
            aligned ? orv_amd64_reed_sol_r6_decode_aligned(k, x, y, data_ptrs, code_ptrs, n, &px, &py)
#else
        const orv_status_t s =
            aligned ? orv_generic_reed_sol_r6_decode_aligned(k, x, y, data_ptrs, code_ptrs, n, &px, &py)
#endif
                    : orv_generic_reed_sol_r6_decode_unaligned(k, x, y, data_ptrs, code_ptrs, n, &px, &py);
        zx = zx && px;
        zy = zy && py;
        return s;
    });
    *x_is_zero = zx;
    *y_is_zero = zy;
    return st;
}

/* Whether the lost-block lists are well formed: counts within m, indices
 * in range, data indices ascending, parity indices distinct. */
static orv_status_t orv_reed_sol_check_missing(int k, int m, int missing_data_count, const int *missing_data_idx,
                                               int missing_code_count, const int *missing_code_idx)
{
    if (missing_data_count < 0 || missing_code_count < 0 || missing_data_count + missing_code_count > m)
        return ORV_E_INVAL;
    if (!ORV_GALOIS_REQUIRE((missing_data_count == 0 || missing_data_idx != nullptr) &&
                            (missing_code_count == 0 || missing_code_idx != nullptr)))
        return ORV_E_INVAL;
    for (int i = 0; i < missing_data_count; i++) {
        if (missing_data_idx[i] < 0 || missing_data_idx[i] >= k)
            return ORV_E_INVAL;
        if (i > 0 && !orv_galois_require(missing_data_idx[i] > missing_data_idx[i - 1], "y > x", ORV_FILE_LINE))
            return ORV_E_INVAL;
    }
    for (int i = 0; i < missing_code_count; i++) {
        if (missing_code_idx[i] < 0 || missing_code_idx[i] >= m)
            return ORV_E_INVAL;
        if (i > 0 && missing_code_idx[i] == missing_code_idx[i - 1])
            return ORV_E_INVAL;
    }
    return ORV_OK;
}

static orv_status_t orv_reed_sol_r6_decode(int k, int missing_data_count, const int *missing_data_idx,
                                           int missing_code_count, const int *missing_code_idx, orv_byte_t **data_ptrs,
                                           orv_byte_t **code_ptrs, size_t size, orv_bool_t use_unaligned,
                                           orv_bool_t decode_data, orv_bool_t decode_code,
                                           orv_bool_t *missing_data_is_zero, orv_bool_t *missing_code_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(common_r6_decode, (orv_uint64_t)size * (k - missing_data_count - missing_code_count + 2));
    const bool rebuild_one = decode_data && missing_data_count == 1;
    const bool rebuild_code = decode_code && missing_code_count > 0;
    /* Parity can be recomputed only once no data block is still lost. */
    if (rebuild_code && missing_data_count > 0 &&
        !orv_galois_require(rebuild_one, "0 == missing_data_count", ORV_FILE_LINE))
        return ORV_E_INVAL;
    if (rebuild_code)
        for (int i = 0; i < missing_code_count; i++)
            if (code_ptrs[missing_code_idx[i]] == nullptr)
                return ORV_E_INVAL;

    orv_bool_t zx = ORV_FALSE, zy = ORV_FALSE;
    if (rebuild_one) {
        const bool p_lost = missing_code_count == 1 && missing_code_idx[0] == 0;
        orv_status_t st;
        if (!p_lost) {
            st = orv_reed_sol_r5_decode(k, 1, missing_data_idx, 0, data_ptrs, code_ptrs, size, use_unaligned, ORV_TRUE,
                                        ORV_FALSE, missing_data_is_zero, nullptr);
            if (st == ORV_OK)
                orv_pk_advance(code_ptrs + 1, 1, size);
        } else {
            const int x = missing_data_idx[0];
            st = orv_reed_sol_r6_decode_columns(k, x, x, data_ptrs, code_ptrs, size, use_unaligned, &zx, &zy);
            if (st == ORV_OK)
                orv_reed_sol_set_flag(missing_data_is_zero, 0, zx);
        }
        if (st != ORV_OK)
            return st;
        if (!rebuild_code)
            return ORV_OK;
        /* The parity pass below walks the same range again. */
        orv_pk_rewind(data_ptrs, k, size);
        orv_pk_rewind(code_ptrs, 2, size);
    }

    if (rebuild_code) {
        orv_byte_t *parity_start[2] = {code_ptrs[0], code_ptrs[1]};
        if (orv_pk_present(data_ptrs, k) < k) {
            const orv_status_t st =
                orv_reed_sol_r6_small_encode(k, nullptr, data_ptrs, nullptr, code_ptrs, size, use_unaligned);
            if (st != ORV_OK)
                return st;
            for (int i = 0; i < missing_code_count; i++) {
                orv_bool_t zero = ORV_FALSE;
                orv_reed_sol_zero_test(parity_start[missing_code_idx[i]], size, &zero);
                orv_reed_sol_set_flag(missing_code_is_zero, i, zero);
            }
        } else {
            orv_bool_t zero = ORV_FALSE;
            const orv_status_t st = orv_reed_sol_full_encode(k, 2, data_ptrs, code_ptrs, size, use_unaligned, &zero);
            if (st != ORV_OK)
                return st;
            for (int i = 0; i < missing_code_count; i++)
                orv_reed_sol_set_flag(missing_code_is_zero, i, zero);
        }
        return ORV_OK;
    }

    if (decode_data && missing_data_count == 2) {
        const orv_status_t st = orv_reed_sol_r6_decode_columns(k, missing_data_idx[0], missing_data_idx[1], data_ptrs,
                                                               code_ptrs, size, use_unaligned, &zx, &zy);
        if (st == ORV_OK) {
            orv_reed_sol_set_flag(missing_data_is_zero, 0, zx);
            orv_reed_sol_set_flag(missing_data_is_zero, 1, zy);
        }
        return st;
    }
    return ORV_OK;
}

orv_status_t orv_reed_sol_decode(int k, int m, int missing_data_count, const int *missing_data_idx,
                                 int missing_code_count, const int *missing_code_idx, orv_byte_t **data_ptrs,
                                 orv_byte_t **code_ptrs, size_t size, orv_bool_t use_unaligned, orv_bool_t decode_data,
                                 orv_bool_t decode_code, orv_bool_t *missing_data_is_zero,
                                 orv_bool_t *missing_code_is_zero)
{
    ORV_ASSERT(orv_reed_sol_initted);
    if (m != 1 && m != 2)
        return ORV_E_NOT_SUPPORTED;
    orv_status_t st = orv_reed_sol_check_stripe(k, m, data_ptrs, code_ptrs);
    if (st == ORV_OK)
        st = orv_reed_sol_check_missing(k, m, missing_data_count, missing_data_idx, missing_code_count,
                                        missing_code_idx);
    if (st != ORV_OK)
        return st;
    if (m == 1)
        return orv_reed_sol_r5_decode(k, missing_data_count, missing_data_idx, missing_code_count, data_ptrs, code_ptrs,
                                      size, use_unaligned, decode_data, decode_code, missing_data_is_zero,
                                      missing_code_is_zero);
    return orv_reed_sol_r6_decode(k, missing_data_count, missing_data_idx, missing_code_count, missing_code_idx,
                                  data_ptrs, code_ptrs, size, use_unaligned, decode_data, decode_code,
                                  missing_data_is_zero, missing_code_is_zero);
}

/* ---- correction ---- */

orv_status_t orv_reed_sol_correct(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs, size_t size,
                                  int *p_corrected_idx, orv_bool_t *p_corrected)
{
    ORV_ASSERT(orv_reed_sol_initted);
    if (m != 2)
        return ORV_E_NOT_SUPPORTED;
    orv_status_t st = orv_reed_sol_check_stripe(k, m, data_ptrs, code_ptrs);
    if (st != ORV_OK)
        return st;
    if (p_corrected_idx == nullptr || p_corrected == nullptr || orv_pk_present(data_ptrs, k) < k ||
        orv_pk_present(code_ptrs, 2) < 2)
        return ORV_E_INVAL;
    int bad = -1;
    st = orv_generic_reed_sol_r6_correct_unaligned(k, data_ptrs, code_ptrs, size, &bad);
    if (st != ORV_OK)
        return st;
    if (bad < 0) {
        *p_corrected = ORV_FALSE;
        orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
        return ORV_OK;
    }
    *p_corrected = ORV_TRUE;
    *p_corrected_idx = bad;
    orv_bool_t zero;
    if (bad < k)
        return orv_reed_sol_decode(k, 2, 1, &bad, 0, nullptr, data_ptrs, code_ptrs, size, ORV_FALSE, ORV_TRUE, ORV_TRUE,
                                   &zero, nullptr);
    const int parity = bad - k;
    return orv_reed_sol_decode(k, 2, 0, nullptr, 1, &parity, data_ptrs, code_ptrs, size, ORV_FALSE, ORV_TRUE, ORV_TRUE,
                               nullptr, &zero);
}

/* ---- aligned allocation ---- */

orv_status_t orv_reed_sol_malloc_aligned(size_t size, size_t unit, size_t offset, orv_byte_t **p_unaligned,
                                         orv_byte_t **p_aligned, size_t *p_unaligned_size)
{
    if (unit == 0 || p_unaligned == nullptr || p_aligned == nullptr || p_unaligned_size == nullptr)
        return ORV_E_INVAL;
    /* No address of the block can have a remainder of offset. */
    if (!orv_galois_require(offset < unit, "(((orv_vmoffset_t)(*p_aligned) % unit) == offset)", ORV_FILE_LINE))
        return ORV_E_NOMEM;
    const size_t total = size + unit;
    if (total < size)
        return ORV_E_NOMEM;
    orv_byte_t *block = (orv_byte_t *)orv_malloc(total, ORV_MEM_POOL_ID__ORV_MAIN);
    if (block == nullptr)
        return ORV_E_NOMEM;
    /* The first address after the start (never the start itself). */
    size_t step = (offset + unit - (size_t)((uintptr_t)block % unit)) % unit;
    if (step == 0)
        step = unit;
    *p_unaligned = block;
    *p_unaligned_size = total;
    *p_aligned = block + step;
    return ORV_OK;
}
