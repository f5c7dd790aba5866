/*
 * The whole loopback realm: it starts and stops twice in one process and
 * leaves no device process behind; its options decide the layouts or are
 * refused; directories are mirrored onto their devices and a restarted
 * device gets its share of the tree back; the realm-manager client finds
 * every server through the realm managers and a lost device refuses
 * sessions until restored; and the mount record names the realm, a
 * directory or the global space at the offsets the module reads.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/orv_version.h"
#include "rm/client/orv_rm_client.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "tests/sim/realm/orv_sim_realm_client.h"
#include "tests/support/orv_test_runtime.h"

namespace orv_sim_realm_fixture_test {

using F = orv_sim_realm_fixture;

/* Keeps a port that a killed server let go of from being given out
 * again while it is held (a listener on it; reuse of the address lets it
 * past the closed connections' waiting states). */
struct orv_test_port_hold {
    int fd = -1;
    explicit orv_test_port_hold(orv_uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~orv_test_port_hold()
    {
        if (fd >= 0)
            close(fd);
    }
};

template <typename P> bool eventually(P pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

orv_sim_realm_fixture_options options(size_t devices = 6, unsigned fms = 1)
{
    orv_sim_realm_fixture_options o;
    o.osd_program = ORV_SIM_OSD_PROGRAM;
    o.devices = devices;
    o.file_managers = fms;
    return o;
}

orv_uint16_t port_of(const orv_net_addr_t &a) { return ntohs(a.u.ipv4.port); }

class SimRealmFixture : public ::testing::Test {
protected:
    F realm;
    void SetUp() override { orv_test_runtime_start(); }
    void TearDown() override
    {
        realm.stop();
        orv_test_runtime_stop();
    }
    orv_uint16_t mgr_port(orv_uint64_t id)
    {
        std::lock_guard g(realm.realm.m);
        auto it = realm.realm.mgrs.find(id);
        return it == realm.realm.mgrs.end() || it->second.addrs.empty() ? 0 : port_of(it->second.addrs[0]);
    }
};

TEST_F(SimRealmFixture, StartsAndStopsTwiceLeavingNoProcess)
{
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ORV_OK, realm.start(options(6, 2)));
        EXPECT_EQ(ORV_E_BUSY, realm.start(options()));
        std::vector<pid_t> pids;
        for (size_t i = 0; i < realm.devices(); i++) {
            pids.push_back(realm.device_pid(i));
            EXPECT_TRUE(alive(pids.back()));
            EXPECT_EQ(realm.device_port(i), mgr_port(F::dev_id(i)));
        }
        EXPECT_EQ(realm.fm1.port(), mgr_port(F::FM1));
        EXPECT_EQ(realm.fm2.port(), mgr_port(F::FM2));
        EXPECT_EQ(realm.lm.port(), mgr_port(F::LM));
        EXPECT_EQ(realm.pm.port(), mgr_port(F::PM));
        /* The realm managers name the root and each other. */
        {
            std::lock_guard g(realm.realm.m);
            EXPECT_EQ(0, memcmp(&realm.realm.root, &realm.find("/")->id, sizeof(orv_stor_obj_id_t)));
            EXPECT_EQ(F::FM1, realm.realm.root_mgr);
            ASSERT_EQ(2u, realm.realm.members.size());
            EXPECT_EQ(F::RM2, realm.realm.president);
        }
        /* Each volume holds a file and a directory per layout. */
        ASSERT_EQ((std::vector<std::string>{"raid0", "raid1", "raid5", "grp-raid5", "grp-raidn"}), realm.layouts());
        for (const char *vol : {"/vol1", "/vol2"})
            for (const std::string &l : realm.layouts()) {
                const orv_sim_realm_entry *f = realm.find(std::string(vol) + "/" + l);
                const orv_sim_realm_entry *d = realm.find(std::string(vol) + "/" + l + ".d");
                ASSERT_TRUE(f != nullptr && d != nullptr) << vol << " " << l;
                EXPECT_FALSE(f->dir);
                EXPECT_TRUE(d->dir);
                EXPECT_EQ(l, d->layout);
            }
        EXPECT_EQ(F::FM2, realm.find("/vol2/raid5")->mgr);
        EXPECT_EQ(ORV_AGG_TYPE_GRP_RAIDN_LEFT, realm.find("/vol1/grp-raidn")->hdr.type);
        EXPECT_EQ(6u, realm.find("/vol1/grp-raid5")->devices.size());
        EXPECT_EQ(2u, realm.find("/vol1/raid1")->devices.size());
        realm.stop();
        EXPECT_FALSE(realm.running());
        for (pid_t p : pids) {
            EXPECT_EQ(-1, kill(p, 0));
            EXPECT_EQ(ESRCH, errno);
        }
    }
}

TEST_F(SimRealmFixture, OptionsDecideTheLayoutsOrAreRefused)
{
    struct {
        size_t devices;
        unsigned fms;
        std::string program, name;
        orv_status_t rc;
        std::vector<std::string> layouts;
    } cases[] = {
        {1, 1, ORV_SIM_OSD_PROGRAM, "A", ORV_OK, {"raid0"}},
        {3, 1, ORV_SIM_OSD_PROGRAM, "A", ORV_OK, {"raid0", "raid1", "raid5"}},
        {0, 1, ORV_SIM_OSD_PROGRAM, "A", ORV_E_INVAL, {}},
        {1, 3, ORV_SIM_OSD_PROGRAM, "A", ORV_E_INVAL, {}},
        {1, 1, "", "A", ORV_E_INVAL, {}},
        {1, 1, ORV_SIM_OSD_PROGRAM, std::string(49, 'x'), ORV_E_INVAL, {}},
        /* A program that is no device: nothing is left running. */
        {2, 1, "/bin/false", "A", ORV_E_SYSTEM, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices, " << c.fms << " managers, " << c.program);
        orv_sim_realm_fixture_options o = options(c.devices, c.fms);
        o.osd_program = c.program;
        o.name = c.name;
        ASSERT_EQ(c.rc, realm.start(o));
        EXPECT_EQ(c.rc == ORV_OK, realm.running());
        EXPECT_EQ(c.layouts, realm.layouts());
        if (c.rc == ORV_OK) {
            /* One file manager: both volumes on it, one directory a device. */
            EXPECT_EQ(F::FM1, realm.find("/vol2")->mgr);
            EXPECT_EQ(c.devices >= 2 ? 2u : 1u, realm.find("/")->devices.size());
        }
        realm.stop();
        EXPECT_EQ(0u, realm.devices());
    }
}

/* Both ways the devices run: their own processes, or side by side in
 * this one (where a killed device's store goes with it). */
TEST_F(SimRealmFixture, DirectoriesAreMirroredAndARestartedDeviceGetsItsShareBack)
{
    for (bool here : {false, true}) {
        SCOPED_TRACE(here ? "in this process" : "own processes");
        orv_sim_realm_fixture_options o = options(3);
        o.devices_here = here;
        ASSERT_EQ(ORV_OK, realm.start(o));
        const orv_sim_realm_entry &root = *realm.find("/");
        const orv_sim_realm_entry &file = *realm.find("/vol1/raid5");
        const size_t dir_len = realm.st1->dir_bytes(root.id.obj_id).size();
        ASSERT_GT(dir_len, 0u);
        for (size_t d : {0, 1})
            EXPECT_TRUE(realm.device_has(d, root.id, dir_len)) << d;
        EXPECT_FALSE(realm.device_has(2, root.id, dir_len));
        for (size_t d = 0; d < 3; d++)
            EXPECT_TRUE(realm.device_has(d, file.id, 0)) << d;

        /* Killed: its data is gone; restarted: a new port, given out by the
         * realm managers, and the objects again (the directory as kept). */
        const orv_uint16_t old_port = realm.device_port(1);
        realm.kill_device(1);
        EXPECT_FALSE(realm.device_has(1, root.id, dir_len));
        {
            /* The system could hand the freed port out again. */
            orv_test_port_hold hold(old_port);
            ASSERT_GE(hold.fd, 0) << old_port;
            ASSERT_EQ(ORV_OK, realm.restart_device(1));
        }
        EXPECT_NE(old_port, realm.device_port(1));
        EXPECT_EQ(realm.device_port(1), mgr_port(F::dev_id(1)));
        EXPECT_TRUE(realm.device_has(1, root.id, dir_len));
        EXPECT_TRUE(realm.device_has(1, file.id, 0));

        /* A directory changed by its manager is rewritten on every mirror. */
        const orv_sim_realm_entry &vol1 = *realm.find("/vol1");
        ASSERT_EQ(0, realm.st1->dir_add(vol1.id.obj_id, "extra", file.id, 2));
        const size_t vol_len = realm.st1->dir_bytes(vol1.id.obj_id).size();
        for (size_t d : {0, 1})
            EXPECT_TRUE(realm.device_has(d, vol1.id, vol_len)) << d;
        realm.stop();
    }
}

/* The realm-manager client and its bind cache over the realm's own
 * configuration: the managers are found through the realm managers, and
 * a lost device's sessions are refused until it is restored. */
class SimRealmClient : public SimRealmFixture {
protected:
    orv_sim_realm_client client;

    void SetUp() override
    {
        SimRealmFixture::SetUp();
        ASSERT_EQ(ORV_OK, realm.start(options(3)));
        ASSERT_EQ(ORV_OK, client.start(realm));
    }
    void TearDown() override
    {
        client.stop();
        SimRealmFixture::TearDown();
    }
    orv_status_t get(orv_uint64_t id, orv_rm_bindcache_res_t *res)
    {
        std::atomic<int> fired{0};
        orv_completion_t c = orv_completion_res<orv_rm_bindcache_res_t>(
            [](orv_rm_bindcache_res_t *, void *f, void *) { static_cast<std::atomic<int> *>(f)->fetch_add(1); },
            &fired, nullptr);
        const orv_timespec_t none = {0, 0};
        orv_status_t rc = orv_rm_bindcache_get_wrapper(0, realm.name(), nullptr, &id, &none, &c, nullptr, res);
        if (rc != ORV_RM_BINDCACHE_E_IN_PROGRESS)
            return rc;
        EXPECT_TRUE(eventually([&] { return fired.load() != 0; }));
        return res->status;
    }
};

TEST_F(SimRealmClient, ManagersAreFoundAndALostDeviceRefusesSessionsUntilRestored)
{
    for (orv_uint64_t id : {F::FM1, F::PM, F::LM, F::dev_id(0), F::dev_id(2)}) {
        orv_rm_bindcache_res_t r{};
        EXPECT_EQ(ORV_OK, get(id, &r)) << std::hex << id;
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&r));
    }
    ASSERT_EQ(ORV_OK, realm.lose_device(2));
    ASSERT_EQ(ORV_OK, orv_rm_bindcache_deprecate_all());
    orv_rm_bindcache_res_t lost{};
    EXPECT_NE(ORV_OK, get(F::dev_id(2), &lost));
    ASSERT_EQ(ORV_OK, realm.restore_device(2));
    orv_rm_bindcache_res_t back{};
    EXPECT_TRUE(eventually([&] {
        const orv_status_t rc = get(F::dev_id(2), &back);
        return rc == ORV_OK;
    }));
    EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&back));
}

/* Little-endian reads of the wire form, as the module reads it. */
orv_uint32_t u32_at(const orv_otw_t *w, size_t off)
{
    orv_uint32_t v;
    memcpy(&v, w + off, 4);
    return v;
}
orv_uint64_t u64_at(const orv_otw_t *w, size_t off)
{
    orv_uint64_t v;
    memcpy(&v, w + off, 8);
    return v;
}
std::string text_at(const orv_otw_t *w, size_t off) { return std::string(reinterpret_cast<const char *>(w + off)); }

TEST_F(SimRealmFixture, RecordNamesTheRealmADirectoryOrTheGlobalSpace)
{
    ASSERT_EQ(ORV_OK, realm.start(options(3)));
    const orv_sim_realm_entry &root = *realm.find("/"), &vol1 = *realm.find("/vol1");
    struct {
        orv_sim_realm_mount_spec::kind_t kind;
        const char *dir, *mnt;
        std::string dev, path;
        const orv_sim_realm_entry *root;
    } cases[] = {
        {orv_sim_realm_mount_spec::REALM, "", "", "orvfs://A/", "/mnt/orvfs", &root},
        {orv_sim_realm_mount_spec::DIRECTORY, "/vol1", "/mnt/v1", "orvfs://A/vol1", "/mnt/v1", &vol1},
        {orv_sim_realm_mount_spec::GLOBAL, "", "", "orvfs://A:global", "/orvfs", nullptr},
    };
    const orv_uint64_t at = 0x7f0012340000ull;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev);
        orv_sim_realm_mount_spec mnt_req;
        mnt_req.kind = c.kind;
        mnt_req.dir = c.dir;
        mnt_req.mount_point = c.mnt;
        mnt_req.options = ",rvp";
        mnt_req.cb_addr_hdr_addr = at + 0x8000;
        orv_mount_data_block_t rec;
        orv_mount_data_block_t_otw_t wire;
        ASSERT_EQ(ORV_OK, realm.write_record(mnt_req, at, &rec, &wire));
        EXPECT_EQ(ORV_MOUNT_DATA_MAGIC, u32_at(wire, 0));
        EXPECT_EQ(0u, u32_at(wire, 4));
        EXPECT_EQ(at, u64_at(wire, 8));
        EXPECT_EQ(std::string(orv_version_bytes), text_at(wire, 16));
        /* The bind-cache configuration: the tagged name, both realm managers. */
        EXPECT_EQ(ORV_REALM_NAME_TAG_ASCII, wire[21264]);
        EXPECT_EQ("A", text_at(wire, 21265));
        EXPECT_EQ(1u, u32_at(wire, 21264 + 52));
        EXPECT_EQ(2u, u32_at(wire, 21264 + 56 + 52));
        orv_net_addr_t a;
        memcpy(&a, wire + 21264 + 56 + 56 + 80 + 16, sizeof(a));
        EXPECT_EQ(realm.rm2.port(), port_of(a));
        EXPECT_EQ(c.dev, text_at(wire, 22232));
        EXPECT_EQ(c.dev.size() + 1, u32_at(wire, 22488));
        EXPECT_EQ(c.path, text_at(wire, 22492));
        EXPECT_EQ(c.path.size() + 1, u32_at(wire, 26588));
        EXPECT_EQ(c.root ? c.root->id.obj_id : 0, u64_at(wire, 26592 + 8));
        EXPECT_EQ(c.root ? c.root->id.grp_id : 0, u32_at(wire, 26592 + 16));
        EXPECT_EQ(c.root ? c.root->mgr : 0, u64_at(wire, 26616));
        EXPECT_EQ(c.root == nullptr ? 1u : 0u, u32_at(wire, 26708));
        /* The helper's defaults: readahead 7, block size 16384, no
         * syscall timeout, sigtimeout 300, FM readdir buffer 4096. */
        EXPECT_EQ(7u, u32_at(wire, 26656));
        EXPECT_EQ(16384u, u32_at(wire, 26680));
        EXPECT_EQ(0xFFFFFFFFu, u32_at(wire, 26700));
        EXPECT_EQ(300u, u32_at(wire, 26704));
        EXPECT_EQ(262144u, u64_at(wire, 26712));
        EXPECT_EQ(4096u, u32_at(wire, 28084));
        EXPECT_EQ(",rvp", text_at(wire, 26736));
        EXPECT_EQ(at + 0x8000, u64_at(wire, 27256));
        /* npool is the module's to choose. */
        EXPECT_EQ(0u, u32_at(wire, 272 + 4344));
        /* The memory form and the wire form agree. */
        orv_mount_data_block_t back;
        orv_mount_data_block_t_unmarshall(wire, &back);
        orv_mount_data_block_t_otw_t again;
        orv_mount_data_block_t_marshall(&back, again);
        EXPECT_EQ(0, memcmp(again, wire, sizeof(wire)));
    }
}

TEST_F(SimRealmFixture, RecordRefusesWhatTheTreeOrItsFieldsCannotHold)
{
    ASSERT_EQ(ORV_OK, realm.start(options(1)));
    struct {
        const char *dir;
        std::string mnt, opts;
        orv_status_t rc;
    } cases[] = {
        {"/nope", "", "", ORV_E_NOT_FOUND},
        {"/vol1/raid0", "", "", ORV_E_NOT_FOUND}, /* a file */
        {"/vol1", std::string(4096, 'm'), "", ORV_E_INVAL},
        {"/vol1", "", std::string(512, ','), ORV_E_INVAL},
        {"/vol1", std::string(4095, 'm'), std::string(511, ','), ORV_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        orv_sim_realm_mount_spec mnt_req;
        mnt_req.kind = orv_sim_realm_mount_spec::DIRECTORY;
        mnt_req.dir = c.dir;
        mnt_req.mount_point = c.mnt;
        mnt_req.options = c.opts;
        orv_mount_data_block_t rec;
        EXPECT_EQ(c.rc, realm.write_record(mnt_req, 0x1000, &rec));
    }
}

} // namespace orv_sim_realm_fixture_test
