/*
 * File-manager event-name lookups: 10 million lookups of listed codes
 * through logsift's generated table against a std::unordered_map of the
 * same 2446 codes, back to back in one iteration (x_unordered_map: the
 * table's time over the map's, goal at most 2).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>
#include <vector>

#include "utils/trace/orv_logsift_fmm_names.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr size_t kLookups = 10000000;

struct orv_logsift_fmm_names_bench {
    std::vector<orv_uint32_t> keys; /* every code, shuffled */
    std::unordered_map<orv_uint32_t, const char *> map;

    orv_logsift_fmm_names_bench()
    {
        for (const orv_logsift_fmm_event_t &e : orv_logsift_fmm_events_listed) {
            keys.push_back(e.code);
            map.emplace(e.code, e.name);
        }
        orv_uint64_t x = 88172645463325252ull;
        for (size_t i = keys.size() - 1; i > 0; i--) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::swap(keys[i], keys[x % (i + 1)]);
        }
    }
};

void BM_LogsiftFmmEventNameVsUnorderedMap(benchmark::State &state)
{
    static orv_logsift_fmm_names_bench b;
    double table = 0, peer = 0;
    for (auto _ : state) {
        size_t n = b.keys.size();
        auto t0 = clk::now();
        for (size_t i = 0; i < kLookups; i++)
            benchmark::DoNotOptimize(orv_logsift_fmm_event_name(b.keys[i % n]));
        auto t1 = clk::now();
        for (size_t i = 0; i < kLookups; i++)
            benchmark::DoNotOptimize(b.map.find(b.keys[i % n])->second);
        auto t2 = clk::now();
        table += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)kLookups);
    state.counters["x_unordered_map"] = table / peer;
}
BENCHMARK(BM_LogsiftFmmEventNameVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
