/*
 * A lookup with its read-capability request through the file-manager
 * client's whole chain (wrapper, generic client, bind cache, stub, a
 * loopback file manager the bind cache finds through a loopback realm
 * manager), against a bare RPC null call (a procedure number the set does
 * not have, answered by the RPC layer) to the same loopback file manager,
 * in one run. Items per second are round trips.
 *
 * BM_FmLookupWrapperOverBypass: a lookup through its wrapper to an RPC
 * bypass on lookup's newest profile, against the bypass procedure called
 * directly, alternately in one run. The generic client offers a bypass
 * only to a call with a completion procedure (a synchronous call always
 * goes over RPC), so the wrapper is given one; the bypass answers and
 * fires it on the caller's thread, so the lookup has completed when the
 * wrapper returns, as a synchronous one would have. Counters: both times,
 * their ratio, and allocs_per_call, the pooled allocations counted across
 * the loop per wrapper call (every thread's charges: an upper bound; the
 * wrapper's own path allocates nothing, its op coming from the instance's
 * freelist).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/common/orv_bench_allocs.h"
#include "common/orv_mem.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "rm/client/orv_rm_client.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "bench/fs/fm/client/orv_fm_client_bench_realm.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"

namespace {

constexpr orv_uint64_t FM1 = ORV_FM_CLIENT_BENCH_FM1;
constexpr orv_uint16_t kNoSuchFn = 0x7ff0;

struct world {
    const orv_fm_client_bench_realm_t &realm = orv_fm_client_bench_realm();
    orv_rpc_binding_t *direct = nullptr;
    bool ok = false; /* the realm is up and the direct binding made */

    world()
    {
        if (realm.ok)
            ok = orv_sim_fm_client_bind(realm.fm_sys, realm.fm_port, false, &direct) == ORV_OK;
    }
    ~world()
    {
        if (direct != nullptr)
            orv_sim_rpc_unbind(direct);
    }
};

world &the_world()
{
    static world w;
    return w;
}

orv_status_t chain_lookup()
{
    orv_fm_lookup_args_t args{};
    args.target_mgr = FM1;
    memcpy(&args.name, "f", 2);
    orv_fm_obj_get_r_capability_args_t rcap_args{};
    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap{};
    orv_status_t rc = _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &args, &rcap_args,
                                     orv_completion_t{}, &res, &rcap);
    orv_fm_obj_get_r_capability_res_free(&rcap);
    return rc != ORV_OK ? rc : res.status;
}

void BM_FmLookupWholeChain(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok || chain_lookup() != ORV_OK) {
        state.SkipWithError("the loopback realm or file manager did not come up");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(chain_lookup());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FmLookupWholeChain)->UseRealTime();

void BM_RpcNullCallSameServer(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the loopback file manager did not come up");
        return;
    }
    const orv_status_t first = orv_test_call::sync_call(w.direct, orv_rpc_opset_fm_code, kNoSuchFn, nullptr, 0);
    for (auto _ : state) {
        orv_status_t rc = orv_test_call::sync_call(w.direct, orv_rpc_opset_fm_code, kNoSuchFn, nullptr, 0);
        if (rc != first) {
            state.SkipWithError("the null call's answer changed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcNullCallSameServer)->UseRealTime();

/* The bypass: the answer a file manager would give, written into the
 * result, and the caller's completion fired here. */
orv_status_t lookup_bypass(const char *, int, orv_uint32_t, void *, void *args, const orv_completion_t *completion,
                           void *res)
{
    auto *r = static_cast<orv_fm_lookup_res_t *>(res);
    r->status = ORV_OK;
    r->mgr_id = static_cast<orv_fm_lookup_args_t *>(args)->target_mgr;
    orv_completion_t c = *completion;
    orv_completion_fire_once(&c, res);
    return ORV_E_IN_PROGRESS;
}

void lookup_done(orv_fm_lookup_res_t *, void *d1, void *) { ++*static_cast<int *>(d1); }

void BM_FmLookupWrapperOverBypass(benchmark::State &state)
{
    world &w = the_world();
    if (!w.realm.ok) {
        state.SkipWithError("the file-manager client did not start");
        return;
    }
    constexpr orv_uint32_t LOOKUP = 84, NEWEST = 7;
    if (orv_fm_client_install_rpc_bypass(1, LOOKUP, NEWEST, lookup_bypass) == nullptr) {
        state.SkipWithError("no lookup profile to bypass");
        return;
    }
    orv_fm_lookup_args_t args{};
    args.target_mgr = FM1;
    memcpy(&args.name, "f", 2);
    orv_fm_lookup_res_t res{};
    int fired = 0;
    const orv_completion_t done = orv_completion_res<orv_fm_lookup_res_t>(lookup_done, &fired, nullptr);
    using clock = std::chrono::steady_clock;
    clock::duration wrapped{}, direct{};
    orv_uint64_t a0 = orv_bench_alloc_calls();
    for (auto _ : state) {
        auto t0 = clock::now();
        orv_status_t a = _orv_fm_lookup(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &args,
                                        nullptr, done, &res, nullptr);
        auto t1 = clock::now();
        orv_status_t b = lookup_bypass(__FILE__, __LINE__, 0, nullptr, &args, &done, &res);
        auto t2 = clock::now();
        if (a != ORV_E_IN_PROGRESS || b != ORV_E_IN_PROGRESS || res.status != ORV_OK) {
            state.SkipWithError("the bypass did not answer");
            break;
        }
        wrapped += t1 - t0;
        direct += t2 - t1;
    }
    orv_uint64_t allocs = orv_bench_alloc_calls() - a0;
    orv_fm_client_remove_rpc_bypass(1, LOOKUP, NEWEST);
    double n = (double)state.iterations();
    if (fired != 2 * (int)state.iterations())
        state.SkipWithError("a completion did not fire once per call");
    state.SetItemsProcessed(state.iterations());
    state.counters["wrapper_ns"] = std::chrono::duration<double, std::nano>(wrapped).count() / n;
    state.counters["bypass_ns"] = std::chrono::duration<double, std::nano>(direct).count() / n;
    state.counters["ratio"] = direct.count() > 0 ? (double)wrapped.count() / (double)direct.count() : 0;
    state.counters["allocs_per_call"] = (double)allocs / n;
}
BENCHMARK(BM_FmLookupWrapperOverBypass)->UseRealTime();

} // namespace
