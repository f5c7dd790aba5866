/* Kernel freelists: slab caches and memory pools, their names and
 * numbers, the generic fall-backs and the masks of a get. */
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "tests/common/linux/orv_linux_test_util.h"
#include "tests/support/orv_test_env.h"

namespace {

// Creates freelists in the module build and checks how they rest on a slab cache with a memory
// pool, or fall back to the generic form. Lists come from make, or from a direct create call
// followed by keep; both record them in lists_, which TearDown empties. Cache numbers are shared
// with whatever lists the runtime already holds, so tests compare numbers or fill up to a known
// one instead of assuming where they start. Failures are injected through the counters of
// orv_sim_kernel.
constexpr orv_mem_pool_id_t MAIN = ORV_MEM_POOL_ID__ORV_MAIN;

/* Destroys what a test made, also after a failed assertion. */
class KernelFreelist : public KernelLayer {
protected:
    // Records the list only when creation succeeded, so a failed create leaves nothing for
    // TearDown to destroy. The name is the same for every list made here, which leaves the number
    // as the only difference between their caches.
    orv_status_t make(orv_freelist_t **listp, size_t item_size = 24, orv_uint32_t flags = 0)
    {
        orv_status_t status = _orv_freelist_create(flags, item_size, 16, 0, MAIN, nullptr, nullptr, nullptr, 0,
                                                   ORV_FILE_LINE, "&probe_list", listp);
        if (status == ORV_OK)
            lists_.push_back(*listp);
        return status;
    }
    void keep(orv_freelist_t *list) { lists_.push_back(list); }
    void destroy(orv_freelist_t *list)
    {
        // The list leaves lists_ before it is destroyed, or TearDown would destroy it again. It
        // must have come from make or keep, because erasing an entry that is not found is
        // undefined.
        lists_.erase(std::find(lists_.begin(), lists_.end(), list));
        orv_freelist_destroy(list);
    }
    void TearDown() override
    {
        while (!lists_.empty())
            destroy(lists_.back());
        KernelLayer::TearDown();
    }
    static unsigned number_of(const orv_freelist_t *list)
    {
        // The cache name ends in three decimal digits, so "...007" gives 7. A generic freelist has
        // an empty name and must not be passed here.
        return (unsigned)atoi(list->slab_cache_name + strlen(list->slab_cache_name) - 3);
    }
    std::vector<orv_freelist_t *> lists_;
};

TEST_F(KernelFreelist, CacheIsNamedAfterTheFreelistWithItsNumber)
{
    /* Numbers are the lowest free ones: fill up to 6. */
    orv_freelist_t *probe = nullptr;
    ASSERT_EQ(make(&probe), ORV_OK);
    ASSERT_LE(number_of(probe), 7u) << "the runtime holds too many slab numbers for this test";
    while (number_of(probe) < 6)
        ASSERT_EQ(make(&probe), ORV_OK);
    // After the loop the last probe has number 6 or 7. With 6, the next free number is 7 already;
    // with 7, the probe itself sits on it and has to give it back.
    if (number_of(probe) == 7) { /* the runtime held 6 already */
        destroy(probe);
    }
    // The variable's name is part of the test: no name is passed to the create call, and the cache
    // is expected to be called after this variable.
    orv_freelist_t *orv_thpool_req_freelist = nullptr;
    ASSERT_EQ(orv_freelist_create(0, 40, 16, 0, MAIN, nullptr, nullptr, nullptr, 0, &orv_thpool_req_freelist),
              ORV_OK);
    keep(orv_thpool_req_freelist);
    // 23 characters of name and 37 dashes fill 60, and the three digits bring the total to 63.
    const std::string expect = "orv_thpool_req_freelist" + std::string(37, '-') + "007";
    EXPECT_EQ(orv_thpool_req_freelist->slab_cache_name, expect);
    EXPECT_TRUE(orv_sim_cache_exists(expect.c_str()));
    EXPECT_NE(orv_thpool_req_freelist->mempool, nullptr);
}

TEST_F(KernelFreelist, LongNamesAreCutAndBlanksBecomeUnderscores)
{
    orv_freelist_t *list = nullptr;
    // The leading ampersand is dropped and the blank replaced, which leaves 83 characters, well
    // above the 59 that are kept.
    const std::string name = "&a b" + std::string(80, 'x');
    ASSERT_EQ(_orv_freelist_create(0, 24, 16, 0, MAIN, nullptr, nullptr, nullptr, 0, ORV_FILE_LINE, name.c_str(),
                                   &list),
              ORV_OK);
    keep(list);
    std::string cache = list->slab_cache_name;
    EXPECT_EQ(cache.size(), 63u); /* 59 characters, a dash up to 60, three digits */
    EXPECT_EQ(cache.substr(0, 4), "a_bx");
    EXPECT_EQ(cache[59], '-');
}

TEST_F(KernelFreelist, SameNameGetsDistinctCaches)
{
    orv_freelist_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(make(&a), ORV_OK);
    ASSERT_EQ(make(&b), ORV_OK);
    EXPECT_STRNE(a->slab_cache_name, b->slab_cache_name);
    EXPECT_NE(number_of(a), number_of(b));
}

/* Every client start creates freelists; numbers of destroyed ones must
 * come back, or creation fails after about a thousand. */
TEST_F(KernelFreelist, NumbersOfDestroyedCachesComeBack)
{
    // 1500 creations exceed the thousand numbers that three digits can give, so the loop passes
    // only if destroyed lists return theirs.
    for (int i = 0; i < 1500; i++) {
        orv_freelist_t *list = nullptr;
        ASSERT_EQ(make(&list), ORV_OK) << "creation " << i;
        destroy(list);
    }
    /* A thousand alive at once is the limit (22); one destroyed frees a
     * number for the next. */
    orv_status_t status = ORV_OK;
    orv_freelist_t *list = nullptr;
    // The body is empty because make itself stores each list; the loop ends at the first failure,
    // when the numbers have run out.
    while ((status = make(&list)) == ORV_OK) {
    }
    EXPECT_EQ(status, ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(list, nullptr);
    // A list from the middle leaves a hole among the used numbers, and the next creation has to
    // find it. Its number is read before the destroy, which ends the list's life.
    orv_freelist_t *some = lists_[lists_.size() / 2];
    unsigned freed = number_of(some);
    destroy(some);
    ASSERT_EQ(make(&list), ORV_OK);
    EXPECT_EQ(number_of(list), freed);
}

TEST_F(KernelFreelist, FlagOneOrHugeItemsStayGeneric)
{
    struct {
        orv_uint32_t flags;
        size_t item_size;
        // 131072 bytes is the largest item that still gets a slab cache; one byte more, or the
        // no-grow flag at any size, gives the generic form.
        bool slab;
    } cases[] = {{0, 131072, true}, {0, 131073, false}, {ORV_FREELIST_FLAG_NO_GROW, 24, false}};
    for (const auto &c : cases) {
        orv_freelist_t *list = nullptr;
        ASSERT_EQ(_orv_freelist_create(c.flags, c.item_size, 4, c.flags ? 2 : 0, MAIN, nullptr, nullptr, nullptr, 0,
                                       ORV_FILE_LINE, "&generic", &list),
                  ORV_OK);
        keep(list);
        // The cache pointer and the cache name go together: a generic list has neither.
        EXPECT_EQ(list->slab_cache != nullptr, c.slab) << c.item_size;
        EXPECT_EQ(list->slab_cache_name[0] != '\0', c.slab) << c.item_size;
        void *item = orv_freelist_get(list);
        ASSERT_NE(item, nullptr);
        orv_freelist_put(list, item);
    }
}

TEST_F(KernelFreelist, GetInReclaimContextAsksAtomicOfPoolAndSlab)
{
    orv_freelist_t *list = nullptr;
    ASSERT_EQ(make(&list), ORV_OK);
    struct {
        unsigned task_flags;
        // In plain context the pool is asked with a mask that lacks the 0x10 bit the slab gets;
        // with PF_SWAPWRITE set on the task both see 0x20.
        gfp_t pool, slab;
    } cases[] = {{0, 0x240, 0x250}, {PF_SWAPWRITE, 0x20, 0x20}};
    for (const auto &c : cases) {
        current->flags = c.task_flags;
        void *item = orv_freelist_get(list);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(orv_sim_kernel.mempool_alloc_gfp.load(), c.pool);
        EXPECT_EQ(orv_sim_kernel.slab_alloc_gfp.load(), c.slab);
        orv_freelist_put(list, item);
    }
}

TEST_F(KernelFreelist, PoolKeepsItemsWhenTheSlabCannotGrowAndNeverWaits)
{
    orv_freelist_t *list = nullptr;
    ASSERT_EQ(make(&list), ORV_OK);
    // -1 makes every slab allocation fail until the knob is set back to 0, so the items below can
    // come only from what the pool already holds.
    orv_sim_kernel.slab_alloc_fail = -1;
    std::vector<void *> items;
    for (int i = 0; i < 100; i++) {
        items.push_back(orv_freelist_get(list));
        ASSERT_NE(items.back(), nullptr) << i;
    }
    // The pool's 100 items are out, and the 101st get returns null at once instead of sleeping
    // until one is put back.
    EXPECT_EQ(orv_freelist_get(list), nullptr);
    orv_sim_kernel.slab_alloc_fail = 0;
    /* put-list walks the chain through the link words. */
    for (size_t i = 0; i + 1 < items.size(); i++)
        *(void **)items[i] = items[i + 1];
    *(void **)items.back() = nullptr;
    // The first word of each item links to the next and the last holds null, so the head alone
    // hands back all 100.
    orv_freelist_put_list(list, items[0]);
}

// The callbacks count into globals that outlive a test, so the test sets them to 0 before it
// creates its list.
int inits, cleans;
orv_status_t count_init(void *, void *rock)
{
    (*(int *)rock)++;
    // Only the second call fails, which lets the first get succeed and the second return null.
    return ++inits == 2 ? ORV_E_INVAL : ORV_OK;
}
void count_clean(void *, void *) { cleans++; }

TEST_F(KernelFreelist, ConstructedItemsFrameEachUseAndAFailedInitGivesNull)
{
    int rock = 0;
    inits = cleans = 0;
    orv_freelist_t *list = nullptr;
    ASSERT_EQ(_orv_freelist_create(0, 24, 16, 0, MAIN, count_init, count_clean, &rock, 0, ORV_FILE_LINE, "&framed",
                                   &list),
              ORV_OK);
    keep(list);
    void *a = orv_freelist_get(list);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(orv_freelist_get(list), nullptr); /* the second init fails */
    orv_freelist_put(list, a);
    EXPECT_EQ(inits, 2);
    EXPECT_EQ(rock, 2); /* the rock reaches init */
    // One clean, for the item that was put back; the item whose init failed gets none.
    EXPECT_EQ(cleans, 1);
}

TEST_F(KernelFreelist, FailedCreationLeavesNothing)
{
    unsigned caches = orv_sim_kernel.live_caches;
    // The value 1 fails a single call. With the second knob the cache exists already when the pool
    // fails, so creation has to destroy it to bring live_caches back.
    for (auto *knob : {&orv_sim_kernel.cache_create_fail, &orv_sim_kernel.mempool_create_fail}) {
        *knob = 1;
        orv_freelist_t *list = nullptr;
        EXPECT_EQ(make(&list), ORV_E_NOMEM);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(orv_sim_kernel.live_caches.load(), caches);
    }
    /* The numbers those took are free again. */
    orv_freelist_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(make(&a), ORV_OK);
    ASSERT_EQ(make(&b), ORV_OK);
    EXPECT_EQ(number_of(b), number_of(a) + 1);
}

TEST_F(KernelFreelist, GenericFreelistGivesReserveBlocksBackAtOnce)
{
    orv_test_generic_freelists generic;
    orv_freelist_t *list = nullptr;
    ASSERT_EQ(make(&list), ORV_OK);
    ASSERT_EQ(list->slab_cache, nullptr);
    void *ordinary = orv_freelist_get(list);
    // With kmalloc failing, the next item comes from the memory reserve, while the first one is an
    // ordinary block.
    orv_sim_kernel.kmalloc_fail = -1;
    void *reserve = orv_freelist_get(list);
    orv_sim_kernel.kmalloc_fail = 0;
    ASSERT_NE(reserve, nullptr);
    EXPECT_TRUE(orv_mem_is_reserve(reserve));
    orv_freelist_put(list, reserve);
    // The reserve block counts as freed at once and is not kept as a cached item, so the scarce
    // reserve is not held by a freelist.
    EXPECT_EQ(list->stats.free, 1u);
    EXPECT_EQ(list->unslabbed_items, 0u);
    orv_freelist_put(list, ordinary);
    orv_generic_freelist_tcache_flush(list); /* this thread's cache back into the lists */
    EXPECT_EQ(list->unslabbed_items, 1u);    /* cached */
}

} // namespace
