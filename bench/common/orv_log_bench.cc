/*
 * Formatting a typical log line (%s, %d, ~E) with the formatter against
 * snprintf of the same text. The formatter's benchmark also reports the
 * ratio of the two as the counter "x_snprintf", measured in the same run.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <chrono>

#include "common/orv_error.h"
#include "common/orv_log.h"

namespace {

const char *const component = "fm_client";
constexpr orv_status_t status = ORV_E_BUF_TOO_SMALL;

void orv_line(char *buf, size_t size, int op)
{
    orv_sprintf(buf, size, "%s: operation %d failed: ~E\n", component, op, status);
}

void snprintf_line(char *buf, size_t size, int op)
{
    snprintf(buf, size, "%s: operation %d failed: 0x%x (%s)\n", component, op, status, orv_error_string(status));
}

template <void (*line)(char *, size_t, int)>
double seconds_for(int iterations)
{
    char buf[256];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; i++) {
        line(buf, sizeof(buf), i);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <void (*line)(char *, size_t, int)>
void run_line(benchmark::State &state)
{
    char buf[256];
    int op = 0;
    for (auto _ : state) {
        line(buf, sizeof(buf), op++);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}

void BM_orv_sprintf_log_line(benchmark::State &state)
{
    run_line<orv_line>(state);
    /* Both measured back to back, so the ratio is of one run. */
    constexpr int iterations = 200000;
    double orv = seconds_for<orv_line>(iterations);
    double libc = seconds_for<snprintf_line>(iterations);
    state.counters["x_snprintf"] = orv / libc;
}
BENCHMARK(BM_orv_sprintf_log_line);

void BM_snprintf_log_line(benchmark::State &state)
{
    run_line<snprintf_line>(state);
}
BENCHMARK(BM_snprintf_log_line);

} // namespace
