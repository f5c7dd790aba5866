/* A manager process (orv_sim_mgr) against the loopback realm managers:
 * it obtains its id, announces itself, heartbeats, reloads on a newer
 * serial and stops on signals, telling the realm manager. */
#include <gtest/gtest.h>

#include <signal.h>

#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/mgr/proc/orv_sim_mgr_proc_fixture.h"

namespace orv_sim_mgr_proc_test {

using SimMgrProc = orv_test_sim_mgr::sim_mgr_fixture;
using orv_test_sim_mgr::AVAILABLE;
using orv_test_sim_mgr::HEARTBEAT;
using orv_test_sim_mgr::MC;
using orv_test_sim_mgr::OBTAIN;
using orv_test_sim_mgr::STOP;

TEST_F(SimMgrProc, ItObtainsItsIdAnnouncesItselfAndHeartbeatsAtHalfThePeriod)
{
    start_mgr();
    EXPECT_EQ(calls(OBTAIN).size(), 1u);
    ASSERT_EQ(calls(AVAILABLE).size(), 1u);
    EXPECT_EQ(calls(AVAILABLE)[0].mgr_id, MC);
    ASSERT_TRUE(wait_calls(HEARTBEAT, 4)) << mgr.err();
    /* The schedule is the controller's: the times it issued them, which a
     * loaded machine's delays between it and the realm manager do not
     * move. */
    const auto hb = calls(HEARTBEAT);
    for (size_t i = 1; i < hb.size(); i++) {
        const double gap = secs(hb[i].sent) - secs(hb[i - 1].sent);
        EXPECT_GT(gap, 0.9) << i; /* 1 s for a 2-s period */
        EXPECT_LT(gap, 1.9) << i;
        EXPECT_EQ(hb[i].mgr_id, MC);
    }
    /* A newer serial in a reply: the unit's reload runs once for it. */
    {
        std::lock_guard g(realm.m);
        realm.mgmt->mc.hb_serial = 9;
    }
    EXPECT_TRUE(mgr.wait_line("reload 9", 10)) << mgr.err();
    EXPECT_EQ(mgr.stop(), 0) << mgr.err();
    EXPECT_EQ(calls(STOP).size(), 1u); /* the system stop at its end */
}

TEST_F(SimMgrProc, SigurgStopsItWithThePowerFailShutdown)
{
    start_mgr();
    mgr.signal(SIGURG);
    EXPECT_EQ(mgr.wait(), 0) << mgr.err();
    EXPECT_EQ(mgr.err().find("power fail shutdown failed"), std::string::npos) << mgr.err();
}

TEST_F(SimMgrProc, ARealmManagerThatStopsAnsweringEndsItThroughTheGracePeriod)
{
    start_mgr();
    ASSERT_TRUE(wait_calls(HEARTBEAT, 1)) << mgr.err();
    rm1.stop();
    rm2.stop();
    EXPECT_EQ(mgr.wait(), 1) << mgr.err();
    const std::string err = mgr.err();
    EXPECT_NE(err.find("scheduling grace failure"), std::string::npos) << err;
    EXPECT_NE(err.find("heartbeat failure"), std::string::npos) << err;
}

} // namespace orv_sim_mgr_proc_test
