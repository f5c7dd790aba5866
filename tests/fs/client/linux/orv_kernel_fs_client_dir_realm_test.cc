/* Directory lookup, revalidation and listing over a mounted loopback
 * realm, through the stand-in's system calls, counting the file managers'
 * requests: names answered from the cache within their expiry, looked up
 * again after it, the resolver's choice, ".snapshot", listings with small
 * buffers and their positions, and directory fsync. */
#include <fcntl.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_snapshot.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

struct fm_counts {
    unsigned lookups = 0, readdirs = 0, checks = 0;
    unsigned long long flags = 0;
};

class DirRealm : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    struct stat *st = nullptr;
    char *dents = nullptr;
    static constexpr unsigned DENTS = 8192;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        dents = um.alloc(DENTS);
    }
    void mount_realm(unsigned long long threshold = 1 << 20, bool force_fm_readdir = false)
    {
        rec = record("realm.rec", [threshold, force_fm_readdir](orv_mount_data_block_t *r) {
            r->dir_caching_threshold = threshold;
            r->force_fm_readdir = force_fm_readdir ? 1 : 0;
        });
        ASSERT_EQ(mount(rec), 0);
    }
    std::string at(const std::string &rel) const { return std::string(rec.mount_path) + rel; }
    long stat_of(const std::string &rel) { return sys_newstat(um.str(at(rel)), st); }
    fm_counts counts()
    {
        fm_counts c;
        std::istringstream in(realm_process->command("counts"));
        std::string w;
        in >> w >> c.lookups >> w >> c.readdirs >> w >> c.checks >> w >> c.flags;
        return c;
    }
    void change(const std::string &cmd, const std::string &path)
    {
        ASSERT_EQ(realm_process->command(cmd + " " + path), "ok") << cmd << " " << path;
    }
    /* Realm commands sent when the scope ends, whatever failed before:
     * the realm process outlives the test. */
    struct undo {
        std::vector<std::string> lines;
        ~undo()
        {
            for (const std::string &l : lines)
                (void)realm_process->command(l);
        }
    };
    /* The orvnode of a path's inode (stat first makes it cached). */
    orv_fs_client_cache_orvnode_t *node_at(const std::string &rel)
    {
        return node_of(cached(rel));
    }
    /* Every name of a directory from an open descriptor, reading count
     * bytes at a time: names in listing order, or the first error. */
    long list_fd(long fd, unsigned count, std::vector<std::string> *names,
                 std::map<std::string, unsigned long> *inos = nullptr, int calls = -1)
    {
        long n = 0;
        while (calls-- != 0 && (n = sys_getdents64((unsigned)fd, dents, count)) > 0) {
            for (long off = 0; off < n;) {
                const char *r = dents + off;
                unsigned long ino;
                unsigned short reclen;
                memcpy(&ino, r, 8);
                memcpy(&reclen, r + 16, 2);
                const std::string name(r + 19);
                names->push_back(name);
                if (inos != nullptr)
                    (*inos)[name] = ino;
                off += reclen;
            }
        }
        return n < 0 ? n : 0;
    }
    long open_dir(const std::string &rel) { return sys_open(um.str(at(rel)), O_RDONLY | O_DIRECTORY, 0); }
    long list(const std::string &rel, unsigned count, std::vector<std::string> *names,
              std::map<std::string, unsigned long> *inos = nullptr)
    {
        const long fd = open_dir(rel);
        if (fd < 0)
            return fd;
        const long rc = list_fd(fd, count, names, inos);
        sys_close((unsigned)fd);
        return rc;
    }
    /* The name's expiry has passed. */
    static void expire(struct dentry *d)
    {
        spin_lock(&d->d_lock);
        d->d_time = 1;
        spin_unlock(&d->d_lock);
    }
};

TEST_F(DirRealm, ANameIsTrustedUntilItsExpiryThenAskedOnceAndDroppedWhenItNamesAnotherObject)
{
    mount_realm(1); /* every name at the file manager */
    ASSERT_EQ(stat_of("/vol1/raid1"), 0);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    const unsigned long ino = st->st_ino;
    const fm_counts first = counts();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(stat_of("/vol1/raid1"), 0);
    EXPECT_EQ(counts().lookups, first.lookups) << "inside the expiry nothing is asked";

    /* After it: one lookup; the same object keeps its dentry, whose
     * expiry moves on to the callback's. */
    struct dentry *d = cached("/vol1/raid1");
    ASSERT_NE(d, nullptr);
    orv_fs_client_cache_orvnode_t *obj = orv_kernel_fs_client_orvnode_of(d->d_inode);
    expire(d);
    ASSERT_EQ(stat_of("/vol1/raid1"), 0);
    EXPECT_EQ(counts().lookups, first.lookups + 1);
    EXPECT_EQ(st->st_ino, ino);
    EXPECT_FALSE(d_unhashed(d));
    EXPECT_EQ(d->d_time, (unsigned long)obj->callback.cb_exp_time.ts_sec);
    EXPECT_GT(d->d_time, 1ul);

    /* The name now names another object: the dentry fails and is
     * unhashed, and the lookup that follows finds the new object. */
    change("relink", "/vol1/raid1");
    expire(d);
    ASSERT_EQ(stat_of("/vol1/raid1"), 0);
    EXPECT_TRUE(d_unhashed(d));
    EXPECT_EQ(counts().lookups, first.lookups + 3) << "the revalidation's, then the lookup's";
    EXPECT_NE(st->st_ino, ino);
    dput(d);
    ASSERT_EQ(umount(rec), 0);
}

TEST_F(DirRealm, ANegativeNameLivesAsItsDirectorysCallbackAllows)
{
    mount_realm();
    ASSERT_EQ(stat_of("/vol2/absent"), -ENOENT);
    struct dentry *d = cached("/vol2/absent");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->d_inode, nullptr);
    orv_fs_client_cache_orvnode_t *dir = node_at("/vol2");
    ASSERT_NE(dir, nullptr);
    const fm_counts before = counts();
    ASSERT_EQ(stat_of("/vol2/absent"), -ENOENT);
    if (dir->callback.cb_type == ORV_FM_CB_TYPE_RO) {
        struct dentry *parent = cached("/vol2");
        EXPECT_EQ(d->d_time, parent->d_time) << "as long as the directory's own name";
        dput(parent);
        EXPECT_EQ(counts().lookups, before.lookups);
    } else {
        EXPECT_NE(d->d_flags.load() & ORV_DCACHE_NO_EXPIRY, 0u) << dir->callback.cb_type;
        EXPECT_EQ(d->d_time, 0ul);
        EXPECT_EQ(counts().lookups, before.lookups + 1) << "asked every use";
        /* So a name made elsewhere is seen at once. */
        change("add", "/vol2/absent");
        EXPECT_EQ(stat_of("/vol2/absent"), 0);
    }
    dput(d);
    ASSERT_EQ(umount(rec), 0);
}

TEST_F(DirRealm, BelowTheThresholdANameIsSearchedOnTheClientAtItTheLookupCarriesTheLargeFlag)
{
    struct {
        unsigned long long threshold;
        bool at_fm;
    } cases[] = {{1 << 20, false}, {1, true}};
    for (const auto &c : cases) {
        mount_realm(c.threshold);
        ASSERT_EQ(stat_of("/vol1"), 0);
        orv_fs_client_cache_orvnode_t *dir = node_at("/vol1");
        ASSERT_NE(dir, nullptr);
        const orv_uint32_t cb = dir->callback.cb_type;
        const fm_counts before = counts();
        ASSERT_EQ(stat_of("/vol1/raid0"), 0) << c.threshold;
        const fm_counts after = counts();
        if (c.at_fm) {
            EXPECT_EQ(after.lookups, before.lookups + 1) << c.threshold;
            EXPECT_EQ(after.flags, 0x104u) << c.threshold;
        } else if (cb == ORV_FM_CB_TYPE_EX || cb == ORV_FM_CB_TYPE_RO) {
            EXPECT_EQ(after.lookups, before.lookups) << "searched on the client";
        }
        ASSERT_EQ(umount(rec), 0);
    }
}

TEST_F(DirRealm, SnapshotIsTheSnapshotRootOutsideTheRootVolumeAndAnOrdinaryNameInIt)
{
    mount_realm(1); /* names asked at the file manager */
    ASSERT_EQ(stat_of("/vol1"), 0);
    const unsigned long vol1 = st->st_ino;
    fm_counts before = counts();
    EXPECT_EQ(stat_of("/.snapshot"), -ENOENT) << "the root volume has no such name";
    EXPECT_EQ(counts().lookups, before.lookups + 1) << "an ordinary name";
    before = counts();
    ASSERT_EQ(stat_of("/vol1/.snapshot"), 0);
    EXPECT_EQ(counts().lookups, before.lookups) << "not asked by name";
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_NE(st->st_ino, vol1);
    /* The root's acquisition loads the realm's snapshot list in the
     * background: the unmount waits for it here (a get of the same list
     * waits for the load in flight). */
    orv_fs_client_cache_orvnode_t *dir = node_at("/vol1");
    ASSERT_NE(dir, nullptr);
    orv_fs_client_snapinfo_t *info = nullptr;
    if (orv_fs_client_llapi_snapshot_snapinfo_get(dir, nullptr, nullptr, nullptr, &info) == ORV_OK)
        orv_fs_client_llapi_snapshot_snapinfo_release(info);
    ASSERT_EQ(umount(rec), 0);
}

TEST_F(DirRealm, AListingGivesTheDotsThenEveryNameOnceWhateverTheBufferSize)
{
    mount_realm();
    std::vector<std::string> whole;
    std::map<std::string, unsigned long> inos;
    ASSERT_EQ(list("/vol1", DENTS, &whole, &inos), 0);
    ASSERT_GE(whole.size(), 4u);
    EXPECT_EQ(whole[0], ".");
    EXPECT_EQ(whole[1], "..");
    EXPECT_NE(std::find(whole.begin(), whole.end(), "raid0"), whole.end());
    ASSERT_EQ(stat_of(""), 0);
    EXPECT_EQ(inos[".."], st->st_ino) << "the parent's inode number";
    ASSERT_EQ(stat_of("/vol1"), 0);
    EXPECT_EQ(inos["."], st->st_ino);
    for (unsigned count : {40u, 64u, 200u}) {
        std::vector<std::string> small;
        ASSERT_EQ(list("/vol1", count, &small), 0) << count;
        EXPECT_EQ(small, whole) << count;
    }
    EXPECT_EQ(std::set<std::string>(whole.begin(), whole.end()).size(), whole.size());
    ASSERT_EQ(umount(rec), 0);
}

TEST_F(DirRealm, ListingPositionsStepThroughTheDotsToTheEntries)
{
    mount_realm();
    std::vector<std::string> whole;
    ASSERT_EQ(list("/vol1", DENTS, &whole), 0);
    const long fd = open_dir("/vol1");
    ASSERT_GE(fd, 0);
    /* Room for "." only (a 24-byte record): the position is 6 after it. */
    std::vector<std::string> names;
    ASSERT_EQ(list_fd(fd, 24, &names, nullptr, 1), 0);
    EXPECT_EQ(names, std::vector<std::string>{"."});
    EXPECT_EQ(sys_lseek((unsigned)fd, 0, SEEK_CUR), 6);
    names.clear();
    ASSERT_EQ(list_fd(fd, DENTS, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>(whole.begin() + 1, whole.end())) << "on from \"..\"";
    /* Position 7: "..", then the entries from the first. */
    EXPECT_EQ(sys_lseek((unsigned)fd, 7, SEEK_SET), 7);
    names.clear();
    ASSERT_EQ(list_fd(fd, DENTS, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>(whole.begin() + 1, whole.end()));
    EXPECT_EQ(sys_fsync((unsigned)fd), 0) << "a directory's fsync answers 0";
    sys_close((unsigned)fd);
    ASSERT_EQ(umount(rec), 0);
}

TEST_F(DirRealm, ADeletedDirectoryListsNothing)
{
    mount_realm();
    const long fd = open_dir("/vol1/raid0.d");
    ASSERT_GE(fd, 0);
    struct file *file = fget((unsigned)fd);
    ASSERT_NE(file, nullptr);
    orv_fs_client_cache_orvnode_t *dir = orv_kernel_fs_client_orvnode_of(file->f_path.dentry->d_inode);
    fput(file);
    orv_spinlock_lock(&dir->spinlock);
    dir->sys_specific.flags |= ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED;
    orv_spinlock_unlock(&dir->spinlock);
    std::vector<std::string> names;
    EXPECT_EQ(list_fd(fd, DENTS, &names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(sys_newstat(um.str(at("/vol1/raid0.d/x")), st), -ENOENT) << "nor looks anything up";
    orv_spinlock_lock(&dir->spinlock);
    dir->sys_specific.flags &= ~ORV_KERNEL_FS_CLIENT_ORVNODE_SYS_DELETED;
    orv_spinlock_unlock(&dir->spinlock);
    sys_close((unsigned)fd);
    ASSERT_EQ(umount(rec), 0);
}

/* A stored directory object that does not parse: one check at the file
 * manager and one retry there, for a lookup (flags 48) and for a listing
 * (flags 80), each on a mount of its own. */
TEST_F(DirRealm, AnUnparsableDirectoryIsCheckedOnceAndTheCallRetriedAtTheFileManager)
{
    change("corrupt", "/vol2");
    mount_realm();
    fm_counts before = counts();
    EXPECT_EQ(stat_of("/vol2/raid0"), 0);
    fm_counts after = counts();
    EXPECT_EQ(after.checks, before.checks + 1);
    EXPECT_EQ(after.lookups, before.lookups + 1) << "the retry of raid0 (the root is searched here)";
    ASSERT_EQ(umount(rec), 0);

    /* Each getdents call that parses the damage checks once and lists the
     * rest through the file manager. */
    mount_realm();
    before = counts();
    std::vector<std::string> names;
    EXPECT_EQ(list("/vol2", DENTS, &names), 0);
    EXPECT_NE(std::find(names.begin(), names.end(), "raid0"), names.end());
    after = counts();
    EXPECT_GE(after.checks, before.checks + 1);
    EXPECT_GE(after.readdirs, before.readdirs + 1);
    change("repair", "/vol2");
    ASSERT_EQ(umount(rec), 0);
}

/* The file managers' answers a call must survive or report, each given
 * once (or twice) on a mount of its own: a stat of DIR/raid0 or a single
 * getdents of DIR, and the requests it took. */
TEST_F(DirRealm, AFileManagersRefusalIsRetriedAsItsStatusAsks)
{
    const struct {
        const char *what;
        const char *before_mount; /* a realm command, or "" */
        unsigned long long threshold;
        bool force_fm_readdir;
        const char *dir, *refusal; /* "OP STATUS COUNT" */
        bool listing;
        long result;
        fm_counts delta; /* lookups, readdirs, checks */
    } cases[] = {
        {"6522 from the lookup: once more at the file manager", "", 1, false, "/vol1", "lookup 6522 1", false, 0,
         {2, 0, 0}},
        {"6522 twice: retried each time", "", 1, false, "/vol1", "lookup 6522 2", false, 0, {3, 0, 0}},
        {"36 from the lookup's retry after the check: EIO", "corrupt /vol2", 1 << 20, false, "/vol2",
         "lookup 36 1", false, -EIO, {1, 0, 1}},
        {"36 at the file manager, twice: one check, then EIO", "", 1, false, "/vol1", "lookup 36 2", false, -EIO,
         {2, 0, 1}},
        {"36 from the listing's retry after the check: EIO", "corrupt /vol2", 1 << 20, false, "/vol2",
         "readdir 36 1", true, -EIO, {0, 1, 1}},
        {"15026 from the listing: the client's own parse", "", 1 << 20, true, "/vol1", "readdir 15026 1", true, 0,
         {0, 1, 0}},
        {"15026 over a format this client cannot parse: EPROTONOSUPPORT", "dir-version 3", 1 << 20, false, "/vol1",
         "readdir 15026 1", true, -EPROTONOSUPPORT, {0, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string op = std::string(c.refusal).substr(0, std::string(c.refusal).find(' '));
        undo u;
        u.lines = {"repair /vol2", "dir-version 1", std::string("refuse ") + c.dir + " " + op + " 1 0"};
        if (*c.before_mount != 0) {
            ASSERT_EQ(realm_process->command(c.before_mount), "ok");
        }
        mount_realm(c.threshold, c.force_fm_readdir);
        ASSERT_EQ(stat_of(c.dir), 0);
        ASSERT_EQ(realm_process->command(std::string("refuse ") + c.dir + " " + c.refusal), "ok");
        const fm_counts before = counts();
        std::vector<std::string> names;
        if (c.listing) {
            /* From the first entry: an error after the dots would be
             * hidden behind them (getdents answers what it filled). */
            const long fd = open_dir(c.dir);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(sys_lseek((unsigned)fd, 8, SEEK_SET), 8);
            EXPECT_EQ(list_fd(fd, DENTS, &names, nullptr, 1), c.result);
            sys_close((unsigned)fd);
        } else {
            EXPECT_EQ(stat_of(std::string(c.dir) + "/raid0"), c.result);
        }
        const fm_counts after = counts();
        EXPECT_EQ(after.lookups - before.lookups, c.delta.lookups);
        EXPECT_EQ(after.readdirs - before.readdirs, c.delta.readdirs);
        EXPECT_EQ(after.checks - before.checks, c.delta.checks);
        if (c.listing && c.result == 0) {
            EXPECT_NE(std::find(names.begin(), names.end(), "raid0"), names.end());
        }
        ASSERT_EQ(umount(rec), 0);
    }
}

/* Under a directory held other than RO, a negative name
 * is not kept: every use asks again, so a name made elsewhere is seen at
 * once. */
TEST_F(DirRealm, ANegativeNameUnderADirectoryNotHeldReadOnlyIsAskedEveryUse)
{
    const struct {
        int granted;
        const char *name;
    } cases[] = {{ORV_FM_CB_TYPE_EX, "absent-ex"}, {ORV_FM_CB_TYPE_NC, "absent-nc"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/vol2/") + c.name;
        undo u;
        u.lines = {"dir-callback -1", "remove " + path};
        change("dir-callback", std::to_string(c.granted));
        mount_realm(1); /* every name at the file manager */
        ASSERT_EQ(stat_of("/vol2"), 0);
        orv_fs_client_cache_orvnode_t *dir = node_at("/vol2");
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->callback.cb_type, (orv_uint32_t)c.granted);
        ASSERT_EQ(stat_of(path), -ENOENT);
        struct dentry *d = cached(path);
        EXPECT_EQ(d, nullptr) << "the negative name goes once unused";
        if (d != nullptr)
            dput(d);
        const fm_counts before = counts();
        ASSERT_EQ(stat_of(path), -ENOENT);
        EXPECT_EQ(counts().lookups, before.lookups + 1) << "asked again";
        change("add", path);
        EXPECT_EQ(stat_of(path), 0);
        ASSERT_EQ(umount(rec), 0);
    }
}

/* A directory whose name no longer holds stays in the cache while
 * something is mounted on it (the mount is marked on the dentry alone:
 * the revalidation is asked directly, not through a walk into it). */
TEST_F(DirRealm, ADirectoryThatFailsRevalidationStaysWhileSomethingIsMountedOnIt)
{
    const struct {
        const char *path;
        bool mounted;
    } cases[] = {{"/vol2/raid1.d", true}, {"/vol2/raid5.d", false}};
    mount_realm(1); /* every name at the file manager */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(stat_of(c.path), 0);
        struct dentry *d = cached(c.path);
        ASSERT_NE(d, nullptr);
        change("remove", c.path);
        expire(d);
        if (c.mounted)
            d->d_mounted++;
        const fm_counts before = counts();
        EXPECT_EQ(orv_kernel_fs_client_common_dops_revalidate(d, nullptr), c.mounted ? 1 : 0);
        EXPECT_EQ(counts().lookups, before.lookups + 1) << "asked, and the name is gone";
        EXPECT_EQ(d_unhashed(d), !c.mounted);
        if (c.mounted)
            d->d_mounted--;
        dput(d);
    }
    ASSERT_EQ(umount(rec), 0);
}

} // namespace
