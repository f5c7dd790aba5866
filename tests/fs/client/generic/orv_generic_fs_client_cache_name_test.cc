/*
 * The user build's name cache over nodes of the orvnode cache with the
 * user build's hooks: lookups by parent and name with the child's shared
 * use, removal by child, repeated names; and the pathname order it
 * matches with.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/orv_unicode.h"
#include "fs/client/generic/orv_generic_fs_client_cache_name.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "tests/fs/client/unix/user/orv_unix_fs_client_orvnode_fixture.h"

namespace orv_generic_fs_client_cache_name_test {

using node_t = orv_fs_client_cache_orvnode_t;

// Each test gets a fresh fixture object with four nodes: two directories serving as parents and
// two others serving as children. Tests add entries that join a parent, a name and a child, and
// then judge the cache by lookups, the entry count and the children's use counts.
class NameCache : public orv_unix_fs_client_orvnode_fixture {
protected:
    node_t *dir1 = nullptr, *dir2 = nullptr, *a = nullptr, *b = nullptr;

    void SetUp() override
    {
        orv_unix_fs_client_orvnode_fixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the steps below would run on a half-built base.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_init());
        ASSERT_EQ(ORV_OK, orv_fs_client_cache_name_init());
        dir1 = make(1, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        dir2 = make(2, ORV_FS_CLIENT_ORVNODE_TYPE_DIR);
        a = make(3);
        b = make(4);
    }
    void TearDown() override
    {
        // Some tests shut the cache down themselves, and gtest runs TearDown even after SetUp has
        // failed, so the cache may not be up at this point.
        if (orv_fs_client_cache_name_check_initted())
            orv_fs_client_cache_name_shutdown();
        // This has to follow the cache shutdown, because cache entries hold pathname records that
        // are given back when the cache goes down.
        orv_fs_client_llapi_pathname_shutdown();
        orv_unix_fs_client_orvnode_fixture::TearDown();
    }
    static orv_int64_t uses(node_t *n) { return count(n); }
    /* The child found under parent by name (its use given back), or null. */
    node_t *find(node_t *parent, const char *name)
    {
        node_t *child = nullptr;
        if (orv_generic_fs_client_cache_name_lookup(parent, name, &child) != ORV_OK)
            return nullptr;
        // A successful lookup has taken a shared use. Giving it back here keeps find() neutral for
        // the counts, and callers use the returned pointer only for comparison.
        orv_sys_fs_client_orvnode_shared_release(child);
        return child;
    }
};

TEST_F(NameCache, ALookupMatchesParentAndNameAndTakesAUseOfTheChild)
{
    // The first byte of a name is its tag and the text follows it. The literal is split because a
    // hex escape swallows every hex digit after it: written in one piece, the 'a' of "alpha" would
    // become part of the escape.
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "alpha", a));
    node_t *child = nullptr;
    // Read after the add, so the difference checked below comes from the lookup alone.
    const orv_int64_t before = uses(a);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_lookup(dir1, "\x05" "alpha", &child));
    EXPECT_EQ(a, child);
    EXPECT_EQ(before + 1, uses(a));
    orv_sys_fs_client_orvnode_shared_release(child);
    /* another parent, a longer, shorter or different name: 8 */
    for (auto [parent, name] : {std::pair<node_t *, const char *>{dir2, "\x05" "alpha"},
                                {dir1, "\x05" "alph"}, {dir1, "\x05" "alphaa"}, {dir1, "\x05" "alphb"}}) {
        // Cleared on each pass, so that the null check below shows that a failed lookup hands out
        // no child.
        child = nullptr;
        EXPECT_EQ(ORV_E_NOT_FOUND, orv_generic_fs_client_cache_name_lookup(parent, name, &child)) << name + 1;
        EXPECT_EQ(nullptr, child);
    }
    // The one successful lookup was paid back and the four misses took nothing, so the count is
    // where it started.
    EXPECT_EQ(before, uses(a));
}

TEST_F(NameCache, RemovingAChildDropsEveryEntryNamingItAndKeepsTheOthers)
{
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "one", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "two", a));
    // The same name stands under both directories, and "two" leads to a under dir1 but to b under
    // dir2. An entry is therefore identified by parent and name together, not by name alone.
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir2, "\x05" "one", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "three", b));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir2, "\x05" "two", b));
    EXPECT_EQ(5u, orv_generic_fs_client_cache_name_count());
    // Only the child is passed, so removal must reach its entries under any parent and name: three
    // of the five go, and b's two stay.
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
    // Accounting is switched on before the first reading, so that both readings cover the records
    // made in between. The switch is global and is turned off again at the end.
    orv_fs_client_llapi_pathname_memory_accounting = 1;
    orv_fs_client_llapi_pathname_usage_t before{}, after{};
    orv_fs_client_llapi_pathname_usage_get(&before);
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "same", a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "same", a));
    // The second add is neither refused nor merged with the first, and a lookup still yields the
    // one child.
    EXPECT_EQ(2u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(a, find(dir1, "\x05" "same"));
    EXPECT_EQ(ORV_OK, orv_generic_fs_client_cache_name_remove(a));
    EXPECT_EQ(0u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(nullptr, find(dir1, "\x05" "same"));
    /* the removed entries' names went with them */
    orv_fs_client_llapi_pathname_usage_get(&after);
    EXPECT_EQ(before.records, after.records);
    orv_fs_client_llapi_pathname_memory_accounting = 0;
}

/* The client core forgets a node's names through its own procedures (a
 * callback break or a vanished object, a rename's target, a failed
 * namespace call): each reaches this cache while it runs, none after. */
TEST_F(NameCache, TheClientCoresRemoveNamesProceduresReachTheCache)
{
    using remove_t = void (*)(node_t *);
    // The lambda captures nothing and so converts to a plain function pointer. It reads the
    // names_remove hook from the ops table when called, so the test goes through whatever is
    // installed there.
    const std::pair<const char *, remove_t> removers[] = {
        {"coherent names_remove", [](node_t *n) { orv_fs_client_coherent_ops.names_remove(n); }},
        {"namespace name_remove", orv_fs_client_fm_name_remove},
    };
    for (const auto &[what, remove] : removers) {
        SCOPED_TRACE(what);
        ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "gone", a));
        ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir2, "\x05" "kept", b));
        remove(a);
        EXPECT_EQ(nullptr, find(dir1, "\x05" "gone"));
        EXPECT_EQ(b, find(dir2, "\x05" "kept"));
        // Empties the cache, so the next remover starts from a count of zero.
        remove(b);
        EXPECT_EQ(0u, orv_generic_fs_client_cache_name_count());
    }
    orv_fs_client_cache_name_shutdown();
    for (const auto &[what, remove] : removers)
        remove(a); /* the table is gone: nothing to do, nothing touched */
}

TEST_F(NameCache, ShutdownGivesBackTheEntriesWithTheirNames)
{
    orv_fs_client_llapi_pathname_memory_accounting = 1;
    orv_fs_client_llapi_pathname_usage_t before{}, after{};
    orv_fs_client_llapi_pathname_usage_get(&before);
    // The array holds the tag, 98 letters and the terminator. The long name exercises separately
    // held buffers as well as records, which is why both figures are compared after shutdown.
    char longname[100];
    memset(longname, 'x', sizeof longname);
    longname[0] = 5;
    longname[sizeof longname - 1] = 0; /* beyond the inline room */
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, longname, a));
    ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(dir1, "\x05" "short", b));
    EXPECT_EQ(a, find(dir1, longname));
    // Both entries are still in the table here; no remove has run, so shutdown alone must free
    // them.
    orv_fs_client_cache_name_shutdown();
    orv_fs_client_llapi_pathname_usage_get(&after);
    EXPECT_EQ(before.records, after.records);
    EXPECT_EQ(before.buffers, after.buffers);
    orv_fs_client_llapi_pathname_memory_accounting = 0;
}

/* Lookups that take and give back the child's use while other threads
 * remove and add its names: every use taken is given back, and a lookup
 * finds the right child or nothing. */
TEST_F(NameCache, StressLookupsAgainstRemovesAndAddsBalanceTheChildsUses)
{
    const orv_int64_t a_before = uses(a), b_before = uses(b);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            // Threads 1 and 3 look under dir1, threads 0 and 2 under dir2, so each parent has two
            // readers.
            node_t *parent = t % 2 ? dir1 : dir2;
            while (!stop.load()) {
                node_t *child = nullptr;
                if (orv_generic_fs_client_cache_name_lookup(parent, "\x05" "x", &child) == ORV_OK) {
                    if (child != a)
                        wrong++;
                    orv_sys_fs_client_orvnode_shared_release(child);
                }
                // child may still hold the pointer from the lookup above, already given back. It
                // is read only after this lookup succeeds and has set it anew.
                if (orv_generic_fs_client_cache_name_lookup(parent, "\x05" "y", &child) == ORV_OK) {
                    if (child != b)
                        wrong++;
                    orv_sys_fs_client_orvnode_shared_release(child);
                }
            }
        });
    }
    for (int round = 0; round < 300; round++) {
        for (node_t *parent : {dir1, dir2}) {
            ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(parent, "\x05" "x", a));
            ASSERT_EQ(ORV_OK, orv_generic_fs_client_cache_name_add(parent, "\x05" "y", b));
        }
        // The order alternates: round 0 removes b first, round 1 removes a first. Either way the
        // round's four entries are gone before the next one adds again.
        orv_generic_fs_client_cache_name_remove(round % 2 ? a : b);
        orv_generic_fs_client_cache_name_remove(round % 2 ? b : a);
    }
    stop = true;
    // Joining comes before the checks because a running thread may hold a use between its lookup
    // and its release, which would upset the counts.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0u, orv_generic_fs_client_cache_name_count());
    EXPECT_EQ(a_before, uses(a));
    EXPECT_EQ(b_before, uses(b));
}

/* ---- the pathname order ---- */

struct Pathname {
    orv_fs_client_llapi_pathname_t *p = nullptr;
    // EXPECT is used because the ASSERT macros return from the function on failure, which a
    // constructor does not allow.
    explicit Pathname(const char *text) { EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create(text, &p)); }
    ~Pathname() { orv_fs_client_llapi_pathname_destroy(&p); }
};

TEST_F(NameCache, PathnameCompareOrdersByLengthThenByTheUnicodeComparison)
{
    // Length decides first: "zz" with two letters is less than "aaa" with three, although z sorts
    // after a. Only names of equal length reach the Unicode comparison, which is why the bad-tag
    // case uses two three-letter texts.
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
        // These locals hide the fixture's nodes a and b, and each pass destroys its two pathnames
        // when it ends.
        Pathname a(c.a), b(c.b);
        EXPECT_EQ(c.want, orv_fs_client_llapi_pathname_compare(a.p, b.p)) << c.a + 1 << " " << c.b + 1;
    }
}

} // namespace orv_generic_fs_client_cache_name_test
