/* The VFS stand-in's caches and mounts where the conformance table does
 * not reach: revalidation, stored hashes, d_delete and shrinks, d_move,
 * the inode cache's finds and last references, shared super blocks, busy
 * unmounts, pinned file-system types and per-task descriptor tables. */
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/kernel/orv_sim_vfs_test_util.h"

namespace {

/* A fresh volume of the reference file system at /<name>, unmounted (and
 * its caches checked) at the end. */
class VfsCache : public ::testing::Test {
protected:
    vfs_user_mem um;
    std::string base;
    // Borrowed: SetUp puts its path at once, so this pointer is good only while the volume stays
    // mounted, that is until the unmount in TearDown.
    struct super_block *sb = nullptr;
    int dentries_before = 0, inodes_before = 0;

    void SetUp() override
    {
        orv_sim_vfs_root(&root_); /* the namespace first: its root stays */
        path_put(&root_);
        dentries_before = orv_sim_live_dentries();
        inodes_before = orv_sim_live_inodes();
        std::string volume = vfs_unique("cache");
        base = "/" + volume;
        ASSERT_EQ(vfs_mount_ref(um, base, volume), 0);
        struct path p;
        ASSERT_EQ(kern_path(base.c_str(), LOOKUP_FOLLOW, &p), 0);
        sb = p.mnt->mnt_sb;
        path_put(&p);
    }
    void TearDown() override
    {
        // These settings are global to the reference file system. They are put back here as well
        // because a failed ASSERT can leave a test before its own reset.
        orv_sim_ref.revalidate_fail_ppm = 0;
        orv_sim_ref_delete_unused(false);
        EXPECT_EQ(orv_sim_vfs_check(sb), "");
        // Empties the log so that whatever it holds after the unmount was printed by the unmount.
        orv_sim_printk_clear();
        EXPECT_EQ(sys_umount(um.str(base), 0), 0);
        EXPECT_EQ(orv_sim_printk_log(), ""); /* no dentry still in use, no busy inode */
        EXPECT_EQ(sys_rmdir(um.str(base)), 0);
        /* the mount point's dentry goes with the shrink of the root's */
        struct path root;
        orv_sim_vfs_root(&root);
        struct super_block *root_sb = root.mnt->mnt_sb;
        path_put(&root);
        shrink_dcache_sb(root_sb);
        // At most, not equal: the shrink may also free root dentries that were already cached when
        // SetUp counted.
        EXPECT_LE(orv_sim_live_dentries(), dentries_before);
        EXPECT_LE(orv_sim_live_inodes(), inodes_before);
    }

    std::string at(const std::string &rel) { return base + "/" + rel; }
    // An ASSERT in here returns from this helper only; the calling test goes on.
    void make_file(const std::string &rel)
    {
        long fd = sys_open(um.str(at(rel)), O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(sys_close((unsigned)fd), 0);
    }
    // The result holds a reference to the mount and one to the dentry, and the caller gives both
    // back with path_put. One left over would make the unmount in TearDown busy. After a failed
    // walk both pointers are null.
    struct path walk(const std::string &rel)
    {
        struct path p = {nullptr, nullptr};
        EXPECT_EQ(kern_path(at(rel).c_str(), 0, &p), 0) << rel;
        return p;
    }
    // The qstr borrows the string, which must outlive it. The hash has to be the one the cache
    // computes for names, or d_lookup would miss an existing entry.
    static struct qstr name(const char *s)
    {
        struct qstr q;
        q.name = (const unsigned char *)s;
        q.len = (unsigned)strlen(s);
        q.hash = full_name_hash(q.name, q.len);
        return q;
    }

private:
    struct path root_;
};

TEST_F(VfsCache, RevalidateAnsweringZeroDropsTheDentryAndLooksTheNameUpAgain)
{
    make_file("f");
    struct path held = walk("f");
    // The counter runs on across tests, so only its change from this value means anything.
    unsigned lookups = orv_sim_ref.lookup_calls;
    struct path again = walk("f");
    EXPECT_EQ(again.dentry, held.dentry); /* cached and valid */
    EXPECT_EQ(orv_sim_ref.lookup_calls, lookups);
    path_put(&again);

    // A million parts per million makes each revalidation fail. It is set for a single walk, so
    // just one new lookup is expected below.
    orv_sim_ref.revalidate_fail_ppm = 1000000;
    struct path fresh = walk("f");
    orv_sim_ref.revalidate_fail_ppm = 0;
    // The held reference keeps the old dentry in memory, so the new one cannot have been given the
    // same address.
    EXPECT_NE(fresh.dentry, held.dentry);
    EXPECT_TRUE(d_unhashed(held.dentry));
    EXPECT_EQ(fresh.dentry->d_inode, held.dentry->d_inode); /* the same object, one inode */
    EXPECT_EQ(orv_sim_ref.lookup_calls, lookups + 1);
    path_put(&held); /* unhashed: freed at its last reference */
    path_put(&fresh);
}

TEST_F(VfsCache, AShiftedStoredHashHidesTheNameWhileItsHoldersGoOn)
{
    make_file("f");
    struct path held = walk("f");
    struct dentry *d = held.dentry;
    // d_lock guards the name fields, so the hash is changed under it as other code in the kernel
    // would.
    spin_lock(&d->d_lock);
    d->d_name.hash += 1;
    spin_unlock(&d->d_lock);
    struct qstr q = name("f");
    // d_lookup compares stored hashes before names. The freshly computed hash is one less than the
    // stored one, so "f" is passed over.
    EXPECT_EQ(d_lookup(d->d_parent, &q), nullptr);
    struct kstat st;
    EXPECT_EQ(vfs_getattr(held.mnt, d, &st), 0); /* its holder still uses it */
    // dentry_open takes over one reference to the dentry and one to the mount, and fput drops
    // them. The extra path_get leaves held with its own pair for the path_put at the end.
    path_get(&held);
    struct file *f = dentry_open(held.dentry, held.mnt, O_RDONLY, current_cred());
    ASSERT_FALSE(IS_ERR(f));
    fput(f);
    struct path fresh = walk("f");
    EXPECT_NE(fresh.dentry, d); /* a walk looks the name up anew */
    EXPECT_EQ(fresh.dentry->d_inode, d->d_inode);
    path_put(&fresh);
    // Unhashed first, so that the last reference frees it. Otherwise it would stay cached under a
    // hash that no lookup of its name matches.
    d_drop(d);
    path_put(&held);
}

TEST_F(VfsCache, AnUnusedDentryStaysUntilAShrinkUnlessDDeleteSaysOtherwise)
{
    make_file("kept");
    make_file("freed");
    struct path p = walk("kept");
    // The parent needs a reference of its own, as it is used for lookups after the child's path is
    // put and across the shrink.
    struct dentry *parent = dget(p.dentry->d_parent);
    path_put(&p);
    struct qstr kept = name("kept");
    struct dentry *d = d_lookup(parent, &kept);
    // A successful d_lookup returns a counted dentry. The dput below makes it unused again,
    // without which the shrink would have to leave it.
    ASSERT_NE(d, nullptr); /* unused, still cached */
    dput(d);
    shrink_dcache_sb(sb);
    EXPECT_EQ(d_lookup(parent, &kept), nullptr);

    // d_delete is asked when the last reference goes, so the switch has to be on before the
    // path_put below.
    orv_sim_ref_delete_unused(true);
    p = walk("freed");
    // Counted while the path still holds the dentry, so that the drop by one belongs to path_put
    // alone.
    int live = orv_sim_live_dentries();
    path_put(&p);
    EXPECT_EQ(orv_sim_live_dentries(), live - 1); /* freed at the last dput */
    struct qstr freed = name("freed");
    EXPECT_EQ(d_lookup(parent, &freed), nullptr);
    dput(parent);
}

TEST_F(VfsCache, DMoveOfADirectoryCarriesItsChildren)
{
    ASSERT_EQ(sys_mkdir(um.str(at("d")), 0755), 0);
    make_file("d/c");
    struct path child = walk("d/c");
    struct dentry *dir = dget(child.dentry->d_parent);
    // The rename keeps the dentry objects and changes the directory's name in place. That is why
    // the pointers taken before it can be compared after it.
    ASSERT_EQ(sys_rename(um.str(at("d")), um.str(at("e"))), 0);
    EXPECT_EQ(std::string((const char *)dir->d_name.name), "e");
    EXPECT_EQ(child.dentry->d_parent, dir);
    struct qstr c = name("c");
    struct dentry *found = d_lookup(dir, &c);
    EXPECT_EQ(found, child.dentry);
    dput(found);
    // The walk by the new path must end at the same child, not at a second dentry for the same
    // file.
    struct path moved = walk("e/c");
    EXPECT_EQ(moved.dentry, child.dentry);
    path_put(&moved);
    EXPECT_EQ(orv_sim_vfs_check(sb), "");
    dput(dir);
    path_put(&child);
}

TEST_F(VfsCache, ExportHandlesFindObjectsAgainAndReconnectForgottenDirectories)
{
    ASSERT_EQ(sys_mkdir(um.str(at("d")), 0755), 0);
    ASSERT_EQ(sys_mkdir(um.str(at("d/e")), 0755), 0);
    make_file("d/e/f");
    struct fid dir_fid, file_fid;
    // Handle sizes count 4-byte words, not bytes. They are passed by address: room on the way in,
    // words used or needed on the way out.
    int dir_len = 32, file_len = 32, small = 2;
    struct path p = walk("d/e");
    // The mount is needed for the decodes after the path is put, hence a separate reference,
    // returned at the end.
    struct vfsmount *mnt = mntget(p.mnt);
    // Two words are too few for a handle of three, so the call reports the needed size and gives
    // no usable handle.
    EXPECT_EQ(exportfs_encode_fh(p.dentry, &dir_fid, &small, 0), FILEID_INVALID);
    EXPECT_EQ(small, 3); /* the room it needs */
    EXPECT_EQ(exportfs_encode_fh(p.dentry, &dir_fid, &dir_len, 0), FILEID_INO32_GEN);
    EXPECT_EQ(dir_len, 3);
    path_put(&p);
    p = walk("d/e/f");
    EXPECT_EQ(exportfs_encode_fh(p.dentry, &file_fid, &file_len, 0), FILEID_INO32_GEN);
    path_put(&p);

    shrink_dcache_sb(sb); /* the names are forgotten, the inodes stay cached */
    // Only the inode number and the like are in the handle, no path. The decode must find the
    // parents itself and link the dentry into the tree, or d_path could not give the full path
    // below.
    struct dentry *dir = exportfs_decode_fh(mnt, &dir_fid, dir_len, FILEID_INO32_GEN, nullptr, nullptr);
    ASSERT_FALSE(IS_ERR(dir));
    EXPECT_FALSE(dir->d_flags & DCACHE_DISCONNECTED);
    char buf[256];
    struct path where = {mnt, dir};
    EXPECT_EQ(std::string(d_path(&where, buf, sizeof buf)), at("d/e"));
    p = walk("d/e");
    EXPECT_EQ(p.dentry, dir); /* the walk finds the reconnected dentry */
    path_put(&p);
    struct dentry *file = exportfs_decode_fh(mnt, &file_fid, file_len, FILEID_INO32_GEN, nullptr, nullptr);
    ASSERT_FALSE(IS_ERR(file));
    EXPECT_TRUE(S_ISREG(file->d_inode->i_mode));
    // The callback judges each candidate dentry. Answering 0 refuses them all, which turns an
    // object that exists into -EACCES.
    auto refuse = [](void *, struct dentry *) { return 0; };
    struct dentry *refused = exportfs_decode_fh(mnt, &file_fid, file_len, FILEID_INO32_GEN, refuse, nullptr);
    EXPECT_EQ(PTR_ERR(refused), -EACCES);
    // Both references go before the unlink, since a held dentry would keep the inode alive beyond
    // it. After it the same handle must answer -ESTALE.
    dput(file);
    dput(dir);
    ASSERT_EQ(sys_unlink(um.str(at("d/e/f"))), 0);
    EXPECT_EQ(PTR_ERR(exportfs_decode_fh(mnt, &file_fid, file_len, FILEID_INO32_GEN, nullptr, nullptr)), -ESTALE);
    mntput(mnt);
}

/* A file system of the test: its super block operations record what the
 * cache asks of them. */
struct probe_fs {
    // One list for all probe volumes, in the order of the calls. Tests clear it just before the
    // step they examine.
    static std::vector<std::string> events;
    static void delete_inode(struct inode *inode)
    {
        events.push_back("delete_inode");
        // A delete_inode operation has to end the inode with clear_inode itself. That calls the
        // clear operation, so a deletion is recorded as "delete_inode" and then "clear_inode".
        clear_inode(inode);
    }
    static void clear(struct inode *) { events.push_back("clear_inode"); }
    static void put_super(struct super_block *) { events.push_back("put_super"); }
    static void dirty(struct inode *) { events.push_back("dirty_inode"); }
    static int write(struct inode *, int sync)
    {
        events.push_back(sync ? "write_inode sync" : "write_inode");
        return 0;
    }
};
std::vector<std::string> probe_fs::events;

struct module probe_module = {"probe", {0}, {0}};
// With no drop_inode the default rule applies: an inode without links is deleted at its last
// reference, a linked one stays cached if hashed and is only cleared if not.
const struct super_operations probe_sops = {
    .dirty_inode = probe_fs::dirty,
    .write_inode = probe_fs::write,
    .delete_inode = probe_fs::delete_inode,
    .put_super = probe_fs::put_super,
    .clear_inode = probe_fs::clear,
};
// generic_delete_inode as drop_inode deletes at the last reference, whatever the link count or the
// hash say.
const struct super_operations probe_delete_sops = {
    .drop_inode = generic_delete_inode,
    .delete_inode = probe_fs::delete_inode,
    .put_super = probe_fs::put_super,
    .clear_inode = probe_fs::clear,
};
// Each name is answered with a negative dentry, so the volume looks empty. Returning null tells
// the caller to go on with the dentry it passed in.
const struct inode_operations probe_dir_iops = {.lookup = [](struct inode *, struct dentry *d, struct nameidata *) {
    d_add(d, nullptr);
    return (struct dentry *)nullptr;
}};

// sget shares an existing super block when this returns nonzero, here when both mounts give the
// same volume string.
int probe_test(struct super_block *sb, void *data) { return strcmp((const char *)sb->s_fs_info, (char *)data) == 0; }
int probe_set(struct super_block *sb, void *data)
{
    // Gives the block an anonymous device number, which kill_anon_super returns. The name is
    // copied because the option data only lasts for the mount call, while later compares read it
    // as long as the block exists.
    int err = set_anon_super(sb, nullptr);
    sb->s_fs_info = strdup((char *)data);
    return err;
}
int probe_get_sb(struct file_system_type *type, int flags, const char *, void *data, struct vfsmount *mnt)
{
    struct super_block *sb = sget(type, probe_test, probe_set, data);
    if (IS_ERR(sb))
        return (int)PTR_ERR(sb);
    // A block that already has a root is a shared one. Filling it again would replace the root
    // that its other mounts use.
    if (sb->s_root == nullptr) {
        sb->s_flags = (unsigned long)flags | MS_ACTIVE;
        // The first three letters of the volume pick the operations: "del" gets the variant that
        // deletes each inode at its last reference, and "plain" gets the default rule.
        sb->s_op = strncmp((char *)data, "del", 3) == 0 ? &probe_delete_sops : &probe_sops;
        struct inode *root = new_inode(sb);
        root->i_mode = S_IFDIR | 0755;
        root->i_op = &probe_dir_iops;
        insert_inode_hash(root);
        sb->s_root = d_alloc_root(root);
    }
    simple_set_mnt(mnt, sb);
    return 0;
}
void probe_kill_sb(struct super_block *sb)
{
    // The pointer is saved because the block may be gone after kill_anon_super, and freed only
    // then because the name is in use as long as the block can be found.
    char *name = (char *)sb->s_fs_info;
    kill_anon_super(sb);
    free(name);
}

class VfsMounts : public ::testing::Test {
protected:
    vfs_user_mem um;
    // Registration keeps a pointer to this member, so TearDown has to unregister it before the
    // fixture dies. The owner is what lets tests count the references that super blocks hold.
    struct file_system_type type = {.name = "orvsim_probe", .get_sb = probe_get_sb, .kill_sb = probe_kill_sb,
                                    .owner = &probe_module};
    void SetUp() override
    {
        ASSERT_EQ(register_filesystem(&type), 0);
        probe_fs::events.clear();
    }
    void TearDown() override { EXPECT_EQ(unregister_filesystem(&type), 0); }

    // An existing directory is accepted as the mount point. Any other mkdir error is returned in
    // place of the mount's result.
    long mount_probe(const std::string &where, const char *volume)
    {
        long rc = sys_mkdir(um.str(where), 0755);
        if (rc != 0 && rc != -EEXIST)
            return rc;
        return sys_mount(um.str("none"), um.str(where), um.str("orvsim_probe"), 0, um.str(volume));
    }
    // Returns the block without a reference, so it may be used only while something stays mounted
    // there.
    struct super_block *sb_at(const std::string &where)
    {
        struct path p;
        EXPECT_EQ(kern_path(where.c_str(), LOOKUP_FOLLOW, &p), 0);
        struct super_block *sb = p.mnt->mnt_sb;
        path_put(&p);
        return sb;
    }
};

TEST_F(VfsMounts, TheLastIputOfAnInodeEndsItOnceThroughItsBlocksOperations)
{
    // Expected events for one iput. With no links left, hashing makes no difference; with one
    // link, an unhashed inode is cleared but not deleted, and a hashed one stays and records
    // nothing.
    const struct {
        const char *volume; /* "del...": drop_inode is generic_delete_inode */
        bool unhash;
        unsigned nlink;
        std::vector<std::string> events;
    } rows[] = {
        {"plain", false, 0, {"delete_inode", "clear_inode"}},
        {"plain", true, 0, {"delete_inode", "clear_inode"}},
        {"plain", true, 1, {"clear_inode"}}, /* forgotten, not deleted */
        {"del", true, 1, {"delete_inode", "clear_inode"}},
        {"plain", false, 1, {}}, /* hashed and linked: stays cached */
    };
    for (const auto &r : rows) {
        std::string where = "/" + vfs_unique("probe");
        ASSERT_EQ(mount_probe(where, r.volume), 0);
        struct super_block *sb = sb_at(where);
        // The number is new to this block, so the inode comes back locked with I_NEW set.
        // unlock_new_inode must follow before anyone else can get it.
        struct inode *inode = iget_locked(sb, 42);
        ASSERT_NE(inode, nullptr);
        ASSERT_TRUE(inode->i_state & I_NEW);
        inode->i_nlink = r.nlink;
        unlock_new_inode(inode);
        if (r.unhash)
            remove_inode_hash(inode);
        // Leaves the list with only what the iput does, not what the mount or the setup recorded.
        probe_fs::events.clear();
        iput(inode);
        EXPECT_EQ(probe_fs::events, r.events) << r.volume << " unhash " << r.unhash << " nlink " << r.nlink;
        ASSERT_EQ(sys_umount(um.str(where), 0), 0);
        // put_super comes last, after the inodes still cached have been ended.
        EXPECT_EQ(probe_fs::events.back(), "put_super");
        EXPECT_EQ(sys_rmdir(um.str(where)), 0);
    }
}

TEST_F(VfsMounts, ADirtyInodeIsWrittenOnceAndAtTheUnmount)
{
    ASSERT_EQ(mount_probe("/probe_dirty", "plain"), 0);
    struct super_block *sb = sb_at("/probe_dirty");
    struct inode *inode = iget_locked(sb, 9);
    ASSERT_NE(inode, nullptr);
    unlock_new_inode(inode);
    probe_fs::events.clear();
    mark_inode_dirty(inode);
    EXPECT_TRUE(inode->i_state & I_DIRTY_SYNC);
    // The first call writes and cleans the inode. The second finds nothing dirty, so the list
    // below holds one write for two calls.
    EXPECT_EQ(write_inode_now(inode, 1), 0);
    EXPECT_EQ(write_inode_now(inode, 1), 0); /* clean now: nothing to write */
    EXPECT_EQ(probe_fs::events, (std::vector<std::string>{"dirty_inode", "write_inode sync"}));
    __mark_inode_dirty(inode, I_DIRTY_PAGES); /* pages alone ask nothing of the block */
    mark_inode_dirty_sync(inode);
    iput(inode); /* cached, dirty */
    // The inode is now cached and dirty with no holder, so a write recorded from here on comes
    // from the unmount.
    probe_fs::events.clear();
    ASSERT_EQ(sys_umount(um.str("/probe_dirty"), 0), 0);
    // Checked with ASSERT because the next lines index into the list. The write has to come first,
    // while the file system can still store the inode.
    ASSERT_GE(probe_fs::events.size(), 2u);
    EXPECT_EQ(probe_fs::events[0], "write_inode sync"); /* the unmount's sync */
    EXPECT_EQ(probe_fs::events.back(), "put_super");
    EXPECT_EQ(sys_rmdir(um.str("/probe_dirty")), 0);
}

TEST_F(VfsMounts, ANeverMatchingFindGivesDistinctInodesWithOneNumber)
{
    ASSERT_EQ(mount_probe("/probe_find", "plain"), 0);
    struct super_block *sb = sb_at("/probe_find");
    // Finding no match, iget5_locked makes a new inode each time, even with the same hash value.
    // The set callback gives both the number 7.
    auto never = [](struct inode *, void *) { return 0; };
    auto set = [](struct inode *inode, void *) {
        inode->i_ino = 7;
        return 0;
    };
    struct inode *a = iget5_locked(sb, 7, never, set, nullptr);
    struct inode *b = iget5_locked(sb, 7, never, set, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->i_ino, b->i_ino);
    EXPECT_TRUE((a->i_state & I_NEW) && (b->i_state & I_NEW));
    // Needed before the next find, which would otherwise wait for an inode that is still marked
    // new.
    unlock_new_inode(a);
    unlock_new_inode(b);
    /* a matching find answers the cached one, with a reference */
    auto same = [](struct inode *inode, void *want) { return inode == want ? 1 : 0; };
    struct inode *c = iget5_locked(sb, 7, same, set, a);
    EXPECT_EQ(c, a);
    // One reference from the call that made a, one from the find that returned it as c.
    EXPECT_EQ(a->i_count.load(), 2);
    EXPECT_EQ(igrab(b), b);
    // b is listed twice for its creation and the igrab, and c is a again, so each inode gives back
    // exactly its two references.
    for (struct inode *i : {a, b, b, c})
        iput(i);
    ASSERT_EQ(sys_umount(um.str("/probe_find"), 0), 0);
    /* the cached inodes (and the root's) went at the unmount */
    EXPECT_EQ(std::count(probe_fs::events.begin(), probe_fs::events.end(), "clear_inode"), 3);
    EXPECT_EQ(sys_rmdir(um.str("/probe_find")), 0);
}

TEST_F(VfsMounts, SuperBlocksAreSharedOnCompareAndPinTheirType)
{
    ASSERT_EQ(mount_probe("/probe_a", "vol"), 0);
    ASSERT_EQ(mount_probe("/probe_b", "vol"), 0);
    ASSERT_EQ(mount_probe("/probe_c", "other"), 0);
    EXPECT_EQ(sb_at("/probe_a"), sb_at("/probe_b"));
    EXPECT_NE(sb_at("/probe_a"), sb_at("/probe_c"));
    // Three mounts but two blocks: /probe_a and /probe_b share "vol", and "other" has its own.
    EXPECT_EQ(module_refcount(&probe_module), 2); /* one per super block */
    EXPECT_EQ(unregister_filesystem(&type), -EBUSY);
    EXPECT_EQ(sys_umount(um.str("/probe_a"), 0), 0);
    EXPECT_TRUE(probe_fs::events.empty()); /* still mounted at /probe_b */
    EXPECT_EQ(sys_umount(um.str("/probe_b"), 0), 0);
    // The root inode has a link and "vol" uses the default rule, so it is cleared without a
    // delete_inode.
    EXPECT_EQ(probe_fs::events, (std::vector<std::string>{"clear_inode", "put_super"})); /* the root's inode */
    // The block at /probe_c still pins the type. It can only be unregistered, as TearDown does,
    // once that mount is gone too.
    EXPECT_EQ(unregister_filesystem(&type), -EBUSY);
    EXPECT_EQ(sys_umount(um.str("/probe_c"), 0), 0);
    EXPECT_EQ(module_refcount(&probe_module), 0);
    for (const char *d : {"/probe_a", "/probe_b", "/probe_c"})
        EXPECT_EQ(sys_rmdir(um.str(d)), 0);
    EXPECT_EQ(sys_mount(um.str("x"), um.str("/dev"), um.str("no_such_type"), 0, nullptr), -ENODEV);
}

/* The options are a page from the data pointer wherever it lands: a record
 * that starts just before a page end reads on into the next page, one at
 * the end of the task's memory keeps what is mapped, and unmapped data is
 * a fault. */
TEST_F(VfsMounts, TheOptionsAreAPageFromTheDataPointerWhereverItStarts)
{
    // Three pages are enough to hold a page boundary with a whole page after it, wherever the
    // allocation starts.
    char *pages = um.alloc(3 * PAGE_SIZE);
    // The first page boundary after the start. With 4096-byte pages, a start of 0x10010 gives
    // 0x11010, rounded down to 0x11000. The first case begins 8 bytes before it, so 8 of its
    // string's 21 bytes lie in front of the boundary and 13 behind.
    char *page_end = (char *)(((uintptr_t)pages + PAGE_SIZE) & ~(uintptr_t)(PAGE_SIZE - 1));
    // Eight bytes, of which the second case uses the last seven: "at_end" and its terminator fill
    // them exactly, so a full page cannot be read from there.
    char *tail = (char *)orv_sim_user_map(8);
    struct {
        const char *what;
        char *data;
        const char *volume; /* copied to data when mapped */
        long rc;
    } cases[] = {
        {"across a page end", page_end - 8, "crosses_the_page_end", 0},
        {"at the end of the task's memory", tail + 1, "at_end", 0},
        {"unmapped", (char *)(uintptr_t)PAGE_SIZE, nullptr, -EFAULT},
        {"beyond the task's limit", (char *)(TASK_SIZE_MAX + PAGE_SIZE), nullptr, -EFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A null volume marks data that is not mapped; writing there would crash the test itself
        // before the mount could report the fault.
        if (c.volume != nullptr)
            memcpy(c.data, c.volume, strlen(c.volume) + 1);
        const std::string where = "/" + vfs_unique("probe_opts");
        ASSERT_EQ(sys_mkdir(um.str(where), 0755), 0);
        ASSERT_EQ(sys_mount(um.str("none"), um.str(where), um.str("orvsim_probe"), 0, c.data), c.rc);
        if (c.rc == 0) {
            // The block's name is a copy of the option string it was given, so equality shows that
            // the text arrived complete.
            EXPECT_STREQ(c.volume, (const char *)sb_at(where)->s_fs_info);
            EXPECT_EQ(sys_umount(um.str(where), 0), 0);
        }
        EXPECT_EQ(sys_rmdir(um.str(where)), 0);
    }
    orv_sim_user_unmap(tail);
}

TEST_F(VfsMounts, ABusyMountRefusesToGoAndAForcedOneAsksTheFileSystemFirst)
{
    std::string volume = vfs_unique("busy"), where = "/" + volume;
    ASSERT_EQ(vfs_mount_ref(um, where, volume), 0);
    long fd = sys_open(um.str(where + "/f"), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    // The open file holds a reference to the mount until the close below.
    EXPECT_EQ(sys_umount(um.str(where), 0), -EBUSY);
    unsigned begins = orv_sim_ref.umount_begin_calls;
    // A forced unmount calls the file system's umount_begin before looking at the users. This one
    // still has an open file, so the call is counted and the answer remains -EBUSY.
    EXPECT_EQ(sys_umount(um.str(where), MNT_FORCE), -EBUSY);
    EXPECT_EQ(orv_sim_ref.umount_begin_calls, begins + 1);
    ASSERT_EQ(sys_close((unsigned)fd), 0);
    /* a mount below it keeps it busy too */
    ASSERT_EQ(vfs_mount_ref(um, where + "/sub", vfs_unique("inner")), 0);
    struct path top;
    ASSERT_EQ(kern_path(where.c_str(), LOOKUP_FOLLOW, &top), 0);
    EXPECT_EQ(have_submounts(top.dentry), 1);
    EXPECT_EQ(sys_umount(um.str(where), 0), -EBUSY);
    // The directory is a mount point, which cannot be removed until its mount is gone.
    EXPECT_EQ(sys_rmdir(um.str(where + "/sub")), -EBUSY);
    EXPECT_EQ(sys_umount(um.str(where + "/sub"), 0), 0);
    EXPECT_EQ(have_submounts(top.dentry), 0);
    // The path holds the mount as well as the dentry, so it has to be put before the final unmount
    // can succeed.
    path_put(&top);
    // The file exists, but the path does not end at the root of a mount, hence -EINVAL and not
    // -EBUSY.
    EXPECT_EQ(sys_umount(um.str(where + "/f"), 0), -EINVAL); /* not a mount */
    EXPECT_EQ(sys_umount(um.str(where), 0), 0);
    EXPECT_EQ(sys_rmdir(um.str(where)), 0);
}

TEST(VfsDescriptors, SocketsAndFilesShareOneTasksNumbersAndNoOtherTasks)
{
    vfs_user_mem um;
    std::string volume = vfs_unique("fds"), where = "/" + volume;
    ASSERT_EQ(vfs_mount_ref(um, where, volume), 0);
    long file_fd = sys_open(um.str(where + "/f"), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(file_fd, 0);
    struct socket *sock = nullptr;
    ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock), 0);
    int sock_fd = sock_map_fd(sock, 0);
    ASSERT_GE(sock_fd, 0);
    EXPECT_NE(sock_fd, file_fd);
    // fget adds a reference to the open file, so each successful one is paired with an fput.
    struct file *f = fget((unsigned)sock_fd);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->private_data, sock);
    EXPECT_EQ(f->f_mode & (FMODE_PREAD | FMODE_PWRITE), 0u); /* a socket is no path */
    fput(f);
    f = fget((unsigned)file_fd);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->f_mode & (FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE), FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
    fput(f);

    /* another task's table has neither */
    std::thread other([&] {
        // These calls are expected to return null, so there is no reference to give back.
        EXPECT_EQ(fget((unsigned)file_fd), nullptr);
        EXPECT_EQ(fget((unsigned)sock_fd), nullptr);
        EXPECT_EQ(sys_close((unsigned)sock_fd), -EBADF);
    });
    // The thread uses this function's locals by reference, so it has to end before they change or
    // go away.
    other.join();

    /* a kernel thread started with CLONE_FILES shares this one */
    static struct shared { /* never reused: complete may touch it as the waiter leaves */
        long fd;
        long closed;
        struct completion done;
    } s;
    // Starts at 1 so that the 0 expected later can only come from a successful close in the
    // thread.
    s.closed = 1;
    s.fd = file_fd;
    init_completion(&s.done);
    ASSERT_GT(kernel_thread(
                  [](void *p) {
                      auto *sh = (shared *)p;
                      // Stored before complete, so that the waiter finds the result once it wakes.
                      sh->closed = sys_close((unsigned)sh->fd);
                      complete(&sh->done);
                      return 0;
                  },
                  &s, CLONE_FILES),
              0);
    wait_for_completion(&s.done);
    EXPECT_EQ(s.closed, 0);
    // The close took place in the other thread, yet the number is gone here too: the table is
    // shared, not copied.
    EXPECT_EQ(fget((unsigned)file_fd), nullptr);
    // Other sockets may be open, so the check is on the change. Closing the descriptor is all that
    // releases this one.
    int sockets = orv_sim_open_socket_files();
    EXPECT_EQ(sys_close((unsigned)sock_fd), 0);
    EXPECT_EQ(orv_sim_open_socket_files(), sockets - 1);
    EXPECT_EQ(sys_umount(um.str(where), 0), 0);
    EXPECT_EQ(sys_rmdir(um.str(where)), 0);
}

} // namespace
