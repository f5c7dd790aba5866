/*
 * The x86 side of the Galois module: the CPUID probe, the SIMD register
 * hooks, the aligned XOR and multiply-add kernels, and the choice of the
 * kernel table. The probe runs inside the module's start only; the flags
 * it sets are read-only afterwards. An aligned kernel falls back to the
 * portable word kernel when its instruction set is missing.
 */
#if defined(__x86_64__)
#include <cpuid.h>
#include <string.h>

#include "common/amd64/orv_amd64_parity.h"
#include "common/orv_galois.h"
#include "common/orv_stat_counter.h"
#include "common/orv_sys_simd.h"

// Clears the two i386 flags before probing, so a repeated run starts from nothing and rebuilds the
// same table. The Reed-Solomon detection calls it as well as orv_amd64_galois_detect_cpu. Each
// output may be null; the others are written either way, true or false.
void orv_i386_galois_detect_cpu(orv_bool_t *use_asm_xor, orv_bool_t *use_asm_mul, orv_bool_t *use_aligned)
{
    orv_bool_t xor_found = ORV_FALSE, mul_found = ORV_FALSE, aligned = ORV_FALSE;
    orv_i386_galois_use_sse_xor = orv_i386_galois_use_sse_mul = ORV_FALSE;
    const bool simd_allowed = orv_galois_isa_limit >= ORV_GALOIS_ISA_SSE;

    unsigned int max_leaf = 0, ebx = 0, ecx = 0, edx = 0;
    // When CPUID leaf 0 cannot be read, all three findings stay false and no table is built.
    if (__get_cpuid(0, &max_leaf, &ebx, &ecx, &edx)) {
        char vendor[13];
        // CPUID returns the vendor text in the order EBX, EDX, ECX, "Genu" "ineI" "ntel", so ECX
        // is copied last. The 13th byte ends the string for strcmp.
        memcpy(vendor, &ebx, 4);
        memcpy(vendor + 4, &edx, 4);
        memcpy(vendor + 8, &ecx, 4);
        vendor[12] = '\0';
        // This depends on the vendor alone: orv_galois_isa_limit does not lower it, while the XOR
        // and multiply findings need a limit of at least ORV_GALOIS_ISA_SSE.
        if (strcmp(vendor, "GenuineIntel") == 0 || strcmp(vendor, "AuthenticAMD") == 0)
            aligned = ORV_TRUE;
        if (max_leaf >= 1) {
            unsigned int cpu_signature, cpu_misc_info, cpu_flags_c, cpu_flags_d;
            __cpuid(1, cpu_signature, cpu_misc_info, cpu_flags_c, cpu_flags_d);
            ORV_ASSERT(0 != cpu_signature);
            ORV_ASSERT(0 != cpu_misc_info);
            ORV_ASSERT(0 != cpu_flags_d);
            if (simd_allowed && (cpu_flags_d & bit_SSE2) != 0) {
                xor_found = ORV_TRUE;
                orv_i386_galois_use_sse_xor = ORV_TRUE;
            }
            if (simd_allowed && (cpu_flags_c & bit_SSSE3) != 0) {
                // The product distributes over XOR, so a row needs 32 entries instead of 256: a
                // times each low nibble, then a times each high nibble. For the byte 0x53 a kernel
                // XORs entry 3 with entry 16 + 5, which holds a times 0x50.
                for (int a = 0; a < 256; a++)
                    for (int j = 0; j < 16; j++) {
                        orv_i386_galois_mult_table[a][j] = orv_galois_multiply((orv_byte_t)a, (orv_byte_t)j);
                        orv_i386_galois_mult_table[a][16 + j] =
                            orv_galois_multiply((orv_byte_t)a, (orv_byte_t)(16 * j));
                    }
                mul_found = ORV_TRUE;
                // Raised after the table is filled, because this flag lets a kernel that reads the
                // table be selected.
                orv_i386_galois_use_sse_mul = ORV_TRUE;
            }
        }
    }
    if (use_asm_xor != nullptr)
        *use_asm_xor = xor_found;
    if (use_asm_mul != nullptr)
        *use_asm_mul = mul_found;
    if (use_aligned != nullptr)
        *use_aligned = aligned;
}

// Outputs and amd64 flags are only ever raised here. A caller's variable keeps its earlier value
// when a feature is missing, unlike with the i386 probe.
void orv_amd64_galois_detect_cpu(orv_bool_t *use_asm_xor, orv_bool_t *use_asm_mul, orv_bool_t *use_aligned)
{
    orv_bool_t xor_found, mul_found, aligned;
    orv_i386_galois_detect_cpu(&xor_found, &mul_found, &aligned);
    if (xor_found) {
        if (use_asm_xor != nullptr)
            *use_asm_xor = ORV_TRUE;
        orv_amd64_galois_use_sse_xor = ORV_TRUE;
    }
    if (mul_found) {
        if (use_asm_mul != nullptr)
            *use_asm_mul = ORV_TRUE;
        orv_amd64_galois_use_sse_mul = ORV_TRUE;
    }
    if (aligned && use_aligned != nullptr)
        *use_aligned = ORV_TRUE;

    /* The wider kernels need the nibble table, built with SSSE3. The
     * library's checks include the system's support for the wide registers. */
    __builtin_cpu_init();
    // The conditions form a chain: AVX2 needs the nibble table, AVX-512 needs AVX2, and GFNI needs
    // AVX-512. Lowering orv_galois_isa_limit therefore also shuts off every wider step.
    if (mul_found && orv_galois_isa_limit >= ORV_GALOIS_ISA_AVX2 && __builtin_cpu_supports("avx2"))
        orv_amd64_galois_use_avx2 = ORV_TRUE;
    // BW is required besides F because the 512-bit byte shuffle and byte mask instructions belong
    // to it.
    if (orv_amd64_galois_use_avx2 && orv_galois_isa_limit >= ORV_GALOIS_ISA_AVX512 &&
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        orv_amd64_galois_use_avx512 = ORV_TRUE;
    if (orv_amd64_galois_use_avx512 && __builtin_cpu_supports("gfni"))
        orv_amd64_galois_use_gfni = ORV_TRUE;

    // GFNI is reported as AVX-512, and SSE2 is reported as SSE whether or not SSSE3 was found.
    orv_galois_isa_chosen = orv_amd64_galois_use_avx512 ? ORV_GALOIS_ISA_AVX512
                            : orv_amd64_galois_use_avx2 ? ORV_GALOIS_ISA_AVX2
                            : xor_found                 ? ORV_GALOIS_ISA_SSE
                                                        : ORV_GALOIS_ISA_PORTABLE;
}

/* The platform brackets SIMD work (orv_sys_simd_enter): nothing in user
 * space, the kernel's FPU sequence in the module. */
void orv_amd64_galois_xmm_save(void) { orv_sys_simd_enter(); }

// Pairs with orv_amd64_galois_xmm_save; a path that has entered must reach this before it returns.
void orv_amd64_galois_xmm_restore(void) { orv_sys_simd_leave(); }

void orv_i386_galois_xmm_save(void) { orv_amd64_galois_xmm_save(); }

void orv_i386_galois_xmm_restore(void) { orv_amd64_galois_xmm_restore(); }

// The wide flags are tested first and override both arguments, so use_xor and use_mul matter only
// on a processor without AVX2 in use. With SSE2 but no SSSE3, need_mul false gives the SSE2 table
// and need_mul true gives null, since that table has no nibble products.
const orv_pk_kernels_t *orv_amd64_pk_select(orv_bool_t use_xor, orv_bool_t use_mul, bool need_mul)
{
    if (orv_amd64_galois_use_avx512)
        return orv_amd64_galois_use_gfni ? &orv_pk_kernels_avx512_gfni : &orv_pk_kernels_avx512;
    if (orv_amd64_galois_use_avx2)
        return &orv_pk_kernels_avx2;
    if (use_mul)
        return &orv_pk_kernels_ssse3;
    if (use_xor && !need_mul)
        return &orv_pk_kernels_sse2;
    return nullptr;
}

/* Aligned kernels take one 128-byte phase for all buffers and whole blocks. */
static bool orv_amd64_galois_aligned_args(const orv_byte_t *ref, const orv_byte_t *a, const orv_byte_t *b,
                                          const orv_byte_t *c, size_t n)
{
    // Only ref is tested for alignment; the others must share its offset, which makes them aligned
    // too. A length of 4096 passes, 100 does not, and 0 does.
    return ORV_GALOIS_REQUIRE((uintptr_t)ref % ORV_GALOIS_ALIGN == 0 && n % ORV_GALOIS_ALIGN == 0 &&
                              orv_galois_same_offset(ref, a) && orv_galois_same_offset(ref, b) &&
                              orv_galois_same_offset(ref, c));
}

// r3 is the destination. Arguments that fail the check leave it unwritten, and the void return
// gives the caller no sign of it.
void orv_i386_galois_xor_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t *r3, size_t nbytes)
{
    if (!orv_amd64_galois_aligned_args(r1, r2, r3, nullptr, nbytes))
        return;
    const orv_pk_kernels_t *k = orv_amd64_pk_select(orv_i386_galois_use_sse_xor, orv_i386_galois_use_sse_mul, false);
    if (k == nullptr) {
        orv_generic_galois_xor_aligned(r1, r2, r3, nbytes);
        return;
    }
    // Two inputs are read, so 4096 bytes count as 8192. The portable path has already returned and
    // does not reach this counter.
    ORV_GALOIS_STAT_COUNT(i386_xor_aligned, 2 * (orv_uint64_t)nbytes);
    orv_i386_galois_xmm_save();
    k->xor2(r1, r2, r3, nbytes);
    orv_i386_galois_xmm_restore();
}

// r4 is the reference for the alignment check because it is the destination, while r1, r2 and r3
// may each be null.
void orv_amd64_galois_mul_add_aligned(const orv_byte_t *r1, const orv_byte_t *r2, orv_byte_t a, const orv_byte_t *r3,
                                      orv_byte_t *r4, size_t nbytes)
{
    if (!orv_amd64_galois_aligned_args(r4, r1, r2, r3, nbytes))
        return;
    // Passing true for need_mul sends a processor with only SSE2 to the portable kernel, although
    // it could do the XOR part.
    const orv_pk_kernels_t *k = orv_amd64_pk_select(orv_amd64_galois_use_sse_xor, orv_amd64_galois_use_sse_mul, true);
    if (k == nullptr) {
        orv_generic_galois_mul_add_aligned(r1, r2, a, r3, r4, nbytes);
        return;
    }
    // Only the inputs present are counted: with r2 null and the other two given, 4096 bytes add
    // 8192.
    const orv_uint64_t inputs = (orv_uint64_t)(r1 != nullptr) + (r2 != nullptr) + (r3 != nullptr);
    ORV_GALOIS_STAT_COUNT(amd64_mul_add_aligned, inputs * nbytes);
    orv_amd64_galois_xmm_save();
    k->mul_add(r1, r2, a, r3, r4, nbytes);
    orv_amd64_galois_xmm_restore();
}
#endif
