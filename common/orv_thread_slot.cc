/*
 * Thread slots (see the header).
 *
 * Invariants: a slot is claimed by at most one live thread; the claim is
 * an acquire and the release at thread end a release, so the next owner
 * sees everything the previous one wrote into per-slot state.
 */
#include "common/orv_thread_slot.h"

#include <atomic>

#include "common/orv_sys_thread.h"

__thread int orv_thread_slot_mine = ORV_THREAD_SLOT_UNCLAIMED;
constinit std::atomic<void (*)(int)> orv_thread_slot_release_hook{nullptr};

namespace {

/* constinit: slots may be claimed from static constructors, before any
 * dynamic initialisation of this file. */
constinit std::atomic<bool> orv_thread_slot_claimed[ORV_THREAD_SLOTS];
constinit std::atomic<int> orv_thread_slot_used{0};
/* Ending threads inside the release hook: the hook's module waits for
 * none to be left before it frees what the hook uses. */
constinit std::atomic<int> orv_thread_slot_hook_calls{0};

/* The ending thread's slot back: the hook first, while the thread still
 * owns it; the thread's later calls get -1. */
void orv_thread_slot_give_back(int slot)
{
    if (slot >= 0) {
        /* Counted before the hook is read (both sequentially consistent): a
         * clear either hides the hook from this thread or sees the count and
         * waits for the call to end. */
        orv_thread_slot_hook_calls.fetch_add(1);
        void (*hook)(int) = orv_thread_slot_release_hook.load();
        if (hook != nullptr)
            hook(slot);
        orv_thread_slot_hook_calls.fetch_sub(1, std::memory_order_release);
    }
    orv_thread_slot_mine = -1;
    if (slot >= 0)
        orv_thread_slot_claimed[slot].store(false, std::memory_order_release);
}

/* Gives the slot back at thread end (other per-thread destructors then
 * get -1). */
struct orv_thread_slot_owner {
    int slot = -1;
    ~orv_thread_slot_owner() { orv_thread_slot_give_back(slot); }
};
constinit thread_local orv_thread_slot_owner orv_thread_slot_owner_self;

} // namespace

int orv_thread_slot_claim(void)
{
    int found = -1;
    for (int i = 0; i < ORV_THREAD_SLOTS && found < 0; i++) {
        bool expected = false;
        if (!orv_thread_slot_claimed[i].load(std::memory_order_relaxed) &&
            orv_thread_slot_claimed[i].compare_exchange_strong(expected, true, std::memory_order_acquire))
            found = i;
    }
    if (found >= 0) {
        int used = orv_thread_slot_used.load();
        while (used < found + 1 && !orv_thread_slot_used.compare_exchange_weak(used, found + 1)) {
        }
        orv_thread_slot_owner_self.slot = found;
    }
    orv_thread_slot_mine = found;
    return found;
}

void orv_thread_slot_release(void)
{
    const int slot = orv_thread_slot_mine;
    /* Tasks that share one system thread each have their own copy of the
     * slot variable but one owner record, which names the last claimer. */
    if (slot >= 0 && orv_thread_slot_owner_self.slot == slot)
        orv_thread_slot_owner_self.slot = -1;
    orv_thread_slot_give_back(slot);
}

int orv_thread_slots_used(void) { return orv_thread_slot_used.load(std::memory_order_acquire); }

void orv_thread_slot_release_hook_clear(void)
{
    orv_thread_slot_release_hook.store(nullptr);
    /* The thread in the hook may wait there for a lock: it needs the
     * processor this wait would otherwise keep. */
    while (orv_thread_slot_hook_calls.load(std::memory_order_acquire) != 0)
        orv_sys_thread_yield();
}
