/*
 * A null call (version 1 of the test operation, no piggybacks, server
 * answers 0) through the whole generic client layer (setup, bind hook,
 * worker, conversion, translation, op freed) against the generated stub
 * core called directly on the same loopback binding, in the same run.
 * BM_GenCliOverStubCore runs the two alternately and reports their ratio
 * (goal: at most 1.1).
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/orv_shutdown.h"
#include "sim/gen_cli/orv_sim_gen_cli.h"
#include "sim/gen_cli/orv_sim_gen_cli_rpc.h"

namespace {

/* The layer, the server and one instance, started on first use and
 * stopped before the runtime (a function-local static ends first). */
struct bench_world {
    orv_shutdown_list_t *sl = nullptr;
    orv_sim_gen_cli_server_t server;
    orv_sim_gen_cli_binder_t binder;
    orv_sim_gen_cli_profiles_t profs;
    orv_gen_cli_t gc = {};
    orv_rm_bindcache_res_t held = {}; /* the binding the direct calls use */
    bool ok = false;

    bench_world()
    {
        static const orv_status_t slots[ORV_GEN_CLI_SLOT_COUNT] = {
            15825, 14125, 15821, 14098, 14098, 15021, 15000, 15001, 15022, 15023, 15010, 15011,
            15012, 15003, 15013, 15014, 15029, 15016, 15026, 14135, 15017, 0,     0};
        if (orv_gen_cli_init() != ORV_OK || orv_shutdown_list_create(0, &sl) != ORV_OK || server.start() != ORV_OK)
            return;
        binder.attach(&server);
        orv_sim_gen_cli_profiles_init(&profs);
        if (orv_gen_cli_instantiate(&gc, "fm_client", 4, nullptr, 0, 4, 4, sl) != ORV_OK)
            return;
        for (orv_uint32_t i = 0; i < ORV_GEN_CLI_SLOT_COUNT; i++)
            if (slots[i] != 0)
                gc.slots[i] = slots[i];
        if (orv_gen_cli_call_profile_add(&gc, &profs.call[1]) != ORV_OK || orv_gen_cli_activate(&gc) != ORV_OK)
            return;
        orv_uint64_t mgr = 4ull << 56 | 1;
        ok = orv_sim_gen_cli_bind_get(0, nullptr, &mgr, nullptr, {}, &held) == ORV_OK && held.status == ORV_OK;
    }
    ~bench_world()
    {
        if (held.binding_entry != nullptr)
            orv_sim_gen_cli_bind_release(&held, nullptr);
        if (sl != nullptr)
            orv_shutdown_list_run(sl, 0);
        binder.detach();
        server.stop();
        orv_gen_cli_shutdown();
    }
};

bench_world &world()
{
    static bench_world w;
    return w;
}

orv_status_t layer_call(bench_world &w)
{
    orv_sim_gen_cli_call_args_t args = {4ull << 56 | 1, 1};
    orv_sim_gen_cli_call_res_t res = {};
    return orv_gen_cli_call(&w.gc, &w.profs.call[1], &w.profs.call[1], __FILE__, __LINE__, 0, nullptr, nullptr, 0,
                            nullptr, nullptr, &args, nullptr, nullptr, {}, &res, nullptr, nullptr);
}

orv_status_t direct_call(bench_world &w)
{
    orv_sim_gen_cli_args_t args = {4ull << 56 | 1, 1};
    orv_sim_gen_cli_res_t res = {};
    orv_status_t rc = sim_gen_cli_call_v1_stub_core(w.held.binding, nullptr, 0, 0, 1, nullptr, nullptr, 0, nullptr,
                                                    nullptr, nullptr, nullptr, &args, &res, nullptr);
    return rc != ORV_OK ? rc : res.status;
}

void BM_GenCliNullCall(benchmark::State &state)
{
    bench_world &w = world();
    if (!w.ok) {
        state.SkipWithError("no loopback server");
        return;
    }
    for (auto _ : state)
        if (layer_call(w) != ORV_OK)
            state.SkipWithError("call failed");
}
BENCHMARK(BM_GenCliNullCall)->UseRealTime();

void BM_StubCoreNullCall(benchmark::State &state)
{
    bench_world &w = world();
    if (!w.ok) {
        state.SkipWithError("no loopback server");
        return;
    }
    for (auto _ : state)
        if (direct_call(w) != ORV_OK)
            state.SkipWithError("call failed");
}
BENCHMARK(BM_StubCoreNullCall)->UseRealTime();

/* Both, alternately, so that both see the same machine load. */
void BM_GenCliOverStubCore(benchmark::State &state)
{
    bench_world &w = world();
    if (!w.ok) {
        state.SkipWithError("no loopback server");
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration layer{}, direct{};
    for (auto _ : state) {
        auto t0 = clock::now();
        orv_status_t a = layer_call(w);
        auto t1 = clock::now();
        orv_status_t b = direct_call(w);
        auto t2 = clock::now();
        if (a != ORV_OK || b != ORV_OK)
            state.SkipWithError("call failed");
        layer += t1 - t0;
        direct += t2 - t1;
    }
    double n = (double)state.iterations();
    state.counters["layer_us"] = std::chrono::duration<double, std::micro>(layer).count() / n;
    state.counters["stub_us"] = std::chrono::duration<double, std::micro>(direct).count() / n;
    state.counters["ratio"] = (double)layer.count() / (double)direct.count();
}
BENCHMARK(BM_GenCliOverStubCore)->UseRealTime()->MinTime(2.0);

} // namespace
