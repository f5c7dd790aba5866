/* The bind cache's storage-transport sessions against the loopback storage
 * device: one session per device and login class, shared by later gets and
 * logged out when closed or swept; unauthenticated sessions logged, or
 * refused when asked; a session whose header digest fails is logged out
 * and leaves nothing behind; a refused connect fails the get. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <string.h>
#include <thread>

#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_nop.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_wire_ctl.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_ips.h"
#include "sim/realm/orv_sim_realm.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_osd_kept.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_rm_client_bindcache_ips_test {

constexpr orv_uint64_t RM1 = 0x0100000000000001ull;
constexpr orv_uint64_t OSD = 0x0600000000000009ull;
constexpr orv_uint16_t P_RM1 = 7001;
const char *const kAuth = ORV_IPS_VENDOR_KEY_PREFIX ".orvfs-symetric-key-auth";
const std::vector<uint8_t> kKey = {'o', 's', 'd', '-', 'k', 'e', 'y'};
const orv_timespec_t kNoDeadline = {0, 0};

orv_uint32_t sessions() { return orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter); }

orv_rm_bindcache_stats_t stats()
{
    orv_rm_bindcache_stats_t st;
    orv_rm_client_bindcache_get_stats(&st);
    return st;
}

/* Whether pred() holds within 30 s of real time. */
template <typename F> bool eventually(F pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The device answers a NOP only when both ends digest with one key. */
orv_status_t nop(orv_uint32_t sid) { return orv_ips_cmd_nop(sid, nullptr, ORV_TRUE, nullptr, nullptr); }

/* The transport's setter, then a failure, as when the session went at
 * that moment. */
orv_status_t failing_set_digest(orv_ips_idref_t *sidref, orv_bool_t header, orv_ips_sec_digest_type_t type,
                                orv_uint32_t size, orv_uint32_t suite, const orv_sec_buffer_t *kb,
                                const orv_sec_cipher_key_t *key)
{
    (void)orv_ips_nexus_set_digest(sidref, header, type, size, suite, kb, key);
    return ORV_IPS_E_SESSION_NOT_FOUND;
}

class bindcache_ips : public ::testing::Test {
  protected:
    orv_sim_realm realm;
    std::unique_ptr<orv_sim_osd_proc> dev; /* kept for the next case or test at its end */
    orv_rm_bindcache_config_t cfg{};
    orv_uint8_t A[ORV_REALM_NAME_LEN] = {ORV_REALM_NAME_TAG_ASCII, 'A'};
    bool started = false;

    void SetUp() override
    {
        orv_test_runtime_start();
        memcpy(cfg.default_realm, A, sizeof(A));
        cfg.nrealms = 1;
        memcpy(cfg.realms[0].name, A, sizeof(A));
        cfg.realms[0].nrms = 1;
        cfg.realms[0].rms[0] = {RM1, 1, 0, {orv_sim_realm_addr(P_RM1)}};
        orv_rm_bindcache_member_t m{RM1, 1, {orv_sim_realm_addr(P_RM1)}};
        realm.peers[P_RM1].members = {m};
        realm.peers[P_RM1].president = RM1;
    }
    void TearDown() override
    {
        if (started)
            stop();
        orv_rm_bindcache_ips_require_auth = ORV_FALSE;
        orv_rm_bindcache_ips_set_digest_key(nullptr, 0);
        orv_rm_bindcache_ips_set_digest = orv_ips_nexus_set_digest;
        orv_test_osd_put(dev);
        orv_test_runtime_stop();
    }
    /* The device with keys, and the cache. */
    void start(const orv_sim_osd_proc::keys_t &keys = {})
    {
        dev = orv_test_osd_take(keys);
        ASSERT_NE(nullptr, dev);
        realm.mgrs[OSD].addrs = {orv_sim_realm_addr(dev->port())};
        orv_rm_client_bindcache_preinit(&cfg);
        ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_init(realm.ops()));
        started = true;
    }
    void stop()
    {
        realm.pump();
        orv_rm_bindcache_set_internal_params(500, 50, 600, 120, 5); /* the defaults again */
        orv_rm_client_bindcache_shutdown();
        started = false;
    }
    /* A get of the device by address (waits: nothing on the sim's queue). */
    orv_status_t get_by_addr(orv_uint32_t flags, orv_rm_bindcache_res_t *res)
    {
        orv_net_addr_list_t l{};
        l.addr = orv_sim_realm_addr(dev->port());
        orv_uint64_t id = OSD;
        return orv_rm_bindcache_get_wrapper(flags | ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, &l, &id, &kNoDeadline,
                                            nullptr, nullptr, res);
    }
    /* A get by manager id: the realm and address fetches run on the sim's
     * queue, pumped until the get ends. */
    orv_status_t get_by_id(orv_uint32_t flags, orv_rm_bindcache_res_t *res)
    {
        std::atomic<int> fired{0};
        orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(
            [](orv_rm_bindcache_res_t *, void *f, void *) { static_cast<std::atomic<int> *>(f)->fetch_add(1); },
            &fired, nullptr);
        orv_uint64_t id = OSD;
        orv_status_t rc = orv_rm_bindcache_get_wrapper(flags, A, nullptr, &id, &kNoDeadline, &c, nullptr, res);
        if (rc != ORV_RM_BINDCACHE_E_IN_PROGRESS)
            return rc;
        EXPECT_TRUE(eventually([&] {
            realm.pump();
            return fired.load() != 0;
        }));
        return res->status;
    }
};

TEST_F(bindcache_ips, LargeWindowAndDefaultGetsToOneDeviceMakeTwoSessions)
{
    start();
    orv_rm_bindcache_res_t d1{}, w1{}, d2{}, w2{}, a{};
    ASSERT_EQ(ORV_OK, get_by_id(0, &d1));
    ASSERT_EQ(ORV_OK, get_by_id(ORV_RM_BINDCACHE_F_LARGE_WINDOW, &w1));
    EXPECT_NE(d1.session_id, w1.session_id);
    EXPECT_EQ(nullptr, d1.data_slot); /* no RPC binding data */
    EXPECT_EQ(2u, sessions());
    EXPECT_EQ(2u, stats().bindings);

    /* Later gets share them: by id from the manager, by address from the
     * binding table (keyed by address and class). */
    ASSERT_EQ(ORV_OK, get_by_id(0, &d2));
    ASSERT_EQ(ORV_OK, get_by_id(ORV_RM_BINDCACHE_F_LARGE_WINDOW, &w2));
    ASSERT_EQ(ORV_OK, get_by_addr(0, &a));
    EXPECT_EQ(d1.session_id, d2.session_id);
    EXPECT_EQ(w1.session_id, w2.session_id);
    EXPECT_EQ(d1.session_id, a.session_id);
    EXPECT_EQ(2u, sessions());

    /* Both carry the header digest the device set. */
    EXPECT_EQ(ORV_OK, nop(d1.session_id));
    EXPECT_EQ(ORV_OK, nop(w1.session_id));

    /* Released bindings stay until closed; closing logs them out. */
    for (auto *r : {&d1, &w1, &d2, &w2, &a})
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(r));
    EXPECT_EQ(2u, sessions());
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_deprecate_all());
    EXPECT_TRUE(eventually([] { return sessions() == 0; }));
    EXPECT_EQ(0u, stats().bindings);
}

TEST_F(bindcache_ips, IdleSessionsAreSweptAndLoggedOut)
{
    start();
    orv_rm_bindcache_res_t idle{}, held{}, fresh{};
    ASSERT_EQ(ORV_OK, get_by_id(0, &idle));
    ASSERT_EQ(ORV_OK, get_by_addr(ORV_RM_BINDCACHE_F_STICKY, &held)); /* a binding of its own: sticky class */
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_release(&idle));
    orv_rm_bindcache_set_internal_params(500, 1, 600, 100000, 5);
    realm.advance(700);
    /* A new binding starts the sweep: the idle session goes, the
     * referenced one stays. */
    ASSERT_EQ(ORV_OK, get_by_id(ORV_RM_BINDCACHE_F_LARGE_WINDOW, &fresh));
    realm.pump();
    EXPECT_GE(stats().swept, 1u);
    EXPECT_TRUE(eventually([] { return sessions() == 2; }));
    EXPECT_EQ(ORV_OK, nop(held.session_id));
    EXPECT_EQ(ORV_OK, nop(fresh.session_id));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&held));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&fresh));
}

/* Gets racing for one device wait for the first one's login: one session. */
TEST_F(bindcache_ips, ConcurrentGetsShareOneLogin)
{
    start();
    constexpr int N = 4;
    orv_rm_bindcache_res_t res[N] = {};
    orv_status_t rc[N];
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] {
            rc[i] = get_by_addr(0, &res[i]);
            done++;
        });
    /* Waiters are re-run from the sim's queue. */
    EXPECT_TRUE(eventually([&] {
        realm.pump();
        return done.load() == N;
    }));
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(ORV_OK, rc[i]);
        EXPECT_EQ(res[0].session_id, res[i].session_id);
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res[i]));
    }
    EXPECT_EQ(1u, sessions());
    EXPECT_EQ(1u, stats().bindings);
}

/* A login that ends after its request's deadline: the session stays in
 * the abandoned entry for the next get, or is logged out when the entry
 * went meanwhile. The device is held (SIGSTOP) so that the deadline
 * comes first. */
TEST_F(bindcache_ips, ALoginEndingAfterTheDeadline)
{
    for (bool entry_gone : {false, true}) {
        SCOPED_TRACE(entry_gone ? "entry gone" : "entry abandoned");
        start();
        std::atomic<int> fired{0};
        orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(
            [](orv_rm_bindcache_res_t *, void *f, void *) { static_cast<std::atomic<int> *>(f)->fetch_add(1); },
            &fired, nullptr);
        orv_net_addr_list_t l{};
        l.addr = orv_sim_realm_addr(dev->port());
        orv_uint64_t id = OSD;
        orv_timespec_t deadline = {realm.now.ts_sec + 10, 0};
        orv_rm_bindcache_res_t r{};
        ASSERT_TRUE(dev->pause()); /* a device left paused by a failure here is not kept */
        ASSERT_EQ(ORV_RM_BINDCACHE_E_IN_PROGRESS,
                  orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, &l, &id, &deadline, &c, nullptr,
                                               &r));
        realm.advance(11);
        realm.pump();
        EXPECT_EQ(1, fired.load());
        EXPECT_EQ(ORV_RM_BINDCACHE_E_TIMEOUT, r.status);
        if (entry_gone) {
            EXPECT_EQ(ORV_OK, orv_rm_bindcache_deprecate_all());
        }
        ASSERT_TRUE(dev->resume());
        /* The late login ends, and with it the request. */
        EXPECT_TRUE(eventually([] { return orv_rm_bindcache_reqs_in_flight() == 0; }));
        if (entry_gone) {
            EXPECT_TRUE(eventually([] { return sessions() == 0; }));
            EXPECT_EQ(0u, stats().bindings);
        } else {
            EXPECT_EQ(1u, sessions());
            orv_timespec_t last_login = orv_ips_opstats.last_login_start_time;
            orv_rm_bindcache_res_t next{};
            ASSERT_EQ(ORV_OK, get_by_addr(0, &next));
            /* No second login: the session is the late one. */
            EXPECT_EQ(last_login.ts_sec, orv_ips_opstats.last_login_start_time.ts_sec);
            EXPECT_EQ(last_login.ts_nsec, orv_ips_opstats.last_login_start_time.ts_nsec);
            EXPECT_EQ(1u, sessions());
            EXPECT_EQ(ORV_OK, nop(next.session_id));
            EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&next));
        }
        stop();
        orv_test_osd_put(dev);
    }
}

/* Whether the device authenticated the session decides, with the option,
 * whether the cache keeps it; a downgrade is logged either way. */
TEST_F(bindcache_ips, UnauthenticatedSessionsAreLoggedOrRefused)
{
    struct {
        const char *what;
        orv_sim_osd_proc::keys_t device_keys;
        std::vector<uint8_t> client_key;
        bool require;
        orv_status_t want;
        bool downgrade;
    } cases[] = {
        {"device offers none, allowed", {}, {}, false, ORV_OK, true},
        {"device offers none, refused", {}, {}, true, ORV_IPS_E_CONNECTION_REJECTED, true},
        {"shared key, required", {{kAuth, kKey}}, kKey, true, ORV_OK, false},
        {"device key but an empty client key, required", {{kAuth, kKey}}, {}, true, ORV_IPS_E_CONNECTION_REJECTED,
         true},
    };
    for (auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        orv_rm_bindcache_ips_require_auth = tc.require;
        ASSERT_EQ(ORV_OK, orv_rm_bindcache_ips_set_digest_key(tc.client_key.data(), (orv_uint32_t)tc.client_key.size()));
        start(tc.device_keys);
        orv_test_log_capture log;
        orv_rm_bindcache_res_t r{};
        ASSERT_EQ(tc.want, get_by_addr(0, &r));
        bool logged = false;
        for (const auto &e : log.entries())
            logged |= e.text.find("is not authenticated") != std::string::npos;
        EXPECT_EQ(tc.downgrade, logged);
        if (tc.want == ORV_OK) {
            EXPECT_EQ(ORV_OK, nop(r.session_id));
            EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&r));
        } else {
            EXPECT_EQ(0u, stats().bindings);
            EXPECT_TRUE(eventually([] { return sessions() == 0; }));
        }
        stop();
        orv_test_osd_put(dev);
    }
    /* Keys longer than the transport keeps are refused. */
    std::vector<uint8_t> long_key(ORV_RM_BINDCACHE_IPS_KEY_MAX + 1, 'k');
    EXPECT_EQ(ORV_E_INVAL, orv_rm_bindcache_ips_set_digest_key(long_key.data(), (orv_uint32_t)long_key.size()));
}

TEST_F(bindcache_ips, ASessionWhoseDigestFailsIsLoggedOutAndLeavesNothing)
{
    start();
    orv_rm_bindcache_ips_set_digest = failing_set_digest;
    orv_rm_bindcache_res_t r{};
    EXPECT_EQ(ORV_IPS_E_SESSION_NOT_FOUND, get_by_addr(0, &r));
    EXPECT_EQ(0u, stats().bindings);
    /* Logged out, and its reference dropped: the session is freed. */
    EXPECT_TRUE(eventually([] { return sessions() == 0; }));

    orv_rm_bindcache_ips_set_digest = orv_ips_nexus_set_digest;
    ASSERT_EQ(ORV_OK, get_by_addr(0, &r));
    EXPECT_EQ(ORV_OK, nop(r.session_id));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&r));
}

TEST_F(bindcache_ips, ARefusedConnectFailsTheGet)
{
    start();
    orv_net_addr_t gone = orv_sim_realm_addr(dev->port());
    dev->stop(); /* nothing listens there any more */
    orv_net_addr_list_t l{};
    l.addr = gone;
    orv_uint64_t id = OSD;
    orv_rm_bindcache_res_t r{};
    orv_status_t rc =
        orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, &l, &id, &kNoDeadline, nullptr, nullptr, &r);
    EXPECT_NE(ORV_OK, rc);
    EXPECT_EQ(rc, r.status);
    EXPECT_EQ(0u, stats().bindings);
    EXPECT_EQ(0u, orv_rm_bindcache_reqs_in_flight());
    EXPECT_TRUE(eventually([] { return sessions() == 0; }));
}

/* The refusal is an option, off unless given. */
TEST(bindcache_ips_option, RequireAuthIsOffByDefaultAndSetByItsOption)
{
    char *saved_prog = orv_progname;
    struct {
        std::vector<std::string> args;
        orv_bool_t want;
    } cases[] = {
        {{}, ORV_FALSE},
        {{"--bindcache-ips-require-auth=on"}, ORV_TRUE},
        {{"--bindcache-ips-require-auth=off"}, ORV_FALSE},
    };
    for (auto &c : cases) {
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        orv_rm_bindcache_ips_require_auth = 7; /* neither: the parse sets it */
        orv_optset_t set{};
        orv_optset_init(&set, (int)words.size(), argv.data());
        orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data());
        EXPECT_EQ(c.want, orv_rm_bindcache_ips_require_auth) << words.size();
        orv_optset_destroy(&set);
    }
    orv_rm_bindcache_ips_require_auth = ORV_FALSE;
    orv_progname = saved_prog;
    /* Setting the options up cleared the socket pool size until applied:
     * give back the process's own, or every later socket start fails. */
    orv_getopt_apply_auto(orv_test_runtime_optset()->auto_opts);
}

} // namespace orv_rm_client_bindcache_ips_test
