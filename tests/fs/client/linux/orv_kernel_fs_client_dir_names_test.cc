/* Creating and removing names over a mount of the whole loopback realm,
 * through the stand-in's system calls (and, where no system call reaches
 * a case, the directory operations called on dentries the stand-in
 * makes), counting the file manager's requests by the engines' counters. */
#include <sys/stat.h>

#include <string>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_dir.h"
#include "fs/client/linux/orv_kernel_fs_client_internal.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_file_silly_rename.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

/* The file manager's namespace requests this client made, by kind. */
struct fm_requests {
    orv_uint64_t create, mkdir, special, symlink, link, unlink, rmdir, rename, silly, lookup;
    static fm_requests now()
    {
        orv_fs_client_opstats_exported_t e;
        orv_fs_client_opstats_exported_collect(&e);
        return {e.op__file_create, e.op__dir_create,    e.op__device_create,     e.op__symlink_create,
                e.op__file_link_create, e.op__file_delete, e.op__dir_delete, e.op__file_rename,
                e.op__file_silly_rename, e.op__dir_fmlookup};
    }
    orv_uint64_t total() const
    {
        return create + mkdir + special + symlink + link + unlink + rmdir + rename + silly;
    }
};

class DirNames : public MountRealm {
protected:
    /* Every test works in a directory of its own under the volume. */
    std::string top;
    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        /* Every name is resolved by the file manager. */
        ASSERT_EQ(mount(record("realm.rec", [](orv_mount_data_block_t *r) { r->dir_caching_threshold = 0; })), 0);
        top = std::string("/mnt_realm/vol1/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(sys_mkdir(um.str(top), 0755), 0) << orv_sim_printk_log();
    }
    std::string at(const std::string &name) const { return top + "/" + name; }
    long mkdir(const std::string &p, int mode = 0755) { return sys_mkdir(um.str(p), mode); }
    long creat(const std::string &p)
    {
        const long fd = sys_open(um.str(p), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            sys_close((unsigned)fd);
        return fd < 0 ? fd : 0;
    }
    long unlink(const std::string &p) { return sys_unlink(um.str(p)); }
    long rmdir(const std::string &p) { return sys_rmdir(um.str(p)); }
    long rename(const std::string &a, const std::string &b) { return sys_rename(um.str(a), um.str(b)); }
    /* "a" renamed onto "b", open here, while the source's write-backs fail
     * from the from'th on: the rename's result. */
    long rename_onto_open_refusing_from(int from);
    long stat(const std::string &p, struct stat *out)
    {
        auto *st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
        const long rc = sys_newlstat(um.str(p), st);
        if (out != nullptr)
            *out = *st;
        return rc;
    }
    ino_t ino(const std::string &p)
    {
        struct stat st{};
        return stat(p, &st) == 0 ? st.st_ino : 0;
    }
    orv_fs_client_cache_orvnode_t *node_at(const std::string &p)
    {
        return node_of(dentry_at(p));
    }
    /* A negative dentry of name under the directory at p, as a lookup
     * that found nothing leaves it (hashed); the caller puts it. */
    struct dentry *negative(const std::string &p, const std::string &name)
    {
        struct dentry *parent = dentry_at(p);
        if (parent == nullptr)
            return nullptr;
        struct qstr q{};
        q.name = reinterpret_cast<const unsigned char *>(name.c_str());
        q.len = (unsigned)name.size();
        q.hash = full_name_hash(q.name, q.len);
        struct dentry *d = d_alloc(parent, &q);
        dput(parent);
        if (d != nullptr)
            d_rehash(d);
        return d;
    }
    /* The file at p held open: its descriptor, its dentry (referenced)
     * and its node. */
    struct opened {
        long fd = -1;
        struct dentry *d = nullptr;
        orv_fs_client_cache_orvnode_t *n = nullptr;
        ~opened() { close(); }
        /* The last close removes a hidden name. */
        void close()
        {
            if (fd < 0)
                return;
            sys_close((unsigned)fd);
            fd = -1;
            dput(d);
            d = nullptr;
        }
    };
    void open(const std::string &p, opened *o)
    {
        o->fd = sys_open(um.str(p), O_RDWR, 0);
        ASSERT_GE(o->fd, 0) << p;
        o->d = dentry_at(p);
        ASSERT_NE(o->d, nullptr) << p;
        ASSERT_NE(o->d->d_inode, nullptr) << p;
        o->n = orv_kernel_fs_client_orvnode_of(o->d->d_inode);
    }
    /* Files "a" and "b", "b" held open: their inode numbers. */
    void a_and_open_b(ino_t *a, ino_t *b, opened *o)
    {
        ASSERT_EQ(creat(at("a")), 0);
        ASSERT_EQ(creat(at("b")), 0);
        *a = ino(at("a"));
        *b = ino(at("b"));
        open(at("b"), o);
    }
    /* The hidden name of a silly-renamed file (empty: none). */
    static std::string hidden_name(orv_fs_client_cache_orvnode_t *n)
    {
        orv_spinlock_lock(&n->spinlock);
        std::string name;
        if (n->u.file.silly_rename != nullptr) {
            const orv_fs_client_llapi_pathname_t *p = n->u.file.silly_rename->name;
            name.assign(reinterpret_cast<const char *>(p->path) + 1, p->length - 1); /* without the tag */
        }
        orv_spinlock_unlock(&n->spinlock);
        return name;
    }
    /* A change another client makes ("remove PATH", "add PATH"). */
    std::string realm(const std::string &line) { return realm_process->command(line); }
};

TEST_F(DirNames, EveryKindOfNameIsMadeWithItsTypeAndOneRequest)
{
    const dev_t chr = MKDEV(3, 7), blk = MKDEV(0x123, 0xabcde);
    struct {
        const char *name;
        int mode;
        dev_t dev;
        orv_uint32_t type;
    } cases[] = {
        {"fifo", S_IFIFO | 0640, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FIFO},
        {"sock", S_IFSOCK | 0640, 0, ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET},
        {"chr", S_IFCHR | 0640, chr, ORV_FS_CLIENT_ORVNODE_TYPE_CHAR_DEVICE},
        {"blk", S_IFBLK | 0640, blk, ORV_FS_CLIENT_ORVNODE_TYPE_BLOCK_DEVICE},
    };
    for (const auto &c : cases) {
        const fm_requests before = fm_requests::now();
        ASSERT_EQ(sys_mknod(um.str(at(c.name)), c.mode, new_encode_dev(c.dev)), 0) << c.name;
        EXPECT_EQ(fm_requests::now().special, before.special + 1) << c.name;
        orv_fs_client_cache_orvnode_t *n = node_at(at(c.name));
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ((orv_uint32_t)n->type, c.type) << c.name;
        EXPECT_EQ(stat(at(c.name), nullptr), 0) << c.name;
        if (c.dev != 0) {
            /* (The inode glue makes a device's inode special at its first
             * attributes; the numbers are what the manager keeps.) */
            /* The manager was sent major = dev >> 20 and the low 20 bits. */
            EXPECT_EQ(n->attr.dev_major, (orv_uint32_t)(c.dev >> 20)) << c.name;
            EXPECT_EQ(n->attr.dev_minor, (orv_uint32_t)(c.dev & 0xfffff)) << c.name;
        }
    }
    fm_requests before = fm_requests::now();
    ASSERT_EQ(creat(at("file")), 0);
    ASSERT_EQ(mkdir(at("dir")), 0);
    const fm_requests after = fm_requests::now();
    EXPECT_EQ(after.create, before.create + 1);
    EXPECT_EQ(after.mkdir, before.mkdir + 1);
    struct stat st{};
    ASSERT_EQ(stat(at("file"), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(stat(at("dir"), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    /* A new name is trusted as long as its callback: no request to use it. */
    before = fm_requests::now();
    EXPECT_EQ(stat(at("file"), nullptr), 0);
    EXPECT_EQ(fm_requests::now().lookup, before.lookup);
}

/* The creating operations' refusals before any request, on the negative
 * dentries a lookup would leave: each leaves the name unhashed and marked
 * so that its next use asks the file manager. */
TEST_F(DirNames, RefusedCreatesSendNothingAndLeaveTheNameUnhashedAndMarked)
{
    const std::string long_name(256, 'n');
    struct {
        const char *what;
        std::string name;
        int (*op)(struct inode *, struct dentry *);
        int err;
    } cases[] = {
        {"mknod of a regular file", "regular",
         [](struct inode *i, struct dentry *d) { return orv_kernel_fs_client_dir_iops_mknod(i, d, S_IFREG | 0644, 0); },
         -EPERM},
        {"create of 256 bytes", long_name,
         [](struct inode *i, struct dentry *d) {
             return orv_kernel_fs_client_dir_iops_create(i, d, S_IFREG | 0644, nullptr);
         },
         -ENAMETOOLONG},
        {"mkdir of 256 bytes", long_name,
         [](struct inode *i, struct dentry *d) { return orv_kernel_fs_client_dir_iops_mkdir(i, d, S_IFDIR | 0755); },
         -ENAMETOOLONG},
        {"mknod of 256 bytes", long_name,
         [](struct inode *i, struct dentry *d) { return orv_kernel_fs_client_dir_iops_mknod(i, d, S_IFIFO | 0644, 0); },
         -ENAMETOOLONG},
        {"symlink of 256 bytes", long_name,
         [](struct inode *i, struct dentry *d) { return orv_kernel_fs_client_dir_iops_symlink(i, d, "target"); },
         -ENAMETOOLONG},
    };
    for (const auto &c : cases) {
        struct dentry *d = negative(top, c.name);
        ASSERT_NE(d, nullptr) << c.what;
        struct inode *dir = d->d_parent->d_inode;
        const fm_requests before = fm_requests::now();
        mutex_lock(&dir->i_mutex);
        EXPECT_EQ(c.op(dir, d), c.err) << c.what;
        mutex_unlock(&dir->i_mutex);
        EXPECT_EQ(fm_requests::now().total(), before.total()) << c.what;
        EXPECT_TRUE(d_unhashed(d)) << c.what;
        EXPECT_EQ(d->d_flags.load() & (ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY),
                  ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY)
            << c.what;
        EXPECT_EQ(d->d_inode, nullptr) << c.what;
        dput(d);
    }
}

TEST_F(DirNames, ASymlinkTargetOf4093BytesIsKeptAnd4094IsTooLong)
{
    /* The longest target that reads back with its tag and terminator. */
    const std::string ok(4093, 't'), too_long(4094, 't');
    ASSERT_EQ(sys_symlink(um.str(ok), um.str(at("ok"))), 0);
    struct stat st{};
    ASSERT_EQ(stat(at("ok"), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    /* What the manager keeps of the create: every right for everyone. */
    orv_fs_client_cache_orvnode_t *n = node_at(at("ok"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ((orv_uint32_t)n->type, (orv_uint32_t)ORV_FS_CLIENT_ORVNODE_TYPE_SOFTLINK);
    EXPECT_EQ(n->attribs.local_mode, 0777u);
    const fm_requests before = fm_requests::now();
    EXPECT_EQ(sys_symlink(um.str(too_long), um.str(at("long"))), -ENAMETOOLONG);
    EXPECT_EQ(fm_requests::now().symlink, before.symlink);
    EXPECT_EQ(stat(at("long"), nullptr), -ENOENT);
}

TEST_F(DirNames, ANameOf256BytesIsTooLongForEveryCreatingOperation)
{
    ASSERT_EQ(creat(at("src")), 0);
    const std::string name = at(std::string(256, 'n'));
    const fm_requests before = fm_requests::now();
    EXPECT_EQ(creat(name), -ENAMETOOLONG);
    EXPECT_EQ(mkdir(name), -ENAMETOOLONG);
    EXPECT_EQ(sys_mknod(um.str(name), S_IFIFO | 0644, 0), -ENAMETOOLONG);
    EXPECT_EQ(sys_symlink(um.str("x"), um.str(name)), -ENAMETOOLONG);
    EXPECT_EQ(sys_link(um.str(at("src")), um.str(name)), -ENAMETOOLONG);
    EXPECT_EQ(rename(at("src"), name), -ENAMETOOLONG);
    EXPECT_EQ(fm_requests::now().total(), before.total());
    /* 255 bytes is a name. */
    EXPECT_EQ(creat(at(std::string(255, 'n'))), 0);
}

TEST_F(DirNames, UnlinkingAnOpenFileHidesItAndUnlinkingTheHiddenNameSendsNothing)
{
    ASSERT_EQ(creat(at("open")), 0);
    const ino_t was = ino(at("open"));
    opened file;
    open(at("open"), &file);
    orv_fs_client_cache_orvnode_t *n = file.n;
    fm_requests before = fm_requests::now();
    ASSERT_EQ(unlink(at("open")), 0);
    fm_requests after = fm_requests::now();
    EXPECT_EQ(after.silly, before.silly + 1);
    EXPECT_EQ(after.unlink, before.unlink);
    EXPECT_EQ(stat(at("open"), nullptr), -ENOENT);
    const std::string hidden = hidden_name(n);
    ASSERT_EQ(hidden.rfind(".orvfs.", 0), 0u) << hidden;
    /* The file lives on under its hidden name. */
    EXPECT_EQ(ino(at(hidden)), was);
    /* Its hidden name goes at the last close, not now. */
    before = fm_requests::now();
    EXPECT_EQ(unlink(at(hidden)), 0) << orv_sim_printk_log();
    EXPECT_EQ(fm_requests::now().total(), before.total());
    EXPECT_EQ(hidden_name(n), hidden);
    /* The hidden name can neither be renamed nor be renamed onto. */
    ASSERT_EQ(creat(at("other")), 0);
    before = fm_requests::now();
    EXPECT_EQ(rename(at(hidden), at("moved")), -EBUSY);
    EXPECT_EQ(rename(at("other"), at(hidden)), -EBUSY);
    EXPECT_EQ(fm_requests::now().rename, before.rename);
}

TEST_F(DirNames, RenameOntoAnOpenFileHidesTheTargetFirst)
{
    ino_t a = 0, b = 0;
    opened file;
    ASSERT_NO_FATAL_FAILURE(a_and_open_b(&a, &b, &file));
    orv_fs_client_cache_orvnode_t *target = file.n;
    const fm_requests before = fm_requests::now();
    ASSERT_EQ(rename(at("a"), at("b")), 0);
    const fm_requests after = fm_requests::now();
    EXPECT_EQ(after.silly, before.silly + 1);
    EXPECT_EQ(after.rename, before.rename + 2); /* the hiding is a rename too */
    EXPECT_EQ(ino(at("b")), a);
    EXPECT_EQ(stat(at("a"), nullptr), -ENOENT);
    const std::string hidden = hidden_name(target);
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(ino(at(hidden)), b); /* the old target, still usable */
    EXPECT_EQ(file.d->d_inode->i_ino, b);
}

/* A write-back that fails for the source alone (its device lost), from
 * its refuse_from'th on (the ones before pass); unwritable_syncs counts
 * them. */
orv_fs_client_cache_orvnode_t *unwritable = nullptr;
int unwritable_syncs = 0, refuse_from = 1;
orv_status_t (*sync_before_refusal)(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t) = nullptr;
orv_status_t sync_refusing(orv_fs_client_cache_orvnode_t *node, orv_uint64_t off, orv_uint64_t len)
{
    if (node == unwritable && ++unwritable_syncs >= refuse_from)
        return (orv_status_t)1803;
    return sync_before_refusal(node, off, len);
}

long DirNames::rename_onto_open_refusing_from(int from)
{
    unwritable = node_at(at("a"));
    if (unwritable == nullptr)
        return INT64_MIN;
    unwritable_syncs = 0;
    refuse_from = from;
    sync_before_refusal = orv_fs_client_llapi_io_page_ops.sync_cached_data;
    orv_fs_client_llapi_io_page_ops.sync_cached_data = sync_refusing;
    const long rc = rename(at("a"), at("b"));
    orv_fs_client_llapi_io_page_ops.sync_cached_data = sync_before_refusal;
    return rc;
}

/* The source's data is written before the open target is hidden: when
 * that fails the rename fails with both names as they were (the target
 * was left under its hidden name, for good, and lost its own). */
TEST_F(DirNames, RenameOntoAnOpenFileWhoseSourceCannotBeWrittenChangesNoName)
{
    ino_t a = 0, b = 0;
    opened file;
    ASSERT_NO_FATAL_FAILURE(a_and_open_b(&a, &b, &file));
    const fm_requests before = fm_requests::now();
    EXPECT_EQ(rename_onto_open_refusing_from(1), -EIO);
    EXPECT_EQ(fm_requests::now().rename, before.rename) << "nothing hidden, nothing moved";
    EXPECT_EQ(hidden_name(file.n), "");
    EXPECT_EQ(ino(at("a")), a);
    EXPECT_EQ(ino(at("b")), b);
    file.close();
    EXPECT_EQ(ino(at("b")), b) << "the target's last close leaves its name";
}

/* Once the target is hidden the rename writes no data back: a write-back
 * of data written meanwhile that fails is the file's to report, not a
 * failed rename's with the target's name gone. */
TEST_F(DirNames, RenameOntoAnOpenFileWritesTheSourceBackOnceBeforeTheHiding)
{
    ino_t a = 0, b = 0;
    opened file;
    ASSERT_NO_FATAL_FAILURE(a_and_open_b(&a, &b, &file));
    EXPECT_EQ(rename_onto_open_refusing_from(2), 0);
    EXPECT_EQ(unwritable_syncs, 1);
    EXPECT_EQ(ino(at("b")), a);
    EXPECT_EQ(stat(at("a"), nullptr), -ENOENT);
    EXPECT_FALSE(hidden_name(file.n).empty());
}

/* The open target is hidden, then the rename itself fails (another client
 * removed the source's name meanwhile): the target gets its name back and
 * its last close leaves it, as if nothing had been tried. */
TEST_F(DirNames, RenameOntoAnOpenFileThatFailsAfterTheHidingGivesTheTargetItsNameBack)
{
    const std::string a = "/mnt_realm/vol1/unhide_a", b = "/mnt_realm/vol1/unhide_b";
    ASSERT_EQ(creat(a), 0);
    ASSERT_EQ(creat(b), 0);
    const ino_t was = ino(b);
    ASSERT_NE(ino(a), 0u); /* the source's name cached, with its expiry */
    opened file;
    open(b, &file);
    ASSERT_EQ(realm("remove /vol1/unhide_a"), "ok");
    const fm_requests before = fm_requests::now();
    EXPECT_EQ(rename(a, b), -ENOENT);
    EXPECT_EQ(fm_requests::now().silly, before.silly + 1) << "the target was hidden first";
    EXPECT_EQ(hidden_name(file.n), "");
    EXPECT_EQ(ino(b), was) << orv_sim_printk_log();
    file.close();
    EXPECT_EQ(ino(b), was) << "its last close leaves the name";
    EXPECT_EQ(unlink(b), 0);
}

/* The kernel hashes a replaced directory's dentry again after the move,
 * under the name the source left: that name is free, not the removed
 * directory's. */
TEST_F(DirNames, RenameOverAnEmptyDirectoryLeavesTheSourceNameFree)
{
    ASSERT_EQ(mkdir(at("a")), 0);
    ASSERT_EQ(mkdir(at("b")), 0);
    ASSERT_EQ(mkdir(at("c")), 0);
    const ino_t a = ino(at("a"));
    ASSERT_EQ(rename(at("a"), at("b")), 0);
    EXPECT_EQ(ino(at("b")), a);
    EXPECT_EQ(stat(at("a"), nullptr), -ENOENT);
    EXPECT_EQ(rename(at("c"), at("a")), 0) << orv_sim_printk_log();
    EXPECT_EQ(mkdir(at("c")), 0);
    EXPECT_EQ(rename(at("c"), at("b")), 0);
    EXPECT_EQ(mkdir(at("c")), 0) << orv_sim_printk_log();
    EXPECT_NE(ino(at("a")), 0u);
}

TEST_F(DirNames, RenameAcrossVolumesIsRefusedWithoutARequest)
{
    ASSERT_EQ(creat(at("f")), 0);
    const fm_requests before = fm_requests::now();
    EXPECT_EQ(rename(at("f"), "/mnt_realm/vol2/f"), -EXDEV);
    EXPECT_EQ(fm_requests::now().rename, before.rename);
    EXPECT_NE(ino(at("f")), 0u);
}

TEST_F(DirNames, LinkAndRenameMoveNamesAndUnlinkAndRmdirRemoveThem)
{
    ASSERT_EQ(creat(at("f")), 0);
    ASSERT_EQ(mkdir(at("d")), 0);
    const ino_t f = ino(at("f"));
    ASSERT_EQ(sys_link(um.str(at("f")), um.str(at("g"))), 0);
    EXPECT_EQ(ino(at("g")), f);
    EXPECT_EQ(sys_link(um.str(at("d")), um.str(at("d2"))), -EPERM);
    ASSERT_EQ(rename(at("g"), at("d/h")), 0);
    EXPECT_EQ(ino(at("d/h")), f);
    EXPECT_EQ(stat(at("g"), nullptr), -ENOENT);
    EXPECT_EQ(rmdir(at("d")), -ENOTEMPTY);
    EXPECT_EQ(unlink(at("d")), -EISDIR);
    EXPECT_EQ(rmdir(at("f")), -ENOTDIR);
    ASSERT_EQ(unlink(at("d/h")), 0);
    ASSERT_EQ(rmdir(at("d")), 0);
    ASSERT_EQ(unlink(at("f")), 0);
    EXPECT_EQ(stat(at("d"), nullptr), -ENOENT);
    EXPECT_EQ(stat(at("f"), nullptr), -ENOENT);
}

/* The kernel hashes a replaced directory's dentry again after the rename,
 * under the source's old name: that name must not find the removed
 * directory while its callback's expiry lasts. */
TEST_F(DirNames, RenameOverADirectoryLeavesTheOldNameFree)
{
    ASSERT_EQ(mkdir(at("a")), 0);
    ASSERT_EQ(mkdir(at("b")), 0);
    const ino_t a = ino(at("a"));
    ASSERT_NE(ino(at("b")), 0u); /* both names cached, with their expiry */
    ASSERT_EQ(rename(at("a"), at("b")), 0);
    EXPECT_EQ(mkdir(at("a")), 0);
    EXPECT_NE(ino(at("a")), a);
    EXPECT_EQ(ino(at("b")), a);
    ASSERT_EQ(rmdir(at("a")), 0);
    ASSERT_EQ(mkdir(at("c")), 0);
    ASSERT_NE(ino(at("c")), 0u);
    ASSERT_EQ(rename(at("b"), at("c")), 0);
    EXPECT_EQ(stat(at("b"), nullptr), -ENOENT);
}

/* A break of a directory's callback arriving while a call runs, as the
 * break handler records it while the call holds the work back: injected
 * when the delete writes the victim's cached data. */
orv_fs_client_cache_orvnode_t *break_dir = nullptr;
orv_status_t (*real_sync)(orv_fs_client_cache_orvnode_t *, orv_uint64_t, orv_uint64_t) = nullptr;
orv_status_t sync_with_break(orv_fs_client_cache_orvnode_t *node, orv_uint64_t off, orv_uint64_t len)
{
    orv_spinlock_lock(&break_dir->spinlock);
    break_dir->callback.pending_break_work |= ORV_FS_CLIENT_CB_WORK_ATTRS;
    orv_spinlock_unlock(&break_dir->spinlock);
    return real_sync(node, off, len);
}

TEST_F(DirNames, ABreakDuringAnUnlinkLeavesTheNameAskedAtItsNextUse)
{
    ASSERT_EQ(creat(at("quiet")), 0);
    ASSERT_EQ(creat(at("broken")), 0);
    /* Without a break the removed name is known absent until its expiry. */
    ASSERT_EQ(unlink(at("quiet")), 0);
    fm_requests before = fm_requests::now();
    EXPECT_EQ(stat(at("quiet"), nullptr), -ENOENT);
    EXPECT_EQ(fm_requests::now().lookup, before.lookup);
    break_dir = node_at(top);
    ASSERT_NE(break_dir, nullptr);
    real_sync = orv_fs_client_llapi_io_page_ops.sync_cached_data;
    orv_fs_client_llapi_io_page_ops.sync_cached_data = sync_with_break;
    const long rc = unlink(at("broken"));
    orv_fs_client_llapi_io_page_ops.sync_cached_data = real_sync;
    ASSERT_EQ(rc, 0);
    before = fm_requests::now();
    EXPECT_EQ(stat(at("broken"), nullptr), -ENOENT);
    EXPECT_EQ(fm_requests::now().lookup, before.lookup + 1);
}

TEST_F(DirNames, RmdirOfADirectoryRemovedElsewhereIsENOENTAndDropsTheName)
{
    const std::string gone = "/mnt_realm/vol1/rmdir_gone";
    ASSERT_EQ(mkdir(gone), 0);
    ASSERT_EQ(realm("remove /vol1/rmdir_gone"), "ok");
    EXPECT_EQ(rmdir(gone), -ENOENT) << orv_sim_printk_log();
    /* No cached name is left: the next use asks the manager. */
    struct dentry *parent = dentry_at("/mnt_realm/vol1");
    ASSERT_NE(parent, nullptr);
    struct qstr q{};
    q.name = reinterpret_cast<const unsigned char *>("rmdir_gone");
    q.len = 10;
    q.hash = full_name_hash(q.name, q.len);
    struct dentry *d = d_lookup(parent, &q);
    EXPECT_TRUE(d == nullptr || d->d_inode == nullptr);
    if (d != nullptr)
        dput(d);
    dput(parent);
    const fm_requests before = fm_requests::now();
    EXPECT_EQ(stat(gone, nullptr), -ENOENT);
    EXPECT_GT(fm_requests::now().lookup, before.lookup);
}

/* The manager's refusals: a creating or removing operation's failure
 * unhashes the name and marks it so its next use asks again; a failed
 * rmdir leaves the name as it was. */
TEST_F(DirNames, AFailureAtTheManagerUnhashesAndMarksTheNameButAFailedRmdirDoesNot)
{
    const unsigned int marks = ORV_DCACHE_DELETE_ON_PUT | ORV_DCACHE_NO_EXPIRY;
    /* mkdir of a name another client took meanwhile. */
    struct dentry *d = negative("/mnt_realm/vol1", "fail_taken");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(realm("add /vol1/fail_taken"), "ok");
    struct inode *vol1 = d->d_parent->d_inode;
    mutex_lock(&vol1->i_mutex);
    EXPECT_EQ(orv_kernel_fs_client_dir_iops_mkdir(vol1, d, S_IFDIR | 0755), -EEXIST);
    mutex_unlock(&vol1->i_mutex);
    EXPECT_TRUE(d_unhashed(d));
    EXPECT_EQ(d->d_flags.load() & marks, marks);
    dput(d);
    /* unlink of a name another client removed meanwhile. */
    ASSERT_EQ(creat("/mnt_realm/vol1/fail_gone"), 0);
    d = dentry_at("/mnt_realm/vol1/fail_gone");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(realm("remove /vol1/fail_gone"), "ok");
    EXPECT_EQ(unlink("/mnt_realm/vol1/fail_gone"), -ENOENT);
    EXPECT_TRUE(d_unhashed(d));
    EXPECT_EQ(d->d_flags.load() & marks, marks);
    dput(d);
    EXPECT_EQ(stat("/mnt_realm/vol1/fail_gone", nullptr), -ENOENT);
    /* rmdir of a directory that is not empty. */
    ASSERT_EQ(mkdir(at("full")), 0);
    ASSERT_EQ(creat(at("full/f")), 0);
    d = dentry_at(at("full"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rmdir(at("full")), -ENOTEMPTY);
    EXPECT_FALSE(d_unhashed(d));
    EXPECT_EQ(d->d_flags.load() & marks, 0u);
    dput(d);
    EXPECT_NE(ino(at("full/f")), 0u);
}

TEST_F(DirNames, ACreateRacingAnotherClientTakesThatClientsObject)
{
    /* Our lookup found nothing; then the other client makes the name. */
    struct dentry *d = negative("/mnt_realm/vol1", "create_race");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(realm("add /vol1/create_race"), "ok");
    struct dentry *parent = dget(d->d_parent);
    const fm_requests before = fm_requests::now();
    mutex_lock(&parent->d_inode->i_mutex);
    const int rc = orv_kernel_fs_client_dir_iops_create(parent->d_inode, d, S_IFREG | 0644, nullptr);
    mutex_unlock(&parent->d_inode->i_mutex);
    ASSERT_EQ(rc, 0) << orv_sim_printk_log();
    const fm_requests after = fm_requests::now();
    EXPECT_EQ(after.create, before.create + 1);
    EXPECT_EQ(after.lookup, before.lookup + 1); /* the other client's object */
    ASSERT_NE(d->d_inode, nullptr);
    EXPECT_TRUE(S_ISREG(d->d_inode->i_mode));
    const ino_t made = d->d_inode->i_ino;
    dput(d);
    dput(parent);
    EXPECT_EQ(ino("/mnt_realm/vol1/create_race"), made);
}

TEST_F(DirNames, ACreateWhoseNameVanishedAgainIsCountedAndFailsAsTheLookupDid)
{
    /* The other client made the name and removed it again between our
     * create and its lookup: the create is told the name exists, the
     * lookup finds none. */
    struct dentry *d = negative("/mnt_realm/vol1", "create_vanished");
    ASSERT_NE(d, nullptr);
    struct dentry *parent = dget(d->d_parent);
    const orv_uint64_t races = orv_fs_client_opstats.op__vfs_create__non_excl_race;
    const fm_requests before = fm_requests::now();
    ASSERT_EQ(realm("refuse-create /vol1 14021"), "ok");
    mutex_lock(&parent->d_inode->i_mutex);
    const int rc = orv_kernel_fs_client_dir_iops_create(parent->d_inode, d, S_IFREG | 0644, nullptr);
    mutex_unlock(&parent->d_inode->i_mutex);
    EXPECT_EQ(rc, -ENOENT);
    EXPECT_EQ(orv_fs_client_opstats.op__vfs_create__non_excl_race, races + 1);
    EXPECT_EQ(fm_requests::now().lookup, before.lookup + 1);
    EXPECT_TRUE(d_unhashed(d));
    EXPECT_EQ(d->d_inode, nullptr);
    dput(d);
    dput(parent);
}

TEST_F(DirNames, MkdirInASetgidDirectoryIsSetgidWithTheParentsGroup)
{
    /* A setgid directory (the system call would drop the bit). */
    struct dentry *d = negative(top, "sgid");
    ASSERT_NE(d, nullptr);
    struct dentry *parent = dget(d->d_parent);
    mutex_lock(&parent->d_inode->i_mutex);
    const int rc = orv_kernel_fs_client_dir_iops_mkdir(parent->d_inode, d, S_IFDIR | S_ISGID | 0775);
    mutex_unlock(&parent->d_inode->i_mutex);
    ASSERT_EQ(rc, 0) << orv_sim_printk_log();
    dput(d);
    dput(parent);
    /* (The inode takes the node's mode at its next attribute copy: the
     * node's own mode is the one the manager's answer gave.) */
    orv_fs_client_cache_orvnode_t *parent_node = node_at(at("sgid"));
    ASSERT_NE(parent_node, nullptr);
    ASSERT_EQ(parent_node->attribs.local_mode & S_ISGID, (orv_uint32_t)S_ISGID);
    ASSERT_EQ(mkdir(at("sgid/child"), 0755), 0);
    orv_fs_client_cache_orvnode_t *child = node_at(at("sgid/child"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->attribs.local_mode, (orv_uint32_t)(S_ISGID | 0755));
    EXPECT_TRUE(child->attribs.obj_flags & ORV_FS_FLAG_SETGID);
    EXPECT_EQ(child->attribs.local_gid, parent_node->attribs.local_gid);
    /* A file made there is not setgid. */
    ASSERT_EQ(creat(at("sgid/file")), 0);
    orv_fs_client_cache_orvnode_t *file = node_at(at("sgid/file"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->attribs.local_mode & S_ISGID, 0u);
}

} // namespace
