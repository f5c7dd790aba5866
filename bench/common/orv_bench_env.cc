/*
 * Starts the runtime the benchmarks of this binary use (platform threads,
 * thread wrappers, memory, freelists, time) before main and stops it at
 * exit, in the order the common library does.
 */
#include <stdio.h>
#include <stdlib.h>

#include "common/orv_freelist.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"

namespace {

struct orv_bench_env {
    orv_bench_env()
    {
        orv_uint64_t physmem = 0;
        if (orv_sys_mem_init(&physmem) != ORV_OK || orv_sys_thread_init() != ORV_OK ||
            orv_threads_init() != ORV_OK || orv_mem_init(physmem) != ORV_OK || orv_freelist_init() != ORV_OK ||
            orv_time_init() != ORV_OK) {
            fprintf(stderr, "benchmark environment: the runtime did not start\n");
            abort();
        }
    }
    ~orv_bench_env()
    {
        orv_time_shutdown();
        orv_freelist_shutdown();
        orv_mem_shutdown();
        orv_threads_shutdown();
        orv_sys_thread_shutdown();
        orv_sys_mem_shutdown();
    }
};

orv_bench_env env;

} // namespace
