/*
 * The credentials cache's hooks over credentials a user-space caller
 * supplies: the hash and compare over at most 33 groups, the match with
 * and without a handle, the identity list and its room, the handle's use.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rpc/sec/orv_sec_rpc.h"
#include "sec/ucreds/unix/orv_unix_sec_ucreds_local.h"

namespace {

// ngroups records the full size of the list even when the array holds fewer, so the hooks have to
// bound their own loops.
orv_sys_sec_ucreds_local_t local_of(orv_uint32_t uid, std::vector<orv_uint32_t> groups)
{
    orv_sys_sec_ucreds_local_t l{};
    l.uid = uid;
    l.ngroups = (orv_uint16_t)groups.size();
    for (size_t i = 0; i < groups.size() && i < ORV_SYS_SEC_UCREDS_LOCAL_GROUPS; i++)
        l.groups[i] = groups[i];
    return l;
}

/* A cache entry of a unix uid with a unix group list (or none). */
struct Entry {
    std::vector<orv_uint32_t> gids;
    std::vector<orv_identity_t> sids;
    // entry points at creds, and creds at the storage of gids, all within one object. An Entry
    // must therefore stay where it was built and outlive each use of its entry.
    orv_sec_creds_t creds{};
    orv_sec_ucreds_t entry{};
    Entry(orv_identity_type_t type, orv_uint32_t uid, std::vector<orv_uint32_t> groups, orv_uint32_t uniq = 9)
        : gids(std::move(groups))
    {
        creds.identity.type = type;
        creds.identity.u.uid = uid;
        // An empty list leaves user_groups zeroed, which the tests use as a user without groups.
        if (!gids.empty()) {
            creds.user_groups.type = ORV_USER_GROUPS_TYPE_UNIX;
            creds.user_groups.u.gids.size = (orv_rpc_arrdim_t)gids.size();
            creds.user_groups.u.gids.data = gids.data();
        }
        entry.creds = &creds;
        entry.uniq = uniq;
    }
};

orv_uint32_t hash_of(const orv_sys_sec_ucreds_local_t &l)
{
    orv_uint32_t h = 0;
    EXPECT_EQ(ORV_OK, orv_sys_sec_ucreds_local_ucreds_hash(&l, &h));
    return h;
}

// Steps by 7, so the values are distinct and rising: 100, 107, 114 and so on.
std::vector<orv_uint32_t> groups_from(orv_uint32_t first, size_t n)
{
    std::vector<orv_uint32_t> g;
    for (size_t i = 0; i < n; i++)
        g.push_back(first + (orv_uint32_t)i * 7);
    return g;
}

TEST(UnixUcredsLocal, HashIsTheRotatedXorOfTheGroupsThenTheUid)
{
    // Without groups the hash is the uid itself.
    EXPECT_EQ(1000u, hash_of(local_of(1000, {})));
    /* ((0 ^ 3) rotl 4) ^ 5, then ^ uid */
    EXPECT_EQ(((3u << 4) ^ 5u) ^ 1000u, hash_of(local_of(1000, {3, 5})));
    /* the rotation carries the top nibble round */
    EXPECT_EQ((0x0000000Fu ^ 1u) ^ 2u, hash_of(local_of(2, {0xF0000000u, 1})));
}

TEST(UnixUcredsLocal, FortyGroupsHashAndCompareAsTheirFirst33)
{
    std::vector<orv_uint32_t> g40 = groups_from(100, 40), g40b = g40;
    for (size_t i = 33; i < 40; i++)
        g40b[i] += 5000; /* differ only beyond the 33rd */
    orv_sys_sec_ucreds_local_t x{}, y{};
    x.uid = y.uid = 500;
    // The count says 40 while 33 groups are filled in. The hash and the compare must stop at 33
    // rather than trust the count.
    x.ngroups = y.ngroups = 40;
    for (size_t i = 0; i < 33; i++)
        x.groups[i] = g40[i], y.groups[i] = g40b[i];
    // The same user with exactly 33 groups, as the reference for the hash of the cut list.
    const orv_sys_sec_ucreds_local_t first33 = local_of(500, groups_from(100, 33));
    EXPECT_EQ(hash_of(first33), hash_of(x));
    EXPECT_EQ(hash_of(x), hash_of(y));
    Entry e(ORV_IDENTITY_TYPE_UID, 500, groups_from(100, 33));
    // A value the compare does not return, so a 0 afterwards shows that it was written.
    int order = 7;
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_compare(&e.entry, &x, &order));
    EXPECT_EQ(0, order);
    EXPECT_EQ(ORV_OK, orv_sys_sec_ucreds_matchfunc(&x, &e.entry));
    EXPECT_EQ(ORV_OK, orv_sys_sec_ucreds_matchfunc(&y, &e.entry));
}

TEST(UnixUcredsLocal, CompareOrdersUidThenGroupCountThenGroups)
{
    // The result has the sign of the caller's key against the entry. Uid 501 without groups is 1
    // and 499 with three groups is -1, since the uid decides first. {1, 2, 3} is 1 although 1 <
    // 10, since the count is compared before the values.
    Entry e(ORV_IDENTITY_TYPE_UID, 500, {10, 20});
    struct Case {
        orv_uint32_t uid;
        std::vector<orv_uint32_t> groups;
        int want;
    } cases[] = {
        {500, {10, 20}, 0},  {501, {}, 1},          {499, {10, 20, 30}, -1},
        {500, {10}, -1},     {500, {1, 2, 3}, 1},   {500, {10, 21}, 1},
        {500, {9, 20}, -1},
    };
    for (const Case &c : cases) {
        const orv_sys_sec_ucreds_local_t l = local_of(c.uid, c.groups);
        int order = 7;
        ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_compare(&e.entry, &l, &order));
        EXPECT_EQ(c.want, order) << c.uid << " " << c.groups.size();
        // The match must agree with the compare: an order of 0 is a hit, and either sign is no
        // item.
        EXPECT_EQ(c.want == 0 ? ORV_OK : ORV_E_HASH_NOT_ITEM, orv_sys_sec_ucreds_matchfunc(&l, &e.entry));
    }
    /* an entry that is no unix uid, or whose list is of identities, is -1 */
    Entry sid(ORV_IDENTITY_TYPE_USER_SID, 500, {});
    Entry win(ORV_IDENTITY_TYPE_UID, 500, {});
    // Only the type of the list changes; its size stays 0.
    win.creds.user_groups.type = ORV_USER_GROUPS_TYPE_WIN;
    const orv_sys_sec_ucreds_local_t l = local_of(500, {});
    for (Entry *odd : {&sid, &win}) {
        int order = 7;
        ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_compare(&odd->entry, &l, &order));
        EXPECT_EQ(-1, order);
        EXPECT_EQ(ORV_E_HASH_NOT_ITEM, orv_sys_sec_ucreds_matchfunc(&l, &odd->entry));
    }
}

TEST(UnixUcredsLocal, GetIdentitiesNeedsRoomForTheUserAndEveryGroup)
{
    Entry e(ORV_IDENTITY_TYPE_UID, 500, {10, 20, 30});
    orv_identity_t ids[4];
    // A known pattern makes slots that the call leaves alone recognizable.
    memset(ids, 0xAB, sizeof ids);
    // count is the room on the way in and the number of identities on the way out. The user and
    // three groups need 4, so 3 is one short.
    orv_uint32_t count = 3;
    EXPECT_EQ(ORV_E_INVAL, orv_sys_sec_ucreds_get_identities(&e.entry, &count, ids));
    // The user is written before the room for the groups is checked, so a failed call has still
    // changed the first slot.
    EXPECT_EQ(ORV_IDENTITY_TYPE_UID, ids[0].type);
    EXPECT_EQ(500u, ids[0].u.uid);
    EXPECT_EQ(0xABABABABu, ids[1].type); /* only the first written */
    count = 4;
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_get_identities(&e.entry, &count, ids));
    EXPECT_EQ(4u, count);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(ORV_IDENTITY_TYPE_GID, ids[i].type);
        EXPECT_EQ(10u * i, ids[i].u.gid);
    }
    /* no groups: the user alone; an identity list is copied */
    Entry none(ORV_IDENTITY_TYPE_UID, 7, {});
    count = 4;
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_get_identities(&none.entry, &count, ids));
    EXPECT_EQ(1u, count);
    Entry win(ORV_IDENTITY_TYPE_USER_SID, 0, {});
    // Two different identity types, to show that the list is passed on as it is and not turned
    // into gids.
    orv_identity_t g[2] = {};
    g[0].type = ORV_IDENTITY_TYPE_GROUP_SID;
    g[0].u.group_sid.num_auths = 2;
    g[1].type = ORV_IDENTITY_TYPE_ORV_GID;
    g[1].u.orv_gid = 44;
    win.creds.user_groups.type = ORV_USER_GROUPS_TYPE_WIN;
    win.creds.user_groups.u.group_sids.size = 2;
    win.creds.user_groups.u.group_sids.data = g;
    // The call before lowered count to 1, so the room has to be given again.
    count = 4;
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_get_identities(&win.entry, &count, ids));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(ORV_IDENTITY_TYPE_GROUP_SID, ids[1].type);
    EXPECT_EQ(2, ids[1].u.group_sid.num_auths);
    EXPECT_EQ(44u, ids[2].u.orv_gid);
}

TEST(UnixUcredsLocal, AHandleNamesItsEntryByIdAndIsReleasedOnce)
{
    orv_sys_sec_ucreds_handle_t h{};
    // Compared with the uniq of an entry, which is the last argument of Entry below.
    h.id = 9;
    h.hash = 0x1234;
    // Two uses, one for each time the handle is stored below. Storing does not raise the count;
    // release and detach each lower it by one.
    h.use_count = 2;
    orv_sys_sec_ucreds_local_t l = local_of(500, {10, 20});
    EXPECT_EQ(0, orv_sys_sec_ucreds_handle_present(&l));
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_handle_set(&l, &h));
    EXPECT_EQ(1, orv_sys_sec_ucreds_handle_present(&l));
    // While a handle is stored its hash stands in for the one computed from uid and groups.
    EXPECT_EQ(0x1234u, hash_of(l));
    /* only an identity of type 2 with the handle's id */
    Entry sid9(ORV_IDENTITY_TYPE_USER_SID, 0, {}, 9), sid8(ORV_IDENTITY_TYPE_USER_SID, 0, {}, 8);
    // Has the right id and even the caller's uid and groups, yet must not match, because its
    // identity is a unix uid.
    Entry uid9(ORV_IDENTITY_TYPE_UID, 500, {10, 20}, 9);
    EXPECT_EQ(ORV_OK, orv_sys_sec_ucreds_matchfunc(&l, &sid9.entry));
    EXPECT_EQ(ORV_E_HASH_NOT_ITEM, orv_sys_sec_ucreds_matchfunc(&l, &sid8.entry));
    EXPECT_EQ(ORV_E_HASH_NOT_ITEM, orv_sys_sec_ucreds_matchfunc(&l, &uid9.entry));
    EXPECT_EQ(ORV_OK, orv_sys_sec_ucreds_handle_release(&l));
    EXPECT_EQ(1u, h.use_count.load());
    EXPECT_EQ(0, orv_sys_sec_ucreds_handle_present(&l));
    EXPECT_EQ(ORV_OK, orv_sys_sec_ucreds_handle_release(&l)); /* nothing stored: nothing lowered */
    EXPECT_EQ(1u, h.use_count.load());
    ASSERT_EQ(ORV_OK, orv_sys_sec_ucreds_handle_set(&l, &h));
    // Detach hands the pointer back as well as lowering the count, here from 1 to 0, and leaves
    // the credentials without a handle.
    EXPECT_EQ(&h, orv_sys_sec_ucreds_handle_detach(&l));
    EXPECT_EQ(0u, h.use_count.load());
    EXPECT_EQ(0, orv_sys_sec_ucreds_handle_present(&l));
}

} // namespace
