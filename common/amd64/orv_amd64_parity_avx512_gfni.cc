/*
 * The parity kernels compiled for AVX-512 (F and BW) with GFNI.
 * Every header is included before the target pragma, so nothing but this
 * file's own internal instantiations is compiled for the wider target.
 */
#if defined(__x86_64__)
#include <immintrin.h>
#include <string.h>

#include "common/orv_galois.h"
#include "common/orv_reed_sol.h"
#include "common/amd64/orv_amd64_parity.h"

/* gcc takes a target for the rest of the file; clang wants it pushed
 * onto each function declared from here on. */
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,gfni"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,gfni")
#endif

#include "common/orv_parity_loops.h"
#include "common/amd64/orv_amd64_parity_vec.h"

extern const orv_pk_kernels_t orv_pk_kernels_avx512_gfni = orv_pk_table<orv_pk_avx512_gfni>("avx512_gfni");
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
