/*
 * The cost of a disabled client trace point (the three-part test before
 * any argument is built) against its floor, a relaxed atomic load and a
 * branch, measured in the same run; the trace point also reports its time
 * relative to the floor as the counter "x_load_branch", the median of
 * seven pairs (goal: within 2).
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

#include "bench/common/orv_bench_loop.h"
#include "fs/client/orv_fs_client_trace.h"

namespace {

std::atomic<int> flag{0};

inline void disabled_point(int v)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_IO,
                        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE1, nullptr,
                                                                      (orv_uint32_t)v, 0, 0, 0));
}

inline void load_and_branch(int v)
{
    /* The asm of DoNotOptimize keeps the branch a branch. */
    if (__builtin_expect(flag.load(std::memory_order_relaxed) != 0, 0))
        benchmark::DoNotOptimize(v);
}

void BM_fs_client_trace_point_disabled(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        disabled_point(i++);
        benchmark::ClobberMemory();
    }
    /* The median of seven back-to-back pairs, each side first in turn, so
     * neither the order nor a passing neighbour decides the ratio. */
    constexpr int iterations = 20000000, pairs = 7;
    double ratios[pairs];
    for (int p = 0; p < pairs; p++) {
        double point, floor;
        if (p % 2 == 0) {
            point = orv_bench_seconds_for<disabled_point>(iterations);
            floor = orv_bench_seconds_for<load_and_branch>(iterations);
        } else {
            floor = orv_bench_seconds_for<load_and_branch>(iterations);
            point = orv_bench_seconds_for<disabled_point>(iterations);
        }
        ratios[p] = point / floor;
    }
    std::sort(ratios, ratios + pairs);
    state.counters["x_load_branch"] = ratios[pairs / 2];
}
BENCHMARK(BM_fs_client_trace_point_disabled);

void BM_relaxed_load_and_branch(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        load_and_branch(i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_relaxed_load_and_branch);

} // namespace
