/*
 * Exercises a freelist allocator: creating and destroying lists, the slab and the per-thread
 * caches, caps, reclaim under memory pressure, parameter updates and exported statistics. Fixture
 * tests build lists through make(), which records them so that TearDown can destroy what a test
 * leaves behind. Items pass through a cache of the calling thread, so a test that reads the shared
 * counts of a list usually flushes that cache first with settle(). The reclaim tests start from
 * three lists with known contents. The stress tests at the end run without the fixture and destroy
 * their own lists.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_freelist_internal.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_symbolizer.h"

namespace orv_freelist_test {

constexpr orv_mem_pool_id_t MAIN = ORV_MEM_POOL_ID__ORV_MAIN;


/* Restarts the freelist module with caching on or off. */
void restart_freelists(orv_bool_t caching)
{
    // The switch is flipped between shutdown and init, while the module is down. Flipping it on a
    // running module writes a log message, as CachingOffStillCounts checks.
    orv_freelist_shutdown();
    orv_freelist_set_enable(caching);
    // A failed ASSERT returns from this helper only, so the calling test goes on.
    ASSERT_EQ(orv_freelist_init(), ORV_OK);
}

/* Destroys the freelists a test made, also when an assertion failed. */
class Freelist : public ::testing::Test {
protected:
    // A failed creation is reported as a non-fatal failure and gives null, so callers that go on
    // to use the list assert on the result themselves.
    orv_freelist_t *make(orv_uint32_t flags, size_t item_size, size_t max_items, size_t initial_items,
                         orv_freelist_init_proc_t init = nullptr, orv_freelist_clean_proc_t clean = nullptr,
                         void *rock = nullptr, orv_vmoffset_t offset = 0)
    {
        orv_freelist_t *list = nullptr;
        orv_status_t status = orv_freelist_create(flags, item_size, max_items, initial_items, MAIN, init, clean,
                                                  rock, offset, &list);
        EXPECT_EQ(status, ORV_OK);
        // Only real lists are recorded, because TearDown passes each entry on to be destroyed.
        if (list != nullptr)
            lists_.push_back(list);
        return list;
    }
    /* This thread's cache back into the shared lists, so that the lists
     * and the shared counters show what the test did. */
    static void settle(orv_freelist_t *list) { orv_generic_freelist_tcache_flush(list); }
    // Tests that destroy a list early come through here, so that its entry is gone and TearDown
    // does not destroy it a second time. The list must have come from make(), since erase needs an
    // iterator to an existing entry.
    void destroy(orv_freelist_t *list)
    {
        lists_.erase(std::find(lists_.begin(), lists_.end(), list));
        orv_freelist_destroy(list);
    }
    void TearDown() override
    {
        // destroy() removes the entry it is given, which is what ends this loop.
        while (!lists_.empty())
            destroy(lists_.back());
    }
    std::vector<orv_freelist_t *> lists_;
    // As a member it exists before SetUp runs and is torn down only after TearDown has destroyed
    // the recorded lists.
    orv_test_generic_freelists generic_;
};

TEST_F(Freelist, CreateRejectsBadArgumentsAndLeavesNoList)
{
    // Each row breaks one rule and names the status expected for it. The last two rows have valid
    // sizes and pools: one asks for pinning that must succeed, the other forbids growth without
    // providing any initial items.
    struct {
        orv_uint32_t flags;
        size_t item_size;
        orv_mem_pool_id_t pool;
        orv_status_t status;
    } cases[] = {
        {0x8, 16, MAIN, ORV_E_INVAL},
        {0x40, 16, MAIN, ORV_E_INVAL},
        {0, 0, MAIN, ORV_E_INVAL},
        {0, 16, ORV_MEM_POOL_ID__NOT_VALID, ORV_E_INVAL},
        {0, 16, (orv_mem_pool_id_t)5, ORV_E_INVAL},
        {ORV_FREELIST_FLAG_WIRE_SLAB, 16, MAIN, ORV_E_NOT_IMPLEMENTED},
        {ORV_FREELIST_FLAG_NO_GROW, 16, MAIN, ORV_E_NOMEM}, /* no slab */
    };
    // Baselines taken before the first refusal. They are compared after every row, so a single
    // leaked record or byte shows up at the row that caused it.
    orv_uint32_t count = orv_freelist_global_count_of_freelists;
    orv_int64_t charged = orv_mem_get_allocated_real();
    for (const auto &c : cases) {
        // Starts as a non-null junk value, so the null check below proves that a failed create
        // writes the output pointer.
        orv_freelist_t *list = (orv_freelist_t *)1;
        EXPECT_EQ(orv_freelist_create(c.flags, c.item_size, 4, 0, c.pool, nullptr, nullptr, nullptr, 0, &list),
                  c.status)
            << "flags " << c.flags;
        EXPECT_EQ(list, nullptr);
        /* Refused freelists never appear on the global list, and give
         * every byte back. */
        EXPECT_EQ(orv_freelist_global_count_of_freelists.load(), count);
        EXPECT_EQ(orv_mem_get_allocated_real(), charged);
    }
    // The global list is walked under its lock, since the links may only be followed while no list
    // is being added or removed.
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    for (orv_freelist_t *fl = orv_freelist_head; fl != nullptr; fl = fl->fl_gnext)
        EXPECT_EQ(fl->flags & ORV_FREELIST_STATE_ACTIVE, ORV_FREELIST_STATE_ACTIVE);
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    /* The pin-if-possible flag is accepted. */
    EXPECT_NE(make(ORV_FREELIST_FLAG_WIRE_SLAB_TRY, 16, 4, 0), nullptr);
}

TEST_F(Freelist, ItemSizeIsRoundedToEightAndTheLinkMustFit)
{
    // 20 bytes round up to 24, and a link of 8 bytes at offset 16 ends exactly at 24, the largest
    // offset that fits. The statistics keep the 20 that was asked for.
    orv_freelist_t *list = make(0, 20, 4, 0, nullptr, nullptr, nullptr, 16);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->item_size, 24u);
    EXPECT_EQ(list->item_size_real, 24u);
    EXPECT_EQ(list->stats.item_size, 20u);
    EXPECT_EQ(list->flags & (ORV_FREELIST_STATE_ON_GLOBAL_LIST | ORV_FREELIST_STATE_ACTIVE |
                             ORV_FREELIST_STATE_GENERIC),
              ORV_FREELIST_STATE_ON_GLOBAL_LIST | ORV_FREELIST_STATE_ACTIVE | ORV_FREELIST_STATE_GENERIC);
}

TEST(FreelistDeathTest, OffsetPastTheLastLinkWordIsAnAssertion)
{
    orv_freelist_t *list = nullptr;
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_freelist_create(0, 20, 4, 0, MAIN, nullptr, nullptr, nullptr, 17, &list);
        },
        "offset \\+ sizeof\\(void \\*\\) <= \\(\\(orv_vmoffset_t\\) list->item_size\\)");
}

TEST_F(Freelist, SlabItemsComeFirstNewestPushFirstThenTheAllocator)
{
    orv_freelist_t *list = make(0, 40, 10, 10);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->slab_items, 10u);
    EXPECT_EQ(list->stats.alloc, 10u);
    // Gives the bytes an item occupies outside a slab: 0 for the slab item here, 40 for the
    // allocated one further down.
    EXPECT_EQ(orv_freelist_item_size_noslab(list, list->slab), 0u);
    void *items[11];
    for (int i = 0; i < 10; i++) {
        items[i] = orv_freelist_get(list);
        // Building the slab pushes its items in address order, so the last one is on top. The
        // first get returns slab + 360, the tenth slab + 0.
        EXPECT_EQ((char *)items[i], list->slab + (9 - i) * 40) << i;
    }
    // The slab is used up, so this get grows the list by one item from the allocator, and the
    // alloc count goes from 10 to 11.
    items[10] = orv_freelist_get(list);
    ASSERT_NE(items[10], nullptr);
    EXPECT_FALSE(list->item_is_slabby_proc(list, items[10]));
    EXPECT_EQ(list->stats.alloc, 11u);
    EXPECT_EQ(list->stats.outstanding, 11u);
    EXPECT_EQ(list->stats.max_outstanding, 11u);
    EXPECT_EQ(orv_freelist_item_size_noslab(list, items[10]), 40u);

    /* Cap 10 = slab: the 11th item cannot be cached, it is freed. */
    orv_freelist_put(list, items[10]);
    EXPECT_EQ(list->stats.free, 1u);
    EXPECT_EQ(list->unslabbed_items, 0u);
    for (int i = 0; i < 10; i++)
        orv_freelist_put(list, items[i]);
    // The counts of the shared list are read directly below, so the items still held by this
    // thread's cache must go back first.
    settle(list);
    EXPECT_EQ(list->items, 10u);
    EXPECT_EQ(list->stats.cur_items, 10u);
}

TEST_F(Freelist, HolderListCachesUpToTheCap)
{
    orv_freelist_t *list = make(0, 40, 12, 10);
    ASSERT_NE(list, nullptr);
    std::vector<void *> items;
    // The ten slab items come out first, so indexes 10 to 12 are the ones from the allocator,
    // which the loop below relies on.
    for (int i = 0; i < 13; i++)
        items.push_back(orv_freelist_get(list));
    /* unslabbed + 10 below 12: two non-slab items are cached, the third
     * is freed. */
    for (int i = 10; i < 13; i++)
        orv_freelist_put(list, items[i]);
    settle(list);
    EXPECT_EQ(list->unslabbed_items, 2u);
    EXPECT_EQ(list->stats.free, 1u);
    for (int i = 0; i < 10; i++)
        orv_freelist_put(list, items[i]);
}

TEST_F(Freelist, CapZeroWithoutSlabFreesEveryReturnedItem)
{
    orv_freelist_t *list = make(0, 16, 0, 0);
    ASSERT_NE(list, nullptr);
    // With nothing cached, each round allocates one item and frees it again, which makes three of
    // both.
    for (int i = 0; i < 3; i++)
        orv_freelist_put(list, orv_freelist_get(list));
    EXPECT_EQ(list->stats.free, 3u);
    EXPECT_EQ(list->stats.alloc, 3u);
    EXPECT_EQ(list->items, 0u);
}

TEST_F(Freelist, NoGrowFailsWhenTheSlabIsEmptyAndIsNeverReclaimed)
{
    // Without growth the slab of two is all this list will ever hand out, so the third get fails
    // and alloc stays at 2.
    orv_freelist_t *list = make(ORV_FREELIST_FLAG_NO_GROW, 16, 2, 2);
    ASSERT_NE(list, nullptr);
    void *a = orv_freelist_get(list), *b = orv_freelist_get(list);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(orv_freelist_get(list), nullptr);
    EXPECT_EQ(list->stats.get_fail, 1u);
    EXPECT_EQ(list->stats.alloc, 2u);
    orv_freelist_put(list, a);
    orv_freelist_put(list, b);
    // Zero bytes asks for everything that can be released. The items here lie in the slab, so
    // nothing is given back and both stay on the list.
    EXPECT_EQ(list->release_proc(list, 0, 0, ORV_FILE_LINE), 0u);
    EXPECT_EQ(list->items, 2u);

    /* All or none: three asked of two. */
    EXPECT_EQ(orv_freelist_get_list(list, 3), nullptr);
    EXPECT_EQ(list->items, 2u);
    EXPECT_EQ(orv_freelist_get_list(list, 0), nullptr);
    void *chain = orv_freelist_get_list(list, 2);
    ASSERT_NE(chain, nullptr);
    // The items of a chain are linked through their link words. The last one ends in null, so a
    // chain of two gives one successor and then nothing.
    void *second = orv_freelist_chain_next(list, chain);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(orv_freelist_chain_next(list, second), nullptr);
    orv_freelist_put_list(list, chain);
    EXPECT_EQ(list->items, 2u);
    // A failed get counts in both get and get_fail, so the difference is the number of items
    // really handed out: two single ones and a chain of two, matched by four puts.
    EXPECT_EQ(list->stats.get - list->stats.get_fail, list->stats.put);
}

// Shared with the two callbacks below through the rock pointer. refuse_at is the zero-based index
// of the init call to refuse; -1 matches no call because inits counts up from 0.
struct init_counts {
    int inits = 0, cleans = 0, refuse_at = -1;
};

orv_status_t counting_init(void *item, void *rock)
{
    auto *c = (init_counts *)rock;
    // The comparison uses the count before the increment, and a refused call is counted too. With
    // refuse_at at 2 the third call fails and inits is then 3, so tests subtract refusals when
    // they compare inits with cleans.
    if (c->inits++ == c->refuse_at)
        return ORV_E_INVAL;
    memset(item, 0xab, 8);
    return ORV_OK;
}

void counting_clean(void *, void *rock) { ((init_counts *)rock)->cleans++; }

TEST_F(Freelist, InitAndCleanFrameEveryItemsLife)
{
    init_counts counts;
    // The link word is at offset 8, clear of the first 8 bytes that the init procedure fills.
    orv_freelist_t *list = make(0, 32, 4, 3, counting_init, counting_clean, &counts, 8);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(counts.inits, 3);
    void *items[5];
    for (auto &item : items)
        item = orv_freelist_get(list);
    // Three calls came from building the slab, two more from the gets that had to grow. Getting
    // the slab items again does not initialise them again.
    EXPECT_EQ(counts.inits, 5);
    for (auto &item : items)
        orv_freelist_put(list, item);
    /* Cap 4: one unslabbed item cached, one freed (and cleaned). */
    EXPECT_EQ(counts.cleans, 1);
    // Destroyed here and not in TearDown, because the clean calls write to counts, a local of this
    // test. The four cached items, three in the slab and one outside it, add to the one cleaned
    // before and give five.
    destroy(list);
    EXPECT_EQ(counts.cleans, 5);
}

TEST_F(Freelist, RefusedSlabItemLeavesTheFreelistWithoutSlab)
{
    init_counts counts;
    // The third of four slab items is refused. The two already built are cleaned, and the whole
    // slab goes back, which counts as four frees.
    counts.refuse_at = 2;
    orv_freelist_t *list = make(0, 32, 4, 4, counting_init, counting_clean, &counts);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->slab, nullptr);
    EXPECT_EQ(list->stats.init_fail, 1u);
    EXPECT_EQ(list->stats.free, 4u);
    EXPECT_EQ(counts.cleans, 2);
    EXPECT_EQ(list->items, 0u);

    // The same refusal with growth forbidden: without a slab such a list could never hand out an
    // item, so creation itself fails. The list above survives because it can still grow.
    counts = init_counts{};
    counts.refuse_at = 0;
    orv_freelist_t *none = nullptr;
    EXPECT_EQ(orv_freelist_create(ORV_FREELIST_FLAG_NO_GROW, 32, 4, 4, MAIN, counting_init, counting_clean, &counts,
                                  0, &none),
              ORV_E_NOMEM);
    EXPECT_EQ(none, nullptr);
}

/* An item refused by its initialiser after the freelist was created: the
 * memory taken for it goes back and the caller learns of the failure; the
 * freelist stays usable. */
TEST_F(Freelist, RefusedInitialiserGivesTheMemoryBack)
{
    const struct {
        const char *what;
        bool caching;
    } cases[] = {{"caching on", true}, {"caching off", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.caching)
            restart_freelists(ORV_FALSE);
        init_counts counts;
        orv_freelist_t *list = make(0, 32, 4, 0, counting_init, counting_clean, &counts);
        ASSERT_NE(list, nullptr);
        const orv_int64_t charged = orv_mem_get_allocated_real();
        // A copy of the counters, so that the checks below see only what the refused get changes.
        const orv_freelist_perf_stats_t before = list->stats;

        // Counts the refused init calls. They are part of counts.inits but have no matching clean.
        int refused = 1;
        /* A get that must grow. */
        counts.refuse_at = counts.inits;
        EXPECT_EQ(orv_freelist_get(list), nullptr);
        EXPECT_EQ(orv_mem_get_allocated_real(), charged);
        EXPECT_EQ(list->stats.get_fail - before.get_fail, 1u);
        EXPECT_EQ(list->stats.outstanding, before.outstanding);
        // The two modes keep different books. With caching on, the refusal appears as one init
        // failure and one free; with it off, the item taken for the caller must no longer count as
        // outstanding.
        if (c.caching) {
            EXPECT_EQ(list->stats.init_fail - before.init_fail, 1u);
            EXPECT_EQ(list->stats.free - before.free, 1u);
        } else {
            EXPECT_EQ(list->outstanding_no_cache_item, 0u);
        }
        // No further call is refused, since inits has moved past refuse_at. This proves that the
        // list can still grow after the failure.
        void *item = orv_freelist_get(list);
        EXPECT_NE(item, nullptr);
        orv_freelist_put(list, item);

        /* A slab built by a parameter update. */
        if (c.caching) {
            const orv_uint64_t in_slabs = orv_freelist_mem_in_slabs.load();
            const orv_int64_t charged_now = orv_mem_get_allocated_real();
            // Skips one call, so the first of the three slab items is built and the second
            // refused. The update then has both a built item to clean and a slab to return.
            counts.refuse_at = counts.inits + 1;
            refused++;
            orv_freelist_params_t params = {4, 3, 0};
            EXPECT_EQ(orv_freelist_params_update(list, &params), ORV_E_NOMEM_NO_RECLAIM);
            EXPECT_EQ(list->slab, nullptr);
            EXPECT_EQ(list->slab_items, 0u);
            EXPECT_EQ(orv_freelist_mem_in_slabs.load(), in_slabs);
            EXPECT_EQ(orv_mem_get_allocated_real(), charged_now);
        }
        // Brings in the clean calls for what is still cached. With caching on, four init calls
        // less two refusals leave two cleans: the first slab item and the cached one. This also
        // removes the list before the module is restarted.
        destroy(list);
        EXPECT_EQ(counts.inits - refused, counts.cleans) << "every item that was initialised is cleaned";
        if (!c.caching)
            restart_freelists(ORV_TRUE);
    }
}

// Creation allocates the record first and the slab second, so the number given to each failure
// object selects which of them fails. Each object has its own block, so that one injected failure
// does not reach into the next case.
TEST_F(Freelist, FailedAllocationsDuringCreation)
{
    orv_int64_t charged = orv_mem_get_allocated_real();
    orv_freelist_t *list = (orv_freelist_t *)1;
    {
        orv_test_mem_fail_at fail(1); /* the record */
        EXPECT_EQ(orv_freelist_create(0, 16, 4, 4, MAIN, nullptr, nullptr, nullptr, 0, &list), ORV_E_NOMEM);
        EXPECT_EQ(list, nullptr);
    }
    {
        orv_test_mem_fail_at fail(2); /* the slab, not retried */
        list = make(0, 16, 4, 4);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->slab, nullptr);
        // Counts the items the slab would have held, not the one failed call. The list is still
        // created, because it can take its items from the allocator one by one.
        EXPECT_EQ(list->stats.alloc_fail, 4u);
        destroy(list);
    }
    {
        orv_test_mem_fail_at fail(2); /* the slab, retried once */
        list = make(ORV_FREELIST_FLAG_SLAB_RETRY, 16, 4, 4);
        ASSERT_NE(list, nullptr);
        EXPECT_NE(list->slab, nullptr);
        EXPECT_EQ(list->stats.alloc_fail, 4u);
        // Three calls: the record, the slab that failed and the slab again.
        EXPECT_EQ(fail.calls(), 3u);
        destroy(list);
    }
    {
        orv_test_mem_fail_at fail(2); /* NO_GROW without its slab: refused */
        EXPECT_EQ(orv_freelist_create(ORV_FREELIST_FLAG_NO_GROW, 16, 4, 4, MAIN, nullptr, nullptr, nullptr, 0, &list),
                  ORV_E_NOMEM);
    }
    EXPECT_EQ(orv_mem_get_allocated_real(), charged);
}

TEST_F(Freelist, ReleaseGivesCachedNonSlabItemsBack)
{
    orv_freelist_t *list = make(0, 64, 100, 2);
    ASSERT_NE(list, nullptr);
    std::vector<void *> items;
    // Seven items from a slab of two leave five that came from the allocator, and these are the
    // only ones that release can give back.
    for (int i = 0; i < 7; i++)
        items.push_back(orv_freelist_get(list));
    for (void *item : items)
        orv_freelist_put(list, item);
    settle(list);
    EXPECT_EQ(list->unslabbed_items, 5u);
    // Whole items are released until the request is covered: one item of 64 bytes is less than
    // 100, two make 128. The next call asks for 0 bytes, which means all that is left, 3 * 64 =
    // 192.
    EXPECT_EQ(list->release_proc(list, 0, 100, ORV_FILE_LINE), 128u);
    EXPECT_EQ(list->unslabbed_items, 3u);
    EXPECT_EQ(list->release_proc(list, 0, 0, ORV_FILE_LINE), 192u);
    EXPECT_EQ(list->unslabbed_items, 0u);
    EXPECT_EQ(list->items, 2u); /* the slab stays */
    EXPECT_EQ(list->stats.release, 5u);
}

/* Three freelists with cached holder items, in global order 48, 96, 128. */
class FreelistReclaim : public Freelist {
protected:
    // Leaves each list with three allocated items on its shared list and none in a slab, so each
    // test starts at 3, 3, 3. All three items are taken before the first goes back; otherwise one
    // item would be used three times.
    void SetUp() override
    {
        for (size_t size : {48, 96, 128}) {
            orv_freelist_t *list = make(0, size, 10, 0);
            ASSERT_NE(list, nullptr);
            void *items[3];
            for (auto &item : items)
                item = orv_freelist_get(list);
            for (auto &item : items)
                orv_freelist_put(list, item);
            // Reclaim and the checks work on the shared lists, so the items must not stay in this
            // thread's cache.
            settle(list);
            ASSERT_EQ(list->unslabbed_items, 3u);
            by_size.push_back(list);
        }
    }
    // Counts in the order 48, 96, 128, read from the shared lists.
    std::vector<size_t> cached() const
    {
        std::vector<size_t> v;
        for (auto *list : by_size)
            v.push_back(list->unslabbed_items);
        return v;
    }
    std::vector<orv_freelist_t *> by_size;
};

TEST_F(FreelistReclaim, FirstTryTakesOneItemOfTheBestFit)
{
    EXPECT_EQ(orv_generic_freelist_reclaim_mem(nullptr, 96, 1), 96u);
    EXPECT_EQ(cached(), (std::vector<size_t>{3, 2, 3}));
    // The smallest item size that covers the request is chosen. 100 bytes no longer fit into 96,
    // so one item of 128 goes and the list of 96 is left alone.
    EXPECT_EQ(orv_generic_freelist_reclaim_mem(nullptr, 100, 1), 128u);
    EXPECT_EQ(cached(), (std::vector<size_t>{3, 2, 2}));
    EXPECT_EQ(by_size[2]->stats.release, 1u);
}

TEST_F(FreelistReclaim, NoFitFallsBackToRoundRobin)
{
    /* 200 bytes: no single item is large enough; the walk releases from
     * freelists until 200 are covered. */
    size_t freed = orv_generic_freelist_reclaim_mem(nullptr, 200, 1);
    // Which lists the walk takes from depends on where it starts, so only the total is checked: at
    // least 200 bytes freed and fewer than the nine items there were before.
    EXPECT_GE(freed, 200u);
    size_t left = 0;
    for (size_t n : cached())
        left += n;
    EXPECT_LT(left, 9u);
    /* Another walk goes on from the cursor and eventually empties all. */
    orv_generic_freelist_reclaim_mem(nullptr, 0, 1);
    EXPECT_EQ(cached(), (std::vector<size_t>{0, 0, 0}));
}

/* Once a reclaim-all has ended a freelist caches as much as before it:
 * more items than its capped count come back to it and stay. */
TEST_F(FreelistReclaim, FreelistsGrowAgainAfterTheReclaimAllEnds)
{
    orv_freelist_t *list = by_size[0];
    // At try 2 this pass frees nothing itself, hence the 0. It lowers the limit of each list
    // instead.
    EXPECT_EQ(orv_generic_freelist_reclaim_mem(nullptr, 0, 2), 0u);
    // One item goes out and back while the limit is lowered, so this thread's cache has already
    // worked under it when it is lifted again.
    void *one = orv_freelist_get(list);
    orv_freelist_put(list, one);
    settle(list);
    // The caller takes the global lock for this call, as in the other tests that end a
    // reclaim-all.
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    orv_generic_freelist_reclaim_all_done();
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    void *items[8];
    for (auto &item : items)
        item = orv_freelist_get(list);
    for (auto &item : items)
        orv_freelist_put(list, item);
    settle(list);
    // Eight items fit below the restored cap of 10, so each one must be cached. A limit left over
    // from the reclaim-all would have freed some of them.
    EXPECT_EQ(list->unslabbed_items, 8u);
}

TEST_F(FreelistReclaim, UnconditionalPassCapsFreelistsUntilTheReclaimAllEnds)
{
    EXPECT_EQ(orv_generic_freelist_reclaim_mem(nullptr, 0, 2), 0u);
    for (auto *list : by_size) {
        EXPECT_TRUE(list->flags & ORV_FREELIST_STATE_CAPPED);
        // The limit drops to the number of slab items, which is 0 for these lists. The list
        // created below has a slab of one, so its limit becomes 1.
        EXPECT_EQ(list->max_items_allowed_cur, 0u);
    }
    /* Created during the reclaim-all: capped as well. */
    orv_freelist_t *late = make(0, 16, 5, 1);
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->flags & ORV_FREELIST_STATE_CAPPED);
    EXPECT_EQ(late->max_items_allowed_cur, 1u);
    /* A capped freelist frees what it cannot cache. */
    void *item = orv_freelist_get(by_size[0]);
    orv_freelist_put(by_size[0], item);
    EXPECT_EQ(by_size[0]->unslabbed_items, 2u);

    orv_spinlock_lock(&orv_freelist_global_spinlock);
    orv_generic_freelist_reclaim_all_done();
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    for (auto *list : by_size) {
        EXPECT_FALSE(list->flags & ORV_FREELIST_STATE_CAPPED);
        EXPECT_EQ(list->max_items_allowed_cur, 10u);
    }
    EXPECT_EQ(late->max_items_allowed_cur, 5u);
}

TEST_F(FreelistReclaim, MemoryModulePassReachesTheFreelists)
{
    /* The module's own callback is registered at start: a pass at try 1
     * for 96 bytes lands on the 96-byte freelist. */
    EXPECT_EQ(orv_mem_reclaim_memory_ret(96, 1), 96u);
    EXPECT_EQ(cached(), (std::vector<size_t>{3, 2, 3}));
}

/* Per-thread caches in front of the lists: what any thread did is in the
 * exported statistics, exactly, and what the caches hold never passes the
 * cap, also after the cap was lowered while they held items. */
TEST_F(Freelist, ThreadCachesAddUpWhenReadAndKeepToTheCap)
{
    orv_freelist_t *list = make(0, 24, 20, 4);
    ASSERT_NE(list, nullptr);
    // Each thread holds 12 items at a time, so all four together can have up to 48 out against a
    // cap of 20. This forces both allocations and frees.
    constexpr int threads = 4, rounds = 50, held = 12;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([list] {
            for (int r = 0; r < rounds; r++) {
                void *items[held];
                for (auto &item : items)
                    item = orv_freelist_get(list);
                for (auto &item : items)
                    orv_freelist_put(list, item);
            }
        });
    for (auto &w : workers)
        w.join();
    orv_freelist_perf_stats_t st;
    orv_freelist_stats_export(list, &st);
    // 4 threads * 50 rounds * 12 items make 2400 gets, and none may be lost in a cache.
    EXPECT_EQ(st.get, (orv_uint64_t)(threads * rounds * held));
    EXPECT_EQ(st.put, st.get);
    EXPECT_EQ(st.outstanding, 0u);
    // The peak depends on how the threads overlap. It is at least the 12 of one thread and at most
    // the 48 of all four.
    EXPECT_GE(st.max_outstanding, (orv_uint64_t)held);
    EXPECT_LE(st.max_outstanding, (orv_uint64_t)(threads * held));
    EXPECT_LE(st.cur_items, 20u);
    // Every item that was allocated and not freed is either cached or in use. Slab items count as
    // allocated, so the balance holds with them too.
    EXPECT_EQ(st.alloc - st.free, st.cur_items + st.outstanding);
    /* The threads have ended: their caches went back to the shared lists. */
    EXPECT_EQ(list->stats.get, st.get);
    EXPECT_EQ(list->stats.cur_items, st.cur_items);

    /* One thread fills its cache; the cap drops to the slab (4); at its
     * next call the cache gives back what no longer fits. */
    std::thread([list] {
        void *items[10];
        for (auto &item : items)
            item = orv_freelist_get(list);
        for (auto &item : items)
            orv_freelist_put(list, item);
        // The second value equals the existing slab of 4. Asking for another slab size would be
        // refused, as ParameterUpdates shows.
        orv_freelist_params_t params = {4, 4, 0};
        EXPECT_EQ(orv_freelist_params_update(list, &params), ORV_OK);
        // The update itself leaves the cache alone; this get and put is the next call, in which
        // the thread's cache notices the lower cap.
        orv_freelist_put(list, orv_freelist_get(list));
        orv_freelist_perf_stats_t after;
        orv_freelist_stats_export(list, &after);
        EXPECT_LE(after.cur_items, 4u);
        EXPECT_EQ(after.alloc - after.free, after.cur_items + after.outstanding);
    }).join();
}

/* One thread's history: the high-water marks are exact with the cache in
 * front. */
TEST_F(Freelist, ThreadCacheKeepsTheMarksOfOneThreadExact)
{
    orv_freelist_t *list = make(0, 16, 64, 0);
    ASSERT_NE(list, nullptr);
    std::vector<void *> items;
    // The batch of 9 takes the 5 cached items and allocates 4 more, so both peaks are 9. The later
    // batch of 2 must not lower them, and the cap of 64 is never reached. The gets add up to 5 + 3
    // + 9 + 2 = 19.
    for (int n : {5, 3, 9, 2}) {
        for (int i = 0; i < n; i++)
            items.push_back(orv_freelist_get(list));
        for (void *item : items)
            orv_freelist_put(list, item);
        items.clear();
    }
    orv_freelist_perf_stats_t st;
    orv_freelist_stats_export(list, &st);
    EXPECT_EQ(st.max_outstanding, 9u);
    EXPECT_EQ(st.max_items, 9u);
    EXPECT_EQ(st.cur_items, 9u);
    EXPECT_EQ(st.get, 19u);
}

TEST_F(Freelist, DestroyWithItemsOutLogsTheLeak)
{
    orv_freelist_t *list = make(0, 16, 4, 0);
    ASSERT_NE(list, nullptr);
    void *item = orv_freelist_get(list);
    orv_uint64_t before = orv_freelist_outstanding_at_destroy;
    std::string out = orv_test_logged([&] { destroy(list); });
    EXPECT_NE(out.find("leaks detected in freelist"), std::string::npos) << out;
    EXPECT_EQ(orv_freelist_outstanding_at_destroy - before, 1u);
    // The counter belongs to the whole module, so the deliberate leak is taken out again.
    orv_freelist_outstanding_at_destroy = before;
    // Destroying the list does not free an item that is still out. It remains the test's own and
    // goes back to the pool with its size of 16 bytes.
    orv_free(item, 16, MAIN);
}

TEST_F(Freelist, ParameterUpdates)
{
    orv_freelist_t *list = make(0, 16, 8, 0);
    ASSERT_NE(list, nullptr);
    std::vector<void *> items;
    for (int i = 0; i < 6; i++)
        items.push_back(orv_freelist_get(list));
    for (void *item : items)
        orv_freelist_put(list, item);
    settle(list);
    EXPECT_EQ(list->items, 6u);

    // The fields are the maximum, the initial items and the flags. A maximum of 2 frees four of
    // the six cached items. The slab of 4 is larger than this maximum, so the maximum reads back
    // as 4.
    orv_freelist_params_t params = {2, 4, 0};
    EXPECT_EQ(orv_freelist_params_update(list, &params), ORV_OK);
    /* Dropped to the new cap, then a slab of 4 built. */
    EXPECT_EQ(list->unslabbed_items, 2u);
    EXPECT_EQ(list->slab_items, 4u);
    orv_freelist_params_t got;
    orv_freelist_params_get(list, &got);
    EXPECT_EQ(got.max_items, 4u); /* raised to the slab */
    EXPECT_EQ(got.initial_items, 4u);
    EXPECT_EQ(got.flags, 0u);

    // The list already has a slab of 4, and a slab cannot be resized in place, so asking for 5 is
    // refused.
    params = {4, 5, 0};
    EXPECT_EQ(orv_freelist_params_update(list, &params), ORV_E_REINIT);
    // As at creation, demanding pinned memory is refused while asking for it where possible is
    // accepted.
    params = {4, 4, ORV_FREELIST_PARAMS_WIRE};
    EXPECT_EQ(orv_freelist_params_update(list, &params), ORV_E_NOT_IMPLEMENTED);
    params = {4, 4, ORV_FREELIST_PARAMS_WIRE_TRY};
    EXPECT_EQ(orv_freelist_params_update(list, &params), ORV_OK);
}

TEST_F(Freelist, StatisticsRecordLayoutAndExport)
{
    orv_freelist_t *list = make(0, 20, 6, 3);
    ASSERT_NE(list, nullptr);
    void *item = orv_freelist_get(list);
    orv_freelist_put(list, item);
    orv_freelist_perf_stats_t stats;
    orv_freelist_stats_export(list, &stats);
    EXPECT_EQ(stats.get, 1u);
    EXPECT_EQ(stats.put, 1u);
    EXPECT_EQ(stats.alloc, 3u);
    EXPECT_EQ(stats.max_items_allowed, 6u);
    EXPECT_EQ(stats.max_items_allowed_cur, 6u);
    EXPECT_EQ(stats.item_size, 20u);
    // Three items at the rounded size of 24 bytes, although item_size above reports the 20 that
    // was asked for.
    EXPECT_EQ(stats.slab_size, 72u);
    EXPECT_EQ(stats.slab_items, 3u);
    EXPECT_EQ(stats.flags, list->flags);

    // One byte longer than the record. It is filled with 0xee beforehand, and the last check
    // proves that marshalling stays within the 140 bytes, 17 * 8 + 4.
    orv_uint8_t wire[sizeof(orv_freelist_perf_stats_t_otw_t) + 1];
    ASSERT_EQ(sizeof(orv_freelist_perf_stats_t_otw_t), 140u);
    memset(wire, 0xee, sizeof(wire));
    orv_freelist_perf_stats_t_marshall(&stats, wire);
    /* Seventeen little-endian words, then the flags at 136..139. */
    const orv_uint8_t get_word[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(wire, get_word, 8), 0);
    const orv_uint8_t slab_size_word[8] = {72, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(wire + 15 * 8, slab_size_word, 8), 0);
    orv_uint32_t flags = list->flags;
    // Split by shifting, so the expected bytes are the same on a host of either byte order.
    const orv_uint8_t flags_le[4] = {(orv_uint8_t)flags, (orv_uint8_t)(flags >> 8), (orv_uint8_t)(flags >> 16),
                                     (orv_uint8_t)(flags >> 24)};
    EXPECT_EQ(memcmp(wire + 136, flags_le, 4), 0);
    EXPECT_EQ(wire[140], 0xee);
}

TEST_F(Freelist, CachingOffStillCounts)
{
    restart_freelists(ORV_FALSE);
    // With caching on, a list without growth and without a slab could not be created. Here it can,
    // since each get allocates and each put frees.
    orv_freelist_t *list = make(ORV_FREELIST_FLAG_NO_GROW, 16, 2, 5);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->slab, nullptr);
    void *a = orv_freelist_get(list), *b = orv_freelist_get(list);
    EXPECT_EQ(orv_freelist_get(list), nullptr); /* at most the cap outstanding */
    orv_freelist_put(list, a);
    orv_freelist_put(list, b);
    EXPECT_EQ(list->stats.get, 3u);
    EXPECT_EQ(list->stats.get_fail, 1u);
    EXPECT_EQ(list->stats.put, 2u);
    EXPECT_EQ(list->stats.alloc, 2u);
    EXPECT_EQ(list->stats.free, 2u);
    EXPECT_EQ(list->stats.cur_items, 0u);
    // Removed before the module is shut down by the restart below.
    destroy(list);

    // Called while the module is running, unlike in restart_freelists(), and this is what gets
    // logged.
    std::string out = orv_test_logged([] { orv_freelist_set_enable(ORV_TRUE); });
    EXPECT_NE(out.find("orv_freelist_set_enable() from"), std::string::npos) << out;
    restart_freelists(ORV_TRUE);
}

/* The ways an item goes back and comes out again: kept by the thread's
 * cache, or on the shared lists (flushed there, put with the lock held, or
 * a freelist without caches), slab or not. */
enum class given_back { thread_cache, flushed, lock_held, no_grow };
struct give_back_case {
    const char *name;
    given_back how;
    // With 0 the item comes from the allocator, with 4 from the slab.
    size_t initial_items;
    bool constructed; /* an init procedure stamps the items */
};
// The rows without caches have a slab because a list that may not grow is refused without one.
constexpr give_back_case give_back_cases[] = {
    {"thread cache, allocated", given_back::thread_cache, 0, false},
    {"thread cache, slab", given_back::thread_cache, 4, false},
    {"flushed, allocated", given_back::flushed, 0, false},
    {"flushed, slab", given_back::flushed, 4, false},
    {"lock held, allocated", given_back::lock_held, 0, false},
    {"lock held, slab", given_back::lock_held, 4, false},
    {"no caches, slab", given_back::no_grow, 4, false},
    {"constructed, thread cache", given_back::thread_cache, 0, true},
    {"constructed, no caches", given_back::no_grow, 4, true},
};
// The link word covers bytes 16 to 23 and the stamp bytes 40 to 47, so the two never overlap.
// Bytes remain before, between and after them for the poisoning checks.
constexpr size_t give_back_size = 48, give_back_link = 16;

/* Builds the item's last 8 bytes only: the rest is the user's. */
orv_status_t stamp_init(void *item, void *)
{
    memset((char *)item + give_back_size - 8, 0x5a, 8);
    return ORV_OK;
}

/* The stamp an init procedure wrote stays while the item is cached. */
void stamp_clean(void *item, void *rock)
{
    // Only the last byte is looked at, and damage is counted through rock, which therefore has to
    // outlive the list.
    if (((unsigned char *)item)[give_back_size - 1] != 0x5a)
        ++*(int *)rock;
}

// The list is not recorded by the fixture, so the caller destroys it. bad_stamps must stay valid
// until then, because the clean procedure writes to it for cached items as late as the destroy.
orv_freelist_t *give_back_list(const give_back_case &c, int *bad_stamps)
{
    orv_uint32_t flags = c.how == given_back::no_grow ? (orv_uint32_t)ORV_FREELIST_FLAG_NO_GROW : 0u;
    orv_freelist_init_proc_t init = c.constructed ? stamp_init : nullptr;
    orv_freelist_clean_proc_t clean = c.constructed ? stamp_clean : nullptr;
    orv_freelist_t *list = nullptr;
    EXPECT_EQ(orv_freelist_create(flags, give_back_size, 8, c.initial_items, MAIN, init, clean, bad_stamps,
                                  give_back_link, &list),
              ORV_OK);
    return list;
}

void *give_back_get(orv_freelist_t *list, given_back how)
{
    if (how != given_back::lock_held)
        return orv_freelist_get(list);
    // The list's own procedures are called directly, so the caller has to take and drop the lock
    // around them.
    list->lock_proc(list);
    void *item = list->get_proc(list, 1, ORV_TRUE, 0, ORV_FILE_LINE);
    list->unlock_proc(list);
    return item;
}

void give_back_put(orv_freelist_t *list, void *item, given_back how)
{
    if (how == given_back::lock_held) {
        list->lock_proc(list);
        list->put_proc(list, item, 1, 0, ORV_FILE_LINE);
        list->unlock_proc(list);
        return;
    }
    orv_freelist_put(list, item);
    // Moves the item on from the thread's cache to the shared lists, so the next get has to fetch
    // it from there.
    if (how == given_back::flushed)
        orv_generic_freelist_tcache_flush(list);
}

TEST_F(Freelist, AnItemGivenBackAndTakenAgainIsWholeAgain)
{
    for (const auto &c : give_back_cases) {
        SCOPED_TRACE(c.name);
        int bad_stamps = 0;
        orv_freelist_t *list = give_back_list(c, &bad_stamps);
        ASSERT_NE(list, nullptr);
        for (int round = 0; round < 3; round++) {
            auto *item = (unsigned char *)give_back_get(list, c.how);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(list->item_is_slabby_proc(list, item), c.initial_items > 0);
            // A constructed item is overwritten only up to byte 39. Its last 8 bytes hold the
            // stamp, which the user must leave as it is.
            memset(item, round, c.constructed ? give_back_size - 8 : give_back_size);
            if (c.constructed) {
                EXPECT_EQ(item[give_back_size - 1], 0x5a);
            }
            give_back_put(list, item, c.how);
            /* What the init procedure built stays readable while cached. */
            if (c.constructed) {
                // Read through a volatile pointer, so that the compiler really loads the byte from
                // the cached item.
                EXPECT_EQ(((volatile unsigned char *)item)[give_back_size - 1], 0x5a);
            }
            /* The item comes out again (a flush may reorder a cache's items
             * on their way back), whole. */
            unsigned char *taken[5];
            size_t n = 0;
            // Takes items until the wanted one appears, five at most. The test for n == 0 keeps
            // the first pass from reading before the array.
            while (n < 5 && (n == 0 || taken[n - 1] != item)) {
                taken[n] = (unsigned char *)give_back_get(list, c.how);
                ASSERT_NE(taken[n], nullptr);
                // Overwrites the link word as well, which is allowed while the item is out. A
                // later put has to write the link anew.
                memset(taken[n], 0xc3, c.constructed ? give_back_size - 8 : give_back_size);
                n++;
            }
            EXPECT_EQ(taken[n - 1], item);
            while (n > 0)
                give_back_put(list, taken[--n], c.how);
        }
        /* Chains come out and go back through the link words. */
        void *chain = orv_freelist_get_list(list, 3);
        ASSERT_NE(chain, nullptr);
        for (void *item = chain; item != nullptr; item = orv_freelist_chain_next(list, item))
            memset(item, 0x11, give_back_link);
        orv_freelist_put_list(list, chain);
        // Cleans the cached items, so damaged stamps are counted only after this call, and the
        // check has to follow it.
        orv_freelist_destroy(list);
        EXPECT_EQ(bad_stamps, 0);
    }
}

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer build poisons a cached item but for its link word and
 * what its init procedure built: a read through a pointer kept past the
 * put is reported, before the link and after it. */
TEST(FreelistDeathTest, AReadOfAGivenBackItemIsReported)
{
    orv_test_generic_freelists generic;
    orv_test_symbolizer_load(); /* each child's report symbolizes its stacks */
    for (const auto &c : give_back_cases) {
        // Three places: the first byte, byte 24 just after the link word, and byte 39, the last
        // one before the stamp.
        for (size_t at : {(size_t)0, give_back_link + sizeof(void *), give_back_size - 9}) {
            SCOPED_TRACE(std::string(c.name) + ", byte " + std::to_string(at));
            EXPECT_DEATH(
                {
                    int bad_stamps = 0;
                    orv_freelist_t *list = give_back_list(c, &bad_stamps);
                    auto *item = (volatile unsigned char *)give_back_get(list, c.how);
                    give_back_put(list, (void *)item, c.how);
                    /* The link word is the freelist's own, and readable. */
                    (void)*(void *volatile *)(item + give_back_link);
                    fprintf(stderr, "%d\n", item[at]);
                },
                "use-after-poison");
        }
    }
}
#endif

// Eight threads with up to 16 items each can have 128 out, more than the slab of 32 and the cap of
// 64. The items therefore come from the slab, the caches and the allocator in turn.
TEST(FreelistStress, ConcurrentGetPutAndAllocFree)
{
    orv_freelist_t *list = nullptr;
    ASSERT_EQ(orv_freelist_create(0, 48, 64, 32, MAIN, nullptr, nullptr, nullptr, 8, &list), ORV_OK);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            void *held[16];
            for (int round = 0; round < 2000; round++) {
                // Between 1 and 16 items, shifted by the thread number so that the threads hold
                // different amounts in the same round.
                int n = 1 + (round + t) % 16;
                for (int i = 0; i < n; i++) {
                    held[i] = orv_freelist_get(list);
                    if (held[i] == nullptr) {
                        failed = true;
                        return;
                    }
                    // Marks the item with the thread's number. If another thread were given the
                    // same item meanwhile, the last byte, checked before the put, would hold a
                    // different number.
                    memset(held[i], t, 48);
                }
                void *block = orv_malloc(24 + round % 200, MAIN);
                if (block == nullptr) {
                    failed = true;
                    return;
                }
                for (int i = 0; i < n; i++) {
                    if (((unsigned char *)held[i])[47] != t)
                        failed = true;
                    orv_freelist_put(list, held[i]);
                }
                // The size must be the one the block was allocated with, so the same expression is
                // used.
                orv_free(block, 24 + round % 200, MAIN);
                // In rounds 0, 500, 1000 and 1500 each thread also reclaims 48 bytes, the item
                // size of this list, while the others keep using it.
                if (round % 500 == 0)
                    orv_generic_freelist_reclaim_mem(nullptr, 48, 1);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(failed.load());
    /* The threads are gone, their caches not: read, they add up. */
    orv_freelist_perf_stats_t stats;
    orv_freelist_stats_export(list, &stats);
    EXPECT_EQ(stats.outstanding, 0u);
    EXPECT_EQ(stats.get, stats.put);
    EXPECT_LE(stats.cur_items, 64u);
    orv_freelist_destroy(list);
}

} // namespace orv_freelist_test

namespace orv_freelist_test {

/* Reclaim walks release cached items with the global lock dropped around
 * each free; freelists destroyed meanwhile must wait for them. */
TEST(FreelistStress, ReclaimWhileFreelistsComeAndGo)
{
    std::atomic<bool> stop{false};
    std::thread reclaimer([&] {
        while (!stop) {
            orv_generic_freelist_reclaim_mem(nullptr, 0, 1);   /* round robin, everything */
            orv_generic_freelist_reclaim_mem(nullptr, 56, 1);  /* best fit */
            // Try 2 starts a reclaim-all, which caps the lists, so new lists may be created under
            // a lowered limit.
            orv_mem_reclaim_memory_ret(4096, 2);
        }
    });
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; t++) {
        owners.emplace_back([t] {
            for (int round = 0; round < 150; round++) {
                orv_freelist_t *list = nullptr;
                // Threads 0 and 3 use items of 40 bytes, thread 1 of 48 and thread 2 of 56. The
                // slab has none, one or two items depending on the round, so most of the 24 items
                // taken are allocated and can be reclaimed.
                ASSERT_EQ(orv_freelist_create(0, 40 + 8 * (t % 3), 32, round % 3, MAIN, nullptr, nullptr, nullptr, 0,
                                              &list),
                          ORV_OK);
                void *items[24];
                for (auto &item : items)
                    item = orv_freelist_get(list);
                for (auto &item : items)
                    if (item != nullptr)
                        orv_freelist_put(list, item);
                orv_freelist_destroy(list);
            }
        });
    }
    for (auto &o : owners)
        o.join();
    // Set only after the owners have finished, so that reclaim runs for as long as lists are being
    // created and destroyed.
    stop = true;
    reclaimer.join();
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    // Ends the reclaim-all that the passes at try 2 may have left open, so that lists made by
    // later tests are not capped. It has to come after the join, since the reclaimer could
    // otherwise start another one.
    orv_generic_freelist_reclaim_all_done();
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
}

} // namespace orv_freelist_test
