/*
 * The SIMD kernel tables of x86-64, one per instruction set, each compiled
 * in a file of its own for its own target, and the choice among them that
 * the processor detection allows.
 */
#pragma once

#include "common/orv_parity_kernel.h"

extern const orv_pk_kernels_t orv_pk_kernels_sse2;
extern const orv_pk_kernels_t orv_pk_kernels_ssse3;
extern const orv_pk_kernels_t orv_pk_kernels_avx2;
extern const orv_pk_kernels_t orv_pk_kernels_avx512;
extern const orv_pk_kernels_t orv_pk_kernels_avx512_gfni;

/* The widest table the detected processor allows for a kernel family with
 * the given SSE2 and SSSE3 flags, or null when only the portable kernels
 * may run; need_mul asks for a table with the nibble products. */
const orv_pk_kernels_t *orv_amd64_pk_select(orv_bool_t use_xor, orv_bool_t use_mul, bool need_mul);
