/*
 * The platform-independent part of time: unique time stamps, arithmetic
 * and the measurement of the cycle counter's rate.
 *
 * Invariant: orv_time_uniq only grows; it is read and written under
 * orv_time_uniq_lock.
 */
#include "common/orv_time.h"

#include "common/orv_delay.h"
#include "common/orv_error.h"

orv_timespec_t orv_time_uniq;
orv_spinlock_t orv_time_uniq_lock;

// Strict order: equal times give false, so callers that negate it treat equality as not after.
static bool orv_timespec_after(const orv_timespec_t *a, const orv_timespec_t *b)
{
    return a->ts_sec > b->ts_sec || (a->ts_sec == b->ts_sec && a->ts_nsec > b->ts_nsec);
}

void orv_gettime_no_unique(orv_timespec_t *tsp)
{
    orv_sys_gettime(tsp);
    ORV_ASSERT((tsp)->ts_nsec < 1000000000);
}

void orv_gettime_mono(orv_timespec_t *tsp)
{
    // The clock is read before the lock is taken, so another thread may store a later value in
    // between; the comparison under the lock covers that.
    orv_sys_gettime(tsp);
    orv_spinlock_lock(&orv_time_uniq_lock);
    // A clock that stands still or steps back yields the last value plus one nanosecond: after 7 s
    // 999999999 ns comes 8 s 0 ns. Results can therefore run ahead of the wall clock.
    if (!orv_timespec_after(tsp, &orv_time_uniq)) {
        *tsp = orv_time_uniq;
        if (++tsp->ts_nsec >= 1000000000) {
            tsp->ts_nsec = 0;
            tsp->ts_sec++;
        }
    }
    orv_time_uniq = *tsp;
    orv_spinlock_unlock(&orv_time_uniq_lock);
    ORV_ASSERT((tsp)->ts_nsec < 1000000000);
}

orv_status_t orv_time_init(void)
{
    orv_status_t status = _orv_spinlock_init(&orv_time_uniq_lock, "&orv_time_uniq_lock", ORV_FILE_LINE);
    if (status != ORV_OK)
        return status;
    orv_sys_gettime(&orv_time_uniq);
    return ORV_OK;
}

void orv_time_shutdown(void) { _orv_spinlock_destroy(&orv_time_uniq_lock, "&orv_time_uniq_lock", ORV_FILE_LINE); }

orv_uint64_t orv_timespec_to_uint64(const orv_timespec_t *tm)
{
    ORV_ASSERT((tm)->ts_nsec < 1000000000);
    // The cast widens before multiplying; even the largest 32-bit second count gives about 4.3e18,
    // which fits 64 bits.
    return (orv_uint64_t)tm->ts_sec * 1000000000u + tm->ts_nsec;
}

orv_uint32_t orv_timespec_diff_secs_nowrap(const orv_timespec_t *t0, const orv_timespec_t *t1)
{
    ORV_ASSERT((t0)->ts_nsec < 1000000000);
    ORV_ASSERT((t1)->ts_nsec < 1000000000);
    // Nanoseconds are ignored: from 1 s 999999999 ns to 2 s 0 ns counts as 1.
    return t0->ts_sec < t1->ts_sec ? t1->ts_sec - t0->ts_sec : 0;
}

orv_bool_t orv_time_reached_no_unique(const orv_timespec_t *ts)
{
    ORV_ASSERT((ts)->ts_nsec < 1000000000);
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    return !orv_timespec_after(ts, &now);
}

orv_timespec_t *orv_timespec_sub_nowrap(orv_timespec_t *result, const orv_timespec_t *subtrahend)
{
    ORV_ASSERT((result)->ts_nsec < 1000000000);
    ORV_ASSERT((subtrahend)->ts_nsec < 1000000000);
    if (!orv_timespec_after(result, subtrahend)) {
        result->ts_sec = 0;
        result->ts_nsec = 0;
        return result;
    }
    // Borrows a second: 5 s 100 ns minus 3 s 200 ns becomes 4 s 1000000100 ns, then 1 s 999999900
    // ns. Since result is strictly later here, fewer nanoseconds mean more seconds, so the seconds
    // cannot wrap.
    if (result->ts_nsec < subtrahend->ts_nsec) {
        result->ts_nsec += 1000000000;
        result->ts_sec--;
    }
    result->ts_sec -= subtrahend->ts_sec;
    result->ts_nsec -= subtrahend->ts_nsec;
    return result;
}

orv_status_t orv_generic_get_clock_speed_64(orv_uint64_t *ticks_per_secp)
{
    static constexpr int samples_wanted = 5;
    *ticks_per_secp = 0;
    orv_uint64_t sum = 0;
    int good = 0, bad = 0;
    while (good < samples_wanted) {
        orv_timespec_t start, end;
        orv_gettime_no_unique(&start);
        orv_uint64_t c0 = orv_sys_read_cycle_counter_64();
        orv_timespec_t span = {0, 100000000};
        orv_sys_ts_delay(&span, ORV_FALSE);
        orv_uint64_t c1 = orv_sys_read_cycle_counter_64();
        orv_gettime_no_unique(&end);
        // Rejecting equal times too keeps ns above zero for the division below. Bad samples add up
        // over the whole run, so the loop ends after at most nine passes.
        if (!orv_timespec_after(&end, &start)) {
            if (++bad == samples_wanted)
                return ORV_E_CLOCK_UNSTABLE;
            continue;
        }
        orv_timespec_t elapsed = end;
        orv_timespec_sub_nowrap(&elapsed, &start);
        orv_uint64_t ns = orv_timespec_to_uint64(&elapsed);
        // Multiplying first keeps the precision: 300000000 ticks in 100000000 ns give 3000000000
        // per second.
        sum += (c1 - c0) * 1000000000ull / ns;
        good++;
    }
    *ticks_per_secp = sum / samples_wanted;
    return ORV_OK;
}
