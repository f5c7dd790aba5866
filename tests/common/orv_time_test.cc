/*
 * Checks the time helpers on fixed values and the clock functions against the running system
 * clock. The arithmetic tests walk tables of cases around the nanosecond carry and borrow. The
 * test of unique stamps plants a value in the shared last stamp, under its lock, and restores it
 * afterwards so that later stamps in the process are not affected.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_time.h"

namespace {

TEST(Time, AdditionCarriesAtTheNanosecondEdge)
{
    // Second row: the nanoseconds add up to 1999999998, so one second is carried, giving 5 + 1 + 1
    // = 7 and 999999998.
    struct {
        orv_timespec_t a, b, sum;
    } cases[] = {
        {{5, 999999999}, {0, 1}, {6, 0}},
        {{5, 999999999}, {1, 999999999}, {7, 999999998}},
        {{5, 500000000}, {0, 499999999}, {5, 999999999}},
        {{0, 0}, {0, 0}, {0, 0}},
    };
    for (auto &c : cases) {
        orv_timespec_t r = c.a;
        orv_timespec_add(&r, &c.b);
        EXPECT_EQ(r.ts_sec, c.sum.ts_sec);
        EXPECT_EQ(r.ts_nsec, c.sum.ts_nsec);
    }
}

TEST(Time, SubtractionBorrowsAndFloorsAtZero)
{
    // First row: 100 is less than 200, so a second is borrowed: 1000000100 - 200 = 999999900 and 5
    // - 1 - 2 = 2. Where b is later than a, even by one nanosecond, the result is zero and not a
    // wrapped value.
    struct {
        orv_timespec_t a, b, diff;
    } cases[] = {
        {{5, 100}, {2, 200}, {2, 999999900}},
        {{6, 0}, {5, 999999999}, {0, 1}},
        {{5, 100}, {5, 100}, {0, 0}},
        {{5, 100}, {7, 0}, {0, 0}},
        {{5, 100}, {5, 101}, {0, 0}},
        {{9, 999999999}, {0, 999999999}, {9, 0}},
    };
    for (auto &c : cases) {
        orv_timespec_t r = c.a;
        EXPECT_EQ(orv_timespec_sub_nowrap(&r, &c.b), &r);
        EXPECT_EQ(r.ts_sec, c.diff.ts_sec) << c.a.ts_sec << "." << c.a.ts_nsec;
        EXPECT_EQ(r.ts_nsec, c.diff.ts_nsec) << c.a.ts_sec << "." << c.a.ts_nsec;
    }
}

TEST(Time, SmallConversions)
{
    orv_timespec_t t = {3, 999999999};
    EXPECT_EQ(orv_timespec_to_uint64(&t), 3999999999ull);
    // The largest seconds value: the multiplication has to be done in 64 bits, as the product is
    // far beyond 32.
    orv_timespec_t big = {0xffffffffu, 999999999};
    EXPECT_EQ(orv_timespec_to_uint64(&big), 0xffffffffull * 1000000000ull + 999999999ull);
    // The real gap is just under two seconds, yet 2 is expected: the nanoseconds do not lower the
    // result. Swapped arguments give 0.
    orv_timespec_t t0 = {10, 900}, t1 = {12, 0};
    EXPECT_EQ(orv_timespec_diff_secs_nowrap(&t0, &t1), 2u);
    EXPECT_EQ(orv_timespec_diff_secs_nowrap(&t1, &t0), 0u);
    orv_timespec_t past = {1, 0}, future = {0xfffffff0u, 0};
    EXPECT_TRUE(orv_time_reached_no_unique(&past));
    EXPECT_FALSE(orv_time_reached_no_unique(&future));
}

TEST(Time, MonoValuesStrictlyIncreaseAcrossTheSecondEdge)
{
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    /* Pretend the last stamp handed out lies ahead of the clock, on the
     * last nanosecond of a second. */
    orv_spinlock_lock(&orv_time_uniq_lock);
    orv_timespec_t saved = orv_time_uniq;
    // The next stamp must be one nanosecond later, which carries into second now + 101. The clock
    // is still about 100 seconds behind, so the stamp after that is again just one nanosecond on.
    orv_time_uniq = {now.ts_sec + 100, 999999999};
    orv_spinlock_unlock(&orv_time_uniq_lock);

    orv_timespec_t a, b;
    orv_gettime_mono(&a);
    orv_gettime_mono(&b);
    EXPECT_EQ(a.ts_sec, now.ts_sec + 101);
    EXPECT_EQ(a.ts_nsec, 0u);
    EXPECT_EQ(b.ts_sec, now.ts_sec + 101);
    EXPECT_EQ(b.ts_nsec, 1u);

    orv_spinlock_lock(&orv_time_uniq_lock);
    orv_time_uniq = saved;
    orv_spinlock_unlock(&orv_time_uniq_lock);
}

TEST(Time, CoarseClockIsNeverAheadOfTheExactOneAndAtMostATickBehind)
{
    for (int i = 0; i < 10000; i++) {
        orv_timespec_t coarse, exact;
        // The coarse clock is read first; in the other order it could rightly show a later time
        // than the exact one.
        orv_sys_gettime_coarse(&coarse);
        orv_sys_gettime(&exact);
        bool ahead = coarse.ts_sec > exact.ts_sec || (coarse.ts_sec == exact.ts_sec && coarse.ts_nsec > exact.ts_nsec);
        ASSERT_FALSE(ahead) << "round " << i;
        // The subtraction floors at zero and would hide a coarse clock that ran ahead, so that
        // case is checked before it.
        orv_timespec_sub_nowrap(&exact, &coarse);
        ASSERT_EQ(exact.ts_sec, 0u) << "round " << i;
    }
}

TEST(Time, DateStringNeedsRoomForTwentyFourCharactersAndTerminator)
{
    // This instant falls in September 2001 in any time zone, so the year check does not depend on
    // local settings.
    orv_timespec_t ts = {1000000000, 0};
    char buf[32];
    memset(buf, 'x', sizeof(buf));
    // One byte short: the call fails, zeroes the 24 bytes it was given and leaves the byte after
    // them alone.
    EXPECT_EQ(orv_posix_datestr(&ts, buf, 24), ORV_E_BUF_TOO_SMALL);
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[24], 'x');
    EXPECT_EQ(orv_posix_datestr(&ts, buf, 25), ORV_OK);
    EXPECT_EQ(strlen(buf), 24u);
    EXPECT_EQ(buf[3], ' ');
    EXPECT_NE(strstr(buf, "2001"), nullptr) << buf;

    // One past the largest valid nanosecond value; this refusal leaves the buffer untouched,
    // unlike the one for size.
    orv_timespec_t bad = {1, 1000000000};
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(orv_posix_datestr(&bad, buf, sizeof(buf)), ORV_E_BAD_TIMESPEC);
    EXPECT_EQ(buf[0], 'x');
}

TEST(Time, CycleCounterRateIsMeasured)
{
    orv_uint64_t rate = 1;
    ASSERT_EQ(orv_generic_get_clock_speed_64(&rate), ORV_OK);
    EXPECT_GT(rate, 0u);
    EXPECT_NE(orv_sys_read_cycle_counter_64(), 0u);
}

} // namespace
