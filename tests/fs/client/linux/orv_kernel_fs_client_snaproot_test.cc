/* The snapshot root (".snapshot") of a directory of a mounted loopback
 * realm whose realm manager keeps snapshots: listings in buffers of every
 * size, the snapshots that are left out (of another directory, whose map
 * leaves the directory out, whose directory is marked missing), a realm
 * that gives no
 * snapshot information, lookups by name, and the refused changes. */
#include <fcntl.h>

#include "fs/client/linux/orv_kernel_fs_client_snaproot.h"
#include "fs/client/linux/orv_kernel_fs_client_tables.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

constexpr unsigned RM_OP_SNAPSHOT_LIST = 202;
const char snaproot[] = "/mnt_realm/vol1/.snapshot";

class SnapRoot : public MountRealm {
protected:
    struct stat *st = nullptr;

    static void SetUpTestSuite()
    {
        MountRealm::SetUpTestSuite();
        if (realm_process == nullptr)
            return;
        /* Of /vol1, of every directory, of /vol2 only, leaving /vol1 out
         * of its map, and of /vol1 again. */
        for (const char *line : {"snapshot s1 100 /vol1 same", "snapshot s2 200 - same", "snapshot other 300 /vol2 same",
                                 "snapshot nomap 500 /vol1 none", "snapshot s3 600 /vol1 same"})
            EXPECT_EQ(realm_process->command(line), "ok") << line;
    }
    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        ASSERT_EQ(mount(record("realm.rec")), 0) << orv_sim_printk_log();
    }
    void TearDown() override
    {
        if (realm_process != nullptr)
            (void)realm_process->command("rm-refuse " + std::to_string(RM_OP_SNAPSHOT_LIST) + " 1 0");
        MountRealm::TearDown();
    }
    long stat_of(const std::string &p) { return sys_newstat(um.str(p), st); }
};

TEST_F(SnapRoot, AListingGivesEveryValidSnapshotOnceWhateverTheBufferSize)
{
    std::vector<dents_call> whole;
    ASSERT_EQ(listing(snaproot, 4096, &whole), 0);
    ASSERT_EQ(whole.size(), 1u);
    const std::vector<std::string> want = {".", "..", "s1", "s2", "s3"};
    EXPECT_EQ(whole[0].names, want);
    /* Where the listing goes on after each entry: "." 6, ".." 8, snapshot
     * entry i (of all five, the skipped ones counted) (i + 1) x 280, the
     * next entry's beginning. */
    EXPECT_EQ(whole[0].next, (std::vector<long long>{6, 8, 280, 1120, 1400}));
    for (unsigned count : {24u, 48u, 72u}) {
        std::vector<dents_call> calls;
        ASSERT_EQ(listing(snaproot, count, &calls), 0) << count;
        EXPECT_EQ(names_of(calls), want) << count;
        EXPECT_GT(calls.size(), 1u) << count;
    }
}

TEST_F(SnapRoot, ASnapshotWhoseDirectoryIsMarkedMissingIsLeftOut)
{
    ASSERT_EQ(stat_of(std::string(snaproot) + "/s3"), 0);
    struct path p;
    ASSERT_EQ(kern_path((std::string(snaproot) + "/s3").c_str(), 0, &p), 0);
    orv_fs_client_cache_orvnode_t *s3 = orv_kernel_fs_client_orvnode_of(p.dentry->d_inode);
    orv_spinlock_lock(&s3->spinlock);
    s3->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
    orv_spinlock_unlock(&s3->spinlock);
    /* Every snapshot of this realm takes the directory to the same object:
     * marked missing, it is left out of all of them. */
    std::vector<dents_call> calls;
    EXPECT_EQ(listing(snaproot, 4096, &calls), 0);
    EXPECT_EQ(names_of(calls), (std::vector<std::string>{".", ".."}));
    orv_spinlock_lock(&s3->spinlock);
    s3->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_OBJ_INVALID;
    orv_spinlock_unlock(&s3->spinlock);
    path_put(&p);
}

TEST_F(SnapRoot, WithoutSnapshotInformationOnlyTheDotsAreListed)
{
    ASSERT_EQ(realm_process->command("rm-refuse " + std::to_string(RM_OP_SNAPSHOT_LIST) + " 11005 1000"), "ok");
    std::vector<dents_call> calls;
    ASSERT_EQ(listing(snaproot, 4096, &calls), 0);
    EXPECT_EQ(names_of(calls), (std::vector<std::string>{".", ".."}));
}

TEST_F(SnapRoot, ASnapshotNameLeadsToTheDirectoryAsItWasAndOtherNamesAreAbsentEachTime)
{
    ASSERT_EQ(stat_of(std::string(snaproot) + "/s1"), 0);
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    ASSERT_EQ(stat_of(std::string(snaproot) + "/s1/raid0"), 0);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    for (const char *absent : {"nosuch", "other", "nomap"})
        EXPECT_EQ(stat_of(std::string(snaproot) + "/" + absent), -ENOENT) << absent;
    /* The name that was not found stays negative only until looked at. */
    struct path p;
    ASSERT_EQ(kern_path(snaproot, 0, &p), 0);
    struct qstr q;
    q.name = reinterpret_cast<const unsigned char *>("nosuch");
    q.len = 6;
    q.hash = full_name_hash(q.name, q.len);
    struct dentry *neg = d_lookup(p.dentry, &q);
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->d_inode, nullptr);
    EXPECT_EQ(neg->d_op, &orv_kernel_fs_client_snapshot_common_dops);
    EXPECT_EQ(neg->d_op->d_revalidate(neg, nullptr), 0);
    dput(neg);
    q.name = reinterpret_cast<const unsigned char *>("s1");
    q.len = 2;
    q.hash = full_name_hash(q.name, q.len);
    struct dentry *pos = d_lookup(p.dentry, &q);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->d_op->d_revalidate(pos, nullptr), 1);
    dput(pos);
    path_put(&p);
    EXPECT_EQ(stat_of(std::string(snaproot) + "/" + std::string(64, 'n')), -ENAMETOOLONG);
}

/* A snapshot name that fills its field (the tag and 63 characters, no
 * terminator) lists as the field holds it, read no further (the record's
 * description follows it). */
class SnapRootFullName : public MountRealm {
protected:
    static void SetUpTestSuite()
    {
        MountRealm::SetUpTestSuite();
        if (realm_process != nullptr) {
            EXPECT_EQ(realm_process->command("snapshot " + std::string(63, 'f') + " 100 /vol1 same described"), "ok");
        }
    }
    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(mount(record("realm.rec")), 0) << orv_sim_printk_log();
    }
};

TEST_F(SnapRootFullName, ItListsAsTheFieldHoldsIt)
{
    std::vector<dents_call> calls;
    ASSERT_EQ(listing(snaproot, 4096, &calls), 0);
    EXPECT_EQ(names_of(calls), (std::vector<std::string>{".", "..", std::string(63, 'f')}));
}

/* The name that fills the field is looked up as it is listed (its tagged
 * form has no room left for a terminator); a name one character shorter,
 * a prefix of it, is none. */
TEST_F(SnapRootFullName, ThatNameLeadsToTheDirectoryAndItsPrefixToNothing)
{
    auto *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    const std::string full = std::string(snaproot) + "/" + std::string(63, 'f');
    ASSERT_EQ(sys_newstat(um.str(full), st), 0);
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_EQ(sys_newstat(um.str(full.substr(0, full.size() - 1)), st), -ENOENT);
}

/* A snapshot whose map takes the directory to objects of its own: the
 * directory it leads to lies in the snapshot, and takes no change of
 * mode, owner or times (they were made on the inode before). */
class SnapRootOwnObjects : public MountRealm {
protected:
    static void SetUpTestSuite()
    {
        MountRealm::SetUpTestSuite();
        if (realm_process != nullptr) {
            EXPECT_EQ(realm_process->command("snapshot old 100 /vol1 gone"), "ok");
        }
    }
    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(mount(record("realm.rec")), 0) << orv_sim_printk_log();
    }
};

TEST_F(SnapRootOwnObjects, ItsDirectoryTakesNoAttributeChange)
{
    auto *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    const std::string old = std::string(snaproot) + "/old";
    ASSERT_EQ(sys_newstat(um.str(old), st), 0);
    ASSERT_TRUE(S_ISDIR(st->st_mode));
    const struct stat before = *st;
    struct path p;
    ASSERT_EQ(kern_path(old.c_str(), 0, &p), 0);
    EXPECT_EQ(orv_kernel_fs_client_orvnode_of(p.dentry->d_inode)->in_snapshot, 1);
    path_put(&p);
    EXPECT_EQ(sys_chmod(um.str(old), 0700), -EROFS);
    EXPECT_EQ(sys_chown(um.str(old), 5, 5), -EROFS);
    EXPECT_EQ(sys_utimensat(AT_FDCWD, um.str(old), nullptr, 0), -EROFS);
    ASSERT_EQ(sys_newstat(um.str(old), st), 0);
    EXPECT_EQ(st->st_mode, before.st_mode);
    EXPECT_EQ(st->st_uid, before.st_uid);
    EXPECT_EQ(st->st_mtime, before.st_mtime);
}

TEST_F(SnapRoot, NothingCanBeWrittenThere)
{
    EXPECT_EQ(sys_access(um.str(snaproot), W_OK), -EROFS);
    EXPECT_EQ(sys_access(um.str(snaproot), R_OK | X_OK), 0);
    const std::string fresh = std::string(snaproot) + "/fresh";
    EXPECT_EQ(sys_mkdir(um.str(fresh), 0755), -EROFS);
    EXPECT_EQ(sys_open(um.str(fresh), O_CREAT | O_WRONLY, 0644), -EROFS);
    EXPECT_EQ(sys_rename(um.str(std::string(snaproot) + "/s1"), um.str(fresh)), -EROFS);
}

} // namespace
