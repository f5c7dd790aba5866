/*
 * The tests' own threads, locks, clock and sleeps, over the library's
 * platform functions (orv_sys_*) instead of the C++ library's, so that a
 * suite runs unchanged over every platform: on the simulation's host a
 * thread is one of its tasks, a lock one of its locks and a sleep lets
 * virtual time move.
 *
 * - orv_test_thread: starts a callable at once; join() waits for it (it
 *   must be called before the object goes).
 * - orv_test_mutex: a lock for std::lock_guard and std::unique_lock.
 * - orv_test_sleep_ms, orv_test_sleep_us, orv_test_yield, orv_test_now_ms:
 *   delays, a yield and the clock (wall time, milliseconds).
 * - orv_test_wait_until: polls a condition every millisecond for a bounded
 *   time (a bound for hung tests, never a timing rule).
 * - orv_test_run_bounded: runs a call on a thread of its own and waits for
 *   it; one that never returns ends the test process with 1 (nothing
 *   could stop the stuck call, and the suite must not hang).
 */
#pragma once

#include <functional>
#include <memory>

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"

class orv_test_mutex {
public:
    /* All-zero storage is a free lock on every platform: nothing is made
     * before the first use (a static one may be built before the host). */
    orv_test_mutex() = default;
    ~orv_test_mutex() { orv_sys_mutex_destroy(&m_); }
    orv_test_mutex(const orv_test_mutex &) = delete;
    orv_test_mutex &operator=(const orv_test_mutex &) = delete;
    void lock() { orv_sys_mutex_lock(&m_); }
    void unlock() { orv_sys_mutex_unlock(&m_); }
    bool try_lock() { return _orv_sys_mutex_trylock(&m_, ORV_FILE_LINE) != 0; }

private:
    orv_sys_mutex_t m_ = ORV_SYS_MUTEX_INITIALIZER;
};

class orv_test_thread {
public:
    orv_test_thread();
    explicit orv_test_thread(std::function<void()> body);
    orv_test_thread(orv_test_thread &&other) noexcept;
    orv_test_thread &operator=(orv_test_thread &&other) noexcept;
    ~orv_test_thread();
    bool joinable() const { return state_ != nullptr; }
    void join();

    struct state;

private:
    std::unique_ptr<state> state_;
};

void orv_test_sleep_ms(unsigned ms);
void orv_test_sleep_us(unsigned us);
/* Lets another thread (or task) run. */
void orv_test_yield(void);
orv_uint64_t orv_test_now_ms(void);
bool orv_test_wait_until(const std::function<bool()> &cond, int seconds);
void orv_test_run_bounded(const char *what, const std::function<void()> &body, int seconds);
