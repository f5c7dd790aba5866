/*
 * Checks a hash table that links caller-owned items through a holder embedded in each one. The
 * fixture gives every test a new table and 64 reset items, and sends the table's allocations
 * through a hook that can refuse them or run other inserts in the middle of one. The tests cover
 * sizing limits, growth and shrinking, lookup, walks, iteration and resizes that fail or are
 * overtaken. They share the fixture's table and two globals, which SetUp resets before it creates
 * the table.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <vector>

#include "common/orv_error.h"
#include "common/orv_hash_val.h"
#include "common/orv_vhash.h"

namespace orv_vhash_test {

struct item {
    orv_uint32_t key;
    orv_vhash_holder_t holder;
    int cleaned;
};

// A null status means the item matches; any other key yields a status object carrying
// ORV_E_VHASH_NOT_ITEM.
orv_vhash_status_t match_key(void *rock, void *it)
{
    return ((item *)it)->key == *(orv_uint32_t *)rock ? nullptr : orv_vhash_status(ORV_E_VHASH_NOT_ITEM);
}

void clean(void *it, void *)
{
    ((item *)it)->cleaned++;
}

// Negative never refuses, 0 refuses every allocation, and n > 0 lets n through and then refuses
// the rest.
int fail_after = -1;
/* Runs once inside the next allocation, as an allocator that lets other
 * callers in while it waits for memory would. */
void (*during_malloc)(void);
void *counting_malloc(int size, const char *file, int line)
{
    if (auto *f = during_malloc) {
        // Cleared before the call because the hook's own inserts may allocate and come back here;
        // otherwise it would run itself again.
        during_malloc = nullptr;
        f();
    }
    if (fail_after == 0)
        return nullptr;
    if (fail_after > 0)
        fail_after--;
    return orv_vhash_malloc(size, file, line);
}

struct vhash : ::testing::Test {
    orv_vhash_table_t *t = nullptr;
    // Sized once and never grown: the table keeps pointers to these elements, so a reallocation
    // would leave them dangling.
    std::vector<item> items = std::vector<item>(64);
    void SetUp() override
    {
        fail_after = -1;
        during_malloc = nullptr;
        for (orv_uint32_t i = 0; i < items.size(); i++)
            items[i] = {i * 3, {nullptr, 0}, 0};
        ASSERT_EQ(orv_vhash_create(match_key, clean, nullptr, counting_malloc, orv_vhash_free,
                                   offsetof(item, holder), &t, "&test_vhash"),
                  ORV_OK);
    }
    void TearDown() override { orv_vhash_destroy(t); }
    // Always starts at items[0], so a second call in one test would insert the same items again; n
    // must not exceed 64.
    void insert(size_t n) { for (size_t i = 0; i < n; i++) orv_vhash_insert_nolock(t, items[i].key, &items[i]); }
};

TEST(VhashLimits, ChainCountsFollowTheItemCount)
{
    struct {
        // Chains are the item count rounded up to a power of two, at least 4 and at most
        // 134217728. Normally max equals the chains and min is a quarter of them: 9 items give 16
        // chains, min 4, max 16. At 4 chains min is 0, so the table can't shrink further; at the
        // top max is 0xffffffff, so it can't grow.
        orv_uint32_t items, chains, min, max;
    } cases[] = {
        {0, 4, 0, 4}, {4, 4, 0, 4}, {5, 8, 2, 8}, {8, 8, 2, 8}, {9, 16, 4, 16}, {1000, 1024, 256, 1024},
        {0xffffffffu, 134217728, 33554432, 0xffffffffu},
    };
    for (const auto &c : cases) {
        orv_vhash_limits_t l;
        _orv_vhash_limits(c.items, 0, 0, 0, 0, &l);
        EXPECT_EQ(l.vh_chain_count, c.chains) << c.items;
        EXPECT_EQ(l.vh_items_min, c.min) << c.items;
        EXPECT_EQ(l.vh_items_max, c.max) << c.items;
    }
    orv_vhash_limits_t l;
    // The results fit four items a chain: 100 / 4 = 25 rounds up to 32 chains, max is 32 * 4 = 128
    // and min a quarter of that.
    _orv_vhash_limits(100, 4, 16, 10, 4096, &l);
    EXPECT_EQ(l.vh_chain_count, 32u);
    EXPECT_EQ(l.vh_items_max, 128u);
    EXPECT_EQ(l.vh_items_min, 32u);
    _orv_vhash_limits(100000, 1, 16, 0, 4096, &l);
    EXPECT_EQ(l.vh_chain_count, 256u);
    EXPECT_EQ(l.vh_items_max, 0xffffffffu);
}

TEST_F(vhash, GrowsAndShrinks)
{
    insert(5);
    orv_vhash_stats_t *s;
    // The pointer leads to the table's live counters, so later checks read it again without
    // another call.
    _orv_vhash_get_stats_nolock(t, &s);
    EXPECT_EQ(s->vhs_chain_count, 8u);
    EXPECT_EQ(s->vhs_expands, 1u);
    EXPECT_EQ(s->vhs_items_max, 8u);
    EXPECT_EQ(s->vhs_items_min, 2u);
    EXPECT_EQ(orv_vhash_confirm(t), ORV_OK);
    // Five items drop to one. Leaving 2 still meets the minimum of 2; the last delete goes below
    // it and shrinks the table to 4 chains.
    for (int i = 4; i >= 1; i--)
        ASSERT_EQ(orv_vhash_delete_nolock(t, items[i].key, &items[i]), ORV_OK);
    EXPECT_EQ(s->vhs_chain_count, 4u);
    EXPECT_EQ(s->vhs_shrinks, 1u);
    EXPECT_EQ(s->vhs_items_min, 0u);
    EXPECT_EQ(s->vhs_items_max, 4u);
    EXPECT_EQ(s->vhs_items, 1u);
}

TEST_F(vhash, QueryDeleteUniqueAndStats)
{
    // Starts non-null so the check below shows that a miss clears it.
    void *found = &items[0];
    orv_uint32_t key = 3;
    EXPECT_EQ(orv_vhash_query_nolock(t, &key, key, &found), ORV_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    insert(20);
    for (auto i : {0u, 7u, 19u}) {
        key = items[i].key;
        EXPECT_EQ(orv_vhash_query_nolock(t, &key, key, &found), ORV_OK);
        EXPECT_EQ(found, &items[i]);
    }
    item dup = {items[7].key, {nullptr, 0}, 0};
    EXPECT_EQ(orv_vhash_insert_unique_nolock(t, &dup.key, dup.key, &dup), ORV_E_EXISTS);
    item extra = {1000, {nullptr, 0}, 0};
    EXPECT_EQ(orv_vhash_delete_nolock(t, extra.key, &extra), ORV_E_NOT_FOUND);
    orv_vhash_stats_t *s;
    _orv_vhash_get_stats_nolock(t, &s);
    // Only the queries count here: the refused unique insert and the failed delete change neither
    // hits, misses, inserts nor deletes.
    EXPECT_EQ(s->vhs_hits, 3u);
    EXPECT_EQ(s->vhs_misses, 1u);
    EXPECT_EQ(s->vhs_inserts, 20u);
    EXPECT_EQ(s->vhs_normal_dels, 0u);
    EXPECT_EQ(orv_vhash_insert_unique_nolock(t, &extra.key, extra.key, &extra), ORV_OK);
    // extra lives on this function's stack, so it must leave the table before TearDown destroys
    // it.
    EXPECT_EQ(orv_vhash_delete_nolock(t, extra.key, &extra), ORV_OK);
    const char *name;
    _orv_vhash_get_name_nolock(t, &name);
    EXPECT_STREQ(name, "&test_vhash");
}

TEST_F(vhash, WalksRemoveAndStop)
{
    insert(40);
    int visits = 0;
    auto stop_first = [](void *, void *rock) -> orv_vhash_status_t {
        ++*(int *)rock;
        return orv_vhash_status(ORV_E_VHASH_STOP);
    };
    EXPECT_EQ(orv_vhash_status_code(orv_vhash_walk_nolock(t, stop_first, &visits)), ORV_E_VHASH_STOP);
    EXPECT_EQ(visits, 1);
    auto drop_odd = [](void *it, void *) -> orv_vhash_status_t {
        // A code other than STOP or DELETE, here ORV_E_INVAL, keeps the item and lets the walk go
        // on, and the walk still returns null.
        return ((item *)it)->key % 2 ? orv_vhash_status(ORV_E_VHASH_DELETE) : orv_vhash_status(ORV_E_INVAL);
    };
    EXPECT_EQ(orv_vhash_walk_nolock(t, drop_odd, nullptr), nullptr);
    orv_uint32_t n;
    orv_vhash_count_nolock(t, &n);
    // Keys are i * 3, so the 20 odd indexes of 40 have odd keys and are dropped.
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(orv_vhash_confirm(t), ORV_OK);
    auto drop_all = [](void *, void *) -> orv_vhash_status_t { return orv_vhash_status(ORV_E_VHASH_DELETE); };
    EXPECT_EQ(orv_vhash_walk_nolock(t, drop_all, nullptr), nullptr);
    orv_vhash_stats_t *s;
    _orv_vhash_get_stats_nolock(t, &s);
    EXPECT_EQ(s->vhs_items, 0u);
    EXPECT_EQ(s->vhs_auto_dels, 40u);
    EXPECT_EQ(s->vhs_chain_count, 4u) << "shrunk once, after the walk";
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(items[i].cleaned, 1);
}

TEST_F(vhash, NextVisitsEveryItemOnce)
{
    void *p = &items[0];
    orv_vhash_next_nolock(t, 0, nullptr, ORV_HASH_NEXT_NO_WRAP, &p);
    EXPECT_EQ(p, nullptr);
    insert(30);
    std::vector<int> seen(30);
    int n = 0;
    // Each step resumes from the previous item's stored hash value and address, so that item must
    // still be in the table.
    for (orv_vhash_next_nolock(t, 0, nullptr, ORV_HASH_NEXT_NO_WRAP, &p); p;
         orv_vhash_next_nolock(t, ((item *)p)->holder.vh_hval, p, ORV_HASH_NEXT_NO_WRAP, &p)) {
        seen[((item *)p)->key / 3]++;
        n++;
    }
    EXPECT_EQ(n, 30);
    for (int s : seen)
        EXPECT_EQ(s, 1);
    /* Without NO_WRAP the last item leads back to the first. */
    void *first, *last = nullptr;
    orv_vhash_next_nolock(t, 0, nullptr, 0, &first);
    for (orv_vhash_next_nolock(t, 0, nullptr, ORV_HASH_NEXT_NO_WRAP, &p); p;
         orv_vhash_next_nolock(t, ((item *)p)->holder.vh_hval, p, ORV_HASH_NEXT_NO_WRAP, &p))
        last = p;
    orv_vhash_next_nolock(t, ((item *)last)->holder.vh_hval, last, 0, &p);
    EXPECT_EQ(p, first);
}

TEST_F(vhash, FailedResizeKeepsTheTableUsable)
{
    insert(4);
    fail_after = 0;
    // The insert itself succeeds: five items stay on 4 chains and are all found below.
    orv_vhash_insert_nolock(t, items[4].key, &items[4]);  /* needs 8 chains: refused */
    orv_vhash_stats_t *s;
    _orv_vhash_get_stats_nolock(t, &s);
    EXPECT_EQ(s->vhs_resize_fails, 1u);
    EXPECT_EQ(s->vhs_chain_count, 4u);
    EXPECT_EQ(orv_vhash_confirm(t), ORV_OK);
    for (int i = 0; i < 5; i++) {
        void *found;
        EXPECT_EQ(orv_vhash_query_nolock(t, &items[i].key, items[i].key, &found), ORV_OK);
        EXPECT_EQ(found, &items[i]);
    }
    fail_after = -1;
    orv_vhash_insert_nolock(t, items[5].key, &items[5]);  /* the next qualifying insert retries */
    EXPECT_EQ(s->vhs_chain_count, 8u);
    EXPECT_EQ(s->vhs_expands, 1u);
    EXPECT_EQ(orv_vhash_confirm(t), ORV_OK);

    /* Creation failures give nothing back half-made. */
    orv_vhash_table_t *t2 = t;
    // Lets creation's first allocation through and refuses the second; t2 starts non-null to show
    // that failure clears it.
    fail_after = 1;
    EXPECT_EQ(orv_vhash_create(match_key, clean, nullptr, counting_malloc, orv_vhash_free, offsetof(item, holder),
                               &t2, "&t2"),
              ORV_E_NOMEM);
    EXPECT_EQ(t2, nullptr);
}

/* While the resize's array is being allocated another caller inserts
 * enough to resize the table itself: the first resize's array no longer
 * fits and is given back, and the table stays whole. */
TEST_F(vhash, ResizeWhoseTableChangedDuringItsAllocationGivesItsArrayBack)
{
    // during_malloc is a plain function pointer, so its lambda can't capture; a static variable
    // gives it the fixture.
    static vhash *self;
    self = this;
    insert(4);
    during_malloc = [] {
        for (size_t i = 5; i < 17; i++)
            orv_vhash_insert_nolock(self->t, self->items[i].key, &self->items[i]);
    };
    orv_vhash_insert_nolock(t, items[4].key, &items[4]);
    EXPECT_EQ(orv_vhash_confirm(t), ORV_OK);
    orv_vhash_stats_t *s;
    _orv_vhash_get_stats_nolock(t, &s);
    // 4 first items, items[4] and the hook's 12 make 17; a hook that never ran would leave 5.
    EXPECT_EQ(s->vhs_items, 17u);
    for (size_t i = 0; i < 17; i++) {
        void *found = nullptr;
        EXPECT_EQ(orv_vhash_query_nolock(t, &items[i].key, items[i].key, &found), ORV_OK) << i;
        EXPECT_EQ(found, &items[i]);
    }
    /* Shrinking back down works as usual afterwards. */
    for (size_t i = 0; i < 17; i++)
        EXPECT_EQ(orv_vhash_delete_nolock(t, items[i].key, &items[i]), ORV_OK);
    EXPECT_EQ(orv_vhash_confirm(t), ORV_OK);
    EXPECT_EQ(s->vhs_chain_count, 4u);
}

} // namespace orv_vhash_test
