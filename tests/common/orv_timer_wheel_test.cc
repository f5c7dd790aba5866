/*
 * Timer wheels: geometry, when an element is handed to the expiry
 * procedure (stepping second by second and jumping), removal, long idle
 * gaps, the advance notice, iteration and restart. The wheel reads the
 * hand-driven clock, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <stddef.h>

#include <vector>

#include "common/orv_error.h"
#include "common/orv_timer_wheel.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/support/orv_test_log.h"

namespace {

struct tw_item {
    int id;
    orv_timer_wheel_elem_t twe;
};

struct tw_fired {
    int id;
    orv_timespec_sec_t at;
};

std::vector<tw_fired> *fired_sink;

void tw_collect(orv_timer_wheel_t *tw, const orv_timespec_t *cur_time, void *twe_list)
{
    for (void *item = twe_list; item != nullptr;) {
        auto *it = (tw_item *)item;
        void *next = it->twe.list_elem.next;
        EXPECT_NE(it->twe.cur_list, nullptr) << "a handed-over element still names its bucket";
        it->twe.cur_list = nullptr;
        it->twe.list_elem.next = it->twe.list_elem.prev = nullptr;
        fired_sink->push_back({it->id, cur_time->ts_sec});
        item = next;
    }
    (void)tw;
}

constexpr orv_timespec_sec_t kStart = 1000000;

class TimerWheelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fired_sink = &fired;
        make(1, 64, 2048, 10, 0);
    }
    void TearDown() override
    {
        if (tw != nullptr)
            destroy();
        fired_sink = nullptr;
    }
    void make(orv_timespec_sec_t g1, orv_timespec_sec_t g2, orv_timespec_sec_t g3, orv_uint32_t nb3,
              orv_timespec_sec_t notice, orv_timespec_sec_t start = kStart)
    {
        if (tw != nullptr)
            destroy();
        clock.set(start);
        ASSERT_EQ(orv_timer_wheel_create(offsetof(tw_item, twe), g1, g2, g3, nb3, notice, tw_collect, nullptr, &tw),
                  ORV_OK);
    }
    void destroy()
    {
        orv_timer_wheel_destroy(tw);
        tw = nullptr;
    }
    void insert(tw_item *it, orv_timespec_sec_t sec)
    {
        it->twe.timeout_time_sec = sec;
        orv_timer_wheel_insert(tw, &it->twe);
    }
    void run_to(orv_timespec_sec_t sec, orv_timespec_nsec_t nsec = 0)
    {
        orv_timespec_t t = {sec, nsec};
        orv_timer_wheel_run_no_gettime(tw, &t);
    }

    orv_fake_clock clock{kStart};
    orv_timer_wheel_t *tw = nullptr;
    std::vector<tw_fired> fired;
};

TEST_F(TimerWheelTest, BucketCountsFollowGranularities)
{
    struct {
        orv_timespec_sec_t g1, g2, g3;
        orv_uint32_t nb3;
        orv_uint32_t b1, b2, b3, shift2, shift3;
    } cases[] = {
        {1, 64, 2048, 10, 128, 64, 16, 6, 11},  /* the timeout engine's wheel */
        {1, 256, 4096, 10, 512, 32, 16, 8, 12}, /* the rpc runtime's wheels */
        {1, 2, 4, 0, 8, 4, 1, 1, 2},            /* exact powers round up: above 4 is 8; 0 gives 1 */
    };
    for (const auto &c : cases) {
        make(c.g1, c.g2, c.g3, c.nb3, 0);
        EXPECT_EQ(tw->num_buckets[0], c.b1) << c.g2;
        EXPECT_EQ(tw->num_buckets[1], c.b2) << c.g2;
        EXPECT_EQ(tw->num_buckets[2], c.b3) << c.g2;
        EXPECT_EQ(tw->bucket_shift_2, c.shift2);
        EXPECT_EQ(tw->bucket_shift_3, c.shift3);
        EXPECT_EQ(tw->next_bucket_time_1, kStart + c.g1);
        EXPECT_EQ(tw->next_bucket_time_2, kStart + c.g2);
        EXPECT_EQ(tw->next_bucket_time_3, kStart + c.g3);
        EXPECT_EQ(tw->num_timers, 0u);
    }
}

/* Every element of second S must come out at the first advance at or
 * after S + 1; one already in the past at the first step. Covers all three
 * levels, their boundaries and times beyond the third level's span. */
TEST_F(TimerWheelTest, ElementFiresAtFirstAdvanceAfterItsSecond)
{
    const long offsets[] = {-500, -1, 0, 1, 2, 63, 64, 65, 66, 127, 128, 2046, 2047, 2048, 2049, 3000, 4095,
                            4096, 32767, 32768, 40000, 70001};
    std::vector<tw_item> items(sizeof(offsets) / sizeof(offsets[0]));
    for (size_t i = 0; i < items.size(); i++) {
        items[i] = {};
        items[i].id = (int)i;
        insert(&items[i], (orv_timespec_sec_t)(kStart + offsets[i]));
    }
    EXPECT_EQ(tw->num_timers, items.size());
    run_to(kStart, 999999999);
    EXPECT_TRUE(fired.empty()) << "nothing may fire before the wheel moves past the current second";
    for (orv_timespec_sec_t s = kStart + 1; s <= kStart + 70003; s++)
        run_to(s);
    ASSERT_EQ(fired.size(), items.size());
    for (const auto &f : fired) {
        long off = offsets[f.id];
        orv_timespec_sec_t want = (orv_timespec_sec_t)(kStart + (off < 0 ? 0 : off) + 1);
        EXPECT_EQ(f.at, want) << "offset " << off;
    }
    EXPECT_EQ(tw->num_timers, 0u);
}

TEST_F(TimerWheelTest, JumpFiresEverythingDueAndNothingElse)
{
    tw_item a{1, {}}, b{2, {}}, c{3, {}};
    insert(&a, kStart + 3000); /* starts on level 3 */
    insert(&b, kStart + 100);  /* level 2 */
    insert(&c, kStart + 3001);
    run_to(kStart + 3000);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].id, 2);
    run_to(kStart + 3001);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].id, 1);
    run_to(kStart + 3002);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2].id, 3);
}

TEST_F(TimerWheelTest, RemovedElementNeverFiresAndSecondRemoveIsNotFound)
{
    tw_item a{1, {}}, b{2, {}};
    insert(&a, kStart + 5);
    insert(&b, kStart + 5);
    EXPECT_EQ(orv_timer_wheel_remove(tw, &a.twe), ORV_OK);
    EXPECT_EQ(a.twe.cur_list, nullptr);
    EXPECT_EQ(orv_timer_wheel_remove(tw, &a.twe), ORV_E_NOT_FOUND);
    EXPECT_EQ(tw->num_timers, 1u);
    run_to(kStart + 10);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].id, 2);
    /* A handed-over element whose bucket was cleared can go in again. */
    insert(&b, kStart + 12);
    run_to(kStart + 13);
    EXPECT_EQ(fired.size(), 2u);
}

/* Unlinking from every position of one bucket (head, middle, tail, the
 * only element) keeps the rest linked in order both ways and the counts
 * right. */
TEST_F(TimerWheelTest, RemoveFromAnyPositionOfABucket)
{
    struct {
        int count, victim; /* elements in one bucket; the one removed (0 = inserted first) */
    } cases[] = {{3, 2}, {3, 1}, {3, 0}, {1, 0}};
    for (const auto &c : cases) {
        make(1, 64, 2048, 10, 0);
        std::vector<tw_item> items(c.count);
        for (int i = 0; i < c.count; i++) {
            items[i] = {i, {}};
            insert(&items[i], kStart + 7); /* each goes in at the head */
        }
        orv_list_dl_holder_t *bucket = items[0].twe.cur_list;
        ASSERT_EQ(orv_timer_wheel_remove(tw, &items[c.victim].twe), ORV_OK);
        EXPECT_EQ(items[c.victim].twe.list_elem.next, nullptr);
        EXPECT_EQ(items[c.victim].twe.list_elem.prev, nullptr);
        EXPECT_EQ(bucket->count, (orv_uint32_t)c.count - 1) << c.count << "/" << c.victim;
        EXPECT_EQ(tw->num_timers, (orv_uint32_t)c.count - 1);
        std::vector<int> forward, backward, want;
        for (void *it = bucket->head; it != nullptr; it = ((tw_item *)it)->twe.list_elem.next)
            forward.push_back(((tw_item *)it)->id);
        for (void *it = bucket->tail; it != nullptr; it = ((tw_item *)it)->twe.list_elem.prev)
            backward.insert(backward.begin(), ((tw_item *)it)->id);
        for (int i = c.count - 1; i >= 0; i--)
            if (i != c.victim)
                want.push_back(i);
        EXPECT_EQ(forward, want) << c.count << "/" << c.victim;
        EXPECT_EQ(backward, want) << c.count << "/" << c.victim;
        for (auto &it : items)
            if (it.twe.cur_list != nullptr)
                orv_timer_wheel_remove(tw, &it.twe);
    }
}

TEST_F(TimerWheelTest, IdleGapOnlyMovesCursorsAndTimes)
{
    run_to(kStart + 1000000);
    EXPECT_GT(tw->next_bucket_time_1, kStart + 1000000);
    EXPECT_LE(tw->next_bucket_time_1, kStart + 1000000 + 1);
    EXPECT_GT(tw->next_bucket_time_2, kStart + 1000000);
    EXPECT_GT(tw->next_bucket_time_3, kStart + 1000000);
    /* Placement after the gap is as good as on a new wheel. */
    tw_item a{1, {}}, b{2, {}};
    insert(&a, kStart + 1000000 + 70);
    insert(&b, kStart + 1000000 + 5000);
    for (orv_timespec_sec_t s = kStart + 1000001; s <= kStart + 1005002; s++)
        run_to(s);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].at, kStart + 1000000 + 71);
    EXPECT_EQ(fired[1].at, kStart + 1000000 + 5001);
}

TEST_F(TimerWheelTest, AdvanceNoticeFiresEarly)
{
    make(1, 64, 2048, 10, 5);
    tw_item a{1, {}}, b{2, {}};
    insert(&a, kStart + 100);
    insert(&b, kStart + 3); /* within the notice: due at once */
    for (orv_timespec_sec_t s = kStart + 1; s <= kStart + 100; s++)
        run_to(s);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].id, 2);
    EXPECT_EQ(fired[0].at, kStart + 1);
    EXPECT_EQ(fired[1].at, kStart + 96);
}

TEST_F(TimerWheelTest, IteratorVisitsEveryNonEmptyBucketOnce)
{
    tw_item items[4] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
    insert(&items[0], kStart);        /* level 1, cursor bucket */
    insert(&items[1], kStart + 10);   /* level 1 */
    insert(&items[2], kStart + 500);  /* level 2 */
    insert(&items[3], kStart + 5000); /* level 3 */
    orv_timer_wheel_iter_t twi = {0, 0};
    std::vector<int> seen;
    for (void *it; (it = orv_timer_wheel_iter_next_bucket(tw, &twi)) != nullptr;)
        seen.push_back(((tw_item *)it)->id);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    for (auto &it : items)
        EXPECT_EQ(orv_timer_wheel_remove(tw, &it.twe), ORV_OK);
}

TEST_F(TimerWheelTest, RestartOfEmptyWheelStartsFromNow)
{
    run_to(kStart + 300);
    clock.set(kStart + 777);
    orv_timer_wheel_restart(tw);
    EXPECT_EQ(tw->cursor[0], 0u);
    EXPECT_EQ(tw->cursor[1], 0u);
    EXPECT_EQ(tw->cursor[2], 0u);
    EXPECT_EQ(tw->next_bucket_time_1, kStart + 778);
    EXPECT_EQ(tw->next_bucket_time_2, kStart + 777 + 64);
}

/* Near the clock's end the bucket times pass its last second: every
 * element still comes out at the first advance at or after its second
 * plus one, and one of the last second (where held deadlines sit) at the
 * last instant, not before. Wheels made with a level's span, two levels'
 * or all three reaching past the end; the empty wheel's jump too. */
TEST_F(TimerWheelTest, ElementsNearTheClocksEndFireWhenDue)
{
    constexpr orv_timespec_sec_t last = 4294967295u;
    const orv_timespec_sec_t starts[] = {last - 3000, last - 1000, last - 100, last - 30, last};
    const orv_timespec_sec_t back[] = {2990, 2500, 900, 100, 64, 20, 2, 1, 0};
    for (orv_timespec_sec_t start : starts) {
        for (bool idle_first : {false, true}) {
            make(1, 64, 2048, 10, 0, start);
            fired.clear();
            orv_timespec_sec_t from = idle_first ? start + (last - start) / 2 : start;
            if (idle_first) /* the empty wheel jumps its times */
                run_to(from);
            std::vector<tw_item> items;
            for (orv_timespec_sec_t b : back)
                if (last - b >= from)
                    items.push_back({(int)b, {}});
            for (auto &it : items)
                insert(&it, last - (orv_timespec_sec_t)it.id);
            for (orv_timespec_sec_t s = from + 1; s != 0 && s <= last; s++)
                run_to(s);
            run_to(last, 999999998);
            ASSERT_EQ(fired.size(), items.size() - 1) << "start " << last - start << (idle_first ? " idle" : "");
            for (const auto &f : fired)
                EXPECT_EQ(f.at, last - (orv_timespec_sec_t)f.id + 1) << f.id << " before the end, start "
                                                                      << last - start;
            run_to(last, 999999999);
            ASSERT_EQ(fired.size(), items.size()) << "the last second's element at the last instant";
            EXPECT_EQ(fired.back().id, 0);
            EXPECT_EQ(tw->num_timers, 0u);
        }
    }
}

TEST(TimerWheelDeathTest, GranularityNotPowerOfTwoAsserts)
{
    orv_timer_wheel_t *tw = nullptr;
    EXPECT_DEATH(
        {
            orv_test_log_capture capture(true);
            orv_timer_wheel_create(0, 1, 48, 2048, 10, 0, tw_collect, nullptr, &tw);
        },
        "x & 1");
}

} // namespace
