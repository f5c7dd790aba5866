/*
 * The platform's part in using the processor's vector registers from
 * library code. Every stretch of SIMD work sits between a save and a
 * restore on the same thread: user space owns its registers, so there the
 * save does nothing and the restore only fences the stores; a kernel build
 * must save and restore the register state the interrupted task owns.
 */
#pragma once

void orv_sys_simd_save(void);
void orv_sys_simd_restore(void);
/* Whether the two do anything on this platform (not in user space). */
extern const bool orv_sys_simd_bracketed;

/* The bracket of a short stretch of SIMD work: the two calls only where
 * they do something. In user space they were two calls and returns around
 * an XOR of 4 columns of 1 KiB, some 4% of it. */
static inline void orv_sys_simd_enter(void)
{
    if (orv_sys_simd_bracketed)
        orv_sys_simd_save();
}
static inline void orv_sys_simd_leave(void)
{
    if (orv_sys_simd_bracketed)
        orv_sys_simd_restore();
}
