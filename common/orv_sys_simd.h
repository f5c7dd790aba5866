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
