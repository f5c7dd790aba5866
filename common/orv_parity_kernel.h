/*
 * What a parity kernel is asked to do and the table of kernels of one
 * instruction set: the interface between the Galois and Reed-Solomon
 * front ends and the inner loops (common/orv_parity_loops.h). Types only.
 */
#pragma once

#include "common/orv_types.h"

/* What a stripe kernel computes. */
typedef enum orv_pk_op_e {
    ORV_PK_XOR,     /* out_p = XOR of the deltas ^ p: RAID-5 encode */
    ORV_PK_PQ,      /* out_p and out_q, Q by Horner's rule: RAID-6 encode */
    ORV_PK_PQ_COLS, /* the same, Q by a product per present column */
    ORV_PK_COMPARE, /* recompute P and Q and compare them with p and q */
    ORV_PK_DECODE,  /* rebuild columns x (into out_x) and y (into out_y) */
    ORV_PK_OP_COUNT,
} orv_pk_op_t;

/* One piece of a stripe. Column j contributes delta_j = data[j] ^ old[j]
 * (an absent block reads as zeros; old may be null). P' = XOR of delta_j and
 * Q' = XOR of g^j*delta_j. Encode: out_p = P' ^ p, out_q = Q' ^ q (absent
 * outputs are not written). Compare: P' against p (when present), Q'
 * against q. Decode: columns x and y are left out of the sums; with
 * Pxy = P' ^ p (p absent: zeros) and Qxy = Q' ^ q, out_x = q_coeff*Qxy ^
 * p_coeff*Pxy and, when out_y is present, out_y = Pxy ^ out_x. */
typedef struct orv_pk_job_s {
    int k;
    orv_byte_t *const *data;
    orv_byte_t *const *old;
    const orv_byte_t *p;
    const orv_byte_t *q;
    orv_byte_t *out_p;
    orv_byte_t *out_q;
    int x;
    int y;
    orv_byte_t *out_x;
    orv_byte_t *out_y;
    orv_byte_t p_coeff;
    orv_byte_t q_coeff;
} orv_pk_job_t;

typedef struct orv_pk_result_s {
    bool data_zero; /* every byte of data read was zero (encode) */
    bool p_match;   /* compare */
    bool q_match;
    bool x_zero; /* decode: the rebuilt blocks are all zeros */
    bool y_zero;
} orv_pk_result_t;

/* A full XOR encode straight from the caller's arrays (below). */
typedef bool (*orv_pk_xor_arrays_fn)(int k, orv_byte_t **data, orv_byte_t **code, size_t n);
/* The widths whose steps past the first have a loop of their own in the
 * SIMD kernels: the column pointers are copied out of the job and stay in
 * registers (a store to the parity may alias the job's array, so the
 * general loop reloads them every step) and a step is straight code with
 * no branch on the width. At four columns of 64 KiB the general loop's
 * reloads and branches cost some 8%. */
constexpr int ORV_PK_FIXED_MIN = 2;
constexpr int ORV_PK_FIXED_MAX = 8;
/* The entries of a table's xor_arrays: one for each k up to the narrow
 * loops' widest, and a last that takes every wider k. */
constexpr int ORV_PK_XOR_WIDTHS = ORV_PK_FIXED_MAX + 2;

/* The kernels of one instruction set. mul_add is null, and ORV_PK_PQ_COLS
 * and ORV_PK_DECODE are refused, when the set has no byte shuffle. One
 * cache line: the XOR front end reads the alignment and the XOR entries'
 * array from it on each call, after a large stripe has pushed it out of
 * the caches. */
typedef struct alignas(64) orv_pk_kernels_s {
    const char *name;
    /* What the loads and stores need (a vector's bytes, a power of two):
     * the ranges given start at a multiple of it and are a whole number
     * of it long. */
    size_t align;
    void (*xor2)(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t n);
    void (*mul_add)(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3, orv_byte_t *r4,
                    size_t n);
    bool (*is_zero)(const orv_byte_t *buf, size_t n);
    orv_pk_result_t (*run)(orv_pk_op_t op, const orv_pk_job_t *job, size_t n);
    /* ORV_PK_XOR of a plain full encode (every data block present, no old
     * blocks, no p read, out_p written): whether the data was all zeros. */
    bool (*xor_dense)(const orv_pk_job_t *job, size_t n);
    /* The same encode straight from the caller's arrays (k >= 1 data
     * pointers, all present, and code[0] the parity), with those pointers
     * advanced by n as the front ends' contract asks: the loop of k's
     * width where the set has one, which moves the pointers from its
     * registers with no second read. Whether the data was all zeros. An
     * entry for each width (orv_pk_xor_arrays_call), so a call meets no
     * choice of width on its way to the loop. */
    orv_pk_xor_arrays_fn const *xor_arrays;
} orv_pk_kernels_t;
static_assert(sizeof(orv_pk_kernels_t) == 64, "a kernel table is one cache line");

/* The table's xor_arrays for k >= 1 columns: the entry of k's width, so
 * the call goes straight to its loop. */
static inline bool orv_pk_xor_arrays_call(const orv_pk_kernels_t *kt, int k, orv_byte_t **data, orv_byte_t **code,
                                          size_t n)
{
    return kt->xor_arrays[k < ORV_PK_XOR_WIDTHS - 1 ? k : ORV_PK_XOR_WIDTHS - 1](k, data, code, n);
}

/* Portable kernels (common/generic). */
extern const orv_pk_kernels_t orv_pk_kernels_byte;
extern const orv_pk_kernels_t orv_pk_kernels_word;

/* The SIMD table the processor detection allows the Reed-Solomon kernels
 * (need_mul: one with the nibble products), or null: portable kernels. */
const orv_pk_kernels_t *orv_reed_sol_simd_kernels(bool need_mul);

/* Decoding coefficients of lost data columns x <= y: with x == y (P lost
 * too) p_coeff = 0 and q_coeff = g^-x; otherwise, with A = g^(y-x) and
 * B = (A ^ 1)^-1, p_coeff = A*B and q_coeff = g^-x*B. */
void orv_reed_sol_decode_coeffs(int x, int y, orv_byte_t *p_coeff, orv_byte_t *q_coeff);

/* Rebuilds data columns x <= y of a stripe with the kernels kt (the
 * Reed-Solomon decode kernels' common body); 7 when an index or a needed
 * block is missing. */
orv_status_t orv_reed_sol_decode_run(const orv_pk_kernels_t *kt, int k, int x, int y, orv_byte_t **data_ptrs,
                                     orv_byte_t **code_ptrs, size_t size, orv_bool_t *x_is_zero, orv_bool_t *y_is_zero);

/* Moves every present pointer of an array (which may be absent) by n. */
static inline void orv_pk_advance(orv_byte_t **ptrs, int count, size_t n)
{
    if (ptrs == nullptr)
        return;
    for (int i = 0; i < count; i++)
        if (ptrs[i] != nullptr)
            ptrs[i] += n;
}

/* Moves every present pointer of an array (which may be absent) back by n. */
static inline void orv_pk_rewind(orv_byte_t **ptrs, int count, size_t n)
{
    if (ptrs == nullptr)
        return;
    for (int i = 0; i < count; i++)
        if (ptrs[i] != nullptr)
            ptrs[i] -= n;
}

/* The number of present pointers of an array (which may be absent). */
static inline int orv_pk_present(orv_byte_t *const *ptrs, int count)
{
    int present = 0;
    if (ptrs != nullptr)
        for (int i = 0; i < count; i++)
            present += ptrs[i] != nullptr;
    return present;
}

/* Moves the present pointers of a stripe's k data and m parity blocks. */
static inline void orv_pk_advance_stripe(int k, orv_byte_t **data_ptrs, int m, orv_byte_t **code_ptrs, size_t n)
{
    orv_pk_advance(data_ptrs, k, n);
    orv_pk_advance(code_ptrs, m, n);
}

/* Moves the present pointers of the four arrays of a small encode. */
static inline void orv_pk_advance_rmw(int k, int m, orv_byte_t **old_data_ptrs, orv_byte_t **new_data_ptrs,
                                      orv_byte_t **old_code_ptrs, orv_byte_t **new_code_ptrs, size_t n)
{
    orv_pk_advance_stripe(k, old_data_ptrs, m, old_code_ptrs, n);
    orv_pk_advance_stripe(k, new_data_ptrs, m, new_code_ptrs, n);
}

/* The blocks a small encode reads: old and new data and old parity. */
static inline orv_uint64_t orv_pk_rmw_blocks(int k, int m, orv_byte_t *const *old_data_ptrs,
                                             orv_byte_t *const *new_data_ptrs, orv_byte_t *const *old_code_ptrs)
{
    return (orv_uint64_t)orv_pk_present(old_data_ptrs, k) + orv_pk_present(new_data_ptrs, k) +
           orv_pk_present(old_code_ptrs, m);
}

/* A job on k data columns with their old contents (may be absent) and
 * the P and Q it reads. */
static inline orv_pk_job_t orv_pk_stripe_job(int k, orv_byte_t *const *data, orv_byte_t *const *old_data,
                                             const orv_byte_t *p, const orv_byte_t *q)
{
    /* Every field by name, not j{}: the compiler zeroes a value-initialised
     * job with a string store, whose start-up is a fifth of a small XOR. */
    orv_pk_job_t j;
    j.k = k;
    j.data = data;
    j.old = old_data;
    j.p = p;
    j.q = q;
    j.out_p = j.out_q = nullptr;
    j.x = j.y = -1;
    j.out_x = j.out_y = nullptr;
    j.p_coeff = j.q_coeff = 0;
    return j;
}
