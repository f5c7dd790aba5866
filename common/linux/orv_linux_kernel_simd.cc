/*
 * SIMD work in the kernel: the registers belong to whichever task was
 * interrupted, so the bracket is the kernel's own FPU sequence (the task's
 * live state saved into its save area, or CR0.TS cleared; TS set again at
 * the end). Nothing may sleep in between.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_sys_simd.h"

extern const bool orv_sys_simd_bracketed = true;

void orv_sys_simd_save(void) { kernel_fpu_begin(); }
void orv_sys_simd_restore(void) { kernel_fpu_end(); }
