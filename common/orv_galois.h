/*
 * Byte arithmetic in GF(2^8) for RAID parity: reduction polynomial 0x11D,
 * generator 2. Scalar operations are table lookups; the buffer operations
 * (XOR, multiply-add) split every range at 128-byte boundaries and run the
 * aligned middle on SIMD kernels chosen once at init from the processor's
 * features, the ends on portable kernels, with identical results.
 *
 * Invariants: the tables and flags are written only by orv_galois_init
 * (which the Reed-Solomon module's init runs once per process) and are
 * read-only afterwards, so any number of threads may compute at once. The
 * statistics are counted per thread and added up when read.
 */
#pragma once

#include "common/orv_assert.h"
#include "common/orv_stat_counter.h"
#include "common/orv_types.h"

/* Every buffer operation cuts its range at multiples of this. */
#define ORV_GALOIS_ALIGN 128

/* Tables: [a][b] = a*b; inverse ([0] = 0); g^i ([255] = 1); log of g^i ([0] = [1] = 0). */
extern orv_byte_t orv_galois_mult_table[256][256];
extern orv_byte_t orv_galois_inverse_table[256];
extern orv_byte_t orv_galois_power2_table[256];
extern orv_byte_t orv_galois_log2_table[256];
/* Built only on a processor with SSSE3: row a holds a*j at [j] and
 * a*(16*j) at [16 + j], the lookups for the low and high nibble. */
extern orv_byte_t orv_i386_galois_mult_table[256][32];

extern orv_bool_t orv_galois_initted;
/* The front end's choices. */
extern orv_bool_t orv_galois_use_asm_xor;
extern orv_bool_t orv_galois_use_asm_mul;
extern orv_bool_t orv_galois_use_aligned;
/* Per kernel family: SSE2 (XOR) and SSSE3 (multiplication) present. */
extern orv_bool_t orv_i386_galois_use_sse_xor;
extern orv_bool_t orv_i386_galois_use_sse_mul;
extern orv_bool_t orv_amd64_galois_use_sse_xor;
extern orv_bool_t orv_amd64_galois_use_sse_mul;
/* The same kernels on 32-byte (AVX2) and 64-byte (AVX-512BW) vectors. */
extern orv_bool_t orv_amd64_galois_use_avx2;
extern orv_bool_t orv_amd64_galois_use_avx512;
/* On the AVX-512 level, GFNI present: the doubling of Q as one affine
 * transform. Cleared after a start, the plain AVX-512 kernels run. */
extern orv_bool_t orv_amd64_galois_use_gfni;

/* Instruction-set levels of the kernels. */
typedef enum orv_galois_isa_e {
    ORV_GALOIS_ISA_PORTABLE = 0, /* byte and 64-bit word kernels only */
    ORV_GALOIS_ISA_SSE = 1,      /* SSE2 XOR, SSSE3 multiplication */
    ORV_GALOIS_ISA_AVX2 = 2,
    ORV_GALOIS_ISA_AVX512 = 3,
} orv_galois_isa_t;

/* The highest level the next processor detection may choose (default: the
 * highest there is). Lowering it and starting the module again puts every
 * kernel on the lower level: tests use it to cover processors without
 * SSSE3 or AVX2, and programs to rule SIMD out. */
extern orv_galois_isa_t orv_galois_isa_limit;
/* The level the last detection chose. */
extern orv_galois_isa_t orv_galois_isa_chosen;

typedef struct orv_galois_stats_s {
    orv_uint64_t common_xor_calls;
    orv_uint64_t common_xor_bytes;
    orv_uint64_t common_mul_add_calls;
    orv_uint64_t common_mul_add_bytes;
    orv_uint64_t generic_xor_aligned_calls;
    orv_uint64_t generic_xor_aligned_bytes;
    orv_uint64_t generic_xor_unaligned_calls;
    orv_uint64_t generic_xor_unaligned_bytes;
    orv_uint64_t generic_mul_add_aligned_calls;
    orv_uint64_t generic_mul_add_aligned_bytes;
    orv_uint64_t generic_mul_add_unaligned_calls;
    orv_uint64_t generic_mul_add_unaligned_bytes;
    orv_uint64_t i386_xor_aligned_calls;
    orv_uint64_t i386_xor_aligned_bytes;
    orv_uint64_t i386_xor_unaligned_calls;
    orv_uint64_t i386_xor_unaligned_bytes;
    orv_uint64_t i386_mul_add_aligned_calls;
    orv_uint64_t i386_mul_add_aligned_bytes;
    orv_uint64_t amd64_mul_add_aligned_calls;
    orv_uint64_t amd64_mul_add_aligned_bytes;
} orv_galois_stats_t;
static_assert(sizeof(orv_galois_stats_t) == 20 * sizeof(orv_uint64_t), "twenty 64-bit counters");

/* Live counters, a copy per thread (common/orv_stat_counter.h): counted
 * through ORV_GALOIS_STAT_COUNT, read through orv_galois_stats_read. */
extern orv_stat_set<orv_galois_stats_t> orv_galois_stats;
/* Counts one call of the routine whose counters are name_calls and
 * name_bytes, and nbytes. */
#define ORV_GALOIS_STAT_COUNT(name, nbytes)                                                                  \
    orv_stat_count(&orv_galois_stats, &orv_galois_stats_t::name##_calls, &orv_galois_stats_t::name##_bytes, \
                   (orv_uint64_t)(nbytes))
/* The totals of every thread's counters, each read atomically. */
void orv_galois_stats_read(orv_galois_stats_t *out);

/* Builds the tables once per process, detects the processor, zeroes the
 * statistics and marks the module started; returns 0. */
orv_status_t orv_galois_init(void);
/* Marks the module stopped; the tables stay. */
void orv_galois_shutdown(void);

orv_byte_t orv_galois_multiply(orv_byte_t a, orv_byte_t b);
orv_byte_t orv_galois_inverse(orv_byte_t a);
orv_byte_t orv_galois_log2(orv_byte_t a);
orv_byte_t orv_galois_power2(orv_byte_t a);

/* r3[i] = r1[i] ^ r2[i]; all three required; r3 may be r1. */
void orv_galois_xor(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes);
/* r4[i] = a*(r1[i] ^ r2[i]) ^ r3[i]; an absent r1, r2 or r3 reads as zeros;
 * r4 required and may be one of the inputs. */
void orv_galois_mul_add(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3, orv_byte_t *r4,
                        size_t nbytes);

/* Kernels, with the arguments of the operation they serve. An aligned
 * kernel takes buffers on one 128-byte boundary and a positive multiple of
 * 128 bytes. */
void orv_generic_galois_xor_unaligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes);
void orv_generic_galois_xor_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes);
void orv_i386_galois_xor_unaligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes);
void orv_i386_galois_xor_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes);
void orv_generic_galois_mul_add_unaligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a,
                                          const orv_byte_t *r3, orv_byte_t *r4, size_t nbytes);
void orv_generic_galois_mul_add_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3,
                                        orv_byte_t *r4, size_t nbytes);
void orv_amd64_galois_mul_add_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3,
                                      orv_byte_t *r4, size_t nbytes);

/* Processor detection into three optional flags. */
void orv_generic_galois_detect_cpu(orv_bool_t *use_asm_xor, orv_bool_t *use_asm_mul, orv_bool_t *use_aligned);
void orv_i386_galois_detect_cpu(orv_bool_t *use_asm_xor, orv_bool_t *use_asm_mul, orv_bool_t *use_aligned);
void orv_amd64_galois_detect_cpu(orv_bool_t *use_asm_xor, orv_bool_t *use_asm_mul, orv_bool_t *use_aligned);

/* Bracket every use of the SIMD registers (in user space save does
 * nothing and restore issues a store fence). */
void orv_amd64_galois_xmm_save(void);
void orv_amd64_galois_xmm_restore(void);
void orv_i386_galois_xmm_save(void);
void orv_i386_galois_xmm_restore(void);

/* The 128-byte split of a range of n bytes starting at ref: a misaligned
 * head up to the next boundary, an aligned body (a multiple of 128) and a
 * tail; a range inside one block is all head (ref misaligned) or all tail. */
typedef struct orv_galois_split_s {
    size_t head;
    size_t body;
    size_t tail;
} orv_galois_split_t;

static inline orv_galois_split_t orv_galois_split(const void *ref, size_t n)
{
    size_t off = (size_t)((uintptr_t)ref % ORV_GALOIS_ALIGN);
    orv_galois_split_t s;
    s.head = off == 0 ? 0 : (n < ORV_GALOIS_ALIGN - off ? n : ORV_GALOIS_ALIGN - off);
    s.tail = (n - s.head) % ORV_GALOIS_ALIGN;
    s.body = n - s.head - s.tail;
    return s;
}

/* Whether p is absent or lies at the same offset modulo 128 as ref. */
static inline bool orv_galois_same_offset(const void *ref, const void *p)
{
    return p == nullptr || (uintptr_t)ref % ORV_GALOIS_ALIGN == (uintptr_t)p % ORV_GALOIS_ALIGN;
}

/* An assertion after which the caller refuses the call, should the program
 * resume: misuse never reaches memory it must not touch. */
static inline bool orv_galois_require(bool ok, const char *expr, const char *file, int line)
{
    if (!ok)
        orv_assert_failed(expr, nullptr, file, line);
    return ok;
}
#define ORV_GALOIS_REQUIRE(expr) orv_galois_require((expr), #expr, ORV_FILE_LINE)
