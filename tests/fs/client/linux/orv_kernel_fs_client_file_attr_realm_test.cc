/* The inode's permission, getattr and setattr over a mount of the whole
 * loopback realm, through the stand-in's system calls (and the inode
 * operations themselves where the VFS would answer first): the
 * permission word, the read-only checks, the forced refresh under a CW
 * callback on a hand-moved clock, a vanished object's names, and what a
 * setattr sends. */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "common/orv_timeout_clock.h"
#include "fs/client/linux/orv_kernel_fs_client_file.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

std::atomic<orv_int64_t> clock_shift_s{0};
void shifted_clock(orv_timespec_t *ts)
{
    orv_gettime_no_unique(ts);
    ts->ts_sec += (orv_timespec_sec_t)clock_shift_s.load();
}

class FileAttr : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    std::string top;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        rec = record("realm.rec");
        ASSERT_EQ(mount(rec), 0);
        top = own_dir(rec);
        ASSERT_FALSE(top.empty()) << orv_sim_printk_log();
    }
    void TearDown() override
    {
        /* The realm's clients may do anything again. */
        (void)realm_process->command("access ffffffff");
        MountRealm::TearDown();
    }
    std::string at(const std::string &name) const { return top + "/" + name; }
    /* The realm's own path of a name under the mount. */
    std::string realm_path(const std::string &name) const { return at(name).substr(strlen(rec.mount_path)); }
    long creat(const std::string &p, int mode = 0644)
    {
        const long fd = sys_open(um.str(p), O_CREAT | O_WRONLY, mode);
        if (fd >= 0)
            sys_close((unsigned)fd);
        return fd < 0 ? fd : 0;
    }
    long stat(const std::string &p, struct stat *out = nullptr)
    {
        auto *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        const long rc = sys_newstat(um.str(p), st);
        if (out != nullptr)
            *out = *st;
        return rc;
    }
    /* The node of p (its dentry's reference dropped; the name cache
     * keeps the node). */
    orv_fs_client_cache_orvnode_t *node_at(const std::string &p) { return node_of(dentry_at(p)); }
    static orv_uint64_t internal(orv_uint64_t orv_fs_client_internal_opstats_t::*field)
    {
        return orv_fs_client_opstats.*field;
    }
};

TEST_F(FileAttr, ThePermissionWordDecidesReadWriteAndExecute)
{
    /* Read needs 0x1, execute 0x2, write any of 0x9034. */
    const struct {
        orv_uint32_t word;
        long read, write, exec;
    } rows[] = {
        {0x1, 0, -EACCES, -EACCES},      {0x2, -EACCES, -EACCES, 0}, {0x4, -EACCES, 0, -EACCES},
        {0x10, -EACCES, 0, -EACCES},     {0x20, -EACCES, 0, -EACCES}, {0x1000, -EACCES, 0, -EACCES},
        {0x8000, -EACCES, 0, -EACCES},   {0x8, -EACCES, -EACCES, -EACCES}, {0x9037, 0, 0, 0},
    };
    int i = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.word);
        /* A new file for each word: the permission cache keeps what it
         * was told. */
        const std::string f = at("f" + std::to_string(i++));
        ASSERT_EQ(creat(f, 0777), 0);
        char word[16];
        snprintf(word, sizeof(word), "%x", r.word);
        ASSERT_EQ(realm_process->command(std::string("access ") + word), "ok");
        orv_fs_client_cache_orvnode_t *n = node_at(f);
        ASSERT_NE(n, nullptr);
        orv_fs_client_coherent_ops.perm_drop(n);
        EXPECT_EQ(sys_access(um.str(f), R_OK), r.read);
        EXPECT_EQ(sys_access(um.str(f), W_OK), r.write);
        EXPECT_EQ(sys_access(um.str(f), X_OK), r.exec);
    }
}

/* The tree the realm starts with reads as a superuser's mkdir would have
 * made it, and no two of its objects share an inode number (the volume
 * roots once shared the realm root's, whose groups went in step with the
 * object numbers). */
TEST_F(FileAttr, TheStartingTreeIsRootsWithItsModesAndAnInodeNumberEach)
{
    const std::string root = rec.mount_path;
    const std::string paths[] = {root, root + "/vol1", root + "/vol2", root + "/vol1/raid0", root + "/vol2/raid0",
                                 root + "/vol1/raid0.d"};
    std::set<ino_t> seen;
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        struct stat st;
        ASSERT_EQ(stat(p, &st), 0);
        EXPECT_TRUE(seen.insert(st.st_ino).second) << "inode number " << st.st_ino << " taken";
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_NE(st.st_mtime, 0);
    }
}

TEST_F(FileAttr, AWriteCheckOnAReadOnlyMountFailsFirstAndAVanishedNodeIsGranted)
{
    ASSERT_EQ(creat(at("f")), 0);
    struct dentry *d = dentry_at(at("f"));
    ASSERT_NE(d, nullptr);
    struct inode *inode = d->d_inode;
    orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(inode);
    inode->i_sb->s_flags |= MS_RDONLY;
    const orv_uint32_t frames = orv_fs_client_packed_arg_tracking_serial;
    EXPECT_EQ(orv_kernel_fs_client_file_iops_permission(inode, MAY_WRITE), -EROFS);
    EXPECT_EQ(orv_fs_client_packed_arg_tracking_serial, frames) << "refused before a frame was taken";
    inode->i_sb->s_flags &= ~MS_RDONLY;
    /* A node no longer valid grants whatever is asked, asking nobody. */
    ASSERT_EQ(realm_process->command("access 0"), "ok");
    orv_fs_client_coherent_ops.perm_drop(n);
    orv_spinlock_lock(&n->spinlock);
    n->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
    orv_spinlock_unlock(&n->spinlock);
    const orv_uint64_t checks = internal(&orv_fs_client_internal_opstats_t::op__perm_check);
    EXPECT_EQ(orv_kernel_fs_client_file_iops_permission(inode, MAY_READ | MAY_WRITE | MAY_EXEC), 0);
    EXPECT_EQ(internal(&orv_fs_client_internal_opstats_t::op__perm_check), checks);
    orv_spinlock_lock(&n->spinlock);
    n->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
    orv_spinlock_unlock(&n->spinlock);
    EXPECT_EQ(orv_kernel_fs_client_file_iops_permission(inode, MAY_READ), -EACCES) << "asked again once valid";
    dput(d);
}

TEST_F(FileAttr, GetattrUnderACWCallbackFetchesAfreshAtMostEveryThirtySeconds)
{
    ASSERT_EQ(creat(at("cw")), 0);
    /* The open flags' top bit asks for concurrent writers. */
    const long fd = sys_open(um.str(at("cw")), O_RDWR | (int)0x80000000, 0);
    ASSERT_GE(fd, 0) << orv_sim_printk_log();
    orv_fs_client_cache_orvnode_t *n = node_at(at("cw"));
    ASSERT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_CW);
    const orv_timeout_clock_proc_t prev = orv_timeout_clock_set(shifted_clock);
    auto refreshes = [&] { return n->sys_specific.attr_refresh_sec; };
    /* Attribute fetches, from the manager or from storage. */
    auto fetches = [&] {
        return internal(&orv_fs_client_internal_opstats_t::op__getattr_send_fm_get_r_cap) +
               internal(&orv_fs_client_internal_opstats_t::op__getattr_send_sam_getattr);
    };
    orv_uint64_t f0 = fetches();
    EXPECT_EQ(stat(at("cw")), 0);
    const orv_uint64_t first = refreshes();
    EXPECT_NE(first, 0u) << "the first getattr under CW fetches";
    EXPECT_GT(fetches(), f0);
    clock_shift_s = 20;
    f0 = fetches();
    EXPECT_EQ(stat(at("cw")), 0);
    EXPECT_EQ(refreshes(), first) << "20 s later: the cached attributes do";
    EXPECT_EQ(fetches(), f0);
    clock_shift_s = 31;
    EXPECT_EQ(stat(at("cw")), 0);
    EXPECT_GE(refreshes(), first + 31) << "past 30 s: fetched again";
    EXPECT_GT(fetches(), f0);
    orv_timeout_clock_set(prev);
    clock_shift_s = 0;
    sys_close((unsigned)fd);
}

TEST_F(FileAttr, GetattrOfAVanishedObjectFailsWithENOENTAndDropsItsNames)
{
    ASSERT_EQ(creat(at("gone")), 0);
    struct dentry *d = dentry_at(at("gone"));
    ASSERT_NE(d, nullptr);
    orv_fs_client_cache_orvnode_t *n = orv_kernel_fs_client_orvnode_of(d->d_inode);
    ASSERT_EQ(realm_process->command("forget " + realm_path("gone")), "ok");
    /* Its callback lost, the next getattr asks the manager. */
    ASSERT_EQ(orv_fs_client_coherent_callback_invalidate(n, ORV_FALSE), ORV_OK);
    const orv_uint64_t enoents = internal(&orv_fs_client_internal_opstats_t::op__vfs_getattr__enoent_in_reval);
    auto *st = reinterpret_cast<struct kstat *>(um.alloc(sizeof(struct kstat)));
    EXPECT_EQ(orv_kernel_fs_client_file_iops_getattr(nullptr, d, st), -ENOENT);
    EXPECT_EQ(internal(&orv_fs_client_internal_opstats_t::op__vfs_getattr__enoent_in_reval), enoents + 1);
    /* The name went from the cache: a walk no longer finds that dentry. */
    struct dentry *again = dentry_at(at("gone"));
    EXPECT_NE(again, d);
    if (again != nullptr)
        dput(again);
    dput(d);
}

} // namespace

namespace {

/* What the volume's file manager was sent: its setattrs. */
struct sent {
    unsigned count = 0, mask = 0, acl = 0, aces = 0;
    unsigned long long length = 0;
    static sent now()
    {
        sent s;
        const std::string line = realm_process->command("setattrs /vol1");
        EXPECT_EQ(sscanf(line.c_str(), "count %u mask %x acl %u aces %u length %llu", &s.count, &s.mask, &s.acl,
                         &s.aces, &s.length),
                  5)
            << line;
        return s;
    }
};

class FileSetattr : public FileAttr {
protected:
    long chmod(const std::string &p, mode_t m) { return sys_chmod(um.str(p), m); }
    long truncate(const std::string &p, long len) { return sys_truncate(um.str(p), len); }
    long chown(const std::string &p, uid_t u, gid_t g) { return sys_chown(um.str(p), u, g); }
};

TEST_F(FileSetattr, OnlyWhatChangesIsSentAndTimesAloneStayLocalUnderEX)
{
    ASSERT_EQ(creat(at("f"), 0644), 0);
    orv_fs_client_cache_orvnode_t *n = node_at(at("f"));
    ASSERT_EQ(n->callback.cb_type, ORV_FM_CB_TYPE_EX);
    const auto fast = [] { return FileAttr::internal(&orv_fs_client_internal_opstats_t::op__llapi_setattr__fast_path); };
    /* A file made a while ago: no time this test sets is earlier than
     * its own (the fast path never moves times back). */
    orv_mutex_lock(&n->attribs.lock);
    n->attribs.mtime.ts_sec -= 10;
    n->attribs.ctime.ts_sec -= 10;
    orv_mutex_unlock(&n->attribs.lock);
    sent before = sent::now();
    orv_uint64_t f0 = fast();
    /* chmod to the same mode, truncate to the size, touch: times only,
     * kept locally. */
    EXPECT_EQ(chmod(at("f"), 0644), 0);
    EXPECT_EQ(fast(), f0 + 1) << "chmod";
    EXPECT_EQ(truncate(at("f"), 0), 0);
    EXPECT_EQ(fast(), f0 + 2) << "truncate";
    EXPECT_EQ(sys_utimes(um.str(at("f")), nullptr), 0);
    EXPECT_EQ(fast(), f0 + 3) << "touch";
    EXPECT_EQ(sent::now().count, before.count) << "nothing sent";
    /* A real truncation sends the length. */
    EXPECT_EQ(truncate(at("f"), 5000), 0);
    sent after = sent::now();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_TRUE(after.mask & 0x8) << std::hex << after.mask;
    EXPECT_EQ(after.length, 5000u);
    EXPECT_EQ(n->attribs.cached_length, 5000u);
    /* A new mode recomputes the ACL. */
    before = after;
    EXPECT_EQ(chmod(at("f"), 0600), 0);
    after = sent::now();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_EQ(after.acl, 3u);
    EXPECT_GT(after.aces, 0u);
}

TEST_F(FileSetattr, ATruncationDropsTheCachedPagesSoThatGrowingAgainReadsZeros)
{
    /* Buffered bytes, cut off, then the file grown past them again (by an
     * extending truncate, and by a write beyond them): what lies under the
     * old bytes reads as zeros, not as the pages the cache still held. */
    const struct {
        const char *name;
        bool grow_by_write;
    } cases[] = {{"by_truncate", false}, {"by_write", true}};
    constexpr size_t kOld = 3 * 4096 + 100, kGrow = 2 * 4096 + 7;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const long fd = sys_open(um.str(at(c.name)), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        char *buf = reinterpret_cast<char *>(um.alloc(kOld));
        memset(buf, 0x88, kOld);
        ASSERT_EQ(sys_write((unsigned)fd, buf, kOld), (long)kOld);
        const sent before = sent::now();
        ASSERT_EQ(sys_ftruncate((unsigned)fd, 0), 0);
        const sent after = sent::now();
        EXPECT_EQ(after.count, before.count + 1) << "the truncation reaches the file manager";
        EXPECT_EQ(after.length, 0u);
        if (c.grow_by_write) {
            buf[0] = 0x11;
            ASSERT_EQ(sys_pwrite64((unsigned)fd, buf, 1, kGrow - 1), 1);
        } else {
            ASSERT_EQ(sys_ftruncate((unsigned)fd, kGrow), 0);
        }
        memset(buf, 0x55, kOld);
        ASSERT_EQ(sys_pread64((unsigned)fd, buf, kOld, 0), (long)kGrow);
        size_t first_old = kGrow;
        for (size_t i = 0; i + 1 < kGrow && first_old == kGrow; i++)
            if (buf[i] != 0)
                first_old = i;
        EXPECT_EQ(first_old, kGrow) << "an old byte at " << first_old;
        sys_close((unsigned)fd);
    }
}

TEST_F(FileSetattr, AChownThatMeetsAVersionMismatchSucceedsAfterOneRecomputation)
{
    ASSERT_EQ(creat(at("f"), 0644), 0);
    ASSERT_EQ(realm_process->command("refuse /vol1 setattr 6660 1"), "ok");
    const sent before = sent::now();
    const orv_uint64_t slow = internal(&orv_fs_client_internal_opstats_t::op__llapi_setattr__slow_path);
    EXPECT_EQ(chown(at("f"), 1234, (gid_t)-1), 0) << orv_sim_printk_log();
    EXPECT_EQ(internal(&orv_fs_client_internal_opstats_t::op__llapi_setattr__slow_path), slow + 2) << "sent twice";
    const sent after = sent::now();
    EXPECT_EQ(after.count, before.count + 1) << "the refused one is not kept";
    EXPECT_EQ(after.acl, 3u) << "the retry carries the recomputed ACL";
}

/* chown and chgrp move the owner's and the group's entries to the new
 * ones: a file's or a directory's mode stays, also when the object was
 * looked up afresh (its names and nodes let go first). */
TEST_F(FileSetattr, ChownAndChgrpKeepTheModeOfAFileAndOfADirectoryLookedUpAfresh)
{
    const struct {
        const char *name;
        bool dir;
        mode_t mode;
    } cases[] = {{"f", false, 0640}, {"d", true, 0750}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dir)
            ASSERT_EQ(sys_mkdir(um.str(at(c.name)), c.mode), 0);
        else
            ASSERT_EQ(creat(at(c.name), (int)c.mode), 0);
        struct dentry *d = dentry_at(at(c.name));
        ASSERT_NE(d, nullptr);
        struct super_block *sb = d->d_sb;
        dput(d);
        shrink_dcache_sb(sb);
        struct stat st;
        ASSERT_EQ(stat(at(c.name), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        ASSERT_EQ(chown(at(c.name), 1234, (gid_t)-1), 0) << orv_sim_printk_log();
        ASSERT_EQ(stat(at(c.name), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "after chown";
        ASSERT_EQ(chown(at(c.name), (uid_t)-1, 77), 0) << orv_sim_printk_log();
        ASSERT_EQ(stat(at(c.name), &st), 0);
        EXPECT_EQ(st.st_gid, 77u);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "after chgrp";
        shrink_dcache_sb(sb);
        ASSERT_EQ(stat(at(c.name), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 77u);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "looked up again";
    }
}

/* A change of mode, owner or group is answered at the next check of every
 * user whose answer was cached before it: none keeps a grant the change
 * took away, none a refusal it lifted. */
TEST_F(FileSetattr, ModeOwnerAndGroupChangesReachEveryCachedAnswer)
{
    constexpr unsigned A = 2001, B = 2002;
    ASSERT_EQ(realm_process->command("access acl"), "ok"); /* as the realm starts */
    ASSERT_EQ(creat(at("p"), 0644), 0);
    ASSERT_EQ(chmod(at("p"), 0644), 0);
    const auto may_read = [&](unsigned who) {
        orv_test_as_user u(who);
        return sys_access(um.str(at("p")), R_OK);
    };
    const struct {
        const char *step;
        mode_t mode; /* 0: unchanged */
        uid_t uid;
        gid_t gid;
        long a, b; /* what A and B are answered after it */
    } steps[] = {
        {"start: 0644, root's", 0, (uid_t)-1, (gid_t)-1, 0, 0},
        {"chmod 0600", 0600, (uid_t)-1, (gid_t)-1, -EACCES, -EACCES},
        {"chown to A", 0, A, (gid_t)-1, 0, -EACCES},
        {"chown to B", 0, B, (gid_t)-1, -EACCES, 0},
        {"chmod 0640, chgrp to A's group", 0640, (uid_t)-1, A, 0, 0},
        {"chgrp to root's group", 0, (uid_t)-1, 0, -EACCES, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        if (s.mode != 0) {
            ASSERT_EQ(chmod(at("p"), s.mode), 0) << orv_sim_printk_log();
        }
        if (s.uid != (uid_t)-1 || s.gid != (gid_t)-1) {
            ASSERT_EQ(chown(at("p"), s.uid, s.gid), 0) << orv_sim_printk_log();
        }
        EXPECT_EQ(may_read(A), s.a);
        EXPECT_EQ(may_read(B), s.b);
    }
}

/* In a sticky directory anyone may make a name, but only the name's
 * owner, the directory's owner or CAP_FOWNER removes or renames it. */
TEST_F(FileSetattr, InAStickyDirectoryOnlyTheOwnersRemoveOrRenameAName)
{
    constexpr unsigned A = 2011, B = 2012;
    ASSERT_EQ(sys_mkdir(um.str(at("sticky")), 0777), 0);
    ASSERT_EQ(chmod(at("sticky"), 01777), 0);
    struct stat st;
    ASSERT_EQ(stat(at("sticky"), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 01777u);
    {
        orv_test_as_user a(A);
        ASSERT_EQ(creat(at("sticky/a"), 0666), 0) << orv_sim_printk_log();
        ASSERT_EQ(creat(at("sticky/a2"), 0666), 0);
    }
    {
        orv_test_as_user b(B);
        EXPECT_EQ(sys_unlink(um.str(at("sticky/a"))), -EPERM);
        EXPECT_EQ(sys_rename(um.str(at("sticky/a")), um.str(at("sticky/b"))), -EPERM);
    }
    ASSERT_EQ(stat(at("sticky/a")), 0) << "still there";
    {
        orv_test_as_user a(A);
        EXPECT_EQ(sys_unlink(um.str(at("sticky/a"))), 0);
    }
    EXPECT_EQ(sys_unlink(um.str(at("sticky/a2"))), 0) << "the directory's owner";
}

/* A change of times alone (a chmod to the mode it has, a touch) on a FIFO
 * and a device node: the node still stats with its type and mode. */
TEST_F(FileSetattr, TimesAloneOnAFifoOrADeviceNodeKeepItsAttributes)
{
    const struct {
        const char *name;
        mode_t type;
    } cases[] = {{"fifo", S_IFIFO}, {"chr", S_IFCHR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sys_mknod(um.str(at(c.name)), (int)(c.type | 0640), c.type == S_IFCHR ? 0x103 : 0), 0)
            << orv_sim_printk_log();
        EXPECT_EQ(chmod(at(c.name), 0640), 0) << orv_sim_printk_log();
        EXPECT_EQ(sys_utimes(um.str(at(c.name)), nullptr), 0) << orv_sim_printk_log();
        struct stat st;
        ASSERT_EQ(stat(at(c.name), &st), 0) << orv_sim_printk_log();
        EXPECT_EQ(st.st_mode, c.type | 0640);
    }
}

TEST_F(FileSetattr, ACWCallbackIsRaisedToRWForTheChangeAndRestoredAfter)
{
    ASSERT_EQ(creat(at("cw")), 0);
    const long fd = sys_open(um.str(at("cw")), O_RDWR | (int)0x80000000, 0);
    ASSERT_GE(fd, 0);
    orv_fs_client_cache_orvnode_t *n = node_at(at("cw"));
    ASSERT_EQ(n->callback.desired_cb_type, ORV_FM_CB_TYPE_CW);
    const sent before = sent::now();
    EXPECT_EQ(truncate(at("cw"), 8192), 0) << orv_sim_printk_log();
    EXPECT_EQ(sent::now().count, before.count + 1);
    EXPECT_EQ(n->callback.desired_cb_type, ORV_FM_CB_TYPE_CW) << "concurrent writers again";
    EXPECT_EQ(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_SETATTR_IN_PROGRESS, 0u);
    sys_close((unsigned)fd);
}

/* A getattr trims the inode's times while other tasks change them: each
 * time a touch sets must be the time its next stat reads, whatever
 * stats run beside it (a trim outside the attributes' lock wrote back
 * the nanoseconds it had read before a change). */
TEST_F(FileSetattr, StressStatsBesideTouchesNeverUndoATimeTheTouchSet)
{
    ASSERT_EQ(creat(at("t"), 0644), 0);
    const char *name = um.str(at("t"));
    auto *st_mine = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    auto *st_other = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    auto *tv = reinterpret_cast<struct timeval *>(um.alloc(2 * sizeof(struct timeval)));
    std::atomic<bool> stop{false};
    std::atomic<long> other_failures{0};
    std::thread statter([&] {
        while (!stop)
            if (sys_newstat(name, st_other) != 0)
                other_failures++;
    });
    const time_t base = time(nullptr) + 100;
    int wrong = 0;
    for (int k = 1; k <= 400 && wrong == 0; k++) {
        tv[0].tv_sec = tv[1].tv_sec = base + k;
        tv[0].tv_usec = tv[1].tv_usec = k;
        ASSERT_EQ(sys_utimes(name, tv), 0) << orv_sim_printk_log();
        ASSERT_EQ(sys_newstat(name, st_mine), 0);
        if (st_mine->st_mtim.tv_sec != base + k || st_mine->st_mtim.tv_nsec != k * 1000L) {
            wrong++;
            ADD_FAILURE() << "touch " << k << " read back as " << st_mine->st_mtim.tv_sec - base << " s "
                          << st_mine->st_mtim.tv_nsec << " ns";
        }
    }
    stop = true;
    statter.join();
    EXPECT_EQ(other_failures.load(), 0);
}

} // namespace
