/*
 * Exercises an ordered skip list, the random number module and the duplication of scatter/gather
 * lists. The skip list cases link elements that carry their own holder and level array, and
 * identify them by serial, so that the order among equal keys can be seen. The random cases
 * compare the module's global generator with a caller's state seeded alike, which requires init
 * before drawing. The last case checks who gives copied entries back, and that a copy failing
 * halfway frees what it had.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <random>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_random.h"
#include "common/orv_sg.h"
#include "common/orv_skiplist.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"

namespace {

// Holder and levels sit inside the element, so inserting one needs no allocation. In return an
// element must not move or be copied while linked, since the list and holder.level point into it.
struct elem {
    int key;
    // Index in the fixture's vector; tells apart elements whose keys are equal.
    int serial;
    orv_skiplist_holder_t holder;
    orv_skiplist_holder_level_t levels[8];
};

// The order goes out through r as -1, 0 or 1, and the return value is left for errors. Comparing
// instead of subtracting avoids overflow for distant keys.
orv_status_t cmp(const void *a, const void *b, int *r)
{
    int x = ((const elem *)a)->key, y = ((const elem *)b)->key;
    *r = x < y ? -1 : x > y;
    return ORV_OK;
}

// The two arguments differ in type: the first is an element, the second a bare int. Using it to
// compare two elements would read the start of the second one as its key.
orv_status_t cmp_key(const void *e, const void *key, int *r)
{
    int x = ((const elem *)e)->key, y = *(const int *)key;
    *r = x < y ? -1 : x > y;
    return ORV_OK;
}

struct skiplists : ::testing::Test {
    orv_skiplist_t sl;
    // Head of the list, supplied by the caller along with its level array; eight levels, to match
    // the level count of the lists built on it.
    orv_skiplist_holder_t base;
    orv_skiplist_holder_level_t base_levels[8];
    // Sized once and not resized afterwards, because that would move holders that are already
    // linked.
    std::vector<elem> elems = std::vector<elem>(300);
    void SetUp() override
    {
        ASSERT_EQ(orv_skiplist_init(), ORV_OK);
        base.level = base_levels;
        for (size_t i = 0; i < elems.size(); i++) {
            elems[i].serial = (int)i;
            // Each holder gets the array of its own element. This has to be done before the first
            // insertion, which writes links there.
            elems[i].holder.level = elems[i].levels;
        }
    }
    void TearDown() override { orv_skiplist_shutdown(); }
    // Walks the list from front to back. On an empty list the first call sets h to null, so the
    // loop ends at once and the result is empty.
    std::vector<int> serials()
    {
        std::vector<int> v;
        orv_skiplist_holder_t *h;
        for (orv_skiplist_get_first_elem(&sl, &h); h; orv_skiplist_get_next_elem(&sl, h, &h))
            v.push_back(((elem *)h->elem)->serial);
        return v;
    }
};

TEST_F(skiplists, OrderEqualRunsFindAndRemove)
{
    ASSERT_EQ(orv_skiplist_create(&sl, 8, &base, cmp_key, cmp, nullptr, 0), ORV_OK);
    // Starts non-null, so that the null below is proven to come from the call; found is set up the
    // same way.
    orv_skiplist_holder_t *h = &base;
    orv_skiplist_get_first_elem(&sl, &h);
    EXPECT_EQ(h, nullptr);
    int key = 5;
    void *found = this;
    EXPECT_EQ(orv_skiplist_find(&sl, &key, &found), ORV_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    /* Three equal elements: insertion order at the end, reverse at the beginning. */
    for (int i = 0; i < 3; i++) {
        elems[i].key = 7;
        ASSERT_EQ(orv_skiplist_insert_end(&sl, &elems[i], &elems[i].holder), ORV_OK);
    }
    EXPECT_EQ(serials(), (std::vector<int>{0, 1, 2}));
    // These go in front of their equals but stay behind the smaller 7s, so 3, 4, 5 come out as 5,
    // 4, 3 after the first run.
    for (int i = 3; i < 6; i++) {
        elems[i].key = 9;
        ASSERT_EQ(orv_skiplist_insert_begin(&sl, &elems[i], &elems[i].holder), ORV_OK);
    }
    EXPECT_EQ(serials(), (std::vector<int>{0, 1, 2, 5, 4, 3}));
    /* Random keys stay sorted; every key is found. */
    std::mt19937 rng(3);
    // The generator has a fixed seed, so each run of the test gets the same keys, from 0 to 999.
    // Repeated keys are allowed, as the list was made without the unique flag.
    for (size_t i = 6; i < elems.size(); i++) {
        elems[i].key = (int)(rng() % 1000);
        ASSERT_EQ(orv_skiplist_insert_end(&sl, &elems[i], &elems[i].holder), ORV_OK);
    }
    // Lower than any key in use, so the first comparison holds. After the loop it is the largest
    // key, which the last element must have.
    int prev = -1;
    for (orv_skiplist_get_first_elem(&sl, &h); h; orv_skiplist_get_next_elem(&sl, h, &h)) {
        EXPECT_LE(prev, ((elem *)h->elem)->key);
        prev = ((elem *)h->elem)->key;
    }
    for (auto &e : elems) {
        ASSERT_EQ(orv_skiplist_find(&sl, &e.key, &found), ORV_OK);
        // Compares keys, not addresses: with repeated keys the search may return any element of
        // the run.
        EXPECT_EQ(((elem *)found)->key, e.key);
    }
    orv_skiplist_get_last_elem(&sl, &h);
    EXPECT_EQ(((elem *)h->elem)->key, prev);
    // Removal goes in array order, which has nothing to do with list order, so elements are
    // unlinked from all over the list.
    for (auto &e : elems)
        orv_skiplist_remove(&sl, &e.holder);
    EXPECT_TRUE(orv_skiplist_is_empty(&sl));
    // A level of 0 marks a holder that is in no list.
    EXPECT_EQ(elems[0].holder.atlevel, 0);
    orv_skiplist_destroy(&sl);
}

TEST_F(skiplists, UniqueRefusalAndLevels)
{
    // 33 levels are refused, while 0 selects the default of 8. Without an element comparison the
    // key comparison is used in its place.
    EXPECT_EQ(orv_skiplist_create(&sl, 33, &base, cmp_key, cmp, nullptr, 0), ORV_E_INVAL);
    ASSERT_EQ(orv_skiplist_create(&sl, 0, &base, cmp_key, nullptr, nullptr, ORV_SKIPLIST_FLAG_UNIQUE), ORV_OK);
    EXPECT_EQ(sl.nlevels, 8);
    EXPECT_EQ(sl.cmp_elem_proc, sl.cmp_key_proc);
    elems[0].key = elems[1].key = 4;
    ASSERT_EQ(orv_skiplist_insert_end(&sl, &elems[0], &elems[0].holder), ORV_OK);
    /* cmp_key compares an element with a key: give it element-shaped keys. */
    sl.cmp_elem_proc = cmp;
    // The unique rule must hold for both ways of inserting; the refused holder stays at level 0
    // and the list unchanged.
    EXPECT_EQ(orv_skiplist_insert_end(&sl, &elems[1], &elems[1].holder), ORV_E_EXISTS);
    EXPECT_EQ(orv_skiplist_insert_begin(&sl, &elems[1], &elems[1].holder), ORV_E_EXISTS);
    EXPECT_EQ(serials(), (std::vector<int>{0}));
    EXPECT_EQ(elems[1].holder.atlevel, 0);
    /* Heights: about half of the holders reach level 2. */
    sl.flags = 0;
    int level2 = 0;
    for (size_t i = 1; i < elems.size(); i++) {
        // Keys 1 to 299 include 4, which elems[0] already has, so this loop depends on the unique
        // flag having been cleared above.
        elems[i].key = (int)i;
        ASSERT_EQ(orv_skiplist_insert_end(&sl, &elems[i], &elems[i].holder), ORV_OK);
        level2 += elems[i].holder.atlevel >= 2;
        EXPECT_LE(elems[i].holder.atlevel, 8);
    }
    // For 299 insertions with a chance of one half, about 150 are expected with a deviation near
    // 9. The limits lie more than five deviations away, so chance alone hardly breaks them.
    EXPECT_GT(level2, 100);
    EXPECT_LT(level2, 200);
}

TEST_F(skiplists, ListsOwningTheirHolders)
{
    // A null base makes the list supply its own head and, for insertions without a holder, its own
    // holders.
    ASSERT_EQ(orv_skiplist_create(&sl, 4, nullptr, cmp_key, cmp, nullptr, 0), ORV_OK);
    EXPECT_TRUE(sl.flags & ORV_SKIPLIST_FLAG_CONTAINERS);
    for (int i = 0; i < 20; i++) {
        // Keys fall from 20 to 1, so each insertion lands at the front although it is asked to go
        // after its equals.
        elems[i].key = 20 - i;
        ASSERT_EQ(orv_skiplist_insert_end(&sl, &elems[i], nullptr), ORV_OK);
    }
    orv_skiplist_holder_t *h;
    orv_skiplist_get_first_elem(&sl, &h);
    EXPECT_EQ(((elem *)h->elem)->key, 1);
    orv_skiplist_destroy(&sl);  /* every holder goes back, nothing leaks */
}

TEST(RandomModule, GlobalStateMatchesACallerState)
{
    ASSERT_EQ(orv_random_init(), ORV_OK);
    orv_random_seed(42);
    EXPECT_EQ(orv_random_current_seedval, 42u);
    orv_random_state_t s;
    orv_random_seed_state(&s, 42);
    // Both generators advance by one in each round, so a single extra draw on either side would
    // break the match from there on.
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(orv_random(), orv_random_r(&s));
    EXPECT_LT(orv_random_val(7), 7u);
    // The limit is beyond 32 bits, so one 32-bit draw could not cover the range.
    EXPECT_LT(orv_random_val64(1000000000000ull), 1000000000000ull);
    orv_random_shutdown();
    EXPECT_FALSE(orv_random_check_initted());
    // Set while the module is down, because the option is read at start. The caller's state is
    // seeded again below, since it is already 50 draws along.
    orv_random_getopt_set_first_seed(42);
    ASSERT_EQ(orv_random_init(), ORV_OK);
    orv_random_seed_state(&s, 42);
    EXPECT_EQ(orv_random(), orv_random_r(&s)) << "the option's seed is used at the first start";
    orv_random_shutdown();
}

// The statement runs in a child process, so the panic does not end the test program. GoogleTest
// runs suites whose names end in DeathTest before the others.
TEST(RandomModuleDeathTest, DrawingBeforeStartPanics)
{
    EXPECT_DEATH(
        {
            orv_test_log_capture capture(true);
            orv_random();
        },
        "random: module not initialized");
}

TEST(ScatterGather, DupFromPoolAndFreelist)
{
    char a[10], b[20], c[30];
    // Declared from the tail forward, because each entry needs the address of the one after it.
    orv_sg_entry_t e3 = {c, 30, nullptr}, e2 = {b, 20, &e3}, e1 = {a, 10, &e2};
    orv_sg_entry_t *copy = nullptr;
    ASSERT_EQ(orv_sg_dup(nullptr, &e1, &copy), ORV_OK);
    EXPECT_EQ(orv_sg_measure_buffer(copy), 60u);
    // Only the entries are duplicated; the copy points at the same buffers, so these must live as
    // long as it does.
    EXPECT_EQ(copy->buffer, (void *)a);
    EXPECT_NE(copy, &e1);
    while (copy) {
        // The link is read before the entry is given up, since afterwards its memory is no longer
        // ours.
        orv_sg_entry_t *n = copy->next;
        orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
        copy = n;
    }
    orv_freelist_t *fl;
    ASSERT_EQ(_orv_freelist_create(0, sizeof(orv_sg_entry_t), 8, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr,
                                   nullptr, offsetof(orv_sg_entry_t, next), ORV_FILE_LINE, "&fl", &fl),
              ORV_OK);
    ASSERT_EQ(orv_sg_dup(fl, &e1, &copy), ORV_OK);
    EXPECT_EQ(orv_sg_measure_buffer(copy), 60u);
    while (copy) {
        orv_sg_entry_t *n = copy->next;
        // Entries taken from a freelist go back to that freelist, not to the memory pool as in the
        // loop above.
        fl->put_proc(fl, copy, 0, 0, ORV_FILE_LINE);
        copy = n;
    }
    /* The third entry cannot be had: the two copies go back, NULL list
     * (the leak checker proves nothing stays behind). */
    _orv_freelist_destroy(fl, ORV_FILE_LINE);
    // A new freelist has no returned entries to hand out, so each of the three entries needs an
    // allocation and failing the third hits the last one.
    ASSERT_EQ(_orv_freelist_create(0, sizeof(orv_sg_entry_t), 8, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr,
                                   nullptr, offsetof(orv_sg_entry_t, next), ORV_FILE_LINE, "&fl", &fl),
              ORV_OK);
    {
        orv_test_mem_fail_at fail(3);
        EXPECT_EQ(orv_sg_dup(fl, &e1, &copy), ORV_E_NOMEM);
    }
    EXPECT_EQ(copy, nullptr);
    _orv_freelist_destroy(fl, ORV_FILE_LINE);
}

} // namespace
