/* The report a manager log makes when it disables a unit's backup, as the
 * loopback realm managers receive it: control_notify_log_state_change
 * naming the unit, its generation, its log peer and the local log state,
 * and the realm's answer handed to the report's completion. */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "mgr/common/orv_mgr_log.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/mgr/proc/orv_mgr_realm_unit_fixture.h"

namespace {

constexpr orv_uint32_t NOTIFY_LOG_STATE_CHANGE = 129;

class MgrLogNotifyRealm : public orv_test_mgr::realm_unit_fixture {
protected:
    void SetUp() override
    {
        SetUpUnit(((orv_mgr_id_t)2 << 56) | 0x42);
        unit.generation = 7;
        unit.creator_value = ((orv_uint64_t)11 << 56) | 22;
    }
    /* The report's final status, from its return or its completion. */
    orv_status_t report()
    {
        struct wait_for {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            orv_status_t status = 0;
            int calls = 0;
        } w;
        orv_timespec_t deadline;
        orv_rm_loopback::offset_clock(&deadline);
        deadline.ts_sec += 30;
        orv_status_t st = orv_mgr_log_notify_proc(&unit, &deadline,
                                                  [](orv_status_t s, void *arg) {
                                                      auto *w = static_cast<wait_for *>(arg);
                                                      std::lock_guard g(w->m);
                                                      w->status = s;
                                                      w->calls++;
                                                      w->done = true;
                                                      w->cv.notify_all();
                                                  },
                                                  &w);
        if (st != ORV_E_IN_PROGRESS)
            return st;
        std::unique_lock g(w.m);
        EXPECT_TRUE(w.cv.wait_for(g, std::chrono::seconds(60), [&] { return w.done; }));
        EXPECT_EQ(1, w.calls);
        return w.status;
    }
    /* On a loaded machine the client's quick retries can run out (12029)
     * before the realm managers answer: the report is made again. */
    orv_status_t report_until_answered()
    {
        orv_status_t st = report();
        for (int i = 0; i < 5 && st == 12029; i++)
            st = report();
        return st;
    }
    std::vector<orv_rm_control_notify_log_state_change_rpc_args_v1_t> reports()
    {
        std::lock_guard g(realm.m);
        std::vector<orv_rm_control_notify_log_state_change_rpc_args_v1_t> v;
        for (const auto &r : realm.mgmt->requests)
            if (r.fn == NOTIFY_LOG_STATE_CHANGE) {
                EXPECT_EQ(36u, r.payload.size());
                orv_rm_control_notify_log_state_change_rpc_args_v1_t a = {};
                if (r.payload.size() >= 36)
                    orv_rm_control_notify_log_state_change_rpc_args_v1_t_unmarshall(r.payload.data(), &a);
                v.push_back(a);
            }
        return v;
    }
};

TEST_F(MgrLogNotifyRealm, TheBackupDisableReportReachesTheRealmManager)
{
    EXPECT_EQ(ORV_OK, report_until_answered());
    auto got = reports();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(unit.mgr_id, got.back().mgr_id);
    EXPECT_EQ(7u, got.back().unit_generation);
    EXPECT_EQ(unit.creator_value, got.back().log_peer);
    EXPECT_EQ(1u, (unsigned)got.back().log_state); /* local only */

    /* The realm's refusal is the report's answer. */
    {
        std::lock_guard g(realm.m);
        orv_sim_rm_mgmt_reply no;
        no.status = ORV_E_NOT_FOUND;
        realm.mgmt->script[NOTIFY_LOG_STATE_CHANGE].push_back(no);
    }
    EXPECT_EQ(ORV_E_NOT_FOUND, report_until_answered());
    EXPECT_LT(got.size(), reports().size());
}

} // namespace
