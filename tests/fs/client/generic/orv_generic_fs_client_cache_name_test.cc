/*
 * The user build's name cache over nodes of the orvnode cache with the
 * user build's hooks: lookups by parent and name with the child's shared
 * use, removal by child, repeated names; and the pathname order it
 * matches with.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/orv_unicode.h"
#include "fs/client/generic/orv_generic_fs_client_cache_name.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fs/client/unix/orv_unix_fs_client_orvnode.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"

namespace {

using node_t = orv_fs_client_cache_orvnode_t;

class NameCache : public ::testing::Test {
protected:
    orv_fs_client_llapi_realm_t realm{};
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    node_t *dir1 = nullptr, *dir2 = nullptr, *a = nullptr, *b = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_fs_client_trace_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_stats_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_packed_arg_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_init());
        orv_fs_client_test_quiet_callback_ops();
        orv_fs_client_cache_orvnode_ops_t o = {};
        orv_unix_fs_client_orvnode_fill_hooks(&o);
        orv_fs_client_cache_orvnode_set_ops(&o);
        ASSERT_EQ(ORV_OK, orv_fs_client_callback_handler_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_init());
        memcpy(realm.name, "\x01realm-n", 8);
        realm.use_count = 1;
        mp.realm = &realm;
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_orvnode_mountpoint_init(&mp));
        orv_fs_client_llapi_realm_mountpoints[3] = &mp;
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_name_init());
        dir1 = make(1, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        dir2 = make(2, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        a = make(3, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        b = make(4, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
    }
    void TearDown() override
    {
        if (orv_fs_client_cache_name_check_initted())
            orv_fs_client_cache_name_shutdown();
        orv_fs_client_llapi_realm_mountpoints[3] = nullptr;
        orv_fs_client_cache_orvnode_shutdown();
        orv_fs_client_callback_handler_shutdown();
        orv_fs_client_cache_orvnode_mountpoint_destroy(&mp);
        orv_fs_client_cache_orvnode_set_ops(nullptr);
        orv_fs_client_callback_set_ops(nullptr);
        orv_fs_client_llapi_pathname_shutdown();
        orv_fs_client_packed_arg_shutdown();
        orv_fs_client_stats_shutdown();
        orv_fs_client_trace_shutdown();
    }
    node_t *make(orv_uint64_t obj, orv_fs_client_cache_orvnode_type_t type)
    {
        const orv_stor_obj_id_t id = orv_fs_client_test_obj_id(obj);
        const orv_uint64_t mgr = 0x0400000000000011ull;
        node_t *n = nullptr;
        EXPECT_EQ(ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND,
                  orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mp, &realm, type, &n));
        return n;
    }
    static orv_int64_t uses(node_t *n) { return n->sys_specific.use_count; }
    /* The child found under parent by name (its use given back), or null. */
    node_t *find(node_t *parent, const char *name)
    {
        node_t *child = nullptr;
        if (orv_generic_fs_client_cache_name_lookup(parent, name, &child) != ORV_OK)
            return nullptr;
        orv_sys_fs_client_orvnode_shared_release(child);
        return child;
    }
};

TEST_F(NameCache, ALookupMatchesParentAndNameAndTakesAUseOfTheChild)
{
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "alpha", a));
    node_t *child = nullptr;
    const orv_int64_t before = uses(a);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_lookup(dir1, "\x05" "alpha", &child));
    EXPECT_EQ(a, child);
    EXPECT_EQ(before + 1, uses(a));
    orv_sys_fs_client_orvnode_shared_release(child);
    /* another parent, a longer, shorter or different name: 8 */
    for (auto [parent, name] : {std::pair<node_t *, const char *>{dir2, "\x05" "alpha"},
                                {dir1, "\x05" "alph"}, {dir1, "\x05" "alphaa"}, {dir1, "\x05" "alphb"}}) {
        child = nullptr;
        EXPECT_EQ(ORV_E_NOT_FOUND, orv_generic_fs_client_cache_name_lookup(parent, name, &child)) << name + 1;
        EXPECT_EQ(nullptr, child);
    }
    EXPECT_EQ(before, uses(a));
}

TEST_F(NameCache, RemovingAChildDropsEveryEntryNamingItAndKeepsTheOthers)
{
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "one", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "two", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir2, "\x05" "one", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "three", b));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir2, "\x05" "two", b));
    EXPECT_EQ(5u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(ORV_OK, orv_generic_fs_client_cache_name_remove(a));
    EXPECT_EQ(2u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(nullptr, find(dir1, "\x05" "one"));
    EXPECT_EQ(nullptr, find(dir1, "\x05" "two"));
    EXPECT_EQ(nullptr, find(dir2, "\x05" "one"));
    EXPECT_EQ(b, find(dir1, "\x05" "three"));
    EXPECT_EQ(b, find(dir2, "\x05" "two"));
}

TEST_F(NameCache, TwoAddsOfOneNameMakeTwoEntriesThatOneRemoveClears)
{
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "same", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "same", a));
    EXPECT_EQ(2u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(a, find(dir1, "\x05" "same"));
    EXPECT_EQ(ORV_OK, orv_generic_fs_client_cache_name_remove(a));
    EXPECT_EQ(0u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(nullptr, find(dir1, "\x05" "same"));
}

TEST_F(NameCache, ShutdownGivesBackTheEntriesWithTheirNames)
{
    orv_fs_client_llapi_pathname_memory_accounting = 1;
    orv_fs_client_llapi_pathname_usage_t before{}, after{};
    orv_fs_client_llapi_pathname_usage_get(&before);
    char longname[100];
    memset(longname, 'x', sizeof longname);
    longname[0] = 5;
    longname[sizeof longname - 1] = 0; /* beyond the inline room */
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, longname, a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "short", b));
    EXPECT_EQ(a, find(dir1, longname));
    orv_fs_client_cache_name_shutdown();
    orv_fs_client_llapi_pathname_usage_get(&after);
    EXPECT_EQ(before.records, after.records);
    EXPECT_EQ(before.buffers, after.buffers);
    orv_fs_client_llapi_pathname_memory_accounting = 0;
}

/* ---- the pathname order ---- */

struct Pathname {
    orv_fs_client_llapi_pathname_t *p = nullptr;
    explicit Pathname(const char *text) { EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create(text, &p)); }
    ~Pathname() { orv_fs_client_llapi_pathname_destroy(&p); }
};

TEST_F(NameCache, PathnameCompareOrdersByLengthThenByTheUnicodeComparison)
{
    struct Case {
        const char *a, *b;
        orv_status_t want;
    } cases[] = {
        {"\x05" "abc", "\x05" "abc", ORV_OK},
        {"\x05" "abc", "\x05" "abd", ORV_E_CMP_LESS},
        {"\x05" "abd", "\x05" "abc", ORV_E_CMP_GREATER},
        {"\x05" "zz", "\x05" "aaa", ORV_E_CMP_LESS},    /* the shorter is the lesser */
        {"\x05" "aaaa", "\x05" "zzz", ORV_E_CMP_GREATER},
        {"\x01" "abc", "\x05" "abc", ORV_OK},           /* UTF-8 and ASCII of one text */
        {"\x07" "abc", "\x05" "abc", ORV_E_UNICODE_BAD_TAG}, /* the comparison's failure, unchanged */
    };
    for (const Case &c : cases) {
        Pathname a(c.a), b(c.b);
        EXPECT_EQ(c.want, orv_fs_client_llapi_pathname_compare(a.p, b.p)) << c.a + 1 << " " << c.b + 1;
    }
}

} // namespace
