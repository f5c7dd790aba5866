/*
 * The network and RPC suites under the simulation's scheduler: before any
 * test (and before any platform thread), every task gets its own thread
 * slot. The freelists keep per-thread caches by slot; tasks that share one
 * thread switch in the middle of a cache operation, and sharing a slot
 * corrupts the cache (seen as freed items handed out again).
 */
#include "common/orv_thread_slot.h"
#include "sim/core/orv_sim_host.h"

extern "C" void orv_sim_test_main_prepare(void)
{
    const int unclaimed = ORV_THREAD_SLOT_UNCLAIMED;
    orv_sim_host()->task_local(&orv_thread_slot_mine, &unclaimed, sizeof unclaimed);
}
