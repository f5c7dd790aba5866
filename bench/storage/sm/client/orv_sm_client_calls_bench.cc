/*
 * A synchronous getattr through the programs' storage-manager call
 * procedure (procedure, generic client, bind cache by manager id,
 * conversion hooks, stub) to a loopback storage manager found through a
 * loopback realm, with the instance's client-call trace off and on, in one
 * run. Items per second are round trips.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "bench/common/orv_bench_realm.h"
#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

namespace {

constexpr orv_uint64_t SM = 0x0200000000000021ull;

// Brings up the loopback servers and then the client libraries that depend on them, and takes them
// down in reverse. A failed step returns early with ok still false. The destructor runs even then,
// so rm_up, sm_up and a nonzero trace_id record what there is to undo.
struct world {
    orv_bench_realm r;
    orv_sim_sm_t sm;
    orv_uint32_t trace_id = 0;
    bool rm_up = false, sm_up = false, ok = false;

    world()
    {
        if (r.start() != ORV_OK || sm.start() != ORV_OK)
            return;
        // The manager's address enters the realm's table before the realm opens and the clients
        // start, under the same id that getattr() targets.
        r.realm.mgrs[SM].addrs = {sm.addr()};
        if (r.open() != ORV_OK || orv_rm_client_init() != ORV_OK)
            return;
        rm_up = true;
        if (orv_sm_client_init() != ORV_OK)
            return;
        sm_up = true;
        orv_trace_params_t p;
        memset(&p, 0, sizeof(p));
        p.size_in_bytes = 1 << 20;
        p.wrap_when_full = ORV_TRUE;
        p.trace_id = 4245;
        ok = orv_trace_create(&p, &trace_id) == ORV_OK;
    }
    ~world()
    {
        if (trace_id != 0)
            orv_trace_destroy(trace_id);
        if (sm_up)
            orv_sm_client_shutdown();
        if (rm_up)
            orv_rm_client_shutdown();
        sm.stop();
    }
};

world &the_world()
{
    static world w;
    return w;
}

orv_status_t getattr()
{
    orv_sm_getattr_args_t a{};
    a.target_mgr = SM;
    orv_sm_getattr_res_t r{};
    return _orv_sm_getattr(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr, nullptr,
                           &r);
}

void chain(benchmark::State &state, bool traced)
{
    world &w = the_world();
    // One untimed call proves the whole path and keeps first-call costs, such as binding, out of
    // the measured loop.
    if (!w.ok || getattr() != ORV_OK) {
        state.SkipWithError("the loopback storage manager did not come up");
        return;
    }
    orv_trace_set_t sets{};
    sets.words[0] = traced ? 0x13 | 0x02 : 0;
    // The trace control is a global that both benchmarks share, so it is switched off first and a
    // run's tracing does not depend on which ran before.
    orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
    if (traced)
        orv_trace_module_maybe_activate(&orv_sm_gen_cli.trace_ctrl, w.trace_id, &sets);
    for (auto _ : state)
        benchmark::DoNotOptimize(getattr());
    // Detached while the trace still exists; the static world destroys it at exit.
    orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
    state.SetItemsProcessed(state.iterations());
}

void BM_SmGetattrCallProcedure(benchmark::State &state) { chain(state, false); }
// Real time includes the wait for the reply, which the calling thread's CPU time would leave out.
BENCHMARK(BM_SmGetattrCallProcedure)->UseRealTime();
void BM_SmGetattrCallProcedureTraced(benchmark::State &state) { chain(state, true); }
BENCHMARK(BM_SmGetattrCallProcedureTraced)->UseRealTime();

} // namespace
