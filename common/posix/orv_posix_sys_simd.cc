/* SIMD register bracketing in user space: the thread owns its registers. */
#include "common/orv_sys_simd.h"

void orv_sys_simd_save(void) {}

void orv_sys_simd_restore(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_sfence();
#endif
}
