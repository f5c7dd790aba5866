/* The shared fixture of the VFS glue's suites. */
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

#include <string.h>

#include "fs/client/linux/orv_kernel_fs_client_tables.h"

namespace {

// Sets up a private file system with one super block and a root dentry, hands out nodes with an
// inode each, and takes all of it down again. Each node goes into a list that the teardown walks.
// The last iput of an inode leads to this clear_inode hook, which detaches the node; the teardown
// relies on that when it expects the inode pointer to be null.
void test_clear_inode(struct inode *inode)
{
    auto *n = orv_kernel_fs_client_orvnode_of(inode);
    if (n != nullptr)
        (void)orv_sys_fs_client_orvnode_detach_sysnode(n);
}

struct super_operations make_sops()
{
    struct super_operations s;
    s.clear_inode = test_clear_inode;
    return s;
}
const struct super_operations test_sops = make_sops();
struct file_system_type make_type()
{
    struct file_system_type t;
    t.name = "orvfs_glue_test";
    t.kill_sb = kill_anon_super;
    return t;
}
struct file_system_type test_type = make_type();

} // namespace

void GlueTest::SetUp()
{
    ASSERT_EQ(_orv_common_init(ORV_FILE_LINE), ORV_OK);
    ASSERT_EQ(register_filesystem(&test_type), 0);
    // With no test callback sget never matches an existing super block, and it returns the new one
    // with s_umount held for write, hence the up_write below.
    sb = sget(&test_type, nullptr, set_anon_super, nullptr);
    ASSERT_FALSE(IS_ERR(sb));
    sb->s_op = &test_sops;
    up_write(&sb->s_umount);
    mp.sys_mount = sb;
    struct inode *root = new_inode(sb);
    ASSERT_NE(root, nullptr);
    root->i_mode = S_IFDIR | 0755;
    sb->s_root = d_alloc_root(root);
}

void GlueTest::TearDown()
{
    for (auto *n : nodes) {
        struct inode *i = inode(n);
        if (i != nullptr) {
            // Unused dentries hold inode references of their own, so they go first; otherwise the
            // iput would not be the last.
            shrink_dcache_sb(sb);
            iput(i);
        }
        EXPECT_EQ(inode(n), nullptr) << "an inode reference was left";
        orv_fs_client_freelist_orvnode_clean(n, nullptr);
        delete[] reinterpret_cast<char *>(n);
    }
    // deactivate_locked_super expects s_umount held for write and releases it itself.
    down_write(&sb->s_umount);
    deactivate_locked_super(sb);
    EXPECT_EQ(unregister_filesystem(&test_type), 0);
    _orv_common_shutdown(ORV_FILE_LINE);
    KernelLayer::TearDown();
}

orv_fs_client_cache_orvnode_t *GlueTest::node(orv_uint64_t obj, orv_uint32_t grp,
                                              orv_fs_client_cache_orvnode_type_t type, bool snapshot)
{
    auto *n = reinterpret_cast<orv_fs_client_cache_orvnode_t *>(new char[sizeof(orv_fs_client_cache_orvnode_t)]);
    EXPECT_EQ(orv_fs_client_freelist_orvnode_init(n, nullptr), ORV_OK);
    n->obj_id.obj_id = obj;
    n->obj_id.grp_id = grp;
    n->obj_id.dev_id = 77;
    n->type = type;
    n->in_snapshot = snapshot ? 1 : 0;
    n->load_state = ORV_FS_CLIENT_LOAD_STATE_LOADED;
    orv_kernel_fs_client_orvnode_reinit_sys_specific(n);
    EXPECT_EQ(orv_sys_fs_client_orvnode_make_sysnode(n, &mp), ORV_OK);
    nodes.push_back(n);
    return n;
}

struct qstr GlueTest::qname(const char *s)
{
    struct qstr q;
    q.name = (const unsigned char *)s;
    q.len = (unsigned)strlen(s);
    q.hash = full_name_hash(q.name, q.len);
    return q;
}

struct dentry *GlueTest::child(struct dentry *parent, const char *name, struct inode *inode)
{
    struct qstr q = qname(name);
    struct dentry *d = d_alloc(parent, &q);
    d->d_op = &orv_kernel_fs_client_dops;
    // d_add takes over one reference, so this extra one leaves the caller's own in place; a null
    // inode gives a negative dentry.
    if (inode != nullptr)
        __iget(inode);
    d_add(d, inode);
    return d;
}
