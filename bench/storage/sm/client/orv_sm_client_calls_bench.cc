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
#include "sim/realm/mgr/orv_sim_mgr_platform.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"
#include "sim/realm/sm/orv_sim_sm.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

namespace {

constexpr orv_uint64_t RM1 = 0x0100000000000001ull, SM = 0x0200000000000021ull;

void set_name(orv_uint8_t *dst, const char *text)
{
    memset(dst, 0, ORV_REALM_NAME_LEN);
    dst[0] = ORV_REALM_NAME_TAG_ASCII;
    strncpy((char *)dst + 1, text, ORV_REALM_NAME_LEN - 2);
}

struct world {
    orv_sim_rm_realm realm;
    orv_sim_rm_server rm1;
    orv_sim_sm_t sm;
    orv_sim_mgr_platform platform;
    orv_rm_bindcache_config_t cfg{};
    orv_uint32_t trace_id = 0;
    bool platform_up = false, rm_up = false, sm_up = false, ok = false;

    world()
    {
        set_name(realm.name, "A");
        if (rm1.start(&realm, RM1) != ORV_OK || sm.start() != ORV_OK)
            return;
        realm.mgrs[SM].addrs = {sm.addr()};
        orv_rm_bindcache_member_t m{};
        m.mgr_id = RM1;
        m.naddrs = 1;
        m.addrs[0] = rm1.addr();
        realm.members = {m};
        realm.president = RM1;
        set_name(cfg.default_realm, "A");
        cfg.nrealms = 1;
        set_name(cfg.realms[0].name, "A");
        cfg.realms[0].nrms = 1;
        cfg.realms[0].rms[0] = {RM1, 1, 0, {rm1.addr()}};
        platform.start(&realm);
        platform_up = true;
        orv_rm_client_set_bindcache_platform(platform.ops());
        if (orv_rm_client_bindcache_preinit(&cfg) != ORV_OK || orv_rm_client_init() != ORV_OK)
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
        if (platform_up)
            platform.stop();
        sm.stop();
        rm1.stop();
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
    if (!w.ok || getattr() != ORV_OK) {
        state.SkipWithError("the loopback storage manager did not come up");
        return;
    }
    orv_trace_set_t sets{};
    sets.words[0] = traced ? 0x13 | 0x02 : 0;
    orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
    if (traced)
        orv_trace_module_maybe_activate(&orv_sm_gen_cli.trace_ctrl, w.trace_id, &sets);
    for (auto _ : state)
        benchmark::DoNotOptimize(getattr());
    orv_trace_module_disable_external(&orv_sm_gen_cli.trace_ctrl);
    state.SetItemsProcessed(state.iterations());
}

void BM_SmGetattrCallProcedure(benchmark::State &state) { chain(state, false); }
BENCHMARK(BM_SmGetattrCallProcedure)->UseRealTime();
void BM_SmGetattrCallProcedureTraced(benchmark::State &state) { chain(state, true); }
BENCHMARK(BM_SmGetattrCallProcedureTraced)->UseRealTime();

} // namespace
