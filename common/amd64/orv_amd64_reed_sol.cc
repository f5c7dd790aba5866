/*
 * The x86 side of the Reed-Solomon module: processor detection (which
 * builds the per-column nibble table) and the aligned SIMD kernels. Each
 * kernel runs on the widest table the detection allows and falls back to
 * the portable word kernel when its instruction set is missing; the SIMD
 * work is bracketed by the register hooks of the Galois module.
 */
#if defined(__x86_64__)
#include "common/amd64/orv_amd64_parity.h"
#include "common/orv_parity_kernel.h"
#include "common/orv_reed_sol.h"
#include "common/orv_stat_counter.h"

// Row j serves data column j: 16 products of low nibbles, then 16 of high nibbles. The kernels
// load each half with an aligned 16-byte load, which the alignment and the 32-byte rows guarantee.
// The rows are zero until detection fills them, and orv_amd64_pk_select does not check this for
// the wide tables, so detection must come before any kernel that multiplies by column.
alignas(64) orv_byte_t orv_i386_reed_sol_mult_table[256][32];

void orv_i386_reed_sol_detect_cpu(orv_bool_t *use_aligned, orv_bool_t *use_xor, orv_bool_t *use_mul)
{
    orv_i386_reed_sol_use_xor = orv_i386_reed_sol_use_mul = ORV_FALSE;
    orv_bool_t xor_found, mul_found, aligned;
    // This reruns the Galois probe, which also resets the i386 Galois flags and rebuilds that
    // module's table.
    orv_i386_galois_detect_cpu(&xor_found, &mul_found, &aligned);
    if (xor_found)
        orv_i386_reed_sol_use_xor = ORV_TRUE;
    if (mul_found) {
        for (int j = 0; j < 256; j++) {
            // Row j repeats the Galois table's row for this coefficient, so a kernel can index by
            // column without looking the coefficient up. For the byte 0xA7 it XORs entry 7 with
            // entry 16 + 10, the product with 0xA0.
            const orv_byte_t coeff = orv_galois_power2((orv_byte_t)j);
            for (int n = 0; n < 16; n++) {
                orv_i386_reed_sol_mult_table[j][n] = orv_galois_multiply(coeff, (orv_byte_t)n);
                orv_i386_reed_sol_mult_table[j][16 + n] = orv_galois_multiply(coeff, (orv_byte_t)(16 * n));
            }
        }
        // Raised after the last row is written, since it allows the SSSE3 kernels that read the
        // table.
        orv_i386_reed_sol_use_mul = ORV_TRUE;
    }
    if (use_aligned != nullptr)
        *use_aligned = aligned;
    if (use_xor != nullptr)
        *use_xor = orv_i386_reed_sol_use_xor;
    if (use_mul != nullptr)
        *use_mul = orv_i386_reed_sol_use_mul;
}

// Copies the i386 findings into the flags the kernel choice below uses. The AVX2 and AVX-512 flags
// are not set here but in orv_amd64_galois_detect_cpu.
void orv_amd64_reed_sol_detect_cpu(orv_bool_t *use_aligned, orv_bool_t *use_xor, orv_bool_t *use_mul)
{
    orv_i386_reed_sol_detect_cpu(use_aligned, use_xor, use_mul);
    orv_amd64_reed_sol_use_xor = orv_i386_reed_sol_use_xor;
    orv_amd64_reed_sol_use_mul = orv_i386_reed_sol_use_mul;
}

const orv_pk_kernels_t *orv_reed_sol_simd_kernels(bool need_mul)
{
    return orv_amd64_pk_select(orv_amd64_reed_sol_use_xor, orv_amd64_reed_sol_use_mul, need_mul);
}

/* Runs op on the SIMD table, or returns false when there is none. */
static bool orv_amd64_reed_sol_run(orv_pk_op_t op, const orv_pk_job_t *j, size_t size, orv_pk_result_t *r)
{
    // Only these two operations use nibble products. The others get by with XOR and doubling,
    // which the SSE2 table has. On a false return r is left unwritten.
    const orv_pk_kernels_t *kt = orv_reed_sol_simd_kernels(op == ORV_PK_PQ_COLS || op == ORV_PK_DECODE);
    if (kt == nullptr)
        return false;
    orv_amd64_galois_xmm_save();
    *r = kt->run(op, j, size);
    orv_amd64_galois_xmm_restore();
    return true;
}

// Only the Q pointer is demanded here; P is passed on unchecked. data_is_zero may be null.
orv_status_t orv_amd64_reed_sol_r6_full_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                       size_t size, orv_bool_t *data_is_zero)
{
    if (k < 2)
        return ORV_E_INVAL;
    if (!orv_galois_require(code_ptrs[1] != nullptr, "code_ptrs[1] != ((void *)0)", ORV_FILE_LINE))
        return ORV_E_INVAL;
    // Q is built by Horner's rule, doubling the sum and adding a column, so no nibble products are
    // needed and SSE2 is enough.
    const orv_pk_kernels_t *kt = orv_reed_sol_simd_kernels(false);
    if (kt == nullptr)
        return orv_generic_reed_sol_r6_full_encode_aligned(k, data_ptrs, code_ptrs, size, data_is_zero);
    ORV_REED_SOL_STAT_COUNT(amd64_r6_full_encode_aligned, (orv_uint64_t)size * orv_pk_present(data_ptrs, k));
    orv_pk_job_t j = orv_pk_stripe_job(k, data_ptrs, nullptr, nullptr, nullptr);
    j.out_p = code_ptrs[0];
    j.out_q = code_ptrs[1];
    orv_amd64_galois_xmm_save();
    const orv_pk_result_t r = kt->run(ORV_PK_PQ, &j, size);
    orv_amd64_galois_xmm_restore();
    if (data_is_zero != nullptr)
        *data_is_zero = r.data_zero;
    // Comes last because the count and the kernel run use the same pointer arrays as they stood on
    // entry. The portable path returned earlier and does not pass through here.
    orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
    return ORV_OK;
}

// Updates P and Q from the old and new contents of the changed columns. old_code_ptrs may be null
// as a whole, which puts null in the job for both old parities; the new Q pointer is required.
orv_status_t orv_amd64_reed_sol_r6_small_encode_aligned(int k, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                                        orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs,
                                                        size_t size)
{
    if (new_code_ptrs[1] == nullptr)
        return ORV_E_INVAL;
    orv_pk_job_t j =
        orv_pk_stripe_job(k, new_data_ptrs, old_data_ptrs, old_code_ptrs != nullptr ? old_code_ptrs[0] : nullptr,
                          old_code_ptrs != nullptr ? old_code_ptrs[1] : nullptr);
    j.out_p = new_code_ptrs[0];
    j.out_q = new_code_ptrs[1];
    /* A product per changed column costs about as much as two steps of
     * Horner's rule, which runs over every column. */
    const int changed = orv_pk_present(new_data_ptrs, k);
    // With k = 8, 5 changed columns give 15 <= 16 and take the per-column products, while 6 give
    // 18 and take Horner's rule.
    const orv_pk_op_t op = 3 * changed <= 2 * k ? ORV_PK_PQ_COLS : ORV_PK_PQ;
    orv_pk_result_t r;
    // The choice of op also decides the path on a processor with only SSE2: the per-column
    // products find no table there and go to the portable kernel, while Horner's rule runs on
    // SSE2.
    if (!orv_amd64_reed_sol_run(op, &j, size, &r))
        return orv_generic_reed_sol_r6_small_compare_encode_aligned16(k, old_data_ptrs, new_data_ptrs, old_code_ptrs,
                                                                      new_code_ptrs, size, nullptr, nullptr);
    // Must precede the advance below, as it counts blocks from the same pointer arrays.
    ORV_REED_SOL_STAT_COUNT(amd64_r6_small_encode_aligned,
                            size * orv_pk_rmw_blocks(k, 2, old_data_ptrs, new_data_ptrs, old_code_ptrs));
    orv_pk_advance_rmw(k, 2, old_data_ptrs, new_data_ptrs, old_code_ptrs, new_code_ptrs, size);
    return ORV_OK;
}

// Both parities are required, and matched must not be null. A mismatch is not an error: the call
// returns ORV_OK with matched false, which happens when either P or Q differs.
orv_status_t orv_amd64_reed_sol_r6_compare_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                          size_t size, orv_bool_t *matched)
{
    if (code_ptrs[0] == nullptr || code_ptrs[1] == nullptr)
        return ORV_E_INVAL;
    const orv_pk_job_t j = orv_pk_stripe_job(k, data_ptrs, nullptr, code_ptrs[0], code_ptrs[1]);
    orv_pk_result_t r;
    if (!orv_amd64_reed_sol_run(ORV_PK_COMPARE, &j, size, &r))
        return orv_generic_reed_sol_r6_compare_encode_aligned(k, data_ptrs, code_ptrs, size, matched);
    // The 2 stands for P and Q, which are read as well: 8 columns present at 4096 bytes count
    // 40960.
    ORV_REED_SOL_STAT_COUNT(amd64_r6_compare_encode_aligned, (orv_uint64_t)size * (orv_pk_present(data_ptrs, k) + 2));
    *matched = r.p_match && r.q_match;
    orv_pk_advance_stripe(k, data_ptrs, 2, code_ptrs, size);
    return ORV_OK;
}

orv_status_t orv_amd64_reed_sol_r6_decode_aligned(int k, int x, int y, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                  size_t size, orv_bool_t *x_is_zero, orv_bool_t *y_is_zero)
{
    if (k < 2)
        return ORV_E_INVAL;
    // Recovery multiplies by coefficients, so SSE2 alone is not enough and the portable decoder
    // takes over.
    const orv_pk_kernels_t *kt = orv_reed_sol_simd_kernels(true);
    if (kt == nullptr)
        return orv_generic_reed_sol_r6_decode_aligned(k, x, y, data_ptrs, code_ptrs, size, x_is_zero, y_is_zero);
    ORV_REED_SOL_STAT_COUNT(amd64_r6_decode_aligned, (orv_uint64_t)size * (orv_pk_present(data_ptrs, k) + 2));
    orv_amd64_galois_xmm_save();
    // The status is held in st so that the register hook below runs on failure too.
    const orv_status_t st = orv_reed_sol_decode_run(kt, k, x, y, data_ptrs, code_ptrs, size, x_is_zero, y_is_zero);
    orv_amd64_galois_xmm_restore();
    return st;
}

// Neither pointer is checked here. The vector loads are aligned, so buf must meet the kernels'
// alignment.
orv_status_t orv_i386_reed_sol_compare_zero_aligned(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero)
{
    const orv_pk_kernels_t *kt = orv_reed_sol_simd_kernels(false);
    if (kt == nullptr)
        return orv_generic_reed_sol_compare_zero_aligned(buf, size, buf_is_zero);
    ORV_REED_SOL_STAT_COUNT(i386_compare_zero_aligned, size);
    orv_i386_galois_xmm_save();
    *buf_is_zero = kt->is_zero(buf, size);
    orv_i386_galois_xmm_restore();
    return ORV_OK;
}
#endif
