/*
 * Portable Galois buffer kernels: byte-wise for misaligned ranges and
 * 64-bit words for 128-aligned ones, and the detection of a build without
 * SIMD kernels.
 */
#include "common/orv_galois.h"

#include <string.h>

#include "common/orv_parity_loops.h"
#include "common/orv_stat_counter.h"

// Works one byte at a time, so any address and length will do. orv_i386_galois_xor_unaligned hands
// its tail to this function.
void orv_generic_galois_xor_unaligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes)
{
    ORV_GALOIS_STAT_COUNT(generic_xor_unaligned, nbytes);
    orv_pk_xor<orv_pk_byte>(r1, r2, r3, nbytes);
}

void orv_generic_galois_xor_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes)
{
    // Only the length is checked here; the alignment of the three addresses is up to the caller. A
    // refused call leaves r3 and the counter alone.
    if (!ORV_GALOIS_REQUIRE(nbytes % ORV_GALOIS_ALIGN == 0))
        return;
    // Both sources are counted, so a 128-byte range gives 256. The cast comes first so that the
    // product is 64 bits wide.
    ORV_GALOIS_STAT_COUNT(generic_xor_aligned, 2 * (orv_uint64_t)nbytes);
    orv_pk_xor<orv_pk_word>(r1, r2, r3, nbytes);
}

void orv_i386_galois_xor_unaligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes)
{
    if (!ORV_GALOIS_REQUIRE(r1 != nullptr && r2 != nullptr && r3 != nullptr))
        return;
    size_t i = 0;
    // Single bytes until r1 reaches an 8-byte boundary: an address ending in 5 takes three steps.
    // r2 and r3 may still be misaligned afterwards.
    for (; i < nbytes && (uintptr_t)(r1 + i) % 8 != 0; i++)
        r3[i] = r1[i] ^ r2[i];
    for (; i + 8 <= nbytes; i += 8)
        orv_pk_word::store(r3 + i, orv_pk_word::load(r1 + i) ^ orv_pk_word::load(r2 + i));
    // At most 7 bytes are left, and all three pointers move on by the same offset to stay in step.
    if (i < nbytes)
        orv_generic_galois_xor_unaligned(r1 + i, r2 + i, r3 + i, nbytes - i);
}

// Number of inputs given; a null one adds nothing to the byte count of the mul_add kernels.
static orv_uint64_t orv_generic_galois_inputs(const orv_byte_t *r1, const orv_byte_t *r2, const orv_byte_t *r3)
{
    return (orv_uint64_t)(r1 != nullptr) + (r2 != nullptr) + (r3 != nullptr);
}

void orv_generic_galois_mul_add_unaligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a,
                                          const orv_byte_t *r3, orv_byte_t *r4, size_t nbytes)
{
    ORV_GALOIS_STAT_COUNT(generic_mul_add_unaligned, orv_generic_galois_inputs(r1, r2, r3) * nbytes);
    orv_pk_mul_add<orv_pk_byte>(r1, r2, a, r3, r4, nbytes);
}

void orv_generic_galois_mul_add_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3,
                                        orv_byte_t *r4, size_t nbytes)
{
    if (!ORV_GALOIS_REQUIRE(nbytes % ORV_GALOIS_ALIGN == 0))
        return;
    ORV_GALOIS_STAT_COUNT(generic_mul_add_aligned, orv_generic_galois_inputs(r1, r2, r3) * nbytes);
    orv_pk_mul_add<orv_pk_word>(r1, r2, a, r3, r4, nbytes);
}

void orv_generic_galois_detect_cpu(orv_bool_t *use_asm_xor, orv_bool_t *use_asm_mul, orv_bool_t *use_aligned)
{
    if (use_asm_xor != nullptr)
        *use_asm_xor = ORV_FALSE;
    if (use_asm_mul != nullptr)
        *use_asm_mul = ORV_FALSE;
    // Each output is optional. Without SIMD the aligned path is still worth taking, as it works on
    // words.
    if (use_aligned != nullptr)
        *use_aligned = ORV_TRUE;
}
