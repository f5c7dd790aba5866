/*
 * The pooled allocator's entry points and a freelist against malloc/free,
 * at 1 and 8 threads. Each orv benchmark also reports its time relative to
 * malloc/free doing the same work on as many threads, measured back to
 * back in the same run, as the counter "x_malloc" (below 1 is faster): the
 * median of several such pairs.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "common/orv_freelist.h"
#include "common/orv_mem.h"

namespace {

constexpr size_t item_size = 64;
constexpr int batch = 8; /* blocks held at once, as a caller would */
constexpr orv_mem_pool_id_t pool = ORV_MEM_POOL_ID__ORV_MAIN;

orv_freelist_t *bench_freelist()
{
    static orv_freelist_t *list = [] {
        orv_freelist_t *l = nullptr;
        /* Room to cache what 8 threads hold at once. */
        if (orv_freelist_create(0, item_size, 1024, 256, pool, nullptr, nullptr, nullptr, 0, &l) != ORV_OK)
            abort();
        /* Runs before the runtime's own stop, which was registered first. */
        atexit([] { orv_freelist_destroy(bench_freelist()); });
        return l;
    }();
    return list;
}

void libc_round()
{
    void *p[batch];
    for (auto &b : p) {
        b = malloc(item_size);
        benchmark::DoNotOptimize(b);
    }
    for (auto &b : p)
        free(b);
}

void orv_mem_round()
{
    void *p[batch];
    for (auto &b : p) {
        b = _orv_malloc_proc(item_size, ORV_TRUE, pool, __FILE__, __LINE__);
        benchmark::DoNotOptimize(b);
    }
    for (auto &b : p)
        _orv_free_proc(b, item_size, ORV_TRUE, pool, __FILE__, __LINE__);
}

void freelist_round()
{
    orv_freelist_t *list = bench_freelist();
    void *p[batch];
    for (auto &b : p) {
        b = orv_freelist_get(list);
        benchmark::DoNotOptimize(b);
    }
    for (auto &b : p)
        orv_freelist_put(list, b);
}

/* Wall time of `rounds` rounds on each of `threads` threads. */
template <void (*round)()>
double seconds_on(int threads, int rounds)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([rounds] {
            for (int i = 0; i < rounds; i++)
                round();
        });
    for (auto &w : workers)
        w.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <void (*round)()>
void run(benchmark::State &state, bool with_ratio)
{
    for (auto _ : state)
        round();
    state.SetItemsProcessed(state.iterations() * batch);
    if (with_ratio && state.thread_index() == 0) {
        /* The median of seven pairs, each side first in turn: one pair
         * of 20 ms runs swung by half here. */
        constexpr int rounds = 200000, pairs = 7;
        int threads = state.threads();
        double ratios[pairs];
        for (int i = 0; i < pairs; i++) {
            double orv, libc;
            if (i % 2 == 0) {
                orv = seconds_on<round>(threads, rounds);
                libc = seconds_on<libc_round>(threads, rounds);
            } else {
                libc = seconds_on<libc_round>(threads, rounds);
                orv = seconds_on<round>(threads, rounds);
            }
            ratios[i] = orv / libc;
        }
        std::nth_element(ratios, ratios + pairs / 2, ratios + pairs);
        state.counters["x_malloc"] = ratios[pairs / 2];
    }
}

/* The floor of a freelist round: the global lock taken and released once
 * per get and once per put, with nothing else done. */
void lock_round()
{
    for (int i = 0; i < 2 * batch; i++) {
        orv_spinlock_lock(&orv_freelist_global_spinlock);
        orv_spinlock_unlock(&orv_freelist_global_spinlock);
    }
}

void BM_malloc_free(benchmark::State &state) { run<libc_round>(state, false); }
void BM_freelist_lock_only(benchmark::State &state) { run<lock_round>(state, true); }
void BM_orv_malloc_free(benchmark::State &state) { run<orv_mem_round>(state, true); }
void BM_freelist_get_put(benchmark::State &state) { run<freelist_round>(state, true); }

BENCHMARK(BM_malloc_free)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_orv_malloc_free)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_freelist_get_put)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_freelist_lock_only)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
