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

#include <arpa/inet.h>

#include "common/orv_test_defect.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "sim/kernel/orv_sim_kernel.h"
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

/* The module's callback listener, where the second client's changes
 * have the file manager break callbacks. */
struct listener_addr {
    uint32_t ipv4 = 0; /* network order */
    uint16_t port = 0;
};

listener_addr module_listener()
{
    listener_addr a;
    orv_net_addr_list_t *list = nullptr;
    if (orv_fm_client_cb_get_addrs(&list) != ORV_OK)
        return a;
    for (const orv_net_addr_list_t *l = list; l != nullptr && a.port == 0; l = l->next)
        if (l->addr.type == ORV_NET_ADDR_TYPE_IPV4) {
            a.ipv4 = l->addr.u.ipv4.addr;
            a.port = ntohs(l->addr.u.ipv4.port);
        }
    orv_net_addr_list_free(list);
    return a;
}

/* The second client acts under the first volume, where the workload is. */
int other_truncate(void *arg, const char *path, uint64_t size)
{
    const listener_addr *l = static_cast<const listener_addr *>(arg);
    return orv_sim_realm_side_realm_other_truncate((std::string("/vol1/") + path).c_str(), size, l->ipv4, l->port);
}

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
    c.dir_mirrors = 2;            /* the realm mirrors each directory's object over devices 0 and 1 */
    /* ORV_SIM_WHOLE_HANG_S: a call still on its way that many virtual
     * seconds after its start and the last fault ends the run naming it */
    const char *hang = getenv("ORV_SIM_WHOLE_HANG_S");
    c.hang_ns = hang != nullptr ? strtoull(hang, nullptr, 0) * 1000000000ull : 0;
    return c;
}

/* One run of the workload over a freshly started realm and mount, with
 * the faults of kinds (ORV_SIM_WHOLE_FAULT_* bits; 0: none) over steps,
 * and with a second client of the realm when other_client is set. */
/* The realm started and mounted (orv_test_whole_start), with a second
 * client's address when asked; "" or what failed. The module's listener
 * serves the host's addresses but loopback: for a manager to call it back
 * the host has one more, which the file manager's breaks come from (one
 * host holds them all) and which the realm gives as the manager's too
 * (orv_sim_set_interfaces(nullptr) after the stop puts the host back). */
std::string start_realm(vfs_user_mem &um, bool other_client)
{
    const uint32_t eth0 = htonl(0x0a000001);
    static const std::vector<orv_sim_ifaddr> ifs = {{"lo", AF_INET, htonl(INADDR_LOOPBACK), true},
                                                    {"eth0", AF_INET, htonl(0x0a000001), true}};
    if (other_client)
        orv_sim_set_interfaces(&ifs);
    return orv_test_whole_start(um, kDevices, other_client ? eth0 : 0);
}

orv_sim_whole_result_t run_once(uint64_t seed, unsigned kinds, unsigned steps, bool other_client = false)
{
    orv_sim_whole_result_t res;
    vfs_user_mem um(1 << 21);
    std::string started = start_realm(um, other_client);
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
    listener_addr listener;
    if (other_client) {
        listener = module_listener();
        EXPECT_NE(listener.port, 0u) << "the module's callback listener";
        c.other_truncate = other_truncate;
        c.other_arg = &listener;
    }
    orv_sim_whole_run(&c, &res);
    um.reset();
    orv_test_whole_stop(um);
    orv_sim_set_interfaces(nullptr);
    return res;
}

/* The fault kinds asked for: the fault schedule runs when asked
 * (ORV_SIM_WHOLE_FAULTS=1, as `make sim-soak` does; its runs still fail
 * on defects not mended), ORV_SIM_WHOLE_FAULT_KINDS picking the kinds
 * (ORV_SIM_WHOLE_FAULT_* bits, e.g. 0x10 for resets alone) for a replay
 * of one kind; 0 without faults. */
unsigned asked_fault_kinds(void)
{
    if (getenv("ORV_SIM_WHOLE_FAULTS") == nullptr)
        return 0;
    const char *k = getenv("ORV_SIM_WHOLE_FAULT_KINDS");
    return k != nullptr ? (unsigned)strtoul(k, nullptr, 0) : ORV_SIM_WHOLE_FAULTS_DEFAULT;
}

TEST(SimWhole, WorkloadOverTheMountedRealmAnswersAsTheModelPredicts)
{
    orv_sim_whole_result_t res = run_once(run_seed(), asked_fault_kinds(), 8);
    EXPECT_EQ(res.failure, "");
    printf("whole: %llu calls, %llu bytes checked, %llu unchecked, %llu overlapping, %llu faults\n",
           (unsigned long long)res.calls, (unsigned long long)res.bytes_checked, (unsigned long long)res.unchecked,
           (unsigned long long)res.concurrent, (unsigned long long)res.faults);
    EXPECT_GT(res.bytes_checked, 0u);
}

/* A second client truncates files the module caches: the file manager
 * breaks the module's callbacks first, and what the module reads next
 * must be what the second client left; under the fault schedule when
 * asked, as SimWhole's runs (the breaks' connections are the network's
 * too). */
TEST(SimWholeTwoClients, SecondClientsTruncationsReachTheFirstClientsReads)
{
    orv_sim_whole_result_t res = run_once(run_seed(), asked_fault_kinds(), 8, true);
    EXPECT_EQ(res.failure, "");
    printf("whole, two clients: %llu calls, %llu bytes checked, %llu unchecked, %llu faults\n",
           (unsigned long long)res.calls, (unsigned long long)res.bytes_checked, (unsigned long long)res.unchecked,
           (unsigned long long)res.faults);
    EXPECT_GT(res.bytes_checked, 0u);
}

/* A restarted file manager forgot the callbacks it granted, while the
 * module still caches what they covered until it hears of the new
 * generation: another client's truncation then must still reach the
 * module's next stat and read. */
TEST(SimWholeTwoClients, ATruncationAfterAManagerRestartReachesTheCachedFile)
{
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", start_realm(um, true));
    listener_addr listener = module_listener();
    ASSERT_NE(listener.port, 0u);
    const std::string rel = "raid1.d/cached", path = std::string(kWholeMount) + "/vol1/" + rel;
    constexpr size_t kLen = 100000;
    char *buf = um.alloc(kLen);
    memset(buf, 'x', kLen);
    long fd = sys_open(um.str(path), O_CREAT | O_EXCL | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, kLen, 0), (long)kLen);
    EXPECT_EQ(sys_fsync((unsigned)fd), 0);
    EXPECT_EQ(sys_pread64((unsigned)fd, buf, kLen, 0), (long)kLen) << "cached, under the callback";
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    ASSERT_EQ(ORV_OK, orv_sim_realm_side_realm_restart_fm());
    EXPECT_EQ(other_truncate(&listener, rel.c_str(), 10), 0);
    struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    EXPECT_EQ(sys_newstat(um.str(path), st), 0);
    EXPECT_EQ(st->st_size, 10);
    fd = sys_open(um.str(path), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_pread64((unsigned)fd, buf, kLen, 0), 10);
    EXPECT_EQ(sys_close((unsigned)fd), 0);
    um.reset();
    orv_test_whole_stop(um);
    orv_sim_set_interfaces(nullptr);
}

/* Truncations of the second client at once, their breaks' connections
 * lost now and then: a change whose break failed binds the breaker again
 * while another change's break is still on it. Each change that answers
 * 0 reaches the module's next stat. */
struct racing_truncate {
    const listener_addr *listener = nullptr;
    std::string rel;
    int rc = -1;
    struct completion done;
};

int racing_truncate_main(void *p)
{
    auto *t = static_cast<racing_truncate *>(p);
    t->rc = other_truncate(const_cast<listener_addr *>(t->listener), t->rel.c_str(), 10);
    complete(&t->done);
    return 0;
}

TEST(SimWholeTwoClients, TruncationsAtOnceWithTheirBreaksSentAgainEachReachTheModule)
{
    vfs_user_mem um(1 << 21);
    ASSERT_EQ("", start_realm(um, true));
    const listener_addr listener = module_listener();
    ASSERT_NE(listener.port, 0u);
    constexpr int kFiles = 4;
    constexpr size_t kLen = 20000;
    char *buf = um.alloc(kLen);
    memset(buf, 'x', kLen);
    racing_truncate t[kFiles];
    for (int i = 0; i < kFiles; i++) {
        t[i].listener = &listener;
        t[i].rel = "raid1.d/racing" + std::to_string(i);
        const long fd = sys_open(um.str(std::string(kWholeMount) + "/vol1/" + t[i].rel), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(sys_pwrite64((unsigned)fd, buf, kLen, 0), (long)kLen);
        EXPECT_EQ(sys_fsync((unsigned)fd), 0);
        EXPECT_EQ(sys_pread64((unsigned)fd, buf, kLen, 0), (long)kLen) << "cached, under the callback";
        EXPECT_EQ(sys_close((unsigned)fd), 0);
    }
    orv_sim_net_faults_t nf = {};
    nf.reset_ppm = 50000;
    nf.drop_ppm = 50000;
    orv_sim_net_faults_set(&nf);
    for (auto &k : t) {
        init_completion(&k.done);
        ASSERT_GE(kernel_thread(racing_truncate_main, &k, 0), 0);
    }
    for (auto &k : t)
        wait_for_completion(&k.done);
    orv_sim_net_faults_set(nullptr);
    struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    for (const auto &k : t) {
        SCOPED_TRACE(k.rel);
        EXPECT_TRUE(k.rc == 0 || k.rc == -EIO) << k.rc; /* -EIO: a holder it could not reach */
        ASSERT_EQ(sys_newstat(um.str(std::string(kWholeMount) + "/vol1/" + k.rel), st), 0);
        if (k.rc == 0) {
            EXPECT_EQ(st->st_size, 10);
        }
    }
    um.reset();
    orv_test_whole_stop(um);
    orv_sim_set_interfaces(nullptr);
}

/* The planted-defect table: each defect, switched on, makes some seed's
 * run fail with a message naming the file and offset the model saw wrong,
 * under the faults that reveal it and none of the others; the same seed
 * passes with the defect off. Each entry runs seeds 1 (or
 * ORV_SIM_WHOLE_DEFECT_FIRST) to its last (or ORV_SIM_WHOLE_DEFECT_SEEDS)
 * until one counts; ORV_SIM_WHOLE_DEFECT=d runs the entry of defect d alone. The runs
 * follow each other in one simulation, so which seed counts depends on
 * the simulation's seed and the entries before. */
struct planted_defect {
    orv_test_defect_t defect;
    const char *what;
    unsigned kinds, steps;
    /* Its failure names an offset (a close or fsync that reports a lost
     * write-back names the bytes that waited). */
    bool offset;
    /* Run unless asked for alone (ORV_SIM_WHOLE_DEFECT); off for an entry
     * whose clean runs still fail. */
    bool by_default;
    /* Its runs have the second client (a break happens only when another
     * client changes a file this one caches). */
    bool other_client;
    /* The last seed its search runs. */
    uint64_t last_seed;
};

const planted_defect kPlanted[] = {
    {ORV_TEST_DEFECT_RESET_NOT_RETRIED, "a lost retry after a connection reset", ORV_SIM_WHOLE_FAULT_RESET, 8, true,
     true, false, 30},
    {ORV_TEST_DEFECT_SKIP_PARITY_UPDATE, "a skipped parity update", ORV_SIM_WHOLE_FAULT_QUIET_LOSS, 3, true, true,
     false, 30},
    {ORV_TEST_DEFECT_STRIPE_LOCK_EARLY, "a stripe lock released early", ORV_SIM_WHOLE_FAULT_QUIET_LOSS, 3, true, true,
     false, 30},
    /* The second client only cuts, and the length a kept cache holds is
     * taken again from the manager by the next fetch without a callback:
     * only pages kept past a later growth show it, in fewer seeds. */
    {ORV_TEST_DEFECT_BREAK_KEEPS_CACHE, "a callback break not invalidating the cache", 0, 0, true, true, true, 250},
};

TEST(SimWholeDefects, EachPlantedDefectIsFoundNamingTheFileAndOffset)
{
    const char *n = getenv("ORV_SIM_WHOLE_DEFECT_SEEDS");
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
        const uint64_t last = n != nullptr ? strtoull(n, nullptr, 0) : p.last_seed;
        std::string failure, clean;
        uint64_t seed = from != nullptr ? strtoull(from, nullptr, 0) : 1;
        for (;; seed++) {
            orv_test_defect = p.defect;
            failure = run_once(seed, p.kinds, p.steps, p.other_client).failure;
            orv_test_defect = ORV_TEST_DEFECT_NONE;
            if (!failure.empty() && !names_place(failure))
                printf("planted: %s: seed %llu names no place: %s\n", p.what, (unsigned long long)seed,
                       failure.c_str());
            clean = names_place(failure) ? run_once(seed, p.kinds, p.steps, p.other_client).failure : "";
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
