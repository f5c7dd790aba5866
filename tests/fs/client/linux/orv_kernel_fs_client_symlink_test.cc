/* Symbolic links over a mounted loopback realm: readlink into buffers of
 * every size, the kernel caller's path, follows through a path walk (to
 * the longest target a link takes) with the buffer handed to put_link,
 * a non-link, and a lock wait broken by a signal. */
#include <signal.h>

#include <atomic>
#include <thread>

#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_symlink.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

class Symlink : public MountRealm {
protected:
    std::string top;
    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(mount(record("realm.rec")), 0);
        top = std::string("/mnt_realm/vol1/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(sys_mkdir(um.str(top), 0755), 0) << orv_sim_printk_log();
    }
    std::string at(const std::string &name) const { return top + "/" + name; }
    long symlink(const std::string &target, const std::string &name)
    {
        return sys_symlink(um.str(target), um.str(at(name)));
    }
    static orv_uint64_t follows()
    {
        orv_fs_client_opstats_exported_t e;
        orv_fs_client_opstats_exported_collect(&e);
        return e.op__symlink_follow;
    }
};

TEST_F(Symlink, ReadlinkGivesAsMuchOfTheTargetAsFitsAndNoTerminator)
{
    const std::string target = "some/where/else";
    ASSERT_EQ(symlink(target, "l"), 0);
    for (int len : {1, 4, (int)target.size() - 1, (int)target.size(), 4096}) {
        char *buf = um.alloc((size_t)len + 1);
        memset(buf, 'X', (size_t)len + 1);
        const long n = sys_readlink(um.str(at("l")), buf, len);
        const size_t want = std::min(target.size(), (size_t)len);
        ASSERT_EQ(n, (long)want) << len;
        EXPECT_EQ(std::string(buf, want), target.substr(0, want)) << len;
        EXPECT_EQ(buf[want], 'X') << len << ": nothing past the target";
    }
    EXPECT_EQ(sys_readlink(um.str(at("l")), um.alloc(8), 0), -EINVAL);
}

TEST_F(Symlink, AKernelCallerReadsIntoKernelMemoryAndAUserCallerOnlyThroughItsOwn)
{
    ASSERT_EQ(symlink("kernel/target", "l"), 0);
    struct dentry *d = dentry_at(at("l"));
    ASSERT_NE(d, nullptr);
    char kbuf[64] = {};
    /* A user caller's buffer must be its memory: this process's stack is not. */
    EXPECT_EQ(orv_kernel_fs_client_symlink_iops_readlink(d, kbuf, sizeof(kbuf)), -EFAULT);
    {
        const mm_segment_t saved = get_fs();
        set_fs(KERNEL_DS); /* as the NFS server's threads run */
        EXPECT_EQ(orv_kernel_fs_client_symlink_iops_readlink(d, kbuf, sizeof(kbuf)), 13);
        set_fs(saved);
    }
    EXPECT_EQ(std::string(kbuf), "kernel/target");
    dput(d);
}

TEST_F(Symlink, APathWalkFollowsLinksToFilesAndDirectoriesAndPutLinkTakesTheBuffer)
{
    ASSERT_EQ(sys_mkdir(um.str(at("dir")), 0755), 0);
    ASSERT_EQ(sys_mkdir(um.str(at("dir/sub")), 0755), 0);
    ASSERT_EQ(symlink("dir", "rel"), 0);
    ASSERT_EQ(symlink(at("dir/sub"), "abs"), 0);
    struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    ASSERT_EQ(sys_newstat(um.str(at("dir/sub")), st), 0);
    const ino_t sub = st->st_ino;
    const orv_uint64_t before = follows();
    ASSERT_EQ(sys_newstat(um.str(at("rel/sub")), st), 0);
    EXPECT_EQ(st->st_ino, sub);
    ASSERT_EQ(sys_newstat(um.str(at("abs")), st), 0);
    EXPECT_EQ(st->st_ino, sub);
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_EQ(follows(), before + 2);
    /* The follow's own contract: the target terminated at the walk's
     * depth, the buffer then given back. */
    struct dentry *d = dentry_at(at("rel"));
    ASSERT_NE(d, nullptr);
    struct nameidata nd{};
    EXPECT_EQ(orv_kernel_fs_client_symlink_iops_follow_link(d, &nd), nullptr);
    ASSERT_NE(nd_get_link(&nd), nullptr);
    EXPECT_STREQ(nd_get_link(&nd), "dir");
    orv_kernel_fs_client_symlink_iops_put_link(d, &nd, nullptr);
    dput(d);
}

TEST_F(Symlink, TheLongestReadableTargetAndItsTerminatorFitTheFollowBuffer)
{
    /* A target is kept tagged and terminated in at most 4095 bytes: 4093
     * bytes of text, short names, so that the walk reaches its end and
     * says it found nothing there. */
    std::string target;
    while (target.size() + 2 < 4093)
        target += "a/";
    target.append(4093 - target.size(), 'z');
    ASSERT_EQ(symlink(target, "long"), 0);
    char *buf = um.alloc(4096);
    ASSERT_EQ(sys_readlink(um.str(at("long")), buf, 4096), 4093);
    EXPECT_EQ(std::string(buf, 4093), target);
    struct dentry *d = dentry_at(at("long"));
    ASSERT_NE(d, nullptr);
    struct nameidata nd{};
    EXPECT_EQ(orv_kernel_fs_client_symlink_iops_follow_link(d, &nd), nullptr);
    ASSERT_NE(nd_get_link(&nd), nullptr);
    EXPECT_EQ(std::string(nd_get_link(&nd)), target);
    orv_kernel_fs_client_symlink_iops_put_link(d, &nd, nullptr);
    dput(d);
    struct stat *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    EXPECT_EQ(sys_newstat(um.str(at("long")), st), -ENOENT);
    /* One byte more would not fit with its tag and terminator: refused
     * when made, so no link is made that could not be read back. */
    EXPECT_EQ(symlink(target + "z", "longer"), -ENAMETOOLONG);
    EXPECT_EQ(sys_readlink(um.str(at("longer")), buf, 4096), -ENOENT);
}

TEST_F(Symlink, ALinkSeenThroughASnapshotReadsButItsAttributesCannotChange)
{
    /* The loopback realm's snapshots show the live objects themselves, so
     * a live link is taken through the snapshot links' table. */
    ASSERT_EQ(symlink("to/there", "l"), 0);
    struct dentry *d = dentry_at(at("l"));
    ASSERT_NE(d, nullptr);
    const struct inode_operations &snap = orv_kernel_fs_client_snapshot_symlink_iops;
    const mm_segment_t saved = get_fs();
    set_fs(KERNEL_DS);
    char buf[16];
    EXPECT_EQ(snap.readlink(d, buf, sizeof(buf)), 8);
    set_fs(saved);
    EXPECT_EQ(std::string(buf, 8), "to/there");
    struct nameidata nd{};
    EXPECT_EQ(snap.follow_link(d, &nd), nullptr);
    snap.put_link(d, &nd, nullptr);
    struct iattr change{};
    change.ia_valid = ATTR_UID;
    change.ia_uid = 0;
    EXPECT_EQ(snap.setattr(d, &change), -EROFS);
    EXPECT_EQ(orv_kernel_fs_client_symlink_iops.setattr(d, &change), 0) << "the link itself can change";
    dput(d);
}

TEST_F(Symlink, ANodeThatIsNoLinkIsRefused)
{
    struct dentry *d = dentry_at(top);
    ASSERT_NE(d, nullptr);
    const mm_segment_t saved = get_fs();
    set_fs(KERNEL_DS);
    char buf[16];
    EXPECT_EQ(orv_kernel_fs_client_symlink_iops_readlink(d, buf, sizeof(buf)), -EOPNOTSUPP);
    set_fs(saved);
    struct nameidata nd{};
    void *cookie = orv_kernel_fs_client_symlink_iops_follow_link(d, &nd);
    ASSERT_TRUE(IS_ERR(cookie));
    EXPECT_EQ(PTR_ERR(cookie), -EOPNOTSUPP);
    EXPECT_EQ(nd_get_link(&nd), nullptr);
    dput(d);
}

TEST_F(Symlink, ASignalWhileWaitingForTheLinksLockEndsTheReadWithRestart)
{
    ASSERT_EQ(symlink("t", "l"), 0);
    struct dentry *d = dentry_at(at("l"));
    ASSERT_NE(d, nullptr);
    orv_fs_client_cache_orvnode_t *link = orv_kernel_fs_client_orvnode_of(d->d_inode);
    orv_sys_fs_client_orvnode_vfs_level_lock(link, 0);
    for (bool follow : {false, true}) {
        std::atomic<struct task_struct *> task{nullptr};
        std::atomic<long> rc{1};
        struct nameidata nd{};
        std::thread t([&] {
            task = current;
            if (follow) {
                void *cookie = orv_kernel_fs_client_symlink_iops_follow_link(d, &nd);
                rc = IS_ERR(cookie) ? PTR_ERR(cookie) : 0;
            } else {
                char buf[8];
                rc = orv_kernel_fs_client_symlink_iops_readlink(d, buf, sizeof(buf));
            }
        });
        while (task.load() == nullptr)
            std::this_thread::yield();
        send_sig(SIGTERM, task.load(), 0);
        t.join();
        EXPECT_EQ(rc.load(), -ERESTARTSYS) << follow;
        EXPECT_EQ(nd_get_link(&nd), nullptr) << "a failed follow leaves no buffer to put";
    }
    orv_sys_fs_client_orvnode_vfs_level_unlock(link);
    dput(d);
}

} // namespace
