/* A manager process (orv_sim_mgr) against the loopback realm managers:
 * it obtains its id, announces itself, heartbeats, reloads on a newer
 * serial and stops on signals, telling the realm manager. */
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "sim/realm/mgr/orv_sim_mgr_proc.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

constexpr orv_uint32_t STOP = 38, HEARTBEAT = 266, OBTAIN = 305, AVAILABLE = 306;
constexpr orv_uint64_t MC = ((orv_uint64_t)11 << 56) | 21;

class SimMgrProc : public orv_rm_loopback::fixture {
protected:
    orv_test_tmpdir dir;
    orv_sim_mgr_proc mgr;

    void shape() override
    {
        orv_sim_rm_mc_script &mc = realm.mgmt.mc;
        mc.on = true;
        mc.mgr_id = MC;
        mc.realm_period = mc.period = mc.grace = {2, 0};
        realm.configdb_serial = 4;
    }
    void start_mgr()
    {
        write_client_config(dir.file("orv_rm_client_config.cfg"));
        ASSERT_TRUE(mgr.start(ORV_SIM_MGR_PROGRAM, {"--bindcache-config-dir=" + dir.path(),
                                                    "--devinfolib-basedir=" + dir.path(), "--realm-clientmode=1",
                                                    "A", "SHELF1", "3", "BRICK1"}))
            << mgr.err();
    }
    std::vector<orv_sim_rm_mc_call> calls(orv_uint32_t fn)
    {
        std::lock_guard<std::mutex> g(realm.m);
        std::vector<orv_sim_rm_mc_call> v;
        for (const auto &c : realm.mgmt.mc.calls)
            if (c.fn == fn)
                v.push_back(c);
        return v;
    }
    bool wait_calls(orv_uint32_t fn, size_t n)
    {
        for (int i = 0; i < 300 && calls(fn).size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return calls(fn).size() >= n;
    }
    static double secs(const orv_timespec_t &t) { return t.ts_sec + t.ts_nsec / 1e9; }
};

TEST_F(SimMgrProc, ItObtainsItsIdAnnouncesItselfAndHeartbeatsAtHalfThePeriod)
{
    start_mgr();
    EXPECT_EQ(calls(OBTAIN).size(), 1u);
    ASSERT_EQ(calls(AVAILABLE).size(), 1u);
    EXPECT_EQ(calls(AVAILABLE)[0].mgr_id, MC);
    ASSERT_TRUE(wait_calls(HEARTBEAT, 4)) << mgr.err();
    const auto hb = calls(HEARTBEAT);
    for (size_t i = 1; i < hb.size(); i++) {
        const double gap = secs(hb[i].time) - secs(hb[i - 1].time);
        EXPECT_GT(gap, 0.9) << i; /* 1 s for a 2-s period */
        EXPECT_LT(gap, 1.9) << i;
        EXPECT_EQ(hb[i].mgr_id, MC);
    }
    /* A newer serial in a reply: the unit's reload runs once for it. */
    {
        std::lock_guard<std::mutex> g(realm.m);
        realm.mgmt.mc.hb_serial = 9;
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

} // namespace
