/*
 * The cost of a trace point: disabled (one load and one branch, set
 * against a call of an empty function) and enabled (a printf record with
 * three arguments inserted into a circular buffer). The disabled trace
 * point also reports its time relative to the empty call as the counter
 * "x_empty_call", both measured in the same run.
 */
#include <benchmark/benchmark.h>


#include "bench/common/orv_bench_loop.h"
#include "common/orv_trace.h"
#include "common/orv_trace_records.h"

namespace {

orv_trace_module_control_t bench_module;

__attribute__((noinline)) void empty_call(int v) { benchmark::DoNotOptimize(v); }

inline void disabled_point(int v)
{
    orv_trace_printf_point(&bench_module, 0x1, 1, orv_trace_printf_format(ORV_TRACE_ARG_INT32), v);
}

void BM_trace_point_disabled(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        disabled_point(i++);
        benchmark::ClobberMemory();
    }
    constexpr int iterations = 20000000;
    double point = orv_bench_seconds_for<disabled_point>(iterations);
    double call = orv_bench_seconds_for<empty_call>(iterations);
    state.counters["x_empty_call"] = point / call;
}
BENCHMARK(BM_trace_point_disabled);

void BM_empty_function_call(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        empty_call(i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_empty_function_call);

void BM_trace_printf_enabled(benchmark::State &state)
{
    /* The common library's start already ran the trace writer's common
     * start; running it again would forget the traces other layers hold
     * (the timeout engine's, when its benchmarks ran first) and leak their
     * buffers. */
    orv_trace_init();
    orv_trace_params_t p = {};
    p.trace_id = 50;
    p.size_in_bytes = 1 << 20;
    p.wrap_when_full = ORV_TRUE;
    orv_trace_create(&p, nullptr);
    orv_trace_module_control_create("bench", &bench_module);
    orv_trace_set_t sets = {{0x1}};
    orv_trace_module_maybe_activate(&bench_module, 50, &sets);
    orv_uint32_t fmt = orv_trace_printf_format(ORV_TRACE_ARG_UINT32, ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_STRING);
    orv_uint64_t n = 0;
    for (auto _ : state) {
        orv_trace_printf_point(&bench_module, 0x1, 1, fmt, 7u, n++, "operation done");
    }
    state.SetItemsProcessed(state.iterations());
    orv_trace_module_control_destroy(&bench_module);
    orv_trace_destroy(50);
    orv_trace_shutdown();
}
BENCHMARK(BM_trace_printf_enabled);

} // namespace
