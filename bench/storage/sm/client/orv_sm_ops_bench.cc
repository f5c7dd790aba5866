/*
 * A synchronous getattr through its stub core and native call (the
 * arguments marshalled, the reply's record and its attribute set read
 * back into one block, freed by the result's free) to a loopback storage
 * manager, against a bare RPC null call (a procedure number the set does
 * not have, answered by the RPC layer) to the same manager, in one run.
 * Items per second are round trips.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"

namespace {

constexpr orv_uint16_t kNoSuchFn = 0x7ff0;

struct world {
    orv_sim_sm_t sm;
    orv_rpc_binding_t *b = nullptr, *direct = nullptr;
    bool ok = false;

    world()
    {
        if (sm.start() != ORV_OK || sm.bind(&b) != ORV_OK || orv_rpc_opset_sm_registration(sm.sys(), b) != ORV_OK ||
            sm.bind(&direct) != ORV_OK)
            return;
        ok = true;
    }
    ~world()
    {
        if (direct != nullptr)
            orv_sim_rpc_unbind(direct);
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        sm.stop();
    }
};

world &the_world()
{
    static world w;
    return w;
}

orv_status_t getattr(orv_rpc_binding_t *b)
{
    orv_sm_getattr_rpc_args_v1_t args;
    memset(&args, 0, sizeof(args));
    args.target_mgr = 0x0200000000000021ull;
    orv_sm_getattr_rpc_res_v1_t res;
    memset(&res, 0, sizeof(res));
    orv_status_t rc = orv_sm_getattr_rpc_v1_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                                      nullptr, nullptr, &args, &res, nullptr);
    if (rc == ORV_OK)
        orv_sm_getattr_rpc_res_v1_t_free(&res);
    return rc;
}

void BM_SmGetattrSync(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok || getattr(w.b) != ORV_OK) {
        state.SkipWithError("the loopback storage manager did not come up");
        return;
    }
    for (auto _ : state) {
        if (getattr(w.b) != ORV_OK) {
            state.SkipWithError("getattr failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmGetattrSync)->UseRealTime();

void BM_RpcNullCallSameServer(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the loopback storage manager did not come up");
        return;
    }
    const orv_status_t first = orv_test_call::sync_call(w.direct, orv_rpc_opset_sm_code, kNoSuchFn, nullptr, 0);
    for (auto _ : state) {
        if (orv_test_call::sync_call(w.direct, orv_rpc_opset_sm_code, kNoSuchFn, nullptr, 0) != first) {
            state.SkipWithError("the null call's answer changed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcNullCallSameServer)->UseRealTime();

} // namespace
