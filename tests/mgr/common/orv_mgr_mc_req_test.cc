/* The manager-controller request pool, admission, closing and the reply
 * status mapping, on a started manager-unit module. */
#include "mgr/common/orv_mgr_mc_req.h"

#include <atomic>
#include <thread>

#include "tests/mgr/common/orv_mgr_unit_module_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

namespace {

using MgrMcRequest = orv_test_mgr::module_runtime;

TEST_F(MgrMcRequest, FourRecordsThenOutOfMemoryWithTheCountUnchanged)
{
    orv_mgr_mc_req_t *reqs[4] = {};
    for (auto &r : reqs) {
        ASSERT_EQ(orv_mgr_mc_request_get(&r), ORV_OK);
        EXPECT_EQ(r->final_status, ORV_E_MGR_EVAL_IN_PROGRESS);
        EXPECT_EQ(r->req_version, 1u);
        EXPECT_EQ(r->mgr_unit, nullptr);
    }
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 4u);
    orv_mgr_mc_req_t *fifth = nullptr;
    EXPECT_EQ(orv_mgr_mc_request_get(&fifth), ORV_E_NOMEM);
    EXPECT_EQ(fifth, nullptr);
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 4u);
    EXPECT_EQ(orv_mgr_mc_request_admit(reqs[0]), ORV_OK);
    EXPECT_EQ(reqs[0]->started, 1u);
    orv_mgr_mc_request_release(&reqs[0]);
    EXPECT_EQ(reqs[0], nullptr);
    orv_mgr_mc_request_put(nullptr);
    for (int i = 1; i < 4; i++)
        orv_mgr_mc_request_put(reqs[i]);
    EXPECT_EQ(orv_mgr_mc_requests_in_flight(), 0u);
    /* A returned record comes back cleared. */
    ASSERT_EQ(orv_mgr_mc_request_get(&reqs[0]), ORV_OK);
    EXPECT_EQ(reqs[0]->started, 0u);
    orv_mgr_mc_request_put(reqs[0]);
}

TEST_F(MgrMcRequest, TheLastRequestReturnedAfterClosingWakesTheShutdown)
{
    orv_mgr_mc_req_t *req = nullptr;
    ASSERT_EQ(orv_mgr_mc_request_get(&req), ORV_OK);
    orv_test_log_capture log;
    std::atomic<bool> down{false};
    std::thread t([&] {
        orv_mgr_unit_shutdown();
        down = true;
    });
    started = false;
    orv_mgr_mc_req_t *other = nullptr;
    while (orv_mgr_mc_request_get(&other) == ORV_OK) { /* until the shutdown closes the pool */
        orv_mgr_mc_request_put(other);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(orv_mgr_mc_request_get(&other), ORV_E_MC_NOT_LOCAL);
    EXPECT_EQ(orv_mgr_mc_request_admit(req), ORV_E_MC_NOT_LOCAL);
    EXPECT_EQ(req->started, 0u);
    /* The pool closes before the shutdown says it waits: wait for the line,
     * not for a while. It counts the loop's own record too when the
     * shutdown came between that record's get and put. */
    EXPECT_TRUE(orv_test_wait_until(
        [&] {
            return log.syslog_has("mc: waiting for 1 inflight mc requests to complete.") ||
                   log.syslog_has("mc: waiting for 2 inflight mc requests to complete.");
        },
        30));
    EXPECT_FALSE(down);
    orv_mgr_mc_request_put(req);
    t.join();
    EXPECT_TRUE(down);
}

TEST(MgrMcFixupStatus, MapsInternalStatusesForReplies)
{
    const struct {
        orv_status_t in, out;
    } cases[] = {{0, 0},       {6003, 8608}, {8604, 8604}, {8799, 8799}, {8800, 8604},
                 {8801, 8604}, {8999, 8604}, {9000, 9000}, {5, 5},       {8608, 8608}};
    for (const auto &c : cases)
        EXPECT_EQ(orv_mgr_mc_fixup_status(c.in), c.out) << c.in;
}

TEST(MgrMcFixupStatusDeathTest, InProgressIsNeverAFinalStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_test_log_capture log(true);
            orv_mgr_mc_fixup_status(ORV_E_IN_PROGRESS);
        },
        "bad error status");
}

} // namespace
