/*
 * Client-call event-name lookups: 2 million lookups of known codes through
 * logsift's sorted table against a search of the same 6604 pairs from the
 * start in list order, back to back in one iteration (x_linear: the
 * linear search's time over the table's, goal at least 20).
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/utils/trace/orv_logsift_lookup_bench.h"
#include "utils/trace/orv_logsift_clicall.h"

namespace {

constexpr size_t kLookups = 2000000;

const char *orv_logsift_clicall_linear(orv_uint32_t code)
{
    for (const orv_logsift_clicall_name_t &e : orv_logsift_clicall_names_listed)
        if (e.code == code)
            return e.name;
    return nullptr;
}

struct orv_logsift_clicall_names_bench {
    std::vector<orv_uint32_t> keys; /* every code, shuffled */

    orv_logsift_clicall_names_bench()
    {
        for (const orv_logsift_clicall_name_t &e : orv_logsift_clicall_names_listed)
            keys.push_back(e.code);
        orv_uint64_t x = 88172645463325252ull;
        for (size_t i = keys.size() - 1; i > 0; i--) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::swap(keys[i], keys[x % (i + 1)]);
        }
    }
};

void BM_LogsiftClicallNameLookupVsLinear(benchmark::State &state)
{
    static orv_logsift_clicall_names_bench b;
    orv_logsift_lookup_seconds s =
        orv_logsift_lookups_timed(state, b.keys, kLookups, orv_logsift_clicall_name_lookup, orv_logsift_clicall_linear);
    state.counters["x_linear"] = s.peer / s.table;
}
BENCHMARK(BM_LogsiftClicallNameLookupVsLinear)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
