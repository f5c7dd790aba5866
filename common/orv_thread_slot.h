/*
 * Thread slots: a small number for each running thread, so that a module
 * can keep per-thread state (counters, caches) in a plain array instead of
 * behind one shared lock.
 *
 * - A thread claims the lowest free slot at its first call and gives it
 *   back when it ends; a later thread may get the same number, and takes
 *   over whatever a module left in that slot.
 * - When all ORV_THREAD_SLOTS are taken (or the thread is ending) the
 *   answer is -1 and the caller takes its shared path.
 * - Lock-free; usable before any layer has started.
 */
#pragma once

#include <atomic>

#include "common/orv_types.h"

#define ORV_THREAD_SLOTS 128

/* Claims a slot for the calling thread (its first call). */
int orv_thread_slot_claim(void);

/* The calling thread's slot; ORV_THREAD_SLOT_UNCLAIMED before its first
 * call. A plain thread variable, so that the lookup stays inline. */
#define ORV_THREAD_SLOT_UNCLAIMED (-2)
extern __thread int orv_thread_slot_mine;

/* The calling thread's slot, 0 .. ORV_THREAD_SLOTS - 1, or -1. */
static inline int orv_thread_slot_self(void)
{
    int slot = orv_thread_slot_mine;
    return __builtin_expect(slot != ORV_THREAD_SLOT_UNCLAIMED, 1) ? slot : orv_thread_slot_claim();
}
/* Gives the calling thread's slot back now, as its end would (the release
 * hook runs first); its later calls get -1. For a platform whose threads
 * end without the system thread ending (the simulation's tasks, which
 * share one system thread). */
void orv_thread_slot_release(void);
/* Every slot ever claimed is below this number. */
int orv_thread_slots_used(void);

/* Called on a thread that ends, with its slot, before the slot is given
 * back: a module that keeps per-thread state there (the freelists' thread
 * caches) empties it while the thread still owns it. Set by that module
 * when it starts. */
extern std::atomic<void (*)(int slot)> orv_thread_slot_release_hook;
/* Clears the hook and returns once no ending thread is still inside it, so
 * the module can then free what the hook uses. */
void orv_thread_slot_release_hook_clear(void);
