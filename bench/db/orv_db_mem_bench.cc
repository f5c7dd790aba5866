/*
 * The memory functions the database wrapper hands to Berkeley DB against
 * glibc's malloc and free over the same mix of sizes: mostly small blocks
 * (locks, cursors, keys), some up to a page or two, a few large ones.
 * Its blocks come zeroed, freelist blocks whole, so glibc's calloc is the
 * second peer. "freelist_share" is the part of the wrapper's allocations its two
 * freelists serve (totals of up to 10240 bytes with the 40-byte header).
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "db/orv_db.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr size_t kMix = 1024;
constexpr size_t kLive = 64;

struct size_mix {
    size_t sizes[kMix];
    double freelist_share;
    size_mix()
    {
        unsigned long x = 88172645463325252ul;
        size_t served = 0;
        for (size_t i = 0; i < kMix; i++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            unsigned r = (unsigned)(x % 100);
            sizes[i] = r < 70 ? 16 + x % 400 : r < 95 ? 512 + x % 8192 : 16384 + x % 65536;
            served += sizes[i] + 40 <= 10240;
        }
        freelist_share = (double)served / kMix;
    }
};
const size_mix mix;

struct db_started {
    db_started()
    {
        orv_test_runtime_start();
        orv_db_init();
    }
    ~db_started()
    {
        orv_db_shutdown();
        orv_test_runtime_stop();
    }
};

template <void *(*Alloc)(size_t), void (*Free)(void *)> void run(benchmark::State &state)
{
    void *live[kLive] = {};
    size_t i = 0;
    for (auto _ : state) {
        size_t slot = i % kLive;
        if (live[slot] != nullptr)
            Free(live[slot]);
        live[slot] = Alloc(mix.sizes[i % kMix]);
        benchmark::DoNotOptimize(live[slot]);
        i++;
    }
    for (void *p : live)
        if (p != nullptr)
            Free(p);
    state.counters["freelist_share"] = mix.freelist_share;
}

void *zeroed(size_t n) { return calloc(1, n); }

void BM_glibc_malloc_free(benchmark::State &state) { run<malloc, free>(state); }
/* The wrapper zeroes every block it hands out (a freelist block whole). */
void BM_glibc_calloc_free(benchmark::State &state) { run<zeroed, free>(state); }
void BM_orv_db_malloc_free(benchmark::State &state)
{
    static db_started started;
    run<orv_db_malloc, orv_db_free>(state);
}

BENCHMARK(BM_glibc_malloc_free);
BENCHMARK(BM_glibc_calloc_free);
BENCHMARK(BM_orv_db_malloc_free);

} // namespace
