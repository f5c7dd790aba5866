/*
 * chmod, chown and chgrp as ACE edits and new objects' ACLs, over a
 * loopback file manager that holds the object's owner, group and ACL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/orv_identity.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"
#include "fs/client/unix/orv_unix_fs_client_acl_edit.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "tests/fs/client/realm/orv_fs_client_attrib_loopback_fixture.h"

namespace orv_unix_fs_client_acl_edit_test {

// Checks which ACL entries and which owner and group identities come out when a mode or an owner
// changes, and when an object is created. The fixture readies a packed-args block and an object
// with owner 500 and group 100; the chown and chmod tests first give that object its ACL through
// hold(), then run one call. Results arrive in two places: rec, whose valid_attrs tells which
// identities were set, and edits, a linked list that sent() flattens for comparison. The
// new-object tests read a three-slot array instead of edits.
constexpr orv_uint64_t DIR = 43;
// Passed as a new uid or gid, it leaves that id as it is, and valid_attrs then lacks its bit.
constexpr orv_uint32_t NONE = ORV_UNIX_FS_CLIENT_ACL_ID_NONE;

// Zeroes the whole identity first, so bytes the number does not cover hold no leftovers. The
// number goes in through u.uid for group types too.
orv_identity_t id(orv_identity_type_t type, orv_uint32_t n)
{
    orv_identity_t i;
    memset(&i, 0, sizeof(i));
    i.type = type;
    i.u.uid = n;
    return i;
}
orv_fs_ace_t allow(orv_identity_t who, orv_uint32_t perms)
{
    orv_fs_ace_t a;
    memset(&a, 0, sizeof(a));
    a.identity = who;
    a.permissions = perms;
    a.info = 1;
    return a;
}
// Moves the triple to the owner's place in the mode, so 06 becomes 0600 and 04 becomes 0400. Group
// entries are expected in the same form, which lets one helper serve both classes.
orv_uint32_t file_perms(orv_uint32_t triple)
{
    return orv_unix_fs_client_acl_convert_access_mode_to_acl_perm(ORV_FS_CLIENT_ORVNODE_TYPE_FILE, triple << 6);
}

class AclEdit : public orv_fs_client_attrib_loopback_fixture {
protected:
    // Stays null when the base fixture fails to start, which is why TearDown tests it before the
    // put.
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_sm_attr_obj_fs_obj_v1_t rec{};
    orv_fs_client_llapi_access_t *edits = nullptr;

    void SetUp() override
    {
        orv_fs_client_attrib_loopback_fixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function; without this check
        // the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        obj.owner = id(ORV_IDENTITY_TYPE_UID, 500);
        obj.group = id(ORV_IDENTITY_TYPE_GID, 100);
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__ATTRIB__SET, 0);
        pa->common.orvnodes[0] = node;
        // The chown and chmod calls run with this extra attached; the two new-object tests put it
        // back before their call.
        ASSERT_EQ(ORV_OK, orv_fs_client_packed_args_deferred_extra_get(ORV_FS_CLIENT_OP__ATTRIB__GET, pa));
    }
    void TearDown() override
    {
        orv_fs_client_llapi_access_putback(&edits);
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        orv_fs_client_attrib_loopback_fixture::TearDown();
    }
    // Must come before the call under test: the object reaches the file manager only here,
    // carrying the owner and group set in SetUp.
    void hold(std::vector<orv_fs_ace_t> acl)
    {
        obj.acl = std::move(acl);
        st1.add_object(obj);
    }
    std::vector<orv_fs_ace_t> sent() const
    {
        std::vector<orv_fs_ace_t> v;
        for (const orv_fs_client_llapi_access_t *a = edits; a != nullptr; a = a->next)
            v.push_back(a->ace);
        return v;
    }
};

TEST_F(AclEdit, ChownToAUserWithAnEntryMergesBothIntoOneOwnerEntry)
{
    // The new owner 600 already has an entry, so its 0x4 joins the old owner's 0x183: 0x183 | 0x4
    // = 0x187. The group's entry is not touched and so is not among the edits.
    hold({allow(id(1, 500), 0x183), allow(id(1, 600), 0x4), allow(id(4, 100), 0x1)});
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_change_obj_owner_pgroup_acl(ORV_UNIX_FS_CLIENT_ACL_MODE_NONE, pa, 0, 500,
                                                                          100, 600, NONE, &rec, &edits, nullptr));
    const auto v = sent();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].identity.u.uid, 600u); /* newest first: the owner entry */
    EXPECT_EQ(v[0].permissions, 0x187u);
    EXPECT_EQ(v[1].identity.u.uid, 500u); /* the old owner's entry, emptied */
    EXPECT_EQ(v[1].permissions, 0u);
    EXPECT_EQ(rec.valid_attrs, (orv_uint32_t)ORV_UNIX_FS_CLIENT_ACL_SET_OWNER);
    EXPECT_EQ(rec.owner.u.uid, 600u);
}

TEST_F(AclEdit, ChownWhereNeitherOwnerHasAnEntrySendsOnlyTheIdentity)
{
    // With only a group entry held there is nothing to merge or empty, so the change travels in
    // rec alone.
    hold({allow(id(4, 100), 0x1)});
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_change_obj_owner_pgroup_acl(ORV_UNIX_FS_CLIENT_ACL_MODE_NONE, pa, 0, 500,
                                                                          100, 600, NONE, &rec, &edits, nullptr));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rec.owner.type, (orv_uint32_t)ORV_IDENTITY_TYPE_UID);
    EXPECT_EQ(rec.owner.u.uid, 600u);
}

TEST_F(AclEdit, Chmod0640GivesOwnerGroupAndEveryoneEntries)
{
    // The mode splits into 06, 04 and 0. The class with no permissions still gets an entry, with
    // 0, and the list reads backwards: owner last, everyone first.
    hold({allow(id(1, 500), 0x183)});
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_change_obj_owner_pgroup_acl(0640, pa, 0, 500, 100, NONE, NONE, &rec,
                                                                          &edits, nullptr));
    const auto v = sent();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2].identity.type, (orv_uint32_t)ORV_IDENTITY_TYPE_UID);
    // The 0x180 bits belong to the owner's entry only; a new object's owner is expected to get
    // them too, with no earlier entry to take them from.
    EXPECT_EQ(v[2].permissions, file_perms(06) | 0x180u);
    EXPECT_EQ(v[1].identity.type, (orv_uint32_t)ORV_IDENTITY_TYPE_GID);
    EXPECT_EQ(v[1].permissions, file_perms(04));
    EXPECT_EQ(v[0].identity.type, (orv_uint32_t)ORV_IDENTITY_TYPE_ORV_GID);
    EXPECT_EQ(v[0].permissions, 0u);
    EXPECT_EQ(rec.valid_attrs, 0u);
}

TEST_F(AclEdit, TheFastPathNeedsAnIdAndSetsOnlyIdentities)
{
    EXPECT_EQ(7, orv_unix_fs_client_acl_change_owner_fastpath(NONE, NONE, &rec, &edits));
    // This 7 is a group id and has nothing to do with the status 7 expected above.
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_change_owner_fastpath(NONE, 7, &rec, &edits));
    EXPECT_EQ(edits, nullptr);
    EXPECT_EQ(rec.valid_attrs, (orv_uint32_t)ORV_UNIX_FS_CLIENT_ACL_SET_GROUP);
    EXPECT_EQ(rec.pgroup.u.gid, 7u);
}

// Unlike a chmod, creation leaves out a class whose triple is 0: 0700 yields the owner alone, 0750
// adds the group, 0755 adds everyone.
TEST_F(AclEdit, NewObjectsGetOneEntryPerClassTheModeNames)
{
    orv_fs_client_packed_args_deferred_extra_put(pa);
    const struct {
        orv_uint32_t mode, count;
    } cases[] = {{0700, 1}, {0750, 2}, {0755, 3}};
    for (const auto &c : cases) {
        // The trace prints the mode in decimal: 448, 488 and 493 for 0700, 0750 and 0755.
        SCOPED_TRACE(c.mode);
        orv_fs_ace_t aces[3];
        orv_uint32_t n = 0;
        ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_set_new_obj_owner_pgroup_acl(ORV_FS_CLIENT_ORVNODE_TYPE_FILE, c.mode,
                                                                               ORV_FALSE, 1, pa, &rec, &n, aces));
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(aces[0].identity.type, (orv_uint32_t)ORV_IDENTITY_TYPE_ORV_UID);
        EXPECT_EQ(aces[0].permissions, file_perms(07) | 0x180u);
        // The array starts uninitialised, so the second slot is read only when the call says it
        // filled it.
        if (n >= 2) {
            EXPECT_EQ(aces[1].identity.u.gid, 2u) << "the temporary primary group";
        }
    }
}

TEST_F(AclEdit, MkdirInASetGidDirectoryOfAWindowsGroupTakesThatGroup)
{
    orv_fs_client_packed_args_deferred_extra_put(pa);
    orv_fs_client_cache_orvnode_t *dir = mount.make_node(FM1, DIR, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
    ASSERT_NE(dir, nullptr);
    orv_sim_fm_object_t d;
    d.obj_id = dir->obj_id;
    d.fs_obj = true;
    d.obj_type = 1;
    d.owner = id(ORV_IDENTITY_TYPE_UID, 0);
    memset(&d.group, 0, sizeof(d.group));
    // Builds the SID S-1-5-21-513: revision 1, authority 5 in the last of its bytes, then two
    // sub-authorities.
    d.group.type = ORV_IDENTITY_TYPE_GROUP_SID;
    d.group.u.group_sid.sid_rev_num = 1;
    d.group.u.group_sid.num_auths = 2;
    d.group.u.group_sid.id_auth[5] = 5;
    d.group.u.group_sid.sub_auths[0] = 21;
    d.group.u.group_sid.sub_auths[1] = 513;
    st1.add_object(d);
    // The node is given only this flag; the SID itself is put in the file manager's object, so a
    // match below means it was obtained from there.
    dir->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_GROUP_NOT_UNIX;
    pa->common.orvnodes[1] = dir;
    orv_fs_ace_t aces[3];
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_unix_fs_client_acl_set_new_obj_owner_pgroup_acl(ORV_FS_CLIENT_ORVNODE_TYPE_DIR, 0775,
                                                                           ORV_TRUE, 1, pa, &rec, &n, aces));
    EXPECT_EQ(n, 3u);
    // Starts nonzero so that a compare which never wrote it could not pass for equality.
    int cmp = 1;
    EXPECT_EQ(ORV_OK, orv_identity_cmp(&aces[1].identity, &d.group, &cmp));
    EXPECT_EQ(cmp, 0) << "the directory's Windows group";
    EXPECT_EQ(ORV_OK, orv_identity_cmp(&rec.pgroup, &d.group, &cmp));
    EXPECT_EQ(cmp, 0);
    EXPECT_TRUE(rec.valid_attrs & ORV_UNIX_FS_CLIENT_ACL_SET_GROUP);
    EXPECT_EQ(orv_fs_client_opstats.packed_args__extra__pgroup_not_unix, 1u);
    // Emptied before the release, since TearDown still puts pa and it should not hold a node whose
    // reference is gone.
    pa->common.orvnodes[1] = nullptr;
    orv_fs_client_cache_orvnode_shared_release(dir);
}

} // namespace orv_unix_fs_client_acl_edit_test
