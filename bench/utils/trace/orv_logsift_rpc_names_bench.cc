/*
 * RPC operation-name lookups: 10 million lookups of named operations
 * through logsift's generated table against a std::unordered_map of the
 * same 563 names keyed by (operation set << 16 | operation), back to back
 * in one iteration (x_unordered_map: the table's time over the map's, goal
 * at most 2).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>
#include <vector>

#include "utils/trace/orv_logsift_rpc.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr size_t kLookups = 10000000;

struct orv_logsift_rpc_names_bench {
    std::vector<orv_uint32_t> keys; /* every named operation, shuffled */
    std::unordered_map<orv_uint32_t, const char *> map;

    orv_logsift_rpc_names_bench()
    {
        for (orv_uint32_t s = 0; s < ORV_LOGSIFT_RPC_OPSETS; s++) {
            const orv_logsift_rpc_opset_names_t &t = orv_logsift_rpc_opsets[s];
            for (orv_uint32_t op = 0; op < t.limit; op++) {
                if (t.ops[op] != nullptr) {
                    keys.push_back(s << 16 | op);
                    map.emplace(s << 16 | op, t.ops[op]);
                }
            }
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

void BM_LogsiftRpcNameLookupVsUnorderedMap(benchmark::State &state)
{
    static orv_logsift_rpc_names_bench b;
    double table = 0, peer = 0;
    for (auto _ : state) {
        size_t n = b.keys.size();
        auto t0 = clk::now();
        for (size_t i = 0; i < kLookups; i++) {
            orv_uint32_t k = b.keys[i % n];
            benchmark::DoNotOptimize(orv_logsift_translate_rpc_string(k >> 16, (orv_int32_t)(k & 0xFFFF)));
        }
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
BENCHMARK(BM_LogsiftRpcNameLookupVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
