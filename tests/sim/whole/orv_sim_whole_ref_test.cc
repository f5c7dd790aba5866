/* The whole-system workload over the stand-in's reference file system, in
 * a seeded run: its model must predict every answer, its fault schedule
 * must reach the harness's callbacks (and stop checking the bytes of a
 * layout that lost more devices than it tolerates), and defects planted
 * in the reference file system must be found with the path and offset. */
#include <gtest/gtest.h>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"
#include "tests/sim/whole/orv_sim_whole_model.h"
#include "tests/sim/whole/orv_sim_whole_workload.h"

namespace {

const orv_sim_whole_layout_t layouts[] = {
    {"raid0.d", 0, false}, {"raid1.d", 1, false}, {"raid5.d", 1, false}, {"grp-raid5.d", 1, false},
    {"grp-raidn.d", 2, false},
};

/* A fresh volume with the layout directories; its mount point. */
std::string fresh_volume(vfs_user_mem &um)
{
    std::string volume = vfs_unique("whole"), base = "/" + volume;
    EXPECT_EQ(vfs_mount_ref(um, base, volume), 0);
    for (const auto &l : layouts)
        EXPECT_EQ(sys_mkdir(um.str(base + "/" + l.dir), 0755), 0);
    return base;
}

void unmount(vfs_user_mem &um, const std::string &base)
{
    EXPECT_EQ(sys_umount(um.str(base), 0), 0);
    EXPECT_EQ(sys_rmdir(um.str(base)), 0);
}

orv_sim_whole_config_t config(const std::string &base, uint64_t seed)
{
    orv_sim_whole_config_t c = {};
    c.root = base.c_str();
    c.layouts = layouts;
    c.nlayouts = sizeof layouts / sizeof layouts[0];
    c.seed = seed;
    c.tasks = 4;
    c.ops = 150;
    c.verbose = getenv("ORV_SIM_WHOLE_VERBOSE") != nullptr;
    return c;
}

/* Devices that only count what was done to them. */
struct fake_realm {
    unsigned lost = 0, restored = 0, restarts = 0;
    uint64_t jumped_ns = 0;
    int (*clock_jump)(void *, uint64_t) = nullptr; /* the simulation's */
    static int lose(void *a, unsigned) { return ((fake_realm *)a)->lost++, 0; }
    static int restore(void *a, unsigned) { return ((fake_realm *)a)->restored++, 0; }
    static int restart(void *a) { return ((fake_realm *)a)->restarts++, 0; }
    static int jump(void *a, uint64_t ns)
    {
        auto *r = (fake_realm *)a;
        r->jumped_ns += ns;
        return r->clock_jump(a, ns);
    }
};

uint64_t run_seed(void)
{
    uint64_t s = 0;
    get_random_bytes(&s, sizeof s);
    return s;
}

TEST(WholeWorkload, ReferenceFileSystemAnswersAsTheModelPredictsUnderFaults)
{
    vfs_user_mem um;
    std::string base = fresh_volume(um);
    fake_realm realm;
    orv_sim_whole_faults_t f = {};
    f.arg = &realm;
    f.devices = 8;
    f.max_lost = 2;
    f.lose_device = fake_realm::lose;
    f.restore_device = fake_realm::restore;
    f.restart_fm = fake_realm::restart;
    orv_sim_whole_net_faults(&f);
    orv_sim_whole_clock_faults(&f);
    realm.clock_jump = f.jump_clock;
    f.jump_clock = fake_realm::jump;
    struct timeval before, after;
    do_gettimeofday(&before);
    orv_sim_whole_config_t c = config(base, run_seed());
    c.faults = &f;
    c.fault_steps = 24;
    orv_sim_whole_result_t res;
    EXPECT_EQ(orv_sim_whole_run(&c, &res), 0) << res.failure;
    EXPECT_EQ(res.failure, "");
    printf("whole: %llu calls, %llu bytes checked, %llu unchecked, %llu lock conflicts, %llu overlapping, "
           "%llu faults\n",
           (unsigned long long)res.calls, (unsigned long long)res.bytes_checked, (unsigned long long)res.unchecked,
           (unsigned long long)res.lock_conflicts, (unsigned long long)res.concurrent, (unsigned long long)res.faults);
    EXPECT_GT(res.calls, 500u);
    EXPECT_GT(res.bytes_checked, 0u);
    EXPECT_EQ(res.faults, 24u);
    EXPECT_GT(realm.lost, 0u);
    EXPECT_EQ(realm.restored, realm.lost) << "every device comes back by the end";
    do_gettimeofday(&after);
    EXPECT_GE((uint64_t)(after.tv_sec - before.tv_sec), realm.jumped_ns / 1000000000) << "the clock jumps";
    unmount(um, base);
}

/* The model's digest follows the seed: another seed, another run. */
TEST(WholeWorkload, AnotherSeedAnotherRun)
{
    vfs_user_mem um;
    uint64_t digests[2];
    uint64_t seed = run_seed();
    for (int i = 0; i < 2; i++) {
        std::string base = fresh_volume(um);
        orv_sim_whole_config_t c = config(base, seed + (uint64_t)i);
        c.ops = 60;
        orv_sim_whole_result_t res;
        EXPECT_EQ(orv_sim_whole_run(&c, &res), 0) << res.failure;
        digests[i] = res.digest;
        unmount(um, base);
    }
    EXPECT_NE(digests[0], digests[1]);
}

/* Each planted defect is found within a few seeds, and the message names
 * the seed, the path and (for bytes) the offset. */
TEST(WholeWorkload, PlantedDefectsAreFound)
{
    struct {
        unsigned plant;
        const char *must_name;
    } cases[] = {
        {ORV_SIM_REF_PLANT_LOSE_LAST_BYTE, " at offset "},
        {ORV_SIM_REF_PLANT_IGNORE_TRUNCATE, ".d/"},
    };
    vfs_user_mem um;
    for (const auto &k : cases) {
        std::string failure;
        uint64_t seed = run_seed();
        for (int attempt = 0; attempt < 6 && failure.empty(); attempt++) {
            std::string base = fresh_volume(um);
            orv_sim_ref.plant = k.plant;
            orv_sim_whole_config_t c = config(base, seed + (uint64_t)attempt);
            c.ops = 100;
            orv_sim_whole_result_t res;
            orv_sim_whole_run(&c, &res);
            orv_sim_ref.plant = 0;
            failure = res.failure;
            unmount(um, base);
        }
        ASSERT_NE(failure, "") << "plant " << k.plant << " went unseen";
        EXPECT_NE(failure.find("whole: seed "), std::string::npos) << failure;
        EXPECT_NE(failure.find(k.must_name), std::string::npos) << failure;
        printf("plant %u found: %s\n", k.plant, failure.c_str());
    }
}

/* A lost device leaves a file with a component on every device degraded
 * with nowhere to rebuild on: what waits to be written back, and what is
 * written while the device is gone, may be dropped by a refused write-back.
 * Files synced before, and files of a layout with a spare device, stay
 * checked; the device back, writes are taken again. */
TEST(SimWholeModel, LostDeviceWithNoSpareLetsWriteBacksBeRefused)
{
    orv_sim_whole_model m;
    m.init({"raid5.d", "raid1.d"}, {1, 1}, {true, false});
    const orv_sim_whole_ino_t d5 = m.nodes.at(m.ROOT).entries.at("raid5.d");
    const orv_sim_whole_ino_t d1 = m.nodes.at(m.ROOT).entries.at("raid1.d");
    const orv_sim_whole_ino_t synced = m.make(d5, "synced", false);
    const orv_sim_whole_ino_t dirty = m.make(d5, "dirty", false);
    const orv_sim_whole_ino_t spare = m.make(d1, "spare", false);
    for (orv_sim_whole_ino_t ino : {synced, dirty, spare})
        m.write(ino, 0, "abc");
    m.synced(synced);

    m.devices_lost(1);
    EXPECT_FALSE(m.nodes.at(synced).unknown);
    EXPECT_TRUE(m.nodes.at(dirty).unknown);
    EXPECT_FALSE(m.nodes.at(spare).unknown);
    EXPECT_TRUE(m.may_refuse(synced));
    EXPECT_FALSE(m.may_refuse(spare));
    m.write(spare, 0, "x");
    EXPECT_FALSE(m.nodes.at(spare).unknown);
    m.write(synced, 0, "x");
    EXPECT_TRUE(m.nodes.at(synced).unknown) << "a write while refusing may never reach the devices";

    m.devices_lost(0);
    const orv_sim_whole_ino_t fresh = m.make(d5, "fresh", false);
    m.write(fresh, 0, "abc");
    EXPECT_FALSE(m.may_refuse(fresh));
    EXPECT_FALSE(m.nodes.at(fresh).unknown);
}

/* A stat claimed before a device loss that broke the file's layout may
 * answer after a write-back the loss refused dropped the file's pages with
 * the length they gave: its size is storage's then, as after the loss; a
 * file the loss left whole, and a stat of the claimed size, stay checked. */
TEST(SimWholeModel, AStatOnItsWayWhileADeviceIsLostTakesStoragesSize)
{
    orv_sim_whole_model m;
    m.init({"raid0.d", "raid1.d"}, {0, 1}, {true, false});
    const orv_sim_whole_ino_t d0 = m.nodes.at(m.ROOT).entries.at("raid0.d");
    const orv_sim_whole_ino_t d1 = m.nodes.at(m.ROOT).entries.at("raid1.d");
    const orv_sim_whole_ino_t striped = m.make(d0, "f0", false);
    const orv_sim_whole_ino_t mirrored = m.make(d1, "f0", false);
    for (orv_sim_whole_ino_t ino : {striped, mirrored})
        m.write(ino, 261608, std::string(4097, 'x'));
    const uint64_t claimed = m.nodes.at(striped).bytes.size();
    ASSERT_FALSE(m.nodes.at(striped).unknown);
    EXPECT_FALSE(m.stat_size_from_storage(striped, claimed, false, 0)) << "no loss yet: a size lost";

    m.devices_lost(1);
    EXPECT_TRUE(m.stat_size_from_storage(striped, claimed, false, 0)) << "the loss came while the stat was out";
    EXPECT_FALSE(m.stat_size_from_storage(striped, claimed, false, claimed));
    EXPECT_FALSE(m.stat_size_from_storage(mirrored, claimed, false, 0)) << "a mirror left whole keeps its size";
}

/* What waits to be written back, which a failure that lost it names: the
 * span of the writes since the last fsync, cut by a truncation. */
TEST(SimWholeModel, TheUnsyncedSpanIsWhatAFailedWriteBackLost)
{
    orv_sim_whole_model m;
    m.init({"raid5.d"}, {1});
    const orv_sim_whole_ino_t f = m.make(m.nodes.at(m.ROOT).entries.at("raid5.d"), "f", false);
    EXPECT_EQ(m.unsynced(f), "");
    m.write(f, 100, std::string(10, 'a'));
    m.write(f, 50, std::string(5, 'b'));
    EXPECT_EQ(m.unsynced(f), "the write-back of off 50 len 60");
    m.truncate(f, 80);
    EXPECT_EQ(m.unsynced(f), "the write-back of off 50 len 30");
    m.synced(f);
    EXPECT_EQ(m.unsynced(f), "");
    m.write(f, 4096, "x");
    EXPECT_EQ(m.unsynced(f), "the write-back of off 4096 len 1") << "a sync starts the span again";
}

/* Another client's truncation is a truncate, but this client's writes
 * still waiting (since the last fsync, the file open) win over it at the
 * break and are written back after it: such a file goes unchecked. A
 * synced or closed file (its last close wrote back) takes the new size. */
TEST(SimWholeModel, AnotherClientsTruncationLeavesAFileWithWritesWaitingUnchecked)
{
    const struct {
        bool synced, open, unknown;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.synced ? "synced" : "written") + (k.open ? ", open" : ", closed"));
        orv_sim_whole_model m;
        m.init({"raid1.d"}, {1});
        const orv_sim_whole_ino_t f = m.make(m.nodes.at(m.ROOT).entries.at("raid1.d"), "f", false);
        m.nodes.at(f).open = 1;
        m.write(f, 0, std::string(100, 'a'));
        if (k.synced)
            m.synced(f);
        if (!k.open)
            m.close(f, 0);
        m.other_truncate(f, 10);
        EXPECT_EQ(m.nodes.at(f).bytes.size(), 10u);
        EXPECT_EQ(m.nodes.at(f).unknown, k.unknown);
    }
}

/* An fsync claims nothing a write does, so one runs while the other is on
 * its way: an fsync covers the writes answered before it began, not one
 * answered meanwhile (its page may have reached the cache after the
 * write-back), which still waits when another client's truncation comes,
 * as a write since the last fsync does. Each case is a sequence: w a
 * write answered, F an fsync's claim, f its answer, then the truncation. */
TEST(SimWholeModel, AnFsyncCoversTheWritesAnsweredBeforeItBegan)
{
    const struct {
        const char *events;
        bool unknown;
    } cases[] = {
        {"wFf", false},  /* written, then synced */
        {"Fwf", true},   /* the write answered while the fsync was out */
        {"wFwf", true},  /* one before it and one meanwhile */
        {"FwfFf", false}, /* a later fsync begun after the write covers it */
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.events);
        orv_sim_whole_model m;
        m.init({"raid1.d"}, {1});
        const orv_sim_whole_ino_t f = m.make(m.nodes.at(m.ROOT).entries.at("raid1.d"), "f", false);
        m.nodes.at(f).open = 1;
        unsigned begun = 0;
        uint64_t off = 100;
        for (const char *e = k.events; *e != '\0'; e++) {
            if (*e == 'w')
                m.write(f, off += 4096, std::string(50, 'b'));
            else if (*e == 'F')
                begun = m.writes_of(f);
            else
                m.synced(f, begun);
        }
        EXPECT_EQ(m.unsynced(f).empty(), !k.unknown);
        m.other_truncate(f, 10);
        EXPECT_EQ(m.nodes.at(f).bytes.size(), 10u);
        EXPECT_EQ(m.nodes.at(f).unknown, k.unknown);
    }
}

/* A refused write-back's error stays latched until the file's last
 * close; a close while an open of the file is on its way may not be the
 * last one the file system counts (the open may have been counted first),
 * so the error may still be answered after it. */
TEST(SimWholeModel, ALastCloseClearsTheLatchedErrorUnlessAnOpenIsOnItsWay)
{
    for (bool opening : {false, true}) {
        SCOPED_TRACE(opening ? "an open on its way" : "no open");
        orv_sim_whole_model m;
        m.init({"raid0.d"}, {0});
        const orv_sim_whole_ino_t f = m.make(m.nodes.at(m.ROOT).entries.at("raid0.d"), "f", false);
        m.nodes.at(f).open = 1;
        m.write(f, 0, std::string(100, 'a'));
        m.refused(f);
        ASSERT_TRUE(m.may_refuse(f));
        m.close(f, 0, opening);
        m.truncate(f, 0);
        EXPECT_EQ(m.may_refuse(f), opening);
    }
}

/* A size check that saw a shorter file names where its lost bytes began;
 * a longer one (or the same) adds nothing. */
TEST(SimWholeModel, AShorterFileNamesTheFirstOffsetLost)
{
    const struct {
        uint64_t want, got;
        const char *seen;
    } cases[] = {
        {230020, 133078, ": bytes from off 133078 lost"},
        {1, 0, ": bytes from off 0 lost"},
        {4096, 4096, ""},
        {10, 4096, ""},
    };
    for (const auto &k : cases)
        EXPECT_EQ(orv_sim_whole_model::size_lost(k.want, k.got), k.seen) << k.want << " " << k.got;
}

/* The model's rule for an unlinked open file: POSIX drops its link at the
 * unlink; with hidden_open_unlinks it keeps it, and its directory is not
 * empty, until the last close. */
TEST(WholeWorkload, AnUnlinkedOpenFileKeepsItsLinkUntilCloseOnlyUnderTheHiddenNameRule)
{
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden name" : "POSIX");
        orv_sim_whole_model m;
        m.init({"a.d"}, {0});
        m.hidden_open_unlinks = hidden;
        const orv_sim_whole_ino_t dir = m.resolve("a.d", false, nullptr).ino;
        const orv_sim_whole_ino_t f = m.make(dir, "f", false);
        m.link(f, dir, "g");
        m.nodes.at(f).open = 2;
        m.unlink(dir, "f");
        EXPECT_EQ(m.nodes.at(f).nlink, hidden ? 2u : 1u) << "the first name of an open file";
        m.unlink(dir, "g");
        EXPECT_EQ(m.nodes.at(f).nlink, hidden ? 1u : 0u) << "its last name: a plain unlink";
        EXPECT_EQ(m.empty(dir), !hidden);
        m.close(f, 0);
        ASSERT_NE(m.node(f), nullptr) << "still open";
        EXPECT_EQ(m.nodes.at(f).nlink, hidden ? 1u : 0u);
        m.close(f, 0);
        EXPECT_EQ(m.node(f), nullptr) << "gone with the last close";
        EXPECT_TRUE(m.empty(dir));
    }
}

} // namespace
