/*
 * The whole-system workload (tests/sim/whole) over orvfs mounted from the
 * loopback realm beside it in one seeded run: tasks make system calls on
 * files of every layout; with ORV_SIM_WHOLE_FAULTS set the fault schedule
 * also loses and restores the realm's storage devices, restarts its file
 * manager, jumps the wall clock, and drops, doubles, reorders and resets
 * the in-memory network's traffic. The model checks
 * every status and byte read, and after each fault the layout's promise
 * (no byte lost while no more devices are lost than the layout
 * tolerates).
 */
#include <gtest/gtest.h>

#include "sim/realm/side/orv_sim_realm_side.h"
#include "tests/sim/realm/side/orv_sim_realm_side_mount.h"
#include "tests/sim/whole/orv_sim_whole_workload.h"

namespace {

constexpr unsigned kDevices = 6;

/* The realm's RAID 5 and group layouts take every device: a file manager
 * can rebuild none of their components elsewhere. */
const orv_sim_whole_layout_t kLayouts[] = {
    {"raid0.d", 0, true}, {"raid1.d", 1, false}, {"raid5.d", 1, true}, {"grp-raid5.d", 1, true},
    {"grp-raidn.d", 2, true},
};

int lose(void *, unsigned i) { return orv_sim_realm_side_realm_lose_device(i) == ORV_OK ? 0 : -EIO; }
int restore(void *, unsigned i) { return orv_sim_realm_side_realm_restore_device(i) == ORV_OK ? 0 : -EIO; }
int restart_fm(void *) { return orv_sim_realm_side_realm_restart_fm() == ORV_OK ? 0 : -EIO; }

uint64_t run_seed(void)
{
    const char *s = getenv("ORV_SIM_SEED");
    return s != nullptr ? strtoull(s, nullptr, 0) : 1;
}

/* The workload's configuration over the mount's first volume. */
orv_sim_whole_config_t config(const std::string &root, uint64_t seed)
{
    orv_sim_whole_config_t c = {};
    c.root = root.c_str();
    c.layouts = kLayouts;
    c.nlayouts = sizeof kLayouts / sizeof kLayouts[0];
    c.seed = seed;
    c.tasks = 3;
    c.ops = 40;
    c.max_size = 320 * 1024;
    c.verbose = getenv("ORV_SIM_WHOLE_VERBOSE") != nullptr;
    c.hidden_open_unlinks = true; /* orvfs keeps an unlinked open file under a hidden name */
    return c;
}

TEST(SimWhole, WorkloadOverTheMountedRealmAnswersAsTheModelPredicts)
{
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", orv_test_whole_start(um, kDevices));
    orv_sim_whole_faults_t f = {};
    f.devices = kDevices;
    f.max_lost = 2;
    f.lose_device = lose;
    f.restore_device = restore;
    f.restart_fm = restart_fm;
    orv_sim_whole_net_faults(&f);
    orv_sim_whole_clock_faults(&f);
    const std::string root = std::string(kWholeMount) + "/vol1";
    /* The volume holds the layout directories alone, as the workload's
     * tree starts: the realm's file of each layout goes. */
    for (const auto &l : kLayouts) {
        const std::string dir = l.dir;
        ASSERT_EQ(sys_unlink(um.str(root + "/" + dir.substr(0, dir.size() - 2))), 0) << dir;
    }
    orv_sim_whole_config_t c = config(root, run_seed());
    c.faults = &f;
    /* The fault schedule runs when asked (ORV_SIM_WHOLE_FAULTS=1, as
     * `make sim-soak` does): its runs still fail on defects not mended. */
    c.fault_steps = getenv("ORV_SIM_WHOLE_FAULTS") != nullptr ? 8 : 0;
    orv_sim_whole_result_t res;
    EXPECT_EQ(orv_sim_whole_run(&c, &res), 0) << res.failure;
    printf("whole: %llu calls, %llu bytes checked, %llu unchecked, %llu overlapping, %llu faults\n",
           (unsigned long long)res.calls, (unsigned long long)res.bytes_checked, (unsigned long long)res.unchecked,
           (unsigned long long)res.concurrent, (unsigned long long)res.faults);
    EXPECT_GT(res.bytes_checked, 0u);
    um.reset();
    orv_test_whole_stop(um);
}

} // namespace
