/* The timer queue on the timeout services' injected clock: delay bounds,
 * wake-ups at the wheel runs, aborts of synchronous and asynchronous
 * operations, the signal-aware wait and deinstantiation. */
#include "tests/timerq/orv_timer_queue_test_util.h"

namespace {

using namespace orv_timer_queue_test;

TEST_F(orv_timer_queue, DelaysZeroAndHourWaitOneAndSixHundredSeconds)
{
    owner_op a, b;
    start(&a, ORV_TIMER_QUEUE_MODE_ASYNC);
    start(&b, ORV_TIMER_QUEUE_MODE_ASYNC);
    orv_uint32_t t0 = fake_sec();
    insert(&a, 0);
    insert(&b, 3600);
    EXPECT_EQ(t0 + 1, a.tq.twe.timeout_time_sec);
    EXPECT_EQ(t0 + 600, b.tq.twe.timeout_time_sec);
    EXPECT_TRUE(q.tw_run_timeout_active);

    advance(2); /* the first wheel run */
    EXPECT_TRUE(eventually([&] { return a.continued == 1; }));
    EXPECT_TRUE(in_wheel(&b));
    for (int i = 0; i < 298; i++) /* up to t0 + 598 */
        advance(2);
    EXPECT_TRUE(in_wheel(&b));
    /* A wheel run reads the clock before it re-arms the next run: one that
     * read it just before an advance arms the next from after it, 2 s on,
     * and this clock stands still. So the clock moves on until b is out. */
    advance(4);
    bool b_out = false;
    for (int i = 0; i < 30 && !b_out; i++) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!(b_out = b.continued == 1) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!b_out)
            advance(2);
    }
    EXPECT_TRUE(b_out);
    /* The wheel run stops by itself once the wheel is empty. */
    EXPECT_TRUE(eventually([&] {
        orv_mutex_lock(&mutex);
        bool active = q.tw_run_timeout_active;
        orv_mutex_unlock(&mutex);
        return !active;
    }));
    EXPECT_EQ(1, a.continued.load());
    finish(&a);
    finish(&b);
}

TEST_F(orv_timer_queue, SynchronousWaiterWakesAtTheWheelRunAfterExpiry)
{
    owner_op a;
    start(&a, ORV_TIMER_QUEUE_MODE_SYNC);
    insert(&a, 3);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        orv_mutex_lock(&mutex);
        orv_timer_queue_wait_on_cond(&a.tq);
        orv_mutex_unlock(&mutex);
        woke = true;
    });
    /* A probe due a second earlier shows when the run at +2 is over: the
     * waiter, due at +3, is still waiting in the wheel then. */
    owner_op probe;
    start(&probe, ORV_TIMER_QUEUE_MODE_ASYNC);
    insert(&probe, 1);
    advance(2);
    ASSERT_TRUE(eventually([&] { return probe.continued == 1; }));
    orv_mutex_lock(&mutex);
    EXPECT_TRUE(a.tq.waiting);
    EXPECT_TRUE(a.tq.in_wheel);
    orv_mutex_unlock(&mutex);
    EXPECT_FALSE(woke);
    advance(2);
    EXPECT_TRUE(eventually([&] { return woke.load(); }));
    waiter.join();
    EXPECT_EQ(0, a.continued.load()); /* a waiter is woken, not re-dispatched */
    finish(&a);
    finish(&probe);
}

TEST_F(orv_timer_queue, AbortAllReleasesEveryOperationOnce)
{
    owner_op s, as, idle;
    start(&s, ORV_TIMER_QUEUE_MODE_SYNC);
    start(&as, ORV_TIMER_QUEUE_MODE_ASYNC);
    start(&idle, ORV_TIMER_QUEUE_MODE_ASYNC);
    insert(&s, 500);
    insert(&as, 500);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        orv_mutex_lock(&mutex);
        orv_timer_queue_wait_on_cond(&s.tq);
        orv_mutex_unlock(&mutex);
        woke = true;
    });
    orv_mutex_lock(&mutex);
    orv_timer_queue_abort_all(&q);
    orv_timer_queue_abort_all(&q); /* already aborted: untouched */
    orv_mutex_unlock(&mutex);
    EXPECT_TRUE(eventually([&] { return woke.load() && as.continued == 1; }));
    waiter.join();
    EXPECT_EQ(1u, s.aborted);
    EXPECT_EQ(1u, as.aborted);
    EXPECT_EQ(1u, idle.aborted);
    EXPECT_EQ(0, idle.continued.load()); /* not in the wheel: only marked */
    EXPECT_EQ(0u, q.in_wheel);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, as.continued.load());
    finish(&s);
    finish(&as);
    finish(&idle);
}

orv_bool_t signal_pending() { return ORV_TRUE; }

TEST_F(orv_timer_queue, ASignalEndsTheSignalAwareWaitAndLeavesTheOpInTheWheel)
{
    owner_op a;
    start(&a, ORV_TIMER_QUEUE_MODE_SYNC);
    insert(&a, 10);
    orv_interrupted_impsig_proc_t old = orv_timer_queue_set_impsig_proc(signal_pending);
    orv_mutex_lock(&mutex);
    orv_timer_queue_wait_on_cond_impsig_ok(&a.tq);
    EXPECT_TRUE(a.tq.waiting);
    EXPECT_TRUE(a.tq.in_wheel);
    EXPECT_EQ(ORV_OK, orv_timer_queue_op_remove(&a.tq));
    EXPECT_NE(ORV_OK, orv_timer_queue_op_remove(&a.tq));
    EXPECT_EQ(0u, q.in_wheel);
    orv_mutex_unlock(&mutex);
    orv_timer_queue_set_impsig_proc(old);
    /* The platform's check, with no signal pending, does not interrupt. */
    EXPECT_FALSE(orv_timer_queue_interrupted());
    finish(&a);
}

TEST_F(orv_timer_queue, DeinstantiateWaitsForTheLastOutstandingOp)
{
    owner_op a;
    start(&a, ORV_TIMER_QUEUE_MODE_SYNC);
    orv_mutex_lock(&mutex);
    enabled = 0;
    orv_mutex_unlock(&mutex);
    std::atomic<bool> done{false};
    std::thread t([&] {
        orv_timer_queue_deinstantiate(&q);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    finish(&a);
    t.join();
    EXPECT_TRUE(done);
}

} // namespace
