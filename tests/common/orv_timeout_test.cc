/*
 * The timeout engine on the hand-driven clock: when wheel and fine-grained
 * timeouts fire, the 32-per-step batch, cancelling (from the procedure,
 * blocking, non-blocking, many threads racing), periodic phase and the
 * catch-up of a periodic timeout that fell behind, fire-asap, condition
 * timeouts, the wheel switch and the time-limited shutdown-list run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "tests/common/orv_timeout_test_util.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_thread.h"

namespace {

struct counted {
    orv_timeout_t tm;
    orv_test_waiter *waiter;
    int fired = 0;
    std::vector<int> *order = nullptr;
    int id = 0;
};

void count_proc(orv_timeout_t *, void *arg1, void *)
{
    auto *c = (counted *)arg1;
    c->waiter->notify([&] {
        c->fired++;
        if (c->order != nullptr)
            c->order->push_back(c->id);
    });
}

class TimeoutTest : public orv_timeout_engine_fixture {
protected:
    void arm(counted &c, bool fine, orv_timespec_t first, orv_timespec_t interval = {0, 0}, orv_timeout_flags_t flags = 0)
    {
        c.waiter = &waiter;
        orv_timeout_elem_init(&c.tm);
        if (fine)
            orv_timeout_add_fine_grain(count_proc, &c, nullptr, first, interval, flags, &c.tm);
        else
            orv_timeout_add(count_proc, &c, nullptr, first, interval, flags, &c.tm);
    }
    void done(counted &c)
    {
        orv_timeout_cancel(&c.tm);
        orv_timeout_elem_uninit(&c.tm);
    }
    int fired(counted &c)
    {
        std::lock_guard<std::mutex> g(waiter.mutex());
        return c.fired;
    }
    bool wait_fired(counted &c, int n)
    {
        return waiter.wait([&] { return c.fired >= n; });
    }
    /* A periodic timeout goes back in on the worker that ran it, after its
     * procedure: its fire time is read once it is queued again. */
    void wait_rearmed(counted &c)
    {
        while (!orv_timeout_is_enqueued(&c.tm))
            std::this_thread::yield();
    }
    orv_test_waiter waiter;
};

/* A one-second timeout comes due at the first pass at or after the second
 * after its fire time's second, whatever level of the wheel it starts on. */
TEST_F(TimeoutTest, WheelTimeoutFiresOncePastItsSecond)
{
    const orv_timespec_t firsts[] = {{0, 0}, {0, 999999999}, {1, 500000000}, {70, 0}, {3000, 0}};
    for (const auto &first : firsts) {
        counted c;
        orv_timespec_t start = clock_.now();
        arm(c, false, first);
        orv_timespec_t fire = start;
        orv_timespec_add(&fire, &first);
        orv_uint64_t to_last_ns =
            (orv_uint64_t)(fire.ts_sec + 1 - start.ts_sec) * 1000000000ull - start.ts_nsec - 1;
        clock_.advance_ns(to_last_ns);
        sync_pass();
        EXPECT_TRUE(orv_timeout_is_enqueued(&c.tm)) << "fired early for " << first.ts_sec;
        clock_.advance_ns(1);
        sync_pass();
        EXPECT_TRUE(wait_fired(c, 1)) << first.ts_sec;
        EXPECT_FALSE(orv_timeout_is_enqueued(&c.tm));
        done(c);
        EXPECT_EQ(fired(c), 1);
    }
}

TEST_F(TimeoutTest, FineGrainedTimeoutFiresAtItsNanosecond)
{
    counted c;
    arm(c, true, {0, 10000000});
    advance_ms(9);
    EXPECT_TRUE(orv_timeout_is_enqueued(&c.tm));
    clock_.advance_ns(999999);
    sync_pass();
    EXPECT_TRUE(orv_timeout_is_enqueued(&c.tm));
    clock_.advance_ns(1);
    sync_pass();
    EXPECT_TRUE(wait_fired(c, 1));
    done(c);
}

TEST_F(TimeoutTest, MoreThan32WheelTimeoutsFire32PerStep)
{
    std::vector<counted> cs(40);
    for (auto &c : cs)
        arm(c, false, {0, 0});
    advance_ms(1000);
    int handed = 0;
    for (auto &c : cs)
        handed += orv_timeout_is_enqueued(&c.tm) ? 0 : 1;
    EXPECT_EQ(handed, 32);
    advance_ms(1000);
    for (auto &c : cs) {
        EXPECT_TRUE(wait_fired(c, 1));
        done(c);
    }
}

class TimeoutOrderTest : public TimeoutTest {
protected:
    void SetUp() override { start_engine(1); }
};

TEST_F(TimeoutOrderTest, EqualFineGrainedTimesFireInArmingOrder)
{
    std::vector<int> order;
    counted cs[3];
    orv_timespec_t at = clock_.now();
    at.ts_sec += 1;
    for (int i = 0; i < 3; i++) {
        cs[i].order = &order;
        cs[i].id = i;
        arm(cs[i], true, at, {0, 0}, ORV_TIMEOUT_FLAG_ABSOLUTE);
    }
    advance_ms(1000);
    EXPECT_TRUE(waiter.wait([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (auto &c : cs)
        done(c);
}

/* Shuffled arming with repeated times and cancels of the earliest and of
 * others: the earliest left is always the one found first, and one pass
 * fires the rest by time, equal times in arming order. */
TEST_F(TimeoutOrderTest, FineGrainedFireByTimeThenArmingOrderAfterCancels)
{
    constexpr int n = 40;
    std::vector<int> order;
    std::vector<counted> cs(n);
    orv_timespec_t base = clock_.now();
    base.ts_sec += 1;
    std::vector<std::pair<orv_uint64_t, int>> live; /* (fire time, arming index) */
    for (int i = 0; i < n; i++) {
        orv_timespec_t at = base;
        orv_timespec_t off = {0, (orv_timespec_nsec_t)((i * 7 % 10) * 1000000)};
        orv_timespec_add(&at, &off);
        cs[i].order = &order;
        cs[i].id = i;
        arm(cs[i], true, at, {0, 0}, ORV_TIMEOUT_FLAG_ABSOLUTE);
        live.push_back({orv_timespec_to_uint64(&at), i});
    }
    auto expect_first = [&] {
        std::sort(live.begin(), live.end());
        EXPECT_EQ(orv_timeout_fg_list_first(), &cs[live.front().second].tm);
    };
    expect_first();
    for (int round = 0; round < 6; round++) {
        /* The earliest, then one from the middle. */
        for (size_t pick : {(size_t)0, live.size() / 2}) {
            orv_timeout_cancel(&cs[live[pick].second].tm);
            live.erase(live.begin() + (long)pick);
            expect_first();
        }
    }
    advance_ms(2000);
    EXPECT_TRUE(waiter.wait([&] { return order.size() == live.size(); }));
    std::vector<int> expected;
    for (auto &l : live)
        expected.push_back(l.second);
    EXPECT_EQ(order, expected);
    for (auto &c : cs)
        done(c);
}

struct self_canceller {
    orv_timeout_t tm;
    orv_test_waiter *waiter;
    int fired = 0;
};

void self_cancel_proc(orv_timeout_t *tm, void *arg1, void *)
{
    auto *s = (self_canceller *)arg1;
    orv_timeout_cancel(tm); /* must not wait for itself */
    s->waiter->notify([&] { s->fired++; });
}

TEST_F(TimeoutTest, CancelFromOwnProcedureReturnsAndStopsPeriodic)
{
    self_canceller s;
    s.waiter = &waiter;
    orv_timeout_elem_init(&s.tm);
    orv_timeout_add_fine_grain(self_cancel_proc, &s, nullptr, {0, 1000000}, {0, 1000000}, ORV_TIMEOUT_FLAG_PERIODIC,
                               &s.tm);
    advance_ms(1);
    EXPECT_TRUE(waiter.wait([&] { return s.fired == 1; }));
    for (int i = 0; i < 5; i++)
        advance_ms(1);
    EXPECT_FALSE(orv_timeout_is_enqueued(&s.tm));
    {
        std::lock_guard<std::mutex> g(waiter.mutex());
        EXPECT_EQ(s.fired, 1);
    }
    orv_timeout_cancel(&s.tm);
    orv_timeout_elem_uninit(&s.tm);
}

struct blocker {
    orv_timeout_t tm;
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished{false};
};

void blocking_proc(orv_timeout_t *, void *arg1, void *)
{
    auto *b = (blocker *)arg1;
    b->entered.set_value();
    b->release.wait();
    b->finished = true;
}

TEST_F(TimeoutTest, BlockingCancelWaitsForRunningProcedureNonBlockingDoesNot)
{
    for (bool noblock : {true, false}) {
        blocker b;
        std::promise<void> release;
        b.release = release.get_future().share();
        orv_timeout_elem_init(&b.tm);
        orv_timeout_add_fine_grain(blocking_proc, &b, nullptr, {0, 0}, {0, 0}, 0, &b.tm);
        orv_sys_timeout_proc_kick();
        b.entered.get_future().wait();
        if (noblock) {
            orv_timeout_cancel_noblock(&b.tm);
            EXPECT_FALSE(b.finished) << "a non-blocking cancel returned only after the procedure";
            release.set_value();
            orv_timeout_cancel(&b.tm);
            EXPECT_TRUE(b.finished);
        } else {
            std::atomic<bool> cancelled{false};
            std::thread canceller([&] {
                orv_timeout_cancel(&b.tm);
                cancelled = true;
                EXPECT_TRUE(b.finished) << "a blocking cancel returned while the procedure ran";
            });
            release.set_value();
            canceller.join();
            EXPECT_TRUE(cancelled);
        }
        orv_timeout_elem_uninit(&b.tm);
    }
}

/* A procedure that re-arms its own timeout due at once, then waits: the
 * second firing comes due while the first run is still on its worker. */
struct rearmer {
    orv_timeout_t tm;
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::atomic<int> started{0};
    int runs = 0; /* under the waiter's mutex */
    orv_test_waiter *waiter;
};

void rearming_proc(orv_timeout_t *tm, void *arg1, void *)
{
    auto *r = (rearmer *)arg1;
    int now = ++r->running;
    for (int most = r->most_running; now > most && !r->most_running.compare_exchange_weak(most, now);) {
    }
    if (r->started++ == 0) {
        orv_timeout_add_fine_grain(rearming_proc, r, nullptr, {0, 0}, {0, 0}, 0, tm);
        orv_sys_timeout_proc_kick();
        r->entered.set_value();
        r->release.wait();
    }
    r->running--;
    r->waiter->notify([&] { r->runs++; });
}

TEST_F(TimeoutTest, TimeoutDueAgainWhileItsProcedureRunsRunsOnceItEnds)
{
    rearmer r;
    r.waiter = &waiter;
    std::promise<void> release;
    r.release = release.get_future().share();
    orv_timeout_elem_init(&r.tm);
    orv_timeout_add_fine_grain(rearming_proc, &r, nullptr, {0, 0}, {0, 0}, 0, &r.tm);
    orv_sys_timeout_proc_kick();
    r.entered.get_future().wait();
    sync_pass(); /* the re-armed timeout has come due */
    release.set_value();
    ASSERT_TRUE(waiter.wait([&] { return r.runs == 2; })) << "the second firing was lost";
    EXPECT_EQ(r.most_running.load(), 1) << "the second run overlapped the first";
    orv_timeout_cancel(&r.tm);
    EXPECT_EQ(r.running.load(), 0) << "a blocking cancel returned while the procedure ran";
    orv_timeout_elem_uninit(&r.tm);
}

TEST_F(TimeoutTest, PeriodicKeepsPhaseAndCatchesUpOnceWhenBehind)
{
    counted c;
    arm(c, true, {0, 100000000}, {0, 100000000}, ORV_TIMEOUT_FLAG_PERIODIC);
    orv_timespec_t start = clock_.now();
    advance_ms(150); /* runs 50 ms late */
    EXPECT_TRUE(wait_fired(c, 1));
    wait_rearmed(c);
    orv_timespec_t want = start;
    orv_timespec_add(&want, &c.tm.interval);
    orv_timespec_add(&want, &c.tm.interval);
    EXPECT_EQ(c.tm.fire_time.ts_sec, want.ts_sec);
    EXPECT_EQ(c.tm.fire_time.ts_nsec, want.ts_nsec) << "the phase of the first fire time is kept";

    /* Ten intervals behind: the late firing and one catch-up at once,
     * then back on schedule; not ten firings back to back. */
    advance_ms(1000);
    EXPECT_TRUE(wait_fired(c, 3));
    for (int i = 0; i < 12; i++)
        sync_pass();
    EXPECT_EQ(fired(c), 3);
    wait_rearmed(c);
    orv_timespec_t now = clock_.now();
    EXPECT_GT(orv_timespec_to_uint64(&c.tm.fire_time), orv_timespec_to_uint64(&now));
    done(c);
}

/* A relative time or an interval whose sum with the clock passes its last
 * second (a "never" of the largest value) is held at the clock's last
 * instant: it must not wrap to a time already gone and fire at once. */
TEST_F(TimeoutTest, SumsPastTheClocksEndAreHeldThereNotWrapped)
{
    const orv_timespec_t last = {4294967295u, 999999999};
    struct {
        bool fine;
        orv_timespec_t first;
    } cases[] = {
        {false, {4294967295u, 0}},
        {true, {4294967295u, 999999999}},
        {true, {4294967295u - kStart + 1, 0}}, /* exactly 2^32 s: wraps to 0 */
        {false, {4294967295u - kStart, 999999999}},
    };
    for (const auto &tc : cases) {
        counted c;
        arm(c, tc.fine, tc.first);
        advance_ms(2000);
        EXPECT_TRUE(orv_timeout_is_enqueued(&c.tm)) << tc.first.ts_sec << (tc.fine ? " fine" : " wheel");
        EXPECT_EQ(c.tm.fire_time.ts_sec, last.ts_sec) << tc.first.ts_sec;
        EXPECT_EQ(c.tm.fire_time.ts_nsec, last.ts_nsec) << tc.first.ts_sec;
        done(c);
        EXPECT_EQ(fired(c), 0) << tc.first.ts_sec;
    }
    for (bool fine : {true, false}) {
        counted c;
        arm(c, fine, {0, 0}, {4294967295u, 0}, ORV_TIMEOUT_FLAG_PERIODIC);
        advance_ms(1000);
        ASSERT_TRUE(wait_fired(c, 1));
        wait_rearmed(c);
        EXPECT_EQ(c.tm.fire_time.ts_sec, last.ts_sec) << "the next period is held at the end";
        advance_ms(2000);
        EXPECT_EQ(fired(c), 1) << (fine ? "fine" : "wheel");
        done(c);
    }
}

/* The engine started 100 s before the clock's last second, so the wheel's
 * bucket times pass the end from the start. */
class TimeoutClockEndTest : public TimeoutTest {
protected:
    static constexpr orv_timespec_sec_t kLast = 4294967295u;
    void SetUp() override
    {
        clock_.set(kLast - 100);
        start_engine();
    }
    void pass_at(orv_timespec_sec_t sec, orv_timespec_nsec_t nsec = 0)
    {
        clock_.set(sec, nsec);
        sync_pass();
    }
};

/* Deadlines shortly before the end fire when due; relative ones past it
 * are held at the last instant and fire there, not before. */
TEST_F(TimeoutClockEndTest, TimeoutsNearTheClocksEndFireWhenDue)
{
    counted wheel, fine, wheel_held, fine_held;
    arm(wheel, false, {30, 0});
    arm(fine, true, {50, 500000000});
    arm(wheel_held, false, {200, 0});
    arm(fine_held, true, {101, 0});
    pass_at(kLast - 70, 999999999);
    EXPECT_TRUE(orv_timeout_is_enqueued(&wheel.tm)) << "fired before its second was over";
    pass_at(kLast - 69);
    EXPECT_TRUE(wait_fired(wheel, 1)) << "a wheel timeout due before the end";
    pass_at(kLast - 50, 499999999);
    EXPECT_TRUE(orv_timeout_is_enqueued(&fine.tm));
    pass_at(kLast - 50, 500000000);
    EXPECT_TRUE(wait_fired(fine, 1)) << "a fine-grained timeout due before the end";
    pass_at(kLast, 999999998);
    EXPECT_TRUE(orv_timeout_is_enqueued(&wheel_held.tm));
    EXPECT_TRUE(orv_timeout_is_enqueued(&fine_held.tm));
    pass_at(kLast, 999999999);
    EXPECT_TRUE(wait_fired(wheel_held, 1)) << "a wheel timeout held at the last instant";
    EXPECT_TRUE(wait_fired(fine_held, 1)) << "a fine-grained timeout held at the last instant";
    for (counted *c : {&wheel, &fine, &wheel_held, &fine_held}) {
        done(*c);
        EXPECT_EQ(fired(*c), 1);
    }
}

/* Past 32 in one step the rest go back for the next step; at the last
 * instant no later second brings one, yet every held timeout fires. */
TEST_F(TimeoutClockEndTest, MoreThan32HeldAtTheLastInstantAllFireThere)
{
    std::vector<counted> cs(40);
    for (auto &c : cs)
        arm(c, false, {1000, 0});
    pass_at(kLast, 999999999);
    for (auto &c : cs) {
        EXPECT_TRUE(wait_fired(c, 1));
        done(c);
    }
}

TEST_F(TimeoutTest, FireAsapMovesArmedTimeoutAndIgnoresOthers)
{
    counted c;
    arm(c, false, {100, 0});
    orv_timeout_fire_asap(&c.tm);
    EXPECT_TRUE(wait_fired(c, 1)) << "fired without the clock moving";
    EXPECT_FALSE(orv_timeout_is_enqueued(&c.tm));
    orv_timeout_fire_asap(&c.tm); /* no longer armed: nothing */
    sync_pass();
    EXPECT_EQ(fired(c), 1);
    done(c);
}

TEST_F(TimeoutTest, WheelSwitchedOffPutsOneSecondTimeoutsInTheTree)
{
    orv_timeout_tw_enable_set(ORV_FALSE);
    counted c;
    arm(c, false, {5, 0});
    orv_timeout_tw_enable_set(ORV_TRUE);
    EXPECT_EQ(c.tm.status & (ORV_TIMEOUT_FINE_GRAIN | ORV_TIMEOUT_IN_FG_LIST | ORV_TIMEOUT_IN_TW),
              (orv_timeout_status_t)(ORV_TIMEOUT_FINE_GRAIN | ORV_TIMEOUT_IN_FG_LIST));
    EXPECT_EQ(orv_timeout_fg_list_first(), &c.tm);
    done(c);
}

TEST_F(TimeoutTest, ConditionTimeoutSignalsOnTheDispatchThread)
{
    orv_mutex_t m;
    orv_cond_t cond;
    ASSERT_EQ(orv_mutex_init(&m), ORV_OK);
    ASSERT_EQ(orv_cond_init(&cond), ORV_OK);
    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    orv_mutex_lock(&m);
    orv_timeout_cond_fine_grain(nullptr, &cond, {0, 5000000}, {0, 0}, 0, &tm);
    /* The clock moves only once this thread waits (the helper needs m). */
    std::thread mover([&] {
        orv_mutex_lock(&m);
        orv_mutex_unlock(&m);
        clock_.advance_ms(5);
        orv_sys_timeout_proc_kick();
    });
    orv_cond_wait(&cond, &m);
    orv_mutex_unlock(&m);
    mover.join();
    EXPECT_FALSE(orv_timeout_is_enqueued(&tm));
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
    orv_cond_destroy(&cond);
    orv_mutex_destroy(&m);
}

/* Many threads arm and cancel their own timeouts while the clock runs;
 * after a blocking cancel the procedure must never run again. */
struct race_elem {
    orv_timeout_t tm;
    std::atomic<int> state{0}; /* 0 armed, 1 cancelled */
    std::atomic<int> late_calls{0};
    std::atomic<int> calls{0};
};

void race_proc(orv_timeout_t *, void *arg1, void *)
{
    auto *e = (race_elem *)arg1;
    if (e->state.load() == 1)
        e->late_calls++;
    e->calls++;
}

TEST_F(TimeoutTest, StressArmCancelRaceNeverCallsCancelled)
{
    constexpr int kThreads = 6, kRounds = 400;
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            clock_.advance_ns(250000);
            orv_sys_timeout_proc_kick();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    std::atomic<int> late{0}, total{0};
    for (int t = 0; t < kThreads; t++) {
        workers.emplace_back([&, t] {
            race_elem e;
            orv_timeout_elem_init(&e.tm);
            for (int r = 0; r < kRounds; r++) {
                e.state = 0;
                bool fine = (r + t) % 3 != 0;
                bool periodic = r % 2 == 0;
                orv_timespec_t first = {0, (orv_timespec_nsec_t)((r % 5) * 100000)};
                orv_timespec_t interval = {0, 200000};
                orv_timeout_flags_t flags = periodic ? (orv_timeout_flags_t)ORV_TIMEOUT_FLAG_PERIODIC : 0u;
                if (fine)
                    orv_timeout_add_fine_grain(race_proc, &e, nullptr, first, interval, flags, &e.tm);
                else
                    orv_timeout_add(race_proc, &e, nullptr, {0, 0}, {1, 0}, flags, &e.tm);
                if (r % 4 == 0)
                    std::this_thread::yield();
                /* Each thread's first fine-grained timeout due at once is
                 * let fire before its cancel, so the race meets firings
                 * also where the arming outpaces the engine. */
                if (fine && r % 5 == 0 && e.calls.load() == 0)
                    (void)orv_test_wait_until([&] { return e.calls.load() != 0; }, 30);
                if (r % 7 == 0)
                    orv_timeout_cancel_noblock(&e.tm);
                orv_timeout_cancel(&e.tm);
                e.state = 1;
                orv_timeout_cancel(&e.tm); /* a second cancel is harmless */
            }
            /* Give any stray firing the chance to show itself. */
            for (int i = 0; i < 20; i++)
                std::this_thread::yield();
            orv_timeout_elem_uninit(&e.tm);
            late += e.late_calls.load();
            total += e.calls.load();
        });
    }
    for (auto &w : workers)
        w.join();
    stop = true;
    ticker.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_GT(total.load(), 0) << "the race never let a timeout fire";
}

TEST_F(TimeoutTest, ShutdownListWithinItsLimitReturns)
{
    orv_shutdown_list_t *sl = nullptr;
    ASSERT_EQ(orv_shutdown_list_create(0, &sl), ORV_OK);
    orv_bool_t flag = ORV_TRUE;
    ASSERT_EQ(orv_shutdown_bool(sl, nullptr, &flag), ORV_OK);
    orv_timespec_t limit = {5, 0};
    orv_shutdown_list_run_with_timeout(sl, 0, ORV_FALSE, &limit, "test_list");
    EXPECT_EQ(flag, ORV_FALSE);
    /* The limit left nothing armed behind, and moving past it is quiet. */
    EXPECT_EQ(orv_timeout_fg_list_first(), nullptr);
    advance_ms(10000);
}

void overrun_proc(void *) /* the list entry that never finishes in time */
{
    orv_fake_clock::advance_ms(6000);
    for (;;) {
        orv_sys_timeout_proc_kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void run_overrunning_list(void)
{
    orv_test_log_capture capture(true);
    orv_shutdown_list_t *sl = nullptr;
    orv_shutdown_list_create(0, &sl);
    orv_shutdown_proc(sl, nullptr, overrun_proc, nullptr);
    orv_timespec_t limit = {5, 0};
    orv_shutdown_list_run_with_timeout(sl, 0, ORV_FALSE, &limit, "slow_list");
}

TEST_F(TimeoutTest, ShutdownListOverrunEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_overrunning_list(), ::testing::ExitedWithCode(1), "shutdown list exceeded max_run_time");
}

} // namespace
