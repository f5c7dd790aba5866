/*
 * A hand-driven clock for the timeout services: while an orv_fake_clock
 * lives, every wheel, the timeout engine and the timeout groups read the
 * time it holds, and tests move it forward instead of sleeping.
 */
#pragma once

#include <atomic>

#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"

class orv_fake_clock {
public:
    explicit orv_fake_clock(orv_uint32_t sec, orv_uint32_t nsec = 0)
    {
        set(sec, nsec);
        prev_ = orv_timeout_clock_set(read);
    }
    ~orv_fake_clock() { orv_timeout_clock_set(prev_); }
    orv_fake_clock(const orv_fake_clock &) = delete;
    orv_fake_clock &operator=(const orv_fake_clock &) = delete;

    static void set(orv_uint32_t sec, orv_uint32_t nsec = 0) { ns_.store(sec * 1000000000ull + nsec); }
    static void advance_ms(orv_uint64_t ms) { ns_.fetch_add(ms * 1000000ull); }
    static void advance_ns(orv_uint64_t ns) { ns_.fetch_add(ns); }
    /* Moves the clock forward and wakes the timeout thread to look at it. */
    static void advance_s_kicked(orv_uint32_t secs)
    {
        advance_ms(secs * 1000ull);
        orv_sys_timeout_proc_kick();
    }
    static orv_timespec_t now()
    {
        orv_timespec_t ts;
        read(&ts);
        return ts;
    }

private:
    static void read(orv_timespec_t *ts)
    {
        orv_uint64_t ns = ns_.load();
        ts->ts_sec = (orv_timespec_sec_t)(ns / 1000000000ull);
        ts->ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
    }
    static inline std::atomic<orv_uint64_t> ns_{0};
    orv_timeout_clock_proc_t prev_;
};
