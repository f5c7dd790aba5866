/* Statahead answers entering the name cache: a trustworthy answer under
 * an EX, RO or CW callback becomes an unused positive dentry carrying the
 * callback's expiry; other callbacks cache nothing; a name cached meanwhile
 * is left as it is; an answer whose object lost its names meanwhile gives
 * a dentry whose first revalidation fails; a directory's existing alias
 * moves to the name; the prefetch's reference is always consumed. */
#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_statahead.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_statahead.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

namespace {

constexpr unsigned long EXPIRY = 4000000000ul; /* far ahead of the clock */

class StataheadNames : public GlueTest {
protected:
    orv_fs_client_cache_orvnode_t *dir = nullptr;
    struct dentry *dir_d = nullptr;
    orv_fs_client_cache_orvnode_ops_t saved_ops{};

    void SetUp() override
    {
        GlueTest::SetUp();
        ASSERT_EQ(orv_fs_client_packed_arg_init(), ORV_OK);
        /* References go through the inodes, as in the module. */
        orv_fs_client_cache_orvnode_ops_t ops{};
        orv_fs_client_llapi_attrib_ops_t aops{};
        orv_kernel_fs_client_orvnode_fill_hooks(&ops, &aops);
        orv_fs_client_cache_orvnode_ops_t only{};
        only.sysnode_take_if_valid = ops.sysnode_take_if_valid;
        only.sysnode_release = ops.sysnode_release;
        orv_fs_client_cache_orvnode_set_ops(&only);
        dir = node(10, 1, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        dir_d = child(sb->s_root, "d", inode(dir));
    }
    void TearDown() override
    {
        if (dir_d != nullptr)
            dput(dir_d);
        shrink_dcache_sb(sb);
        orv_fs_client_cache_orvnode_set_ops(nullptr);
        orv_fs_client_packed_arg_shutdown();
        GlueTest::TearDown();
    }
    /* A prefetch's answer for obj named name, as the client core hands it
     * over: the object referenced and marked pending, the directory's
     * generation and counter recorded. */
    orv_fs_client_packed_args_t *answer(orv_fs_client_cache_orvnode_t *obj, const char *name, orv_uint32_t cb_type)
    {
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__STATAHEAD, 0);
        EXPECT_NE(pa, nullptr);
        orv_fs_client_statahead_op_t *op = orv_fs_client_statahead_op(pa);
        memset(static_cast<void *>(op), 0, sizeof(*op));
        EXPECT_TRUE(orv_fs_client_cache_orvnode_shared_take(obj));
        op->holds_orvnode = 1;
        op->dentry = dir_d;
        op->name_len = (orv_uint32_t)strlen(name);
        memcpy(op->name, name, op->name_len);
        op->dir = dir;
        op->dir_fm_generation = dir->cb_fm_generation;
        op->dir_counter = dir->u.dir.counter0;
        pa->common.orvnodes[ORV_FS_CLIENT_ORVNODE_TO] = obj;
        pa->coherent[ORV_FS_CLIENT_ORVNODE_TO].cb_type = cb_type;
        pa->coherent[ORV_FS_CLIENT_ORVNODE_TO].cb_expiry.ts_sec = EXPIRY;
        obj->sys_specific.flags |= ORV_FS_CLIENT_STATAHEAD_PENDING_MARK;
        return pa;
    }
    void work(orv_fs_client_packed_args_t *pa)
    {
        orv_kernel_fs_client_statahead_name_cache_work(dir, &mp, pa);
        EXPECT_EQ(orv_fs_client_statahead_op(pa)->holds_orvnode, 0u) << "the reference is consumed";
        orv_fs_client_packed_args_put(pa);
    }
    /* The cached dentry of name under parent (a reference), or null. */
    struct dentry *cached(struct dentry *parent, const char *name)
    {
        struct qstr q = qname(name);
        return d_lookup(parent, &q);
    }
    static int refs(orv_fs_client_cache_orvnode_t *n) { return inode(n)->i_count.load(); }
};

TEST_F(StataheadNames, OnlyEXROAndCWAnswersAreCachedAndNoDentryReferenceIsKept)
{
    struct {
        orv_uint32_t cb;
        bool cached;
    } cases[] = {{ORV_FM_CB_TYPE_EX, true},  {ORV_FM_CB_TYPE_RO, true}, {ORV_FM_CB_TYPE_CW, true},
                 {ORV_FM_CB_TYPE_RW, false}, {ORV_FM_CB_TYPE_NC, false}, {ORV_FM_CB_TYPE_NONE, false}};
    orv_uint64_t n = 100;
    for (const auto &c : cases) {
        orv_fs_client_cache_orvnode_t *obj = node(n, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        const std::string name = "f" + std::to_string(n++);
        const int before = refs(obj);
        work(answer(obj, name.c_str(), c.cb));
        struct dentry *d = cached(dir_d, name.c_str());
        EXPECT_EQ(d != nullptr, c.cached) << c.cb;
        if (d != nullptr) {
            EXPECT_EQ(d->d_count.load(), 1) << "only this lookup's";
            EXPECT_EQ(d->d_inode, inode(obj));
            EXPECT_EQ(d->d_time, EXPIRY);
            EXPECT_EQ(d->d_flags.load() & (ORV_DCACHE_DEAD | ORV_DCACHE_NO_EXPIRY), 0u);
            EXPECT_EQ(d->d_op, &orv_kernel_fs_client_common_dops);
            EXPECT_EQ(orv_kernel_fs_client_common_dops_revalidate(d, nullptr), 1);
            dput(d);
            EXPECT_EQ(refs(obj), before + 1) << "the dentry's";
        } else {
            EXPECT_EQ(refs(obj), before) << "given back";
        }
        /* A cached answer clears the mark; a refused one leaves it. */
        EXPECT_EQ((obj->sys_specific.flags & ORV_FS_CLIENT_STATAHEAD_PENDING_MARK) == 0, c.cached) << c.cb;
    }
}

TEST_F(StataheadNames, ANameCachedMeanwhileIsLeftAsItIs)
{
    orv_fs_client_cache_orvnode_t *obj = node(200, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_fs_client_cache_orvnode_t *other = node(201, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    for (struct inode *was : {inode(other), (struct inode *)nullptr}) {
        struct dentry *d = child(dir_d, "n", was);
        d->d_time = 77;
        const unsigned int flags = d->d_flags.load();
        const int before = refs(obj);
        work(answer(obj, "n", ORV_FM_CB_TYPE_EX));
        EXPECT_EQ(d->d_inode, was);
        EXPECT_EQ(d->d_time, 77ul);
        EXPECT_EQ(d->d_flags.load(), flags);
        EXPECT_EQ(refs(obj), before);
        d_drop(d);
        dput(d);
    }
}

TEST_F(StataheadNames, AnAnswerWhoseNamesWereRemovedMeanwhileIsNotTrusted)
{
    orv_fs_client_cache_orvnode_t *obj = node(300, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    orv_fs_client_cache_orvnode_t *obj2 = node(301, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    const orv_uint64_t unsafe = orv_fs_client_opstats.statahead__closure_abort__unsafe;
    /* A removal of the object's names clears its mark; a directory whose
     * callback generation moved on is no more trusted. */
    orv_fs_client_packed_args_t *pa = answer(obj, "gone", ORV_FM_CB_TYPE_EX);
    orv_kernel_fs_client_cache_name_remove(obj);
    work(pa);
    pa = answer(obj2, "moved", ORV_FM_CB_TYPE_EX);
    dir->cb_fm_generation++;
    work(pa);
    EXPECT_EQ(orv_fs_client_opstats.statahead__closure_abort__unsafe, unsafe + 2);
    /* The dentry is dead and freed at its put: a use finds nothing, or
     * one whose revalidation fails, and looks the name up afresh. */
    for (const char *name : {"gone", "moved"}) {
        struct dentry *d = cached(dir_d, name);
        if (d != nullptr) {
            EXPECT_NE(d->d_flags.load() & ORV_DCACHE_DEAD, 0u) << name;
            EXPECT_EQ(orv_kernel_fs_client_common_dops_revalidate(d, nullptr), 0) << name;
            dput(d);
        }
    }
    EXPECT_EQ(refs(obj), 1) << "nothing but the test's own";
    EXPECT_EQ(refs(obj2), 1);
}

/* A prefetch launched before the directory's names changed (this client's
 * rename, unlink or create in it; another client's change, told by a break
 * on the directory) may be for a name that is gone: the name of a file
 * renamed away, or an unlinked one of several links, would otherwise
 * resolve again to the object. */
TEST_F(StataheadNames, AnAnswerOlderThanAChangeOfTheDirectoryIsNotTrusted)
{
    struct {
        const char *change;
        void (*apply)(orv_fs_client_cache_orvnode_t *dir);
    } cases[] = {
        {"a rename's drop of the directory",
         [](orv_fs_client_cache_orvnode_t *d) { orv_fs_client_llapi_fm_ns_drop_dir(d); }},
        {"an unlink's update of the parent",
         [](orv_fs_client_cache_orvnode_t *d) {
             orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__FILE__DELETE, 0);
             ASSERT_NE(pa, nullptr);
             orv_fs_client_llapi_fm_ns_edit_t edit{};
             edit.remove = true;
             (void)orv_fs_client_llapi_fm_ns_parent_update(pa, d, &edit, &orv_fs_client_llapi_fm_ns_delete_counters);
             orv_fs_client_packed_args_put(pa);
         }},
        {"a break on the directory",
         [](orv_fs_client_cache_orvnode_t *d) {
             orv_fs_client_coherent_notify_callback_break(d, ORV_FS_CLIENT_CB_WORK_DATA_INVALID |
                                                                 ORV_FS_CLIENT_CB_WORK_NEGATIVE_NAMES);
         }},
    };
    orv_uint64_t n = 500;
    for (const auto &c : cases) {
        orv_fs_client_cache_orvnode_t *obj = node(n, 1, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        const std::string name = "was" + std::to_string(n++);
        orv_fs_client_packed_args_t *pa = answer(obj, name.c_str(), ORV_FM_CB_TYPE_EX);
        c.apply(dir);
        work(pa);
        struct dentry *d = cached(dir_d, name.c_str());
        if (d != nullptr) {
            EXPECT_EQ(orv_kernel_fs_client_common_dops_revalidate(d, nullptr), 0) << c.change;
            dput(d);
        }
        EXPECT_EQ(refs(obj), 1) << c.change << ": nothing but the test's own";
    }
}

TEST_F(StataheadNames, ADirectoryAnswerMovesItsExistingAlias)
{
    orv_fs_client_cache_orvnode_t *sub = node(400, 1, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    struct dentry *old = child(sb->s_root, "elsewhere", inode(sub));
    const int before = refs(sub);
    work(answer(sub, "here", ORV_FM_CB_TYPE_RO));
    EXPECT_EQ(refs(sub), before) << "the alias holds its own; the prefetch's is given back";
    struct dentry *d = cached(dir_d, "here");
    ASSERT_EQ(d, old);
    EXPECT_EQ(cached(sb->s_root, "elsewhere"), nullptr);
    EXPECT_EQ(d->d_time, EXPIRY);
    dput(d);
    dput(old);
}

} // namespace
