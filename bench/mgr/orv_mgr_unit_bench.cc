/*
 * Operations started and ended on one manager unit per second
 * (orv_mgr_rpc_start_sync and orv_mgr_rpc_stop, both under the unit's
 * type lock, the stop's also releasing the unit), from one thread and
 * from eight contending ones, against a lock and unlock of that type
 * lock alone, in the same run.
 */
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/mgr/orv_mgr_bench_runtime.h"
#include "mgr/common/orv_mgr_lock.h"

namespace {

using orv_bench_mgr::UNIT_ID;
bool runtime_up() { return orv_bench_mgr::up(); }

void BM_RpcStartStop(benchmark::State &state)
{
    if (!runtime_up()) {
        state.SkipWithError("manager runtime did not start");
        return;
    }
    for (auto _ : state) {
        orv_mgr_unit_t *u = nullptr;
        if (orv_mgr_rpc_start_sync(ORV_FILE_LINE, 0, UNIT_ID, 0, nullptr, nullptr, &u) != ORV_OK) {
            state.SkipWithError("start failed");
            break;
        }
        orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FILE_LINE);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcStartStop)->Threads(1)->Threads(8)->UseRealTime();

/* The peer: the type lock taken and given back, nothing else. */
void BM_TypeLockUnlock(benchmark::State &state)
{
    if (!runtime_up()) {
        state.SkipWithError("manager runtime did not start");
        return;
    }
    for (auto _ : state) {
        orv_mgr_type_lock_here(2);
        orv_mgr_type_unlock_here(2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypeLockUnlock)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
