/*
 * RPC operation-name lookups: 10 million lookups of named operations
 * through logsift's generated table against a std::unordered_map of the
 * same 563 names keyed by (operation set << 16 | operation), back to back
 * in one iteration (x_unordered_map: the table's time over the map's, goal
 * at most 2).
 */
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "bench/utils/trace/orv_logsift_lookup_bench.h"
#include "utils/trace/orv_logsift_rpc.h"

namespace {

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
    orv_logsift_lookup_seconds s = orv_logsift_lookups_timed(
        state, b.keys, kLookups,
        [](orv_uint32_t k) { return orv_logsift_translate_rpc_string(k >> 16, (orv_int32_t)(k & 0xFFFF)); },
        [](orv_uint32_t k) { return b.map.find(k)->second; });
    state.counters["x_unordered_map"] = s.table / s.peer;
}
BENCHMARK(BM_LogsiftRpcNameLookupVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
