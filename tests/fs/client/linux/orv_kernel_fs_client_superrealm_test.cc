/* The super-realm root of a global mount of the loopback realm, whose
 * realm managers also answer to the names B and C: the default realm's
 * name put there by the mount, realms acquired by lookup, listings in
 * small buffers and resumed at a slot, the root's attributes, names too
 * long to be a realm's, an unreachable realm's 5 seconds of absence on
 * the stand-in's wall clock, a realm released while it is listed, and
 * the refused changes. */
#include <fcntl.h>

#include <sstream>

#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_superrealm.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

const std::string name49(49, 'r');  /* the longest realm name */
const char unreachable[] = "U";     /* configured, its realm managers refuse it */

class SuperRealm : public MountRealm {
protected:
    struct stat *st = nullptr;

    static void SetUpTestSuite()
    {
        MountRealm::SetUpTestSuite();
        if (realm_process == nullptr)
            return;
        for (const char *line : {"realm-name B", "realm-name C", "refuse-root-name U 6764"})
            EXPECT_EQ(realm_process->command(line), "ok") << line;
    }
    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        /* Realms the bind cache does not know are asked of the default
         * realm's managers. */
        ASSERT_EQ(mount(record("global.rec")), 0) << orv_sim_printk_log();
    }
    void TearDown() override
    {
        orv_sim_set_wallclock(false, 0, 0);
        MountRealm::TearDown();
    }
    std::string at(const std::string &rel) const { return "/mnt_global" + rel; }
    long stat_of(const std::string &rel) { return sys_newstat(um.str(at(rel)), st); }
    int rm_roots() { return atoi(realm_process->command("rm-roots").c_str()); }
    struct dentry *cached(const std::string &name)
    {
        struct dentry *root = nullptr;
        for (auto *m : orv_fs_client_llapi_realm_mountpoints)
            if (m != nullptr && m->sys_mount != nullptr)
                root = static_cast<struct super_block *>(m->sys_mount)->s_root;
        if (root == nullptr)
            return nullptr;
        struct qstr q;
        q.name = reinterpret_cast<const unsigned char *>(name.c_str());
        q.len = (unsigned)name.size();
        q.hash = full_name_hash(q.name, q.len);
        return d_lookup(root, &q);
    }
};

TEST_F(SuperRealm, TheMountPutsTheDefaultRealmsNameThereForGood)
{
    struct dentry *a = cached("A");
    ASSERT_NE(a, nullptr) << "no lookup needed";
    ASSERT_NE(a->d_inode, nullptr);
    EXPECT_EQ(a->d_time, ORV_KERNEL_FS_CLIENT_SUPERREALM_ACQUIRED);
    dput(a);
    const int before = rm_roots();
    ASSERT_EQ(stat_of("/A/vol1"), 0);
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    EXPECT_EQ(rm_roots(), before) << "answered from the name the mount made";
}

TEST_F(SuperRealm, ListingsGiveTheDotsThenEveryRealmOnceAndResumeAtASlot)
{
    ASSERT_EQ(stat_of("/B"), 0);
    ASSERT_EQ(stat_of("/C"), 0);
    std::vector<dents_call> whole;
    ASSERT_EQ(listing(at(""), 4096, &whole), 0);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].names, (std::vector<std::string>{".", "..", "A", "B", "C"}));
    EXPECT_EQ(whole[0].inos[0], 2u);
    EXPECT_EQ(whole[0].inos[1], 2u);
    /* Room for two entries a call: the dots alone first. */
    std::vector<dents_call> small;
    ASSERT_EQ(listing(at(""), 48, &small), 0);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small[0].names, (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(small[1].names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(small[2].names, (std::vector<std::string>{"C"}));
    /* A listing resumed at a slot continues with the realm after the one
     * the slot before it showed. */
    const std::vector<std::string> realms = {"A", "B", "C"};
    for (int slot : {2, 3, 4, 5}) {
        std::vector<dents_call> rest;
        ASSERT_EQ(listing(at(""), 4096, &rest, (loff_t)slot * ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT), 0) << slot;
        EXPECT_EQ(names_of(rest), std::vector<std::string>(realms.begin() + (slot - 2), realms.end())) << slot;
    }
}

/* A lookup whose realm could not be acquired used up a realm id: the
 * realms after it have ids above their places in the listing. Listings
 * in small buffers, and listings resumed at the position after any
 * entry, still give every realm once. */
TEST_F(SuperRealm, ListingsAfterAFailedLookupGiveEveryRealmOnce)
{
    ASSERT_EQ(stat_of(std::string("/") + unreachable), -ENOENT);
    ASSERT_EQ(stat_of("/B"), 0);
    ASSERT_EQ(stat_of("/C"), 0);
    const std::vector<std::string> all = {".", "..", "A", "B", "C"};
    std::vector<dents_call> small;
    ASSERT_EQ(listing(at(""), 48, &small), 0);
    EXPECT_EQ(names_of(small), all);
    std::vector<long long> after;
    for (const auto &c : small)
        after.insert(after.end(), c.next.begin(), c.next.end());
    ASSERT_EQ(after.size(), all.size());
    for (size_t k = 1; k < after.size(); k++) {
        std::vector<dents_call> rest;
        ASSERT_EQ(listing(at(""), 4096, &rest, (loff_t)after[k - 1]), 0) << k;
        EXPECT_EQ(names_of(rest), std::vector<std::string>(all.begin() + (long)k, all.end())) << k;
    }
}

TEST_F(SuperRealm, TheRootIsAReadOnlyDirectorySizedForItsRealms)
{
    ASSERT_EQ(stat_of("/B"), 0);
    ASSERT_EQ(stat_of("/C"), 0);
    ASSERT_EQ(stat_of(""), 0);
    EXPECT_EQ(st->st_mode, (mode_t)(S_IFDIR | 0555));
    EXPECT_EQ(st->st_nlink, 5u);
    EXPECT_EQ(st->st_size, 4096);
    EXPECT_EQ(st->st_uid, 0u);
    EXPECT_EQ(st->st_gid, 0u);
    EXPECT_EQ(st->st_mtime, st->st_ctime);
    /* Any name the realm managers answer is a realm (or a link to one):
     * the changes are tried on one that is absent. */
    const std::string absent = at(std::string("/") + unreachable);
    EXPECT_EQ(sys_mkdir(um.str(absent), 0755), -EROFS);
    EXPECT_EQ(sys_open(um.str(absent), O_CREAT | O_WRONLY, 0644), -EROFS);
    EXPECT_EQ(sys_symlink(um.str("A"), um.str(absent)), -EROFS);
    EXPECT_EQ(sys_rename(um.str(at("/B")), um.str(at("/Z"))), -EROFS);
    EXPECT_EQ(sys_access(um.str(at("")), W_OK), -EROFS);
    EXPECT_EQ(sys_access(um.str(at("")), R_OK | X_OK), 0);
}

TEST_F(SuperRealm, ANameOf49BytesIsAskedForAndOneOf50IsNoRealmAtOnce)
{
    int before = rm_roots();
    EXPECT_EQ(stat_of("/" + name49), 0);
    EXPECT_GT(rm_roots(), before) << "the realm manager was asked";
    /* It answered with realm A's name: the name is a read-only link to
     * it, whose target comes without a terminator like any link's. */
    ASSERT_EQ(sys_newlstat(um.str(at("/" + name49)), st), 0);
    EXPECT_TRUE(S_ISLNK(st->st_mode));
    char *target = um.alloc(64);
    memset(target, 'X', 64);
    ASSERT_EQ(sys_readlink(um.str(at("/" + name49)), target, 64), 1);
    EXPECT_EQ(std::string(target, 2), "AX");
    before = rm_roots();
    EXPECT_EQ(stat_of("/" + name49 + "s"), -ENOENT);
    EXPECT_EQ(rm_roots(), before);
}

TEST_F(SuperRealm, AnUnreachableRealmIsAbsentForFiveSecondsThenAskedForAgain)
{
    const long start = (long)get_seconds();
    orv_sim_set_wallclock(true, start, 0);
    int before = rm_roots();
    EXPECT_EQ(stat_of(std::string("/") + unreachable), -ENOENT);
    const int first = rm_roots();
    EXPECT_GT(first, before);
    orv_sim_set_wallclock(true, start + ORV_KERNEL_FS_CLIENT_SUPERREALM_NEGATIVE_SECS - 1, 0);
    EXPECT_EQ(stat_of(std::string("/") + unreachable), -ENOENT);
    EXPECT_EQ(rm_roots(), first) << "no new attempt inside the 5 seconds";
    orv_sim_set_wallclock(true, start + ORV_KERNEL_FS_CLIENT_SUPERREALM_NEGATIVE_SECS, 0);
    EXPECT_EQ(stat_of(std::string("/") + unreachable), -ENOENT);
    EXPECT_GT(rm_roots(), first) << "tried again after them";
}

/* Without any realm known (the client core running, nothing mounted):
 * the dots alone, both inode 2. */
class SuperRealmEmpty : public MountTest {};

struct dent {
    std::string name;
    loff_t pos;
    u64 ino;
    unsigned type;
};
int collect(void *to, const char *name, int len, loff_t pos, u64 ino, unsigned type)
{
    static_cast<std::vector<dent> *>(to)->push_back({std::string(name, (size_t)len), pos, ino, type});
    return 0;
}

TEST_F(SuperRealmEmpty, ListsOnlyTheDotsBothOfInode2)
{
    hold();
    ASSERT_EQ(orv_fs_client_llapi_realm_count_entries(), 0u);
    struct file f{};
    std::vector<dent> got;
    EXPECT_EQ(orv_kernel_fs_client_superrealm_fops_readdir(&f, &got, collect), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, ".");
    EXPECT_EQ(got[1].name, "..");
    for (const dent &d : got) {
        EXPECT_EQ(d.ino, 2u) << d.name;
        EXPECT_EQ(d.type, 4u) << d.name;
    }
    EXPECT_EQ(got[1].pos, (loff_t)ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT);
    EXPECT_EQ(f.f_pos, (loff_t)2 * ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT);
    got.clear();
    EXPECT_EQ(orv_kernel_fs_client_superrealm_fops_readdir(&f, &got, collect), 0);
    EXPECT_TRUE(got.empty()) << "the end";
}

/* A realm whose last use is released while a listing is between finding
 * it and passing it on is listed as it was found: its entry may be freed
 * by then, so the listing reads nothing of it after the lookup. */
orv_fs_client_llapi_realm_t *released_while_listed = nullptr;
orv_uint32_t released_id = 0;

TEST_F(SuperRealm, ARealmReleasedWhileListedIsListedAsItWasFound)
{
    orv_fs_client_llapi_realm_mountpoint_t *mp = nullptr;
    for (auto *m : orv_fs_client_llapi_realm_mountpoints)
        if (m != nullptr && m->sys_mount != nullptr)
            mp = m;
    ASSERT_NE(mp, nullptr);
    /* B acquired by the client core alone, as a lookup would (the realm
     * is not yet in the bind cache): this use is its only one. */
    orv_fs_client_llapi_pathname_t *path = nullptr;
    ASSERT_EQ(orv_fs_client_llapi_pathname_create("B", &path), ORV_OK);
    ASSERT_EQ(orv_fs_client_llapi_pathname_unicodize_ascii_ext(path, 255), ORV_OK);
    orv_fs_client_llapi_realm_t *b = nullptr;
    const orv_status_t rc =
        orv_fs_client_llapi_realm_acquire(path, mp, nullptr, ORV_FS_CLIENT_LLAPI_REALM_ACQUIRE_BINDCACHE_CFG,
                                          nullptr, nullptr, nullptr, nullptr, &b);
    orv_fs_client_llapi_pathname_destroy(&path);
    ASSERT_EQ(rc, ORV_OK) << orv_sim_printk_log();
    ASSERT_EQ(orv_fs_client_llapi_realm_count_entries(), 2u);
    const u64 b_ino = (u64)(((orv_uint32_t)b->root_obj_id.obj_id) ^ b->root_obj_id.grp_id);
    released_while_listed = b;
    released_id = b->unique_id;
    orv_kernel_fs_client_superrealm_readdir_hook = [](orv_uint32_t id) {
        if (id == released_id)
            orv_fs_client_llapi_realm_release(&released_while_listed);
    };
    struct file f{};
    std::vector<dent> got;
    const int listed = orv_kernel_fs_client_superrealm_fops_readdir(&f, &got, collect);
    orv_kernel_fs_client_superrealm_readdir_hook = nullptr;
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(released_while_listed, nullptr) << "the hook released B";
    EXPECT_EQ(orv_fs_client_llapi_realm_count_entries(), 1u) << "B's entry went with its last use";
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].name, "A");
    EXPECT_EQ(got[3].name, "B");
    EXPECT_EQ(got[3].ino, b_ino);
    EXPECT_EQ(got[3].pos, (loff_t)3 * ORV_KERNEL_FS_CLIENT_SUPERREALM_SLOT);
}

} // namespace
