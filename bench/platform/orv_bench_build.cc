/* The build a platform benchmark binary measures (set per binary). */
extern const char orv_bench_build[];
const char orv_bench_build[] = ORV_BENCH_BUILD;

#if defined(ORV_BENCH_BUILD_MODULE)
#include <unistd.h>

#include "sim/kernel/orv_sim_kernel.h"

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
#endif
