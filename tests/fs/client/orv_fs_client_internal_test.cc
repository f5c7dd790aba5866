/* Retry, backoff and status conversion on an injectable clock: the curve
 * and its jitter, the retry classes and their age limit, the signal
 * policy, the conversion table, and the delayed re-entry. */
#include <atomic>
#include <chrono>
#include <thread>

#include "fs/client/orv_fs_client_internal.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_internal_test {

// Tests the retry path from the inside out: the random delay for a given try count, the decision
// whether a failed operation is tried again, the conversion of lower-layer statuses, and the
// delayed callback that resumes an operation. The retry decision is tested on a fake clock so that
// age limits can be hit to the second, while the delayed callback is timed in real time. Delays
// are compared as one 64-bit nanosecond count, widened before the multiplication so that whole
// seconds don't overflow.
orv_uint64_t ns(const orv_timespec_t &t) { return (orv_uint64_t)t.ts_sec * 1000000000ull + t.ts_nsec; }

using Backoff = FsClientTest;

TEST_F(Backoff, DelaysStayWithinTheirBoundsAcrossTheCurve)
{
    // Try n draws from a window that ends at curve entry n - 1 and is at most 2 s wide. Try 23
    // ends at 3072 ms and so starts above 1072 ms; try 19 ends at 1024 ms and starts above 0.
    // Counts outside 1 to 36 (0, 37 and -1 here) share the window from 8 to 10 s.
    struct row {
        orv_int32_t count;
        orv_uint64_t above, at_most; /* ns */
    };
    const row rows[] = {{0, 8000000000ull, 10000000000ull},  {37, 8000000000ull, 10000000000ull},
                        {-1, 8000000000ull, 10000000000ull}, {1, 0, 1000000},
                        {19, 0, 1024000000},                 {23, 1072000000, 3072000000ull},
                        {36, 7728000000ull, 9728000000ull},  {18, 0, 768000000}};
    for (const row &r : rows) {
        // The delay is random, so one draw proves little; 200 draws per count make a wrong bound
        // likely to show.
        for (int i = 0; i < 200; i++) {
            orv_timespec_t t;
            orv_fs_client_internal_calc_backoff_time(r.count, 0, &t);
            ASSERT_GT(ns(t), r.above) << r.count;
            ASSERT_LE(ns(t), r.at_most) << r.count;
            ASSERT_LT(t.ts_nsec, 1000000000u);
        }
    }
    /* The curve: doubling and one and a half up to 18, then +512 ms. */
    EXPECT_EQ(ns(orv_fs_client_internal_calc_backoff_curve[17]), 768000000ull);
    for (int c = 19; c < 36; c++)
        EXPECT_EQ(ns(orv_fs_client_internal_calc_backoff_curve[c]) - ns(orv_fs_client_internal_calc_backoff_curve[c - 1]),
                  512000000ull);
}

class Retry : public FsClientTest {
protected:
    orv_fake_clock clock{1000000};
    orv_eintr_t eintr{};
    orv_timespec_t backoff{};
    void SetUp() override
    {
        FsClientTest::SetUp();
        // A zeroed record names no task and would never report a signal, so the default one has to
        // be filled in first.
        orv_fs_client_sys_eintr_fill(&eintr);
    }
    /* An operation `age` seconds old. */
    orv_status_t retry(orv_status_t status, orv_int32_t count, orv_uint32_t age, orv_uint32_t flags = 0,
                       orv_eintr_t *e = nullptr)
    {
        orv_timespec_t created = orv_fake_clock::now();
        created.ts_sec -= age;
        // Cleared before each call, so a nonzero value afterwards was written by that call.
        backoff = {};
        return orv_fs_client_internal_should_i_retry(nullptr, flags, status, &created, count, &backoff,
                                                     e != nullptr ? e : &eintr);
    }
};

TEST_F(Retry, StatusesFallIntoTheirClassesAndTheBackoffIsAlwaysWritten)
{
    for (orv_status_t s : {5u, 2516u, 4204u, 11028u, 14098u, 15001u, 15709u})
        EXPECT_EQ(retry(s, 1, 0), 6509u) << s;
    for (orv_status_t s : {0u, 14018u, 6704u, 14001u, 2u})
        EXPECT_EQ(retry(s, 1, 0), 0u) << s;
    // The last status above was refused, yet its backoff is set, within the 1 ms bound of a first
    // try.
    EXPECT_GT(ns(backoff), 0u);
    EXPECT_LE(ns(backoff), 1000000u);
}

TEST_F(Retry, TimeLimitedStatusesStopAfterSixMinutesFromTheFourthTry)
{
    // The limit counts as reached at exactly 360 s. It is ignored below the fourth try, so even an
    // age of 100000 s is retried on try 3.
    EXPECT_EQ(retry(2034, 4, 359), 6509u);
    EXPECT_EQ(retry(2034, 4, 360), 0u);
    EXPECT_EQ(retry(2034, 3, 100000), 6509u);
    EXPECT_EQ(retry(9112, 5, 361), 0u);
}

TEST_F(Retry, ASignalInterruptsUnlessTheOperationMayOutliveIt)
{
    // The signal stays pending until it is cleared near the end, so the cases in between all run
    // with it set.
    orv_fs_client_test_send_kill();
    EXPECT_EQ(retry(14146, 1, 0), 6734u); /* no signal check */
    EXPECT_EQ(retry(5, 1, 0), 6704u);     /* flags 0: at once */
    EXPECT_EQ(orv_fs_client_opstats.metadata_op_retry__interrupted, 1u);
    /* Flags 1 and the default signal timeout of 300 s. */
    EXPECT_EQ(retry(5, 1, 300, 1), 6509u);
    // Unlike the six-minute limit, this one is inclusive: an age of 300 s is still retried and 301
    // s is not.
    EXPECT_EQ(retry(5, 1, 301, 1), 6704u);
    /* A record that signals must not interrupt, or that names no task. */
    orv_eintr_t nointr = eintr;
    // Set on a copy, because the fixture's own record must still have flags 0 for the check below.
    nointr.flags |= ORV_EINTR_FLAG_NOINTR;
    EXPECT_EQ(retry(5, 1, 1000, 0, &nointr), 6509u);
    orv_eintr_t none{};
    EXPECT_EQ(retry(5, 1, 1000, 0, &none), 6509u);
    EXPECT_EQ(eintr.flags, 0u); /* the pinned pages were given back */
    orv_fs_client_test_clear_signals();
    EXPECT_EQ(retry(5, 1, 1000), 6509u);
}

TEST(FsClientConvertStatus, LowerLayersFoldIntoTheClientRange)
{
    struct row {
        orv_status_t in, out;
    };
    // Several inputs can share one output (2034 and 15710 both give 6764), so the conversion can't
    // be reversed. The last four rows pass through unchanged.
    const row rows[] = {{1576, 6701},  {4210, 6702},  {15016, 6704}, {14092, 6705}, {15522, 6711}, {14178, 6713},
                        {14021, 6717}, {14109, 6718}, {14115, 6721}, {14121, 6722}, {4304, 6727},  {14136, 6728},
                        {14079, 6730}, {14137, 6731}, {15516, 6734}, {9113, 6754},  {9112, 6761},  {2034, 6764},
                        {15710, 6764}, {14016, 6766}, {4207, 6769},  {2035, 6775},  {1, 6793},     {14018, 6816},
                        {11005, 6816}, {15520, 6901}, {6704, 6704},  {6999, 6999},  {0, 0},        {14146, 14146}};
    for (const row &r : rows)
        EXPECT_EQ(orv_fs_client_internal_convert_status(r.in), r.out) << r.in;
}

using DelayedCallback = FsClientTest;

TEST_F(DelayedCallback, ACallbackRunsOnceOnAPoolWorkerAndWithoutOneTheCallerSleeps)
{
    struct seen {
        std::atomic<int> calls{0};
        std::atomic<orv_status_t> status{99};
        std::thread::id thread;
    } s;
    orv_fs_client_timeout_t elem{};
    for (orv_timespec_t backoff : {orv_timespec_t{0, 2000000}, orv_timespec_t{1, 0}}) {
        s.calls = 0;
        EXPECT_EQ(orv_fs_client_internal_delayed_callback(
                      &elem, &backoff,
                      [](orv_status_t status, void *arg, void *arg2) {
                          auto *s = static_cast<seen *>(arg);
                          EXPECT_EQ(arg2, nullptr);
                          s->thread = std::this_thread::get_id();
                          s->status = status;
                          // Raised last: the thread id is a plain field, and the waiting test may
                          // read it only after it has seen this counter change.
                          s->calls++;
                      },
                      &s),
                  55u);
        // Waits for at least 3 s, enough for the longer backoff of 1 s. The element must also stay
        // untouched until its callback has run, as the next round reuses it.
        for (int i = 0; i < 3000 && s.calls.load() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(s.calls.load(), 1);
        EXPECT_EQ(s.status.load(), 0u);
        EXPECT_NE(s.thread, std::this_thread::get_id());
    }
    auto t0 = std::chrono::steady_clock::now();
    orv_timespec_t backoff{0, 20000000};
    EXPECT_EQ(orv_fs_client_internal_delayed_callback(&elem, &backoff, nullptr, nullptr), 0u);
    // One millisecond less than the 20 ms asked for, to allow for small differences between
    // clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
}

} // namespace orv_fs_client_internal_test
