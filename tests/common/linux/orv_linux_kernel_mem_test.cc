/* Kernel memory: kmalloc or vmalloc by size, masks by context, and the
 * reserve of last resort. */
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace orv_linux_kernel_mem_test {

// Allocates and frees through the kernel memory layer and watches, by the simulated kernel's
// counters and masks, which allocator served each request. When the allocators are made to fail,
// requests fall back on a reserve split into pools of fixed block sizes. The counters and the
// reserve are shared by the whole process, so tests compare differences and give back the reserve
// blocks they take. That return matters most for the test that stops the layer completely, which
// first requires a whole reserve.
constexpr orv_mem_pool_id_t MAIN = ORV_MEM_POOL_ID__ORV_MAIN;

using KernelMem = KernelLayer;

// Looks for an exact block size, not the smallest that fits; the table ends at an entry whose
// item_size is 0. Gives null when no pool has that size.
orv_linux_kernel_mem_reserve_t *pool_of(size_t item_size)
{
    for (auto *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0; pool++)
        if (pool->item_size == item_size)
            return pool;
    return nullptr;
}

// The pool's range includes start and excludes end. The size must be that of an existing pool,
// since the result of pool_of is used unchecked.
bool in_pool(const void *block, size_t item_size)
{
    auto *pool = pool_of(item_size);
    return (const char *)block >= pool->start && (const char *)block < pool->end;
}

TEST_F(KernelMem, SizeChoosesKmallocOrVmallocAndTheFreeFollows)
{
    struct {
        size_t size;
        // The border lies at 131072 bytes: that size still goes to kmalloc, one byte more to
        // vmalloc.
        bool vmalloc;
    } cases[] = {{1, false}, {131072, false}, {131073, true}, {1 << 20, true}};
    for (const auto &c : cases) {
        unsigned km = orv_sim_kernel.kmalloc_calls, vm = orv_sim_kernel.vmalloc_calls;
        unsigned kf = orv_sim_kernel.kfree_calls, vf = orv_sim_kernel.vfree_calls;
        void *block = orv_sys_malloc(c.size, MAIN);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(orv_sim_kernel.vmalloc_calls - vm, c.vmalloc ? 1u : 0u) << c.size;
        EXPECT_EQ(orv_sim_kernel.kmalloc_calls - km, c.vmalloc ? 0u : 1u) << c.size;
        if (c.vmalloc) {
            EXPECT_EQ(orv_sim_kernel.vmalloc_prot.load(), PAGE_KERNEL.pgprot);
        }
        /* The stand-in aborts on a kfree of a vmalloc block and the reverse. */
        orv_sys_free(block, c.size, MAIN);
        EXPECT_EQ(orv_sim_kernel.vfree_calls - vf, c.vmalloc ? 1u : 0u) << c.size;
        EXPECT_EQ(orv_sim_kernel.kfree_calls - kf, c.vmalloc ? 0u : 1u) << c.size;
    }
    // A request for no bytes gives null without being a failure.
    EXPECT_EQ(orv_sys_malloc(0, MAIN), nullptr);
}

TEST_F(KernelMem, MaskFollowsTheCallersContext)
{
    struct {
        int preempt;
        unsigned task_flags;
        gfp_t gfp;
    } cases[] = {
        {0, 0, 0x250},
        {0x100, 0, 0x20},        /* soft interrupt */
        {0x10000, 0, 0x20},      /* hard interrupt */
        {0x4000000, 0, 0x20},    /* NMI */
        {0x1, 0, 0x250},         /* preemption disabled only */
        {0, 0x00800000, 0x20},   /* page reclaim (PF_SWAPWRITE) */
        {0, 0x00000800, 0x250},  /* PF_MEMALLOC alone changes nothing */
    };
    for (const auto &c : cases) {
        orv_sim_set_preempt_count(c.preempt);
        current->flags = c.task_flags;
        // The two sizes lie on either side of the kmalloc limit, so each context is checked for
        // both allocators.
        for (size_t size : {64ul, 200000ul}) {
            void *block = orv_sys_malloc(size, MAIN);
            ASSERT_NE(block, nullptr);
            gfp_t seen = size > 131072 ? orv_sim_kernel.vmalloc_gfp.load() : orv_sim_kernel.kmalloc_gfp.load();
            EXPECT_EQ(seen, c.gfp) << "preempt " << c.preempt << " flags " << c.task_flags << " size " << size;
            orv_sys_free(block, size, MAIN);
        }
    }
}

TEST_F(KernelMem, FailingAllocatorFallsBackOnTheReserve)
{
    auto *p512 = pool_of(512);
    auto *p1024 = pool_of(1024);
    // These counters run on from earlier tests, so their values are kept here and only the
    // increase is checked.
    orv_uint32_t kfail = orv_linux_kernel_mem_malloc_kmalloc_fail;
    orv_uint32_t exhausted = orv_linux_kernel_mem_malloc_rsv_pool_exhausted;
    orv_uint32_t nulls = orv_linux_kernel_mem_malloc_return_null;
    orv_uint32_t used512 = p512->use_counter;
    unsigned irqsaves = orv_sim_kernel.irqsave_calls;
    orv_sim_kernel.kmalloc_fail = -1;
    orv_sim_kernel.vmalloc_fail = -1;

    void *first = orv_sys_malloc(300, MAIN);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(orv_mem_is_reserve(first));
    // 300 bytes do not fit a smaller pool than this one, so the search ends at the 512-byte
    // blocks.
    EXPECT_TRUE(in_pool(first, 512));
    EXPECT_EQ(p512->use_counter - used512, 1u);
    EXPECT_EQ(orv_linux_kernel_mem_malloc_kmalloc_fail - kfail, 1u);
    EXPECT_GT(orv_sim_kernel.irqsave_calls - irqsaves, 0u); /* the pools' lock saves interrupts */

    /* Empty the 512-byte pool: the next 300 bytes come from the 1024 pool. */
    std::vector<void *> rest;
    // A null head means that the pool has no free block left; every block taken is kept so that it
    // can be returned at the end.
    while (p512->head != nullptr)
        rest.push_back(orv_sys_malloc(300, MAIN));
    void *larger = orv_sys_malloc(300, MAIN);
    ASSERT_NE(larger, nullptr);
    EXPECT_TRUE(in_pool(larger, 1024));
    /* A request the size of a pool's blocks is served from that pool. */
    void *exact = orv_sys_malloc(1024, MAIN);
    ASSERT_NE(exact, nullptr);
    EXPECT_TRUE(in_pool(exact, 1024));
    orv_sys_free(exact, 1024, MAIN);

    /* Above the largest pool: null, counted once in each. */
    EXPECT_EQ(orv_sys_malloc(65537, MAIN), nullptr);
    EXPECT_EQ(orv_linux_kernel_mem_malloc_rsv_pool_exhausted - exhausted, 1u);
    EXPECT_EQ(orv_linux_kernel_mem_malloc_return_null - nulls, 1u);

    /* A reserve block goes back to its own pool whatever size is passed. */
    orv_sys_free(larger, 100000, MAIN);
    // A size of 100000 would otherwise suggest another origin, but the block's address decides.
    // Blocks are put back at the front, so the one freed last is the head.
    EXPECT_EQ(p1024->head, larger);
    orv_sys_free(first, 7, MAIN);
    EXPECT_EQ(p512->head, first);
    for (void *block : rest)
        orv_sys_free(block, 300, MAIN);
}

// A global, because the callout is a plain function pointer and its lambda can capture nothing.
int callouts;
TEST_F(KernelMem, CalloutRunsBeforeTheReserveIsSearched)
{
    callouts = 0;
    orv_linux_kernel_mem_set_reserve_callout([] { callouts++; });
    void *ok = orv_sys_malloc(64, MAIN);
    EXPECT_EQ(callouts, 0);
    // One failure is enough: the allocation before it succeeded without the callout, and the next
    // one has to call it once.
    orv_sim_kernel.kmalloc_fail = 1;
    void *reserve = orv_sys_malloc(64, MAIN);
    EXPECT_EQ(callouts, 1);
    EXPECT_TRUE(orv_mem_is_reserve(reserve));
    // The callout is removed again, or failing allocations in later tests would still run it.
    orv_linux_kernel_mem_set_reserve_callout(nullptr);
    orv_sys_free(reserve, 64, MAIN);
    orv_sys_free(ok, 64, MAIN);
}

TEST_F(KernelMem, FreeOfZeroBytesIsReportedAndKeepsTheBlock)
{
    void *block = orv_sys_malloc(32, MAIN);
    orv_sim_printk_clear();
    unsigned kf = orv_sim_kernel.kfree_calls;
    orv_sys_free(block, 0, MAIN);
    char line[128];
    // The expected line contains the block's address, so it has to be built at run time.
    snprintf(line, sizeof(line), "<3>orv_mem: unexpected free of 0 bytes at 0x%lx\n", (unsigned long)(uintptr_t)block);
    EXPECT_EQ(orv_sim_printk_log(), line);
    EXPECT_EQ(orv_sim_kernel.kfree_calls.load(), kf);
    // The free of 0 bytes left the block allocated, and this one with its real size releases it.
    orv_sys_free(block, 32, MAIN);
}

TEST_F(KernelMem, OnlyTheFirstStartBuildsTheReserveAndOnlyTheLastStopFreesIt)
{
    // The layer is already started, so the start below is a later one and must leave the reserve
    // as it is.
    ASSERT_GT(orv_linux_kernel_mem_init_once_use_count, 0u); /* the runtime's */
    char *buf = orv_linux_kernel_mem_reserve_buf;
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(orv_linux_kernel_mem_reserve_buf_end - buf, 2621440);
    orv_sim_kernel.kmalloc_fail = 1;
    // A reserve block stays out across the start and stop; had the buffer been replaced, the block
    // would no longer count as reserve.
    void *reserve = orv_sys_malloc(16, MAIN);
    orv_uint32_t kfail = orv_linux_kernel_mem_malloc_kmalloc_fail;
    unsigned vm = orv_sim_kernel.vmalloc_calls;

    orv_uint64_t physmem = 0;
    ASSERT_EQ(orv_sys_mem_init(&physmem), ORV_OK);
    EXPECT_EQ(physmem, orv_linux_kernel_physmem());
    // No new vmalloc shows that no second buffer was built, and the unchanged failure count that
    // the statistics were not reset.
    EXPECT_EQ(orv_sim_kernel.vmalloc_calls.load(), vm);
    EXPECT_EQ(orv_linux_kernel_mem_malloc_kmalloc_fail, kfail);
    orv_sys_mem_shutdown();
    EXPECT_EQ(orv_linux_kernel_mem_reserve_buf, buf);
    EXPECT_TRUE(orv_mem_is_reserve(reserve));
    orv_sys_free(reserve, 16, MAIN);
}

/* Every pool's blocks are home: nothing holds a reserve block. */
bool reserve_is_whole(void)
{
    // A free block holds the address of the next one in its first word; a pool is whole when its
    // chain has item_count blocks.
    for (auto *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0; pool++) {
        orv_uint32_t free_blocks = 0;
        for (void *block = pool->head; block != nullptr; block = *(void **)block)
            free_blocks++;
        if (free_blocks != pool->item_count)
            return false;
    }
    return true;
}

TEST_F(KernelMem, AfterTheLastStopAFailedAllocationFindsNoReserve)
{
    // The last stop frees the buffer, so a reserve block still in use would be left pointing into
    // freed memory.
    ASSERT_TRUE(reserve_is_whole());
    // The runtime holds starts of its own. All of them are undone here and the same number is made
    // again below, so that its later stops still match.
    const orv_uint32_t uses = orv_linux_kernel_mem_init_once_use_count;
    ASSERT_GT(uses, 0u);
    for (orv_uint32_t i = 0; i < uses; i++)
        orv_sys_mem_shutdown();
    EXPECT_EQ(orv_linux_kernel_mem_reserve_buf, nullptr);
    for (auto *pool = orv_linux_kernel_mem_reserve_table; pool->item_size != 0; pool++) {
        // The chains ran through the freed buffer, so a head left in place would let the next
        // failed allocation hand out freed memory.
        EXPECT_EQ(pool->head, nullptr) << pool->item_size;
    }
    orv_uint32_t nulls = orv_linux_kernel_mem_malloc_return_null;
    orv_sim_kernel.kmalloc_fail = 1;
    void *block = orv_sys_malloc(300, MAIN);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(orv_linux_kernel_mem_malloc_return_null - nulls, 1u);

    /* The next first start builds it whole again. */
    orv_uint64_t physmem = 0;
    for (orv_uint32_t i = 0; i < uses; i++)
        ASSERT_EQ(orv_sys_mem_init(&physmem), ORV_OK);
    EXPECT_TRUE(reserve_is_whole());
    orv_sim_kernel.kmalloc_fail = 1;
    void *reserve = orv_sys_malloc(300, MAIN);
    EXPECT_TRUE(orv_mem_is_reserve(reserve));
    orv_sys_free(reserve, 300, MAIN);
}

TEST_F(KernelMem, ShareOfPhysicalMemoryIsClamped)
{
    // 1000 pages of 4096 bytes make 4096000 bytes, the base of every share below.
    orv_sim_set_totalram_pages(1000);
    struct {
        // A max of 0 sets no upper limit. Where both limits apply the maximum wins: with a minimum
        // of 3000000 and a maximum of 1000000 the result is 1000000.
        orv_uint64_t min, max, num, den, expect;
    } cases[] = {
        {0, 0, 1, 2, 2048000},        /* half of 4096000 */
        {3000000, 0, 1, 2, 3000000},  /* raised to the minimum */
        {0, 1000000, 1, 2, 1000000},  /* lowered to the maximum */
        {0, 0, 3, 1, 12288000},
        /* The product passes 2^64 - 1: the share is still exact. */
        {0, 0, 1ull << 63, 1ull << 62, 8192000},
        {0, 0, ~0ull, ~0ull, 4096000},
        {0, 0, ~0ull, 1, ~0ull},              /* beyond 64 bits: held at the top */
        {0, 5000000, ~0ull, 1, 5000000},
        /* No share can be taken of a denominator of 0: the minimum. */
        {0, 0, 1, 0, 0},
        {3000000, 0, 1, 0, 3000000},
        {3000000, 1000000, 1, 0, 1000000},
    };
    EXPECT_EQ(orv_linux_kernel_physmem(), 4096000u);
    for (const auto &c : cases)
        EXPECT_EQ(orv_linux_kernel_physmem_pcg(c.min, c.max, c.num, c.den), c.expect) << c.num << "/" << c.den;
    orv_sim_set_totalram_pages(0);
}

TEST_F(KernelMem, WiredBlocksAlwaysComeFromKmallocAndNeverFromTheReserve)
{
    // 200000 bytes is above the size at which orv_sys_malloc turns to vmalloc, so this size tells
    // the wired path from the ordinary one. Its free takes no size.
    void *big = orv_sys_malloc_wired(200000);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(orv_mem_is_reserve(big));
    orv_sys_free_wired(big);
    orv_uint32_t nulls = orv_linux_kernel_mem_malloc_return_null;
    orv_sim_kernel.kmalloc_fail = 1;
    // An ordinary request would now be served from the reserve; a wired one gets null and is
    // counted.
    EXPECT_EQ(orv_sys_malloc_wired(64), nullptr);
    EXPECT_EQ(orv_linux_kernel_mem_malloc_return_null - nulls, 1u);
}

} // namespace orv_linux_kernel_mem_test
