/* The file ioctls and the "user.orvfs.*" extended attributes over a
 * mounted loopback realm. The ioctls go through the '$' switch with the
 * packed arguments the ioctl entry prepares (the file's orvnode and the
 * caller's credentials), the argument record as the entry's kernel copy;
 * the extended attributes through the stand-in's system calls. The realm's
 * process counts the file managers' attribute fetches and setattrs. */
#include <fcntl.h>

#include <cstring>
#include <sstream>

#include "fs/client/linux/orv_kernel_fs_client_cache_name.h"
#include "fs/client/linux/orv_kernel_fs_client_orvnode.h"
#include "fs/client/linux/orv_kernel_fs_client_xattr.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"
#include "common/orv_storage_parse.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_realm_process.h"

namespace {

struct fm_counts {
    unsigned lookups = 0, rcaps = 0, setattrs = 0;
};

class IoctlRealm : public MountRealm {
protected:
    orv_mount_data_block_t rec{};
    orv_sec_ucreds_t *caller = nullptr;
    struct stat *st = nullptr;

    void SetUp() override
    {
        MountRealm::SetUp();
        if (HasFatalFailure())
            return;
        rec = record("realm.rec");
        ASSERT_EQ(mount(rec), 0);
        ASSERT_EQ(orv_sec_ucreds_lookup_core(nullptr, ORV_SEC_UCREDS_KIND_TASK, 0, &caller), ORV_OK);
        st = reinterpret_cast<struct stat *>(um.alloc(sizeof(struct stat)));
    }
    void TearDown() override
    {
        if (caller != nullptr)
            orv_sec_ucreds_drop(&caller);
        MountRealm::TearDown();
    }
    std::string at(const std::string &rel) const { return std::string(rec.mnt_path) + rel; }
    fm_counts counts()
    {
        fm_counts c;
        std::istringstream in(realm_process->command("counts"));
        std::string w;
        unsigned skip;
        in >> w >> c.lookups >> w >> skip >> w >> skip >> w >> skip >> w >> c.rcaps >> w >> c.setattrs;
        return c;
    }
    void command(const std::string &line) { ASSERT_EQ(realm_process->command(line), "ok") << line; }
    /* The cached dentry of a path below the mount (stat first; a reference). */
    struct dentry *dentry_of(const std::string &rel)
    {
        if (sys_newlstat(um.str(at(rel)), st) != 0)
            return nullptr;
        struct dentry *d = nullptr;
        for (auto *m : orv_fs_client_llapi_realm_mountpoints)
            if (m != nullptr && m->sys_mount != nullptr)
                d = dget(static_cast<struct super_block *>(m->sys_mount)->s_root);
        std::istringstream in(rel);
        std::string part;
        while (d != nullptr && std::getline(in, part, '/')) {
            if (part.empty())
                continue;
            struct qstr q;
            q.name = (const unsigned char *)part.c_str();
            q.len = (unsigned)part.size();
            q.hash = full_name_hash(q.name, q.len);
            struct dentry *next = d_lookup(d, &q);
            dput(d);
            d = next;
        }
        return d;
    }
    orv_fs_client_cache_orvnode_t *node_at(const std::string &rel) { return node_of(dentry_of(rel)); }
    /* One command through the switch on the object at rel, as the ioctl
     * entry calls it. */
    orv_status_t ioctl(const std::string &rel, orv_uint64_t cmd, void *record)
    {
        struct dentry *d = dentry_of(rel);
        if (d == nullptr || d->d_inode == nullptr)
            return 2;
        orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL, 0);
        pa->common.orvnodes[0] = orv_kernel_fs_client_orvnode_of(d->d_inode);
        pa->ucreds = caller;
        const orv_status_t s = orv_unix_fs_client_ioctl_switch(cmd, pa, nullptr, record, d, 0);
        orv_fs_client_packed_args_put(pa);
        dput(d);
        return s;
    }
    /* ATTR_GET and ATTR_SET: the block in the caller's memory. */
    orv_fs_client_ioctl_attr_t *attr_block() { return um.copy(orv_fs_client_ioctl_attr_t{}); }
    orv_fs_client_ioctl_setattr_t *setattr_block() { return um.copy(orv_fs_client_ioctl_setattr_t{}); }
    orv_status_t getattr(const std::string &rel, orv_fs_client_ioctl_attr_t *a)
    {
        orv_fs_client_ioctl_getattr_args_t r = {(orv_uint64_t)(uintptr_t)a};
        return ioctl(rel, ORV_FS_CLIENT_IOCTL_ATTR_GET, &r);
    }
    orv_status_t setattr(const std::string &rel, orv_fs_client_ioctl_setattr_t *a)
    {
        orv_fs_client_ioctl_setattr_args_t r = {(orv_uint64_t)(uintptr_t)a};
        return ioctl(rel, ORV_FS_CLIENT_IOCTL_ATTR_SET, &r);
    }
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

/* ---- attributes ---- */

TEST_F(IoctlRealm, AttrGetRefusesUnknownFlagsAndACachedCopyFetchesNothingAndLeavesTheIdentities)
{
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
    const orv_fs_client_ioctl_attr_t passed = *a;
    const fm_counts cached = counts();
    ASSERT_EQ(getattr("/vol1/raid0", a), ORV_OK);
    EXPECT_EQ(counts().rcaps, cached.rcaps);
    EXPECT_EQ(memcmp(&a->owner, &passed.owner, sizeof(a->owner)), 0);
    EXPECT_EQ(memcmp(&a->primary_group, &passed.primary_group, sizeof(a->primary_group)), 0);
    EXPECT_EQ(memcmp(a->aces, passed.aces, sizeof(a->aces)), 0);
    EXPECT_EQ(a->ace_count, 7);
    EXPECT_EQ(a->obj_type, 2);
    EXPECT_EQ(a->storage_length, (orv_uint64_t)st->st_size);
    EXPECT_EQ(a->obj_id.obj_id, node_at("/vol1/raid0")->obj_id.obj_id);
}

TEST_F(IoctlRealm, AttrGetFromTheCacheWithTheAclUncachedFetchesTwice)
{
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid1")), st), 0);
    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid1");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY, 0u);
    orv_fs_client_ioctl_attr_t *a = attr_block();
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
    EXPECT_EQ(a->obj_type, 1);
    EXPECT_EQ(a->mgr_id, orv_fs_client_callback_fm_table_node_mgr_id(node_at("/vol1")));
}

TEST_F(IoctlRealm, AttrSetWithNothingValidStillStampsTheAttributeTime)
{
    orv_fs_client_ioctl_setattr_t *s = setattr_block();
    const fm_counts before = counts();
    ASSERT_EQ(setattr("/vol1/raid0", s), ORV_OK);
    EXPECT_EQ(counts().setattrs, before.setattrs + 1);
    EXPECT_EQ(realm_process->command("last-setattr"), "mode 0 aces 0");
}

TEST_F(IoctlRealm, AttrSetRefusesACheckedAclThatAVersionOneListCannotCarryAndChangesNothing)
{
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
    s->ace_count = 200;
    const fm_counts before = counts();
    EXPECT_EQ(setattr("/vol1/raid0", s), 7);
    EXPECT_EQ(counts().setattrs, before.setattrs);
}

TEST_F(IoctlRealm, AVersionMismatchMergesTheObjectsCurrentEntriesWithNoRightsAndSendsAgain)
{
    command("acl /vol1/raid5 1");
    command("refuse /vol1 setattr 15026 1"); /* an old manager: mode 2 cannot step down */
    orv_fs_client_ioctl_setattr_t *s = setattr_block();
    s->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED;
    s->acl_version = 1;
    s->ace_count = 1;
    s->aces[0] = ace(500, 0x3);
    ASSERT_EQ(setattr("/vol1/raid5", s), ORV_OK);
    EXPECT_EQ(realm_process->command("last-setattr"), "mode 2 aces 2 3 0") << "uid 2000 added without rights";

    /* A list the object's entries would take past 128: refused. */
    command("acl /vol1/raid5 128");
    command("refuse /vol1 setattr 15026 1");
    s = setattr_block();
    s->valid = ORV_FS_CLIENT_IOCTL_SETATTR_ACL_CHECKED;
    s->acl_version = 1;
    s->ace_count = 1;
    s->aces[0] = ace(500, 0x3);
    EXPECT_EQ(setattr("/vol1/raid5", s), 7);
}

TEST_F(IoctlRealm, TheExternalFlagNeedsAFileOrDirectoryAndAFlagThatCannotBeSetIsAWrongVersion)
{
    command("symlink /vol1/ext_link");
    orv_fs_client_ioctl_attr_external_args_t x = {0, 1, 1};
    EXPECT_EQ(ioctl("/vol1/ext_link", ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL, &x), 7);
    EXPECT_EQ(ioctl("/vol1/ext_link", ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL, &x), 7);
    command("refuse /vol1 setattr 14022 1");
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_ATTR_SET_EXTERNAL, &x), 6775);
    orv_fs_client_ioctl_attr_external_args_t g = {};
    ASSERT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_ATTR_GET_EXTERNAL, &g), ORV_OK);
    EXPECT_EQ(g.valid, 1u);
    EXPECT_EQ(g.value, 0u);
}

TEST_F(IoctlRealm, NoCacheNeedsItsBitAndTurnsCachingOff)
{
    orv_fs_client_ioctl_flags_args_t f = {1};
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, &f), 7);
    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid0");
    EXPECT_EQ(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE, 0u);
    f.flags = 2;
    ASSERT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, &f), ORV_OK);
    EXPECT_NE(n->fs_flags & ORV_FS_CLIENT_ORVNODE_F_NO_CACHE, 0u);
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_OPLOCK_NO_CACHE, nullptr), 7);
}

TEST_F(IoctlRealm, ListRangeLockNeverAsksForMoreThanTheRecordsFiftyEntries)
{
    auto *r = new orv_fs_client_ioctl_list_range_lock_args_t{};
    r->count = 60;
    const orv_status_t s = ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_LIST_RANGE_LOCK, r);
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
    for (const char *name : {".", ".."}) {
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
    orv_fs_client_ioctl_create_obj_args_t c{};
    c.version = 2;
    strcpy(c.name, "x");
    c.layout.layout_type = 1;
    EXPECT_EQ(ioctl("/vol1/raid0", ORV_FS_CLIENT_IOCTL_LAYOUT_CREATE_FILE, &c), 6720);
}

TEST_F(IoctlRealm, LayoutCreateRefusesMalformedRecordsAndAnExistingName)
{
    auto good = [] {
        orv_fs_client_ioctl_create_obj_args_t c{};
        c.version = 2;
        strcpy(c.name, "made");
        c.mode = 0644;
        c.layout.layout_type = 1;
        return c;
    };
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
    EXPECT_EQ(sys_newstat(um.str(at("/vol1/made")), st), -ENOENT) << "nothing was made";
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
    EXPECT_EQ(d->d_fsdata, nullptr);
    dput(d);
    orv_fs_client_ioctl_attr_t *a = attr_block();
    ASSERT_EQ(getattr("/vol1/striped", a), ORV_OK);
    EXPECT_EQ(a->obj_type, 2);
    EXPECT_EQ(a->layout.type, ORV_AGG_TYPE_RAID0) << (int)a->layout.type;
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
    char *buf = nullptr;
    static constexpr size_t BUF = 16384;
    void SetUp() override
    {
        IoctlRealm::SetUp();
        if (HasFatalFailure())
            return;
        buf = um.alloc(BUF);
    }
    long get(const std::string &rel, const char *key, size_t size, bool with_buffer = true)
    {
        return sys_getxattr(um.str(at(rel)), um.str(key), with_buffer ? buf : nullptr, size);
    }
    long set(const std::string &rel, const char *key, const std::string &value, int flags = 0)
    {
        char *v = um.alloc(value.size() + 1);
        memcpy(v, value.data(), value.size());
        return sys_setxattr(um.str(at(rel)), um.str(key), v, value.size(), flags);
    }
};

TEST_F(XattrRealm, FixedValuesAnswerTheirSizeAndTextWithoutAskingAndTooSmallIsRange)
{
    ASSERT_EQ(sys_newstat(um.str(at("/vol1/raid0")), st), 0);
    /* The first read of a user attribute checks the file's permission,
     * which may fetch its capability once. */
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.obj_id", 0, false), 50);
    const fm_counts before = counts();
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.obj_id", 0, false), 50);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.mgr_id", 0, false), 22);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.time_create", 0, false), 20);
    EXPECT_EQ(counts().rcaps, before.rcaps) << "no request";

    orv_fs_client_cache_orvnode_t *n = node_at("/vol1/raid0");
    char want[32];
    snprintf(want, sizeof(want), "0x%016llx(FM)",
             (unsigned long long)orv_fs_client_callback_fm_table_node_mgr_id(n));
    ASSERT_EQ(get("/vol1/raid0", "user.orvfs.mgr_id", 22), 22);
    EXPECT_EQ(std::string(buf, 22), want);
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
    EXPECT_GT(get("/vol1/raid0.d", "user.orvfs.agg_layout_info_files", 256), 0);
    EXPECT_GT(get("/vol1/raid0", "user.orvfs.agg_layout_info", 256), 0);
    EXPECT_GT(get("/vol1/raid0", "user.orvfs.flags", 256), 0);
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
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.flags", "hidden", XATTR_CREATE), -EEXIST);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.unknown", "x", XATTR_REPLACE), -ENODATA);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.unknown", "x"), -EOPNOTSUPP);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.flags", ""), -EINVAL);
}

TEST_F(XattrRealm, TheListHasThreeNamesForFilesAndDirectoriesAndNoneForLinks)
{
    command("symlink /vol1/x_link");
    const std::string three("user.orvfs.acl\0user.orvfs.agg_layout_info\0user.orvfs.flags\0", 59);
    for (const char *rel : {"/vol1/raid0", "/vol1/raid0.d"}) {
        EXPECT_EQ(sys_listxattr(um.str(at(rel)), nullptr, 0), 59) << rel;
        ASSERT_EQ(sys_listxattr(um.str(at(rel)), buf, 59), 59) << rel;
        EXPECT_EQ(std::string(buf, 59), three);
        EXPECT_EQ(sys_listxattr(um.str(at(rel)), buf, 58), -ERANGE) << rel;
    }
    struct dentry *link = dentry_of("/vol1/x_link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(orv_kernel_fs_client_xattr_iops_list(link, buf, BUF), 0);
    EXPECT_EQ(orv_kernel_fs_client_xattr_iops_list(link, nullptr, 0), 0);
    dput(link);
}

TEST_F(XattrRealm, AnAclTextTooLongForTheInlineAreaComesBackWhole)
{
    command("acl /vol1/raid1 128 sid");
    const long len = get("/vol1/raid1", "user.orvfs.acl", 0, false);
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
    ASSERT_EQ(orv_kernel_fs_client_xattr_policy_set(2, n->mountpoint), 7u);
    ASSERT_EQ(orv_kernel_fs_client_xattr_policy_set(0, n->mountpoint), ORV_OK);
    EXPECT_EQ(get("/vol1/raid0", "user.orvfs.obj_id", 64), -EOPNOTSUPP);
    EXPECT_EQ(set("/vol1/raid0", "user.orvfs.flags", "hidden"), -EOPNOTSUPP);
    EXPECT_EQ(sys_listxattr(um.str(at("/vol1/raid0")), buf, BUF), -EOPNOTSUPP);
    EXPECT_EQ(sys_removexattr(um.str(at("/vol1/raid0")), um.str("user.orvfs.acl")), -EOPNOTSUPP);
    ASSERT_EQ(orv_kernel_fs_client_xattr_policy_set(1, n->mountpoint), ORV_OK);
}

} // namespace
