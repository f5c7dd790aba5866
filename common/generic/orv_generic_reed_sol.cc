/*
 * Portable Reed-Solomon kernels: byte-wise for misaligned pieces (and the
 * correction search), 64-bit words for 128-aligned ones, where Q follows
 * Horner's rule (Q = Q*2 ^ Dj from the last column down). The RAID-5
 * aligned kernel takes the SIMD XOR when the processor has it. Every kernel
 * advances the present pointers of its arrays by the size it processed.
 */
#include "common/orv_reed_sol.h"

#include "common/orv_parity_loops.h"
#include "common/orv_stat_counter.h"

// The one place where the flag becomes a kernel table. Nothing is checked here: a caller passing
// true vouches for 128-aligned ranges.
static const orv_pk_kernels_t *orv_generic_reed_sol_kernels(bool aligned)
{
    return aligned ? &orv_pk_kernels_word : &orv_pk_kernels_byte;
}

/* The counters of the aligned and the unaligned twin of a kernel. */
struct orv_generic_reed_sol_counters {
    // Pointers to members let one shared kernel body serve both twins and pick the counter pair at
    // run time.
    orv_uint64_t orv_reed_sol_stats_t::*aligned_calls, orv_reed_sol_stats_t::*aligned_bytes,
        orv_reed_sol_stats_t::*unaligned_calls, orv_reed_sol_stats_t::*unaligned_bytes;
};

static const orv_generic_reed_sol_counters ORV_GENERIC_R6_COMPARE_ENCODE_COUNTERS = {
    &orv_reed_sol_stats_t::generic_r6_compare_encode_aligned_calls,
    &orv_reed_sol_stats_t::generic_r6_compare_encode_aligned_bytes,
    &orv_reed_sol_stats_t::generic_r6_compare_encode_unaligned_calls,
    &orv_reed_sol_stats_t::generic_r6_compare_encode_unaligned_bytes};
// Shared by the small encode, the full encode and, through the small kernel, the compare.
static const orv_generic_reed_sol_counters ORV_GENERIC_R6_SMALL_ENCODE_COUNTERS = {
    &orv_reed_sol_stats_t::generic_r6_small_encode_aligned_calls,
    &orv_reed_sol_stats_t::generic_r6_small_encode_aligned_bytes,
    &orv_reed_sol_stats_t::generic_r6_small_encode_unaligned_calls,
    &orv_reed_sol_stats_t::generic_r6_small_encode_unaligned_bytes};

// Exactly one pair is updated per call, chosen by the same flag that selects the kernel table.
static void orv_generic_reed_sol_count(bool aligned, const orv_generic_reed_sol_counters &c, orv_uint64_t bytes)
{
    if (aligned)
        orv_stat_count(&orv_reed_sol_stats, c.aligned_calls, c.aligned_bytes, bytes);
    else
        orv_stat_count(&orv_reed_sol_stats, c.unaligned_calls, c.unaligned_bytes, bytes);
}

// P is the XOR of the data columns. The table is a parameter, so the byte, word and SIMD variants
// share this body. On an error the pointer arrays stay where they were.
static orv_status_t orv_generic_reed_sol_r5_full_encode(const orv_pk_kernels_t *kt, int k, orv_byte_t **data_ptrs,
                                                        orv_byte_t **code_ptrs, size_t size, orv_bool_t *data_is_zero)
{
    // Counted ahead of the check, so a call refused for lack of a P buffer shows in the statistics
    // too.
    ORV_REED_SOL_STAT_COUNT(generic_r5_full_encode, (orv_uint64_t)orv_pk_present(data_ptrs, k) * size);
    if (code_ptrs[0] == nullptr)
        return ORV_E_INVAL;
    orv_pk_job_t j = orv_pk_stripe_job(k, data_ptrs, nullptr, nullptr, nullptr);
    j.out_p = code_ptrs[0];
    const orv_pk_result_t r = kt->run(ORV_PK_XOR, &j, size);
    if (data_is_zero != nullptr)
        *data_is_zero = r.data_zero;
    // Comes after the kernel run, so that a caller can work through a stripe piece by piece with
    // the same arrays. The 1 stands for the single code block, P.
    orv_pk_advance_stripe(k, data_ptrs, 1, code_ptrs, size);
    return ORV_OK;
}

orv_status_t orv_generic_reed_sol_r5_full_encode_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                           size_t size, orv_bool_t *data_is_zero)
{
    return orv_generic_reed_sol_r5_full_encode(&orv_pk_kernels_byte, k, data_ptrs, code_ptrs, size, data_is_zero);
}

orv_status_t orv_generic_reed_sol_r5_full_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                         size_t size, orv_bool_t *data_is_zero)
{
    // A null table means there are no SIMD kernels to use, and the word kernels take over without
    // touching the XMM state.
    const orv_pk_kernels_t *kt = orv_reed_sol_simd_kernels(false);
    if (kt == nullptr)
        return orv_generic_reed_sol_r5_full_encode(&orv_pk_kernels_word, k, data_ptrs, code_ptrs, size, data_is_zero);
    // The save and the restore must stay paired around the kernel. The status is kept in st, so
    // the restore also runs when the encode is refused.
    orv_i386_galois_xmm_save();
    const orv_status_t st = orv_generic_reed_sol_r5_full_encode(kt, k, data_ptrs, code_ptrs, size, data_is_zero);
    orv_i386_galois_xmm_restore();
    return st;
}

/* Small encode (P and Q from the deltas and the old parity) or, with
 * matched_q given, compare (recomputed parity against old_code_ptrs). */
static orv_status_t orv_generic_reed_sol_r6_small_compare_encode(bool aligned, int k, orv_byte_t **old_data_ptrs,
                                                                 orv_byte_t **new_data_ptrs, orv_byte_t **old_code_ptrs,
                                                                 orv_byte_t **new_code_ptrs, size_t size,
                                                                 orv_bool_t *matched_p, orv_bool_t *matched_q)
{
    // The bytes depend on which old and new blocks are given. The 2 is the number of code blocks,
    // P and Q.
    const orv_uint64_t bytes = size * orv_pk_rmw_blocks(k, 2, old_data_ptrs, new_data_ptrs, old_code_ptrs);
    orv_generic_reed_sol_count(aligned, ORV_GENERIC_R6_SMALL_ENCODE_COUNTERS, bytes);

    // A null old_code_ptrs is allowed and means no old parity at all; a null entry inside the
    // array means the same for that block.
    const orv_byte_t *p = old_code_ptrs != nullptr ? old_code_ptrs[0] : nullptr;
    const orv_byte_t *q = old_code_ptrs != nullptr ? old_code_ptrs[1] : nullptr;
    orv_pk_job_t j = orv_pk_stripe_job(k, new_data_ptrs, old_data_ptrs, p, q);
    // matched_q alone selects the mode: given, the parity is only compared and no output pointers
    // are set; null, new parity is written.
    if (matched_q != nullptr) {
        // Comparing needs a Q to compare with. The refusal comes before the kernel and the
        // advance, so neither the results nor the pointers change.
        if (q == nullptr)
            return ORV_E_INVAL;
        const orv_pk_result_t r = orv_generic_reed_sol_kernels(aligned)->run(ORV_PK_COMPARE, &j, size);
        if (matched_p != nullptr)
            *matched_p = r.p_match;
        *matched_q = r.q_match;
    } else {
        // Encoding insists on the array and its Q target. The P target is handed on as it is,
        // without a check.
        if (new_code_ptrs == nullptr || new_code_ptrs[1] == nullptr)
            return ORV_E_INVAL;
        j.out_p = new_code_ptrs[0];
        j.out_q = new_code_ptrs[1];
        orv_generic_reed_sol_kernels(aligned)->run(ORV_PK_PQ, &j, size);
    }
    // Both modes end here, so the old and new arrays move on together and only after a successful
    // run. Array arguments may be null: the compare passes no old data and no new code.
    orv_pk_advance_rmw(k, 2, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, size);
    return ORV_OK;
}

orv_status_t orv_generic_reed_sol_r6_small_compare_encode_unaligned(int k, orv_byte_t **old_data_ptrs,
                                                                    orv_byte_t **new_data_ptrs,
                                                                    orv_byte_t **old_code_ptrs,
                                                                    orv_byte_t **new_code_ptrs, size_t size,
                                                                    orv_bool_t *matched_p, orv_bool_t *matched_q)
{
    return orv_generic_reed_sol_r6_small_compare_encode(false, k, old_data_ptrs, new_data_ptrs, old_code_ptrs,
                                                        new_code_ptrs, size, matched_p, matched_q);
}

// Uses the same word kernels as the other aligned entry points, so the 128-aligned rule holds here
// too.
orv_status_t orv_generic_reed_sol_r6_small_compare_encode_aligned16(int k, orv_byte_t **old_data_ptrs,
                                                                    orv_byte_t **new_data_ptrs,
                                                                    orv_byte_t **old_code_ptrs,
                                                                    orv_byte_t **new_code_ptrs, size_t size,
                                                                    orv_bool_t *matched_p, orv_bool_t *matched_q)
{
    return orv_generic_reed_sol_r6_small_compare_encode(true, k, old_data_ptrs, new_data_ptrs, old_code_ptrs,
                                                        new_code_ptrs, size, matched_p, matched_q);
}

/* A full encode is a small encode without old blocks; data_is_zero needs
 * its own pass over the data here. */
static orv_status_t orv_generic_reed_sol_r6_full_encode(bool aligned, int k, orv_byte_t **data_ptrs,
                                                        orv_byte_t **code_ptrs, size_t size, orv_bool_t *data_is_zero)
{
    // Q is what sets this apart from the RAID-5 encode, so it is required. The check precedes the
    // counting, and a refused call is therefore not counted.
    if (!orv_galois_require(code_ptrs[1] != nullptr, "code_ptrs[1] != ((void *)0)", ORV_FILE_LINE))
        return ORV_E_INVAL;
    // With no old data and no old parity in the job, P and Q depend on the new data alone.
    orv_pk_job_t j = orv_pk_stripe_job(k, data_ptrs, nullptr, nullptr, nullptr);
    j.out_p = code_ptrs[0];
    j.out_q = code_ptrs[1];
    // The cast makes the product 64 bits wide. Four present columns of 512 bytes give 2048; the
    // parity written is not included.
    const orv_uint64_t bytes = (orv_uint64_t)size * orv_pk_present(data_ptrs, k);
    orv_generic_reed_sol_count(aligned, ORV_GENERIC_R6_SMALL_ENCODE_COUNTERS, bytes);
    const orv_pk_result_t r = orv_generic_reed_sol_kernels(aligned)->run(ORV_PK_PQ, &j, size);
    // The flag is read from the result of the encoding run and is optional for the caller.
    if (data_is_zero != nullptr)
        *data_is_zero = r.data_zero;
    orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
    return ORV_OK;
}

orv_status_t orv_generic_reed_sol_r6_full_encode_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                           size_t size, orv_bool_t *data_is_zero)
{
    return orv_generic_reed_sol_r6_full_encode(false, k, data_ptrs, code_ptrs, size, data_is_zero);
}

orv_status_t orv_generic_reed_sol_r6_full_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                         size_t size, orv_bool_t *data_is_zero)
{
    return orv_generic_reed_sol_r6_full_encode(true, k, data_ptrs, code_ptrs, size, data_is_zero);
}

// Recomputes P and Q from the data and compares them with code_ptrs by way of the small kernel in
// its compare mode. That kernel also advances the arrays, so no advance is needed here.
static orv_status_t orv_generic_reed_sol_r6_compare_encode(bool aligned, int k, orv_byte_t **data_ptrs,
                                                           orv_byte_t **code_ptrs, size_t size, orv_bool_t *matched)
{
    // The parity is read as well, so it counts: four data columns and both code blocks of 512
    // bytes give 3072. The nested small kernel counts the same call again under its own counters.
    const orv_uint64_t bytes = (orv_uint64_t)size * (orv_pk_present(data_ptrs, k) + orv_pk_present(code_ptrs, 2));
    orv_generic_reed_sol_count(aligned, ORV_GENERIC_R6_COMPARE_ENCODE_COUNTERS, bytes);
    orv_bool_t matched_p = ORV_TRUE, matched_q = ORV_TRUE;
    // The address of matched_q is what switches the small kernel to comparing. The two null arrays
    // are the old data and the new code, which a compare does not have.
    const orv_status_t st = orv_generic_reed_sol_r6_small_compare_encode(aligned, k, nullptr, data_ptrs, code_ptrs,
                                                                         nullptr, size, &matched_p, &matched_q);
    // On an error *matched keeps its earlier value, so callers must look at the status first.
    if (st == ORV_OK)
        *matched = matched_p && matched_q;
    return st;
}

orv_status_t orv_generic_reed_sol_r6_compare_encode_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                              size_t size, orv_bool_t *matched)
{
    return orv_generic_reed_sol_r6_compare_encode(false, k, data_ptrs, code_ptrs, size, matched);
}

orv_status_t orv_generic_reed_sol_r6_compare_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                            size_t size, orv_bool_t *matched)
{
    return orv_generic_reed_sol_r6_compare_encode(true, k, data_ptrs, code_ptrs, size, matched);
}

/* Rebuilds data columns x <= y with the kernels kt. */
orv_status_t orv_reed_sol_decode_run(const orv_pk_kernels_t *kt, int k, int x, int y, orv_byte_t **data_ptrs,
                                     orv_byte_t **code_ptrs, size_t size, orv_bool_t *x_is_zero, orv_bool_t *y_is_zero)
{
    // Establishes 0 <= x <= y < k before x and y are used as indices. Q is needed in every case, P
    // only for two lost columns. The buffers of the lost columns must exist, since the rebuilt
    // data goes there.
    if (x < 0 || y >= k || !orv_galois_require(y >= x, "y > x", ORV_FILE_LINE) || code_ptrs[1] == nullptr ||
        data_ptrs[x] == nullptr || data_ptrs[y] == nullptr || (x != y && code_ptrs[0] == nullptr))
        return ORV_E_INVAL;
    // With x == y one unknown is left and Q alone determines it, so P is kept out of the job even
    // if the caller has one.
    orv_pk_job_t j = orv_pk_stripe_job(k, data_ptrs, nullptr, x == y ? nullptr : code_ptrs[0], code_ptrs[1]);
    j.x = x;
    j.y = y;
    // The columns are rebuilt in place, overwriting whatever the caller's buffers held. For a
    // single column there is no second output, as both indices name the same buffer.
    j.out_x = data_ptrs[x];
    j.out_y = x == y ? nullptr : data_ptrs[y];
    // The coefficients depend only on the two positions, so one computation serves the whole
    // range.
    orv_reed_sol_decode_coeffs(x, y, &j.p_coeff, &j.q_coeff);
    const orv_pk_result_t r = kt->run(ORV_PK_DECODE, &j, size);
    if (x_is_zero != nullptr)
        *x_is_zero = r.x_zero;
    // No separate y result exists for a single column, so the answer for x is repeated and a
    // caller may read either flag.
    if (y_is_zero != nullptr)
        *y_is_zero = x == y ? r.x_zero : r.y_zero;
    // Advances the rebuilt columns along with the rest, so the next piece continues at the right
    // place in all of them.
    orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
    return ORV_OK;
}

orv_status_t orv_generic_reed_sol_r6_decode_unaligned(int k, int x, int y, orv_byte_t **data_ptrs,
                                                      orv_byte_t **code_ptrs, size_t size, orv_bool_t *x_is_zero,
                                                      orv_bool_t *y_is_zero)
{
    // The 2 stands for P and Q and is added whether or not P takes part.
    ORV_REED_SOL_STAT_COUNT(generic_r6_decode_unaligned, (orv_uint64_t)size * (orv_pk_present(data_ptrs, k) + 2));
    return orv_reed_sol_decode_run(&orv_pk_kernels_byte, k, x, y, data_ptrs, code_ptrs, size, x_is_zero, y_is_zero);
}

// Differs from the unaligned twin only in its counter and kernel table; the checks and the
// decoding are in orv_reed_sol_decode_run.
orv_status_t orv_generic_reed_sol_r6_decode_aligned(int k, int x, int y, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                    size_t size, orv_bool_t *x_is_zero, orv_bool_t *y_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(generic_r6_decode_aligned, (orv_uint64_t)size * (orv_pk_present(data_ptrs, k) + 2));
    return orv_reed_sol_decode_run(&orv_pk_kernels_word, k, x, y, data_ptrs, code_ptrs, size, x_is_zero, y_is_zero);
}

// Finds the bad block but repairs nothing. The index is -1 for a consistent stripe, 0 to k - 1 for
// a data column, k for P and k + 1 for Q. Every data column and both code blocks must be present,
// as they are read without a null check. The pointer arrays are not advanced. After
// ORV_E_TOO_MANY_FAULTS the index has no meaning.
orv_status_t orv_generic_reed_sol_r6_correct_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                       size_t size, int *p_bad_idx)
{
    ORV_REED_SOL_STAT_COUNT(generic_r6_correct_unaligned, (orv_uint64_t)size * (k + 2));
    *p_bad_idx = -1;
    const orv_byte_t *p = code_ptrs[0], *q = code_ptrs[1];
    for (size_t i = 0; i < size; i++) {
        orv_byte_t p_calc = 0, q_calc = 0;
        // Going down from the last column gives column c the weight 2^c: with k = 3, Q is ((D2*2)
        // ^ D1)*2 ^ D0. The order matters for Q only, as P is a plain XOR.
        for (int c = k - 1; c >= 0; c--) {
            q_calc = (orv_byte_t)(orv_pk_byte::mul2(q_calc) ^ data_ptrs[c][i]);
            p_calc ^= data_ptrs[c][i];
        }
        // The syndromes: the difference between the computed and the stored parity. Zero in both
        // means that this byte position is consistent.
        const orv_byte_t ps = p_calc ^ p[i], qs = q_calc ^ q[i];
        if (ps == 0 && qs == 0)
            continue;
        int bad;
        // A single bad data column would disturb both syndromes. If only Q disagrees, the Q block
        // itself is at fault.
        if (ps == 0) {
            bad = k + 1;
        } else if (qs == 0) {
            // Likewise, if only P disagrees, the P block is at fault.
            bad = k;
        } else {
            /* One bad data column z gives Qs = g^z * Ps. With a single
             * column, z must come out 0 as well: Ps != Qs there means two
             * bad blocks, not a bad column 0. */
            bad = (orv_galois_log2_table[qs] - orv_galois_log2_table[ps] + 255) % 255;
            // Adding 255 keeps the difference from going negative: logarithms 3 for qs and 250 for
            // ps give 8. That names column 8 if k is above 8; otherwise there is no such column,
            // and one bad block can't explain the syndromes.
            if (bad >= k)
                return ORV_E_TOO_MANY_FAULTS;
        }
        // All inconsistent positions in the range must point to the same block. If byte 0 blames
        // column 2 and byte 9 blames P, at least two blocks are bad.
        if (*p_bad_idx >= 0 && *p_bad_idx != bad)
            return ORV_E_TOO_MANY_FAULTS;
        *p_bad_idx = bad;
    }
    return ORV_OK;
}

// Works on a single buffer passed by value, so unlike the encode kernels it has no pointers to
// advance.
orv_status_t orv_generic_reed_sol_compare_zero_unaligned(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(generic_compare_zero_unaligned, size);
    *buf_is_zero = orv_pk_kernels_byte.is_zero(buf, size);
    return ORV_OK;
}

// The word kernel demands the 128-aligned range that its byte-wise twin does without.
orv_status_t orv_generic_reed_sol_compare_zero_aligned(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero)
{
    ORV_REED_SOL_STAT_COUNT(generic_compare_zero_aligned, size);
    *buf_is_zero = orv_pk_kernels_word.is_zero(buf, size);
    return ORV_OK;
}

void orv_generic_reed_sol_detect_cpu(orv_bool_t *use_aligned, orv_bool_t *use_xor, orv_bool_t *use_mul)
{
    // The argument order differs: this function takes the aligned flag first, the Galois one takes
    // it last. All three have the same type, so the compiler would not notice a mix-up.
    orv_generic_galois_detect_cpu(use_xor, use_mul, use_aligned);
}
