/* The whole loopback realm served by its own process (sim/realm/proc)
 * for the suites that mount it through mount(2) of the kernel stand-in:
 * the process is started once per suite and stopped at its end; a test
 * may ask it to count the file managers' requests or to change names
 * behind the client's back (command). */
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_mount_fixture.h"
#include "tests/support/orv_test_process.h"
#include "tests/support/orv_test_tmpdir.h"

/* The realm's process: started once for the suite, stopped at its end. */
/* The calling task as another user for the scope: its ids and file-system
 * ids, no supplementary groups, no capabilities. */
struct orv_test_as_user {
    struct cred saved = current->cred;
    explicit orv_test_as_user(unsigned id)
    {
        struct cred &c = current->cred;
        c.uid = c.euid = c.fsuid = c.gid = c.egid = c.fsgid = id;
        c.group_info.ngroups = 0;
        c.cap_effective = 0;
    }
    ~orv_test_as_user() { current->cred = saved; }
};

class RealmProcess {
public:
    /* devices: the realm's storage devices (0: the process's default). */
    bool start(std::string *why, unsigned devices = 0)
    {
        std::vector<std::string> argv = {ORV_SIM_REALM_PROGRAM, dir_.path()};
        if (devices != 0)
            argv.push_back(std::to_string(devices));
        /* Its devices keep the attributes, as a realm's do (a client
         * fetches a directory's from storage under a read callback). */
        if (!proc_.start(argv, {"ORV_SIM_REALM_STORE_ATTRS=1"}))
            return fail(why, "no process");
        /* "ready" once every server listens; generous for slow machines. */
        if (!proc_.wait_for("ready\n", 180))
            return fail(why, proc_.eof ? "ended before it was ready" : "not ready in time");
        return true;
    }
    /* It stops when its input ends; a stuck one is killed. */
    void stop() { (void)proc_.finish(60); }
    /* A record's wire form, as the process wrote it. */
    std::vector<char> record(const std::string &name) const
    {
        const std::string wire = orv_test_slurp(dir_.file(name));
        return std::vector<char>(wire.begin(), wire.end());
    }
    /* One command line to the process and its one-line answer (without
     * the newline; empty when the process did not answer in time). */
    std::string command(const std::string &line) { return proc_.command(line, 60); }

private:
    bool fail(std::string *why, const char *what)
    {
        *why = std::string(what) + ": " + proc_.err();
        stop();
        return false;
    }
    orv_test_tmpdir dir_;
    orv_test_process proc_;
};

inline RealmProcess *realm_process = nullptr;
inline std::string realm_failure;

class MountRealm : public MountTest {
protected:
    static void SetUpTestSuite() { start_suite_realm(0); }
    static void start_suite_realm(unsigned devices)
    {
        realm_process = new RealmProcess;
        if (!realm_process->start(&realm_failure, devices)) {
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
            mounted.push_back(target != nullptr ? target : rec.mount_path);
        return rc;
    }
    /* The orvnode of a dentry's inode, the dentry's reference dropped
     * (null for no dentry or a negative one). */
    static orv_fs_client_cache_orvnode_t *node_of(struct dentry *d)
    {
        orv_fs_client_cache_orvnode_t *n =
            d != nullptr && d->d_inode != nullptr ? orv_kernel_fs_client_orvnode_of(d->d_inode) : nullptr;
        if (d != nullptr)
            dput(d);
        return n;
    }
    /* The root dentry of the first mounted realm, or null. */
    static struct dentry *root()
    {
        for (auto *m : orv_fs_client_llapi_realm_mountpoints)
            if (m != nullptr && m->sys_mount != nullptr)
                return static_cast<struct super_block *>(m->sys_mount)->s_root;
        return nullptr;
    }
    /* The cached dentry of a path below that root, looked up in the name
     * cache alone (a reference), or null. */
    static struct dentry *cached(const std::string &rel)
    {
        struct dentry *d = root();
        if (d == nullptr)
            return nullptr;
        d = dget(d);
        std::istringstream in(rel);
        std::string part;
        while (d != nullptr && std::getline(in, part, '/')) {
            if (part.empty())
                continue;
            struct qstr q;
            q.name = (const unsigned char *)part.c_str();
            q.len = (unsigned)part.size();
            q.hash = full_name_hash(q.name, q.len);
            struct dentry *next = d_lookup(d, &q);
            dput(d);
            d = next;
        }
        return d;
    }
    /* The dentry of a path, links not followed (a reference the caller puts). */
    static struct dentry *dentry_at(const std::string &p)
    {
        struct path path;
        if (kern_path(p.c_str(), 0, &path) != 0)
            return nullptr;
        struct dentry *d = dget(path.dentry);
        path_put(&path);
        return d;
    }
    /* A directory of the running test's own under the mount's first
     * volume: its path, or empty when it could not be made. */
    std::string own_dir(const orv_mount_data_block_t &rec)
    {
        const std::string dir = std::string(rec.mount_path) + "/vol1/" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return sys_mkdir(um.str(dir), 0755) == 0 ? dir : std::string();
    }
    /* One getdents64 call: the names, their inode numbers and the offsets
     * the listing goes on at after each. */
    struct dents_call {
        std::vector<std::string> names;
        std::vector<unsigned long> inos;
        std::vector<long long> next;
    };
    /* The calls of count bytes each (at most 4096) that list the
     * directory at path from position pos: 0, or the error of the open,
     * the seek or the last call. */
    long listing(const std::string &path, unsigned count, std::vector<dents_call> *calls, loff_t pos = 0)
    {
        char *dents = um.alloc(4096);
        const long fd = sys_open(um.str(path), O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0)
            return fd;
        long n = pos == 0 ? 0 : sys_lseek((unsigned)fd, pos, SEEK_SET);
        while (n >= 0 && (n = sys_getdents64((unsigned)fd, dents, count)) > 0) {
            calls->emplace_back();
            for (long off = 0; off < n;) {
                unsigned long ino;
                long long next;
                unsigned short reclen;
                memcpy(&ino, dents + off, 8);
                memcpy(&next, dents + off + 8, 8);
                memcpy(&reclen, dents + off + 16, 2);
                calls->back().names.push_back(dents + off + 19);
                calls->back().inos.push_back(ino);
                calls->back().next.push_back(next);
                off += reclen;
            }
        }
        sys_close((unsigned)fd);
        return n < 0 ? n : 0;
    }
    /* The names of all calls, in order. */
    static std::vector<std::string> names_of(const std::vector<dents_call> &calls)
    {
        std::vector<std::string> all;
        for (const auto &c : calls)
            all.insert(all.end(), c.names.begin(), c.names.end());
        return all;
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
        const std::string at = target != nullptr ? target : rec.mount_path;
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
        *rc = sys_statfs(um.str(rec.mount_path), st);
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
