/*
 * The loopback realm's locks, conditions, sleeps and clock, over the
 * library's own (orv_mutex_t, orv_cond_t, the timeout engine, orv_sys_*)
 * instead of the C++ library's: on real threads they behave as the
 * standard ones, and on the simulation's host a wait lets another fiber
 * run and a sleep lets virtual time move, so every server of the realm
 * runs inside one seeded run. Threads are orv_test_thread
 * (tests/support/orv_test_thread.h).
 *
 * - orv_sim_realm_mutex: a lock for std::lock_guard and std::unique_lock;
 *   all-zero storage is a free lock, so a static one needs no start.
 * - orv_sim_realm_recursive_mutex: the same, taken again by its holder.
 * - orv_sim_realm_cond: wait (with a predicate, or bounded by a span of
 *   the library's clock through a timeout) and notify, for a
 *   std::unique_lock of orv_sim_realm_mutex.
 * - orv_sim_realm_sleep_ms, orv_sim_realm_now: a delay and the wall clock
 *   (virtual in the simulation); orv_sim_realm_steady_s: seconds of a
 *   clock that setting the wall clock does not move, for grace periods.
 */
#pragma once

#include <chrono>
#include <mutex>

#include "common/orv_common.h"
#include "common/orv_delay.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"

class orv_sim_realm_mutex {
public:
    orv_sim_realm_mutex() = default;
    ~orv_sim_realm_mutex() { orv_sys_mutex_destroy(&m_.sys_mutex); }
    orv_sim_realm_mutex(const orv_sim_realm_mutex &) = delete;
    orv_sim_realm_mutex &operator=(const orv_sim_realm_mutex &) = delete;
    void lock() { orv_mutex_lock(&m_); }
    void unlock() { orv_mutex_unlock(&m_); }
    bool try_lock() { return _orv_mutex_trylock(&m_, ORV_FILE_LINE) != 0; }
    orv_mutex_t *raw() { return &m_; }

private:
    orv_mutex_t m_ = ORV_MUTEX_INITIALIZER;
};

class orv_sim_realm_cond {
public:
    orv_sim_realm_cond() = default;
    ~orv_sim_realm_cond() { orv_sys_cond_destroy(&c_.sys_cond); }
    orv_sim_realm_cond(const orv_sim_realm_cond &) = delete;
    orv_sim_realm_cond &operator=(const orv_sim_realm_cond &) = delete;
    void notify_one() { orv_cond_signal(&c_); }
    void notify_all() { orv_cond_broadcast(&c_); }
    /* The lock is held; it is held again on return. */
    void wait(std::unique_lock<orv_sim_realm_mutex> &g) { orv_cond_wait(&c_, g.mutex()->raw()); }
    template <class Pred> void wait(std::unique_lock<orv_sim_realm_mutex> &g, Pred pred)
    {
        while (!pred())
            wait(g);
    }
    /* Waits for pred at most span (the library's clock): pred's value. */
    template <class Rep, class Period, class Pred>
    bool wait_for(std::unique_lock<orv_sim_realm_mutex> &g, std::chrono::duration<Rep, Period> span, Pred pred)
    {
        if (pred())
            return true;
        wait_ns(g, (orv_uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(span).count());
        return pred();
    }

private:
    /* One wait bounded by a timeout that broadcasts the condition. */
    void wait_ns(std::unique_lock<orv_sim_realm_mutex> &g, orv_uint64_t ns)
    {
        orv_timeout_t tm;
        orv_timeout_elem_init(&tm);
        const orv_timespec_t span = {(orv_timespec_sec_t)(ns / 1000000000u),
                                     (orv_timespec_nsec_t)(ns % 1000000000u)};
        orv_timeout_cond_fine_grain(nullptr, &c_, span, orv_timespec_t{0, 0}, 0, &tm);
        wait(g);
        orv_timeout_cancel(&tm);
        orv_timeout_elem_uninit(&tm);
    }
    orv_cond_t c_ = ORV_COND_INITIALIZER;
};

class orv_sim_realm_recursive_mutex {
public:
    void lock()
    {
        const orv_thread_id_t me = orv_sys_thread_self_id();
        std::unique_lock<orv_sim_realm_mutex> g(m_);
        if (depth_ != 0 && owner_ == me) {
            depth_++;
            return;
        }
        free_.wait(g, [&] { return depth_ == 0; });
        owner_ = me;
        depth_ = 1;
    }
    void unlock()
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        if (--depth_ == 0)
            free_.notify_one();
    }

private:
    orv_sim_realm_mutex m_;
    orv_sim_realm_cond free_;
    orv_thread_id_t owner_{};
    unsigned depth_ = 0;
};

inline void orv_sim_realm_sleep_ms(orv_uint64_t ms)
{
    const orv_timespec_t span = {(orv_timespec_sec_t)(ms / 1000u), (orv_timespec_nsec_t)(ms % 1000u * 1000000u)};
    orv_sys_ts_delay(&span, ORV_FALSE);
}

/* Seconds of the cycle counter (virtual time in the simulation, whose
 * rate is fixed, so a seed's replays agree on them), or of the wall clock
 * while the counter's rate is not yet known. */
inline orv_int64_t orv_sim_realm_steady_s()
{
    const orv_uint64_t rate = orv_timer_cycles_per_sec_64;
    if (rate == 0) {
        orv_timespec_t now;
        orv_sys_gettime(&now);
        return (orv_int64_t)now.ts_sec;
    }
    return (orv_int64_t)(orv_sys_read_cycle_counter_64() / rate);
}

/* The wall clock, with seconds added. */
inline orv_timespec_t orv_sim_realm_now(orv_int64_t add_secs = 0)
{
    orv_timespec_t now;
    orv_sys_gettime(&now);
    now.ts_sec = (orv_timespec_sec_t)(now.ts_sec + add_secs);
    return now;
}
