/* Mounts of a whole loopback realm (served by its own process,
 * sim/realm/proc) through mount(2) of the kernel stand-in: the realm, a
 * directory and the global space, statfs, /proc/mounts, sharing of a super
 * block, the background-call freelist and unmounts down to the core's
 * stop. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs/client/linux/orv_kernel_fs_client_export.h"
#include "fs/client/linux/orv_kernel_fs_client_fh.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_fixture.h"

extern char **environ;

namespace {

/* The realm's process: started once for the suite, stopped at its end. */
class RealmProcess {
public:
    bool start(std::string *why)
    {
        const char *tmp = getenv("TMPDIR");
        dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/orv_mount_realm_XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr)
            return fail(why, "no directory");
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return fail(why, "no pipes");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char *argv[] = {const_cast<char *>(ORV_SIM_REALM_PROGRAM), dir_.data(), nullptr};
        const int rc = posix_spawn(&pid_, ORV_SIM_REALM_PROGRAM, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0)
            return fail(why, "no process");
        /* "ready" once every server listens; generous for slow machines. */
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (got.find("ready\n") == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return fail(why, "not ready in time");
            struct pollfd p = {stdout_, POLLIN, 0};
            if (poll(&p, 1, (int)std::min<long long>(left.count(), 1000)) <= 0)
                continue;
            char buf[64];
            const ssize_t n = read(stdout_, buf, sizeof(buf));
            if (n <= 0)
                return fail(why, "ended before it was ready");
            got.append(buf, (size_t)n);
        }
        return true;
    }
    void stop()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            /* It stops when its input ends; a stuck one is killed. */
            int status = 0;
            for (int i = 0; i < 600 && waitpid(pid_, &status, WNOHANG) == 0; i++)
                usleep(100000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        if (stdout_ >= 0)
            close(stdout_);
        stdout_ = -1;
    }
    /* A record's wire form, as the process wrote it. */
    std::vector<char> record(const std::string &name) const
    {
        std::ifstream f(dir_ + "/" + name, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    bool fail(std::string *why, const char *what)
    {
        *why = what;
        stop();
        return false;
    }
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

RealmProcess *realm_process = nullptr;
std::string realm_failure;

class MountRealm : public MountTest {
protected:
    static void SetUpTestSuite()
    {
        realm_process = new RealmProcess;
        if (!realm_process->start(&realm_failure)) {
            delete realm_process;
            realm_process = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        if (realm_process != nullptr)
            realm_process->stop();
        delete realm_process;
        realm_process = nullptr;
    }
    std::vector<std::string> mounted;
    MountRealm() { realm_served = true; }
    void SetUp() override
    {
        ASSERT_NE(realm_process, nullptr) << "the realm's process: " << realm_failure;
        MountTest::SetUp();
    }
    void TearDown() override
    {
        /* What a failed test left mounted, newest first. */
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            (void)sys_umount(um.str(*it), 0);
        MountTest::TearDown();
    }
    long mount(const orv_mount_data_block_t &rec, const char *target = nullptr)
    {
        const long rc = orv_test_mount(um, rec, target);
        if (rc == 0)
            mounted.push_back(target != nullptr ? target : rec.mnt_path);
        return rc;
    }
    /* The device of the file system mounted at path (0 on a failure). */
    dev_t device_at(const char *path)
    {
        struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        return sys_newstat(um.str(path), st) == 0 ? st->st_dev : 0;
    }
    /* The record of the process (realm.rec, dir.rec or global.rec) with
     * its own address filled in, changed by patch: its memory form. */
    template <typename P> orv_mount_data_block_t record(const std::string &name, P patch)
    {
        std::vector<char> wire = realm_process->record(name);
        EXPECT_EQ(wire.size(), sizeof(orv_mount_data_block_t_otw_t)) << name;
        orv_mount_data_block_t rec;
        memset(&rec, 0, sizeof(rec));
        if (wire.size() == sizeof(orv_mount_data_block_t_otw_t))
            orv_mount_data_block_t_unmarshall(reinterpret_cast<const orv_otw_t *>(wire.data()), &rec);
        patch(&rec);
        return rec;
    }
    orv_mount_data_block_t record(const std::string &name)
    {
        return record(name, [](orv_mount_data_block_t *) {});
    }
    long umount(const orv_mount_data_block_t &rec, const char *target = nullptr)
    {
        const std::string at = target != nullptr ? target : rec.mnt_path;
        const long rc = sys_umount(um.str(at), 0);
        if (rc == 0)
            for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
                if (*it == at) {
                    mounted.erase(std::next(it).base());
                    break;
                }
        return rc;
    }
    struct statfs statfs_of(const orv_mount_data_block_t &rec, long *rc)
    {
        struct statfs *st = reinterpret_cast<struct statfs *>(um.alloc(sizeof(struct statfs)));
        *rc = sys_statfs(um.str(rec.mnt_path), st);
        return *st;
    }
    std::string proc_mounts()
    {
        const long fd = sys_open(um.str("/proc/mounts"), O_RDONLY, 0);
        if (fd < 0)
            return "";
        char *buf = um.alloc(65536);
        std::string text;
        long n;
        while ((n = sys_read((unsigned)fd, buf, 65536)) > 0)
            text.append(buf, (size_t)n);
        sys_close((unsigned)fd);
        return text;
    }
};

TEST_F(MountRealm, MountsTheRealmADirectoryAndTheGlobalSpaceAndTheLastUnmountStopsTheCore)
{
    const orv_mount_data_block_t recs[] = {record("realm.rec"), record("dir.rec"), record("global.rec")};
    for (const auto &rec : recs) {
        orv_test_log_capture cap;
        ASSERT_EQ(mount(rec), 0) << rec.dev_name;
        EXPECT_TRUE(cap.syslog_has(std::string("orvfs mount: started OrvFS device [") + rec.dev_name + "]"));
        long rc = 0;
        const struct statfs st = statfs_of(rec, &rc);
        ASSERT_EQ(rc, 0) << rec.dev_name;
        EXPECT_EQ((unsigned long)st.f_type, 0xAAD7AAEAul) << rec.dev_name;
        EXPECT_EQ(st.f_bsize, 16384) << rec.dev_name;
        EXPECT_EQ(st.f_namelen, 255) << rec.dev_name;
        if (rec.global == 0 && std::string(rec.dev_name) != "orvfs://A/") {
            /* A directory's space is its volume's: the file manager names
             * volume 1, whose report (1000 + i for figure i) has more used
             * (1003) than its limit (1002): that much, none free. */
            EXPECT_EQ(st.f_files, 1003u) << rec.dev_name;
            EXPECT_EQ(st.f_ffree, 0u) << rec.dev_name;
        }
    }
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 3u);
    const std::string mounts = proc_mounts();
    for (const auto &rec : recs)
        EXPECT_NE(mounts.find(rec.mnt_path), std::string::npos) << mounts;
    /* Each unmount but the last leaves the core running. */
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(umount(recs[i]), 0) << recs[i].dev_name;
        EXPECT_EQ(orv_fs_client_module_initted, i < 2 ? 1 : 0) << recs[i].dev_name;
    }
    expect_clean("after the last unmount");
}

TEST_F(MountRealm, TheSameDeviceAtTheSamePathSharesOneSuperBlockYetSetsTheModulesValues)
{
    const orv_mount_data_block_t first = record("realm.rec");
    ASSERT_EQ(mount(first), 0);
    /* The same record (device and path) mounted on a second directory. */
    const orv_mount_data_block_t second =
        record("realm.rec", [](orv_mount_data_block_t *r) { r->iscsi_sock_rsize = 77777; });
    ASSERT_EQ(mount(second, "/mnt_realm_again"), 0);
    EXPECT_EQ(device_at("/mnt_realm_again"), device_at(first.mnt_path));
    int mps = 0;
    for (auto *mp : orv_fs_client_llapi_realm_mountpoints)
        mps += mp != nullptr;
    EXPECT_EQ(mps, 1);
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 1u);
    EXPECT_EQ(orv_ips_cfg_repository.sock_rcvbuf, 77777);
    /* The same device at another path: a super block of its own. */
    const orv_mount_data_block_t elsewhere = record("realm.rec", [](orv_mount_data_block_t *r) {
        snprintf(r->mnt_path, sizeof(r->mnt_path), "/mnt_realm_2");
        r->mnt_path_len = (orv_uint32_t)strlen(r->mnt_path) + 1;
    });
    ASSERT_EQ(mount(elsewhere), 0);
    EXPECT_NE(device_at(elsewhere.mnt_path), device_at(first.mnt_path));
    EXPECT_EQ(orv_fs_client_module_layer.module_refcount, 2u);
    EXPECT_EQ(umount(elsewhere), 0);
    EXPECT_EQ(umount(second, "/mnt_realm_again"), 0);
    EXPECT_EQ(orv_fs_client_module_initted, 1); /* the first still holds it */
    EXPECT_EQ(umount(first), 0);
    expect_clean("after the shared unmounts");
}

TEST_F(MountRealm, ASyscallTimeoutMakesTheBackgroundFreelistAndItsUnmountDestroysIt)
{
    const orv_mount_data_block_t rec = record("dir.rec", [](orv_mount_data_block_t *r) {
        r->syscall_timeout = 5;
        snprintf(r->options, sizeof(r->options), ",user_xattr");
    });
    ASSERT_EQ(mount(rec), 0);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 1);
    EXPECT_NE(orv_fs_client_bg_holder_freelist, nullptr);
    EXPECT_NE(proc_mounts().find(",syscall-timeout=5,user_xattr"), std::string::npos) << proc_mounts();
    ASSERT_EQ(umount(rec), 0);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist_count, 0);
    EXPECT_EQ(orv_fs_client_bg_holder_freelist, nullptr);
    expect_clean("after the unmount");
}

/* The stages only a reachable realm gets to: each one's failure gives
 * back what the mount took, and the core stops with the mount. */
TEST_F(MountRealm, TheStagesAfterTheRealmRollBackToo)
{
    struct {
        const char *name;
        orv_int32_t stage;
    } cases[] = {{"realm.rec", 10}, {"realm.rec", 11},  {"realm.rec", 12},
                 {"dir.rec", 12},   {"global.rec", 12}, {"global.rec", 13}};
    for (const auto &c : cases) {
        const std::string what = std::string(c.name) + " after stage " + std::to_string(c.stage);
        const orv_mount_data_block_t rec = record(c.name, [](orv_mount_data_block_t *r) { r->syscall_timeout = 5; });
        orv_kernel_fs_client_super_fail_after_stage = c.stage;
        EXPECT_LT(mount(rec), 0) << what;
        orv_kernel_fs_client_super_fail_after_stage = 0;
        expect_clean(what);
    }
    /* And a mount afterwards goes through. */
    const orv_mount_data_block_t rec = record("realm.rec");
    ASSERT_EQ(mount(rec), 0);
    ASSERT_EQ(umount(rec), 0);
    expect_clean("after the last unmount");
}

/* The export operations over a mounted global space, whose realm is the
 * default one (a handle lookup acquires that realm when it is missing). */
TEST_F(MountRealm, AHandleReloadsAnUnreadyRealmAndAnObjectTheFileManagerLacksIsStale)
{
    const orv_mount_data_block_t rec = record("global.rec");
    ASSERT_EQ(mount(rec), 0);
    orv_fs_client_llapi_realm_mountpoint_t *mp = nullptr;
    for (auto *m : orv_fs_client_llapi_realm_mountpoints)
        if (m != nullptr)
            mp = m;
    ASSERT_NE(mp, nullptr);
    ASSERT_NE(mp->realm, nullptr);
    auto *sb = static_cast<struct super_block *>(mp->sys_mount);
    /* The super-realm root gets no handle. */
    orv_kernel_fs_client_fid_t fh;
    int len = 12;
    EXPECT_EQ(orv_kernel_fs_client_export_encode_fh(sb->s_root, reinterpret_cast<__u32 *>(&fh), &len, 0), 0);
    /* The mount's realm no longer ready: a handle's lookup loads it again
     * (asking the realm manager) before it looks the object up, and an
     * object the file manager does not have is stale. */
    orv_fs_client_llapi_realm_t *realm = mp->realm;
    orv_mutex_lock(&realm->load_state_lock);
    realm->load_state = ORV_FS_CLIENT_LLAPI_REALM_NOT_LOADED;
    orv_mutex_unlock(&realm->load_state_lock);
    orv_stor_obj_id_t lost = realm->root_obj_id;
    lost.obj_id += 0x7777;
    orv_kernel_fs_client_internal_build_filehandle(&lost, ORV_FS_CLIENT_ORVNODE_TYPE_FILE, 0, &fh);
    struct dentry *d = orv_kernel_fs_client_export_fh_to_dentry(sb, reinterpret_cast<struct fid *>(&fh), 12, 1);
    EXPECT_EQ(IS_ERR(d) ? PTR_ERR(d) : 0L, -ESTALE);
    EXPECT_EQ(mp->realm, realm);
    EXPECT_EQ(realm->load_state, ORV_FS_CLIENT_LLAPI_REALM_LOADED);
    ASSERT_EQ(umount(rec), 0);
    expect_clean("after the unmount");
}

} // namespace
