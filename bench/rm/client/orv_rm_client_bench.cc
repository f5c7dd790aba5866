/*
 * A synchronous volume_get through the programs' realm-manager chain
 * (wrapper, generic client, bind cache, conversion hooks, stub) to a
 * loopback realm manager that holds the volume, with the instance's trace
 * off and on, against the version's stub core called directly on the same
 * binding, in one run. Items per second are round trips.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "bench/common/orv_bench_realm.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"

namespace {

constexpr orv_uint64_t RM1 = orv_bench_realm::RM1;

// The setup shared by the three benchmarks. The constructor returns at the first step that fails,
// leaving ok false, and the destructor undoes only what the fields show was reached. A step added
// here needs a field that tells the destructor about it.
struct world {
    orv_bench_realm r;
    orv_rm_bindcache_res_t binding{};
    orv_uint32_t trace_id = 0;
    bool client_up = false, ok = false;

    world()
    {
        r.realm.mgmt->state.on = true;
        if (r.start() != ORV_OK || r.open() != ORV_OK || orv_rm_client_init() != ORV_OK)
            return;
        // Set only once start, open and client init have all succeeded, because the destructor
        // shuts the client down on the strength of this flag alone.
        client_up = true;
        orv_rm_volume_create_args_t a{};
        // Copies the six characters without a terminator; the zeroed a supplies the bytes after
        // them.
        memcpy(a.pathname, "/bench", 6);
        // This local r hides the member r from here to the end of the constructor, so the realm is
        // out of reach by its short name below.
        orv_rm_volume_create_res_t r{};
        if (_orv_rm_volume_create(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                  nullptr, &r) != ORV_OK)
            return;
        orv_uint64_t target[ORV_GEN_CLI_TARGET_WORDS] = {RM1};
        // Fetches the binding for RM1 that the stub core benchmark calls on directly. The call's
        // own status and the one stored in the result must both be good, since either can report
        // the failure.
        if (orv_gen_cli_call_bindcache_get_by_mgrid(0, nullptr, target, nullptr, orv_completion_t{}, &binding) !=
                ORV_OK ||
            binding.status != ORV_OK)
            return;
        orv_trace_params_t p;
        memset(&p, 0, sizeof(p));
        p.size_in_bytes = 1 << 20;
        p.wrap_when_full = ORV_TRUE;
        p.trace_id = 4244;
        // The last step decides ok, so a true value means that the volume, the binding and the
        // trace are all there.
        ok = orv_trace_create(&p, &trace_id) == ORV_OK;
    }
    ~world()
    {
        // The binding goes back before the client shuts down. The member r is destroyed after this
        // body, so the realm outlasts both steps.
        if (binding.binding != nullptr)
            orv_gen_cli_call_bindcache_release_normal(&binding, nullptr);
        if (trace_id != 0)
            orv_trace_destroy(trace_id);
        if (client_up)
            orv_rm_client_shutdown();
    }
};

// Built by whichever benchmark asks first and kept until exit, so later benchmarks reuse the same
// realm, volume and binding.
world &the_world()
{
    static world w;
    return w;
}

orv_status_t chain_get()
{
    orv_rm_volume_get_args_t a{};
    a.vol_id = 1;
    orv_rm_volume_get_res_t r{};
    orv_status_t st = _orv_rm_volume_get(__FILE__, __LINE__, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr,
                                         nullptr, nullptr, &r);
    // Runs whatever the status was; r starts zeroed, so a failed call still passes an initialised
    // result.
    orv_rm_volume_get_res_free(&r);
    return st;
}

void chain(benchmark::State &state, bool traced)
{
    world &w = the_world();
    // One untimed call proves that the chain works and moves first-call costs out of the loop.
    if (!w.ok || chain_get() != ORV_OK) {
        state.SkipWithError("the loopback realm manager did not come up");
        return;
    }
    orv_trace_set_t sets{};
    sets.words[0] = traced ? 0x13 : 0;
    // Tracing is switched off first, so both variants start from the same state whatever ran
    // before; only the traced one then attaches the world's trace.
    orv_trace_module_disable_external(&orv_rm_gen_cli.trace_ctrl);
    if (traced)
        orv_trace_module_maybe_activate(&orv_rm_gen_cli.trace_ctrl, w.trace_id, &sets);
    for (auto _ : state)
        benchmark::DoNotOptimize(chain_get());
    // Leaves the shared client untraced for the next benchmark.
    orv_trace_module_disable_external(&orv_rm_gen_cli.trace_ctrl);
    state.SetItemsProcessed(state.iterations());
}

void BM_RmVolumeGetWholeChain(benchmark::State &state) { chain(state, false); }
BENCHMARK(BM_RmVolumeGetWholeChain)->UseRealTime();
void BM_RmVolumeGetWholeChainTraced(benchmark::State &state) { chain(state, true); }
BENCHMARK(BM_RmVolumeGetWholeChainTraced)->UseRealTime();

// The baseline for the untraced chain: the gap between the two is what the layers above the stub
// core cost. The same volume id is requested in both.
void BM_RmVolumeGetStubCoreSameBinding(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the loopback realm manager did not come up");
        return;
    }
    orv_rm_volume_get_rpc_args_v1_t a{};
    // With no client layer in front, the target manager has to be filled in by hand; it is the one
    // the binding was looked up for.
    a.target_mgr = RM1;
    a.vol_id = 1;
    for (auto _ : state) {
        orv_rm_volume_get_rpc_res_v1_t r{};
        orv_status_t st = orv_rm_volume_get_rpc_v1_stub_core(w.binding.binding, nullptr, 0, 0, 0, nullptr, nullptr, 0,
                                                            nullptr, nullptr, nullptr, nullptr, &a, &r, nullptr);
        if (st == ORV_OK)
            orv_rm_volume_get_rpc_res_v1_t_free(&r);
        benchmark::DoNotOptimize(st);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RmVolumeGetStubCoreSameBinding)->UseRealTime();

} // namespace
