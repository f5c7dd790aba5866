/*
 * The bind cache's fast path: a get that finds a usable binding and its
 * release, on 1 and 16 threads, against three std::unordered_map lookups
 * under one std::mutex (the same work without the cache's records), in the
 * same run. Goal: within 2x, no allocation.
 */
#include <benchmark/benchmark.h>

#include <mutex>
#include <string.h>
#include <unordered_map>

#include "sim/realm/orv_sim_realm.h"

namespace {

constexpr orv_uint64_t FM = 0x0400000000000007ull;

// The simulated realm and the bind cache started over it, shared by all benchmark threads. The
// constructor resolves FM once and keeps that result in held; ok stays false if a step on the way
// fails, and the benchmark then skips.
struct bench_world {
    orv_sim_realm realm;
    orv_rm_bindcache_config_t cfg{};
    orv_uint8_t A[ORV_REALM_NAME_LEN] = {ORV_REALM_NAME_TAG_ASCII, 'A'};
    orv_rm_bindcache_res_t held{};
    bool ok = false;

    bench_world()
    {
        memcpy(cfg.default_realm, A, sizeof(A));
        cfg.nrealms = 1;
        memcpy(cfg.realms[0].name, A, sizeof(A));
        cfg.realms[0].nrms = 1;
        // The id and port 7001 here must agree with the peer set up below, which names itself as
        // sole member and president.
        cfg.realms[0].rms[0] = {0x0100000000000001ull, 1, 0, {orv_sim_realm_addr(7001)}};
        auto &peer = realm.peers[7001];
        orv_rm_bindcache_member_t m{};
        m.mgr_id = 0x0100000000000001ull;
        m.naddrs = 1;
        m.addrs[0] = orv_sim_realm_addr(7001);
        peer.members = {m};
        peer.president = m.mgr_id;
        realm.mgrs[FM].addrs = {orv_sim_realm_addr(8001)};
        orv_rm_client_bindcache_preinit(&cfg);
        if (orv_rm_client_bindcache_init(realm.ops()) != ORV_OK)
            return;
        orv_uint64_t id = FM;
        // Lives on the constructor's stack, so the completion must have run before the constructor
        // returns; the pump below is there for that.
        struct done_flag {
            bool done = false;
        } d;
        orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(
            [](orv_rm_bindcache_res_t *, void *f, void *) { static_cast<done_flag *>(f)->done = true; }, &d, nullptr);
        // The first get finds nothing cached: 55 is the answer that the result will come through
        // the completion, and any other status ends the setup.
        if (orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, nullptr, &c, nullptr, &held) != 55)
            return;
        realm.pump();
        ok = d.done && held.status == ORV_OK; /* held keeps the binding referenced */
    }
    ~bench_world()
    {
        // The reference goes back before the cache shuts down.
        if (ok)
            orv_rm_client_bindcache_release(&held);
        orv_rm_client_bindcache_shutdown();
    }
};

bench_world &world()
{
    // Built once even when 16 threads arrive together: the others wait for the constructor to
    // finish.
    static bench_world w;
    return w;
}

void BM_BindcacheFastPathGetRelease(benchmark::State &state)
{
    bench_world &w = world();
    if (!w.ok) {
        state.SkipWithError("bind cache did not start");
        return;
    }
    // A zero timeout and no completion leave the get no way to wait, so only a binding already
    // cached gives ORV_OK.
    orv_timespec_t none = {0, 0};
    orv_rm_bindcache_res_t res{}; /* the caller's record, used again */
    for (auto _ : state) {
        orv_uint64_t id = FM;
        orv_status_t rc = orv_rm_bindcache_get_wrapper(0, w.A, nullptr, &id, &none, nullptr, nullptr, &res);
        if (rc != ORV_OK) {
            state.SkipWithError("fast path missed");
            // SkipWithError does not leave the loop by itself, and a failed get has nothing to
            // release.
            break;
        }
        orv_rm_client_bindcache_release(&res);
    }
}
BENCHMARK(BM_BindcacheFastPathGetRelease)->Threads(1)->Threads(16)->UseRealTime();

/* The same three lookups and a reference count, in standard containers. */
void BM_ThreeMapsUnderMutex(benchmark::State &state)
{
    // Static, so that the threads contend for one mutex and one set of maps.
    static std::mutex m;
    static std::unordered_map<std::string, int> realms{{"A", 1}};
    static std::unordered_map<orv_uint64_t, orv_uint64_t> mgrs{{FM, 8001}};
    static std::unordered_map<orv_uint64_t, int> bindings{{8001, 0}};
    static const std::string name = "A";
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> l(m);
            auto r = realms.find(name);
            auto g = mgrs.find(FM);
            // The lookups chain: FM gives 8001, which is the key of the count.
            auto b = bindings.find(g->second);
            benchmark::DoNotOptimize(r);
            b->second++;
        }
        {
            // A second lock round stands for the release, taking the count from 1 back to 0 on a
            // single thread.
            std::lock_guard<std::mutex> l(m);
            bindings.find(8001)->second--;
        }
    }
}
BENCHMARK(BM_ThreeMapsUnderMutex)->Threads(1)->Threads(16)->UseRealTime();

} // namespace
