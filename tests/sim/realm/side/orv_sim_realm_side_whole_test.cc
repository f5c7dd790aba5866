/*
 * The whole-system workload (tests/sim/whole) over orvfs mounted from the
 * loopback realm beside it in one seeded run: tasks make system calls on
 * files of every layout; with ORV_SIM_WHOLE_FAULTS set the fault schedule
 * also loses and restores the realm's storage devices, restarts its file
 * manager, jumps the wall clock, and drops, doubles, reorders and resets
 * the in-memory network's traffic (ORV_SIM_WHOLE_FAULT_KINDS narrows the
 * kinds). The model checks
 * every status and byte read, and after each fault the layout's promise
 * (no byte lost while no more devices are lost than the layout
 * tolerates).
 */
#include <gtest/gtest.h>

#include "common/orv_test_defect.h"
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

/* One run of the workload over a freshly started realm and mount, with
 * the faults of kinds (ORV_SIM_WHOLE_FAULT_* bits; 0: none) over steps. */
orv_sim_whole_result_t run_once(uint64_t seed, unsigned kinds, unsigned steps)
{
    orv_sim_whole_result_t res;
    vfs_user_mem um(1 << 21);
    std::string started = orv_test_whole_start(um, kDevices);
    EXPECT_EQ("", started);
    if (!started.empty()) {
        res.failure = "the realm did not start: " + started;
        return res;
    }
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
        EXPECT_EQ(sys_unlink(um.str(root + "/" + dir.substr(0, dir.size() - 2))), 0) << dir;
    }
    orv_sim_whole_config_t c = config(root, seed);
    c.faults = &f;
    c.fault_kinds = kinds;
    c.fault_steps = kinds != 0 ? steps : 0;
    orv_sim_whole_run(&c, &res);
    um.reset();
    orv_test_whole_stop(um);
    return res;
}

TEST(SimWhole, WorkloadOverTheMountedRealmAnswersAsTheModelPredicts)
{
    /* The fault schedule runs when asked (ORV_SIM_WHOLE_FAULTS=1, as
     * `make sim-soak` does): its runs still fail on defects not mended. */
    const bool faults = getenv("ORV_SIM_WHOLE_FAULTS") != nullptr;
    /* ORV_SIM_WHOLE_FAULT_KINDS picks the kinds (ORV_SIM_WHOLE_FAULT_* bits,
     * e.g. 0x10 for resets alone) for a replay of one kind. */
    const char *k = getenv("ORV_SIM_WHOLE_FAULT_KINDS");
    const unsigned kinds = k != nullptr ? (unsigned)strtoul(k, nullptr, 0) : ORV_SIM_WHOLE_FAULTS_DEFAULT;
    orv_sim_whole_result_t res = run_once(run_seed(), faults ? kinds : 0, 8);
    EXPECT_EQ(res.failure, "");
    printf("whole: %llu calls, %llu bytes checked, %llu unchecked, %llu overlapping, %llu faults\n",
           (unsigned long long)res.calls, (unsigned long long)res.bytes_checked, (unsigned long long)res.unchecked,
           (unsigned long long)res.concurrent, (unsigned long long)res.faults);
    EXPECT_GT(res.bytes_checked, 0u);
}

/* The planted-defect table: each defect, switched on, makes some seed's
 * run fail with a message naming the file and offset the model saw wrong,
 * under the faults that reveal it and none of the others; the same seed
 * passes with the defect off. Each entry runs seeds 1 (or
 * ORV_SIM_WHOLE_DEFECT_FIRST) to 30 (ORV_SIM_WHOLE_DEFECT_SEEDS) until one
 * counts; ORV_SIM_WHOLE_DEFECT=d runs the entry of defect d alone. The runs
 * follow each other in one simulation, so which seed counts depends on
 * the simulation's seed and the entries before. */
struct planted_defect {
    orv_test_defect_t defect;
    const char *what;
    unsigned kinds, steps;
    /* Its failure names an offset (a close or fsync that reports a lost
     * write-back names the bytes that waited). */
    bool offset;
    /* Run unless asked for alone (ORV_SIM_WHOLE_DEFECT): the resets' runs
     * still fail, and some hang, without any defect. */
    bool by_default;
};

const planted_defect kPlanted[] = {
    {ORV_TEST_DEFECT_SKIP_PARITY_UPDATE, "a skipped parity update", ORV_SIM_WHOLE_FAULT_QUIET_LOSS, 3, true, true},
    {ORV_TEST_DEFECT_STRIPE_LOCK_EARLY, "a stripe lock released early", ORV_SIM_WHOLE_FAULT_QUIET_LOSS, 3, true, true},
    {ORV_TEST_DEFECT_RESET_NOT_RETRIED, "a lost retry after a connection reset", ORV_SIM_WHOLE_FAULT_RESET, 8, true,
     false},
};

TEST(SimWholeDefects, EachPlantedDefectIsFoundNamingTheFileAndOffset)
{
    const char *n = getenv("ORV_SIM_WHOLE_DEFECT_SEEDS");
    const uint64_t last = n != nullptr ? strtoull(n, nullptr, 0) : 30;
    const char *from = getenv("ORV_SIM_WHOLE_DEFECT_FIRST"); /* the search's first seed (1) */
    const char *only = getenv("ORV_SIM_WHOLE_DEFECT"); /* one entry's defect number */
    for (const planted_defect &p : kPlanted) {
        if (only != nullptr ? strtoul(only, nullptr, 0) != (unsigned long)p.defect : !p.by_default)
            continue;
        SCOPED_TRACE(p.what);
        /* A seed counts when its run fails with the defect, naming the
         * file (and offset), and passes without it. */
        auto names_place = [&](const std::string &f) {
            return f.find(".d/") != std::string::npos && (!p.offset || f.find(" off") != std::string::npos);
        };
        std::string failure, clean;
        uint64_t seed = from != nullptr ? strtoull(from, nullptr, 0) : 1;
        for (;; seed++) {
            orv_test_defect = p.defect;
            failure = run_once(seed, p.kinds, p.steps).failure;
            orv_test_defect = ORV_TEST_DEFECT_NONE;
            if (!failure.empty() && !names_place(failure))
                printf("planted: %s: seed %llu names no place: %s\n", p.what, (unsigned long long)seed,
                       failure.c_str());
            clean = names_place(failure) ? run_once(seed, p.kinds, p.steps).failure : "";
            if (!clean.empty())
                printf("planted: %s: seed %llu fails without it too: %s\n", p.what, (unsigned long long)seed,
                       clean.c_str());
            if ((names_place(failure) && clean.empty()) || seed >= last)
                break;
        }
        ASSERT_NE(failure, "") << "unseen up to seed " << seed;
        EXPECT_EQ(clean, "") << "seed " << seed << " without the defect";
        printf("planted: %s: found by seed %llu: %s\n", p.what, (unsigned long long)seed, failure.c_str());
        EXPECT_TRUE(names_place(failure)) << failure;
    }
}

} // namespace
