/*
 * The file-manager client's whole call chain: wrapper, generic client, the
 * bind cache over the real RPC layer (the realm managers tell it where each
 * file manager listens), the operation set registered on the binding, and
 * two loopback file managers. The common layer starts the realm-manager
 * client through its default hooks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_timeout_clock.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/lm/client/orv_lm_client.h"
#include "sim/realm/fm/orv_sim_fm.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

namespace {

constexpr orv_uint64_t FM1 = 0x0400000000000011ull, FM2 = 0x0400000000000012ull;

class FmChain : public orv_rm_loopback::fixture {
protected:
    orv_sim_fm_t fm1, fm2;
    bool fm_started = false;

    void shape() override
    {
        ASSERT_EQ(ORV_OK, fm1.start());
        ASSERT_EQ(ORV_OK, fm2.start());
        realm.set_addrs(FM1, {orv_sim_loopback(fm1.port())});
        realm.set_addrs(FM2, {orv_sim_loopback(fm2.port())});
    }
    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fm_client_init());
        fm_started = true;
    }
    void TearDown() override
    {
        if (fm_started)
            orv_fm_client_shutdown();
        fm1.stop();
        fm2.stop();
        orv_rm_loopback::fixture::TearDown();
    }
    static orv_timespec_t *deadline_in_s(orv_timespec_t *d, orv_uint32_t s)
    {
        orv_timeout_gettime(d);
        d->ts_sec += s;
        return d;
    }
    orv_status_t lookup(orv_uint64_t mgr, orv_uint32_t lo, orv_uint32_t hi, orv_fm_lookup_res_t *res,
                        orv_fm_obj_get_r_capability_res_t *rcap_res, const char *target_realm = nullptr,
                        orv_uint32_t deadline_s = 60)
    {
        orv_fm_lookup_args_t args{};
        args.target_mgr = mgr;
        memcpy(&args.name, "f", 2);
        orv_fm_obj_get_r_capability_args_t rcap{}; /* callback type 0: no listener addresses */
        orv_timespec_t d;
        return _orv_fm_lookup(__FILE__, __LINE__, 0, target_realm, lo, hi, nullptr, 0, nullptr, deadline_in_s(&d, deadline_s), &args,
                              &rcap, orv_completion_t{}, res, rcap_res);
    }
    orv_fm_client_simple_call_stats_t stats()
    {
        orv_fm_client_simple_call_stats_t s;
        orv_fm_client_simple_call_stats_get(&s);
        return s;
    }
};

orv_uint32_t first_word(const void *rec)
{
    orv_uint32_t w;
    memcpy(&w, rec, sizeof(w));
    return w;
}

/* A lookup with its capability request reaches the manager the realm
 * names; 14018 comes back with the serving manager's id, and the repeat to
 * that manager is served there. */
TEST_F(FmChain, RedirectionNamesTheManagerThatServesTheRepeat)
{
    orv_sim_fm_answer_t redirect;
    redirect.res_status = ORV_FMM_E_WRONG_MGR;
    redirect.mgr_id = FM2;
    fm1.script({redirect});

    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap{};
    EXPECT_EQ(ORV_FMM_E_WRONG_MGR, lookup(FM1, 0, 0, &res, &rcap));
    EXPECT_EQ(ORV_FMM_E_WRONG_MGR, res.status);
    EXPECT_EQ(FM2, res.mgr_id);
    orv_fm_obj_get_r_capability_res_free(&rcap);
    ASSERT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(84u, fm1.requests()[0].fn) << "the newest lookup";
    EXPECT_TRUE(fm2.requests().empty());

    orv_fm_lookup_res_t again{};
    orv_fm_obj_get_r_capability_res_t rcap2{};
    ASSERT_EQ(ORV_OK, lookup(res.mgr_id, 0, 0, &again, &rcap2));
    EXPECT_EQ(ORV_OK, again.status);
    orv_fm_obj_get_r_capability_res_free(&rcap2);
    EXPECT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(1u, fm2.requests().size());
}

/* The target realm goes to the bind cache: the configuration's realm by
 * name is reached as the default one is; a realm the configuration does
 * not hold reaches no file manager. */
TEST_F(FmChain, TargetRealmNameReachesThatRealmsManager)
{
    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap{};
    ASSERT_EQ(ORV_OK, lookup(FM1, 0, 0, &res, &rcap, realm_name()));
    orv_fm_obj_get_r_capability_res_free(&rcap);
    EXPECT_EQ(1u, fm1.requests().size());
    orv_fm_lookup_res_t dflt{};
    orv_fm_obj_get_r_capability_res_t rcap2{};
    ASSERT_EQ(ORV_OK, lookup(FM1, 0, 0, &dflt, &rcap2));
    orv_fm_obj_get_r_capability_res_free(&rcap2);
    EXPECT_EQ(2u, fm1.requests().size());

    orv_realm_name_a unknown;
    orv_rm_loopback::set_name(unknown, "NO-SUCH-REALM");
    orv_fm_lookup_res_t none{};
    orv_fm_obj_get_r_capability_res_t rcap3{};
    /* Nothing can answer for that realm: a short deadline ends the wait. */
    EXPECT_NE(ORV_OK, lookup(FM1, 0, 0, &none, &rcap3, reinterpret_cast<const char *>(unknown), 2));
    orv_fm_obj_get_r_capability_res_free(&rcap3);
    EXPECT_EQ(2u, fm1.requests().size());
    EXPECT_TRUE(fm2.requests().empty());
}

/* A second realm in the configuration record, with a realm manager of its
 * own and a file manager of its own under FM1's id. */
class FmChainTwoRealms : public FmChain {
protected:
    static constexpr orv_uint64_t RM3 = 0x0100000000000003ull;
    orv_sim_rm_realm realm_b;
    orv_sim_rm_server rm3;
    orv_sim_fm_t fm3;
    orv_realm_name_a name_b{};

    void shape() override
    {
        FmChain::shape();
        orv_rm_loopback::set_name(name_b, "B");
        memcpy(realm_b.name, name_b, sizeof(name_b));
        realm_b.root = {0x44, 0x55, 0x66};
        realm_b.root_mgr = FM1;
        ASSERT_EQ(ORV_OK, rm3.start(&realm_b, RM3));
        ASSERT_EQ(ORV_OK, fm3.start());
        realm_b.members = {orv_rm_loopback::member(RM3, rm3.addr())};
        realm_b.president = RM3;
        realm_b.set_addrs(FM1, {orv_sim_loopback(fm3.port())});
    }
    void configure() override
    {
        cfg.nrealms = 2;
        memcpy(cfg.realms[1].name, name_b, sizeof(name_b));
        cfg.realms[1].nrms = 1;
        cfg.realms[1].rms[0] = {RM3, 1, 0, {rm3.addr()}};
        platform.add_realm(&realm_b);
    }
    void TearDown() override
    {
        FmChain::TearDown();
        fm3.stop();
        rm3.stop();
    }
};

/* The wrapper's target realm picks the realm: the second realm's name
 * reaches its own manager of that id, null the default realm's. */
TEST_F(FmChainTwoRealms, SecondRealmNameReachesThatRealmsManager)
{
    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap{};
    ASSERT_EQ(ORV_OK, lookup(FM1, 0, 0, &res, &rcap, reinterpret_cast<const char *>(name_b)));
    orv_fm_obj_get_r_capability_res_free(&rcap);
    EXPECT_EQ(1u, fm3.requests().size());
    EXPECT_TRUE(fm1.requests().empty());

    orv_fm_lookup_res_t dflt{};
    orv_fm_obj_get_r_capability_res_t rcap2{};
    ASSERT_EQ(ORV_OK, lookup(FM1, 0, 0, &dflt, &rcap2));
    orv_fm_obj_get_r_capability_res_free(&rcap2);
    EXPECT_EQ(1u, fm1.requests().size());
    EXPECT_EQ(1u, fm3.requests().size());
}

/* A newest file create refused as too new (14135), or unknown to an older
 * server (2302), goes again as version 8 with start-write 5 and capability
 * 7 on the same manager, and counts a downgrade in slot 15. */
TEST_F(FmChain, FileCreateStepsDownOnTooNewAndOnUnknownProcedure)
{
    const orv_fm_client_op_t *fc = orv_fm_client_op_by_name("file_create");
    ASSERT_NE(nullptr, fc);
    ASSERT_EQ(15u, fc->slot);
    /* A manager each: the binding remembers the version that worked. */
    struct {
        orv_sim_fm_t *fm;
        orv_uint64_t id;
        bool older_server;
    } const cases[] = {{&fm1, FM1, false}, {&fm2, FM2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.older_server ? "2302" : "14135");
        orv_uint32_t downgrades = stats().calls[15].downgrades;
        if (c.older_server) {
            c.fm->set_highest_fn(88); /* file create v9 is procedure 89 */
        } else {
            orv_sim_fm_answer_t too_new;
            too_new.res_status = ORV_FMM_E_VERSION_TOO_NEW;
            c.fm->script({too_new});
        }
        orv_fm_file_create_args_t args{};
        args.target_mgr = c.id;
        memcpy(&args.name, "n", 2);
        orv_fm_obj_start_write_args_t sw{};
        orv_fm_obj_get_r_capability_args_t rcap{};
        orv_fm_file_create_res_t res{};
        orv_fm_obj_start_write_res_t sw_res{};
        orv_fm_obj_get_r_capability_res_t rcap_res{};
        orv_timespec_t d;
        ASSERT_EQ(ORV_OK, _orv_fm_file_create(__FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                                              deadline_in_s(&d, 60), &args, &sw, &rcap, orv_completion_t{}, &res,
                                              &sw_res, &rcap_res));
        EXPECT_EQ(ORV_OK, res.status);
        EXPECT_EQ(5u, first_word(&sw_res)) << "start-write version";
        EXPECT_EQ(7u, first_word(&rcap_res)) << "capability version";
        orv_fm_obj_start_write_res_free(&sw_res);
        orv_fm_obj_get_r_capability_res_free(&rcap_res);
        std::vector<orv_sim_fm_request_t> got = c.fm->requests();
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(89u, got[0].fn);
        EXPECT_EQ(83u, got[1].fn) << "file create v8";
        EXPECT_EQ(downgrades + 1, stats().calls[15].downgrades);
    }
}

/* Refused at the lowest version the caller allows: 15026, nothing more
 * sent. */
TEST_F(FmChain, NoVersionLeftGivesCannotDowngrade)
{
    orv_sim_fm_answer_t too_new;
    too_new.res_status = ORV_FMM_E_VERSION_TOO_NEW;
    fm1.script({too_new});
    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap{};
    orv_status_t rc = lookup(FM1, 7, 7, &res, &rcap);
    EXPECT_EQ(ORV_FM_CLIENT_E_CANNOT_DOWNGRADE, rc == ORV_OK ? res.status : rc);
    orv_fm_obj_get_r_capability_res_free(&rcap);
    EXPECT_EQ(1u, fm1.requests().size());
}

/* The common layer holds a use of the realm-manager client through its
 * default hooks: without the realm fixture's own use the client stays up. */
TEST_F(FmChain, CommonLayerHoldsTheRealmManagerClient)
{
    orv_rm_client_shutdown(); /* the realm fixture's use */
    EXPECT_TRUE(orv_rm_client_check_initted());
    ASSERT_EQ(ORV_OK, orv_rm_client_init()); /* the fixture's use back: a count only */
}

/* The lock-manager client starts the file-manager client with itself (and
 * the realm-manager client): it holds a use of it until its own stop. */
TEST_F(FmChain, TheLockManagerClientHoldsTheFileManagerClient)
{
    orv_lm_client_preinit_set_services(nullptr); /* every default */
    ASSERT_EQ(ORV_OK, orv_lm_client_init());
    orv_fm_client_shutdown(); /* the fixture's use */
    fm_started = false;
    EXPECT_TRUE(orv_fm_client_check_initted());
    orv_lm_client_shutdown();
    EXPECT_FALSE(orv_fm_client_check_initted());
}

/* One asynchronous lookup through the chain: its completion counts. */
struct async_lookup {
    orv_fm_lookup_args_t args{};
    orv_fm_obj_get_r_capability_args_t rcap_args{};
    orv_fm_lookup_res_t res{};
    orv_fm_obj_get_r_capability_res_t rcap{};
    orv_timespec_t deadline{};
    int calls = 0;
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static void done(orv_fm_lookup_res_t *, orv_fm_obj_get_r_capability_res_t *, void *self, void *)
    {
        std::lock_guard<std::mutex> g(m);
        static_cast<async_lookup *>(self)->calls++;
        cv.notify_all();
    }
};

/* Lookups with their capability requests, asynchronous from several
 * threads, against random faults of the file manager (unknown procedure,
 * redirection, a reply cut short, a late reply): each completes exactly
 * once. */
TEST_F(FmChain, StressAsyncLookupsUnderRandomFaultsCompleteOnce)
{
    std::vector<orv_sim_fm_answer_t> faults(4);
    faults[0].reply_status = 2302;
    faults[1].res_status = ORV_FMM_E_WRONG_MGR;
    faults[1].mgr_id = FM2;
    faults[2].cut = 7;
    faults[3].delay_ms = 1;
    fm1.random_faults(11, 300, faults);
    constexpr int kThreads = 4, kCalls = 16;
    std::vector<std::unique_ptr<async_lookup>> calls(kThreads * kCalls);
    std::vector<orv_status_t> rcs(calls.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                size_t at = (size_t)(t * kCalls + i);
                auto *c = new async_lookup;
                calls[at].reset(c);
                c->args.target_mgr = FM1;
                memcpy(&c->args.name, "f", 2);
                rcs[at] = _orv_fm_lookup(
                    __FILE__, __LINE__, 0, nullptr, 0, 0, nullptr, 0, nullptr, deadline_in_s(&c->deadline, 60), &c->args,
                    &c->rcap_args,
                    orv_completion_res_rcap<orv_fm_lookup_res_t, orv_fm_obj_get_r_capability_res_t>(
                        async_lookup::done, c, nullptr),
                    &c->res, &c->rcap);
            }
        });
    for (std::thread &th : threads)
        th.join();
    {
        std::unique_lock<std::mutex> g(async_lookup::m);
        async_lookup::cv.wait(g, [&] {
            for (size_t at = 0; at < calls.size(); at++)
                if (rcs[at] == ORV_E_IN_PROGRESS && calls[at]->calls == 0)
                    return false;
            return true;
        });
    }
    for (size_t at = 0; at < calls.size(); at++) {
        SCOPED_TRACE(at);
        EXPECT_EQ(ORV_E_IN_PROGRESS, rcs[at]);
        std::lock_guard<std::mutex> g(async_lookup::m);
        EXPECT_EQ(1, calls[at]->calls);
        orv_fm_obj_get_r_capability_res_free(&calls[at]->rcap);
    }
}

} // namespace
