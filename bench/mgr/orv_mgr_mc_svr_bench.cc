/*
 * A unit_query round trip to a running manager controller in this process
 * (request record, start on the unit, state copy, reply, cleanup and the
 * operation's end), against the cheapest call the same binding serves,
 * the debug set's trace query (no arguments, one word back), over the
 * same loopback connection in the same run.
 */
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/mgr/orv_mgr_bench_runtime.h"

#include "common/orv_shutdown.h"
#include "common/orv_timeout_clock.h"
#include "debug/orv_debug_ops_rpc.h"
#include "mgr/common/orv_mgr_fe_run.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/common/orv_mgr_mc_type.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"
#include "rm/client/orv_rm_client.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "tests/mgr/common/orv_mgr_mc_test_realm.h"

namespace {

using orv_bench_mgr::UNIT_ID;

orv_rpc_sys_t *sys;
orv_rpc_binding_t *binding;
orv_sec_creds_t *creds;

void no_wait(const orv_timespec_t *) {}

void runtime_down()
{
    orv_rpc_binding_release(binding);
    orv_rpc_shutdown_subsys(sys);
    orv_sec_release_creds(creds);
    orv_mgr_mc_destroy();
}

/* The shared runtime with a controller (test type 6, a loopback port) and
 * a client binding to it as a realm manager; made once per process. */
bool runtime_up()
{
    static std::once_flag once;
    static bool up = false;
    std::call_once(once, [] {
        orv_mgr_rpc_set_addr_source(orv_test_mgr::loopback_addr);
        orv_mgr_mc_rm_calls = orv_test_mgr::realm_calls;
        orv_mgr_fe_wait_proc = no_wait;
        orv_mgr_mc_rm_client_start = orv_test_mgr::rm_client_started_already;
        orv_mgr_mc_heartbeat_call = orv_test_mgr::hb_answer;
        orv_mgr_mc_configdb_get_proc = orv_test_mgr::configdb_answer;
        orv_test_mgr::realm_hb_period = orv_test_mgr::realm_hb_grace = {3600, 0};
        orv_mgr_realm_clientmode = 1;
        orv_sec_package_t *package = nullptr;
        orv_identity_t who = {};
        who.type = ORV_IDENTITY_TYPE_MGR_ID;
        who.u.mgr_id = (orv_mgr_id_t)1 << 56 | 1;
        up = orv_bench_mgr::up() && orv_mgr_mc_create(6, ORV_FALSE, 0, 0) == ORV_OK &&
             orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &sys) == ORV_OK;
        if (!up)
            return;
        orv_rpc_address_t addr = {0, orv_mgr_mc_local_addrs()};
        up = orv_rpc_cl_bind(sys, &addr, 0, nullptr, nullptr, nullptr, &binding) == ORV_OK &&
             orv_rpc_opset_mc_registration(sys, binding) == ORV_OK &&
             orv_rpc_opset_debug_registration(sys, binding) == ORV_OK &&
             orv_sec_get_package_by_prot(ORV_SEC_PROT_LOOPBACK, &package) == ORV_OK &&
             orv_sec_get_creds(package, &who, nullptr, &creds) == ORV_OK;
        if (up)
            atexit(runtime_down);
    });
    return up;
}

orv_timespec_t deadline()
{
    orv_timespec_t t;
    orv_timeout_gettime(&t);
    t.ts_sec += 30;
    return t;
}

void BM_McUnitQuery(benchmark::State &state)
{
    if (!runtime_up()) {
        state.SkipWithError("manager controller did not start");
        return;
    }
    const orv_mc_unit_query_rpc_args_v1_t a = {UNIT_ID};
    for (auto _ : state) {
        orv_mc_unit_query_rpc_res_v1_t r = {};
        const orv_timespec_t limit = deadline();
        orv_status_t rc = orv_mc_unit_query_rpc_v1_stub_core(binding, &limit, 0, 0, 0, nullptr, creds, 0, nullptr,
                                                             nullptr, nullptr, nullptr, &a, &r, nullptr);
        if (rc != ORV_OK || r.status != ORV_OK) {
            state.SkipWithError("unit_query failed");
            break;
        }
        orv_mc_unit_query_rpc_res_v1_t_free(&r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_McUnitQuery)->UseRealTime();

/* The peer: the same binding's cheapest call. */
void BM_DebugTraceQueryNullCall(benchmark::State &state)
{
    if (!runtime_up()) {
        state.SkipWithError("manager controller did not start");
        return;
    }
    for (auto _ : state) {
        orv_uint32_t word = 0;
        const orv_timespec_t limit = deadline();
        if (orv_debug_trace_query_rpc_v1_stub_core(binding, &limit, 0, 0, 0, nullptr, creds, 0, nullptr, nullptr,
                                                   nullptr, nullptr, &word, nullptr) != ORV_OK) {
            state.SkipWithError("trace query failed");
            break;
        }
        benchmark::DoNotOptimize(word);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DebugTraceQueryNullCall)->UseRealTime();

} // namespace
