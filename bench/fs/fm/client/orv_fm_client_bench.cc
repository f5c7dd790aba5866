/*
 * A lookup with its read-capability request through the file-manager
 * client's whole chain (wrapper, generic client, bind cache, stub, a
 * loopback file manager the bind cache finds through a loopback realm
 * manager), against a bare RPC null call (a procedure number the set does
 * not have, answered by the RPC layer) to the same loopback file manager,
 * in one run. Items per second are round trips.
 */
#include <benchmark/benchmark.h>

#include <cstring>

#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "rm/client/orv_rm_client.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "sim/realm/mgr/orv_sim_mgr_platform.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"
#include "tests/rpc/api/native/orv_rpc_native_call_util.h"

namespace {

constexpr orv_uint64_t RM1 = 0x0100000000000001ull, FM1 = 0x0400000000000011ull;
constexpr orv_uint16_t kNoSuchFn = 0x7ff0;

void set_name(orv_uint8_t *dst, const char *text)
{
    memset(dst, 0, ORV_REALM_NAME_LEN);
    dst[0] = ORV_REALM_NAME_TAG_ASCII;
    strncpy((char *)dst + 1, text, ORV_REALM_NAME_LEN - 2);
}

struct world {
    orv_sim_rm_realm realm;
    orv_sim_rm_server rm1;
    orv_sim_mgr_platform platform;
    orv_sim_fm_t fm;
    orv_rm_bindcache_config_t cfg{};
    orv_rpc_binding_t *direct = nullptr;
    bool platform_up = false, fm_client_up = false, ok = false;

    world()
    {
        set_name(realm.name, "A");
        realm.root_mgr = FM1;
        if (rm1.start(&realm, RM1) != ORV_OK || fm.start() != ORV_OK)
            return;
        orv_rm_bindcache_member_t m{};
        m.mgr_id = RM1;
        m.naddrs = 1;
        m.addrs[0] = rm1.addr();
        realm.members = {m};
        realm.president = RM1;
        realm.mgrs[FM1].addrs = {orv_sim_loopback(fm.port())};
        set_name(cfg.default_realm, "A");
        cfg.nrealms = 1;
        set_name(cfg.realms[0].name, "A");
        cfg.realms[0].nrms = 1;
        cfg.realms[0].rms[0] = {RM1, 1, 0, {rm1.addr()}};
        platform.start(&realm);
        platform_up = true;
        orv_rm_client_set_bindcache_platform(platform.ops());
        if (orv_rm_client_bindcache_preinit(&cfg) != ORV_OK || orv_fm_client_init() != ORV_OK)
            return;
        fm_client_up = true;
        ok = orv_sim_fm_client_bind(fm.sys(), fm.port(), false, &direct) == ORV_OK;
    }
    ~world()
    {
        if (direct != nullptr)
            orv_sim_rpc_unbind(direct);
        if (fm_client_up)
            orv_fm_client_shutdown();
        if (platform_up)
            platform.stop();
        fm.stop();
        rm1.stop();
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

} // namespace
