/*
 * Checks how orv_sys_ts_delay() behaves when signals hit the sleeping thread. The fixture installs
 * a SIGURG handler that does nothing and puts the old one back afterwards. run_signalled() runs a
 * delay on its own thread and keeps signalling it, and the tests check that the delay ends early
 * or lasts its full span as asked. A zero span is tried without signals.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "common/orv_delay.h"

namespace {

void ignore_signal(int) {}

long long monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

class Delay : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action = {};
        action.sa_handler = ignore_signal; /* no SA_RESTART: sleeps see EINTR */
        sigemptyset(&action.sa_mask);
        sigaction(SIGURG, &action, &saved_);
    }
    void TearDown() override { sigaction(SIGURG, &saved_, nullptr); }

    /* Runs a delay on its own thread, signalling it until it returns. */
    void run_signalled(orv_timespec_t span, orv_bool_t interruptible)
    {
        std::atomic<bool> done{false};
        std::thread sleeper([&] {
            orv_sys_ts_delay(&span, interruptible);
            done = true;
        });
        pthread_t id = sleeper.native_handle();
        // The signal is repeated because one that arrives before the delay has begun would not
        // interrupt it. The thread is joined only after the loop, so its id stays valid for
        // pthread_kill().
        while (!done) {
            pthread_kill(id, SIGURG);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sleeper.join();
    }

    struct sigaction saved_ = {};
};

TEST_F(Delay, InterruptibleDelayEndsAtTheFirstSignal)
{
    /* An hour: the test only finishes if the signal ends the delay. */
    run_signalled({3600, 0}, ORV_TRUE);
}

TEST_F(Delay, SignalsDoNotShortenANonInterruptibleDelay)
{
    // Taken before the thread starts, so its start-up can only lengthen the measured time.
    long long start = monotonic_ns();
    run_signalled({0, 50000000}, ORV_FALSE);
    EXPECT_GE(monotonic_ns() - start, 50000000ll);
}

TEST_F(Delay, ZeroSpanReturns)
{
    orv_timespec_t zero = {0, 0};
    orv_sys_ts_delay(&zero, ORV_FALSE);
}

} // namespace
