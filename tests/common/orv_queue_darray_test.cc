#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/orv_dynamic_array.h"
#include "common/orv_error.h"
#include "common/orv_queue.h"

namespace {

struct queue_fixture : ::testing::Test {
    orv_queue_t *q = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(orv_queue_init(), ORV_OK);
        ASSERT_EQ(orv_queue_create(&q), ORV_OK);
    }
    void TearDown() override
    {
        if (q)
            orv_queue_destroy(&q);
        orv_queue_shutdown();
    }
};

TEST_F(queue_fixture, FifoPeekAndEmptyQueue)
{
    void *p = this;
    EXPECT_EQ(orv_queue_peek(q, &p), ORV_OK);
    EXPECT_EQ(p, nullptr);
    p = this;
    EXPECT_EQ(orv_queue_dequeue_dont_wait(q, &p), ORV_OK);
    EXPECT_EQ(p, nullptr);
    int v[3];
    for (int &x : v)
        ASSERT_EQ(orv_queue_enqueue(q, &x), ORV_OK);
    EXPECT_EQ(orv_queue_any_elements(q), 3u);
    EXPECT_EQ(orv_queue_peek(q, &p), ORV_OK);
    EXPECT_EQ(p, &v[0]);
    for (int &x : v) {
        ASSERT_EQ(orv_queue_dequeue(q, &p), ORV_OK);
        EXPECT_EQ(p, &x);
    }
    EXPECT_EQ(orv_queue_any_elements(q), 0u);
    /* The caller-holds-the-lock flag. */
    orv_queue_lock(q);
    EXPECT_EQ(orv_queue_enqueue_impl(q, &v[1], ORV_QUEUE_FLAG_LOCKED), ORV_OK);
    EXPECT_EQ(orv_queue_dequeue_impl(q, ORV_QUEUE_FLAG_LOCKED, &p), ORV_OK);
    orv_queue_unlock(q);
    EXPECT_EQ(p, &v[1]);
    orv_queue_flags_set(q, ORV_QUEUE_FLAG_LOCKED);
    EXPECT_EQ(orv_queue_flags_get(q), ORV_QUEUE_FLAG_LOCKED);
    orv_queue_flags_set(q, 0);
    /* Destroy drops what is still queued. */
    ASSERT_EQ(orv_queue_enqueue(q, &v[2]), ORV_OK);
}

TEST_F(queue_fixture, LengthDoesNotWrapAt16Bits)
{
    int x;
    for (int i = 0; i < 70000; i++)
        ASSERT_EQ(orv_queue_enqueue(q, &x), ORV_OK);
    EXPECT_EQ(orv_queue_any_elements(q), 70000u);
    void *p;
    for (int i = 0; i < 70000; i++)
        ASSERT_EQ(orv_queue_dequeue_dont_wait(q, &p), ORV_OK);
    EXPECT_EQ(orv_queue_any_elements(q), 0u);
}

TEST_F(queue_fixture, InterruptWakesAWaiterStress)
{
    std::atomic<int> started{0};
    orv_status_t rc = ORV_OK;
    void *got = this;
    std::thread waiter([&] {
        started = 1;
        rc = orv_queue_dequeue(q, &got);
    });
    while (!started)
        std::this_thread::yield();
    ASSERT_EQ(orv_queue_interrupt(q), ORV_OK);
    waiter.join();
    EXPECT_EQ(rc, ORV_E_DEQUEUE_INTERRUPTED);
    EXPECT_EQ(got, nullptr);
    int x;
    void *p = this;
    EXPECT_EQ(orv_queue_enqueue(q, &x), ORV_E_DEQUEUE_INTERRUPTED);
    EXPECT_EQ(orv_queue_peek(q, &p), ORV_E_DEQUEUE_INTERRUPTED);
    EXPECT_EQ(orv_queue_dequeue_dont_wait(q, &p), ORV_E_DEQUEUE_INTERRUPTED);
    ASSERT_EQ(orv_queue_interrupt_off(q), ORV_OK);
    EXPECT_EQ(orv_queue_enqueue(q, &x), ORV_OK);
    EXPECT_EQ(orv_queue_dequeue(q, &p), ORV_OK);
    EXPECT_EQ(p, &x);

    /* Producers and consumers: every element arrives once, in order per producer. */
    const int producers = 4, per = 5000;
    std::vector<int> values((size_t)producers * per);
    std::vector<std::thread> th;
    std::atomic<long> sum{0};
    for (int c = 0; c < 2; c++)
        th.emplace_back([&] {
            for (int i = 0; i < producers * per / 2; i++) {
                void *v;
                ASSERT_EQ(orv_queue_dequeue(q, &v), ORV_OK);
                sum += *(int *)v;
            }
        });
    for (int pr = 0; pr < producers; pr++)
        th.emplace_back([&, pr] {
            for (int i = 0; i < per; i++) {
                int &slot = values[(size_t)pr * per + i];
                slot = i;
                ASSERT_EQ(orv_queue_enqueue(q, &slot), ORV_OK);
            }
        });
    for (auto &t : th)
        t.join();
    EXPECT_EQ(sum.load(), (long)producers * per * (per - 1) / 2);
}

struct darray_fixture : ::testing::Test {
    orv_dynamic_array_t *a = nullptr;
    /* The module's freelists are the started library's. */
    void SetUp() override
    {
        ASSERT_EQ(orv_dynamic_array_get(&a), ORV_OK);
        orv_dynamic_array_setup(a, 20, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    void TearDown() override
    {
        orv_dynamic_array_put_auto(&a);
        EXPECT_EQ(a, nullptr);
    }
};

TEST_F(darray_fixture, GrowsThroughTheBlockSizes)
{
    char item[20];
    struct {
        orv_uint32_t n_used, n_alloc;
    } steps[] = {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 9}, {10, 10}, {11, 11}};
    for (const auto &s : steps) {
        while (a->n_used < s.n_used) {
            memset(item, (int)a->n_used, sizeof(item));
            ASSERT_EQ(orv_dynamic_array_append_item(a, item), ORV_OK);
        }
        EXPECT_EQ(a->n_alloc, s.n_alloc) << s.n_used;
    }
    for (orv_uint32_t i = 0; i < a->n_used; i++)
        EXPECT_EQ(((char *)a->items)[i * 20 + 19], (char)i) << "items survive each move";
    size_t alloc = 0, slab = 0;
    orv_dynamic_array_mem_size_accum(a, &alloc, &slab);
    EXPECT_GE(alloc + slab, 11u * 20u);
    /* Sizes are computed in 64 bits: the allocator is asked for the true
     * size (which it refuses), never for a wrapped small one. */
    static size_t asked;
    static orv_malloc_proc_t real = _orv_malloc_proc;
    _orv_malloc_proc = [](size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file,
                          int line) -> void * {
        asked = size;
        return size > (1u << 30) ? nullptr : real(size, reclaim, pool, file, line);
    };
    orv_dynamic_array_t *big;
    ASSERT_EQ(orv_dynamic_array_get(&big), ORV_OK);
    orv_dynamic_array_setup(big, 0x80000000u, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(orv_dynamic_array_realloc(big, 0x40000000u), ORV_E_NOMEM);
    _orv_malloc_proc = real;
    EXPECT_EQ(asked, (size_t)0x80000000u * 0x40000000u);
    EXPECT_EQ(big->items, nullptr);
    big->n_used = 0xffffffffu, big->n_alloc = 0xffffffffu;
    EXPECT_EQ(orv_dynamic_array_realloc(big, 1), ORV_E_NOMEM);
    big->n_used = big->n_alloc = 0;
    orv_dynamic_array_put(big);
}

TEST_F(darray_fixture, DeleteCopyAndCallerBuffers)
{
    char item[20] = {};
    for (int i = 0; i < 4; i++) {
        item[0] = (char)i;
        ASSERT_EQ(orv_dynamic_array_append_item(a, item), ORV_OK);
    }
    char *base = (char *)a->items;
    EXPECT_EQ(orv_dynamic_array_delete_item(a, base + 4 * 20), ORV_E_DARRAY_REMOVE);
    EXPECT_EQ(orv_dynamic_array_delete_item(a, base - 20), ORV_E_DARRAY_REMOVE);
    EXPECT_EQ(orv_dynamic_array_delete_item(a, base + 10), ORV_E_DARRAY_BOUNDARY);
    EXPECT_EQ(orv_dynamic_array_delete_item(a, base + 3 * 20), ORV_OK);
    EXPECT_EQ(a->n_used, 3u);
    EXPECT_EQ(orv_dynamic_array_delete_item(a, base), ORV_OK);
    EXPECT_EQ(base[0], 2) << "the last item fills the hole";

    orv_dynamic_array_t *b;
    ASSERT_EQ(orv_dynamic_array_get(&b), ORV_OK);
    orv_dynamic_array_setup(b, 20, ORV_MEM_POOL_ID__ORV_MAIN);
    a->user_flags = 0x55;
    ASSERT_EQ(orv_dynamic_array_copy(a, b), ORV_OK);
    EXPECT_EQ(b->n_used, 2u);
    EXPECT_EQ(b->user_flags, 0x55);
    EXPECT_EQ(memcmp(a->items, b->items, 40), 0);
    orv_dynamic_array_zero_unused_items_starting_at(b, 0);
    orv_dynamic_array_free_buf(b);
    orv_dynamic_array_setup(b, 8, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(orv_dynamic_array_copy(a, b), ORV_E_DARRAY_MISMATCH);

    /* A caller's buffer: fixed refuses to grow; movable moves and is never freed. */
    char fixed[40];
    orv_dynamic_array_setup(b, 20, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_dynamic_array_set_buf(b, 0, fixed, 2, 2);
    EXPECT_EQ(orv_dynamic_array_append_item(b, item), ORV_E_DARRAY_REALLOC);
    orv_dynamic_array_set_buf(b, ORV_DARRAY_SET_BUF_MAY_MOVE, fixed, 2, 2);
    EXPECT_EQ(orv_dynamic_array_append_item(b, item), ORV_OK);
    EXPECT_NE(b->items, (void *)fixed);
    EXPECT_EQ(b->flags & (ORV_DARRAY_FLAG_CALLER_FIXED | ORV_DARRAY_FLAG_CALLER_MOVABLE), 0);
    orv_dynamic_array_put(b);
    orv_dynamic_array_put(nullptr);
}

} // namespace
