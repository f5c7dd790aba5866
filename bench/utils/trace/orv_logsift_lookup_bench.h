/*
 * logsift's name-lookup benchmarks: a table's lookup and a peer's over the
 * same keys, `lookups` calls of each back to back in every iteration, so
 * that both run under the same load.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "common/orv_types.h"

struct orv_logsift_lookup_seconds {
    double table = 0, peer = 0;
};

template <typename Table, typename Peer>
orv_logsift_lookup_seconds orv_logsift_lookups_timed(benchmark::State &state, const std::vector<orv_uint32_t> &keys,
                                                     size_t lookups, Table table, Peer peer)
{
    using clk = std::chrono::steady_clock;
    orv_logsift_lookup_seconds s;
    size_t n = keys.size();
    for (auto _ : state) {
        auto t0 = clk::now();
        for (size_t i = 0; i < lookups; i++)
            benchmark::DoNotOptimize(table(keys[i % n]));
        auto t1 = clk::now();
        for (size_t i = 0; i < lookups; i++)
            benchmark::DoNotOptimize(peer(keys[i % n]));
        auto t2 = clk::now();
        s.table += std::chrono::duration<double>(t1 - t0).count();
        s.peer += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)lookups);
    return s;
}
