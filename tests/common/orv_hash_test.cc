/*
 * Checks the string and block hash functions and two fixed-size tables that chain the caller's own
 * items. Thin adapters give both tables one set of static calls, so a typed fixture can run the
 * same tests on each: it fills 100 items, creates a table of 13 chains and destroys it afterwards.
 * The match callback decides queries by key, and the clean callback counts, per item and in total,
 * what a table disposed of. Separate tests cover caller-supplied storage, deletion by key and
 * parallel use. An item's key doubles as its hash value.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_hash.h"
#include "common/orv_smp_hash.h"

namespace orv_hash_test {

// The tables link items through next, whose offset they get at creation. A linked item must
// therefore stay at its address, and its next field belongs to the table.
struct item {
    orv_uint32_t key;
    void *next;
    int cleaned;
};

// info points to the wanted key, it to a linked item. ORV_E_HASH_NOT_ITEM sends the search on
// along the chain, which lets items of different keys share one chain.
orv_status_t match(void *info, void *it)
{
    return ((item *)it)->key == *(orv_uint32_t *)info ? ORV_OK : ORV_E_HASH_NOT_ITEM;
}

// Runs when a table is destroyed or a walk callback answers ORV_E_HASH_DELETE, but not on an
// explicit delete. rock is the pointer given at creation and must still point to a live int then.
// The count in the item reveals a double clean that the total alone could hide.
void clean(void *it, void *rock)
{
    ((item *)it)->cleaned++;
    ++*(int *)rock;
}

TEST(HashVal, Fnv1FromTheCallersStart)
{
    // FNV-1 multiplies by 16777619 modulo 2^32 before it xors in each byte. From start 0 the first
    // product is 0, so the value after 'a' is 97; swapping the two steps would give another
    // result.
    EXPECT_EQ(orv_hash_val_string("abc", 0), 2230358368u);
    // With no bytes to mix in, the start value comes back unchanged, so a hash can be continued
    // from an earlier one.
    EXPECT_EQ(orv_hash_val_string("", 77), 77u);
    EXPECT_EQ(orv_hash_val_block("abc", 3, 0), 2230358368u);
    EXPECT_EQ(orv_hash_val_block("abc", 0, 5), 5u);
}

/* Both fixed-size tables behind one set of tests. */
template <typename T> struct table_ops;

template <> struct table_ops<orv_hash_table_t> {
    static orv_status_t create(orv_uint32_t n, void *rock, orv_hash_table_t **t)
    {
        return orv_hash_create(n, match, nullptr, clean, rock, sizeof(void *), offsetof(item, next), 0, t, "&t");
    }
    static void destroy(orv_hash_table_t *t) { orv_hash_destroy(t); }
    static void insert(orv_hash_table_t *t, orv_uint32_t h, item *i) { orv_hash_insert(t, h, i, 0); }
    static orv_status_t insert_unique(orv_hash_table_t *t, orv_uint32_t h, item *i)
    {
        return orv_hash_insert_unique(t, &i->key, h, i, 0);
    }
    static orv_status_t query(orv_hash_table_t *t, orv_uint32_t k, void **out)
    {
        // k serves twice: its address is what match compares against, its value selects the chain.
        return orv_hash_query(t, &k, k, 0, out);
    }
    static orv_status_t del(orv_hash_table_t *t, orv_uint32_t h, item *i) { return orv_hash_delete(t, h, i, 0); }
    static orv_status_t walk(orv_hash_table_t *t, orv_hash_walkfunc_t w, void *r)
    {
        return orv_hash_walk_table(t, w, r, 0);
    }
    static orv_uint32_t count(orv_hash_table_t *t, orv_uint32_t flags)
    {
        orv_uint32_t n = 99;
        EXPECT_EQ(orv_hash_count(t, flags, &n), ORV_OK);
        return n;
    }
    // i is the item to go on from and h must be its hash value, since that leads back to its
    // chain; a null i begins a new iteration.
    static orv_status_t next(orv_hash_table_t *t, orv_uint32_t h, orv_uint32_t f, void *i, void **n)
    {
        return orv_hash_next(t, h, f, i, n);
    }
    static orv_status_t confirm(orv_hash_table_t *t) { return orv_hash_confirm(t); }
    static orv_hash_stats_t stats(orv_hash_table_t *t) { return t->stats; }
};

template <> struct table_ops<orv_smp_hash_table_t> {
    static orv_status_t create(orv_uint32_t n, void *rock, orv_smp_hash_table_t **t)
    {
        return orv_smp_hash_create(n, match, nullptr, clean, rock, offsetof(item, next), 0, t, "&t");
    }
    static void destroy(orv_smp_hash_table_t *t) { orv_smp_hash_destroy(t); }
    static void insert(orv_smp_hash_table_t *t, orv_uint32_t h, item *i) { orv_smp_hash_insert(t, h, i, 0); }
    static orv_status_t insert_unique(orv_smp_hash_table_t *t, orv_uint32_t h, item *i)
    {
        return orv_smp_hash_insert_unique(t, &i->key, h, i, 0);
    }
    static orv_status_t query(orv_smp_hash_table_t *t, orv_uint32_t k, void **out)
    {
        return orv_smp_hash_query(t, &k, k, 0, out);
    }
    static orv_status_t del(orv_smp_hash_table_t *t, orv_uint32_t h, item *i)
    {
        return orv_smp_hash_delete(t, h, i, 0);
    }
    static orv_status_t walk(orv_smp_hash_table_t *t, orv_hash_walkfunc_t w, void *r)
    {
        return orv_smp_hash_walk_table(t, w, r, 0);
    }
    static orv_uint32_t count(orv_smp_hash_table_t *t, orv_uint32_t flags)
    {
        orv_uint32_t n = 99;
        EXPECT_EQ(orv_smp_hash_count(t, flags, &n), ORV_OK);
        return n;
    }
    static orv_status_t next(orv_smp_hash_table_t *t, orv_uint32_t h, orv_uint32_t f, void *i, void **n)
    {
        return orv_smp_hash_next(t, h, f, i, n);
    }
    static orv_status_t confirm(orv_smp_hash_table_t *t) { return orv_smp_hash_confirm(t); }
    // This table keeps its counters in each chain, so the totals are summed here to compare with
    // the single record of the other table. The tests call it from one thread, with no other user
    // of the table.
    static orv_hash_stats_t stats(orv_smp_hash_table_t *t)
    {
        orv_hash_stats_t s = {};
        for (orv_uint32_t c = 0; c < t->numchains; c++) {
            const orv_hash_stats_t &x = t->chains[c].stats;
            s.items += x.items, s.hits += x.hits, s.misses += x.misses, s.inserts += x.inserts;
            s.normal_dels += x.normal_dels, s.auto_dels += x.auto_dels;
        }
        return s;
    }
};

// The table stores pointers to cleaned and to the elements of items. Both are members, so they
// outlive the destroy call in TearDown, which still runs clean on them.
template <typename T> struct fixed_tables : ::testing::Test {
    using ops = table_ops<T>;
    T *t = nullptr;
    int cleaned = 0;
    // Sized once and never grown: a reallocation would move items that are already linked.
    std::vector<item> items = std::vector<item>(100);
    void SetUp() override
    {
        // Keys run 1000, 1007, 1014 and so on, all distinct and alternately even and odd, which
        // gives the walk test exactly 50 of each.
        for (orv_uint32_t i = 0; i < items.size(); i++)
            items[i] = {i * 7 + 1000, nullptr, 0};
        ASSERT_EQ(ops::create(13, &cleaned, &t), ORV_OK);
    }
    void TearDown() override
    {
        // Null if creation failed or if the test has already destroyed the table itself.
        if (t)
            ops::destroy(t);
    }
    void insert_all()
    {
        for (auto &i : items)
            ops::insert(t, i.key, &i);
    }
};

using table_types = ::testing::Types<orv_hash_table_t, orv_smp_hash_table_t>;
TYPED_TEST_SUITE(fixed_tables, table_types);

TYPED_TEST(fixed_tables, QueryInsertDeleteAndStatistics)
{
    using ops = typename TestFixture::ops;
    // Starts as a non-null pointer so that the check below proves a failed query clears it.
    void *found = this;
    EXPECT_EQ(ops::query(this->t, 5, &found), ORV_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    this->insert_all();
    for (auto &i : this->items) {
        ASSERT_EQ(ops::query(this->t, i.key, &found), ORV_OK);
        EXPECT_EQ(found, &i);
    }
    item dup = {this->items[3].key, nullptr, 0}, other = {1, nullptr, 0};
    EXPECT_EQ(ops::insert_unique(this->t, dup.key, &dup), ORV_E_EXISTS);
    // This item was never inserted. The call after it names an inserted item under the wrong hash:
    // 1000 modulo 13 is chain 12, 1001 modulo 13 is chain 0, and delete searches just the chain it
    // is given.
    EXPECT_EQ(ops::del(this->t, other.key, &other), ORV_E_NOT_FOUND);
    /* Linked, but in another chain: also not found. */
    EXPECT_EQ(ops::del(this->t, this->items[0].key + 1, &this->items[0]), ORV_E_NOT_FOUND);
    // The single miss is the query on the empty table and the 100 hits are the loop above. The
    // refused unique insertion and the failed deletions must leave these counters alone.
    orv_hash_stats_t s = ops::stats(this->t);
    EXPECT_EQ(s.items, 100u);
    EXPECT_EQ(s.inserts, 100u);
    EXPECT_EQ(s.hits, 100u);
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.normal_dels, 0u);
    EXPECT_EQ(ops::del(this->t, this->items[5].key, &this->items[5]), ORV_OK);
    EXPECT_EQ(ops::count(this->t, 0), 99u);
    // The flag makes the table count the linked items; agreement with the plain count shows that
    // the statistics match the chains.
    EXPECT_EQ(ops::count(this->t, ORV_HASH_COUNT_BY_WALKING), 99u);
    EXPECT_EQ(ops::confirm(this->t), ORV_OK);
    EXPECT_EQ(this->cleaned, 0) << "delete does not clean";
    ops::destroy(this->t);
    // Keeps TearDown from destroying the table a second time.
    this->t = nullptr;
    EXPECT_EQ(this->cleaned, 99) << "destroy cleans what is left";
}

TYPED_TEST(fixed_tables, WalksRemoveAndStop)
{
    using ops = typename TestFixture::ops;
    this->insert_all();
    int visits = 0;
    // ORV_E_HASH_STOP ends the walk at once and is also what the walk returns, so just one of the
    // 100 items is visited.
    auto stop = [](void *, void *rock) -> orv_status_t {
        ++*(int *)rock;
        return ORV_E_HASH_STOP;
    };
    EXPECT_EQ(ops::walk(this->t, stop, &visits), ORV_E_HASH_STOP);
    EXPECT_EQ(visits, 1);
    // ORV_E_HASH_DELETE unlinks and cleans the current item while the walk goes on. Another error,
    // here ORV_E_INVAL, keeps the item, does not end the walk and does not show in its result.
    auto drop_even = [](void *it, void *) -> orv_status_t {
        return ((item *)it)->key % 2 == 0 ? ORV_E_HASH_DELETE : ORV_E_INVAL;
    };
    EXPECT_EQ(ops::walk(this->t, drop_even, nullptr), ORV_OK);
    EXPECT_EQ(this->cleaned, 50);
    EXPECT_EQ(ops::count(this->t, 0), 50u);
    EXPECT_EQ(ops::confirm(this->t), ORV_OK);
    auto drop_all = [](void *, void *) -> orv_status_t { return ORV_E_HASH_DELETE; };
    EXPECT_EQ(ops::walk(this->t, drop_all, nullptr), ORV_OK);
    orv_hash_stats_t s = ops::stats(this->t);
    EXPECT_EQ(s.items, 0u);
    // Removals by a walk count as auto_dels, not normal_dels: 50 from the first pass and 50 from
    // the second.
    EXPECT_EQ(s.auto_dels, 100u);
    for (auto &i : this->items)
        EXPECT_EQ(i.cleaned, 1);
}

TYPED_TEST(fixed_tables, NextIteratesWithAndWithoutWrap)
{
    using ops = typename TestFixture::ops;
    void *p = this;
    EXPECT_EQ(ops::next(this->t, 0, ORV_HASH_NEXT_NO_WRAP, nullptr, &p), ORV_E_NOT_FOUND);
    EXPECT_EQ(p, nullptr);
    this->insert_all();
    int n = 0;
    void *last = nullptr;
    // p goes in by value as the current item and is then overwritten with its successor. When the
    // chains are exhausted the call fails, so last is needed to keep the final item.
    for (orv_status_t rc = ops::next(this->t, 0, ORV_HASH_NEXT_NO_WRAP, nullptr, &p); rc == ORV_OK;
         rc = ops::next(this->t, ((item *)p)->key, ORV_HASH_NEXT_NO_WRAP, p, &p)) {
        n++;
        last = p;
    }
    EXPECT_EQ(n, 100);
    EXPECT_EQ(ops::next(this->t, ((item *)last)->key, ORV_HASH_NEXT_NO_WRAP, last, &p), ORV_E_NOT_FOUND);
    void *first;
    ASSERT_EQ(ops::next(this->t, 0, 0, nullptr, &first), ORV_OK);
    // From the final item a call without the flag goes round to the first chain again and so never
    // reports the end; a loop over it needs its own stop condition.
    EXPECT_EQ(ops::next(this->t, ((item *)last)->key, 0, last, &p), ORV_OK);
    EXPECT_EQ(p, first) << "without NO_WRAP the walk starts again";
}

TEST(HashTable, StaticStorageAndDebugHelpers)
{
    // The caller owns both the table record and the chain array, and they must outlive the table's
    // use. With no clean callback, destroy has nothing to run on the item.
    orv_hash_table_t t;
    orv_hash_hdr_t chains[4];
    ASSERT_EQ(orv_hash_create_static(4, chains, match, nullptr, nullptr, nullptr, sizeof(void *),
                                     offsetof(item, next), ORV_HASH_OPTION_STATIC, &t, "&t"),
              ORV_OK);
    item a = {6, nullptr, 0};
    orv_hash_insert(&t, a.key, &a, 0);
    // Key 6 in 4 chains lands in chain 2, as 6 modulo 4 is 2.
    EXPECT_EQ(chains[2].chain, &a);
    EXPECT_EQ(orv_hash_lock_type(&t), 3);
    EXPECT_EQ(orv_hash_lock_pointer(&t), &t.spinlock);
    EXPECT_NE(t.lock_file, nullptr);
    EXPECT_EQ(orv_hash_debug_locate_chains(&t), 2);
    // Forces the counter to disagree with the one linked item, which confirm must notice.
    t.stats.items = 5;
    EXPECT_EQ(orv_hash_confirm(&t), ORV_E_SYSTEM);
    orv_hash_destroy(&t);
}

/* A delete by key hands back what it unlinked: of two items of one key
 * the first in its chain, then the other, then nothing (8, NULL). */
TEST(HashTable, DeleteByMatchHandsBackTheItemItUnlinked)
{
    orv_hash_table_t *t = nullptr;
    int cleaned = 0;
    ASSERT_EQ(orv_hash_create(4, match, nullptr, clean, &cleaned, sizeof(void *), offsetof(item, next), 0, &t, "&t"),
              ORV_OK);
    // All three share chain 1, since 9 and 13 both leave 1 modulo 4.
    item a = {9, nullptr, 0}, b = {9, nullptr, 0}, c = {13, nullptr, 0};
    orv_hash_insert(t, a.key, &a, 0);
    orv_hash_insert(t, b.key, &b, 0);
    orv_hash_insert(t, c.key, &c, 0);
    orv_uint32_t key = 9;
    void *got = nullptr;
    EXPECT_EQ(orv_hash_delete_match(t, &key, key, 0, &got), ORV_OK);
    // Insertion puts an item at the front, so the chain reads c, b, a. The search passes c, whose
    // key differs, and meets b before the older a.
    EXPECT_EQ(got, &b);
    EXPECT_EQ(orv_hash_delete_match(t, &key, key, 0, &got), ORV_OK);
    EXPECT_EQ(got, &a);
    EXPECT_EQ(orv_hash_delete_match(t, &key, key, 0, &got), ORV_E_NOT_FOUND);
    EXPECT_EQ(got, nullptr);
    void *left = nullptr;
    EXPECT_EQ(orv_hash_query(t, &c.key, c.key, 0, &left), ORV_OK) << "an item of the same chain stays";
    EXPECT_EQ(t->stats.items, 1u);
    EXPECT_EQ(t->stats.normal_dels, 2u);
    EXPECT_EQ(orv_hash_confirm(t), ORV_OK);
    // Ownership of a and b went back to the caller, so clean has not run yet; the destroy below
    // runs it for c.
    EXPECT_EQ(cleaned, 0);
    orv_hash_destroy(t);
}

// Each thread inserts, queries and partly deletes its own 2000 items. Keys 0 and 2056 both fall on
// chain 0 of 257 but belong to different threads, so threads also meet on a chain.
TEST(SmpHashStress, ParallelOperationsOnDifferentChains)
{
    orv_smp_hash_table_t *t;
    int cleaned = 0;
    ASSERT_EQ(orv_smp_hash_create(257, match, nullptr, clean, &cleaned, offsetof(item, next), 0, &t, "&t"), ORV_OK);
    const int threads = 8, per = 2000;
    // Allocated in full before the threads start, so no element moves while another thread follows
    // a link to it.
    std::vector<item> items((size_t)threads * per);
    std::vector<std::thread> th;
    for (int w = 0; w < threads; w++) {
        th.emplace_back([&, w] {
            for (int i = 0; i < per; i++) {
                item &it = items[(size_t)w * per + i];
                // Ranges do not overlap: thread 0 uses keys 0 to 1999, thread 1 uses 2000 to 3999.
                // No key is ever inserted twice.
                it.key = (orv_uint32_t)(w * per + i);
                orv_smp_hash_insert(t, it.key, &it, 0);
                void *found;
                EXPECT_EQ(orv_smp_hash_query(t, &it.key, it.key, 0, &found), ORV_OK);
                if (i % 2) {
                    EXPECT_EQ(orv_smp_hash_delete(t, it.key, &it, 0), ORV_OK);
                }
            }
        });
    }
    // The total count, the confirm and the destroy need quiet chains, and clean increments a plain
    // int, so every thread must have finished first.
    for (auto &x : th)
        x.join();
    orv_uint32_t n;
    EXPECT_EQ(orv_smp_hash_count(t, 0, &n), ORV_OK);
    // Odd positions were deleted again, which leaves 8000 of 16000 items.
    EXPECT_EQ(n, (orv_uint32_t)(threads * per / 2));
    EXPECT_EQ(orv_smp_hash_confirm(t), ORV_OK);
    orv_smp_hash_destroy(t);
}

} // namespace orv_hash_test
