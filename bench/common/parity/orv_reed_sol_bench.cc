/*
 * RAID-6 P+Q and RAID-5 XOR full-stripe encoding against an independent
 * peer, the ISA-L RAID routines (pq_gen, xor_gen), in the same run on one
 * core. Each iteration runs both on the same sources, each first in turn,
 * and times each call; the two sides' parity blocks swap halfway. The
 * counters give both throughputs (data bytes per second) and ours/peer as
 * "ratio". The first call of each case checks that both produce the same
 * parity. xor_aa_ours and xor_aa_peer put one side in both places
 * (ours_GBps the first, peer_GBps the second): their ratio is the
 * method's bias. xor_best_offset puts every other data block and the
 * parity 64 bytes past a page (blocks of two origins in one stripe; the
 * peer needs 32-byte alignment).
 */
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cmath>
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

/* Where a block of a skewed stripe starts past its page: every other data
 * block and the parity. */
constexpr size_t BENCH_SKEW = 64;

/* Pairs a ratio is taken over (even: each side first in half of them). */
constexpr int BENCH_GROUP = 16;

struct bench_stripe {
    bench_stripe(int k, size_t unit, bool skewed) : k(k), unit(unit)
    {
        std::mt19937 rng(42);
        for (int j = 0; j < k + 4; j++) {
            const size_t skew = skewed && (j % 2 != 0 || j >= k) ? BENCH_SKEW : 0;
            void *p = nullptr;
            if (posix_memalign(&p, 4096, unit + skew) != 0)
                abort();
            bases.push_back(p);
            orv_byte_t *b = (orv_byte_t *)p + skew;
            for (size_t i = 0; i < unit; i++)
                b[i] = (orv_byte_t)rng();
            blocks.push_back(b);
        }
    }
    ~bench_stripe()
    {
        for (void *b : bases)
            free(b);
    }
    int k;
    size_t unit;
    /* k data blocks, our P and Q, the peer's P and Q */
    std::vector<orv_byte_t *> blocks;
    std::vector<void *> bases;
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

/* What the benchmark's two slots run: ours and the peer, or one side in
 * both (the method's check: each slot with its own parity blocks, the
 * same calls, so a median away from 1 is the pairing's bias). */
enum bench_slots { BENCH_OURS_PEER, BENCH_OURS_OURS, BENCH_PEER_PEER };

/* Kernels up to isa; exact: only that level (else skipped), not exact:
 * the widest the processor has up to it. */
void BM_encode_vs_peer(benchmark::State &state, int m, orv_galois_isa_t isa, bool exact, bench_slots slots,
                       bool skewed = false)
{
    pin_to_one_core();
    const orv_galois_isa_t chosen = start_parity(isa);
    if (exact && chosen != isa) {
        state.SkipWithError("processor lacks this kernel level");
        return;
    }
#if !defined(ORV_BENCH_HAVE_ISAL)
    if (slots == BENCH_PEER_PEER) {
        state.SkipWithError("the peer is not installed");
        return;
    }
#endif
    const int k = (int)state.range(0);
    const size_t unit = (size_t)state.range(1);
    bench_stripe s(k, unit, skewed);

    /* A slot's call: ours or the peer's, on the sources, its parity from
     * block first_code on. Our call advances its pointer arrays, so
     * refill() puts them back, outside the timed call; the peer's arrays
     * stay as they are built. */
    struct slot {
        bool ours;
        int first_code;
        std::vector<orv_byte_t *> data;
        orv_byte_t *code[2];
        std::vector<void *> peer; /* sources, then P (xor_gen) or P and Q (pq_gen) */
    };
    auto make_slot = [&](bool ours, int first_code) {
        slot t;
        t.ours = ours;
        t.first_code = first_code;
        t.data.assign(s.blocks.begin(), s.blocks.begin() + k);
        t.code[0] = s.blocks[first_code];
        t.code[1] = s.blocks[first_code + 1];
        t.peer.assign(s.blocks.begin(), s.blocks.begin() + k);
        t.peer.push_back(t.code[0]);
        if (m == 2)
            t.peer.push_back(t.code[1]);
        return t;
    };
    auto refill = [&](slot &t) {
        if (!t.ours)
            return;
        for (int j = 0; j < k; j++)
            t.data[j] = s.blocks[j];
        t.code[0] = s.blocks[t.first_code];
        t.code[1] = s.blocks[t.first_code + 1];
    };
    auto run = [&](slot &t) {
        if (t.ours) {
            orv_bool_t zero;
            if (orv_reed_sol_full_encode(k, m, t.data.data(), t.code, unit, ORV_FALSE, &zero) != ORV_OK)
                abort();
            benchmark::DoNotOptimize(zero);
            return;
        }
#if defined(ORV_BENCH_HAVE_ISAL)
        int rc = m == 2 ? pq_gen(k + 2, (int)unit, t.peer.data()) : xor_gen(k + 1, (int)unit, t.peer.data());
        benchmark::DoNotOptimize(rc);
#endif
    };
    /* Slot a's parity goes to blocks k (and k + 1), slot b's to k + 2 (and
     * k + 3); halfway the two swap. Each side keeps its own blocks (a side
     * that streams its parity past the caches would leave the other's cold
     * if they shared them), and the swap takes the placement of those
     * blocks out of the ratio: a physical page's cache sets and memory
     * banks moved one side's speed alone by up to a fifth for a whole run
     * (the same side in both slots, 4 columns of 4 KiB). */
    slot a = make_slot(slots != BENCH_PEER_PEER, k);
    slot b = make_slot(slots == BENCH_OURS_OURS, k + 2);
#if defined(ORV_BENCH_HAVE_ISAL)
    const bool with_peer = true;
#else
    const bool with_peer = slots == BENCH_OURS_OURS;
#endif

    run(a);
    refill(a);
    if (with_peer) {
        run(b);
        refill(b);
        for (int c = 0; c < m; c++)
            if (memcmp(s.blocks[k + c], s.blocks[k + 2 + c], unit) != 0) {
                state.SkipWithError("parity differs from the peer's");
                return;
            }
    }

    using clock = std::chrono::steady_clock;
    double time_a = 0, time_b = 0;
    /* A ratio is taken over a group of BENCH_GROUP pairs, each side's
     * times summed (each first in half of them): the clock may advance in
     * steps of some 10 ns, a fiftieth of a call at 4 columns of 16 KiB, and
     * single pairs' ratios snapped to those steps, their median to 1.0. */
    struct group {
        double a = 0, b = 0;
        int n = 0;
    } groups[2];
    std::vector<double> ratios[2];
    const benchmark::IterationCount half = state.max_iterations / 2;
    benchmark::IterationCount i = 0;
    /* Each slot goes first in turn: the one that runs second finds the
     * sources where the first left them in the caches. */
    bool a_first = true;
    for (auto _ : state) {
        if (i++ == half && with_peer && half > 0) {
            a = make_slot(a.ours, k + 2);
            b = make_slot(b.ours, k);
            /* Untimed: each side's first write to its new blocks. */
            run(a);
            run(b);
            refill(a);
            refill(b);
        }
        slot &first = a_first ? a : b;
        slot &second = a_first ? b : a;
        const auto t0 = clock::now();
        run(first);
        const auto t1 = clock::now();
        if (with_peer)
            run(second);
        const auto t2 = clock::now();
        refill(a);
        refill(b);
        const double d1 = std::chrono::duration<double>(t1 - t0).count();
        const double d2 = std::chrono::duration<double>(t2 - t1).count();
        time_a += a_first ? d1 : d2;
        time_b += a_first ? d2 : d1;
        group &g = groups[a.first_code != k];
        g.a += a_first ? d1 : d2;
        g.b += a_first ? d2 : d1;
        if (++g.n == BENCH_GROUP) {
            ratios[a.first_code != k].push_back(g.b / g.a);
            g = group{};
        }
        a_first = !a_first;
    }
    for (int p = 0; p < 2; p++)
        if (ratios[p].empty() && groups[p].n > 0)
            ratios[p].push_back(groups[p].b / groups[p].a);
    const double bytes = (double)state.iterations() * k * unit;
    state.counters["ours_GBps"] = bytes / time_a / 1e9;
    if (with_peer) {
        state.counters["peer_GBps"] = bytes / time_b / 1e9;
        /* The median of the pairs' ratios in each placement: a slow spell
         * of the shared machine falls on both sides of one pair. Their
         * geometric mean: what one placement gives a side, the other
         * takes back. */
        const double r0 = orv_bench_median(ratios[0]);
        const double r1 = ratios[1].empty() ? r0 : orv_bench_median(ratios[1]);
        state.counters["ratio"] = std::sqrt(r0 * r1);
    }
    static const char *const level[] = {"portable", "sse", "avx2", "avx512"};
    static const char *const what[][2] = {{"XOR vs xor_gen, ", "P+Q vs pq_gen, "},
                                          {"XOR vs itself, ", "P+Q vs itself, "},
                                          {"xor_gen vs itself, ", "pq_gen vs itself, "}};
    state.SetLabel(std::string(what[slots][m - 1]) + level[chosen]);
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

constexpr orv_galois_isa_t BEST = ORV_GALOIS_ISA_AVX512;
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_best, 2, BEST, false, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_best, 1, BEST, false, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_best_small, 1, BEST, false, BENCH_OURS_PEER)->Apply(small_units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_best_offset, 1, BEST, false, BENCH_OURS_PEER, true)
    ->ArgsProduct({{4, 8}, {4 << 10, 64 << 10}})
    ->ArgNames({"k", "unit"});
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_avx512, 2, ORV_GALOIS_ISA_AVX512, true, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_avx512, 1, ORV_GALOIS_ISA_AVX512, true, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_avx2, 2, ORV_GALOIS_ISA_AVX2, true, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_avx2, 1, ORV_GALOIS_ISA_AVX2, true, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, pq_sse, 2, ORV_GALOIS_ISA_SSE, true, BENCH_OURS_PEER)->Apply(units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_sse, 1, ORV_GALOIS_ISA_SSE, true, BENCH_OURS_PEER)->Apply(units);
/* The method's check: each side against itself in the two slots. */
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_aa_ours, 1, BEST, false, BENCH_OURS_OURS)->Apply(units)->Apply(small_units);
BENCHMARK_CAPTURE(BM_encode_vs_peer, xor_aa_peer, 1, BEST, false, BENCH_PEER_PEER)->Apply(units)->Apply(small_units);

} // namespace
