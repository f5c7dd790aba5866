/*
 * The clock of the timeout services (timer wheels, the timeout engine and
 * its dispatch thread, timeout groups). It is the wall clock unless a test
 * installs its own, so that rules spanning seconds are tested in
 * milliseconds. The procedure pointer is read without a lock; install a
 * clock before starting what reads it.
 */
#pragma once

#include <atomic>

#include "common/orv_time.h"
#include "common/orv_types.h"

typedef void (*orv_timeout_clock_proc_t)(orv_timespec_t *now);

/* The installed clock; orv_gettime_no_unique when none is. */
extern std::atomic<orv_timeout_clock_proc_t> orv_timeout_clock_proc;

/* The current time by the installed clock. */
void orv_timeout_gettime(orv_timespec_t *now);
/* The same for one-second timeouts: the wall clock read at the tick's
 * resolution (never ahead of the exact reading), or the installed clock.
 * Inline, so that arming a timeout reaches the platform's clock in one
 * call; returned by value: the arming path adds to it at once. */
static inline orv_timespec_t orv_timeout_gettime_coarse(void)
{
    orv_timespec_t now;
    orv_timeout_clock_proc_t proc = orv_timeout_clock_proc.load(std::memory_order_acquire);
    if (__builtin_expect(proc == orv_gettime_no_unique, 1))
        orv_sys_gettime_coarse(&now);
    else
        proc(&now);
    return now;
}
/* For timeouts far enough ahead that a tick does not matter: a reading
 * never behind the exact clock and at most a tick ahead of it (the coarse
 * reading plus its resolution), or the installed clock. */
orv_timespec_t orv_timeout_gettime_coarse_ceil(void);
/* Installs proc (null: the wall clock again); returns the clock replaced. */
orv_timeout_clock_proc_t orv_timeout_clock_set(orv_timeout_clock_proc_t proc);
