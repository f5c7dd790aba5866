/*
 * Reed-Solomon parity of RAID stripes over GF(2^8) (orv_galois.h): k data
 * blocks and m parity blocks of the same size; m = 1 is RAID-5 (P) and
 * m = 2 is RAID-6 (P and Q). For every byte position P is the XOR of the
 * data bytes and Q = g^0*D0 ^ g^1*D1 ^ ... ^ g^(k-1)*D(k-1), so a RAID-6
 * stripe has at most 255 data blocks.
 *
 * A stripe is given as arrays of block pointers (data_ptrs: k entries,
 * code_ptrs: m entries, code 0 is P and code 1 is Q); an absent data block
 * reads as zeros. Every operation that does its work advances each present
 * pointer of the arrays it was given by size, so consecutive pieces of a
 * stripe go through the same arrays; a refused call changes neither the
 * arrays nor any buffer. Zero-result flags are optional.
 *
 * Invariants: the tables and flags are written only by orv_reed_sol_init,
 * which the common library runs once per process before any RAID work; the
 * statistics are counted per thread and added up when read. Callers own
 * their buffers; operations on different stripes may run at once.
 */
#pragma once

#include "common/orv_error.h"
#include "common/orv_galois.h"
#include "common/orv_stat_counter.h"
#include "common/orv_types.h"

/* Row j holds g^j*n at [n] and g^j*(16*n) at [16 + n] (n < 16); built at
 * init on a processor with SSSE3. */
extern orv_byte_t orv_i386_reed_sol_mult_table[256][32];

extern orv_bool_t orv_reed_sol_initted;
/* Per kernel family: SSE2 and SSSE3 present. */
extern orv_bool_t orv_i386_reed_sol_use_xor;
extern orv_bool_t orv_i386_reed_sol_use_mul;
extern orv_bool_t orv_amd64_reed_sol_use_xor;
extern orv_bool_t orv_amd64_reed_sol_use_mul;

typedef struct orv_reed_sol_stats_s {
    orv_uint64_t common_r5_full_encode_calls;
    orv_uint64_t common_r5_full_encode_bytes;
    orv_uint64_t common_r5_small_encode_calls;
    orv_uint64_t common_r5_small_encode_bytes;
    orv_uint64_t common_r5_decode_calls;
    orv_uint64_t common_r5_decode_bytes;
    orv_uint64_t common_r6_full_encode_calls;
    orv_uint64_t common_r6_full_encode_bytes;
    orv_uint64_t common_r6_small_encode_calls;
    orv_uint64_t common_r6_small_encode_bytes;
    orv_uint64_t common_r6_compare_encode_calls;
    orv_uint64_t common_r6_compare_encode_bytes;
    orv_uint64_t common_r6_decode_calls;
    orv_uint64_t common_r6_decode_bytes;
    orv_uint64_t common_r6_correct_calls;
    orv_uint64_t common_r6_correct_bytes;
    orv_uint64_t common_compare_zero_calls;
    orv_uint64_t common_compare_zero_bytes;
    orv_uint64_t generic_r5_full_encode_calls;
    orv_uint64_t generic_r5_full_encode_bytes;
    orv_uint64_t generic_r6_full_encode_aligned_calls;
    orv_uint64_t generic_r6_full_encode_aligned_bytes;
    orv_uint64_t generic_r6_full_encode_unaligned_calls;
    orv_uint64_t generic_r6_full_encode_unaligned_bytes;
    orv_uint64_t generic_r6_small_encode_aligned_calls;
    orv_uint64_t generic_r6_small_encode_aligned_bytes;
    orv_uint64_t generic_r6_small_encode_unaligned_calls;
    orv_uint64_t generic_r6_small_encode_unaligned_bytes;
    orv_uint64_t generic_r6_compare_encode_aligned_calls;
    orv_uint64_t generic_r6_compare_encode_aligned_bytes;
    orv_uint64_t generic_r6_compare_encode_unaligned_calls;
    orv_uint64_t generic_r6_compare_encode_unaligned_bytes;
    orv_uint64_t generic_r6_decode_aligned_calls;
    orv_uint64_t generic_r6_decode_aligned_bytes;
    orv_uint64_t generic_r6_decode_unaligned_calls;
    orv_uint64_t generic_r6_decode_unaligned_bytes;
    orv_uint64_t generic_r6_correct_unaligned_calls;
    orv_uint64_t generic_r6_correct_unaligned_bytes;
    orv_uint64_t generic_compare_zero_aligned_calls;
    orv_uint64_t generic_compare_zero_aligned_bytes;
    orv_uint64_t generic_compare_zero_unaligned_calls;
    orv_uint64_t generic_compare_zero_unaligned_bytes;
    orv_uint64_t i386_r5_full_encode_aligned_calls;
    orv_uint64_t i386_r5_full_encode_aligned_bytes;
    orv_uint64_t i386_r6_full_encode_aligned_calls;
    orv_uint64_t i386_r6_full_encode_aligned_bytes;
    orv_uint64_t i386_r6_small_encode_aligned_calls;
    orv_uint64_t i386_r6_small_encode_aligned_bytes;
    orv_uint64_t i386_r6_compare_encode_aligned_calls;
    orv_uint64_t i386_r6_compare_encode_aligned_bytes;
    orv_uint64_t i386_r6_decode_aligned_calls;
    orv_uint64_t i386_r6_decode_aligned_bytes;
    orv_uint64_t i386_compare_zero_aligned_calls;
    orv_uint64_t i386_compare_zero_aligned_bytes;
    orv_uint64_t amd64_r6_full_encode_aligned_calls;
    orv_uint64_t amd64_r6_full_encode_aligned_bytes;
    orv_uint64_t amd64_r6_small_encode_aligned_calls;
    orv_uint64_t amd64_r6_small_encode_aligned_bytes;
    orv_uint64_t amd64_r6_compare_encode_aligned_calls;
    orv_uint64_t amd64_r6_compare_encode_aligned_bytes;
    orv_uint64_t amd64_r6_decode_aligned_calls;
    orv_uint64_t amd64_r6_decode_aligned_bytes;
} orv_reed_sol_stats_t;
static_assert(sizeof(orv_reed_sol_stats_t) == 62 * sizeof(orv_uint64_t), "62 64-bit counters");

/* Live counters, a copy per thread (common/orv_stat_counter.h): counted
 * through ORV_REED_SOL_STAT_COUNT, read through orv_reed_sol_stats_read. */
extern orv_stat_set<orv_reed_sol_stats_t> orv_reed_sol_stats;
/* Counts one call of the routine whose counters are name_calls and
 * name_bytes, and nbytes. */
#define ORV_REED_SOL_STAT_COUNT(name, nbytes)                                                                    \
    orv_stat_count(&orv_reed_sol_stats, &orv_reed_sol_stats_t::name##_calls, &orv_reed_sol_stats_t::name##_bytes, \
                   (orv_uint64_t)(nbytes))
/* The totals of every thread's counters, each read atomically. */
void orv_reed_sol_stats_read(orv_reed_sol_stats_t *out);

/* Starts the Galois module, detects the processor, zeroes the statistics;
 * the status of the Galois start on failure. */
orv_status_t orv_reed_sol_init(void);
/* Stops this module and the Galois module. */
void orv_reed_sol_shutdown(void);

/* Parity of a whole stripe: P and Q when m = 2 and Q is present, else P
 * only (P then required, 7). 1 when m is not 1 or 2. */
orv_status_t orv_reed_sol_full_encode(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs, size_t size,
                                      orv_bool_t use_unaligned, orv_bool_t *data_is_zero);
/* New parity from old parity and the old and new contents of the changed
 * blocks (an old block needs its new block, else 7). m = 1, or m = 2
 * without new Q: P only; m = 2 with new Q: P and Q. */
orv_status_t orv_reed_sol_small_encode(int k, int m, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                       orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs, size_t size,
                                       orv_bool_t use_unaligned);
/* Rebuilds up to m lost blocks in place: lost data columns (ascending) and
 * lost parity blocks (0 = P, 1 = Q); their buffers receive the result.
 * decode_data / decode_code choose what is rebuilt; the zero-flag arrays
 * run parallel to the index arrays. Nothing to rebuild: 0, arrays as they
 * were. */
orv_status_t orv_reed_sol_decode(int k, int m, int missing_data_count, const int *missing_data_idx,
                                 int missing_code_count, const int *missing_code_idx, orv_byte_t **data_ptrs,
                                 orv_byte_t **code_ptrs, size_t size, orv_bool_t use_unaligned, orv_bool_t decode_data,
                                 orv_bool_t decode_code, orv_bool_t *missing_data_is_zero,
                                 orv_bool_t *missing_code_is_zero);
/* Whether the stored P (when present) and Q equal the recomputed parity;
 * RAID-6 only (else 1); matched and Q required (7). */
orv_status_t orv_reed_sol_compare_encode(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs, size_t size,
                                         orv_bool_t use_unaligned, orv_bool_t *matched);
/* Finds and repairs one bad block of a RAID-6 stripe (else 1): data
 * column 0..k-1, P as k, Q as k+1; 103 when no single block explains the
 * differences. Every block required (7). */
orv_status_t orv_reed_sol_correct(int k, int m, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs, size_t size,
                                  int *p_corrected_idx, orv_bool_t *p_corrected);
/* Whether buf holds only zeros; 7 when buf or buf_is_zero is absent. */
orv_status_t orv_reed_sol_compare_zero(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero);
/* Allocates size + unit bytes (main pool) and returns in *p_aligned the
 * first address after the block's start whose remainder modulo unit is
 * offset; *p_unaligned and *p_unaligned_size are for orv_free. 5 when the
 * allocation fails or offset >= unit, 7 when unit is 0. */
orv_status_t orv_reed_sol_malloc_aligned(size_t size, size_t unit, size_t offset, orv_byte_t **p_unaligned,
                                         orv_byte_t **p_aligned, size_t *p_unaligned_size);

/* Kernels. An aligned kernel takes buffers on one 128-byte boundary and a
 * positive multiple of 128 bytes; every kernel but the correction search
 * advances the present pointers of its arrays by size. */
orv_status_t orv_generic_reed_sol_r5_full_encode_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                           size_t size, orv_bool_t *data_is_zero);
orv_status_t orv_generic_reed_sol_r5_full_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                         size_t size, orv_bool_t *data_is_zero);
orv_status_t orv_generic_reed_sol_r6_full_encode_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                           size_t size, orv_bool_t *data_is_zero);
orv_status_t orv_generic_reed_sol_r6_full_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                         size_t size, orv_bool_t *data_is_zero);
orv_status_t orv_amd64_reed_sol_r6_full_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                       size_t size, orv_bool_t *data_is_zero);
/* Small encode, or with matched_q given a compare against old_code_ptrs
 * (new_code_ptrs then unused). */
orv_status_t orv_generic_reed_sol_r6_small_compare_encode_unaligned(int k, orv_byte_t **old_data_ptrs,
                                                                    orv_byte_t **new_data_ptrs,
                                                                    orv_byte_t **old_code_ptrs,
                                                                    orv_byte_t **new_code_ptrs, size_t size,
                                                                    orv_bool_t *matched_p, orv_bool_t *matched_q);
orv_status_t orv_generic_reed_sol_r6_small_compare_encode_aligned16(int k, orv_byte_t **old_data_ptrs,
                                                                    orv_byte_t **new_data_ptrs,
                                                                    orv_byte_t **old_code_ptrs,
                                                                    orv_byte_t **new_code_ptrs, size_t size,
                                                                    orv_bool_t *matched_p, orv_bool_t *matched_q);
orv_status_t orv_amd64_reed_sol_r6_small_encode_aligned(int k, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                                        orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs,
                                                        size_t size);
orv_status_t orv_generic_reed_sol_r6_compare_encode_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                              size_t size, orv_bool_t *matched);
orv_status_t orv_generic_reed_sol_r6_compare_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                            size_t size, orv_bool_t *matched);
orv_status_t orv_amd64_reed_sol_r6_compare_encode_aligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                          size_t size, orv_bool_t *matched);
/* Rebuilds data columns x <= y from P and Q (x == y: from Q alone, P not
 * read). */
orv_status_t orv_generic_reed_sol_r6_decode_unaligned(int k, int x, int y, orv_byte_t **data_ptrs,
                                                      orv_byte_t **code_ptrs, size_t size, orv_bool_t *x_is_zero,
                                                      orv_bool_t *y_is_zero);
orv_status_t orv_generic_reed_sol_r6_decode_aligned(int k, int x, int y, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                    size_t size, orv_bool_t *x_is_zero, orv_bool_t *y_is_zero);
orv_status_t orv_amd64_reed_sol_r6_decode_aligned(int k, int x, int y, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                  size_t size, orv_bool_t *x_is_zero, orv_bool_t *y_is_zero);
/* Locates the one bad block of a stripe: *p_bad_idx is -1 when every byte
 * agrees; 103 when the differences name no single block. Pointers stay. */
orv_status_t orv_generic_reed_sol_r6_correct_unaligned(int k, orv_byte_t **data_ptrs, orv_byte_t **code_ptrs,
                                                       size_t size, int *p_bad_idx);
orv_status_t orv_generic_reed_sol_compare_zero_unaligned(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero);
orv_status_t orv_generic_reed_sol_compare_zero_aligned(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero);
orv_status_t orv_i386_reed_sol_compare_zero_aligned(const orv_byte_t *buf, size_t size, orv_bool_t *buf_is_zero);

/* Processor detection: the flags of the kernel families, reported through
 * optional out-pointers. */
void orv_generic_reed_sol_detect_cpu(orv_bool_t *use_aligned, orv_bool_t *use_xor, orv_bool_t *use_mul);
void orv_i386_reed_sol_detect_cpu(orv_bool_t *use_aligned, orv_bool_t *use_xor, orv_bool_t *use_mul);
void orv_amd64_reed_sol_detect_cpu(orv_bool_t *use_aligned, orv_bool_t *use_xor, orv_bool_t *use_mul);
