/* Manager recovery requests on a hand-driven clock, with the realm
 * manager's fsrc_mark replaced by a script the test answers: coalescing,
 * expiry by the sweep, supersession, requests that are never coalesced,
 * the one-second retries and the shutdown's final sweep. */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "mgr/common/orv_mgr_recovery.h"
#include "rm/common/orv_rm_mem_all.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_thread.h"

namespace orv_mgr_recovery_test {

constexpr orv_mgr_type_t TYPE = 2;

/* The realm manager as the test plays it: every call is kept with the
 * clock's time and waits for the test's answer. */
struct fake_rm {
    std::mutex m;
    struct call {
        orv_rm_fsrc_mark_args_t args;
        orv_uint64_t at_sec;
        void *cb_arg;
        orv_gen_cli_chunk_cb_t done;
        orv_rm_fsrc_mark_res_t *res;
        bool answered;
    };
    std::vector<call> calls;
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
    /* Answers call i (on the test's thread, as a reply thread would). */
    void answer(size_t i, orv_status_t st)
    {
        call c;
        {
            std::lock_guard<std::mutex> g(m);
            ASSERT_LT(i, calls.size());
            ASSERT_FALSE(calls[i].answered);
            calls[i].answered = true;
            c = calls[i];
        }
        c.res->status = st;
        c.done(c.res, c.cb_arg, nullptr);
    }
};
fake_rm RM;

orv_status_t fake_fsrc_mark(orv_mgr_unit_t *, orv_timespec_t *, orv_rm_fsrc_mark_args_t *args, void *cb_arg,
                            orv_gen_cli_chunk_cb_t done, orv_rm_fsrc_mark_res_t *res)
{
    std::lock_guard g(RM.m);
    RM.calls.push_back({*args, (orv_uint64_t)orv_fake_clock::now().ts_sec, cb_arg, done, res, false});
    return ORV_E_IN_PROGRESS;
}

class MgrRecovery : public orv_test_mgr::module_runtime {
protected:
    orv_fake_clock clock{100000};
    orv_mgr_unit_t *unit = nullptr;
    bool module_up = false;
    orv_shutdown_list_t *sl = nullptr;

    void SetUp() override
    {
        module_runtime::SetUp();
        register_type(TYPE);
        ASSERT_EQ(ORV_OK, create(id_of(TYPE, 7), 1, &unit));
        RM.calls.clear();
        orv_mgr_recovery_fsrc_mark_proc = fake_fsrc_mark;
        /* The realm-manager client's record freelists, which the
         * configuration's key list takes its entries from. */
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
        ASSERT_EQ(ORV_OK, orv_rm_mem_init(sl));
        ASSERT_EQ(ORV_OK, orv_rm_client_api_init(sl));
        ASSERT_EQ(ORV_OK, orv_mgr_recovery_init());
        module_up = true;
    }
    void TearDown() override
    {
        if (module_up)
            orv_mgr_recovery_shutdown();
        if (unit != nullptr)
            stop_and_release(unit);
        if (sl != nullptr)
            orv_shutdown_list_run(sl, 0);
        module_runtime::TearDown();
    }
    static orv_mgr_recovery_stats_t stats()
    {
        orv_mgr_recovery_stats_t s;
        orv_mgr_recovery_stats_get(&s);
        return s;
    }
    void request(orv_uint16_t flags, orv_uint32_t vol, const orv_stor_obj_id_grp_only_t *grp, orv_uint64_t lfe)
    {
        orv_mgr_recovery_required(__FILE__, __LINE__, flags, unit, vol, grp, lfe);
    }
    static bool calls_reach(size_t n)
    {
        return orv_test_wait_until([n] { return RM.count() >= n; }, 60);
    }
};

TEST_F(MgrRecovery, RequestsForOneGroupAreCoalescedUntilTheyExpire)
{
    orv_stor_obj_id_grp_only_t grp = {0x1122334455667788ull, 9};
    request(ORV_MGR_RECOVERY_F_RECOMMENDED, 0, &grp, 500);
    ASSERT_TRUE(calls_reach(1));
    request(ORV_MGR_RECOVERY_F_RECOMMENDED, 0, &grp, 500); /* while the call runs */
    EXPECT_EQ(1u, stats().recovery_required_redundant);
    {
        std::lock_guard g(RM.m);
        EXPECT_EQ(grp.dev_id, RM.calls[0].args.grp_id.dev_id);
        EXPECT_EQ(9u, RM.calls[0].args.grp_id.grp_id);
        EXPECT_EQ(500u, RM.calls[0].args.last_fsrc_ended);
        EXPECT_EQ(ORV_MGR_RECOVERY_F_RECOMMENDED | ORV_MGR_RECOVERY_F_LAST_FSRC, RM.calls[0].args.flags);
    }
    RM.answer(0, ORV_OK);
    EXPECT_EQ(1u, stats().recovery_fsrc_mark_succeeded);
    request(ORV_MGR_RECOVERY_F_RECOMMENDED, 0, &grp, 500); /* completed, not yet stale */
    EXPECT_EQ(2u, stats().recovery_required_redundant);
    EXPECT_EQ(1u, stats().recovery_required_rec_cnt);

    /* 601 s later (the default stale time is 600 s) the sweep has freed it. */
    orv_fake_clock::advance_s_kicked(601);
    ASSERT_TRUE(orv_test_wait_until([] { return stats().recovery_required_expired == 1; }, 60));
    EXPECT_EQ(0u, stats().recovery_required_rec_cnt);
    request(ORV_MGR_RECOVERY_F_RECOMMENDED, 0, &grp, 500);
    ASSERT_TRUE(calls_reach(2));
    EXPECT_EQ(2u, stats().recovery_required_redundant);
    RM.answer(1, ORV_OK);
    EXPECT_EQ(2u, stats().recovery_fsrc_mark_called);
}

TEST_F(MgrRecovery, ALaterCheckSupersedesTheRunningRequest)
{
    orv_stor_obj_id_grp_only_t grp = {5, 6};
    request(0, 0, &grp, 100);
    ASSERT_TRUE(calls_reach(1));
    request(0, 0, &grp, 200);
    ASSERT_TRUE(calls_reach(2));
    EXPECT_EQ(200u, RM.calls[1].args.last_fsrc_ended);
    EXPECT_EQ(0u, stats().recovery_required_redundant);
    RM.answer(1, ORV_OK);
    /* The first call fails in a retryable way; its retry finds its record
     * superseded and ends without calling. */
    RM.answer(0, 11041);
    orv_fake_clock::advance_s_kicked(1);
    ASSERT_TRUE(orv_test_wait_until([] { return stats().recovery_required_stale_at_call == 1; }, 60));
    auto s = stats();
    EXPECT_EQ(1u, s.recovery_required_superceded);
    EXPECT_EQ(2u, s.recovery_fsrc_mark_called);
    EXPECT_EQ(1u, s.recovery_fsrc_mark_failed);
    ASSERT_TRUE(orv_test_wait_until([] { return stats().recovery_required_rec_cnt == 1; }, 60));
    EXPECT_EQ(2u, RM.count());
}

TEST_F(MgrRecovery, RequestsWithoutATargetOrWithoutLastCheckAreNeverCoalesced)
{
    struct {
        orv_uint32_t vol;
        orv_uint64_t lfe;
    } rows[] = {{0, 300}, {44, 0}};
    size_t n = 0;
    for (auto &r : rows) {
        request(0, r.vol, nullptr, r.lfe);
        request(0, r.vol, nullptr, r.lfe);
        n += 2;
        ASSERT_TRUE(calls_reach(n)) << r.vol;
        RM.answer(n - 2, ORV_OK);
        RM.answer(n - 1, ORV_OK);
    }
    EXPECT_EQ(0u, stats().recovery_required_redundant);
    EXPECT_EQ(2u, stats().recovery_required_rec_cnt); /* only the ones with last_fsrc_ended */
    /* A volume request with last_fsrc_ended is coalesced by the volume. */
    request(0, 45, nullptr, 300);
    ASSERT_TRUE(calls_reach(5));
    request(0, 45, nullptr, 300);
    EXPECT_EQ(1u, stats().recovery_required_redundant);
    RM.answer(4, ORV_OK);
}

TEST_F(MgrRecovery, AnInappropriateRealmStateIsRetriedEverySecondWhileTheUnitLives)
{
    request(0, 12, nullptr, 0);
    ASSERT_TRUE(calls_reach(1));
    for (size_t i = 0; i < 3; i++) {
        RM.answer(i, 11041);
        orv_fake_clock::advance_s_kicked(1);
        ASSERT_TRUE(calls_reach(i + 2));
        std::lock_guard g(RM.m);
        EXPECT_EQ(RM.calls[i].at_sec + 1, RM.calls[i + 1].at_sec);
    }
    /* Another realm-manager refusal ends it. */
    RM.answer(3, 11005);
    orv_fake_clock::advance_s_kicked(5);
    EXPECT_EQ(4u, stats().recovery_fsrc_mark_failed);
    EXPECT_EQ(4u, RM.count());

    /* Once the unit stops, a failed call is not tried again. */
    request(0, 13, nullptr, 0);
    ASSERT_TRUE(calls_reach(5));
    orv_mgr_unit_t *u = unit;
    unit = nullptr;
    orv_status_t status = 0;
    orv_mgr_unit_stop(u, nullptr, 0, nullptr, &status);
    RM.answer(4, 11041);
    orv_fake_clock::advance_s_kicked(5);
    orv_mgr_unit_release(u);
    EXPECT_EQ(5u, RM.count());
}

TEST_F(MgrRecovery, ShutdownRunsTheSweepOfAWaitingRecordAtOnce)
{
    orv_stor_obj_id_grp_only_t grp = {1, 2};
    request(0, 0, &grp, 10);
    ASSERT_TRUE(calls_reach(1));
    RM.answer(0, ORV_OK);
    EXPECT_EQ(1u, stats().recovery_required_rec_cnt);
    std::atomic<bool> done{false};
    std::thread t([&] {
        orv_mgr_recovery_shutdown();
        done = true;
    });
    EXPECT_TRUE(orv_test_wait_until([&] { return done.load(); }, 60));
    t.join();
    module_up = false;
}

} // namespace orv_mgr_recovery_test
