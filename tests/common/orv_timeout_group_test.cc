/*
 * Timeout groups on the hand-driven clock: refusals, members within the
 * tolerance firing in one pass in expiry order, the order of equal
 * expiries, periodic members, removal and renewal, and destroy.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "common/orv_timeout_group.h"
#include "tests/common/orv_timeout_test_util.h"

namespace {

struct firing {
    int id;
    pthread_t thread;
};

class TimeoutGroupTest : public orv_timeout_engine_fixture {
protected:
    void SetUp() override
    {
        orv_timeout_engine_fixture::SetUp();
        ASSERT_EQ(orv_timeout_group_init(), ORV_OK);
        ASSERT_EQ(orv_timeout_group_create(on_timeout, on_clean, this, nullptr, orv_timespec_t{0, 50000000}, &group),
                  ORV_OK);
        created = true;
    }
    void TearDown() override
    {
        if (created)
            orv_timeout_group_destroy(&group);
        orv_timeout_group_shutdown();
        orv_timeout_engine_fixture::TearDown();
    }
    static void on_timeout(void *arg1, void *arg2)
    {
        auto *self = (TimeoutGroupTest *)arg1;
        self->waiter.notify([&] { self->fired.push_back({(int)(intptr_t)arg2, pthread_self()}); });
    }
    static void on_clean(void *arg1, void *arg2)
    {
        auto *self = (TimeoutGroupTest *)arg1;
        self->cleaned.push_back((int)(intptr_t)arg2);
    }
    orv_timeout_group_handle_t add(int id, orv_uint32_t ms, orv_timeout_group_flags_t flags = 0)
    {
        orv_timeout_group_handle_t h = 0;
        EXPECT_EQ(orv_timeout_group_add(this, (void *)(intptr_t)id, orv_timespec_t{ms / 1000, (ms % 1000) * 1000000},
                                        flags, nullptr, &group, &h),
                  ORV_OK);
        return h;
    }
    std::vector<int> fired_ids()
    {
        std::lock_guard<std::mutex> g(waiter.mutex());
        std::vector<int> ids;
        for (const auto &f : fired)
            ids.push_back(f.id);
        return ids;
    }
    bool wait_count(size_t n, int seconds = 30)
    {
        return waiter.wait([&] { return fired.size() >= n; }, seconds);
    }

    orv_timeout_group_t group;
    bool created = false;
    orv_test_waiter waiter;
    std::vector<firing> fired;
    std::vector<int> cleaned;
};

TEST_F(TimeoutGroupTest, RefusalsHaveTheirCodes)
{
    orv_timeout_group_handle_t h = 0;
    EXPECT_EQ(orv_timeout_group_add(this, nullptr, orv_timespec_t{1, 0}, 3, nullptr, &group, &h), ORV_E_INVAL);
    EXPECT_EQ(orv_timeout_group_add(this, nullptr, orv_timespec_t{1, 1000000000}, 0, nullptr, &group, &h),
              ORV_E_BAD_TIMESPEC);
    EXPECT_EQ(orv_timeout_group_renew(12345, orv_timespec_t{1, 0}, 0, &group), ORV_E_NOT_FOUND);
    EXPECT_EQ(orv_timeout_group_renew(12345, orv_timespec_t{0, 1000000000}, 0, &group), ORV_E_BAD_TIMESPEC);
    EXPECT_EQ(orv_timeout_group_remove(12345, &group), ORV_E_NOT_FOUND);
    EXPECT_EQ(orv_timeout_group_remove(0, &group), ORV_E_NOT_FOUND) << "the end sentinel is not a member";
    orv_timeout_group_destroy(&group);
    created = false;
    orv_timeout_group_shutdown();
    orv_timeout_group_t other;
    EXPECT_EQ(orv_timeout_group_create(on_timeout, nullptr, nullptr, nullptr, orv_timespec_t{0, 0}, &other),
              ORV_E_NOT_INITTED);
    EXPECT_EQ(orv_timeout_group_add(this, nullptr, orv_timespec_t{1, 0}, 0, nullptr, &group, &h), ORV_E_NOT_INITTED);
    ASSERT_EQ(orv_timeout_group_init(), ORV_OK);
}

TEST_F(TimeoutGroupTest, MembersWithinToleranceFireInOnePassInExpiryOrder)
{
    add(2, 110);
    add(1, 100);
    add(3, 300);
    advance_ms(100);
    ASSERT_TRUE(wait_count(2));
    sync_pass();
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2})) << "110 ms is within 100 ms plus the 50 ms tolerance";
    {
        std::lock_guard<std::mutex> g(waiter.mutex());
        EXPECT_TRUE(pthread_equal(fired[0].thread, fired[1].thread)) << "both in one pass";
    }
    advance_ms(200);
    ASSERT_TRUE(wait_count(3));
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2, 3}));
}

TEST_F(TimeoutGroupTest, EqualExpiriesOrderByWhereTheyMeetTheList)
{
    add(1, 1000);  /* the first member */
    add(2, 1000);  /* equal to the first: goes before it */
    add(3, 1000);  /* before that one again */
    add(10, 5000); /* equal later expiries keep the order of adding */
    add(11, 5000);
    advance_ms(1000);
    ASSERT_TRUE(wait_count(3));
    advance_ms(4000);
    ASSERT_TRUE(wait_count(5));
    EXPECT_EQ(fired_ids(), (std::vector<int>{3, 2, 1, 10, 11}));
}

TEST_F(TimeoutGroupTest, PeriodicMemberRefiresAndFiredMemberIsGone)
{
    orv_timeout_group_handle_t once = add(1, 100);
    orv_timeout_group_handle_t every = add(2, 200, ORV_TIMEOUT_GROUP_FLAG_PERIODIC);
    advance_ms(100);
    ASSERT_TRUE(wait_count(1));
    EXPECT_EQ(orv_timeout_group_remove(once, &group), ORV_E_NOT_FOUND) << "a fired member has left the group";
    /* The group procedure runs on a worker and re-arms the member from the
     * time it runs at, before it calls the member's procedure: the clock
     * moves on only once that call is seen, or the re-arm would count
     * from a later time and skip a firing. */
    for (size_t n = 2; n <= 4; n++) {
        advance_ms(200);
        ASSERT_TRUE(wait_count(n)) << "firing " << n;
    }
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(orv_timeout_group_remove(every, &group), ORV_OK);
    advance_ms(1000);
    EXPECT_EQ(fired_ids().size(), 4u);
}

/* A relative expiry whose sum with the clock passes its end stays ahead
 * of every time to come and before the end sentinel: it never fires, and
 * destroy still finds and cleans it. */
TEST_F(TimeoutGroupTest, ExpiryPastTheClocksEndNeverFiresAndIsCleaned)
{
    orv_timeout_group_handle_t h = 0;
    for (int id : {1, 2}) {
        ASSERT_EQ(orv_timeout_group_add(this, (void *)(intptr_t)id, orv_timespec_t{4294967295u, 999999999}, 0,
                                        nullptr, &group, &h),
                  ORV_OK);
    }
    advance_ms(2000);
    EXPECT_TRUE(fired_ids().empty()) << "wrapped to a time already gone";
    orv_timeout_group_destroy(&group);
    created = false;
    std::sort(cleaned.begin(), cleaned.end());
    EXPECT_EQ(cleaned, (std::vector<int>{1, 2}));
}

/* A tolerance reaching past the clock's end makes every member due at the
 * group's first firing; summed with wrap, none was ever due and the group's
 * timeout came back at once for ever. */
TEST_F(TimeoutGroupTest, ToleranceToTheClocksEndFiresEveryMemberInOnePass)
{
    orv_timeout_group_t wide;
    ASSERT_EQ(orv_timeout_group_create(on_timeout, on_clean, this, nullptr, orv_timespec_t{4294967295u, 0}, &wide),
              ORV_OK);
    orv_timeout_group_handle_t h = 0;
    for (int id : {1, 2})
        ASSERT_EQ(orv_timeout_group_add(this, (void *)(intptr_t)id, orv_timespec_t{(orv_uint32_t)id * 100, 0}, 0,
                                        nullptr, &wide, &h),
                  ORV_OK);
    advance_ms(100000);
    EXPECT_TRUE(wait_count(2, 5));
    EXPECT_EQ(fired_ids(), (std::vector<int>{1, 2}));
    orv_timeout_group_destroy(&wide);
    EXPECT_TRUE(cleaned.empty());
}

TEST_F(TimeoutGroupTest, RenewMovesAMemberAndRemovedMemberNeverFires)
{
    orv_timeout_group_handle_t a = add(1, 100);
    orv_timeout_group_handle_t b = add(2, 200);
    EXPECT_EQ(orv_timeout_group_renew(a, orv_timespec_t{0, 400000000}, 0, &group), ORV_OK);
    EXPECT_EQ(orv_timeout_group_remove(b, &group), ORV_OK);
    advance_ms(300);
    EXPECT_TRUE(fired_ids().empty());
    advance_ms(100);
    ASSERT_TRUE(wait_count(1));
    EXPECT_EQ(fired_ids(), (std::vector<int>{1}));
}

TEST_F(TimeoutGroupTest, DestroyCleansEveryMemberAndFiresNoMore)
{
    orv_timeout_group_timeout_t mine;
    orv_timeout_group_handle_t h;
    ASSERT_EQ(orv_timeout_group_add(this, (void *)(intptr_t)7, orv_timespec_t{0, 100000000}, 0, &mine, &group, &h),
              ORV_OK);
    add(8, 100);
    add(9, 900);
    orv_timeout_group_destroy(&group);
    created = false;
    EXPECT_EQ(cleaned, (std::vector<int>{8, 7, 9})) << "in list order; 8 went before the equal first";
    advance_ms(1000);
    EXPECT_TRUE(fired_ids().empty());
}

} // namespace
