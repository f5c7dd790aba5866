/* The name cache over the stand-in dentry cache: removal, the negative
 * purge, alias coalescing, the creation set-up, the dump, and the three
 * changes racing lookups. */
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

namespace {

// Gives each test directory node 1 under the name "d" below the root. The reference on that dentry
// is held for the whole test and put before the base teardown, so tests must not drop it
// themselves.
class NameCache : public GlueTest {
protected:
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    struct dentry *dir_alias = nullptr;

    void SetUp() override
    {
        GlueTest::SetUp();
        dir = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        dir_alias = child(sb->s_root, "d", inode(dir));
    }
    void TearDown() override
    {
        dput(dir_alias);
        GlueTest::TearDown();
    }
    // Returns a referenced dentry that the caller must put, or null when the name is not hashed.
    struct dentry *lookup(struct dentry *parent, const char *name)
    {
        struct qstr q = qname(name);
        return d_lookup(parent, &q);
    }
};

TEST_F(NameCache, RemovedNamesMissLookupsWhileHoldersGoOn)
{
    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    struct dentry *held = child(dir_alias, "f", inode(f));
    struct dentry *spare = child(dir_alias, "g", inode(f)); /* an unused alias goes at once */
    dput(spare);
    // Counted after the put: the spare is unused but still cached, so it is part of this number.
    const int live = orv_sim_live_dentries();
    orv_kernel_fs_client_cache_name_remove(f);
    EXPECT_EQ(orv_sim_live_dentries(), live - 1);
    // The held dentry is still alive, so the miss comes from its being taken out of the hash.
    EXPECT_EQ(lookup(dir_alias, "f"), nullptr);
    EXPECT_EQ(held->d_inode, inode(f)); /* its holder reads on */
    // The mask picks the top five bits, where these tests look for the cache's own flags.
    EXPECT_EQ(held->d_flags & 0xf8000000u, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_REMOVED | ORV_DCACHE_NO_EXPIRY);
    dput(held); /* freed at its last put */
    EXPECT_EQ(orv_sim_live_dentries(), live - 2);
}

TEST_F(NameCache, PurgeFreesUnusedNegativesAndMarksUsedOnes)
{
    // Put at once, so this negative name is cached without a user, while "n2" below keeps its
    // reference.
    dput(child(dir_alias, "n1"));
    struct dentry *used = child(dir_alias, "n2");
    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    struct dentry *positive = child(dir_alias, "p", inode(f));
    const int live = orv_sim_live_dentries();
    // The counter is global, so the test compares with its value before the call.
    const auto purges = orv_fs_client_opstats.name_cache__neg_name_purge;
    orv_kernel_fs_client_cache_name_negative_entry_purge(dir);
    // Counted per purge, not per name: two negative names were handled and the counter rises by
    // one.
    EXPECT_EQ(orv_fs_client_opstats.name_cache__neg_name_purge, purges + 1);
    EXPECT_EQ(orv_sim_live_dentries(), live - 1);
    EXPECT_EQ(lookup(dir_alias, "n1"), nullptr);
    EXPECT_EQ(used->d_flags & 0xf8000000u, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
    EXPECT_FALSE(d_unhashed(used)); /* revalidated at its next use instead */
    // The purge passes over names that have an inode.
    EXPECT_EQ(positive->d_flags & 0xf8000000u, 0u);
    dput(used);
    // The mark left by the purge makes the last put free the name instead of keeping it cached.
    EXPECT_EQ(orv_sim_live_dentries(), live - 2);
    dput(positive);
}

TEST_F(NameCache, CoalescingMovesTheAliasAndKillsTheNewDentry)
{
    struct qstr q = qname("other");
    struct dentry *fresh = d_alloc(sb->s_root, &q);
    EXPECT_EQ(orv_kernel_fs_client_cache_name_coalesce_dentry_alias(inode(node(3, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR)),
                                                                    fresh),
              nullptr); /* no alias: nothing changed */
    EXPECT_EQ(fresh->d_flags & 0xf8000000u, 0u);
    // Flag changes are made under the dentry's own lock, as other flag updates may share the word.
    spin_lock(&dir_alias->d_lock);
    // Set on the alias, as d_time is on the new dentry below, so that the coalescing can be seen
    // to reset both.
    dir_alias->d_flags |= ORV_DCACHE_REMOVED;
    spin_unlock(&dir_alias->d_lock);
    fresh->d_time = 99;
    // The existing alias takes the name and parent of the new dentry and comes back with a
    // reference of its own, put below apart from the one the fixture holds.
    struct dentry *moved = orv_kernel_fs_client_cache_name_coalesce_dentry_alias(inode(dir), fresh);
    ASSERT_EQ(moved, dir_alias);
    EXPECT_EQ(std::string((const char *)moved->d_name.name, moved->d_name.len), "other");
    EXPECT_EQ(moved->d_flags & ORV_DCACHE_REMOVED, 0u);
    EXPECT_EQ(fresh->d_flags & 0xf8000000u, ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_DEAD);
    EXPECT_EQ(fresh->d_time, 0u);
    EXPECT_TRUE(d_unhashed(fresh));
    struct dentry *found = lookup(sb->s_root, "other");
    EXPECT_EQ(found, dir_alias);
    dput(found);
    dput(moved);
    dput(fresh);
}

/* A directory moved below one of its own descendants by another client,
 * the descendant still reached through a path kept here (a working
 * directory): its lookup there finds the directory's alias above the new
 * name. Moved below itself, the cache would hold a loop. */
TEST_F(NameCache, AnAliasAboveTheNewNameIsNotMovedBelowItself)
{
    auto *sub = node(4, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    struct dentry *sub_d = child(dir_alias, "s", inode(sub));
    struct qstr q = qname("d");
    struct dentry *fresh = d_alloc(sub_d, &q);
    // The alias "d" is the parent of "s", and the new name lies below "s"; moving it there would
    // make "d" its own ancestor. The refusal is an error pointer, so callers must test with IS_ERR
    // and not just for null.
    struct dentry *moved = orv_kernel_fs_client_cache_name_coalesce_dentry_alias(inode(dir), fresh);
    ASSERT_TRUE(IS_ERR(moved)) << "moved below its own child";
    EXPECT_EQ(PTR_ERR(moved), -ELOOP);
    // A refused move leaves parent, name and hash entry of the alias untouched.
    EXPECT_EQ(dir_alias->d_parent, sb->s_root);
    EXPECT_EQ(std::string((const char *)dir_alias->d_name.name, dir_alias->d_name.len), "d");
    EXPECT_EQ(sub_d->d_parent, dir_alias);
    struct dentry *found = lookup(sb->s_root, "d");
    EXPECT_EQ(found, dir_alias);
    if (found != nullptr)
        dput(found);
    dput(fresh);
    dput(sub_d);
    EXPECT_EQ(orv_sim_vfs_check(sb), "");
}

TEST_F(NameCache, CreationSetUpAndFailedOperations)
{
    struct dentry *d = child(dir_alias, "new");
    // Sets all five top bits and a private pointer, so that whatever the set-up clears is visible.
    d->d_flags |= 0xf8000000u;
    d->d_fsdata = d;
    orv_kernel_fs_client_cache_name_setup_dentry_for_obj_creation(d);
    // 0xf8000000 & 0x17ffffff leaves 0x10000000, so one of the five bits survives.
    EXPECT_EQ(d->d_flags & 0xf8000000u, ORV_DCACHE_REMOVED); /* mask 0x17ffffff */
    EXPECT_EQ(d->d_fsdata, nullptr);
    // A failed operation unhashes the name at once and marks it to be freed at its last put.
    orv_kernel_fs_client_cache_name_drop_dentry_after_failed_op(d);
    EXPECT_TRUE(d_unhashed(d));
    EXPECT_EQ(d->d_flags & (ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY),
              ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY);
    dput(d);

    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_fs_client_packed_args_t args = {};
    args.common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = f;
    // With a callback held, the dentry takes its expiry time, 4242. Without one, the time is 0 and
    // NO_EXPIRY is set, although the node still carries 4242.
    for (bool held : {false, true}) {
        struct dentry *c = child(dir_alias, held ? "c1" : "c0");
        f->callback.cb_type = held ? 1 : 0;
        f->callback.cb_exp_time.ts_sec = 4242;
        orv_sys_fs_client_orvnode_shared_take(f); /* passes to the dentry */
        orv_kernel_fs_client_cache_name_dentry_instantiate(c, &args);
        EXPECT_EQ(c->d_inode, inode(f));
        EXPECT_EQ(c->d_time, held ? 4242u : 0u);
        EXPECT_EQ((c->d_flags & ORV_DCACHE_NO_EXPIRY) != 0, !held);
        dput(c);
    }
    // Leaves the node without a callback before the fixture tears it down.
    f->callback.cb_type = 0;
}

TEST_F(NameCache, DumpStagesWholeRecordsAndStopsWhenFull)
{
    for (const char *n : {"a", "b", "c"})
        dput(child(dir_alias, n));
    // Room for two records of 256 bytes, so a dump of four has to be copied out in more than one
    // go.
    orv_uint8_t scratch[2 * 256];
    char *user = (char *)orv_sim_user_map(8192);
    auto u32 = [&](size_t off) { return *reinterpret_cast<const orv_uint32_t *>(user + off); };
    // The fill byte shows which parts of the buffer the dump left alone.
    memset(user, 0xee, 8192);
    // 868 bytes hold three records (768) with 100 to spare. The alias and its three children need
    // four, so the walk stops and reports the buffer as too small.
    orv_fs_client_dump_ctx_t ctx = {(orv_uint64_t)(uintptr_t)user, 3 * 256 + 100, ORV_OK, 2, scratch};
    EXPECT_EQ(orv_fs_client_cache_name_dump_info_walkfunc(dir, &ctx), ORV_E_VHASH_STOP);
    EXPECT_EQ(ctx.status, ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(ctx.left, 100u);
    EXPECT_EQ((unsigned char)user[768], 0xeeu); /* never a split record */
    // The directory's own alias comes first with kind 1, followed by its children with kind 0.
    const orv_uint32_t kinds[] = {1, 0, 0};
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(u32(r * 256), 0xEAC0u);
        EXPECT_EQ(u32(r * 256 + 72), kinds[r]);
        EXPECT_EQ(u32(r * 256 + 76), 1u); /* hashed */
    }
    EXPECT_STREQ(user + 40, "d");

    memset(user, 0xee, 8192);
    ctx = {(orv_uint64_t)(uintptr_t)user, 8192, ORV_OK, 2, scratch};
    EXPECT_EQ(orv_fs_client_cache_name_dump_info_walkfunc(dir, &ctx), ORV_OK);
    EXPECT_EQ(ctx.left, 8192u - 4 * 256);
    // Compared as a set, since the order of the children is not part of what is promised.
    std::set<std::string> names;
    for (int r = 1; r < 4; r++)
        names.insert(user + r * 256 + 40);
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));

    auto *leaf = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    struct dentry *only = child(dir_alias, "leaf", inode(leaf));
    ctx = {(orv_uint64_t)(uintptr_t)user, 8192, ORV_OK, 2, scratch};
    EXPECT_EQ(orv_fs_client_cache_name_dump_info_walkfunc(leaf, &ctx), ORV_OK);
    EXPECT_EQ(ctx.left, 8192u - 256); /* an alias without children: one record */
    dput(only);
    orv_sim_user_unmap(user);
}

// Three threads change names while a fourth looks them up; the result of a single lookup is open,
// but references and tree must add up at the end.
TEST_F(NameCache, StressRemovePurgeAndCoalesceAgainstLookups)
{
    auto *f = node(2, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    auto *e = node(3, 0, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    // This reference keeps the alias alive through all the moves.
    struct dentry *e_alias = child(sb->s_root, "e0", inode(e));
    std::atomic<bool> stop{false};
    std::thread remover([&] {
        for (int i = 0; i < 300; i++) {
            dput(child(dir_alias, "f", inode(f)));
            orv_kernel_fs_client_cache_name_remove(f);
        }
    });
    std::thread purger([&] {
        for (int i = 0; i < 300; i++) {
            dput(child(dir_alias, "neg"));
            orv_kernel_fs_client_cache_name_negative_entry_purge(dir);
        }
    });
    std::thread coalescer([&] {
        for (int i = 0; i < 300; i++) {
            // The names alternate, so every pass moves the alias to a name it does not have at
            // that moment.
            struct qstr q = qname(i % 2 ? "e1" : "e2");
            struct dentry *fresh = d_alloc(sb->s_root, &q);
            struct dentry *moved = orv_kernel_fs_client_cache_name_coalesce_dentry_alias(inode(e), fresh);
            dput(moved);
            dput(fresh);
        }
    });
    std::thread looker([&] {
        while (!stop.load())
            for (const char *n : {"f", "neg", "e1", "e2"}) {
                struct dentry *d = lookup(n[0] == 'e' ? sb->s_root : dir_alias, n);
                // A hit and a miss are both right here; a hit only has to give its reference back.
                if (d != nullptr)
                    dput(d);
            }
    });
    remover.join();
    purger.join();
    coalescer.join();
    // Set after the three changing threads have ended, so lookups run against them for their whole
    // time.
    stop = true;
    looker.join();
    dput(e_alias);
    // Checked once all threads are joined, when nothing can change the tree any more.
    EXPECT_EQ(orv_sim_vfs_check(sb), "");
}

} // namespace
