/* The file ioctls and the "user.orvfs.*" extended attributes over a
 * mounted loopback realm. The ioctls go through the '$' switch with the
 * packed arguments the ioctl entry prepares (the file's orvnode and the
 * caller's credentials), the argument record as the entry's kernel copy;
 * the extended attributes through the stand-in's system calls. The realm's
 * process counts the file managers' attribute fetches and setattrs. */
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_ioctl_attr.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_xattr.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"
#include "common/orv_storage_parse.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"
#include "tests/support/orv_test_env.h"

namespace orv_kernel_fs_client_ioctl_realm_test {

// One snapshot of the realm process's counters. The counters are running totals, so a test takes a
// snapshot before the step it watches and compares a later one with it, as in before.rcaps + 2;
// the absolute values mean nothing.
struct fm_counts {
    unsigned lookups = 0, rcaps = 0, setattrs = 0;
};

// Fixture with one mounted realm and the caller's credentials. Tests reach the client in two ways.
// The helpers ioctl(), getattr() and setattr() call the switch directly and see its raw status,
// while sys_ioctl goes through the entry with its copy-in, capability checks and errno mapping. A
// lookup of a missing name thus gives 6702 the first way and -ENOENT the second.
class IoctlRealm : public MountRealm {
protected:
    // Filled in SetUp from the record that record_name() picks. Its mount_path is the prefix at()
    // puts before paths that are relative to the mount.
    orv_mount_data_block_t rec{};
    // A counted reference taken in SetUp and returned in TearDown; it is null as long as the
    // lookup has not succeeded.
    orv_sec_ucreds_t *caller = nullptr;
    // Allocated from um because the stat system calls write through it as a user address; a buffer
    // on the test's own stack would not be one from um.
    struct stat *st = nullptr;

    void SetUp() override
    {
        MountRealm::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // tested here before the mount is attempted.
        if (HasFatalFailure())
            return;
        rec = record(record_name());
        ASSERT_EQ(mount(rec), 0);
        ASSERT_EQ(orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &caller), ORV_OK);
        st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when no reference was taken. The
        // reference goes back before the base class takes the realm down.
        if (caller != nullptr)
            orv_sec_ucreds_drop(&caller);
        MountRealm::TearDown();
    }
    // Called from SetUp, not from a constructor, so a derived fixture's override takes effect.
    virtual const char *record_name() const { return "realm.rec"; }
    std::string at(const std::string &rel) const { return std::string(rec.mount_path) + rel; }
    // Parses a reply made of label and number pairs. The labels are read into w and thrown away,
    // so the order of the pairs is what counts: lookups first, three numbers skipped, then rcaps
    // and setattrs. A reply that ends early leaves the remaining fields at 0.
    fm_counts counts()
    {
        fm_counts c;
        std::istringstream in(realm_process->command("counts"));
        std::string w;
        unsigned skip;
        in >> w >> c.lookups >> w >> skip >> w >> skip >> w >> skip >> w >> c.rcaps >> w >> c.setattrs;
        return c;
    }
    // For commands whose whole answer is "ok"; those that answer with data, such as "counts" and
    // "last-setattr", go to realm_process->command directly. The ASSERT ends this helper but not
    // the test that called it.
    void command(const std::string &line) { ASSERT_EQ(realm_process->command(line), "ok") << line; }
    /* The dentry of a path below the mount, not following a link (a
     * reference), or null. */
    struct dentry *dentry_of(const std::string &rel)
    {
        // The root's dentry is taken from the first mountpoint that has a superblock, without a
        // path walk. Slots of the table may be null. If none matches, the path walk below is tried
        // with "/".
        if (rel == "/") /* the mount's root */
            for (auto *m : orv_fs_client_llapi_realm_mountpoints)
                if (m != nullptr && m->sys_mount != nullptr)
                    return dget(static_cast<struct super_block *>(m->sys_mount)->s_root);
        struct path p;
        if (kern_path(at(rel).c_str(), 0, &p) != 0)
            return nullptr;
        // The reference must be taken before path_put drops the path's own, or the dentry could go
        // away before it is returned.
        struct dentry *d = dget(p.dentry);
        path_put(&p);
        return d;
    }
    // The reference from dentry_of is handed straight to node_of, and the tests drop nothing for
    // the node they get back. A test that goes on using the node therefore relies on the object
    // staying cached.
    orv_fs_client_cache_orvnode_t *node_at(const std::string &rel) { return node_of(dentry_of(rel)); }
    /* A file of n bytes of fill made in the mount's own directory, open
     * with flags: its descriptor, or -1 (a failure recorded). *rel: its
     * path below the mount. */
    long made_file(const char *name, int flags, unsigned mode, char fill, long n, std::string *rel)
    {
        *rel = own_dir(rec).substr(strlen(rec.mount_path)) + "/" + name;
        // Cutting mount_path off own_dir leaves a path that at() can extend again: with a mount at
        // /m and the directory /m/own, the name "f" gives *rel = "/own/f". The flags must allow
        // writing, since the fill goes through this same descriptor. The mode does not restrict
        // the open that creates the file, so even 0200 works.
        const long fd = sys_open(um.str(at(*rel)), O_CREAT | flags, mode);
        EXPECT_GE(fd, 0) << *rel;
        if (fd < 0)
            return -1;
        char *data = um.alloc((size_t)n);
        memset(data, fill, (size_t)n);
        // A short write is recorded as a failure but the descriptor is still returned; closing it
        // is the caller's part.
        EXPECT_EQ(sys_pwrite64((unsigned)fd, data, (size_t)n, 0), n) << *rel;
        return fd;
    }
    /* One command through the switch on the object at rel, as the ioctl
     * entry calls it. */
    orv_status_t ioctl(const std::string &rel, orv_uint64_t cmd, void *record)
    {
        struct dentry *d = dentry_of(rel);
        // Status 2 is this helper's own answer for a path without an object. No test expects it,
        // so a wrong path shows up as a mismatch and not as a refusal by the switch.
        if (d == nullptr || d->d_inode == nullptr)
            return 2;
        // The slot takes the place of what the entry would prepare: the node as the first orvnode
        // and the caller's credentials. It must go back with the put below whatever status the
        // switch returns.
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL, 0);
        pa->common.orvnodes[0] = orv_kernel_fs_client_orvnode_of(d->d_inode);
        pa->ucreds = caller;
        const orv_status_t s = orv_unix_fs_client_ioctl_switch(cmd, pa, nullptr, record, d, 0);
        orv_fs_client_packed_args_put(pa);
        // The dentry is held across the switch because it is passed along as an argument and keeps
        // the inode, and so the node in the packed arguments, in place.
        dput(d);
        return s;
    }
    /* ATTR_GET and ATTR_SET: the block in the caller's memory. */
    orv_fs_client_ioctl_attr_t *attr_block() { return um.copy(orv_fs_client_ioctl_attr_t{}); }
    orv_fs_client_ioctl_setattr_t *setattr_block() { return um.copy(orv_fs_client_ioctl_setattr_t{}); }
    orv_status_t getattr(const std::string &rel, orv_fs_client_ioctl_attr_t *a)
    {
        // Two levels: the record r is the kernel's copy and may live on this stack, but it carries
        // no more than the address of the attribute block, which has to be in the caller's memory.
        // Hence attr_block() and setattr_block() go through um.
        orv_fs_client_ioctl_getattr_args_t r = {(orv_uint64_t)(uintptr_t)a};
        return ioctl(rel, ORV_FS_CLIENT_IOCTL_ATTR_GET, &r);
    }
    orv_status_t setattr(const std::string &rel, orv_fs_client_ioctl_setattr_t *a)
    {
        orv_fs_client_ioctl_setattr_args_t r = {(orv_uint64_t)(uintptr_t)a};
        return ioctl(rel, ORV_FS_CLIENT_IOCTL_ATTR_SET, &r);
    }
    // One entry for a uid. Clearing the whole struct first gives the unused union bytes and any
    // padding a known value. The default info of 1 passes the version 1 inheritance check, so a
    // test that leaves it alone is refused for some other reason, if at all.
    static orv_fs_ace_t ace(orv_uint32_t uid, orv_uint32_t perms, orv_uint16_t info = 1)
    {
        orv_fs_ace_t a;
        memset(&a, 0, sizeof(a));
        a.identity.type = ORV_IDENTITY_TYPE_UID;
        a.identity.u.uid = uid;
        a.permissions = perms;
        a.info = info;
        return a;
    }
};

/* ---- the protocol, through ioctl(2) ---- */

/* The caller without CAP_SYS_ADMIN for the scope. */
struct unprivileged {
    // The member initializer runs before the constructor's body, so this holds the full set before
    // the bit is cleared. The destructor puts it back even when a failed ASSERT leaves the scope
    // early.
    uint64_t saved = current->cred.cap_effective;
    unprivileged() { current->cred.cap_effective &= ~(1ull << CAP_SYS_ADMIN); }
    ~unprivileged() { current->cred.cap_effective = saved; }
};

// The errno tells how far a call got: -EFAULT means the record's copy-in was tried, -ENOTTY that
// no command or handler was found, -EPERM that the capability check refused.
TEST_F(IoctlRealm, TheEntryCopiesInBeforeItDispatchesAndAFailureCopiesNothingBack)
{
    const long fd = sys_open(um.str(at("/vol1/raid0")), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char *arg = um.alloc(4096);
    memset(arg, 0x11, 4096);
    const unsigned long unmapped = 0x10;
    /* A known number with another size is unknown, once its record is in. */
    EXPECT_EQ(sys_ioctl((unsigned)fd, orv_fs_client_ioctl_word(1, 16), (unsigned long)arg), -ENOTTY);
    // The same unknown word as above with an unreadable address. Were the word looked up first,
    // this would be -ENOTTY as well; -EFAULT shows that the copy comes first.
    EXPECT_EQ(sys_ioctl((unsigned)fd, orv_fs_client_ioctl_word(1, 16), unmapped), -EFAULT);
    for (unsigned nr : {22u, 23u, 24u, 26u, 27u, 28u, 29u, 30u, 32u}) {
        const orv_unix_fs_client_ioctl_cmd_t *row = nullptr;
        // The record size is encoded in the command word, and the table is searched by the whole
        // word. The loop tries each multiple of 4 below 0x4000 until a row for this number turns
        // up, so the test need not know the sizes.
        for (orv_uint32_t size = 0; size < 0x4000 && row == nullptr; size += 4)
            row = orv_unix_fs_client_ioctl_cmd_find(orv_fs_client_ioctl_word(nr, size));
        ASSERT_NE(row, nullptr) << nr;
        EXPECT_EQ(sys_ioctl((unsigned)fd, row->word, (unsigned long)arg), -ENOTTY) << nr;
    }
    // With the capability the command gets as far as dispatch and finds no handler; without it,
    // just below, the same call stops at -EPERM. Together the two place the check before the
    // dispatch.
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_TRACK_STACK, (unsigned long)arg), -ENOTTY)
        << "privileged: past the check, no handler";
    {
        unprivileged u;
        EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_TRACK_STACK, (unsigned long)arg), -EPERM);
        EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_CONFIGURE_CLIENT, (unsigned long)arg), -EPERM);
        EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_PNFS_LAYOUTGET, (unsigned long)arg), -EPERM);
    }
    /* A lookup that finds nothing wrote its answer into the kernel's copy
     * only. */
    const long dfd = sys_open(um.str(at("/vol1")), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dfd, 0);
    auto *look = reinterpret_cast<orv_fs_client_ioctl_lookup_args_t *>(arg);
    // The calls above used the same buffer, so the pattern is laid down again. The 32-bit found
    // field then reads 0x11111111 for as long as nothing is copied back.
    memset(look, 0x11, sizeof(*look));
    strcpy(look->name, "absent");
    EXPECT_EQ(sys_ioctl((unsigned)dfd, ORV_FS_CLIENT_IOCTL_LOOKUP, (unsigned long)arg), -ENOENT);
    EXPECT_EQ(look->found, 0x11111111u) << "the caller's record is untouched";
    strcpy(look->name, "raid0");
    EXPECT_EQ(sys_ioctl((unsigned)dfd, ORV_FS_CLIENT_IOCTL_LOOKUP, (unsigned long)arg), 0);
    EXPECT_EQ(look->found, 1u);
    /* A file is no directory: the common mapping, EIO. */
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_LOOKUP, (unsigned long)arg), -EIO);
    sys_close((unsigned)dfd);
    sys_close((unsigned)fd);
}

/* ---- attributes ---- */

TEST_F(IoctlRealm, AttrGetRefusesUnknownFlagsAndACachedCopyFetchesNothingAndLeavesTheIdentities)
{
    // The stat caches the attributes, so a changed rcaps count after this point would come from
    // the ioctl itself.
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    orv_fs_client_ioctl_attr_t *a = attr_block();
    a->flags = 16;
    const fm_counts before = counts();
    EXPECT_EQ(getattr("/vol1/raid0", a), 7);
    EXPECT_EQ(counts().rcaps, before.rcaps) << "nothing fetched";

    /* Cached attributes, flags 1: no request, identities and entries as passed. */
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    memset(a, 0, sizeof(*a));
    a->flags = 1;
    memset(&a->owner, 0x5A, sizeof(a->owner));
    memset(&a->primary_group, 0x5B, sizeof(a->primary_group));
    memset(a->aces, 0x5C, sizeof(a->aces));
    a->ace_count = 7;
    // A copy of the block as the caller passed it. Each identity and the entry list got its own
    // fill byte, so both an overwrite and a mix-up between the fields would show in the
    // comparisons below.
    const orv_fs_client_ioctl_attr_t passed = *a;
    const fm_counts cached = counts();
    ASSERT_EQ(getattr("/vol1/raid0", a), ORV_OK);
    EXPECT_EQ(counts().rcaps, cached.rcaps);
    EXPECT_EQ(memcmp(&a->owner, &passed.owner, sizeof(a->owner)), 0);
    EXPECT_EQ(memcmp(&a->primary_group, &passed.primary_group, sizeof(a->primary_group)), 0);
    EXPECT_EQ(memcmp(a->aces, passed.aces, sizeof(a->aces)), 0);
    EXPECT_EQ(a->ace_count, 7);
    EXPECT_EQ(a->obj_type, 2);
    // st still holds the result of the stat just before this call, which is what the cached
    // attributes have to agree with.
    EXPECT_EQ(a->storage_length, (orv_uint64_t)st->st_size);
    EXPECT_EQ(a->obj_id.obj_id, node_at("/vol1/raid0")->obj_id.obj_id);
}

TEST_F(IoctlRealm, AttrGetFromTheCacheWithTheAclUncachedFetchesTwice)
{
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid1")), st), 0);
    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid1");
    ASSERT_NE(n, nullptr);
    // The precondition of the whole test: were an ACL entry already cached for this node, the
    // first pass would have no reason to fetch.
    ASSERT_EQ(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY, 0u);
    orv_fs_client_ioctl_attr_t *a = attr_block();
    // Flag 1 alone is answered from the cache, as the test above shows. With 2 added the ACL is
    // wanted too, which this node does not have cached.
    a->flags = 3;
    const fm_counts before = counts();
    ASSERT_EQ(getattr("/vol1/raid1", a), ORV_OK);
    EXPECT_EQ(counts().rcaps, before.rcaps + 2) << "once with the cache, once from the file manager";
    EXPECT_EQ(a->flags, 0u) << "the second pass asks without the cache";
    EXPECT_EQ(a->acl_version, 1u);
}

TEST_F(IoctlRealm, AttrGetReportsDirectoriesAsOne)
{
    orv_fs_client_ioctl_attr_t *a = attr_block();
    ASSERT_EQ(getattr("/vol1", a), ORV_OK);
    // The record has its own type numbers: 1 for a directory and 2 for a regular file, as seen
    // with raid0 above.
    EXPECT_EQ(a->obj_type, 1);
    EXPECT_EQ(a->mgr_id, orv_fs_client_callback_fm_table_node_mgr_id(node_at("/vol1")));
}

TEST_F(IoctlRealm, AttrGetReportsASnapshotRootAsADirectory)
{
    struct dentry *d = dentry_of("/vol1/.snapshot"); /* held: nothing else keeps it */
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(orv_kernel_fs_client_orvnode_of(d->d_inode)->type, ORV_FS_CLIENT_ORVNODE_TYPE_SNAPSHOT_ROOT);
    orv_fs_client_ioctl_attr_t *a = attr_block();
    EXPECT_EQ(getattr("/vol1/.snapshot", a), ORV_OK);
    EXPECT_EQ(a->obj_type, 1);
    dput(d);
}

/* The super-realm root of a global mount. */
class GlobalIoctlRealm : public IoctlRealm {
protected:
    const char *record_name() const override { return "global.rec"; }
};

// The super-realm root reverses the order seen on a plain file. There an unmapped record gives
// -EFAULT even for an unknown command; here a command the root does not serve gives -ENOTTY with
// the record never read.
TEST_F(GlobalIoctlRealm, TheSuperRealmRootRefusesWhatItDoesNotServeBeforeAnyCopy)
{
    const long fd = sys_open(um.str(rec.mount_path), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    const unsigned long unmapped = 0x10;
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_ATTR_SET, unmapped), -ENOTTY) << "before the copy-in";
    orv_fs_client_ioctl_attr_t *a = attr_block();
    // This call goes through the real entry, so the record that holds the block's address must be
    // in user memory too, unlike the one getattr() builds on its stack.
    auto *r = um.copy(orv_fs_client_ioctl_getattr_args_t{(orv_uint64_t)(uintptr_t)a});
    EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_ATTR_GET, (unsigned long)r), 0);
    EXPECT_EQ(a->obj_type, 1);
    {
        unprivileged u;
        // The value 2 is the one this command accepts on a file, so the refusal comes from the
        // missing capability and not from the argument.
        auto *f = um.copy(orv_fs_client_ioctl_flags_args_t{2});
        EXPECT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, (unsigned long)f), -EPERM);
    }
    sys_close((unsigned)fd);
}

TEST_F(GlobalIoctlRealm, TheSuperRealmRootIsReadAsItStandsAndNeverChanged)
{
    orv_fs_client_ioctl_attr_t *a = attr_block();
    // A non-zero start value, so that the 0 checked below must have been written by the call and
    // is not simply what the block began with.
    a->ace_count = 9;
    const fm_counts before = counts();
    ASSERT_EQ(getattr("/", a), ORV_OK);
    EXPECT_EQ(a->obj_type, 1);
    EXPECT_EQ(a->ace_count, 0);
    EXPECT_EQ(counts().rcaps, before.rcaps) << "nothing fetched";
    EXPECT_EQ(setattr("/", setattr_block()), 6713);
    EXPECT_EQ(counts().setattrs, before.setattrs);

}

/* A name the realm managers answer with the realm's own name is a
 * read-only link to it: no object type the record knows. */
TEST_F(GlobalIoctlRealm, AttrGetReportsARealmLinkAsUnknown)
{
    const std::string alias = "/" + std::string(49, 'l');
    // The link itself is examined; a stat that follows it would describe the realm it points to.
    ASSERT_EQ(sys_newlstat(um.str(at(alias)), st), 0);
    ASSERT_TRUE(S_ISLNK(st->st_mode));
    struct dentry *d = dentry_of(alias); /* held: nothing else keeps it */
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(orv_kernel_fs_client_orvnode_of(d->d_inode)->type, ORV_FS_CLIENT_ORVNODE_TYPE_REALM_LINK);
    orv_fs_client_ioctl_attr_t *a = attr_block();
    // 9 is no answer the call gives here, so reading 0 afterwards proves that the field was set to
    // unknown and not left alone.
    a->obj_type = 9;
    EXPECT_EQ(getattr(alias, a), ORV_OK);
    EXPECT_EQ(a->obj_type, 0);
    dput(d);
}

TEST_F(IoctlRealm, AttrSetWithNothingValidStillStampsTheAttributeTime)
{
    orv_fs_client_ioctl_setattr_t *s = setattr_block();
    const fm_counts before = counts();
    ASSERT_EQ(setattr("/vol1/raid0", s), ORV_OK);
    EXPECT_EQ(counts().setattrs, before.setattrs + 1);
    // The realm process describes the last setattr it received by its mode and its number of ACL
    // entries. Here both are 0, so the request carried no ACL.
    EXPECT_EQ(realm_process->command("last-setattr"), "mode 0 aces 0");
}

TEST_F(IoctlRealm, AttrSetRefusesACheckedAclThatAVersionOneListCannotCarryAndChangesNothing)
{
    // The first two rows use version 1 and break one field each: info 0x0100 fails the inheritance
    // check with 6663, perms 0x3FF000 fails the permissions check with 6662. The last two have
    // legal entries but a version other than 1, which gives 6661 and for which no log line is
    // expected.
    struct row {
        orv_uint32_t version;
        orv_uint16_t info;
        orv_uint32_t perms;
        orv_status_t status;
        const char *log; /* a fragment of the logged line, or null */
    } rows[] = {
        {1, 0x0100, 0x3, 6663, "has illegal inheritance bits"},
        {1, 0x0001, 0x3FF000, 6662, "has illegal permissions bits"},
        {3, 0x0001, 0x3, 6661, nullptr},
        {0, 0x0001, 0x3, 6661, nullptr},
    };
    for (const row &r : rows) {
        orv_fs_client_ioctl_setattr_t *s = setattr_block();
        s->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED;
        s->acl_version = r.version;
        s->ace_count = 1;
        s->aces[0] = ace(500, r.perms, r.info);
        // Cleared for each row, so that a line logged by an earlier row cannot satisfy this row's
        // search.
        orv_sim_printk_clear();
        const fm_counts before = counts();
        EXPECT_EQ(setattr("/vol1/raid0", s), r.status) << r.version << " " << r.info << " " << r.perms;
        EXPECT_EQ(counts().setattrs, before.setattrs) << "nothing sent";
        if (r.log != nullptr) {
            EXPECT_NE(orv_sim_printk_log().find(r.log), std::string::npos) << orv_sim_printk_log();
        }
    }
}

TEST_F(IoctlRealm, AttrSetRefusesMoreEntriesThanTheListHoldsWithoutReadingPastIt)
{
    orv_fs_client_ioctl_setattr_t *s = setattr_block();
    s->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL;
    // The list holds 128 entries, so a count of 200 would send a copy loop past its end. The plain
    // ACL bit is used here, not the checked one, so the refusal does not come from the version
    // check of the test above.
    s->ace_count = 200;
    const fm_counts before = counts();
    EXPECT_EQ(setattr("/vol1/raid0", s), 7);
    EXPECT_EQ(counts().setattrs, before.setattrs);
}

TEST_F(IoctlRealm, AVersionMismatchMergesTheObjectsCurrentEntriesWithNoRightsAndSendsAgain)
{
    // Gives the object one entry, for uid 2000. The next command makes the file manager refuse one
    // setattr with 15026; the second attempt then goes through.
    command("acl /vol1/raid5 1");
    command("refuse /vol1 setattr 15026 1"); /* an old manager: mode 2 cannot step down */
    orv_fs_client_ioctl_setattr_t *s = setattr_block();
    s->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED;
    s->acl_version = 1;
    s->ace_count = 1;
    s->aces[0] = ace(500, 0x3);
    ASSERT_EQ(setattr("/vol1/raid5", s), ORV_OK);
    // The numbers after the entry count are the entries' rights. The caller's entry for uid 500
    // comes first with 0x3, followed by the object's own entry with 0, which makes two entries.
    EXPECT_EQ(realm_process->command("last-setattr"), "mode 2 aces 2 3 0") << "uid 2000 added without rights";

    /* A list the object's entries would take past 128: refused. */
    command("acl /vol1/raid5 128");
    // The first refusal was used up by the call above, so it is armed again. Without it the
    // setattr would not reach the merge that this half is about.
    command("refuse /vol1 setattr 15026 1");
    s = setattr_block();
    s->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED;
    s->acl_version = 1;
    s->ace_count = 1;
    s->aces[0] = ace(500, 0x3);
    // The caller's one entry names a uid that is not among the object's 128, so nothing overlaps
    // and the merged list would need 129 places.
    EXPECT_EQ(setattr("/vol1/raid5", s), 7);
}

TEST_F(IoctlRealm, TheExternalFlagNeedsAFileOrDirectoryAndAFlagThatCannotBeSetIsAWrongVersion)
{
    command("symlink /vol1/ext_link");
    orv_fs_client_ioctl_attr_external_args_t x = {0, 1, 1};
    EXPECT_EQ(ioctl("/vol1/ext_link", ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL, &x), 7);
    EXPECT_EQ(ioctl("/vol1/ext_link", ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL, &x), 7);
    // One setattr is refused with 14022, which the client reports as 6775, the same status a
    // create record of the wrong version gets. The read that follows shows that the flag stayed
    // unset.
    command("refuse /vol1 setattr 14022 1");
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL, &x), 6775);
    // A zeroed record, so that valid == 1 must come from the answer.
    orv_fs_client_ioctl_attr_external_args_t g = {};
    ASSERT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL, &g), ORV_OK);
    EXPECT_EQ(g.valid, 1u);
    EXPECT_EQ(g.value, 0u);
}

TEST_F(IoctlRealm, NoCacheNeedsItsBitAndTurnsCachingOff)
{
    orv_fs_client_ioctl_flags_args_t f = {1};
    // Flags without the value 2 are refused, and the node's mark is checked to be still clear. A
    // missing record, at the end of the test, gets the same status 7.
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, &f), 7);
    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid0");
    EXPECT_EQ(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE, 0u);
    f.flags = 2;
    ASSERT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, &f), ORV_OK);
    EXPECT_NE(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE, 0u);
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, nullptr), 7);
}

/* Any opener may ask for no caching; the mark lasts until a close of the
 * file, not for every user of the file for as long as it stays cached. */
TEST_F(IoctlRealm, TheNoCacheMarkEndsWithAClose)
{
    // Opened before the user is switched, because it is this descriptor that the other user then
    // works through and whose close ends the mark.
    const long fd = sys_open(um.str(at("/vol1/raid0")), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid0");
    ASSERT_NE(n, nullptr);
    auto *f = um.copy(orv_fs_client_ioctl_flags_args_t{ORV_FS_CLIENT_IOCTL_FLAG_NO_CACHE});
    {
        orv_test_as_user other(4321);
        ASSERT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_SET_ORV_FLAGS, (unsigned long)f), 0);
    }
    EXPECT_NE(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE, 0u);
    sys_close((unsigned)fd);
    // The node is read after the close, so the test counts on the file still being cached once its
    // descriptor is gone.
    EXPECT_EQ(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE, 0u);
}

TEST_F(IoctlRealm, ListRangeLockNeverAsksForMoreThanTheRecordsFiftyEntries)
{
    auto *r = new orv_fs_client_ioctl_list_range_lock_args_t{};
    // Ten more than the record has room for. The count has to come back as 50 or less, or a caller
    // trusting it would read past the entries.
    r->count = 60;
    const orv_status_t s = ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK, r);
    // Status 8 is accepted next to success, since this test is about the limit on the count and
    // not about the outcome of the listing.
    EXPECT_TRUE(s == ORV_OK || s == 8) << s;
    EXPECT_LE(r->count, 50u);
    delete r;
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_STACK_DUMP, nullptr), ORV_OK);
}

/* ---- names ---- */

TEST_F(IoctlRealm, LookupOfDotAndDotDotAtTheMountRootAnswersTheRoot)
{
    orv_fs_client_cache_orvnode_t *root = node_at("/");
    ASSERT_NE(root, nullptr);
    // The mount root has no parent inside the mount, so ".." has to answer the root itself and
    // must not lead out of the mount.
    for (const char *name : {".", ".."}) {
        // A fresh record for each name, so that found and the id cannot be left over from the
        // round before.
        orv_fs_client_ioctl_lookup_args_t r{};
        strcpy(r.name, name);
        ASSERT_EQ(ioctl("/", ORV_FS_CLIENT_IOCTL_LOOKUP, &r), ORV_OK) << name;
        EXPECT_EQ(r.found, 1u);
        EXPECT_EQ(r.obj_type, (orv_uint32_t)ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        EXPECT_EQ(memcmp(&r.obj_id, &root->obj_id, sizeof(r.obj_id)), 0) << name;
    }
    /* ".." below the root is the parent. */
    orv_fs_client_ioctl_lookup_args_t r{};
    strcpy(r.name, "..");
    ASSERT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LOOKUP, &r), ORV_OK);
    EXPECT_EQ(memcmp(&r.obj_id, &root->obj_id, sizeof(r.obj_id)), 0);
}

TEST_F(IoctlRealm, LookupAsksAgainForACachedNameAndAnswersAMissingOneNotFound)
{
    // The stat puts the name into the cache and the dentry is then held, so the one extra lookup
    // counted below is the ioctl asking again, not the filling of a cold cache.
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    struct dentry *d = dentry_of("/vol1/raid0");
    ASSERT_NE(d, nullptr);
    orv_fs_client_ioctl_lookup_args_t r{};
    strcpy(r.name, "raid0");
    const fm_counts before = counts();
    ASSERT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LOOKUP, &r), ORV_OK);
    EXPECT_EQ(r.found, 1u);
    EXPECT_EQ(r.obj_type, 2u);
    EXPECT_EQ(counts().lookups, before.lookups + 1) << "asked again, not trusted";
    // node_of gets a reference of its own, which leaves the one held in d for the dput on the next
    // line.
    EXPECT_EQ(r.obj_id.obj_id, node_of(dget(d))->obj_id.obj_id);
    dput(d);

    orv_fs_client_ioctl_lookup_args_t m{};
    strcpy(m.name, "absent");
    EXPECT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LOOKUP, &m), 6702);
    EXPECT_EQ(m.found, 0u);
    EXPECT_EQ(m.obj_id.obj_id, 0u);
}

TEST_F(IoctlRealm, LookupNamesMustLeaveRoomForTheirTerminatorAndItsObjectMustBeADirectory)
{
    // 254 is the longest name let through: it reaches the directory and is simply not found, 6702.
    // A name of 255 and an empty one are refused as malformed with 6722 and are never looked up.
    // The zeroed record supplies the terminator for the 254 case.
    struct row {
        size_t len;
        orv_status_t status;
    } rows[] = {{254, 6702}, {255, 6722}, {0, 6722}};
    for (const row &w : rows) {
        orv_fs_client_ioctl_lookup_args_t r{};
        memset(r.name, 'n', w.len);
        if (w.len == 255)
            memset(r.name, 'n', sizeof(r.name)); /* no terminator in the first 255 bytes */
        EXPECT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LOOKUP, &r), w.status) << w.len;
    }
    orv_fs_client_ioctl_lookup_args_t r{};
    strcpy(r.name, "x");
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_LOOKUP, &r), 6720);
    // Apart from its target this record is well formed, with version 2, a name and a known layout
    // type, so 6720 can only be about the object not being a directory.
    orv_fs_client_ioctl_create_obj_args_t c{};
    c.version = 2;
    strcpy(c.name, "x");
    c.layout.layout_type = 1;
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, &c), 6720);
}

TEST_F(IoctlRealm, LayoutCreateRefusesMalformedRecordsAndAnExistingName)
{
    // The common base of the rows. Each row patches one field of a new copy, so a status can be
    // put down to that field and no patch carries over into the next row.
    auto good = [] {
        orv_fs_client_ioctl_create_obj_args_t c{};
        c.version = 2;
        strcpy(c.name, "made");
        c.mode = 0644;
        c.layout.layout_type = 1;
        return c;
    };
    // The codes separate the kinds of fault: 6775 for the version, 6722 for a field or an empty
    // name, 6763 for a name that is too long, and 6717 for a sound record whose name is taken. An
    // overlong name thus gets a different code here than in LOOKUP, which answers 6722.
    struct row {
        const char *what;
        void (*patch)(orv_fs_client_ioctl_create_obj_args_t *);
        orv_status_t status;
    } rows[] = {
        {"version 1", [](orv_fs_client_ioctl_create_obj_args_t *c) { c->version = 1; }, 6775},
        {"reserved", [](orv_fs_client_ioctl_create_obj_args_t *c) { c->reserved = 1; }, 6722},
        {"layout 0", [](orv_fs_client_ioctl_create_obj_args_t *c) { c->layout.layout_type = 0; }, 6722},
        {"layout 6", [](orv_fs_client_ioctl_create_obj_args_t *c) { c->layout.layout_type = 6; }, 6722},
        {"empty name", [](orv_fs_client_ioctl_create_obj_args_t *c) { c->name[0] = 0; }, 6722},
        {"255 characters", [](orv_fs_client_ioctl_create_obj_args_t *c) { memset(c->name, 'n', 255); }, 6763},
        {"existing", [](orv_fs_client_ioctl_create_obj_args_t *c) { strcpy(c->name, "raid0"); }, 6717},
    };
    for (const row &r : rows) {
        orv_fs_client_ioctl_create_obj_args_t c = good();
        r.patch(&c);
        const fm_counts before = counts();
        EXPECT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, &c), r.status) << r.what;
        EXPECT_EQ(counts().setattrs, before.setattrs) << r.what;
    }
    // The rows that leave the name alone still carry "made", so a record that slipped through its
    // check would have created this path.
    EXPECT_EQ(sys_newstat(um.str(at("/vol1/made")), st), -ENOENT) << "nothing was made";
}

/* A name is one entry of the directory: "." and ".." name entries every
 * directory has, so a create of them is one of an existing name, and a
 * name with a slash is refused as the kernel's one-name lookup refuses it
 * (EACCES); nothing is made under any of them. */
TEST_F(IoctlRealm, NamesThatAreNoSingleEntryMakeNothing)
{
    // "raid0/x" has an existing file before the slash and "new/x" has nothing there. Both get
    // 6713, so the answer does not depend on whether the first part exists.
    const struct {
        const char *name;
        orv_status_t create, lookup;
    } rows[] = {
        {".", 6717, ORV_OK},
        {"..", 6717, ORV_OK},
        {"raid0/x", 6713, 6713},
        {"new/x", 6713, 6713},
        {"/", 6713, 6713},
    };
    for (const auto &w : rows) {
        for (orv_uint64_t cmd : {ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_DIR}) {
            orv_fs_client_ioctl_create_obj_args_t c{};
            c.version = 2;
            strcpy(c.name, w.name);
            c.mode = 0755;
            c.layout.layout_type = 1;
            const fm_counts before = counts();
            EXPECT_EQ(ioctl("/vol1", cmd, &c), w.create) << w.name;
            EXPECT_EQ(counts().setattrs, before.setattrs) << w.name;
        }
        orv_fs_client_ioctl_lookup_args_t r{};
        strcpy(r.name, w.name);
        EXPECT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LOOKUP, &r), w.lookup) << w.name;
    }
    EXPECT_EQ(sys_newstat(um.str(at("/vol1/new")), st), -ENOENT) << "nothing was made";
    // After the attempted creates of ".", the directory is looked up through that very name to see
    // that none of them replaced or damaged its cached entry.
    orv_fs_client_ioctl_lookup_args_t self{};
    strcpy(self.name, ".");
    ASSERT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LOOKUP, &self), ORV_OK);
    EXPECT_EQ(self.obj_type, (orv_uint32_t)ORV_FS_CLIENT_ORVNODE_TYPE_DIR) << "still the directory";
}

/* A directory opened by root and then used by another user whom the file
 * manager grants read alone (the rights it answers are the realm's
 * access word, asked once per user): the create is refused, and the
 * lookup's mark on the cached name stays, since its lookup is refused
 * before it revalidates anything. */
TEST_F(IoctlRealm, WithoutSearchRightCreateIsRefusedAndTheLookupLeavesItsMark)
{
    // Keeps its leading slash, as at() needs; the call to cached() below cuts it off with
    // substr(1).
    const std::string dir = own_dir(rec).substr(strlen(rec.mount_path));
    ASSERT_FALSE(dir.empty());
    const long made = sys_open(um.str(at(dir + "/inside")), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(made, 0);
    sys_close((unsigned)made);
    // Brings "inside" into the cache before the rights are lowered, so that there is a cached name
    // whose mark can be watched.
    ASSERT_EQ(sys_newstat(um.str(at(dir + "/inside")), st), 0);
    // The directory is opened while the caller still has full rights. The other user later works
    // through this descriptor, so the refusals come from the ioctls and not from an open.
    const long dfd = sys_open(um.str(at(dir)), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dfd, 0);

    auto *c = um.copy(orv_fs_client_ioctl_create_obj_args_t{});
    c->version = 2;
    strcpy(c->name, "refused");
    c->mode = 0644;
    c->layout.layout_type = 1;
    auto *l = um.copy(orv_fs_client_ioctl_lookup_args_t{});
    strcpy(l->name, "inside");
    struct dentry *d = cached(dir.substr(1) + "/inside"); /* held: the mark frees it at its last put */
    ASSERT_NE(d, nullptr);
    command("access 1");
    {
        // This user has not been asked about before in this test, so its rights are fetched while
        // the reduced access word is in force.
        orv_test_as_user other(4321);
        EXPECT_EQ(sys_ioctl((unsigned)dfd, ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, (unsigned long)c), -EACCES);
        EXPECT_EQ(sys_ioctl((unsigned)dfd, ORV_FS_CLIENT_IOCTL_LOOKUP, (unsigned long)l), -EACCES);
    }
    // Full rights are restored before the checks below, which look up names in this directory
    // again.
    command("access ffffffff");
    // The mark is made of both flag bits together with a zero d_time, so the comparison is with
    // the full mask; one remaining bit would not be enough.
    EXPECT_EQ(d->d_flags & 0x88000000u, 0x88000000u) << std::hex << d->d_flags;
    EXPECT_EQ(d->d_time, 0ul);
    EXPECT_EQ(sys_newstat(um.str(at(dir + "/refused")), st), -ENOENT) << "nothing was made";
    /* Its owner is answered. */
    ASSERT_EQ(sys_ioctl((unsigned)dfd, ORV_FS_CLIENT_IOCTL_LOOKUP, (unsigned long)l), 0);
    EXPECT_EQ(l->found, 1u);
    EXPECT_EQ(memcmp(&l->obj_id, &node_of(dget(d))->obj_id, sizeof(l->obj_id)), 0);
    dput(d);
    sys_close((unsigned)dfd);
}

/* A descriptor another user may open is no right to change the file's
 * stored attributes or to drop its cached data: only its owner (or
 * CAP_FOWNER) may, as with chmod(2); nothing reaches the file manager. */
TEST_F(IoctlRealm, AttributeChangesAndCacheDropsNeedTheFilesOwner)
{
    std::string file;
    const long made = made_file("theirs", O_WRONLY, 0644, 'd', 4096, &file);
    ASSERT_GE(made, 0);
    sys_close((unsigned)made);
    ASSERT_EQ(sys_newstat(um.str(at(file)), st), 0);
    const unsigned owner = st->st_uid;
    // Derived from the owner found by the stat, so the two always differ, whichever user the test
    // runs as: an owner of 0 gives 4321.
    const unsigned other_uid = owner + 4321;

    orv_fs_client_ioctl_setattr_t *truncate = setattr_block();
    // The block is otherwise zero, so it asks for a length of 0. If the owner check let it pass,
    // the file would shrink from 4096 bytes, which the size check below would notice.
    truncate->valid = ORV_FS_CLIENT_IOCTL_SETATTR_LENGTH; /* length 0 */
    // The record holds the block's address and not its contents. Clearing truncate->valid later
    // therefore changes what this same record asks for in the owner's round.
    auto *set = um.copy(orv_fs_client_ioctl_setattr_args_t{(orv_uint64_t)(uintptr_t)truncate});
    auto *external = um.copy(orv_fs_client_ioctl_attr_external_args_t{0, 1, 1});
    auto *flush = um.copy(orv_fs_client_ioctl_flags_args_t{ORV_FS_CLIENT_IOCTL_FLAG_FLUSH_DATA});
    const struct {
        const char *name;
        unsigned word;
        void *record;
    } cases[] = {
        {"ATTR_SET", ORV_FS_CLIENT_IOCTL_ATTR_SET, set},
        {"ATTR_SET_EXTERNAL", ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL, external},
        {"CW_MODE_FLUSH", ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH, flush},
    };
    const fm_counts before = counts();
    {
        orv_test_as_user other(other_uid);
        // Opening for reading succeeds under mode 0644, so the other user holds a good descriptor
        // and -EPERM has to come from the ioctls.
        const long fd = sys_open(um.str(at(file)), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        for (const auto &c : cases)
            EXPECT_EQ(sys_ioctl((unsigned)fd, c.word, (unsigned long)c.record), -EPERM) << c.name;
        sys_close((unsigned)fd);
    }
    EXPECT_EQ(counts().setattrs, before.setattrs) << "nothing was sent";
    ASSERT_EQ(sys_newstat(um.str(at(file)), st), 0);
    EXPECT_EQ(st->st_size, 4096) << "not truncated";

    /* Its owner, without any capability, may. */
    {
        orv_test_as_user self(owner);
        const long fd = sys_open(um.str(at(file)), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        truncate->valid = 0; /* only the attribute time */
        for (const auto &c : cases)
            EXPECT_EQ(sys_ioctl((unsigned)fd, c.word, (unsigned long)c.record), 0) << c.name;
        sys_close((unsigned)fd);
    }
    // Two of the three commands send a setattr: ATTR_SET for the attribute time and
    // ATTR_SET_EXTERNAL for the flag. The flush sends none. The count starts before the refused
    // round, so that round is covered as well.
    EXPECT_EQ(counts().setattrs, before.setattrs + 2);
}

/* A flush writes the file out, then lets its lock go before it drops the
 * data: a write landing in between is dirty data no one has written, which
 * must reach storage, not be dropped with the pages written before. */
long flush_race_fd = -1;
// The hook receives nothing but the node and its lambda captures nothing, so the descriptor and
// the bytes reach it through these two variables. They must be set before the hook is installed.
char *flush_race_bytes = nullptr;

TEST_F(IoctlRealm, AFlushKeepsAWriteThatLandsAfterItsWriteOut)
{
    std::string file;
    const long fd = made_file("flushed", O_RDWR, 0644, 'a', 8192, &file);
    ASSERT_GE(fd, 0);
    char *data = um.alloc(8192);
    flush_race_fd = fd;
    flush_race_bytes = um.alloc(100);
    memset(flush_race_bytes, 'b', 100);
    // Runs inside the flush, between its write-out and its drop of the data, and overwrites the
    // first 100 bytes. This makes the race happen on each run without a second thread.
    orv_kernel_fs_client_ioctl_flush_written_hook = [](orv_fs_client_cache_orvnode_t *) {
        (void)sys_pwrite64((unsigned)flush_race_fd, flush_race_bytes, 100, 0);
    };
    auto *flush = um.copy(orv_fs_client_ioctl_flags_args_t{ORV_FS_CLIENT_IOCTL_FLAG_FLUSH_DATA});
    const long flushed = sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH, (unsigned long)flush);
    // Cleared before the first check that could leave the test, and before the second flush, which
    // would otherwise write into the file again.
    orv_kernel_fs_client_ioctl_flush_written_hook = nullptr;
    ASSERT_EQ(flushed, 0);
    // Sends the late write to storage. Had the flush dropped it, there would be nothing left to
    // send and the read below would find 'a' in the first 100 bytes.
    ASSERT_EQ(sys_fsync((unsigned)fd), 0);
    /* Dropped again, now with nothing dirty: what follows is read from
     * storage. */
    ASSERT_EQ(sys_ioctl((unsigned)fd, ORV_FS_CLIENT_IOCTL_CW_MODE_FLUSH, (unsigned long)flush), 0);
    // Emptied first, so that the bytes compared below must have come from the read.
    memset(data, 0, 8192);
    ASSERT_EQ(sys_pread64((unsigned)fd, data, 8192, 0), 8192);
    EXPECT_EQ(std::string(data, 100), std::string(100, 'b')) << "the write after the write-out was kept";
    // The late write replaced 100 of the 8192 bytes, which leaves 8192 - 100 = 8092 of the
    // original fill.
    EXPECT_EQ(std::count(data + 100, data + 8192, 'a'), 8092);
    sys_close((unsigned)fd);
}

/* The reports that reach an object by its id or by a kernel address, not
 * through a path the caller may walk, are an administrator's. */
TEST_F(IoctlRealm, ReportsOfAnObjectNamedByIdOrAddressNeedCapSysAdmin)
{
    const long fd = sys_open(um.str(at("/vol1")), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    orv_fs_client_cache_orvnode_t *target = node_at("/vol1/raid0");
    ASSERT_NE(target, nullptr);
    auto *by_id = um.copy(orv_fs_client_ioctl_cbinfo_by_objid_t{});
    by_id->obj_id = target->obj_id;
    // This report is reached through two addresses: the record names the debug block by its user
    // address, and the block names the node by its kernel address. That kernel address is why the
    // report is kept to administrators.
    auto *debug = um.copy(orv_fs_client_ioctl_orvnode_debug_t{});
    debug->size = sizeof(*debug);
    debug->orvnode = (orv_uint64_t)(uintptr_t)target;
    auto *named = um.copy(orv_fs_client_ioctl_get_orvnode_debug_args_t{(orv_uint64_t)(uintptr_t)debug});
    const struct {
        const char *name;
        unsigned word;
        void *record;
    } cases[] = {
        {"GET_CBINFO_BY_OBJID", ORV_FS_CLIENT_IOCTL_GET_CBINFO_BY_OBJID, by_id},
        {"GET_ORVNODE_DEBUG", ORV_FS_CLIENT_IOCTL_GET_ORVNODE_DEBUG, named},
    };
    {
        unprivileged u;
        for (const auto &c : cases)
            EXPECT_EQ(sys_ioctl((unsigned)fd, c.word, (unsigned long)c.record), -EPERM) << c.name;
    }
    EXPECT_EQ(by_id->cb_id, 0u) << "nothing answered";
    // The same records and the same descriptor as in the refused round, so the capability is the
    // one thing that differs between -EPERM and 0.
    for (const auto &c : cases)
        EXPECT_EQ(sys_ioctl((unsigned)fd, c.word, (unsigned long)c.record), 0) << c.name;
    // The field was still 0 after the refusals, so the id now found was written by the permitted
    // call.
    EXPECT_EQ(by_id->cb_id, target->callback.cb_id);
    EXPECT_EQ(debug->orvnode, (orv_uint64_t)(uintptr_t)target);
    sys_close((unsigned)fd);
}

/* The reports written into the kernel log are an administrator's, like
 * STACK_DUMP: the credentials dump walks every user's cached credentials
 * under the table's write lock. */
TEST_F(IoctlRealm, KernelLogReportsNeedCapSysAdmin)
{
    const long fd = sys_open(um.str(at("/vol1/raid0")), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char *arg = um.alloc(8);
    memset(arg, 0, 8);
    const struct {
        const char *name;
        unsigned word;
    } cases[] = {
        {"UCREDS_CACHE_DEBUG", ORV_FS_CLIENT_IOCTL_UCREDS_CACHE_DEBUG},
        {"PRINT_MEMORY_STATS", ORV_FS_CLIENT_IOCTL_PRINT_MEMORY_STATS},
    };
    for (const auto &c : cases) {
        // Starts at a value that is neither expected result, so a closure that never ran would
        // show up as a failure.
        long rc = 1;
        // The capability is given up inside the closure, so it is back as soon as the closure
        // returns. The captured text has to be empty, because a refusal that came after the report
        // was printed would return the same errno.
        const std::string refused = orv_test_logged([&] {
            unprivileged u;
            rc = sys_ioctl((unsigned)fd, c.word, (unsigned long)arg);
        });
        EXPECT_EQ(rc, -EPERM) << c.name;
        EXPECT_EQ(refused, "") << c.name;
        EXPECT_EQ(sys_ioctl((unsigned)fd, c.word, (unsigned long)arg), 0) << c.name;
    }
    sys_close((unsigned)fd);
}

/* DIR_BUF_COLLECT hands out a directory's raw block; a regular file's
 * cached data is refused, or a descriptor open only for writing would
 * read it back. */
TEST_F(IoctlRealm, DirBufCollectAnswersOnDirectoriesAlone)
{
    std::string file;
    const long made = made_file("write-only", O_WRONLY, 0200, 's', 4096, &file);
    ASSERT_GE(made, 0);
    const std::string dir = file.substr(0, file.rfind('/'));

    char *buf = um.alloc(4096);
    // The fill byte differs from the 's' the file is made of, so file data copied out would be
    // noticed even though the call fails.
    memset(buf, 0x5a, 4096);
    auto *d = um.copy(orv_fs_client_ioctl_dir_buf_collect_args_t{});
    d->buf = (orv_uint64_t)(uintptr_t)buf;
    d->buf_len = 4096;
    EXPECT_EQ(sys_ioctl((unsigned)made, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, (unsigned long)d), -EIO);
    EXPECT_EQ(buf[0], 0x5a) << "nothing of the file's data came back";
    sys_close((unsigned)made);

    const long dfd = sys_open(um.str(at(dir)), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dfd, 0);
    EXPECT_EQ(sys_ioctl((unsigned)dfd, ORV_FS_CLIENT_IOCTL_DIR_BUF_COLLECT, (unsigned long)d), 0);
    // The ioctl itself returns 0 and the outcome for the block is in the record's status. Either 0
    // or 8 is accepted, since the test is about who gets an answer and not about what the block
    // holds.
    EXPECT_TRUE(d->status == 0 || d->status == 8) << d->status;
    sys_close((unsigned)dfd);
}

TEST_F(IoctlRealm, ACreatedFileCarriesTheLayoutAskedAndItsDentryKeepsNoPointerToTheRecord)
{
    orv_fs_client_ioctl_create_obj_args_t c{};
    c.version = 2;
    strcpy(c.name, "striped");
    c.mode = 0644;
    c.layout.layout_type = ORV_FS_CLIENT_IOCTL_LAYOUT_RAID0;
    c.layout.layout_version = 1;
    c.layout.u.raid0.num_comps = 2;
    c.layout.u.raid0.stripe_unit = 65536;
    ASSERT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, &c), ORV_OK);
    struct dentry *d = dentry_of("/vol1/striped");
    ASSERT_NE(d, nullptr);
    // The record lives on this function's stack and is gone after the test, while the dentry can
    // stay cached. A pointer to it left in d_fsdata would dangle.
    EXPECT_EQ(d->d_fsdata, nullptr);
    dput(d);
    orv_fs_client_ioctl_attr_t *a = attr_block();
    ASSERT_EQ(getattr("/vol1/striped", a), ORV_OK);
    EXPECT_EQ(a->obj_type, 2);
    EXPECT_EQ(a->layout.type, ORV_AGG_TYPE_RAID0) << (int)a->layout.type;
    // Reads the layout back through ATTR_GET, so that what was stored is compared with what was
    // asked for: two components with a stripe unit of 65536.
    EXPECT_EQ(a->layout.hdr.raid0.num_comps, 2);
    EXPECT_EQ(a->layout.hdr.raid0.stripe_unit, 65536u);

    orv_fs_client_ioctl_create_obj_args_t dir{};
    dir.version = 2;
    strcpy(dir.name, "made.d");
    dir.mode = 0755;
    dir.layout.layout_type = 1;
    ASSERT_EQ(ioctl("/vol1", ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_DIR, &dir), ORV_OK);
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/made.d")), st), 0);
    EXPECT_TRUE(S_ISDIR(st->st_mode));
}

/* ---- extended attributes ---- */

class XattrRealm : public IoctlRealm {
protected:
    // One shared buffer that each get() overwrites. A test that compares two values has to copy
    // the first into a string before it fetches the second.
    char *buf = nullptr;
    // Twice the 8192 bytes that bound the longest ACL text in these tests, so a get with this size
    // is not refused for lack of room.
    static constexpr size_t BUF = 16384;
    void SetUp() override
    {
        IoctlRealm::SetUp();
        if (HasFatalFailure())
            return;
        buf = um.alloc(BUF);
    }
    // Without a buffer this is the usual question for the length: a null pointer with size 0 gives
    // the number of bytes a later call needs.
    long get(const std::string &rel, const char *key, size_t size, bool with_buffer = true)
    {
        return sys_getxattr(um.str(at(rel)), um.str(key), with_buffer ? buf : nullptr, size);
    }
    long set(const std::string &rel, const char *key, const std::string &value, int flags = 0)
    {
        // One byte more than the value, so that an empty value still gets an allocation of its
        // own. The length passed on does not count that byte, so the kernel sees text without a
        // terminator.
        char *v = um.alloc(value.size() + 1);
        memcpy(v, value.data(), value.size());
        return sys_setxattr(um.str(at(rel)), um.str(key), v, value.size(), flags);
    }
};

TEST_F(XattrRealm, FixedValuesAnswerTheirSizeAndTextWithoutAskingAndTooSmallIsRange)
{
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    /* The read check a user attribute's get makes is the permission
     * cache's to answer: known before the counting starts. */
    ASSERT_EQ(sys_access(um.str(at("/vol1/raid0")), R_OK), 0);
    const fm_counts before = counts();
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.obj_id", 0, false), 50);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.mgr_id", 0, false), 22);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.time_create", 0, false), 20);
    EXPECT_EQ(counts().rcaps, before.rcaps) << "no request";

    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid0");
    char want[32];
    // This spells out the 22 bytes reported above: 2 for "0x", 16 hex digits and 4 for "(FM)". The
    // terminator snprintf adds is not part of the value.
    snprintf(want, sizeof(want), "0x%016llx(FM)",
             (unsigned long long)orv_fs_client_callback_fm_table_node_mgr_id(n));
    ASSERT_EQ(get("/vol1/raid0", "user.orvfs.mgr_id", 22), 22);
    EXPECT_EQ(std::string(buf, 22), want);
    // One byte less than the value needs is an error and not a shortened text.
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.mgr_id", 21), -ERANGE);
    ASSERT_EQ(get("/vol1/raid0", "user.orvfs.obj_id", 64), 50);
    char id[64];
    ASSERT_EQ(orv_stor_obj_id_to_string(&n->obj_id, id, sizeof(id)), ORV_OK);
    EXPECT_EQ(std::string(buf, 50), std::string(id));
    ASSERT_EQ(get("/vol1/raid0", "user.orvfs.time_create", 20), 20);
    EXPECT_EQ(buf[10], ':');
}

TEST_F(XattrRealm, KeysOfTheWrongKindOrOutsideTheTableAreNoData)
{
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.agg_layout_info_files", 256), -ENODATA);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.nothing", 256), -ENODATA);
    // raid0.d is a directory, and the _files name has a value there but not on the regular file
    // above. The plain layout name is the one that answers for a file.
    EXPECT_GT(get("/vol1/raid0.d", "user.orvfs.agg_layout_info_files", 256), 0);
    EXPECT_GT(get("/vol1/raid0", "user.orvfs.agg_layout_info", 256), 0);
    EXPECT_GT(get("/vol1/raid0", "user.orvfs.flags", 256), 0);
    // A name from the table exists but may not be removed, hence -EACCES; a name outside it is not
    // there to remove, hence -ENODATA.
    EXPECT_EQ(sys_removexattr(um.str(at("/vol1/raid0")), um.str("user.orvfs.acl")), -EACCES);
    EXPECT_EQ(sys_removexattr(um.str(at("/vol1/raid0")), um.str("user.other")), -ENODATA);
}

TEST_F(XattrRealm, SettingAFixedValueOnlyChecksItsTextAndEveryNameAlreadyExists)
{
    char id[64];
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    ASSERT_EQ(orv_stor_obj_id_to_string(&node_at("/vol1/raid0")->obj_id, id, sizeof(id)), ORV_OK);
    const fm_counts before = counts();
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.obj_id", id), 0);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.obj_id", "junk"), -EINVAL);
    EXPECT_EQ(counts().setattrs, before.setattrs) << "nothing changes";
    // The names in the table count as present on the file, so XATTR_CREATE fails even with a good
    // value. For an unknown name the flags decide the error: with XATTR_REPLACE it is missing,
    // -ENODATA, and without flags it is unsupported, -EOPNOTSUPP.
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.flags", "hidden", XATTR_CREATE), -EEXIST);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.unknown", "x", XATTR_REPLACE), -ENODATA);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.unknown", "x"), -EOPNOTSUPP);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.flags", ""), -EINVAL);
}

TEST_F(XattrRealm, AclAndFlagTextsGoOutThroughTheSetattrCoreAndABadLayoutTextIsInvalid)
{
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    const fm_counts before = counts();
    /* The owner's and the primary group's entries are marked. */
    orv_sim_printk_clear();
    ASSERT_EQ(set("/vol1/raid0", "user.orvfs.acl", "v1: uid:0,rx* gid:0,rx* uid:500,r"), 0) << orv_sim_printk_log();
    EXPECT_EQ(counts().setattrs, before.setattrs + 1);
    const std::string last = realm_process->command("last-setattr");
    // rfind with position 0 tests for a prefix. Just the mode is pinned, and the number of entries
    // that follows is left open.
    EXPECT_EQ(last.rfind("mode 2 aces ", 0), 0u) << last << ": a checked ACL";
    ASSERT_EQ(set("/vol1/raid0", "user.orvfs.flags", "+hidden"), 0);
    EXPECT_EQ(counts().setattrs, before.setattrs + 2);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.agg_layout_info", "not a layout"), -EINVAL);
    // The count has not moved past the two changes above, so the bad text was refused before
    // anything was sent.
    EXPECT_EQ(counts().setattrs, before.setattrs + 2) << "a file's layout never changes";
}

/* Write access to a file is no right to change its ACL, owner, group or
 * flags through their names: only its owner (or CAP_FOWNER) may, as with
 * chmod(2) and the ATTR_SET ioctl; a name that is only checked stays open
 * to every writer. Nothing reaches the file manager. */
TEST_F(XattrRealm, ChangesThroughTheNamesNeedTheFilesOwner)
{
    const std::string dir = own_dir(rec).substr(strlen(rec.mount_path));
    ASSERT_FALSE(dir.empty());
    const std::string f = dir + "/shared";
    const long made = sys_open(um.str(at(f)), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(made, 0);
    sys_close((unsigned)made);
    // The mode given at creation is reduced by the umask; the chmod makes it exactly 0666, so that
    // the other user can really write the file.
    ASSERT_EQ(sys_chmod(um.str(at(f)), 0666), 0);
    ASSERT_EQ(sys_newstat(um.str(at(f)), st), 0);
    const unsigned owner = st->st_uid, other_uid = owner + 4321;
    char id[64];
    ASSERT_EQ(orv_stor_obj_id_to_string(&node_at(f)->obj_id, id, sizeof(id)), ORV_OK);
    // An ACL text that would make the other user the marked owner entry with full rights. The
    // string has to outlive the table below, which keeps a pointer into it.
    const std::string grab =
        "v1: uid:" + std::to_string(other_uid) + ",rwxpo* gid:0,rx* orv_gid:1,rwx";
    const struct {
        const char *key, *value;
    } changes[] = {
        {"user.orvfs.acl", grab.c_str()},
        {"user.orvfs.flags", "+setuid"},
    };
    const fm_counts before = counts();
    {
        orv_test_as_user other(other_uid);
        // Proves that write access is there, so the -EPERM answers that follow are about ownership
        // and not about a missing write permission.
        const long fd = sys_open(um.str(at(f)), O_RDWR, 0);
        ASSERT_GE(fd, 0) << "the other user may write the file";
        sys_close((unsigned)fd);
        for (const auto &c : changes)
            EXPECT_EQ(set(f, c.key, c.value), -EPERM) << c.key;
        EXPECT_EQ(set(f, "user.orvfs.obj_id", id), 0) << "only checked";
    }
    EXPECT_EQ(counts().setattrs, before.setattrs) << "nothing was sent";
    ASSERT_EQ(sys_newstat(um.str(at(f)), st), 0);
    EXPECT_EQ(st->st_uid, owner);
    // 07000 covers the setuid, setgid and sticky bits, so this catches a "+setuid" that took
    // effect despite its error.
    EXPECT_EQ(st->st_mode & 07000, 0u);

    /* Its owner, without any capability, may. */
    {
        orv_test_as_user self(owner);
        EXPECT_EQ(set(f, "user.orvfs.flags", "+hidden"), 0);
    }
    EXPECT_EQ(counts().setattrs, before.setattrs + 1);
}

/* A version-1 ACL reads back as text its own set accepts: the fetch maps
 * its entries to the current rights (a directory's also to inheritance
 * flags), which version-1 text may not carry (cp --preserve=xattr). */
TEST_F(XattrRealm, AVersionOneAclReadsBackAsTextTheSetAccepts)
{
    for (const char *rel : {"/vol1/raid0", "/vol1/raid0.d"}) {
        ASSERT_EQ(set(rel, "user.orvfs.acl", "v1: uid:0,rwx* gid:0,rx* uid:500,rw"), 0) << rel;
        const long len = get(rel, "user.orvfs.acl", BUF);
        ASSERT_GT(len, 0) << rel;
        // Copied out of the shared buffer before the second get() overwrites it; the last
        // comparison would otherwise hold the buffer against itself.
        const std::string text(buf, (size_t)len);
        EXPECT_EQ(text.rfind("v1: ", 0), 0u) << text;
        orv_sim_printk_clear();
        // Sets exactly what was read. Rights or inheritance flags that version 1 text may not
        // carry would make this fail, and the log cleared just before says which check refused.
        EXPECT_EQ(set(rel, "user.orvfs.acl", text), 0) << text << "\n" << orv_sim_printk_log();
        ASSERT_EQ(get(rel, "user.orvfs.acl", BUF), len) << rel;
        EXPECT_EQ(std::string(buf, (size_t)len), text) << "the same ACL";
    }
}

TEST_F(XattrRealm, TheListHasThreeNamesForFilesAndDirectoriesAndNoneForLinks)
{
    command("symlink /vol1/x_link");
    // The length is given because the text contains zero bytes, at which the constructor would
    // otherwise stop. The names are 14, 26 and 16 characters long, and with a terminator each that
    // makes 59.
    const std::string three("user.orvfs.acl\0user.orvfs.agg_layout_info\0user.orvfs.flags\0", 59);
    for (const char *rel : {"/vol1/raid0", "/vol1/raid0.d"}) {
        EXPECT_EQ(sys_listxattr(um.str(at(rel)), nullptr, 0), 59) << rel;
        ASSERT_EQ(sys_listxattr(um.str(at(rel)), buf, 59), 59) << rel;
        EXPECT_EQ(std::string(buf, 59), three);
        EXPECT_EQ(sys_listxattr(um.str(at(rel)), buf, 58), -ERANGE) << rel;
    }
    struct dentry *link = dentry_of("/vol1/x_link");
    ASSERT_NE(link, nullptr);
    // Called on the link's own dentry, because listxattr(2) follows links and would list the
    // target instead.
    EXPECT_EQ(orv_kernel_fs_client_xattr_iops_list(link, buf, BUF), 0);
    EXPECT_EQ(orv_kernel_fs_client_xattr_iops_list(link, nullptr, 0), 0);
    dput(link);
}

TEST_F(XattrRealm, AnAclTextTooLongForTheInlineAreaComesBackWhole)
{
    command("acl /vol1/raid1 128 sid");
    const long len = get("/vol1/raid1", "user.orvfs.acl", 0, false);
    // Longer than the 3048 bytes of the inline area, so the text has to be built in a larger
    // buffer, and still within the 8192 this test allows. The 128 entries have the ids 2000 to
    // 2127, so finding the last one shows that the end was not cut off.
    ASSERT_GT(len, 3048);
    ASSERT_LE(len, 8192);
    ASSERT_EQ(get("/vol1/raid1", "user.orvfs.acl", BUF), len);
    const std::string text(buf, (size_t)len);
    EXPECT_NE(text.find("2000"), std::string::npos);
    EXPECT_NE(text.find("2127"), std::string::npos) << "the last entry is there";
    EXPECT_EQ(get("/vol1/raid1", "user.orvfs.acl", (size_t)len - 1), -ERANGE);
}

TEST_F(XattrRealm, XattrLevelZeroSwitchesEveryOperationOff)
{
    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid0");
    ASSERT_NE(n, nullptr);
    // A level of 2 is refused with status 7. The calls below show 0 and 1 being accepted.
    ASSERT_EQ(orv_kernel_fs_client_xattr_policy_set(2, n->mountpoint), 7u);
    ASSERT_EQ(orv_kernel_fs_client_xattr_policy_set(0, n->mountpoint), ORV_OK);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.obj_id", 64), -EOPNOTSUPP);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.flags", "hidden"), -EOPNOTSUPP);
    EXPECT_EQ(sys_listxattr(um.str(at("/vol1/raid0")), buf, BUF), -EOPNOTSUPP);
    EXPECT_EQ(sys_removexattr(um.str(at("/vol1/raid0")), um.str("user.orvfs.acl")), -EOPNOTSUPP);
    // Switches the attributes back on for this mountpoint. The checks above are EXPECTs, so a
    // failure among them does not skip this step.
    ASSERT_EQ(orv_kernel_fs_client_xattr_policy_set(1, n->mountpoint), ORV_OK);
}

} // namespace orv_kernel_fs_client_ioctl_realm_test
