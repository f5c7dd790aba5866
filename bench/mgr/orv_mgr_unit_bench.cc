/*
 * Operations started and ended on one manager unit per second
 * (orv_mgr_rpc_start_sync and orv_mgr_rpc_stop, both under the unit's
 * type lock, the stop's also releasing the unit), from one thread and
 * from eight contending ones, against a lock and unlock of that type
 * lock alone, in the same run.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "tests/mgr/common/orv_mgr_unit_brick.h"
#include "tests/support/orv_test_runtime.h"

namespace {

std::string store_dir; /* the device-information store of the run */
constexpr orv_mgr_id_t UNIT_ID = (orv_mgr_id_t)2 << 56 | 1;

orv_status_t bench_init(orv_mgr_type_t, const orv_rm_realm_log_sizing_info_t *,
                        const orv_rm_realm_mem_sizing_info_t *, orv_shutdown_list_t *)
{
    return ORV_OK;
}
orv_status_t bench_create(orv_mgr_unit_t *) { return ORV_OK; }

/* The runtime's end at the process's: the unit stopped and freed. */
void runtime_down()
{
    orv_mgr_unit_t *u = nullptr;
    orv_status_t status = 0;
    if (orv_mgr_unit_get(UNIT_ID, &u) == ORV_OK) {
        orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status);
        orv_mgr_unit_release(u);
    }
    orv_mgr_ops_deregister(2);
    orv_mgr_unit_shutdown();
    orv_devinfolib_shutdown();
    orv_test_runtime_stop();
    std::filesystem::remove_all(store_dir);
}

/* The runtime with one running unit of type 2, started once per process
 * and stopped at its end. */
bool runtime_up()
{
    static std::once_flag once;
    static bool up = false;
    std::call_once(once, [] {
        orv_test_runtime_start();
        const char *tmp = getenv("TMPDIR");
        store_dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orv_mgr_unit_bench." +
                    std::to_string(getpid());
        mkdir(store_dir.c_str(), 0700);
        orv_devinfolib_apply_basedir_option(store_dir.c_str());
        orv_mgr_unit_rm_client_start = orv_test_mgr::bindcache_start;
        orv_mgr_type_ops_t ops = {};
        ops.mgr_op_init = bench_init;
        ops.mgr_op_create = bench_create;
        orv_mgr_unit_result_t res = {};
        up = orv_devinfolib_init() == ORV_OK && orv_test_mgr::put_brick_identity(12) == ORV_OK &&
             orv_mgr_unit_init(nullptr) == ORV_OK && orv_mgr_ops_register(2, &ops) == ORV_OK &&
             orv_mgr_unit_may_create_mgr(UNIT_ID, 0, nullptr, nullptr, 1, 0, 0, nullptr, nullptr, 0, nullptr,
                                         &res) == ORV_OK;
        if (up) {
            orv_mgr_unit_release(res.mgr_unit); /* a running unit stays */
            atexit(runtime_down);
        }
    });
    return up;
}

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
