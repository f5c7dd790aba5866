/*
 * The timer queue's test fixture, shared by the suites of both builds: a
 * queue on the timeout services' injected clock, owner operations with
 * their aborted flags, and the steps that enqueue, insert and finish them.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/orv_shutdown.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_sock.h"
#include "tests/support/orv_test_runtime.h"
#include "timerq/orv_timer_queue.h"

namespace orv_timer_queue_test {

// Starts at 1000 s and moves only when advance adds to it. No test resets it, so a later test in
// the same process starts from wherever the last one left it; measure from fake_sec(), not from a
// fixed number.
inline std::atomic<orv_uint64_t> fake_ns{1000000000000ull};
inline void fake_clock(orv_timespec_t *now)
{
    orv_uint64_t ns = fake_ns.load();
    now->ts_sec = (orv_uint32_t)(ns / 1000000000ull);
    now->ts_nsec = (orv_uint32_t)(ns % 1000000000ull);
}
inline orv_uint32_t fake_sec() { return (orv_uint32_t)(fake_ns.load() / 1000000000ull); }
inline void advance(orv_uint32_t secs)
{
    fake_ns += (orv_uint64_t)secs * 1000000000ull;
    // Kicked after the addition, so that the timeout processing it prompts reads the new time and
    // not the old.
    orv_sys_timeout_proc_kick();
}
template <typename F> bool eventually(F f)
{
    // The bound is 20 s of real time: the injected clock stands still while a test polls and could
    // never end this loop.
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
    // Atomic because the continuation may run on another thread while the test polls it without
    // the mutex.
    std::atomic<int> continued{0};
};
inline void continue_fn(void *arg, orv_timer_queue_op_t *) { static_cast<owner_op *>(arg)->continued++; }

class orv_timer_queue : public ::testing::Test {
  protected:
    orv_timeout_clock_proc_t saved;
    orv_shutdown_list_t *sl = nullptr;
    orv_mutex_t mutex;
    orv_uint32_t enabled = 1;
    orv_timer_queue_t q;
    void SetUp() override
    {
        // The clock is replaced before the runtime starts and put back after it stops, so the
        // running timeout services see no jump between real and injected time.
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
        // Deinstantiation waits for the last outstanding operation, so a test must finish each
        // operation it started or it hangs here.
        enabled = 0;
        orv_mutex_unlock(&mutex);
        orv_timer_queue_deinstantiate(&q);
        orv_shutdown_list_run(sl, 0);
        orv_test_runtime_stop();
        orv_timeout_clock_set(saved);
    }
    void start(owner_op *op, orv_uint32_t mode)
    {
        // A failed ASSERT returns from this helper only; the test body goes on.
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
        // The flag is copied out under the mutex that guards it; a wheel run may change it right
        // after the unlock.
        bool r = op->tq.in_wheel;
        orv_mutex_unlock(&mutex);
        return r;
    }
};

} // namespace orv_timer_queue_test
