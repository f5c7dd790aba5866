/*
 * A partition steal object's steal-and-return pair (256 bytes, with one
 * byte held throughout, as an object in use holds) at granularity 1, where
 * every pair moves the partitions' charges twice, and 4096, where it stays
 * within the charged grain; against _orv_malloc_proc and _orv_free_proc
 * of the same size, the pair the steal's allocation form adds to.
 */
#include <benchmark/benchmark.h>

#include <mutex>

#include "common/orv_mem.h"
#include "gen_cache/orv_gen_cache.h"
#include "gen_cache/orv_gen_cache_partition_steal.h"
#include "gen_cache/orv_gen_cache_plru.h"

namespace {

constexpr orv_uint64_t SIZE = 256;

void start_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        orv_gen_cache_init();
        orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_FM_ATTR, 64 << 20, 1);
        orv_gen_cache_partition_set(ORV_GEN_CACHE_PARTITION_SM_OBJ, 64 << 20, 1);
    });
}

void BM_PartitionStealReturn(benchmark::State &state)
{
    start_once();
    orv_gen_cache_partition_steal_t g{};
    orv_gen_cache_partition_steal_init(&g, "bench", (orv_uint64_t)state.range(0), nullptr);
    orv_gen_cache_partition_steal_from_obj_caches(&g, nullptr);
    orv_gen_cache_partition_steal(&g, 1, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv_gen_cache_partition_steal(&g, SIZE, ORV_GEN_CACHE_PARTITION_STEAL_MODE_FORCE));
        orv_gen_cache_partition_return(&g, SIZE);
    }
    orv_gen_cache_partition_steal_return_all(&g);
    orv_gen_cache_partition_steal_destroy(&g);
    state.SetLabel("granularity " + std::to_string(state.range(0)));
}
BENCHMARK(BM_PartitionStealReturn)->Arg(1)->Arg(4096);

void BM_MallocFreeProc(benchmark::State &state)
{
    start_once();
    for (auto _ : state) {
        void *p = _orv_malloc_proc(SIZE, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, ORV_FILE_LINE);
        benchmark::DoNotOptimize(p);
        _orv_free_proc(p, SIZE, ORV_TRUE, ORV_MEM_POOL_ID__ORV_MAIN, ORV_FILE_LINE);
    }
}
BENCHMARK(BM_MallocFreeProc);

} // namespace
