/* The policy-manager client against a loopback realm: from the
 * configuration record naming two realm managers to a policy manager's
 * space report, one fetch per realm with its waiters, forgetting, the
 * target check, the versions of report_space_volume; the records' wire
 * sizes and the LUN-number texts. */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <vector>
#include <cstring>
#include <thread>

#include "pm/client/orv_pm_client.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"

using namespace orv_rm_loopback;

namespace {

class pm_client : public fixture {
  protected:
    void SetUp() override
    {
        fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_pm_client_init());
    }
    void TearDown() override
    {
        orv_pm_client_shutdown();
        fixture::TearDown();
    }
    orv_status_t volume(orv_pm_report_space_volume_res_t *r, orv_uint32_t vol = 5, orv_uint32_t min_vers = 0,
                        orv_uint32_t max_vers = 0)
    {
        orv_pm_report_space_volume_args_t a{0, vol, 0};
        return _orv_pm_report_space_volume(__FILE__, __LINE__, 0, min_vers, max_vers, realm_name(), nullptr, 0,
                                           nullptr, &a, nullptr, nullptr, nullptr, r);
    }
    int list_calls() { return realm.served(ORV_RM_OP_GET_ACTIVE_MGRS, 1); }
};

/* An asynchronous call's completion. */
struct done_rec {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = 0;
    static void cb(void *res, void *d1, void *)
    {
        auto *self = static_cast<done_rec *>(d1);
        std::lock_guard<std::mutex> g(self->m);
        self->calls++;
        self->status = static_cast<orv_pm_report_space_res_t *>(res)->status;
        self->cv.notify_all();
    }
    orv_status_t wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls > 0; });
        return status;
    }
};

TEST_F(pm_client, FromTheRecordOfTwoRealmManagersToASpaceReport)
{
    orv_pm_report_space_args_t a{};
    orv_pm_report_space_res_t r{};
    ASSERT_EQ(ORV_OK, _orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &a, nullptr,
                                           nullptr, nullptr, &r));
    EXPECT_EQ(1u, r.version);
    EXPECT_EQ(7u, r.osd_blade_count);
    EXPECT_EQ(1000000u, r.baygroup_total_bytes);
    EXPECT_EQ(400000u, r.baygroup_free_bytes);
    EXPECT_EQ(300000u, r.bucket_0_free_bytes);
    EXPECT_EQ(PM, pm.last_target());
    /* The realm fetch found the president; it listed the active policy
     * managers and gave their address. */
    EXPECT_EQ(1, list_calls());
    EXPECT_EQ(1, realm.served(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3));
    std::lock_guard<std::mutex> g(realm.m);
    EXPECT_EQ(1, realm.repset_calls);
}

TEST_F(pm_client, TwoCallsForOneRealmMakeOneFetch)
{
    realm.hold = true;
    orv_pm_report_space_volume_res_t r1{}, r2{};
    orv_status_t rc1 = 1, rc2 = 1;
    std::thread t1([&] { rc1 = volume(&r1); });
    realm.wait_held(1);
    std::thread t2([&] { rc2 = volume(&r2); });
    realm.release();
    t1.join();
    t2.join();
    EXPECT_EQ(ORV_OK, rc1);
    EXPECT_EQ(ORV_OK, rc2);
    EXPECT_EQ(1u, orv_pm_client_fetches());
    EXPECT_EQ(1, list_calls());
    EXPECT_EQ(2, pm.calls(4));
}

TEST_F(pm_client, ACallDuringAFetchIsCompletedByIt)
{
    realm.hold = true;
    orv_pm_report_space_volume_res_t r1{};
    orv_status_t rc1 = 1;
    std::thread t1([&] { rc1 = volume(&r1); });
    realm.wait_held(1);
    done_rec d;
    orv_pm_report_space_args_t a{};
    orv_pm_report_space_res_t r{};
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr,
                                                      &a, &d, nullptr, done_rec::cb, &r));
    realm.release();
    t1.join();
    EXPECT_EQ(ORV_OK, rc1);
    EXPECT_EQ((orv_status_t)ORV_OK, d.wait());
    EXPECT_EQ(7u, r.osd_blade_count);
    EXPECT_EQ(1u, orv_pm_client_fetches());
    EXPECT_EQ(1, list_calls());
}

TEST_F(pm_client, AnEmptyListGives2504ToEveryWaiterAndLeavesNoEntry)
{
    realm.mgrs[PM].active = false;
    realm.hold = true;
    orv_pm_report_space_volume_res_t r1{};
    orv_status_t rc1 = 0;
    std::thread t1([&] { rc1 = volume(&r1); });
    realm.wait_held(1);
    done_rec d;
    orv_pm_report_space_args_t a{};
    orv_pm_report_space_res_t r{};
    ASSERT_EQ(ORV_E_IN_PROGRESS, _orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr,
                                                      &a, &d, nullptr, done_rec::cb, &r));
    realm.release();
    t1.join();
    EXPECT_EQ(ORV_PM_E_NO_MANAGER, rc1);
    EXPECT_EQ((orv_status_t)ORV_PM_E_NO_MANAGER, d.wait());
    EXPECT_EQ(1, list_calls());
    /* No entry was kept: the next call fetches again, and finds one now. */
    realm.mgrs[PM].active = true;
    orv_pm_report_space_volume_res_t r3{};
    EXPECT_EQ(ORV_OK, volume(&r3));
    EXPECT_EQ(2, list_calls());
}

TEST_F(pm_client, AnInvalidManagerIdAtBindForgetsTheRealmsPolicyManager)
{
    orv_pm_report_space_volume_res_t r{};
    ASSERT_EQ(ORV_OK, volume(&r));
    /* The next bind fetches the manager's addresses again, and the realm
     * manager no longer knows the id. */
    ASSERT_EQ(ORV_OK, orv_rm_client_bindcache_deprecate_mgr_id(name, PM));
    realm.inject_status(ORV_RM_OP_VSMDB_GET_MGR_ADDRS, {ORV_RMM_E_BAD_MGR_ID});
    EXPECT_EQ(ORV_RMM_E_BAD_MGR_ID, volume(&r));
    EXPECT_EQ(1, list_calls());
    ASSERT_EQ(ORV_OK, volume(&r));
    EXPECT_EQ(2, list_calls());
}

TEST_F(pm_client, ForgettingDuringAFetchDropsTheEntryWhenItEnds)
{
    realm.hold = true;
    orv_pm_report_space_volume_res_t r{};
    orv_status_t rc = 1;
    std::thread t([&] { rc = volume(&r); });
    realm.wait_held(1);
    orv_pm_client_bindcache_forget_pm(realm_name());
    realm.release();
    t.join();
    EXPECT_EQ(ORV_OK, rc); /* the fetch's own caller still gets its answer */
    ASSERT_EQ(ORV_OK, volume(&r));
    EXPECT_EQ(2, list_calls());
}

TEST_F(pm_client, ADelayAndRetryAnswerIsRetried)
{
    pm.inject_status({ORV_PM_E_DELAY_RETRY});
    orv_pm_report_space_volume_res_t r{};
    moving_the_clock(&orv_pm_gen_cli, [&] { ASSERT_EQ(ORV_OK, volume(&r)); });
    EXPECT_EQ(2, pm.calls(4));
}

TEST_F(pm_client, ATargetOfAnotherManagerKindIsRefused)
{
    orv_uint64_t target = 0x0200000000000001ull; /* a storage manager */
    orv_rm_bindcache_res_t res{};
    EXPECT_EQ(ORV_PM_CLIENT_E_NOT_PM,
              orv_pm_client_bindcache_get_any_pm(0, realm_name(), &target, nullptr, orv_completion_t{}, &res));
}

TEST_F(pm_client, EachVersionFillsItsFieldsOnly)
{
    struct {
        orv_uint32_t vers;
        orv_uint32_t spare; /* 77: left as the caller left it */
        orv_uint64_t f;
    } cases[] = {{4, 2, 0xf}, {3, 77, 0xf}, {2, 77, 0xf}, {1, 77, 0}};
    for (const auto &c : cases) {
        orv_pm_report_space_volume_res_t r{};
        r.osd_spare_count = 77;
        ASSERT_EQ(ORV_OK, volume(&r, 6, c.vers, c.vers)) << c.vers;
        EXPECT_EQ(c.vers, r.version);
        EXPECT_EQ(c.spare, r.osd_spare_count) << c.vers;
        EXPECT_EQ(3u, r.osd_blade_count) << c.vers;
        EXPECT_EQ(6u, r.baygroup) << c.vers;
        EXPECT_EQ(6000u + ORV_PM_HARD_QUOTA_BYTES, r.counts[ORV_PM_HARD_QUOTA_BYTES]) << c.vers;
        EXPECT_EQ(0xeu, r.val_e) << c.vers;
        EXPECT_EQ(c.f, r.val_f) << c.vers;
        EXPECT_EQ(6u, pm.last_volume());
    }
    orv_pm_report_space_volume_res_t r{};
    EXPECT_EQ(ORV_PM_CLIENT_E_BAD_VERSION, volume(&r, 6, 5, 0));
    EXPECT_EQ(ORV_PM_CLIENT_E_BAD_VERSION, volume(&r, 6, 3, 2));
    EXPECT_EQ(ORV_PM_CLIENT_E_NO_RES, volume(nullptr));
    EXPECT_EQ(ORV_OK, volume(&r, 6, 1, 7)); /* cut down to 4 */
    EXPECT_EQ(4u, r.version);
}

/* Many callers of one realm, synchronous and asynchronous, while the
 * realm's policy manager is forgotten again and again: every call ends
 * with the report, every completion runs once. */
TEST_F(pm_client, StressCallersAndForgettingOfOneRealm)
{
    constexpr int threads = 6, rounds = 15;
    std::atomic<int> bad{0};
    std::vector<done_rec> done(threads * rounds);
    std::vector<orv_pm_report_space_res_t> res(threads * rounds);
    orv_pm_report_space_args_t a{};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < rounds; i++) {
                int k = t * rounds + i;
                if ((i + t) % 3 == 0)
                    orv_pm_client_bindcache_forget_pm(realm_name());
                if (i % 2 == 0) {
                    orv_pm_report_space_volume_res_t r{};
                    if (volume(&r) != ORV_OK)
                        bad++;
                } else if (_orv_pm_report_space(__FILE__, __LINE__, 0, 0, 0, realm_name(), nullptr, 0, nullptr, &a,
                                                &done[k], nullptr, done_rec::cb, &res[k]) != ORV_E_IN_PROGRESS) {
                    bad++;
                }
            }
        });
    for (auto &t : ts)
        t.join();
    for (int t = 0; t < threads; t++)
        for (int i = 1; i < rounds; i += 2) {
            done_rec &d = done[t * rounds + i];
            EXPECT_EQ((orv_status_t)ORV_OK, d.wait());
            std::lock_guard<std::mutex> g(d.m);
            EXPECT_EQ(1, d.calls);
        }
    EXPECT_EQ(0, bad.load());
    EXPECT_GE(orv_pm_client_fetches(), 1u);
}

/* ---- records and texts ------------------------------------------------------------- */

TEST(pm_ops_wire, RecordsHaveTheirWireSizes)
{
    EXPECT_EQ(12u, sizeof(orv_pm_report_space_volume_rpc_args_v1_t_otw_t));
    EXPECT_EQ(20u, sizeof(orv_pm_report_space_volume_rpc_args_v4_t_otw_t));
    EXPECT_EQ(16u, sizeof(orv_pm_report_space_rpc_args_v1_t_otw_t));
    EXPECT_EQ(72u, sizeof(orv_pm_report_space_rpc_res_v1_t_otw_t));
    EXPECT_EQ(152u, sizeof(orv_pm_report_space_volume_rpc_res_v1_t_otw_t));
    EXPECT_EQ(168u, sizeof(orv_pm_report_space_volume_rpc_res_v2_t_otw_t));
    EXPECT_EQ(168u, sizeof(orv_pm_report_space_volume_rpc_res_v3_t_otw_t));
    EXPECT_EQ(176u, sizeof(orv_pm_report_space_volume_rpc_res_v4_t_otw_t));
    EXPECT_EQ(44u, sizeof(orv_pm_blade_drain_status_rpc_args_v1_t_otw_t));

    /* Version 1 sends the manager id and the volume id only. */
    orv_pm_report_space_volume_args_t in{11, 0x1234, 22};
    orv_pm_report_space_volume_rpc_args_v1_t v1{};
    ASSERT_EQ(ORV_OK, orv_pm_report_space_volume_args_to_rpc_v1(&in, &v1));
    v1.target_mgr = PM;
    orv_pm_report_space_volume_rpc_args_v1_t_otw_t w;
    orv_pm_report_space_volume_rpc_args_v1_t_marshall(&v1, w);
    const orv_uint8_t want[12] = {0x09, 0, 0, 0, 0, 0, 0, 0x05, 0x34, 0x12, 0, 0};
    EXPECT_EQ(0, memcmp(w, want, sizeof(want)));

    /* v4 puts osd_spare_count at 36 and the counts at 48; v3 has no spare
     * count and its counts at 40. */
    orv_pm_report_space_volume_rpc_res_v4_t r4{};
    r4.osd_spare_count = 0x55;
    r4.counts[0] = 0x66;
    orv_pm_report_space_volume_rpc_res_v4_t_otw_t w4;
    orv_pm_report_space_volume_rpc_res_v4_t_marshall(&r4, w4);
    EXPECT_EQ(0x55, w4[36]);
    EXPECT_EQ(0x66, w4[48]);
}

TEST(pm_common, LunNumbersInTexts)
{
    struct {
        const char *text;
        orv_uint64_t lun;
        const char *copy;
    } cases[] = {
        {"abcd<LUN#>", 12, "abcd12"},
        {"abcd", 12, "abcd"},
        {"a<LUN#>b<LUN#>", 3, "a3b<LUN#>"},
        {"<LUN#>", 18446744073709551615ull, "18446744073709551615"},
        {"<LUN#", 1, "<LUN#"},
    };
    for (const auto &c : cases) {
        orv_uint32_t n = orv_pmm_strlen_with_lun(c.text, c.lun);
        EXPECT_EQ(strlen(c.copy) + 1, n) << c.text;
        std::vector<char> buf(n + 4, 'x');
        orv_pmm_strcpy_with_lun(buf.data(), c.text, c.lun);
        EXPECT_STREQ(c.copy, buf.data());
        EXPECT_EQ('x', buf[n]); /* nothing written past the length */
    }
    EXPECT_EQ(7u, orv_pmm_strlen_with_lun("abcd<LUN#>", 12));
    EXPECT_EQ(5u, orv_pmm_strlen_with_lun("abcd", 12));
}

} // namespace
