/* Mount points, the default realm, and the realm table's lookups and dump. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/client/orv_fs_client_llapi_realm_internal.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

class RealmMountpoints : public FsClientTest {
protected:
    std::vector<orv_fs_client_llapi_realm_t *> entries;

    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_init());
    }
    void TearDown() override
    {
        for (auto *e : entries)
            orv_fs_client_llapi_realm_release(&e);
        EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());
        orv_fs_client_llapi_realm_shutdown();
        FsClientTest::TearDown();
    }
    static orv_fs_client_llapi_pathname_t *path_of(const char *text)
    {
        orv_fs_client_llapi_pathname_t *p = nullptr;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create(text, &p));
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_unicodize_ascii_ext(p, 255));
        return p;
    }
    /* A loaded entry, as an acquire leaves it. */
    orv_fs_client_llapi_realm_t *add_entry(const char *text, orv_uint64_t obj)
    {
        orv_fs_client_llapi_pathname_t *p = path_of(text);
        orv_fs_client_llapi_realm_t *e = nullptr;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_realm__new_entry(&e));
        memcpy(e->name, p->path, p->length);
        e->name_length = (orv_uint8_t)p->length;
        e->load_state = ORV_FS_CLIENT_LLAPI_REALM_LOADED;
        e->use_count = 1;
        e->root_mgr_id = 0x0400000000000011ull;
        e->root_obj_id = {1, obj, 0};
        orv_mutex_lock(&llapi_realm_table_mutex);
        e->unique_id = ++llapi_realm_unique_id;
        orv_hash_insert_nolock(llapi_realm_table, orv_fs_client_llapi_pathname_hash(p), e, 0);
        orv_list_dl_insert_at_tail(&llapi_realm_lookup_chain, e);
        orv_mutex_unlock(&llapi_realm_table_mutex);
        orv_fs_client_llapi_pathname_destroy(&p);
        entries.push_back(e);
        return e;
    }
};

/* All 256 slots taken: the next create fails with 8; a freed slot is found
 * again, the search going on from the slot used last. */
TEST_F(RealmMountpoints, SlotsRunOutAndAreReusedFromTheLastUsed)
{
    std::vector<orv_fs_client_llapi_realm_mountpoint_t *> mps(ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS);
    for (orv_uint32_t i = 0; i < mps.size(); i++) {
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_mountpoint_create(&mps[i]));
        EXPECT_EQ(i, mps[i]->slot);
        EXPECT_EQ(1u, mps[i]->valid);
        EXPECT_EQ(mps[i], orv_fs_client_llapi_realm_mountpoints[i]);
    }
    orv_fs_client_llapi_realm_mountpoint_t *extra = nullptr;
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_realm_mountpoint_create(&extra));
    EXPECT_EQ(nullptr, extra);

    /* Slots 10 and 200 free; the last used is 255, so the search wraps to 10. */
    orv_fs_client_llapi_realm_mountpoint_destroy(&mps[200]);
    orv_fs_client_llapi_realm_mountpoint_destroy(&mps[10]);
    EXPECT_EQ(nullptr, mps[10]);
    EXPECT_EQ(nullptr, orv_fs_client_llapi_realm_mountpoints[10]);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_mountpoint_create(&mps[10]));
    EXPECT_EQ(10u, mps[10]->slot);
    /* From 10 on, 200 is the next free one. */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_mountpoint_create(&mps[200]));
    EXPECT_EQ(200u, mps[200]->slot);

    /* A list walk shows in every mount point until it ends. */
    orv_fs_client_llapi_realm_mountpoint_notify_orvnode_list_walk();
    EXPECT_EQ(1u, mps[0]->orvnode_list_walks);
    EXPECT_EQ(1u, mps[255]->orvnode_list_walks);
    orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk();
    orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk(); /* never below 0 */
    EXPECT_EQ(0u, mps[0]->orvnode_list_walks);

    for (auto *&mp : mps)
        orv_fs_client_llapi_realm_mountpoint_destroy(&mp);
}

TEST_F(RealmMountpoints, DefaultRealmIsSetOnce)
{
    orv_fs_client_llapi_realm_t *e = nullptr;
    EXPECT_EQ(ORV_FS_CLIENT_E_NO_DEFAULT_REALM, orv_fs_client_llapi_realm_get_default_realm(&e));
    orv_fs_client_llapi_pathname_t *a = path_of("A"), *b = path_of("B");
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_setup_default_realm(a));
    EXPECT_EQ(ORV_E_EXISTS, orv_fs_client_llapi_realm_setup_default_realm(b));
    EXPECT_EQ(0, memcmp(llapi_realm_default_realm_path->path, a->path, a->length + 1)) << "the first path stays";
    /* Set, but no acquire went through it yet. */
    EXPECT_EQ(ORV_FS_CLIENT_E_NO_DEFAULT_REALM, orv_fs_client_llapi_realm_get_default_realm(&e));

    orv_fs_client_llapi_realm_t *entry = add_entry("A", 2);
    entry->default_flag = 1;
    llapi_realm_default_realm = entry;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_get_default_realm(&e));
    EXPECT_EQ(entry, e);
    orv_fs_client_llapi_realm_mountpoint_t *mp = nullptr, *found = nullptr;
    EXPECT_EQ(ORV_FS_CLIENT_E_NO_DEFAULT_REALM, orv_fs_client_llapi_realm_get_default_realm_mountpoint(&found));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_mountpoint_create(&mp));
    mp->realm = entry;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_get_default_realm_mountpoint(&found));
    EXPECT_EQ(mp, found);

    /* The default entry's last use unsets the default realm. */
    orv_fs_client_llapi_realm_release(&entries[0]);
    entries.clear();
    EXPECT_EQ(ORV_FS_CLIENT_E_NO_DEFAULT_REALM, orv_fs_client_llapi_realm_get_default_realm(&e));
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_realm_setup_default_realm(b));
    orv_fs_client_llapi_realm_unset_default_realm();
    EXPECT_EQ(0u, llapi_realm_default_realm_path_set);
    orv_fs_client_llapi_realm_mountpoint_destroy(&mp);
    orv_fs_client_llapi_pathname_destroy(&a);
    orv_fs_client_llapi_pathname_destroy(&b);
}

TEST_F(RealmMountpoints, LookupsByNameAndPosition)
{
    char name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE];
    orv_uint32_t len = 0, id = 0;
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_realm_name_lookup(nullptr, name, &len, nullptr, &id));

    orv_fs_client_llapi_realm_t *r1 = add_entry("one", 1), *r2 = add_entry("two", 2), *r3 = add_entry("three", 3);
    EXPECT_EQ(3u, orv_fs_client_llapi_realm_count_entries());
    orv_stor_obj_id_t root{};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_name_lookup(nullptr, name, &len, &root, &id));
    EXPECT_STREQ("one", name);
    EXPECT_EQ(4u, len);
    EXPECT_EQ(1u, id);
    EXPECT_EQ(1u, (unsigned)root.obj_id);

    struct {
        orv_uint32_t position;
        orv_status_t status;
        orv_fs_client_llapi_realm_t *entry;
        orv_uint32_t next;
    } cases[] = {{0, ORV_OK, r1, 1}, {1, ORV_OK, r2, 2}, {2, ORV_OK, r3, 3}, {3, ORV_E_NOT_FOUND, nullptr, 3}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.position);
        orv_uint32_t pos = c.position;
        orv_fs_client_llapi_realm_t *e = nullptr;
        EXPECT_EQ(c.status, orv_fs_client_llapi_realm_entry_lookup(&pos, &e));
        EXPECT_EQ(c.entry, e);
        EXPECT_EQ(c.next, pos);
    }

    orv_fs_client_llapi_realm_t *e = nullptr;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_realm_entry_lookup_by_name(r2->name, &e));
    EXPECT_EQ(r2, e);
    orv_fs_client_llapi_realm_release(&e);
    const orv_uint8_t other[] = "\x05" "four";
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_realm_entry_lookup_by_name(other, &e));
}

/* An entry found by name is the finder's to use after the table mutex is
 * released: its other holder's last release leaves it, the finder's frees
 * it. */
TEST_F(RealmMountpoints, EntryFoundByNameIsHeldByTheFinder)
{
    orv_fs_client_llapi_realm_t *owner = add_entry("one", 1);
    entries.clear();
    orv_uint8_t name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE];
    memcpy(name, owner->name, sizeof(name));
    orv_fs_client_llapi_realm_t *found = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_entry_lookup_by_name(owner->name, &found));
    ASSERT_EQ(owner, found);
    orv_fs_client_llapi_realm_release(&owner);
    ASSERT_EQ(1u, orv_fs_client_llapi_realm_count_entries()) << "freed under the finder";
    EXPECT_EQ(0, memcmp(found->name, name, sizeof(name)));
    orv_fs_client_llapi_realm_release(&found);
    EXPECT_EQ(0u, orv_fs_client_llapi_realm_count_entries());
}

/* Without the realm module (a callback check running while it is down) a
 * lookup by name finds nothing. */
class RealmLookupDown : public FsClientTest {};
TEST_F(RealmLookupDown, ByNameWithoutTheModuleFindsNothing)
{
    const orv_uint8_t name[] = "\x05" "four";
    orv_fs_client_llapi_realm_t *e = reinterpret_cast<orv_fs_client_llapi_realm_t *>(1);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_fs_client_llapi_realm_entry_lookup_by_name(name, &e));
    EXPECT_EQ(e, nullptr);
}

TEST_F(RealmMountpoints, DumpWritesOneRecordPerRealm)
{
    orv_fs_client_llapi_realm_t *r = add_entry("one", 7);
    r->default_flag = 1;
    /* Mapped user memory, as the tracing ioctl's caller gives it. */
    auto *user = static_cast<orv_uint8_t *>(orv_fs_client_test_user_map(512));
    memset(user, 0xee, 512);
    orv_uint32_t count = 0;
    /* Exactly one record's room is not enough: nothing is copied. */
    EXPECT_EQ(22u, orv_fs_client_llapi_realm_dump_info((orv_uint64_t)(uintptr_t)user, 256, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0xee, user[0]);

    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_realm_dump_info((orv_uint64_t)(uintptr_t)user, 512, &count));
    EXPECT_EQ(256u, count);
    std::vector<orv_uint8_t> buf(user, user + 512);
    orv_fs_client_test_user_unmap(user);
    orv_uint32_t magic, dflt, uses;
    orv_uint64_t mgr;
    memcpy(&magic, &buf[0], 4);
    memcpy(&mgr, &buf[64], 8);
    memcpy(&dflt, &buf[96], 4);
    memcpy(&uses, &buf[104], 4);
    EXPECT_EQ(40104u, magic);
    EXPECT_EQ(0, memcmp(&buf[8], "\x05one", 5));
    EXPECT_EQ(r->root_mgr_id, mgr);
    EXPECT_EQ(0, memcmp(&buf[72], &r->root_obj_id, 24));
    EXPECT_EQ(1u, dflt);
    EXPECT_EQ(ORV_FS_CLIENT_LLAPI_REALM_LOADED, buf[100]);
    EXPECT_EQ(1u, uses);
    for (size_t i : {4, 60, 101, 108, 255})
        EXPECT_EQ(0, buf[i]) << i;
    EXPECT_EQ(0xee, buf[256]);
}

} // namespace
