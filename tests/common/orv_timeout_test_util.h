/*
 * Helpers for tests of the timeout engine and its users: a started engine
 * on the hand-driven clock, a way to let the dispatch thread finish a pass
 * at the current (fake) time, and counters that procedures bump and tests
 * wait on. Waits are bounded only so that a broken engine fails instead
 * of hanging; nothing is measured.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/orv_error.h"
#include "common/orv_sched.h"
#include "common/orv_timeout.h"
#include "tests/common/orv_fake_clock.h"

/* Waits (bounded) until pred() holds; pred runs under the mutex. */
class orv_test_waiter {
public:
    void notify(const std::function<void()> &change)
    {
        std::lock_guard<std::mutex> g(m_);
        change();
        cv_.notify_all();
    }
    bool wait(const std::function<bool()> &pred, int seconds = 30)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(seconds), pred);
    }
    std::mutex &mutex() { return m_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
};

/* The engine started on a fake clock (set before the start, so the wheel
 * counts from it); pool_size workers. */
class orv_timeout_engine_fixture : public ::testing::Test {
protected:
    static constexpr orv_timespec_sec_t kStart = 2000000;

    void start_engine(orv_uint32_t pool_size = ORV_SOCK_THPOOL_SIZE_APP_DEFAULT)
    {
        orv_sched_set_thread_pool_size(pool_size);
        ASSERT_EQ(orv_timeout_init(), ORV_OK);
        started_ = true;
    }
    void SetUp() override { start_engine(); }
    void TearDown() override
    {
        if (started_)
            orv_timeout_shutdown();
        orv_sched_set_thread_pool_size(ORV_SOCK_THPOOL_SIZE_APP_DEFAULT);
    }
    void stop_engine()
    {
        orv_timeout_shutdown();
        started_ = false;
    }

    /* Moves the clock and lets the dispatch thread complete a pass at the
     * new time: a fine-grained probe due now must have run, and its
     * procedure could only start once that pass had released the engine
     * lock, wheel advance included. */
    void advance_ms(orv_uint64_t ms)
    {
        clock_.advance_ms(ms);
        sync_pass();
    }
    void sync_pass()
    {
        orv_timeout_t probe;
        orv_timeout_elem_init(&probe);
        bool ran = false;
        orv_timeout_add_fine_grain(probe_proc, this, &ran, orv_timespec_t{0, 0}, orv_timespec_t{0, 0}, 0, &probe);
        ASSERT_TRUE(probe_waiter_.wait([&] { return ran; })) << "the dispatch thread made no pass";
        orv_timeout_cancel(&probe);
        orv_timeout_elem_uninit(&probe);
    }

    orv_fake_clock clock_{kStart};

private:
    static void probe_proc(orv_timeout_t *, void *self, void *ran)
    {
        static_cast<orv_timeout_engine_fixture *>(self)->probe_waiter_.notify([&] { *(bool *)ran = true; });
    }
    orv_test_waiter probe_waiter_;
    bool started_ = false;
};
