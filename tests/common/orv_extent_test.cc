/* Extent lists: merging and splitting at the edges of the u64 range, the
 * free-value search, and a random run against a set model. */
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/orv_extent.h"
#include "common/orv_shutdown.h"

namespace {

// Both ends are inclusive: a single value v is written {v, v}, and a range can end at UINT64_MAX
// without needing a value beyond it.
typedef std::vector<std::pair<orv_uint64_t, orv_uint64_t>> ranges_t;

// Gives each test an empty list on a started extent module and takes both down again afterwards.
struct ExtentList : ::testing::Test {
    orv_extent_list_t list;
    void SetUp() override
    {
        ASSERT_EQ(orv_extent_init(16), ORV_OK);
        // The module is started before the list. No shutdown list is passed, so TearDown has to
        // clear the list itself, and does so before it stops the module.
        ASSERT_EQ(orv_extent_list_init(&list, nullptr), ORV_OK);
    }
    void TearDown() override
    {
        orv_extent_list_clear(&list);
        orv_extent_shutdown();
    }
    /* Inserts every value of every range. */
    void fill(const ranges_t &rs)
    {
        // The loop ends after inserting hi instead of testing v <= hi, because that test would
        // hold for every v when hi is UINT64_MAX and v would wrap to 0. Each pair needs lo <= hi
        // for the same reason.
        for (auto [lo, hi] : rs)
            for (orv_uint64_t v = lo;; v++) {
                ASSERT_EQ(orv_extent_list_insert(&list, v), ORV_OK) << v;
                if (v == hi)
                    break;
            }
    }
    ranges_t ranges() const
    {
        // The list's own consistency check runs before the extents are read, so each comparison
        // made through ranges() also checks the structure.
        orv_extent_list_check(&list);
        ranges_t out;
        for (auto *e = (orv_extent_t *)orv_aatree_first(&list.el_tree); e != nullptr;
             e = (orv_extent_t *)orv_aatree_next(&list.el_tree, e))
            out.push_back({e->e_range.er_min, e->e_range.er_max});
        return out;
    }
    orv_uint64_t find(orv_uint64_t min, orv_uint64_t max, orv_uint64_t hint, orv_status_t want = ORV_OK)
    {
        // The start value 99 is a marker. A failed search is expected to store 0, and 99 would
        // come back if the output had been left untouched.
        orv_uint64_t v = 99;
        EXPECT_EQ(orv_extent_list_find_free(&list, min, max, hint, &v), want);
        return v;
    }
};

TEST_F(ExtentList, InsertMergesAndRemoveSplits)
{
    fill({{1, 4}, {6, 9}});
    EXPECT_EQ(ranges(), (ranges_t{{1, 4}, {6, 9}}));
    // 5 touches both 1-4 and 6-9, so one insert must join three pieces into a single extent.
    // Removing it again must split that extent in two.
    ASSERT_EQ(orv_extent_list_insert(&list, 5), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{1, 9}}));
    EXPECT_EQ(orv_extent_list_insert(&list, 5), ORV_E_EXISTS);
    ASSERT_EQ(orv_extent_list_remove(&list, 5), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{1, 4}, {6, 9}}));
    EXPECT_EQ(orv_extent_list_remove(&list, 5), ORV_E_NOT_FOUND);
}

TEST_F(ExtentList, EdgesOfTheValueRange)
{
    fill({{1, 3}});
    // 0 has no value below it, so looking for a left neighbour at v - 1 would wrap to UINT64_MAX.
    // The insert of UINT64_MAX further down tests the same thing for v + 1.
    ASSERT_EQ(orv_extent_list_insert(&list, 0), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{0, 3}}));
    orv_extent_list_clear(&list);
    fill({{UINT64_MAX - 3, UINT64_MAX - 1}});
    ASSERT_EQ(orv_extent_list_insert(&list, UINT64_MAX), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{UINT64_MAX - 3, UINT64_MAX}}));
    ASSERT_EQ(orv_extent_list_remove(&list, UINT64_MAX), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{UINT64_MAX - 3, UINT64_MAX - 1}}));
}

TEST_F(ExtentList, RemoveTrimsEitherEndOrFreesTheExtent)
{
    // 7 is an extent of its own, not adjacent to 10-14, so removing it must drop the whole extent
    // and leave the other one as it is.
    fill({{7, 7}, {8 + 2, 12 + 2}});
    ASSERT_EQ(orv_extent_list_remove(&list, 7), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{10, 14}}));
    orv_extent_list_clear(&list);
    fill({{8, 12}});
    ASSERT_EQ(orv_extent_list_remove(&list, 8), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{9, 12}}));
    // Putting 8 back restores 8-12, so that trimming the upper end starts from the full extent and
    // leaves 8-11.
    ASSERT_EQ(orv_extent_list_insert(&list, 8), ORV_OK);
    ASSERT_EQ(orv_extent_list_remove(&list, 12), ORV_OK);
    EXPECT_EQ(ranges(), (ranges_t{{8, 11}}));
}

TEST_F(ExtentList, FindFree)
{
    // On an empty list the hint itself is returned if it lies within min and max. The hints 0 and
    // 11 fall outside 1-10, and the search starts from min instead.
    EXPECT_EQ(find(1, 10, 4), 4u);
    EXPECT_EQ(find(1, 10, 0), 1u);
    EXPECT_EQ(find(1, 10, 11), 1u);
    EXPECT_EQ(find(10, 9, 9, ORV_E_NOT_FOUND), 0u);

    // A held hint gives the free value just below its extent first (4 held, hint 4, gives 3) and
    // the one above if there is none below (1-4 held, hint 2, gives 5). A free hint is not always
    // the answer: with 5-10 held, hint 1 gives 4.
    struct {
        ranges_t held;
        orv_uint64_t min, max, hint;
        orv_status_t status;
        orv_uint64_t value;
    } cases[] = {
        {{{1, 3}}, 1, 10, 1, ORV_OK, 4},
        {{{1, 10}}, 1, 10, 1, ORV_E_NOT_FOUND, 0},
        {{{5, 10}}, 1, 10, 1, ORV_OK, 4},
        {{{4, 4}}, 1, 10, 1, ORV_OK, 1},
        {{{4, 4}}, 1, 10, 4, ORV_OK, 3},
        {{{1, 4}}, 1, 10, 2, ORV_OK, 5},
        {{{1, 1}, {3, 10}}, 1, 10, 1, ORV_OK, 2},
        {{{2, 3}}, 1, 10, 2, ORV_OK, 1},
        {{{1, 5}}, 1, 5, 3, ORV_E_NOT_FOUND, 0},
    };
    for (const auto &c : cases) {
        orv_extent_list_clear(&list);
        fill(c.held);
        // The failure message reads the first held range, so each case needs at least one.
        EXPECT_EQ(find(c.min, c.max, c.hint, c.status), c.value) << c.held[0].first << " hint " << c.hint;
    }
}

TEST_F(ExtentList, RandomRunMatchesASetModel)
{
    // The fixed seed makes every run perform the same operations, so a failure can be repeated.
    std::mt19937_64 rng(103);
    std::set<orv_uint64_t> model;
    for (int i = 0; i < 4000; i++) {
        // Only 200 different values are used over 4000 steps, so inserts of held values and
        // removals of absent ones come up often.
        orv_uint64_t v = rng() % 200;
        orv_status_t st = (rng() & 1) ? orv_extent_list_insert(&list, v) : orv_extent_list_remove(&list, v);
        // A success must have changed whether v is held, so the model simply flips it without
        // asking which call ran. A success that changed nothing puts the model out of step, which
        // is left to the set comparison below.
        if (st == ORV_OK && model.count(v) == 0)
            model.insert(v);
        else if (st == ORV_OK)
            model.erase(v);
        else
            ASSERT_TRUE(st == ORV_E_EXISTS ? model.count(v) == 1 : model.count(v) == 0) << v;
        if (i % 97 == 0) {
            ranges_t got = ranges();
            std::set<orv_uint64_t> seen;
            for (auto [lo, hi] : got)
                for (orv_uint64_t x = lo; x <= hi; x++)
                    seen.insert(x);
            ASSERT_EQ(seen, model);
            orv_uint64_t f = 0;
            // The search covers exactly the values the run can produce, so it may fail only when
            // all 200 are held.
            if (orv_extent_list_find_free(&list, 0, 199, rng() % 200, &f) == ORV_OK)
                EXPECT_EQ(model.count(f), 0u) << f;
            else
                EXPECT_EQ(model.size(), 200u);
        }
    }
    orv_extent_list_check(&list);
}

// Uses no fixture because it starts and stops the module itself and ties the list to a shutdown
// list.
TEST(ExtentModule, ListsOnAShutdownListAreEmptiedWhenItRuns)
{
    ASSERT_EQ(orv_extent_init(4), ORV_OK);
    EXPECT_TRUE(orv_extent_check_initted());
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    orv_extent_list_t list;
    ASSERT_EQ(orv_extent_list_init(&list, sl), ORV_OK);
    // The even values 0 to 38 never touch each other, so they stay 20 separate extents, more than
    // the 4 given to orv_extent_init.
    for (orv_uint64_t v = 0; v < 40; v += 2)
        ASSERT_EQ(orv_extent_list_insert(&list, v), ORV_OK);
    EXPECT_EQ(orv_aatree_nelem(&list.el_tree), 20u);
    // Running the shutdown list empties the extent list without a call to orv_extent_list_clear.
    // It has to happen while the extent module is still up.
    orv_shutdown_list_run(sl, 0);
    EXPECT_TRUE(orv_aatree_is_empty(&list.el_tree));
    orv_extent_shutdown();
    EXPECT_FALSE(orv_extent_check_initted());
}

}  // namespace
