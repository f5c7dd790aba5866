/*
 * Realm-manager trace-code name lookups: 10 million lookups of named codes
 * through logsift's sorted table against a std::unordered_map of the same
 * 3360 codes, back to back in one iteration (x_unordered_map: the table's
 * time over the map's, goal at most 2).
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/utils/trace/orv_logsift_lookup_bench.h"
#include "utils/trace/orv_logsift_rmm.h"

namespace {

constexpr size_t kLookups = 10000000;

struct orv_logsift_rmm_names_bench {
    std::vector<orv_uint32_t> keys; /* every named code, shuffled */
    std::unordered_map<orv_uint32_t, const char *> map;

    orv_logsift_rmm_names_bench()
    {
        for (orv_uint32_t i = 0; i < ORV_LOGSIFT_RMM_CODES; i++) {
            keys.push_back(orv_logsift_rmm_codes_sorted[i]);
            map.emplace(orv_logsift_rmm_codes_sorted[i], orv_logsift_rmm_names_sorted[i]);
        }
        std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    }
};

void BM_LogsiftRmmNameLookupVsUnorderedMap(benchmark::State &state)
{
    static orv_logsift_rmm_names_bench b;
    orv_logsift_lookup_seconds s = orv_logsift_lookups_timed(
        state, b.keys, kLookups,
        [](orv_uint32_t code) {
            orv_bool_t known;
            return orv_logsift_lib_rmm_trace_ev_string(code, &known);
        },
        [](orv_uint32_t code) { return b.map.find(code)->second; });
    state.counters["x_unordered_map"] = s.table / s.peer;
}
BENCHMARK(BM_LogsiftRmmNameLookupVsUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
