/*
 * orv_sim_mgr as a child process against the loopback realm managers of
 * orv_rm_loopback::fixture, which answer its controller (id MC, 2-s
 * heartbeat periods, configuration serial 4); shared by the process tests
 * of tests/mgr/proc.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_net_text.h"
#include "net/orv_net_addr.h"
#include "sim/realm/mgr/orv_sim_mgr_proc.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_test_tmpdir.h"

namespace orv_test_sim_mgr {

inline constexpr orv_uint32_t STOP = 38, HEARTBEAT = 266, OBTAIN = 305, AVAILABLE = 306;
inline constexpr orv_uint64_t MC = ((orv_uint64_t)11 << 56) | 21;

class sim_mgr_fixture : public orv_rm_loopback::fixture {
protected:
    orv_test_tmpdir dir;
    orv_sim_mgr_proc mgr;

    void shape() override
    {
        orv_sim_rm_mc_script &mc = realm.mgmt->mc;
        mc.on = true;
        mc.mgr_id = MC;
        mc.realm_period = mc.period = mc.grace = {2, 0};
        realm.configdb_serial = 4;
    }
    /* extra: options of its own, before the positional arguments. */
    void start_mgr(const std::vector<std::string> &extra = {}) { start_mgr_as(mgr, dir.path(), extra); }
    /* Another process p beside it, its brick identity in dev_dir. */
    void start_mgr_as(orv_sim_mgr_proc &p, const std::string &dev_dir, const std::vector<std::string> &extra = {})
    {
        write_client_config(dir.file("orv_rm_client_config.cfg"));
        std::vector<std::string> args = {"--bindcache-config-dir=" + dir.path(), "--devinfolib-basedir=" + dev_dir,
                                         "--realm-clientmode=1"};
        /* Its units' logs stay in the test's directory. */
        bool ft = false;
        for (const auto &e : extra)
            ft = ft || e.rfind("--mgr-ft-dir=", 0) == 0;
        if (!ft)
            args.push_back("--mgr-ft-dir=" + dev_dir + "/ft");
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"A", "SHELF1", "3", "BRICK1"});
        ASSERT_TRUE(p.start(ORV_SIM_MGR_PROGRAM, args)) << p.err();
    }
    /* The first server address controller id announced (none: port 0). */
    orv_net_addr_t announced(orv_uint64_t id)
    {
        for (const auto &c : calls(AVAILABLE))
            if (c.mgr_id == id && !c.addrs.empty())
                return c.addrs[0];
        return {};
    }
    std::vector<orv_sim_rm_mc_call> calls(orv_uint32_t fn)
    {
        std::lock_guard g(realm.m);
        std::vector<orv_sim_rm_mc_call> v;
        for (const auto &c : realm.mgmt->mc.calls)
            if (c.fn == fn)
                v.push_back(c);
        return v;
    }
    bool wait_calls(orv_uint32_t fn, size_t n)
    {
        for (int i = 0; i < 1200 && calls(fn).size() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return calls(fn).size() >= n;
    }
    static double secs(const orv_timespec_t &t) { return t.ts_sec + t.ts_nsec / 1e9; }
};

} // namespace orv_test_sim_mgr
