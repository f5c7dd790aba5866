/* SIMD register bracketing in user space: the thread owns its registers.
 * Nothing to fence either: a kernel that streams past the caches fences
 * its own stores (a second fence here waited for every call's stores to
 * drain, streamed or not). */
#include "common/orv_sys_simd.h"

extern const bool orv_sys_simd_bracketed = false;

void orv_sys_simd_save(void) {}

void orv_sys_simd_restore(void) {}
