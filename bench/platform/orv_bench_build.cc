/* The build a platform benchmark binary measures (set per binary). */
#include "bench/platform/orv_bench_build.h"

const char orv_bench_build[] = ORV_BENCH_BUILD;

#if defined(ORV_BENCH_BUILD_MODULE)
#include <unistd.h>

#include "net/linux/orv_sock_linux_kernel.h"
#include "sim/kernel/orv_sim_kernel.h"

static_assert(ORV_BENCH_WAIT_ENDS == ORV_SOCK_LK_WAIT_ENDS, "the kernel sockets' claimed-wait ends");

bool orv_bench_claimed_waits(orv_uint64_t waits[2][ORV_BENCH_WAIT_ENDS])
{
    orv_sock_lk_wait_counts_sum(waits);
    return true;
}

bool orv_bench_kmallocs(orv_uint64_t *calls)
{
    *calls = orv_sim_kernel.kmalloc_calls.load();
    return true;
}

namespace {
/* The kernel stand-in reports the machine's processors, as a kernel on it
 * would (its default of 4 is the tests'): the module's spinners are
 * limited to half of them. */
struct orv_bench_online_cpus {
    orv_bench_online_cpus()
    {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        if (n > 0)
            orv_sim_set_online_cpus((int)n);
    }
} orv_bench_online_cpus_set;
} // namespace
#else
bool orv_bench_claimed_waits(orv_uint64_t[2][ORV_BENCH_WAIT_ENDS]) { return false; }
bool orv_bench_kmallocs(orv_uint64_t *) { return false; }
#endif
