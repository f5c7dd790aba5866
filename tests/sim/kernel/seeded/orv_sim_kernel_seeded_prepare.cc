/*
 * The network and RPC suites over the module build under the simulation's
 * scheduler: before any test (and before any kernel thread), the kernel
 * stand-in's sockets move to the in-memory network, its per-task state
 * becomes task-local storage of the simulation's host, and every task gets
 * its own thread slot (the freelists' per-thread caches must not be shared
 * by tasks that switch in the middle of a cache operation).
 */
#include "common/orv_thread_slot.h"
#include "sim/core/orv_sim_host.h"
#include "sim/core/orv_sim_host_stream.h"

void orv_sim_kernel_host_attach(void);

extern "C" void orv_sim_test_main_prepare(void)
{
    const int unclaimed = ORV_THREAD_SLOT_UNCLAIMED;
    orv_sim_host()->task_local(&orv_thread_slot_mine, &unclaimed, sizeof unclaimed);
    orv_sim_host_streams_set(&orv_sim_net_streams);
    orv_sim_kernel_host_attach();
}
