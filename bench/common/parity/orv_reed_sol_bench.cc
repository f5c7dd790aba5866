/*
 * RAID-6 P+Q and RAID-5 XOR full-stripe encoding against an independent
 * peer, the ISA-L RAID routines (pq_gen, xor_gen), in the same run on one
 * core. Each iteration runs both on the same sources, each first in turn,
 * and times each call; the counters give both throughputs (data bytes per
 * second) and ours/peer as "ratio". The first call of each case checks
 * that both produce the same parity.
 */
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/common/orv_bench_pairs.h"
#include "common/orv_reed_sol.h"

#if defined(ORV_BENCH_HAVE_ISAL)
#include <isa-l/raid.h>
#endif

namespace {

/* Every benchmark runs on the core the process started on. */
void pin_to_one_core()
{
    static bool pinned = false;
    if (pinned)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
    pinned = true;
}

struct bench_stripe {
    bench_stripe(int k, size_t unit) : k(k), unit(unit)
    {
        std::mt19937 rng(42);
        for (int j = 0; j < k + 4; j++) {
            void *p = nullptr;
            if (posix_memalign(&p, 4096, unit) != 0)
                abort();
            for (size_t i = 0; i < unit; i++)
                ((orv_byte_t *)p)[i] = (orv_byte_t)rng();
            blocks.push_back((orv_byte_t *)p);
        }
    }
    ~bench_stripe()
    {
        for (orv_byte_t *b : blocks)
            free(b);
    }
    int k;
    size_t unit;
    /* k data blocks, our P and Q, the peer's P and Q */
    std::vector<orv_byte_t *> blocks;
};

/* (Re)starts the module with kernels up to isa; the level chosen. */
orv_galois_isa_t start_parity(orv_galois_isa_t isa)
{
    if (orv_reed_sol_initted)
        orv_reed_sol_shutdown();
    orv_galois_isa_limit = isa;
    if (orv_reed_sol_init() != ORV_OK)
        abort();
    return orv_galois_isa_chosen;
}

/* Kernels up to isa; exact: only that level (else skipped), not exact:
 * the widest the processor has up to it. */
void BM_encode_vs_peer(benchmark::State &state, int m, orv_galois_isa_t isa, bool exact)
{
    pin_to_one_core();
    const orv_galois_isa_t chosen = start_parity(isa);
    if (exact && chosen != isa) {
        state.SkipWithError("processor lacks this kernel level");
        return;
    }
    const int k = (int)state.range(0);
    const size_t unit = (size_t)state.range(1);
    bench_stripe s(k, unit);

#if defined(ORV_BENCH_HAVE_ISAL)
    /* The peer's arrays: sources, then P (xor_gen) or P and Q (pq_gen). */
    std::vector<void *> peer(s.blocks.begin(), s.blocks.begin() + k);
    peer.push_back(s.blocks[k + 2]);
    if (m == 2)
        peer.push_back(s.blocks[k + 3]);
    auto run_peer = [&] {
        int rc = m == 2 ? pq_gen(k + 2, (int)unit, peer.data()) : xor_gen(k + 1, (int)unit, peer.data());
        benchmark::DoNotOptimize(rc);
    };
#else
    auto run_peer = [] {};
#endif
    std::vector<orv_byte_t *> data(k);
    orv_byte_t *code[2];
    auto run_ours = [&] {
        for (int j = 0; j < k; j++)
            data[j] = s.blocks[j];
        code[0] = s.blocks[k];
        code[1] = s.blocks[k + 1];
        orv_bool_t zero;
        if (orv_reed_sol_full_encode(k, m, data.data(), code, unit, ORV_FALSE, &zero) != ORV_OK)
            abort();
        benchmark::DoNotOptimize(zero);
    };

    run_ours();
    run_peer();
#if defined(ORV_BENCH_HAVE_ISAL)
    for (int c = 0; c < m; c++)
        if (memcmp(s.blocks[k + c], s.blocks[k + 2 + c], unit) != 0) {
            state.SkipWithError("parity differs from the peer's");
            return;
        }
#endif

    using clock = std::chrono::steady_clock;
    double ours = 0, theirs = 0;
    std::vector<double> ratios;
    /* Each side goes first in turn: the one that runs second finds the
     * sources where the first left them in the caches. */
    bool ours_first = true;
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (ours_first)
            run_ours();
        else
            run_peer();
        const auto t1 = clock::now();
        if (ours_first)
            run_peer();
        else
            run_ours();
        const auto t2 = clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        ours += ours_first ? first : second;
        theirs += ours_first ? second : first;
        ratios.push_back(ours_first ? second / first : first / second);
        ours_first = !ours_first;
    }
    const double bytes = (double)state.iterations() * k * unit;
    state.counters["ours_GBps"] = bytes / ours / 1e9;
#if defined(ORV_BENCH_HAVE_ISAL)
    state.counters["peer_GBps"] = bytes / theirs / 1e9;
    /* The median of the pairs' ratios: a slow spell of the shared machine
     * falls on both sides of one pair. */
    state.counters["ratio"] = orv_bench_median(ratios);
#endif
    static const char *const level[] = {"portable", "sse", "avx2", "avx512"};
    state.SetLabel(std::string(m == 2 ? "P+Q vs pq_gen, " : "XOR vs xor_gen, ") + level[chosen]);
}

void units(benchmark::internal::Benchmark *b)
{
    b->ArgsProduct({{4, 8, 16}, {64 << 10, 256 << 10, 1 << 20}})->ArgNames({"k", "unit"});
}

/* Small stripes, where a call's fixed cost shows. */
void small_units(benchmark::internal::Benchmark *b)
{
    b->ArgsProduct({{4, 8}, {1 << 10, 4 << 10, 16 << 10}})->ArgNames({"k", "unit"});
}

BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_best, 2, ORV_GALOIS_ISA_AVX512, false)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_best, 1, ORV_GALOIS_ISA_AVX512, false)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_best_small, 1, ORV_GALOIS_ISA_AVX512, false)->Apply(small_units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_avx512, 2, ORV_GALOIS_ISA_AVX512, true)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_avx512, 1, ORV_GALOIS_ISA_AVX512, true)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_avx2, 2, ORV_GALOIS_ISA_AVX2, true)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_avx2, 1, ORV_GALOIS_ISA_AVX2, true)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_sse, 2, ORV_GALOIS_ISA_SSE, true)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_sse, 1, ORV_GALOIS_ISA_SSE, true)->Apply(units);

} // namespace
