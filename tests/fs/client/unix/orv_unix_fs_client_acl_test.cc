/* The unix view of ACLs: mode bits from owner, group and entries (plain
 * ACLs marked, denies, inheritance, inherit-only, Windows groups, missing
 * ACLs, read-only objects), the POSIX most-restricted rule, the text form
 * and the version-1 sort. */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/orv_identity.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"
#include "fs/common/orv_fs_acl.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "common/orv_stor_attr_marshall_wire.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

orv_identity_t uid(orv_uint32_t u)
{
    orv_identity_t i{};
    i.type = ORV_IDENTITY_TYPE_UID;
    i.u.uid = u;
    return i;
}
orv_identity_t gid(orv_uint32_t g)
{
    orv_identity_t i{};
    i.type = ORV_IDENTITY_TYPE_GID;
    i.u.gid = g;
    return i;
}
orv_identity_t everyone()
{
    orv_identity_t i{};
    orv_identity_get_everyone_group(&i);
    return i;
}
// The remaining SID fields stay zero, so two calls give equal identities. That lets the Windows
// group row use one call for the entry and another for the file's group.
orv_identity_t group_sid()
{
    orv_identity_t i{};
    i.type = ORV_IDENTITY_TYPE_GROUP_SID;
    i.u.group_sid.sid_rev_num = 1;
    i.u.group_sid.num_auths = 1;
    return i;
}
// Callers pass the owner position for any class: perms(0500) means read and execute, and in the
// group's entry it shows up as 0050 of the computed mode.
orv_uint32_t perms(orv_uint32_t mode) /* the ACL permissions of an owner-position triple */
{
    return orv_fs_common_acl_convert_unix_access_mode_to_acl_perm(ORV_FS_OBJ_TYPE_FILE, mode);
}
// The info word holds the entry type together with its flags, as in ALLOW | ORV_FS_ACE_FLAG_ID.
// attr_index stays 0, so the numbers seen after the version-1 sort must come from the sort.
orv_fs_ace_attr_t ace(const orv_identity_t &who, orv_uint32_t p, orv_uint16_t info)
{
    orv_fs_ace_attr_t a{};
    a.ace.identity = who;
    a.ace.permissions = p;
    a.ace.info = info;
    return a;
}
constexpr orv_uint16_t ALLOW = ORV_FS_ACE_TYPE_ALLOW, DENY = ORV_FS_ACE_TYPE_DENY;

// gtest builds a new fixture for each test, but several run() calls within one test share the
// node. Object flags set on it therefore persist until the test assigns them again.
class LocalAcl : public FsClientTest {
protected:
    std::unique_ptr<orv_fs_client_cache_orvnode_t> node{new orv_fs_client_cache_orvnode_t()};
    orv_identity_t owner = uid(100), group = gid(10);

    /* Computes over the entries and copies into the node. */
    void run(std::vector<orv_fs_ace_attr_t> aces, const orv_identity_t *grp, bool with_acl = true)
    {
        orv_dynamic_array_t arr{};
        arr.items = aces.data();
        arr.n_used = arr.n_alloc = (orv_uint32_t)aces.size();
        arr.item_size = sizeof(orv_fs_ace_attr_t);
        orv_unix_fs_client_acl_local_t r{};
        r.node = node.get();
        r.owner = &owner;
        r.group = grp;
        r.acl = with_acl ? &arr : nullptr;
        r.obj_type = ORV_FS_OBJ_TYPE_FILE;
        EXPECT_EQ(ORV_OK, orv_sys_fs_client_acl_compute_local_acl_engine(ORV_OK, &r));
        // mode() and marked() read the node, not the local result, so this copy has to follow the
        // computation.
        orv_sys_fs_client_acl_compute_local_acl_copy_to_orvnode(&r);
    }
    bool marked() const { return (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_ACL_IS_MODE) != 0; }
    orv_uint32_t mode() const { return node->attribs.local_mode; }
};

TEST_F(LocalAcl, ThreePlainEntriesGiveTheirModeAndTheMarkAFourthClearsIt)
{
    const orv_uint32_t admin = ORV_ACL_PERM_p | ORV_ACL_PERM_o;
    // Each entry fills one digit: 0700 for the owner gives 7, 0500 for the group gives 5 and 0400
    // for everyone gives 4, hence 0754.
    std::vector<orv_fs_ace_attr_t> plain = {ace(owner, perms(0700) | admin, ALLOW), ace(group, perms(0500), ALLOW),
                                            ace(everyone(), perms(0400), ALLOW)};
    run(plain, &group);
    EXPECT_EQ(mode(), 0754u);
    EXPECT_EQ(node->attribs.local_uid, 100u);
    EXPECT_EQ(node->attribs.local_gid, 10u);
    EXPECT_TRUE(marked());
    // uid 7 is neither the owner nor the group, so the mode stays 0754, but those nine bits can no
    // longer express the whole ACL. The node is still marked from the first run, so this also
    // shows that the copy clears the mark.
    auto four = plain;
    four.push_back(ace(uid(7), perms(0700), ALLOW));
    run(four, &group);
    EXPECT_EQ(mode(), 0754u);
    EXPECT_FALSE(marked());
    /* Without the owner's administrative rights the mode says less. */
    auto noadmin = plain;
    noadmin[0].ace.permissions = perms(0700);
    run(noadmin, &group);
    EXPECT_FALSE(marked());
}

TEST_F(LocalAcl, DeniesInheritanceAndClassesAsTheRulesSay)
{
    // In the inherited row the inherited deny of 0400 cuts the inherited allow of 0600 down to
    // 0200. The explicit allow of 0400 is untouched, and together they give 0600. For the explicit
    // owner entries order does not matter: 0700 less 0200 is 0500 both ways.
    struct Row {
        const char *what;
        std::vector<orv_fs_ace_attr_t> aces;
        bool windows_group;
        orv_uint32_t mode;
    } rows[] = {
        {"owner deny first", {ace(owner, perms(0200), DENY), ace(owner, perms(0700), ALLOW)}, false, 0500},
        {"owner deny last", {ace(owner, perms(0700), ALLOW), ace(owner, perms(0200), DENY)}, false, 0500},
        {"an inherited deny cancels inherited allows only",
         {ace(owner, perms(0400), ALLOW), ace(owner, perms(0600), ALLOW | ORV_FS_ACE_FLAG_ID),
          ace(owner, perms(0400), DENY | ORV_FS_ACE_FLAG_ID)},
         false, 0600},
        {"inherit-only adds nothing", {ace(owner, perms(0700), ALLOW | ORV_FS_ACE_FLAG_IO)}, false, 0},
        {"a Windows group gets no group bits", {ace(group_sid(), perms(0700), ALLOW)}, true, 0},
        {"another user counts for nothing", {ace(uid(5), perms(0700), ALLOW)}, false, 0},
        {"everyone is the other class", {ace(everyone(), perms(0500), ALLOW)}, false, 05},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // run() takes the group by pointer, so the SID needs a named object that outlives the
        // call.
        orv_identity_t sid = group_sid();
        run(r.aces, r.windows_group ? &sid : &group);
        EXPECT_EQ(mode(), r.mode);
    }
}

TEST_F(LocalAcl, NoAclGivesOnlyTheSpecialBitsAndReadOnlyLosesWrite)
{
    // Set-uid is 04000 and sticky is 01000, which add up to 05000. With no ACL, none of the nine
    // permission bits are granted.
    node->attribs.obj_flags = 0x10 | 0x40; /* set-uid, sticky */
    run({}, &group, false);
    EXPECT_EQ(mode(), 05000u);
    // This assignment replaces the flags, so set-uid and sticky are gone from the next result. The
    // entries alone would give 0707, and losing write in each class leaves 0505.
    node->attribs.obj_flags = 0x80; /* read-only */
    run({ace(owner, perms(0700), ALLOW), ace(everyone(), perms(0700), ALLOW)}, &group);
    EXPECT_EQ(mode(), 0505u);
}

TEST_F(LocalAcl, UntranslatableOwnerIsNobody)
{
    orv_identity_t sid{};
    sid.type = ORV_IDENTITY_TYPE_USER_SID;
    // The fixture's owner is replaced before run(), which passes its address, so the file's owner
    // and the entry below carry the same SID. The entry can then match by identity although no uid
    // exists for it.
    owner = sid;
    // Clearing the log first ensures that the message found below was printed by this run.
    orv_fs_client_test_printk_clear();
    run({ace(owner, perms(0700), ALLOW)}, &group);
    EXPECT_EQ(node->attribs.local_uid, (orv_uint32_t)ORV_UNIX_FS_CLIENT_ACL_NOBODY);
    EXPECT_EQ(mode(), 0700u) << "the owner's own entry still counts";
    EXPECT_NE(orv_fs_client_test_printk_log().find("set uid to nobody"), std::string::npos);
}

/* Credentials of a unix user with one group. */
struct Creds {
    orv_sec_creds_t creds{};
    orv_sec_ucreds_t ucreds{};
    orv_uint32_t gids[1];
    Creds(orv_uint32_t u, orv_uint32_t g)
    {
        creds.identity = uid(u);
        // The type selects the member of the union, so it must agree with the gids filled in
        // below.
        creds.user_groups.type = ORV_USER_GROUPS_TYPE_UNIX;
        gids[0] = g;
        creds.user_groups.u.gids.size = 1;
        creds.user_groups.u.gids.data = gids;
        ucreds.creds = &creds;
    }
};

// The file belongs to uid 100 and gid 10. An owner wanting 6 under mode 0470 has the triple 4, so
// 6 & 4 leaves 4 and the status is 6713. A group member wanting 5 under 0746 is held to the middle
// digit and also keeps 4. Root and the other class keep 7 even under mode 0000.
TEST_F(LocalAcl, PosixMostRestrictedRuleTakesBackWhatTheClassLacks)
{
    struct Row {
        const char *what;
        orv_uint32_t uid, gid, wanted, mode;
        orv_status_t status;
        orv_uint32_t left;
    } rows[] = {
        {"root keeps everything", 0, 99, 7, 0000, ORV_OK, 7},
        {"an owner without 0200 loses write", 100, 99, 6, 0470, 6713, 4},
        {"a group member without 0010 loses execute", 5, 10, 5, 0746, 6713, 4},
        {"the other class takes nothing", 5, 99, 7, 0000, ORV_OK, 7},
        {"an owner with everything keeps it", 100, 99, 7, 0700, ORV_OK, 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Creds c(r.uid, r.gid);
        // No row expects 0xff, so a call that left the output unwritten would fail, including on
        // the rows that return 6713.
        orv_uint32_t left = 0xff;
        EXPECT_EQ(r.status,
                  orv_unix_fs_client_acl_apply_posix_most_restricted_match_rule(r.wanted, &c.ucreds, 100, 10, r.mode,
                                                                                &left));
        EXPECT_EQ(left, r.left);
    }
}

TEST_F(LocalAcl, TextFormAndVersion1Sort)
{
    char buf[256];
    orv_uint32_t len = 0;
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_local_to_string(ORV_FS_OBJ_TYPE_FILE, 2, 100, 10, 0754, buf,
                                                            sizeof(buf), &len));
    // The text is copied out because the short-buffer call below reuses buf.
    const std::string text(buf);
    EXPECT_EQ(len, text.size());
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The entries after the first are introduced by "* ", and everyone is written as orv_gid:1.
    EXPECT_EQ(text.rfind("v2: +uid:100,", 0), 0u) << text;
    EXPECT_NE(text.find("* +gid:10,"), std::string::npos) << text;
    EXPECT_NE(text.find("* +orv_gid:1,"), std::string::npos) << text;
    // Ten bytes cannot hold even the 13 characters of the opening "v2: +uid:100,".
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL,
              orv_unix_fs_client_acl_local_to_string(ORV_FS_OBJ_TYPE_FILE, 2, 100, 10, 0754, buf, 10, &len));

    /* A deny sorts before an allow; entries are numbered from 1. */
    node->type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    // The allow is placed first on purpose, so the sort has to swap the two. The array below
    // refers to this vector's storage, which is why the result can be read from v1.
    std::vector<orv_fs_ace_attr_t> v1 = {ace(uid(1), ORV_ACL_PERM_p, ALLOW), ace(uid(2), ORV_ACL_PERM_p, DENY)};
    orv_dynamic_array_t arr{};
    arr.items = v1.data();
    arr.n_used = arr.n_alloc = 2;
    arr.item_size = sizeof(orv_fs_ace_attr_t);
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_sort_vers1_acl(node.get(), &arr));
    EXPECT_EQ(v1[0].ace.info & ORV_FS_ACE_TYPE_MASK, (orv_uint16_t)DENY);
    EXPECT_EQ(v1[0].attr_index, 1u);
    EXPECT_EQ(v1[1].attr_index, 2u);
}

} // namespace
