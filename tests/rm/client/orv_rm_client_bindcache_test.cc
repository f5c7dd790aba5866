/* The bind cache against the scriptable realm: gets by id, president and
 * address, the request engine's waits and deadlines, realm and address
 * fetches, the configuration record and shutdown. Time is the sim's. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string.h>
#include <thread>

#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "common/orv_trace.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_realm.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_thread.h"

namespace orv_rm_client_bindcache_test {

constexpr orv_uint64_t RM1 = 0x0100000000000001ull, RM2 = 0x0100000000000002ull;
constexpr orv_uint64_t FM = 0x0400000000000007ull;
constexpr orv_uint16_t P_RM1 = 7001, P_RM2 = 7002, P_FM_A = 8001, P_FM_B = 8002;

void set_name(orv_uint8_t *dst, const char *text)
{
    memset(dst, 0, ORV_REALM_NAME_LEN);
    dst[0] = ORV_REALM_NAME_TAG_ASCII;
    strncpy((char *)dst + 1, text, ORV_REALM_NAME_LEN - 2);
}

orv_rm_bindcache_member_t member(orv_uint64_t id, orv_uint16_t port)
{
    orv_rm_bindcache_member_t m{};
    m.mgr_id = id;
    m.naddrs = 1;
    m.addrs[0] = orv_sim_realm_addr(port);
    return m;
}

/* One realm "A" with two configured realm managers. */
orv_rm_bindcache_config_t one_realm(void)
{
    orv_rm_bindcache_config_t cfg{};
    set_name(cfg.default_realm, "A");
    cfg.nrealms = 1;
    set_name(cfg.realms[0].name, "A");
    cfg.realms[0].nrms = 2;
    cfg.realms[0].rms[0] = {RM1, 1, 0, {orv_sim_realm_addr(P_RM1)}};
    cfg.realms[0].rms[1] = {RM2, 1, 0, {orv_sim_realm_addr(P_RM2)}};
    return cfg;
}

/* An asynchronous get's outcome. */
struct async_get {
    orv_rm_bindcache_res_t res{};
    std::atomic<int> fired{0};
    orv_completion_t completion()
    {
        return orv_completion_res<orv_rm_bindcache_res_t>(
            [](orv_rm_bindcache_res_t *, void *self, void *) { static_cast<async_get *>(self)->fired++; }, this,
            nullptr);
    }
};

class bindcache : public ::testing::Test {
  protected:
    orv_sim_realm realm;
    orv_rm_bindcache_config_t cfg = one_realm();
    orv_uint8_t A[ORV_REALM_NAME_LEN];
    bool started = false;
    const orv_rm_bindcache_ops_t *ops = nullptr; /* null: the sim's */

    void SetUp() override
    {
        orv_test_runtime_start();
        set_name(A, "A");
        for (orv_uint16_t p : {P_RM1, P_RM2}) {
            auto &peer = realm.peers[p];
            peer.members = {member(RM1, P_RM1), member(RM2, P_RM2)};
            peer.president = RM1;
        }
        realm.mgrs[FM].addrs = {orv_sim_realm_addr(P_FM_A), orv_sim_realm_addr(P_FM_B)};
    }
    void TearDown() override
    {
        if (started)
            stop();
        orv_test_runtime_stop();
    }
    orv_status_t start()
    {
        orv_rm_client_bindcache_preinit(&cfg);
        orv_status_t rc = orv_rm_client_bindcache_init(ops != nullptr ? ops : realm.ops());
        started = rc == ORV_OK;
        return rc;
    }
    void stop()
    {
        orv_rm_bindcache_set_internal_params(500, 50, 600, 120, 5); /* the defaults again */
        realm.pump();
        orv_rm_client_bindcache_shutdown();
        started = false;
    }
    /* Starts an asynchronous get of mgr_id (0 with the president flag). */
    orv_status_t get(async_get &g, orv_uint32_t flags, orv_uint64_t *mgr_id, const orv_timespec_t *deadline = nullptr)
    {
        orv_completion_t c = g.completion();
        return orv_rm_bindcache_get_wrapper(flags, A, nullptr, mgr_id, deadline, &c, nullptr, &g.res);
    }
    /* One president get, answered and let go: the realm's president and
     * members are known after it. */
    void learn_president()
    {
        async_get pres;
        orv_uint64_t pid = 0;
        ASSERT_EQ(55u, get(pres, ORV_RM_BINDCACHE_F_PRESIDENT, &pid));
        realm.pump();
        ASSERT_EQ(ORV_OK, pres.res.status);
        orv_rm_client_bindcache_release(&pres.res);
    }
    orv_timespec_t in(orv_uint32_t sec)
    {
        return {realm.now.ts_sec + sec, realm.now.ts_nsec};
    }
};

TEST_F(bindcache, StartRefusesMissingEmptyDuplicateAndOversizedRecords)
{
    orv_rm_client_bindcache_preinit(nullptr); /* no record: not even one an earlier stop left */
    EXPECT_EQ(ORV_RM_BINDCACHE_E_INTERNAL, orv_rm_client_bindcache_init(realm.ops()));

    struct {
        const char *what;
        void (*edit)(orv_rm_bindcache_config_t &);
        orv_status_t want;
    } cases[] = {
        {"no realms", [](orv_rm_bindcache_config_t &c) { c.nrealms = 0; }, ORV_RM_BINDCACHE_E_NO_RMS},
        {"same realm twice",
         [](orv_rm_bindcache_config_t &c) {
             c.nrealms = 2;
             c.realms[1] = c.realms[0];
         },
         ORV_RM_BINDCACHE_E_DUP_REALM},
        {"three realms", [](orv_rm_bindcache_config_t &c) { c.nrealms = 3; }, ORV_RM_BINDCACHE_E_INTERNAL},
        {"six managers", [](orv_rm_bindcache_config_t &c) { c.realms[0].nrms = 6; }, ORV_RM_BINDCACHE_E_INTERNAL},
        {"three addresses", [](orv_rm_bindcache_config_t &c) { c.realms[0].rms[1].naddrs = 3; },
         ORV_RM_BINDCACHE_E_INTERNAL},
        {"untagged default", [](orv_rm_bindcache_config_t &c) { c.default_realm[0] = 0; },
         ORV_RM_BINDCACHE_E_BAD_REALM_NAME},
    };
    for (auto &tc : cases) {
        cfg = one_realm();
        tc.edit(cfg);
        EXPECT_EQ(tc.want, start()) << tc.what;
        if (started)
            stop();
    }
}

TEST_F(bindcache, RecordLayoutIsTheMountRecordsBytes)
{
    cfg.realms[0].rms[0].naddrs = 2;
    cfg.realms[0].rms[0].addrs[1] = orv_sim_realm_addr(0x1234);
    const auto *b = reinterpret_cast<const orv_uint8_t *>(&cfg);
    EXPECT_EQ(5, b[0]);
    EXPECT_EQ('A', b[1]);
    EXPECT_EQ(1, b[52]);                                     /* realm count */
    EXPECT_EQ(5, b[56]);                                     /* realm 0 name tag */
    EXPECT_EQ(2, b[56 + 52]);                                /* its manager count */
    EXPECT_EQ(0x01, b[56 + 56 + 7]);                         /* top byte of RM1 */
    EXPECT_EQ(2, b[56 + 56 + 8]);                            /* its address count */
    EXPECT_EQ(1, b[56 + 56 + 16]);                           /* address 0 type IPv4 */
    EXPECT_EQ(127, b[56 + 56 + 24]);                         /* address bytes, network order */
    EXPECT_EQ(0x12, b[56 + 56 + 48 + 12]);                   /* address 1 port, network order */
    EXPECT_EQ(0x34, b[56 + 56 + 48 + 13]);
}

TEST_F(bindcache, LaterRecordsAddOnlyUpToTheFirstKnownRealm)
{
    ASSERT_EQ(ORV_OK, start());
    orv_rm_bindcache_config_t second = one_realm();
    second.nrealms = 2;
    set_name(second.realms[1].name, "B");
    EXPECT_EQ(ORV_RM_BINDCACHE_E_DUP_REALM, orv_rm_client_bindcache_preinit(&second));
    orv_uint8_t B[ORV_REALM_NAME_LEN];
    set_name(B, "B");
    orv_uint64_t ids[5];
    orv_uint32_t n;
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NO_RMS, orv_rm_client_bindcache_lookup_static_rms(B, ids, 5, &n));
    second.realms[0] = one_realm().realms[0];
    set_name(second.realms[0].name, "B");
    second.nrealms = 1;
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&second));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_lookup_static_rms(B, ids, 5, &n));
    EXPECT_EQ(2u, n);
}

/* The peer check of the callback handlers: a host the cache holds for a
 * manager (any port), also once the manager's binding closed, not another
 * host nor a manager it does not know; nothing is bound or waited for. */
TEST_F(bindcache, HoldsHostOfAManagerWithoutBinding)
{
    orv_net_addr_t fm_host = orv_sim_realm_addr(P_FM_A);
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NOT_INIT, orv_rm_client_bindcache_mgr_holds_host(A, FM, &fm_host));
    ASSERT_EQ(ORV_OK, start());
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_bindcache_mgr_holds_host(A, FM, &fm_host)) << "not fetched yet";
    EXPECT_EQ(0u, realm.addr_fetches);
    async_get g;
    orv_uint64_t id = FM;
    ASSERT_EQ(55u, get(g, 0, &id));
    realm.pump();
    ASSERT_EQ(ORV_OK, g.res.status);
    const unsigned fetches = realm.addr_fetches;
    orv_net_addr_t other_port = orv_sim_realm_addr(4242);
    orv_net_addr_t other_host = fm_host;
    other_host.u.ipv4.addr ^= 0x01000000u;
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_mgr_holds_host(A, FM, &fm_host));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_mgr_holds_host(nullptr, FM, &other_port)) << "the default realm";
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_bindcache_mgr_holds_host(A, FM, &other_host));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_bindcache_mgr_holds_host(A, FM + 9, &fm_host));
    orv_uint8_t B[ORV_REALM_NAME_LEN];
    set_name(B, "B");
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_bindcache_mgr_holds_host(B, FM, &fm_host));
    EXPECT_EQ(fetches, realm.addr_fetches);
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
    /* The binding closed and the manager forgotten, as a lost connection
     * leaves them: the manager's breaks until it is bound again still
     * come from its own host. */
    EXPECT_EQ(ORV_OK, orv_rm_bindcache_deprecate_wrapper(&g.res, A, 2));
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    EXPECT_EQ(0u, st.deprecated);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_mgr_holds_host(A, FM, &fm_host));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_bindcache_mgr_holds_host(A, FM, &other_host));
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_rm_client_bindcache_mgr_holds_host(A, FM + 9, &fm_host));
    EXPECT_EQ(fetches, realm.addr_fetches);
}

TEST_F(bindcache, GetArgumentChecks)
{
    ASSERT_EQ(ORV_OK, start());
    orv_uint8_t untagged[ORV_REALM_NAME_LEN] = {};
    orv_uint64_t zero = 0, fm = FM;
    orv_rm_bindcache_res_t res{};
    struct {
        orv_uint32_t flags;
        const orv_uint8_t *realm;
        orv_uint64_t *id;
        orv_status_t want;
    } cases[] = {
        {0, A, &zero, ORV_RM_BINDCACHE_E_BAD_MGR_ID},
        {ORV_RM_BINDCACHE_F_SPECIFIC | ORV_RM_BINDCACHE_F_PRI | ORV_RM_BINDCACHE_F_SEC, A, &fm,
         ORV_RM_BINDCACHE_E_PRI_SEC},
        {ORV_RM_BINDCACHE_F_SPECIFIC, A, &fm, ORV_RM_BINDCACHE_E_PRI_SEC},
        {0, untagged, &fm, ORV_RM_BINDCACHE_E_BAD_REALM_NAME},
        {ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, &fm, ORV_RM_BINDCACHE_E_NO_ADDRS},
    };
    for (auto &tc : cases)
        EXPECT_EQ(tc.want, orv_rm_bindcache_get_wrapper(tc.flags, tc.realm, nullptr, tc.id, nullptr, nullptr, nullptr,
                                                        &res))
            << std::hex << tc.flags;
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
}

TEST_F(bindcache, TwoPresidentGetsShareOneRealmFetchThenTheFastPath)
{
    ASSERT_EQ(ORV_OK, start());
    async_get g1, g2;
    orv_uint64_t id1 = 0, id2 = 0, id3 = 0;
    ASSERT_EQ(55u, get(g1, ORV_RM_BINDCACHE_F_PRESIDENT, &id1));
    ASSERT_EQ(55u, get(g2, ORV_RM_BINDCACHE_F_PRESIDENT, &id2));
    realm.pump();
    ASSERT_EQ(1, g1.fired.load());
    ASSERT_EQ(1, g2.fired.load());
    EXPECT_EQ(1u, realm.repset_calls);
    for (auto *g : {&g1, &g2}) {
        EXPECT_EQ(ORV_OK, g->res.status);
        EXPECT_EQ(RM1, g->res.mgr_id);
    }
    EXPECT_EQ(RM1, id1);
    EXPECT_EQ(g1.res.binding, g2.res.binding); /* one binding, two references */
    /* The fast path: no request, no fetch. */
    orv_rm_bindcache_res_t res{};
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, A, &id3, nullptr, nullptr, &res));
    EXPECT_EQ(g1.res.binding, res.binding);
    EXPECT_EQ(1u, realm.repset_calls);
    for (auto *r : {&g1.res, &g2.res, &res})
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(r));
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NO_OPAQUE, orv_rm_client_bindcache_release(&res));
}

TEST_F(bindcache, ManagerGetFetchesAddressesAndDeprecateRebinds)
{
    ASSERT_EQ(ORV_OK, start());
    async_get g;
    orv_uint64_t id = FM;
    ASSERT_EQ(55u, get(g, 0, &id));
    realm.pump();
    ASSERT_EQ(ORV_OK, g.res.status);
    EXPECT_EQ(1u, realm.addr_fetches);
    orv_net_addr_t a;
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_extract_addr(&g.res, &a));
    EXPECT_EQ(P_FM_A, orv_sim_realm_port(&a));
    /* Deprecate and release: the binding closes, the manager is forgotten. */
    unsigned releases = realm.releases;
    EXPECT_EQ(ORV_OK, orv_rm_bindcache_deprecate_wrapper(&g.res, A, 2));
    EXPECT_EQ(releases + 1, realm.releases);
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    EXPECT_EQ(0u, st.deprecated);
    async_get again;
    ASSERT_EQ(55u, get(again, 0, &id));
    realm.pump();
    EXPECT_EQ(ORV_OK, again.res.status);
    EXPECT_EQ(2u, realm.addr_fetches);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&again.res));
    EXPECT_EQ(0u, realm.bad_releases);
}

/* A storage device whose fetched address and port meet a manager's RPC
 * binding: the RPC binding is deprecated and the line that says so names
 * the device. (Nothing listens there: the device's login fails.) */
TEST_F(bindcache, StorageDeviceAtAnRpcBindingsAddressDeprecatesIt)
{
    constexpr orv_uint64_t OSD = 0x0600000000000009ull;
    realm.mgrs[OSD].addrs = {orv_sim_realm_addr(P_FM_A)};
    ASSERT_EQ(ORV_OK, start());
    async_get fm;
    orv_uint64_t fm_id = FM;
    ASSERT_EQ(55u, get(fm, 0, &fm_id));
    realm.pump();
    ASSERT_EQ(ORV_OK, fm.res.status);
    async_get dev;
    orv_uint64_t dev_id = OSD;
    std::string line;
    {
        orv_test_log_capture cap;
        ASSERT_EQ(55u, get(dev, 0, &dev_id));
        EXPECT_TRUE(orv_test_wait_until([&] { return realm.pump(), dev.fired.load() == 1; }, 30));
        for (const auto &e : cap.syslog())
            if (e.text.find("binding type clash") != std::string::npos)
                line = e.text;
    }
    EXPECT_NE(std::string::npos, line.find("127.0.0.1:8001")) << line;
    EXPECT_NE(std::string::npos, line.find("0x0600000000000009")) << line;
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    EXPECT_EQ(1u, st.deprecated); /* the manager's, still held */
    if (dev.res.status == ORV_OK) {
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&dev.res));
    }
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&fm.res));
    EXPECT_EQ(0u, realm.bad_releases);
}

/* The cache's records come from the pools: a request whose memory cannot
 * be had is refused with 5, and the cache goes on as before. */
TEST_F(bindcache, AGetWithoutMemoryForItsRequestFailsWith5)
{
    ASSERT_EQ(ORV_OK, start());
    orv_uint64_t id = FM;
    {
        async_get g;
        orv_test_mem_fail_at fail(1);
        EXPECT_EQ(ORV_RM_BINDCACHE_E_NOMEM, get(g, 0, &id));
    }
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
    async_get g;
    ASSERT_EQ(55u, get(g, 0, &id));
    realm.pump();
    EXPECT_EQ(ORV_OK, g.res.status);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&g.res));
}

/* The sweep timer firing while the cache stops: the stop's cancel leaves
 * no timer armed behind it, however the two meet. */
TEST_F(bindcache, StressSweepTimerFiringDuringTheStopLeavesNoTimer)
{
    /* The trace layer held over the rounds, so that each start and stop
     * takes and gives back a reference to it rather than making and
     * freeing the default trace's buffers: the race is the timer's. */
    ASSERT_EQ(ORV_OK, orv_trace_init());
    struct trace_ref {
        ~trace_ref() { orv_trace_shutdown(); }
    } held;
    for (int round = 0; round < 200; round++) {
        ASSERT_EQ(ORV_OK, start());
        std::atomic<bool> stopped{false};
        std::thread fire([&] {
            while (!stopped.load()) {
                realm.advance(120); /* fires the timer, which arms it again */
                realm.pump();
            }
        });
        for (int i = 0; i < round % 7; i++)
            std::this_thread::yield();
        orv_rm_client_bindcache_shutdown();
        started = false;
        stopped = true;
        fire.join();
        realm.pump();
        std::lock_guard l(realm.lock);
        ASSERT_TRUE(realm.timers.empty()) << "round " << round;
    }
}

/* A result handed to its caller when the stop begins holds a binding (as
 * the president refresh's does): its callback releases that binding before
 * the stop frees the bindings, which sees no reference left behind. */
TEST_F(bindcache, AResultQueuedWhenTheStopBeginsIsReleasedBeforeTheBindingsGo)
{
    ASSERT_EQ(ORV_OK, start());
    struct releasing_get {
        orv_rm_bindcache_res_t res{};
        std::atomic<bool> releasing{false};
        orv_status_t status = ORV_E_INVAL, released = ORV_E_INVAL;
    } rg;
    orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(
        [](orv_rm_bindcache_res_t *res, void *self, void *) {
            auto *me = static_cast<releasing_get *>(self);
            me->status = res->status;
            me->releasing = true;
            /* The stop begins while the result is with its caller. */
            orv_test_wait_until(
                [] {
                    orv_mutex_lock(&orv_rm_bindcache_g.mutex);
                    const bool stopping = orv_rm_bindcache_g.in_shutdown;
                    orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
                    return stopping;
                },
                60);
            /* Time for a stop that does not wait for this call to free the
             * binding under it. */
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (res->status == ORV_OK)
                me->released = orv_rm_client_bindcache_release(res);
        },
        &rg, nullptr);
    orv_uint64_t id = 0;
    ASSERT_EQ(55u, orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_PRESIDENT, A, nullptr, &id, nullptr, &c, nullptr,
                                                &rg.res));
    orv_test_log_capture cap;
    /* The pump below completes the get; the stop begins once its result
     * is with the callback (a stop begun before would fail the get), and
     * waits for the callback to return. */
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        orv_test_wait_until([&] { return rg.releasing.load(); }, 60);
        orv_rm_client_bindcache_shutdown();
        stopped = true;
    });
    /* The callback runs in here, on this thread. */
    while (!stopped.load()) {
        realm.pump();
        std::this_thread::yield();
    }
    stopper.join();
    ASSERT_TRUE(rg.releasing.load());
    started = false;
    realm.pump();
    EXPECT_EQ(ORV_OK, rg.status);
    EXPECT_EQ(ORV_OK, rg.released);
    EXPECT_FALSE(cap.syslog_has("unexpectedly referenced binding")) << cap.out();
    EXPECT_FALSE(cap.syslog_has("shutdown not clean")) << cap.out();
}

/* The president refresh the sweep timer hands to the dispatch: a stop that
 * begins while it runs waits for its get (which then fails), so the refresh
 * never lands in the cache's next start, whose own refresher shares its
 * result record. */
TEST_F(bindcache, AStopDuringThePresidentRefreshWaitsForItsGet)
{
    ASSERT_EQ(ORV_OK, start());
    realm.advance(120); /* forgets the president and queues the refresh */
    std::atomic<bool> restarted{false};
    std::thread stopper;
    const auto stopping = [] {
        orv_mutex_lock(&orv_rm_bindcache_g.mutex);
        const bool s = orv_rm_bindcache_g.in_shutdown;
        orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
        return s;
    };
    /* The refresh's get reads the clock before it takes the cache's mutex:
     * the stop and a new start run from there. */
    realm.at_next_clock_read([&] {
        stopper = std::thread([&] {
            orv_rm_client_bindcache_shutdown();
            EXPECT_EQ(ORV_OK, start());
            restarted = true;
        });
        /* Until the stop waits for this get, or went by it and the cache
         * started again. */
        orv_test_wait_until([&] { return restarted.load() || (stopping() && orv_rm_bindcache_g.items_out > 0); },
                            60);
    });
    EXPECT_EQ(1u, realm.pump());
    stopper.join();
    ASSERT_TRUE(restarted.load());
    realm.pump();
    EXPECT_EQ(0u, orv_rm_bindcache_g.gets) << "the stopped cache's refresh made a get in its next start";
    EXPECT_EQ(0u, orv_rm_bindcache_g.reqs_in_flight);
}

/* A get with "deprecate previous" gives up the caller's reference on the
 * old binding, which no lookup finds from then on: the get binds anew and
 * the old binding closes. */
TEST_F(bindcache, DeprecatePreviousGivesUpTheOldReferenceAndBindsAnew)
{
    ASSERT_EQ(ORV_OK, start());
    orv_uint64_t id = FM;
    async_get g;
    ASSERT_EQ(55u, get(g, 0, &id));
    realm.pump();
    ASSERT_EQ(ORV_OK, g.res.status);
    orv_rm_bindcache_res_t &first = g.res;
    orv_rm_bindcache_res_t held{}; /* the fast path now */
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, nullptr, nullptr, nullptr, &held));
    ASSERT_EQ(first.binding, held.binding);
    unsigned binds = realm.binds, releases = realm.releases;
    async_get again;
    orv_completion_t c = again.completion();
    orv_status_t rc = orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_DEPRECATE_PREV, A, nullptr, &id, nullptr, &c,
                                                   &first, &again.res);
    if (rc == 55u)
        realm.pump();
    else
        again.res.status = rc;
    ASSERT_EQ(ORV_OK, again.res.status);
    EXPECT_EQ(nullptr, first.binding_entry) << "the previous result holds nothing any more";
    EXPECT_NE(held.binding, again.res.binding) << "the deprecated binding matches no lookup";
    EXPECT_EQ(binds + 1, realm.binds);
    EXPECT_EQ(releases, realm.releases) << "still held once";
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&held));
    EXPECT_EQ(releases + 1, realm.releases) << "its last reference closes it";
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&again.res));
    EXPECT_EQ(0u, realm.bad_releases);
}

/* A binding found at the address a request names for one slot of the
 * manager goes into that slot only when it is free: a manager already
 * sharing another binding keeps it, and deprecating either binding
 * later deletes the manager once. */
TEST_F(bindcache, AFoundBindingNeverTakesAnOccupiedSlotOfTheManager)
{
    ASSERT_EQ(ORV_OK, start());
    orv_uint64_t id = FM;
    async_get first;
    ASSERT_EQ(55u, get(first, 0, &id)); /* its primary binding, to P_FM_A */
    realm.pump();
    ASSERT_EQ(ORV_OK, first.res.status);
    /* A binding to the manager's second address that is no manager's. */
    orv_net_addr_list_t second = {orv_sim_realm_addr(P_FM_B), nullptr};
    orv_uint64_t placeholder = 7;
    async_get by_addr;
    orv_completion_t c = by_addr.completion();
    ASSERT_EQ(55u, orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, &second, &placeholder, nullptr,
                                                &c, nullptr, &by_addr.res));
    realm.pump();
    ASSERT_EQ(ORV_OK, by_addr.res.status);
    /* The manager's second address alone: that binding serves it. */
    orv_rm_bindcache_res_t sec{};
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_SPECIFIC | ORV_RM_BINDCACHE_F_SEC, A, nullptr,
                                                   &id, nullptr, nullptr, nullptr, &sec));
    EXPECT_EQ(by_addr.res.binding, sec.binding);
    /* The plain get still has the manager's own primary binding. */
    orv_rm_bindcache_res_t plain{};
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, nullptr, nullptr, nullptr, &plain));
    EXPECT_EQ(first.res.binding, plain.binding);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&plain));
    /* Both bindings go, each forgetting the manager at most once. */
    EXPECT_EQ(ORV_OK, orv_rm_bindcache_deprecate_wrapper(&first.res, A, 2));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&sec));
    EXPECT_EQ(ORV_OK, orv_rm_bindcache_deprecate_wrapper(&by_addr.res, A, 2));
    async_get again;
    ASSERT_EQ(55u, get(again, 0, &id));
    realm.pump();
    EXPECT_EQ(ORV_OK, again.res.status);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&again.res));
    EXPECT_EQ(0u, realm.bad_releases);
}

TEST_F(bindcache, RefusedFirstAddressKeysTheBindingByThePeerAsSecondary)
{
    realm.peers[P_FM_A].refuse = 2004;
    ASSERT_EQ(ORV_OK, start());
    async_get g;
    orv_uint64_t id = FM;
    ASSERT_EQ(55u, get(g, 0, &id));
    realm.pump();
    ASSERT_EQ(ORV_OK, g.res.status);
    orv_net_addr_t a;
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_extract_addr(&g.res, &a));
    EXPECT_EQ(P_FM_B, orv_sim_realm_port(&a));
    /* It is the manager's secondary binding: a get for the secondary slot
     * alone finds it without binding again. */
    unsigned binds = realm.binds;
    orv_rm_bindcache_res_t res{};
    EXPECT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_SPECIFIC | ORV_RM_BINDCACHE_F_SEC, A, nullptr,
                                                   &id, nullptr, nullptr, nullptr, &res));
    EXPECT_EQ(g.res.binding, res.binding);
    EXPECT_EQ(binds, realm.binds);
    orv_rm_client_bindcache_release(&res);
    orv_rm_client_bindcache_release(&g.res);
}

TEST_F(bindcache, Deadlines)
{
    realm.peers[P_FM_A].hang = true;
    ASSERT_EQ(ORV_OK, start());
    orv_uint64_t id = FM;
    /* A span given for a time: expired at once. */
    async_get relative;
    orv_timespec_t hundred = {100, 0};
    ASSERT_EQ(55u, get(relative, 0, &id, &hundred));
    realm.pump();
    EXPECT_EQ(1, relative.fired.load());
    EXPECT_EQ(ORV_RM_BINDCACHE_E_TIMEOUT, relative.res.status);
    realm.complete_hung(ORV_OK); /* the abandoned bind's late completion */
    realm.pump();

    async_get none, never;
    orv_timespec_t zero = {0, 0};
    orv_uint64_t fm1 = FM + 1, fm2 = FM + 2;
    realm.mgrs[fm1].addrs = {orv_sim_realm_addr(9001)};
    realm.mgrs[fm2].addrs = {orv_sim_realm_addr(9002)};
    realm.peers[9001].hang = true;
    realm.peers[9002].hang = true;
    ASSERT_EQ(55u, get(none, 0, &fm1));
    ASSERT_EQ(55u, get(never, 0, &fm2, &zero));
    realm.pump();
    realm.advance(119);
    realm.pump();
    EXPECT_EQ(0, none.fired.load());
    realm.advance(2);
    realm.pump();
    EXPECT_EQ(1, none.fired.load());
    EXPECT_EQ(ORV_RM_BINDCACHE_E_TIMEOUT, none.res.status);
    realm.advance(100000);
    realm.pump();
    EXPECT_EQ(0, never.fired.load());
    realm.complete_hung(ORV_OK); /* none's abandoned bind is released */
    realm.pump();
    EXPECT_EQ(1, never.fired.load());
    EXPECT_EQ(ORV_OK, never.res.status);
    orv_rm_client_bindcache_release(&never.res);
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
    EXPECT_EQ(0u, realm.bad_releases);
}

TEST_F(bindcache, SynchronousGetTimesOutWhileBinding)
{
    realm.peers[P_FM_A].hang = true;
    ASSERT_EQ(ORV_OK, start());
    orv_uint64_t id = FM;
    orv_timespec_t dl = in(30);
    orv_status_t rc = 0;
    orv_rm_bindcache_res_t res{};
    std::thread t([&] { rc = orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, &dl, nullptr, nullptr, &res); });
    while (realm.hung_binds.empty() || orv_rm_bindcache_reqs_in_flight() == 0) {
        realm.pump();
        std::this_thread::yield();
    }
    realm.pump();
    realm.advance(31);
    t.join();
    EXPECT_EQ(ORV_RM_BINDCACHE_E_TIMEOUT, rc);
    realm.complete_hung(ORV_OK);
    realm.pump();
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
    EXPECT_EQ(0u, realm.bad_releases);
}

TEST_F(bindcache, RealmFetchFailures)
{
    struct {
        const char *what;
        orv_status_t refuse;
        orv_status_t repset;
        orv_uint64_t president;
        orv_uint32_t flags;
        orv_status_t want;
    } cases[] = {
        {"all refuse, manager get", 2004, 0, RM1, 0, 2004},
        {"all refuse 526, president get", 526, 0, RM1, ORV_RM_BINDCACHE_F_PRESIDENT, ORV_RM_BINDCACHE_E_NO_PRESIDENT},
        {"all answer with errors", 0, 2004, RM1, ORV_RM_BINDCACHE_F_PRESIDENT, ORV_RM_BINDCACHE_E_NO_PRESIDENT},
        {"president not a member", 0, 0, 0x0100000000000009ull, 0, ORV_RM_BINDCACHE_E_NOT_UP_TO_DATE},
    };
    for (auto &tc : cases) {
        for (orv_uint16_t p : {P_RM1, P_RM2}) {
            realm.peers[p].refuse = tc.refuse;
            realm.peers[p].repset_status = tc.repset;
            realm.peers[p].president = tc.president;
        }
        ASSERT_EQ(ORV_OK, start()) << tc.what;
        unsigned binds = realm.binds;
        async_get g;
        orv_uint64_t id = (tc.flags & ORV_RM_BINDCACHE_F_PRESIDENT) ? 0 : FM;
        ASSERT_EQ(55u, get(g, tc.flags, &id));
        realm.pump();
        EXPECT_EQ(0, g.fired.load()) << tc.what << ": the retry waits for the fetch spacing";
        realm.advance(1);
        realm.pump();
        ASSERT_EQ(1, g.fired.load()) << tc.what;
        EXPECT_EQ(tc.want, g.res.status) << tc.what;
        EXPECT_EQ(binds + 4, realm.binds) << tc.what << ": two tries of two addresses";
        orv_uint64_t pres = 1;
        orv_rm_client_bindcache_get_president(A, &pres);
        EXPECT_EQ(0u, pres) << tc.what;
        stop();
        EXPECT_EQ(realm.live.size(), 0u) << tc.what;
    }
}

TEST_F(bindcache, FirstManagerAnsweringBadlyMakesTheNextOneAsked)
{
    realm.peers[P_RM2].repset_status = 2004; /* the fetch asks RM2 first */
    ASSERT_EQ(ORV_OK, start());
    async_get g;
    orv_uint64_t id = 0;
    ASSERT_EQ(55u, get(g, ORV_RM_BINDCACHE_F_PRESIDENT, &id));
    realm.pump();
    ASSERT_EQ(1, g.fired.load());
    EXPECT_EQ(ORV_OK, g.res.status);
    EXPECT_EQ(2u, realm.repset_calls);
    orv_rm_client_bindcache_release(&g.res);
}

TEST_F(bindcache, OnlyVersionTwoRepliesRestrict)
{
    ASSERT_EQ(ORV_OK, start());
    struct {
        orv_uint32_t version;
        bool restricted;
    } cases[] = {{1, false}, {2, true}};
    for (auto &tc : cases) {
        orv_uint64_t id = FM + tc.version;
        realm.mgrs[id].version = tc.version;
        realm.mgrs[id].flags = 1;
        realm.mgrs[id].addrs = {orv_sim_realm_addr((orv_uint16_t)(8100 + tc.version))};
        async_get g;
        ASSERT_EQ(55u, get(g, 0, &id));
        realm.pump();
        ASSERT_EQ(ORV_OK, g.res.status);
        /* A restricted get by address keeps a restricted binding and
         * replaces an unrestricted one. */
        orv_net_addr_t a;
        orv_rm_bindcache_extract_addr(&g.res, &a);
        orv_net_addr_list_t list = {a, nullptr};
        unsigned binds = realm.binds;
        async_get r;
        orv_completion_t c = r.completion();
        orv_status_t rc = orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR | ORV_RM_BINDCACHE_F_RESTRICTED,
                                                       nullptr, &list, &id, nullptr, &c, nullptr, &r.res);
        realm.pump();
        if (tc.restricted) {
            EXPECT_EQ(ORV_OK, rc);
            EXPECT_EQ(binds, realm.binds);
            EXPECT_EQ(g.res.binding, r.res.binding);
        } else {
            EXPECT_EQ(55u, rc);
            EXPECT_EQ(binds + 1, realm.binds);
            EXPECT_NE(g.res.binding, r.res.binding);
        }
        EXPECT_EQ(ORV_OK, r.res.status);
        orv_rm_client_bindcache_release(&r.res);
        orv_rm_client_bindcache_release(&g.res);
    }
}

TEST_F(bindcache, DeprecatedManagerDuringItsFetchFailsWith12002)
{
    ASSERT_EQ(ORV_OK, start());
    learn_president();
    async_get g;
    orv_uint64_t id = FM;
    ASSERT_EQ(55u, get(g, 0, &id));
    /* The fetch is queued, not yet run. */
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_deprecate_mgr_id(A, FM));
    realm.pump();
    ASSERT_EQ(1, g.fired.load());
    EXPECT_EQ(ORV_RM_BINDCACHE_E_EMPTY_ADDRS, g.res.status);
}

/* A get waiting on another's address fetch of a realm manager holds the
 * entry it found; the fetch fails, which frees the entry and forgets the
 * president, so the waiter's next look starts a realm fetch. That fetch's
 * answer must not read the freed entry (the module's sanitizer build
 * sees the read: its caches free what they are given back). */
TEST_F(bindcache, AWaiterOnAFailedRealmManagerFetchFetchesTheRealmAgain)
{
    for (orv_uint16_t p : {P_RM1, P_RM2})
        realm.peers[p].members = {member(RM1, P_RM1)}; /* RM2 not a member: no addresses known */
    ASSERT_EQ(ORV_OK, start());
    learn_president();
    const unsigned fetches = realm.repset_calls;
    async_get first, second;
    orv_uint64_t a = RM2, b = RM2;
    ASSERT_EQ(55u, get(first, 0, &a));  /* its address fetch is queued */
    ASSERT_EQ(55u, get(second, 0, &b)); /* waits on that fetch */
    realm.pump();
    ASSERT_EQ(1, first.fired.load());
    EXPECT_EQ(12002u, first.res.status);
    realm.advance(1); /* the fetch spacing */
    realm.pump();
    ASSERT_EQ(1, second.fired.load());
    EXPECT_EQ(12002u, second.res.status);
    EXPECT_GT(realm.repset_calls, fetches) << "the waiter fetched the realm again";
}

/* A shutdown on a thread of its own: the constructor returns once it has
 * armed its first wait (until then the clock must not move); finish()
 * pumps the dispatch and moves the clock on until it is done, calling
 * each_round() every round, and joins it. */
struct shutdown_thread {
    orv_sim_realm &realm;
    std::atomic<bool> done{false};
    std::thread t;

    explicit shutdown_thread(orv_sim_realm &r) : realm(r)
    {
        unsigned armed0;
        {
            std::lock_guard l(realm.lock);
            armed0 = realm.timers_armed;
        }
        t = std::thread([this] {
            orv_rm_client_bindcache_shutdown();
            done = true;
        });
        while ([&] {
            std::lock_guard l(realm.lock);
            return realm.timers_armed == armed0;
        }())
            std::this_thread::yield();
    }
    template <typename Round> void finish(Round each_round)
    {
        while (!done) {
            realm.pump();
            each_round();
            bool armed;
            {
                std::lock_guard l(realm.lock);
                armed = !realm.timers.empty();
            }
            if (armed)
                realm.advance(15);
            std::this_thread::yield();
        }
        t.join();
        realm.pump();
    }
};

/* Runs the shutdown and moves the clock past its first wait; once it has
 * given up on it (and failed what it fails at once: the cache's mutex is
 * free again), settle() runs, then the shutdown is finished. */
template <typename Settle> void shutdown_past_its_wait(orv_sim_realm &realm, Settle settle)
{
    shutdown_thread sd(realm);
    realm.advance(15);
    while (!orv_rm_bindcache_g.shutdown_timed_out.load())
        std::this_thread::yield();
    orv_mutex_lock(&orv_rm_bindcache_g.mutex);
    orv_mutex_unlock(&orv_rm_bindcache_g.mutex);
    settle();
    sd.finish([] {});
}

TEST_F(bindcache, ShutdownFailsAHungGetWith12030AfterFifteenSeconds)
{
    realm.peers[P_FM_A].hang = true;
    ASSERT_EQ(ORV_OK, start());
    async_get g;
    orv_uint64_t id = FM;
    orv_timespec_t zero = {0, 0};
    ASSERT_EQ(55u, get(g, 0, &id, &zero));
    realm.pump();
    ASSERT_FALSE(realm.hung_binds.empty());
    shutdown_thread sd(realm);
    realm.advance(14);
    EXPECT_EQ(0, g.fired.load());
    realm.advance(1);
    /* The second wait (bindings) ends at once or on its own timer; the
     * last step waits for the hung bind's callback, which does nothing
     * once the shutdown timed out. */
    sd.finish([&] {
        if (g.fired.load() > 0) /* failed with 12030: the shutdown moved on */
            realm.complete_hung(ORV_OK);
    });
    started = false;
    EXPECT_EQ(ORV_RM_BINDCACHE_E_SHUTTING_DOWN, g.res.status);
}


/* A request the engine was to run next when the shutdown's wait ran out
 * (woken by a failed bind, its dispatch not yet run) is passed over by the
 * shutdown's walk, and its dispatch, run after the time-out, leaves it
 * alone. The shutdown fails it once nothing is out any more, before the
 * freelists go: its caller hears once, and no record is left. One row's
 * request timed out before (its caller heard then), as the president
 * refresh's do when the clock leaps. */
TEST_F(bindcache, ATimedOutShutdownFreesTheRequestsItsWalkPassedOver)
{
    struct row {
        const char *name;
        bool deadline_passes;
        orv_status_t heard;
    };
    const row rows[] = {
        {"due on the dispatch", false, ORV_RM_BINDCACHE_E_SHUTTING_DOWN},
        {"timed out, then due on the dispatch", true, ORV_RM_BINDCACHE_E_TIMEOUT},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        realm.peers[P_FM_A].hang = true;
        ASSERT_EQ(ORV_OK, start());
        async_get first, second;
        orv_uint64_t id = FM, id2 = FM;
        const orv_timespec_t none = {0, 0}, soon = in(5);
        ASSERT_EQ(55u, get(first, 0, &id, &none));
        realm.pump();
        ASSERT_EQ(1u, realm.hung_binds.size());
        /* Waits for the first one's bind. */
        ASSERT_EQ(55u, get(second, 0, &id2, r.deadline_passes ? &soon : &none));
        realm.pump();
        if (r.deadline_passes) {
            realm.advance(5);
            realm.pump();
            EXPECT_EQ(1, second.fired.load());
        }
        /* The bind fails: the second request is queued on the dispatch,
         * which the shutdown's wait outlasts. */
        realm.complete_hung(2004);
        ASSERT_EQ(1u, orv_rm_bindcache_reqs_in_flight());
        orv_test_log_capture cap;
        shutdown_past_its_wait(realm, [] {});
        started = false;
        EXPECT_TRUE(cap.syslog_has("shutdown timeout with 1 requests outstanding")) << cap.out();
        EXPECT_EQ(1, first.fired.load());
        EXPECT_EQ(2004u, first.res.status);
        EXPECT_EQ(1, second.fired.load());
        EXPECT_EQ(r.heard, second.res.status);
        EXPECT_EQ(0u, orv_rm_bindcache_g.reqs_in_flight);
        EXPECT_EQ(0u, orv_rm_bindcache_g.fl_items.load());
        EXPECT_FALSE(cap.syslog_has("records outstanding")) << cap.out();
        realm.peers[P_FM_A].hang = false;
    }
}

/* The sim's platform with two watches of its own for the shutdown tests:
 * a wake-up handed to the dispatch is counted when its request is no
 * longer in flight (called with the cache's mutex held), and the
 * replication-set query is held back until the test lets it run, its
 * reply then written into the request as a late one is. */
namespace shutdown_watch {

std::atomic<unsigned> stale_wakeups{0};
struct held_query {
    orv_rpc_binding_t *binding;
    orv_rm_bindcache_req_t *req;
    orv_rm_bindcache_repset_t *out;
};
std::vector<held_query> held;
orv_rm_bindcache_ops_t table;

orv_status_t dispatch(orv_sock_alt_dispatch_data_t *el, orv_rm_bindcache_work_t fn, void *arg, orv_uint32_t flags)
{
    if (fn == orv_rm_bindcache_bind_engine_wrapper) {
        bool live = false;
        for (auto *r = orv_rm_bindcache_g.in_flight; r != nullptr; r = r->fl_next)
            live = live || r == arg;
        if (!live)
            stale_wakeups++;
    }
    return orv_sim_realm_current->ops()->dispatch(el, fn, arg, flags);
}

orv_status_t get_repset(orv_rpc_binding_t *binding, const orv_timespec_t *, orv_rm_bindcache_req_t *req,
                        orv_rm_bindcache_repset_t *out)
{
    held.push_back({binding, req, out});
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

/* Lets the held queries run (their replies come through the dispatch). */
void answer_held(void)
{
    std::vector<held_query> h;
    h.swap(held);
    for (auto &q : h)
        (void)orv_sim_realm_current->ops()->get_repset(q.binding, nullptr, q.req, q.out);
}

const orv_rm_bindcache_ops_t *ops(const orv_sim_realm &realm, bool hold_queries)
{
    table = *realm.ops();
    table.dispatch = dispatch;
    if (hold_queries)
        table.get_repset = get_repset;
    stale_wakeups = 0;
    held.clear();
    return &table;
}

} // namespace shutdown_watch

/* Requests waiting on a bind or an address fetch of another when the
 * shutdown's wait runs out are failed by its walk: each leaves the queue
 * it waits on first, so that the later end of what it waited for (the
 * binding's or the manager's entry freed) wakes nothing of it, and the
 * one whose fetch is out is failed once its reply is in. Nothing is left
 * counted. */
TEST_F(bindcache, AShutdownsFailedWaitersLeaveTheirWaitQueues)
{
    struct row {
        const char *name;
        bool on_binding; /* else on the manager's entry */
    };
    const row rows[] = {{"waiting on a bind", true}, {"waiting on an address fetch", false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ops = shutdown_watch::ops(realm, false);
        realm.peers[P_FM_A].hang = r.on_binding;
        ASSERT_EQ(ORV_OK, start());
        if (!r.on_binding) { /* the president known: the gets go straight to the address fetch */
            ASSERT_NO_FATAL_FAILURE(learn_president());
        }
        async_get first, second;
        orv_uint64_t id = FM, id2 = FM;
        const orv_timespec_t none = {0, 0};
        ASSERT_EQ(55u, get(first, 0, &id, &none));
        if (r.on_binding) {
            realm.pump();
            ASSERT_EQ(1u, realm.hung_binds.size());
        } /* else its address fetch stays queued on the dispatch */
        ASSERT_EQ(55u, get(second, 0, &id2, &none));
        ASSERT_EQ(2u, orv_rm_bindcache_reqs_in_flight());
        orv_test_log_capture cap;
        shutdown_past_its_wait(realm, [&] {
            if (r.on_binding)
                realm.complete_hung(2004);
        });
        started = false;
        EXPECT_TRUE(cap.syslog_has("shutdown timeout with 2 requests outstanding")) << cap.out();
        EXPECT_EQ(1, first.fired.load());
        EXPECT_EQ(ORV_RM_BINDCACHE_E_SHUTTING_DOWN, first.res.status);
        EXPECT_EQ(1, second.fired.load());
        EXPECT_EQ(ORV_RM_BINDCACHE_E_SHUTTING_DOWN, second.res.status);
        EXPECT_EQ(0u, shutdown_watch::stale_wakeups.load());
        EXPECT_EQ(nullptr, orv_rm_bindcache_g.ready.head);
        EXPECT_EQ(0u, orv_rm_bindcache_g.reqs_in_flight);
        EXPECT_EQ(0u, orv_rm_bindcache_g.fl_items.load());
        EXPECT_EQ(0u, realm.live.size());
        EXPECT_FALSE(cap.syslog_has("bindings outstanding")) << cap.out();
        EXPECT_FALSE(cap.syslog_has("records outstanding")) << cap.out();
        realm.peers[P_FM_A].hang = false;
    }
}

/* A realm fetch the shutdown's wait outlasts holds a binding to one realm
 * manager (its answer failed, or is still out) while its bind to the other
 * hangs. The shutdown lets that binding go, the late bind's too whichever
 * way it ends, and a reply still out is written into a request that is
 * still there: it fails once the reply is in. */
TEST_F(bindcache, AShutdownReleasesTheBindingsOfARealmFetchItFails)
{
    struct row {
        const char *name;
        bool answer_out;
        orv_status_t hung_bind_ends;
    };
    const row rows[] = {
        {"answer failed, the other bind fails late", false, 2004},
        {"answer failed, the other bind succeeds late", false, ORV_OK},
        {"answer still out", true, 2004},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ops = shutdown_watch::ops(realm, r.answer_out);
        realm.peers[P_RM1].hang = true; /* the fetch binds RM2 first */
        realm.peers[P_RM2].repset_status = r.answer_out ? ORV_OK : 2004;
        const size_t live0 = realm.live.size(); /* what a row before left */
        ASSERT_EQ(ORV_OK, start());
        async_get g;
        orv_uint64_t id = 0;
        const orv_timespec_t none = {0, 0};
        ASSERT_EQ(55u, get(g, ORV_RM_BINDCACHE_F_PRESIDENT, &id, &none));
        realm.pump();
        ASSERT_EQ(1u, realm.hung_binds.size());
        ASSERT_EQ(live0 + 1, realm.live.size()) << "RM2 bound";
        ASSERT_EQ(r.answer_out ? 1u : 0u, shutdown_watch::held.size());
        orv_test_log_capture cap;
        shutdown_past_its_wait(realm, [&] {
            realm.complete_hung(r.hung_bind_ends);
            shutdown_watch::answer_held();
        });
        started = false;
        EXPECT_TRUE(cap.syslog_has("shutdown timeout with 1 requests outstanding")) << cap.out();
        EXPECT_EQ(1, g.fired.load());
        EXPECT_EQ(ORV_RM_BINDCACHE_E_SHUTTING_DOWN, g.res.status);
        EXPECT_EQ(live0, realm.live.size()) << "bindings left bound";
        EXPECT_EQ(0u, realm.bad_releases);
        EXPECT_EQ(0u, orv_rm_bindcache_g.reqs_in_flight);
        EXPECT_EQ(0u, orv_rm_bindcache_g.fl_items.load());
        EXPECT_FALSE(cap.syslog_has("bindings outstanding")) << cap.out();
        EXPECT_FALSE(cap.syslog_has("records outstanding")) << cap.out();
        realm.peers[P_RM1].hang = false;
        realm.peers[P_RM2].repset_status = ORV_OK;
    }
}

TEST_F(bindcache, RegistrationProceduresRunOncePerBindingAndKind)
{
    ASSERT_EQ(ORV_OK, start());
    static int runs;
    runs = 0;
    orv_rm_bindcache_reg_proc_t proc = [](orv_rpc_sys_t *, orv_rpc_binding_t *) -> orv_status_t {
        runs++;
        return ORV_RM_BINDCACHE_E_ALREADY_REGISTERED;
    };
    ASSERT_EQ(ORV_OK, orv_rm_client_set_registration_proc(4, proc));
    EXPECT_EQ(ORV_RM_BINDCACHE_E_PROC_TWICE, orv_rm_client_set_registration_proc(4, proc));
    orv_uint64_t id = FM;
    for (int i = 0; i < 2; i++) {
        async_get g;
        orv_status_t rc = get(g, 0, &id); /* the second is served at once */
        ASSERT_EQ(i == 0 ? 55u : ORV_OK, rc);
        realm.pump();
        ASSERT_EQ(ORV_OK, g.res.status);
        orv_rm_client_bindcache_release(&g.res);
    }
    EXPECT_EQ(1, runs);
    EXPECT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(4, proc));
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NO_PROC, orv_rm_client_deregister_registration_proc(4, proc));
}

/* Before the first start and after a stop (the cache is down then),
 * every public call answers 2 and changes nothing; a start afterwards
 * begins with no procedure registered. */
TEST_F(bindcache, CallsOnAStoppedCacheAnswerNotStarted)
{
    orv_rm_bindcache_reg_proc_t proc = [](orv_rpc_sys_t *, orv_rpc_binding_t *) -> orv_status_t { return 0; };
    auto calls_refused = [&](const char *when) {
        SCOPED_TRACE(when);
        orv_uint64_t id = FM, ids[2];
        orv_uint32_t n = 9;
        orv_uint8_t name[ORV_REALM_NAME_LEN];
        orv_rm_bindcache_res_t res{};
        res.binding_entry = &res; /* never looked at: the cache is down */
        const orv_timespec_t t = {1, 0};
        struct {
            const char *call;
            orv_status_t rc;
        } cases[] = {
            {"set_registration_proc", orv_rm_client_set_registration_proc(4, proc)},
            {"deregister_registration_proc", orv_rm_client_deregister_registration_proc(4, proc)},
            {"get", orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, nullptr, nullptr, nullptr, &res)},
            {"release", orv_rm_client_bindcache_release(&res)},
            {"president_deprecate_release", orv_rm_client_bindcache_president_deprecate_release(&res, A)},
            {"deprecate_mgr_id", orv_rm_client_bindcache_deprecate_mgr_id(A, FM)},
            {"get_default_realm_name", orv_rm_client_bindcache_get_default_realm_name(name)},
            {"set_default_realm_name", orv_rm_client_bindcache_set_default_realm_name(nullptr, A)},
            {"set_president", orv_rm_client_bindcache_set_president(A, RM1)},
            {"get_president", orv_rm_client_bindcache_get_president(A, &id)},
            {"lookup_static_rms", orv_rm_client_bindcache_lookup_static_rms(A, ids, 2, &n)},
            {"set_resolution_time", orv_rm_client_bindcache_set_resolution_time(A, &t)},
            {"deprecate_all", orv_rm_bindcache_deprecate_all()},
        };
        for (const auto &c : cases)
            EXPECT_EQ(ORV_RM_BINDCACHE_E_NOT_INIT, c.rc) << c.call;
        EXPECT_EQ(0u, n);
        orv_rm_client_bindcache_rm_is_not_president(A, RM1);
        orv_rm_client_bindcache_discard_stale_dns_resolutions(nullptr);
        orv_rm_bindcache_set_multi_binding(2);
        EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
        orv_rm_bindcache_stats_t st;
        memset(&st, 0xff, sizeof(st));
        orv_rm_client_bindcache_get_stats(&st);
        EXPECT_EQ(0u, st.realms);
    };
    calls_refused("before the first start");
    ASSERT_EQ(ORV_OK, start());
    stop();
    calls_refused("after a stop");
    ASSERT_EQ(ORV_OK, start());
    EXPECT_EQ(ORV_OK, orv_rm_client_set_registration_proc(4, proc));
    EXPECT_EQ(ORV_OK, orv_rm_client_deregister_registration_proc(4, proc));
}

/* Registrations racing the cache's stops and starts: each is answered
 * (0, twice, absent or not started) and none touches a destroyed mutex. */
TEST_F(bindcache, StressRegistrationsRacingStopsAndStarts)
{
    orv_rm_bindcache_reg_proc_t proc = [](orv_rpc_sys_t *, orv_rpc_binding_t *) -> orv_status_t { return 0; };
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread caller([&] {
        while (!done) {
            orv_status_t rc = orv_rm_client_set_registration_proc(4, proc);
            if (rc != ORV_OK && rc != ORV_RM_BINDCACHE_E_NOT_INIT && rc != ORV_RM_BINDCACHE_E_PROC_TWICE)
                unexpected++;
            rc = orv_rm_client_deregister_registration_proc(4, proc);
            if (rc != ORV_OK && rc != ORV_RM_BINDCACHE_E_NOT_INIT && rc != ORV_RM_BINDCACHE_E_NO_PROC)
                unexpected++;
        }
    });
    for (int i = 0; i < 30 && !HasFailure(); i++) {
        EXPECT_EQ(ORV_OK, start());
        if (started)
            stop();
    }
    done = true;
    caller.join();
    EXPECT_EQ(0, unexpected.load());
}

} // namespace orv_rm_client_bindcache_test

#include "gen_cli/orv_gen_cli.h"

namespace orv_rm_client_bindcache_test {

TEST_F(bindcache, DefaultBindHooksGetReleaseAndDeprecate)
{
    ASSERT_EQ(ORV_OK, start());
    async_get by_id;
    orv_uint64_t id = FM;
    ASSERT_EQ(55u, orv_gen_cli_call_bindcache_get_by_mgrid(0, (const char *)A, &id, nullptr, by_id.completion(),
                                                           &by_id.res));
    realm.pump();
    ASSERT_EQ(ORV_OK, by_id.res.status);
    /* By address: the binding the id get made is found without a bind. */
    orv_net_addr_t a;
    orv_rm_bindcache_extract_addr(&by_id.res, &a);
    orv_net_addr_list_t list = {a, nullptr};
    orv_rm_bindcache_res_t by_addr{};
    unsigned binds = realm.binds;
    EXPECT_EQ(ORV_OK, orv_gen_cli_call_bindcache_get_by_netaddr(0, nullptr, &list, nullptr, {}, &by_addr));
    EXPECT_EQ(binds, realm.binds);
    EXPECT_EQ(by_id.res.binding, by_addr.binding);
    EXPECT_EQ(ORV_OK, orv_gen_cli_call_bindcache_release_normal(&by_addr, nullptr));
    /* Deprecate-release by the last holder closes the binding. */
    unsigned releases = realm.releases;
    EXPECT_EQ(ORV_OK, orv_gen_cli_call_bindcache_deprecate_release_normal(&by_id.res, nullptr));
    EXPECT_EQ(nullptr, by_id.res.binding_entry);
    EXPECT_EQ(releases + 1, realm.releases);
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    EXPECT_EQ(0u, st.bindings);
    EXPECT_EQ(1u, st.releases);
    EXPECT_EQ(1u, st.deprecations);
}

/* n bindings by address (ports from base), released unless held. */
void make_bindings(orv_sim_realm &realm, unsigned n, orv_uint16_t base, orv_uint32_t flags,
                   std::vector<orv_rm_bindcache_res_t> *held)
{
    for (unsigned i = 0; i < n; i++) {
        orv_uint64_t id = FM;
        orv_net_addr_list_t list = {orv_sim_realm_addr((orv_uint16_t)(base + i)), nullptr};
        async_get g;
        orv_completion_t c = g.completion();
        ASSERT_EQ(55u, orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR | flags, nullptr, &list, &id, nullptr,
                                                    &c, nullptr, &g.res));
        realm.pump();
        ASSERT_EQ(ORV_OK, g.res.status);
        if (held != nullptr)
            held->push_back(g.res);
        else
            orv_rm_client_bindcache_release(&g.res);
    }
}

orv_rm_bindcache_stats_t stats(void)
{
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    return st;
}

TEST_F(bindcache, SweepTakesOnlyIdleUnreferencedNonStickyBindings)
{
    ASSERT_EQ(ORV_OK, start());
    orv_rm_bindcache_set_internal_params(500, 50, 600, 100000, 5);
    /* 40 bindings: no sweep however idle they are. */
    make_bindings(realm, 40, 20000, 0, nullptr);
    realm.advance(700);
    make_bindings(realm, 1, 21000, 0, nullptr);
    EXPECT_EQ(0u, stats().swept);
    /* With the president's binding of the timer's refresh, if it ran. */
    orv_uint32_t idle = stats().bindings;
    EXPECT_GE(idle, 41u);

    std::vector<orv_rm_bindcache_res_t> held;
    make_bindings(realm, 5, 22000, ORV_RM_BINDCACHE_F_STICKY, nullptr);
    make_bindings(realm, 5, 23000, 0, &held);
    realm.advance(700);
    /* One more binding starts a sweep: the 41 idle ones go; sticky,
     * referenced and fresh ones stay. */
    make_bindings(realm, 10, 24000, 0, nullptr);
    realm.pump();
    EXPECT_EQ(idle, stats().swept);
    EXPECT_EQ(20u, stats().bindings);
    EXPECT_EQ(5u, stats().sticky);
    for (auto &r : held)
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&r));
    EXPECT_EQ(0u, realm.bad_releases);
}

TEST_F(bindcache, SweepTimerRefreshesThePresidentOnce)
{
    ASSERT_EQ(ORV_OK, start());
    learn_president();
    EXPECT_EQ(1u, realm.repset_calls);
    realm.advance(120);
    realm.pump();
    EXPECT_EQ(2u, realm.repset_calls);
    orv_uint64_t pres = 0;
    orv_rm_client_bindcache_get_president(A, &pres);
    EXPECT_EQ(RM1, pres);
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());

    /* Two firings before the refresh runs queue it once, and one refresh
     * does the same work as after a single firing. */
    realm.advance(120);
    const size_t once = realm.pump();
    EXPECT_EQ(3u, realm.repset_calls);
    realm.advance(120);
    realm.advance(120);
    EXPECT_EQ(once, realm.pump());
    EXPECT_EQ(4u, realm.repset_calls);
}

} // namespace orv_rm_client_bindcache_test

#include <memory>
#include "common/orv_getopt_auto.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

namespace orv_rm_client_bindcache_test {

TEST_F(bindcache, OptionBlockFallsBackToDefaultsAndCutsLongNames)
{
    auto block = std::make_unique<orv_getopt_auto_t>();
    memset(static_cast<void *>(block.get()), 0, sizeof(*block));
    orv_getopt_bindcache_apply_auto(block.get());
    EXPECT_STREQ("/var/orv", orv_rm_bindcache_config_dir);
    EXPECT_STREQ("orv_rm_client_config.cfg", orv_rm_bindcache_config_name);
    EXPECT_STREQ("", orv_rm_bindcache_direct_rmaddr);

    auto &o = block->rm_bindcache_auto_opts;
    memset(o.config_name, 'n', sizeof(o.config_name) - 1);
    strcpy(o.direct_rmaddr, "10.0.0.1:4000");
    o.config = &cfg; /* the start takes the record from the block */
    orv_getopt_bindcache_apply_auto(block.get());
    EXPECT_EQ(254u, strlen(orv_rm_bindcache_config_name));
    EXPECT_STREQ("10.0.0.1:4000", orv_rm_bindcache_direct_rmaddr);
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_init(realm.ops()));
    started = true;
    /* The names are the process's: give back its own, or a later start in
     * this process looks for a file of 254 n's and a direct address. */
    orv_getopt_bindcache_apply_auto(orv_test_runtime_optset()->auto_opts);
    EXPECT_STREQ("", orv_rm_bindcache_direct_rmaddr);
}

} // namespace orv_rm_client_bindcache_test

#include "common/orv_trace.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"

namespace orv_rm_client_bindcache_test {

TEST(orv_rm_bindcache_trace, RecordsHaveTheirGoldenBytes)
{
    orv_rm_bindcache_req_t req{};
    req.index = 0x11223344;
    req.flags = 0x00602000;
    req.state = 2;
    req.hint = 3;
    req.binding_addrs.push_back(orv_sim_realm_addr(0x1b58)); /* 127.0.0.1:7000 */
    orv_rm_bindcache_tracerec_t r;
    orv_rm_bindcache_trace_fill(&r, ORV_RM_BC_TR_BIND_CB, &req, 0x0100000000000001ull, 2004);
    orv_uint8_t want[104] = {
        0x07, 0x00, 0x00, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* header */
        0, 0, 0, 0, 0, 0, 0, 0,                                                          /* req (below) */
        0x44, 0x33, 0x22, 0x11, 0x00, 0x20, 0x60, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0,      /* index flags state */
        0x01, 0, 0, 0, 0, 0, 0, 0x01,                                                    /* mgr_id */
        0xd4, 0x07, 0, 0, 0, 0, 0, 0,                                                    /* binding: 2004 */
        0x01, 0, 0, 0, 0, 0, 0, 0, 0x7f, 0, 0, 0x01, 0x1b, 0x58, 0, 0,                   /* addr */
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                  /* addr, rest */
        0x03, 0, 0, 0, 0, 0, 0, 0,                                                       /* hint, zero */
    };
    orv_uint64_t reqp = (orv_uint64_t)(uintptr_t)&req;
    memcpy(want + 24, &reqp, 8);
    EXPECT_EQ(0, memcmp(want, &r, sizeof(want)));

    /* Without a request: SWEEP carries its time, the rest stays zero. */
    orv_rm_bindcache_trace_fill(&r, ORV_RM_BC_TR_SWEEP, nullptr, 5000000000ull, 0);
    orv_uint8_t sweep[104] = {0x0b, 0x00, 0x00, 0x27};
    const orv_uint64_t t = 5000000000ull;
    memcpy(sweep + 48, &t, 8);
    EXPECT_EQ(0, memcmp(sweep, &r, sizeof(sweep)));

    EXPECT_STREQ("FETCH_REALM", orv_rm_bindcache_trace_label(1));
    EXPECT_STREQ("FAST_PATH", orv_rm_bindcache_trace_label(32));
    EXPECT_STREQ("IPS_LOGOUT_P2_DELAY", orv_rm_bindcache_trace_label(39));
    EXPECT_EQ(nullptr, orv_rm_bindcache_trace_label(40));
}

/* The event numbers of the bind cache's records in a collected buffer. */
std::vector<orv_uint32_t> bindcache_events(orv_uint32_t id)
{
    std::vector<orv_uint8_t> buf(1 << 20);
    orv_uint32_t got = 0;
    orv_trace_collect(id, buf.data(), (orv_uint32_t)buf.size(), 0, &got, nullptr);
    std::vector<orv_uint32_t> events;
    for (size_t off = 0; off + 4 <= got; off += 4) {
        orv_uint32_t code;
        memcpy(&code, &buf[off], 4);
        if ((code & 0xffffff00u) == ORV_RM_BC_TR_CODE_BASE && off + sizeof(orv_rm_bindcache_tracerec_t) <= got) {
            events.push_back(code & 0xff);
            off += sizeof(orv_rm_bindcache_tracerec_t) - 4;
        }
    }
    return events;
}

TEST_F(bindcache, TracedStepsOfAPresidentGetAndItsFastPath)
{
    ASSERT_EQ(ORV_OK, start());
    orv_trace_module_enable_external(&orv_rm_bindcache_trace_ctrl);
    orv_uint32_t id = orv_trace_module_id(&orv_rm_bindcache_trace_ctrl);
    bindcache_events(id); /* whatever came before */
    for (int i = 0; i < 2; i++) {
        async_get g;
        orv_uint64_t pres = 0;
        orv_status_t rc = get(g, ORV_RM_BINDCACHE_F_PRESIDENT, &pres);
        ASSERT_TRUE(rc == 55 || rc == ORV_OK) << rc;
        realm.pump();
        orv_rm_client_bindcache_release(&g.res);
    }
    orv_trace_module_disable_external(&orv_rm_bindcache_trace_ctrl);
    auto ev = bindcache_events(id);
    auto pos = [&](orv_uint32_t e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
    for (orv_uint32_t e : {ORV_RM_BC_TR_NEW_REQ, ORV_RM_BC_TR_FETCH_REALM, ORV_RM_BC_TR_FETCH_REALM_BIND,
                           ORV_RM_BC_TR_REALM_BIND_CB, ORV_RM_BC_TR_REALM_GET_REPSET, ORV_RM_BC_TR_REALM_GOT_REPSET,
                           ORV_RM_BC_TR_FETCH_REALM_DONE, ORV_RM_BC_TR_FETCH_BINDING, ORV_RM_BC_TR_BIND_CB_BINDING,
                           ORV_RM_BC_TR_COMPLETE, ORV_RM_BC_TR_TERM_REQ, ORV_RM_BC_TR_FAST_PATH})
        EXPECT_LT(pos(e), (long)ev.size()) << orv_rm_bindcache_trace_label(e);
    EXPECT_LT(pos(ORV_RM_BC_TR_NEW_REQ), pos(ORV_RM_BC_TR_FETCH_REALM));
    EXPECT_LT(pos(ORV_RM_BC_TR_FETCH_REALM_DONE), pos(ORV_RM_BC_TR_COMPLETE));
    EXPECT_LT(pos(ORV_RM_BC_TR_COMPLETE), pos(ORV_RM_BC_TR_FAST_PATH));
}

TEST_F(bindcache, AFailedTraceInsertionSwitchesTheModuleOff)
{
    ASSERT_EQ(ORV_OK, start());
    orv_trace_set_t sets{};
    sets.words[0] = ~0ull;
    orv_trace_module_maybe_activate(&orv_rm_bindcache_trace_ctrl, 0x7fff0001, &sets); /* no such trace */
    ASSERT_TRUE(orv_rm_bindcache_trace_ctrl.tmc_enabled);
    async_get g;
    orv_uint64_t pres = 0;
    EXPECT_EQ(55u, get(g, ORV_RM_BINDCACHE_F_PRESIDENT, &pres));
    EXPECT_FALSE(orv_rm_bindcache_trace_ctrl.tmc_enabled);
    realm.pump();
    EXPECT_EQ(ORV_OK, g.res.status); /* the get itself goes on */
    orv_rm_client_bindcache_release(&g.res);
}

TEST_F(bindcache, WithoutRealmsTheOnlyRealmIsNoRealmAndNoTimerRuns)
{
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    unsigned armed0 = realm.timers_armed;
    orv_status_t rc = start();
    orv_rm_bindcache_realm_enable = ORV_TRUE;
    ASSERT_EQ(ORV_OK, rc);
    orv_uint8_t name[ORV_REALM_NAME_LEN];
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_default_realm_name(name));
    EXPECT_STREQ("no_realm", (const char *)name + 1);
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NO_RMS, orv_rm_client_bindcache_set_default_realm_name(nullptr, A));
    EXPECT_EQ(1u, stats().realms);
    EXPECT_EQ(armed0, realm.timers_armed);
    /* A president get finds no realm manager to ask. */
    async_get g;
    orv_uint64_t id = 0;
    orv_completion_t c = g.completion();
    EXPECT_EQ(55u, orv_rm_client_bindcache_get_president_rm(0, nullptr, &id, nullptr, &c, &g.res));
    for (int i = 0; i < 3; i++) {
        realm.pump();
        realm.advance(1); /* the retry's spacing */
    }
    EXPECT_EQ(1, g.fired.load());
    EXPECT_EQ(ORV_RM_BINDCACHE_E_NO_PRESIDENT, g.res.status);
}

TEST_F(bindcache, StaleNameResolutionsAreForgotten)
{
    cfg.nrealms = 2;
    cfg.realms[1] = cfg.realms[0];
    set_name(cfg.realms[1].name, "B");
    ASSERT_EQ(ORV_OK, start());
    orv_uint8_t B[ORV_REALM_NAME_LEN];
    set_name(B, "B");
    const orv_timespec_t t1 = {5000, 0}, t2 = {6000, 0};
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_set_resolution_time(A, &t1));
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_set_resolution_time(B, &t2));
    orv_rm_client_bindcache_set_president(A, RM1);
    orv_rm_client_bindcache_set_president(B, RM1);
    auto static_rms = [](const orv_uint8_t *name) {
        orv_uint64_t ids[5];
        orv_uint32_t n = 9;
        orv_rm_client_bindcache_lookup_static_rms(name, ids, 5, &n);
        return n;
    };
    const orv_timespec_t stale = {5500, 0};
    orv_rm_client_bindcache_discard_stale_dns_resolutions(&stale);
    orv_uint64_t pa = 9, pb = 9;
    orv_rm_client_bindcache_get_president(A, &pa);
    orv_rm_client_bindcache_get_president(B, &pb);
    EXPECT_EQ(0u, static_rms(A)); /* resolved before the stale time */
    EXPECT_EQ(0u, pa);
    EXPECT_EQ(2u, static_rms(B));
    EXPECT_EQ(RM1, pb);
    orv_rm_client_bindcache_discard_stale_dns_resolutions(nullptr); /* any */
    EXPECT_EQ(0u, static_rms(B));
    /* A realm given as addresses (never resolved) keeps its managers. */
    orv_uint8_t C[ORV_REALM_NAME_LEN];
    set_name(C, "C");
    orv_rm_bindcache_config_t more = one_realm();
    set_name(more.realms[0].name, "C");
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_preinit(&more));
    orv_rm_client_bindcache_discard_stale_dns_resolutions(nullptr);
    EXPECT_EQ(2u, static_rms(C));
}

} // namespace orv_rm_client_bindcache_test

#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"

namespace orv_rm_client_bindcache_test {

bool dataset_listed(const char *name)
{
    char *text = nullptr;
    size_t size = 0;
    if (orv_debug_data_list(&text, &size) != ORV_OK)
        return false;
    bool found = strstr(text, name) != nullptr;
    orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return found;
}

/* The records come from the cache's freelists and sit in its tables,
 * both seen in the debug data; the statistics record is a dataset. */
TEST_F(bindcache, RecordsFreelistsTablesAndStatisticsAreDebugData)
{
    ASSERT_EQ(ORV_OK, start());
    orv_freelist_t **lists[] = {&orv_rm_bindcache_desc_small_fl, &orv_rm_bindcache_desc_large_fl,
                                      &orv_rm_bindcache_req_fl, &orv_rm_bindcache_binding_data_fl};
    const char *names[] = {"orv_rm_bindcache_desc_small_fl", "orv_rm_bindcache_desc_large_fl",
                           "orv_rm_bindcache_req_fl", "orv_rm_bindcache_binding_data_fl", "rm_bindcache_stats"};
    for (const char *n : names)
        EXPECT_TRUE(dataset_listed(n)) << n;
    auto out = [](orv_freelist_t *fl) {
        orv_freelist_perf_stats_t st;
        orv_freelist_stats_export(fl, &st);
        return st.outstanding;
    };
    EXPECT_EQ(1u, out(orv_rm_bindcache_desc_large_fl)); /* realm "A" */

    /* A manager get with a deadline: its request is in the request table
     * while it runs; its manager and binding entries stay afterwards. */
    async_get g;
    orv_uint64_t id = FM;
    orv_timespec_t dl = in(60);
    orv_rm_client_bindcache_set_president(A, RM1);
    ASSERT_EQ(55u, get(g, 0, &id, &dl));
    EXPECT_EQ(1u, out(orv_rm_bindcache_req_fl));
    EXPECT_EQ(1u, orv_rm_bindcache_g.req_ht->stats.items);
    realm.pump();
    ASSERT_EQ(ORV_OK, g.res.status);
    EXPECT_EQ(0u, out(orv_rm_bindcache_req_fl));
    EXPECT_EQ(0u, orv_rm_bindcache_g.req_ht->stats.items);
    EXPECT_EQ(1u, orv_rm_bindcache_g.binding_ht->stats.items);
    EXPECT_EQ(2u, out(orv_rm_bindcache_desc_small_fl)); /* the manager and its binding */
    orv_rm_bindcache_binding_data_t *bd = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_binding_data_from_res(&g.res, &bd));
    EXPECT_EQ(1u, out(orv_rm_bindcache_binding_data_fl));

    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(ORV_DEBUG_DATA_READ_RESET, "rm_bindcache_stats", &data, &size));
    ASSERT_EQ(sizeof(orv_rm_bindcache_stats_t), size);
    orv_rm_bindcache_stats_t read;
    memcpy(&read, data, sizeof(read));
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(1u, read.realms);
    EXPECT_EQ(1u, read.bindings);
    EXPECT_EQ(1u, read.gets);
    EXPECT_EQ(0u, stats().gets); /* the read reset the counters */
    EXPECT_EQ(1u, stats().bindings);

    ASSERT_EQ(ORV_OK, orv_rm_bindcache_deprecate_wrapper(&g.res, nullptr, 2)); /* closes it */
    EXPECT_EQ(0u, out(orv_rm_bindcache_binding_data_fl));
    EXPECT_EQ(0u, out(orv_rm_bindcache_desc_small_fl));
    stop();
    for (const char *n : names)
        EXPECT_FALSE(dataset_listed(n)) << n;
    for (auto *fl : lists)
        EXPECT_EQ(nullptr, *fl);
}

/* A binding outside the cache (a stand-in's) gets a data record of its
 * own, not one of the cache's freelist: the record outlives a stop of the
 * cache, and its slot's owner frees it afterwards. */
TEST_F(bindcache, TheDataRecordOfABindingOutsideTheCacheOutlivesTheCache)
{
    ASSERT_EQ(ORV_OK, start());
    orv_rm_bindcache_data_slot_t slot;
    orv_rm_bindcache_res_t res{};
    res.data_slot = &slot;
    orv_rm_bindcache_binding_data_t *bd = nullptr, *again = nullptr;
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_binding_data_from_res(&res, &bd));
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_binding_data_from_res(&res, &again));
    EXPECT_EQ(bd, again);
    orv_freelist_perf_stats_t st;
    orv_freelist_stats_export(orv_rm_bindcache_binding_data_fl, &st);
    EXPECT_EQ(0u, st.outstanding);
    stop();
    bd->area[0] = 7;
    EXPECT_EQ(0u, bd->area[1]);
    orv_rm_bindcache_binding_data_free(&slot);
    EXPECT_EQ(nullptr, slot.rec.load());
}

/* The cache over the library's RPC layer, dispatch and timeout engine,
 * against listeners on ports the system picks: the realm fetch binds to
 * the configured realm managers, the president's binding is a real
 * connection, and a manager whose first address refuses is bound at its
 * second and keyed by that peer. */
TEST(bindcache_rpc, BindsThroughTheRpcLayerToListenersOnPickedPorts)
{
    orv_test_runtime_start();
    {
        orv_sim_realm realm;
        const orv_rm_bindcache_ops_t *ops = nullptr;
        ASSERT_EQ(ORV_OK, realm.start_rpc(&ops));
        for (orv_uint16_t p : {P_RM1, P_RM2, P_FM_A, P_FM_B})
            ASSERT_EQ(ORV_OK, realm.listen(p));
        auto real_member = [&](orv_uint64_t id, orv_uint16_t port) {
            orv_rm_bindcache_member_t m{};
            m.mgr_id = id;
            m.naddrs = 1;
            m.addrs[0] = realm.addr(port);
            return m;
        };
        for (orv_uint16_t p : {P_RM1, P_RM2}) {
            realm.peers[p].members = {real_member(RM1, P_RM1), real_member(RM2, P_RM2)};
            realm.peers[p].president = RM2;
        }
        realm.mgrs[FM].addrs = {realm.addr(P_FM_A), realm.addr(P_FM_B)};
        orv_rm_bindcache_config_t cfg = one_realm();
        cfg.realms[0].rms[0].addrs[0] = realm.addr(P_RM1);
        cfg.realms[0].rms[1].addrs[0] = realm.addr(P_RM2);
        orv_uint8_t A[ORV_REALM_NAME_LEN];
        set_name(A, "A");
        orv_rm_client_bindcache_preinit(&cfg);
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_init(ops));

        orv_uint64_t pres = 0;
        orv_rm_bindcache_res_t pr{};
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, A, &pres, nullptr, nullptr, &pr));
        EXPECT_EQ(RM2, pres);
        orv_net_addr_t peer{}, want = realm.addr(P_RM2);
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_extract_addr(&pr, &peer));
        EXPECT_EQ(orv_sim_realm_port(&want), orv_sim_realm_port(&peer));
        orv_net_addr_t rpc_peer{};
        ASSERT_EQ(ORV_OK, orv_rpc_cl_binding_get_peeraddr(pr.binding, &rpc_peer));
        EXPECT_EQ(orv_sim_realm_port(&want), orv_sim_realm_port(&rpc_peer));

        realm.stop_listening(P_FM_A);
        orv_uint64_t id = FM;
        orv_rm_bindcache_res_t fr{}, again{};
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, nullptr, nullptr, nullptr, &fr));
        want = realm.addr(P_FM_B);
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_extract_addr(&fr, &peer));
        EXPECT_EQ(orv_sim_realm_port(&want), orv_sim_realm_port(&peer));
        /* The next get is served from the tables: the same binding. */
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_get_wrapper(0, A, nullptr, &id, nullptr, nullptr, nullptr, &again));
        EXPECT_EQ(fr.binding, again.binding);
        EXPECT_EQ(1u, realm.addr_fetches);
        for (auto *r : {&fr, &again})
            EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(r));
        orv_rm_bindcache_stats_t st;
        orv_rm_client_bindcache_get_stats(&st);
        EXPECT_EQ(2u, st.bindings);

        /* Forgetting the president makes the next get fetch the realm
         * again, at most one fetch a second: the timeout engine starts it. */
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_president_deprecate_release(&pr, A));
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, A, &pres, nullptr, nullptr, &pr));
        EXPECT_EQ(RM2, pres);
        EXPECT_EQ(2u, realm.repset_calls);
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&pr));
        orv_rm_client_bindcache_shutdown();
        realm.stop_rpc();
    }
    orv_test_runtime_stop();
}

} // namespace orv_rm_client_bindcache_test
