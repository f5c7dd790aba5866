/* The timer queue on the timeout services' injected clock: delay bounds,
 * wake-ups at the wheel runs, aborts of synchronous and asynchronous
 * operations, the signal-aware wait and deinstantiation. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/orv_shutdown.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_sock.h"
#include "tests/support/orv_test_runtime.h"
#include "timerq/orv_timer_queue.h"

namespace {

std::atomic<orv_uint64_t> fake_ns{1000000000000ull};
void fake_clock(orv_timespec_t *now)
{
    orv_uint64_t ns = fake_ns.load();
    now->ts_sec = (orv_uint32_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_uint32_t)(ns % 1000000000ull);
}
orv_uint32_t fake_sec() { return (orv_uint32_t)(fake_ns.load() / 1000000000ull); }
void advance(orv_uint32_t secs)
{
    fake_ns += (orv_uint64_t)secs * 1000000000ull;
    orv_sys_timeout_proc_kick();
}
template <typename F> bool eventually(F f)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/* An owner's operation record with its aborted flag. */
struct owner_op {
    orv_timer_queue_op_t tq;
    orv_uint32_t aborted = 0;
    std::atomic<int> continued{0};
};
void continue_fn(void *arg, orv_timer_queue_op_t *) { static_cast<owner_op *>(arg)->continued++; }

class orv_timer_queue : public ::testing::Test {
  protected:
    orv_timeout_clock_proc_t saved;
    orv_shutdown_list_t *sl = nullptr;
    orv_mutex_t mutex;
    orv_uint32_t enabled = 1;
    orv_timer_queue_t q;
    void SetUp() override
    {
        saved = orv_timeout_clock_set(fake_clock);
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
        ASSERT_EQ(ORV_OK, orv_timer_queue_init_on_shutdown_list(sl));
        ASSERT_EQ(ORV_OK, orv_sock_init_on_shutdown_list(sl));
        ASSERT_EQ(ORV_OK, orv_mutex_init_on_shutdown_list(&mutex, sl));
        ASSERT_EQ(ORV_OK, orv_timer_queue_instantiate(&q, "tq", &mutex, &enabled, sl));
    }
    void TearDown() override
    {
        orv_mutex_lock(&mutex);
        enabled = 0;
        orv_mutex_unlock(&mutex);
        orv_timer_queue_deinstantiate(&q);
        orv_shutdown_list_run(sl, 0);
        orv_test_runtime_stop();
        orv_timeout_clock_set(saved);
    }
    void start(owner_op *op, orv_uint32_t mode)
    {
        ASSERT_EQ(ORV_OK, orv_timer_queue_op_init(&op->tq, op, mode, continue_fn, nullptr, &op->aborted));
        orv_mutex_lock(&mutex);
        orv_timer_queue_op_enqueue_outstanding(&q, &op->tq);
        orv_mutex_unlock(&mutex);
    }
    void finish(owner_op *op)
    {
        orv_mutex_lock(&mutex);
        orv_timer_queue_op_dequeue_outstanding(&op->tq);
        orv_mutex_unlock(&mutex);
        orv_timer_queue_op_clean(&op->tq);
    }
    void insert(owner_op *op, orv_uint32_t delay)
    {
        orv_mutex_lock(&mutex);
        orv_timer_queue_insert(&op->tq, &delay);
        orv_mutex_unlock(&mutex);
    }
    bool in_wheel(owner_op *op)
    {
        orv_mutex_lock(&mutex);
        bool r = op->tq.in_wheel;
        orv_mutex_unlock(&mutex);
        return r;
    }
};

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
    /* The user form never interrupts. */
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
