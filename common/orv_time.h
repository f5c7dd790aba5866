/*
 * Time: the wall clock as an orv_timespec_t, a strictly increasing variant
 * for unique time stamps, arithmetic on time values, printable dates, the
 * processor's cycle counter and its measured rate.
 *
 * Invariant: every time value has ts_nsec below 1000000000; every function
 * here asserts it on its inputs.
 */
#pragma once

#include "common/orv_assert.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

/* The last value handed out by orv_gettime_mono, under its spinlock. */
extern orv_timespec_t orv_time_uniq;
extern orv_spinlock_t orv_time_uniq_lock;

/* Wall clock (gettimeofday); panics when it cannot be read. */
void orv_sys_gettime(orv_timespec_t *tsp);
/* The same clock at the resolution of the system tick, much cheaper to
 * read; never ahead of orv_sys_gettime. */
void orv_sys_gettime_coarse(orv_timespec_t *tsp);
/* The most orv_sys_gettime_coarse can lag the exact clock: one tick. */
void orv_sys_gettime_coarse_res(orv_timespec_t *res);
void orv_gettime_no_unique(orv_timespec_t *tsp);
/* A time strictly greater than every earlier result of this function. */
void orv_gettime_mono(orv_timespec_t *tsp);

/* Creates the unique-time lock (2 before the thread module is started) and
 * sets the unique time to now. */
orv_status_t orv_time_init(void);
void orv_time_shutdown(void);

orv_uint64_t orv_timespec_to_uint64(const orv_timespec_t *tm);
/* Seconds of t1 minus those of t0 when t0 has fewer, else 0. */
orv_uint32_t orv_timespec_diff_secs_nowrap(const orv_timespec_t *t0, const orv_timespec_t *t1);
/* Whether now is at or after ts. */
orv_bool_t orv_time_reached_no_unique(const orv_timespec_t *ts);
/* result -= subtrahend in place, floored at 0 s 0 ns; returns result. */
orv_timespec_t *orv_timespec_sub_nowrap(orv_timespec_t *result, const orv_timespec_t *subtrahend);

/* result += addend, carrying a second when the nanoseconds reach 10^9. */
static inline void orv_timespec_add(orv_timespec_t *result, const orv_timespec_t *addend)
{
    ORV_ASSERT((result)->ts_nsec < 1000000000);
    ORV_ASSERT((addend)->ts_nsec < 1000000000);
    result->ts_sec += addend->ts_sec;
    result->ts_nsec += addend->ts_nsec;
    if (result->ts_nsec >= 1000000000) {
        result->ts_nsec -= 1000000000;
        result->ts_sec++;
    }
}

/* The last instant the 32-bit seconds can name. */
#define ORV_TIMESPEC_LAST_SEC 4294967295u
#define ORV_TIMESPEC_LAST_NSEC 999999999u

/* result += addend as orv_timespec_add, but a sum past the last instant is
 * held there: a deadline of "never" must not wrap to a time already gone. */
static inline void orv_timespec_add_held(orv_timespec_t *result, const orv_timespec_t *addend)
{
    ORV_ASSERT((result)->ts_nsec < 1000000000);
    ORV_ASSERT((addend)->ts_nsec < 1000000000);
    orv_timespec_nsec_t nsec = result->ts_nsec + addend->ts_nsec;
    orv_uint64_t sec = (orv_uint64_t)result->ts_sec + addend->ts_sec;
    if (nsec >= 1000000000) {
        nsec -= 1000000000;
        sec++;
    }
    if (sec > ORV_TIMESPEC_LAST_SEC) {
        sec = ORV_TIMESPEC_LAST_SEC;
        nsec = ORV_TIMESPEC_LAST_NSEC;
    }
    result->ts_sec = (orv_timespec_sec_t)sec;
    result->ts_nsec = nsec;
}

/* Local date and time of ts_sec in the 24-character ctime form: 0; 10 for
 * a bad timespec (buf untouched); 7 when ctime fails and 22 when buflen
 * cannot hold the text and its terminator (buf all zeros then). */
orv_status_t orv_posix_datestr(const orv_timespec_t *ts, char *buf, size_t buflen);

orv_uint64_t orv_sys_read_cycle_counter_64(void);
orv_uint32_t orv_sys_read_cycle_counter_32(void);
/* The counter's rate where the platform fixes it (the simulation's counter
 * ticks once a nanosecond of its clock), else 0: it is measured. */
orv_uint64_t orv_sys_cycle_counter_rate(void);
/* Counter ticks per second, the mean of 5 good 100 ms samples (about half
 * a second: meant for start-up); 91 after 5 bad samples, with 0 stored. */
orv_status_t orv_generic_get_clock_speed_64(orv_uint64_t *ticks_per_secp);

orv_int32_t orv_sys_getpid(void);
