/* The value, time and valtime-pulse trackers. */
#include "mgmt/provider/orv_mgmt_prov_tracker.h"

#include "common/orv_assert.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_value.h"

static constexpr orv_uint64_t NSEC_PER_SEC = 1000000000;

/* Nanoseconds from a to b (b not before a; a borrow when b's nanoseconds
 * are smaller). */
static orv_uint64_t elapsed_ns(const orv_timespec_t &a, const orv_timespec_t &b)
{
    // Adding b's nanoseconds before taking off a's needs no explicit borrow: from 1 s 900000000 ns
    // to 3 s 100000000 ns is 2000000000 + 100000000 - 900000000 = 1200000000 ns.
    return ((orv_uint64_t)b.ts_sec - a.ts_sec) * NSEC_PER_SEC + b.ts_nsec - a.ts_nsec;
}

void ValueTracker::recordSample(Value *value) { summary->addSample(&value->value); }

void TimeTracker::recordSample(Value *)
{
    orv_timespec_t now;
    orv_mgmt_prov_gettime_mono(&now);
    // Zero seconds stand for no change seen yet, so the first change has nothing to measure from.
    if (last_time.ts_sec != 0) {
        orv_mgmt_value_t sample = {};
        sample.type = ORV_MGMT_VALUE_TYPE_UINT32;
        sample.value.uint32 = (orv_uint32_t)(elapsed_ns(last_time, now) / 1000000);
        ORV_MGMT_PROV_TRACE("TimeTracker:: recording sample: ~u\n", sample.value.uint32);
        summary->addSample(&sample);
    }
    last_time = now;
}

ValTimePulseTracker::ValTimePulseTracker(Summary *summary, orv_uint32_t sample_interval_ms)
    : Tracker(summary), sample_interval_ms(sample_interval_ms)
{
    m_sample_interval.ts_sec = sample_interval_ms / 1000;
    m_sample_interval.ts_nsec = (sample_interval_ms % 1000) * 1000000;
    // The first interval runs from construction, not from the first change.
    orv_mgmt_prov_gettime_mono(&m_last_time);
}

void ValTimePulseTracker::recordSample(Value *value)
{
    orv_timespec_t cur_time;
    orv_mgmt_prov_gettime_mono(&cur_time);
    ORV_ASSERT(((&cur_time)->ts_nsec < 1000000000));
    ORV_ASSERT(((&m_last_time)->ts_nsec < 1000000000));
    orv_uint64_t elapsed = elapsed_ns(m_last_time, cur_time) / 1000000;
    orv_uint32_t type = value->getType();
    accumulator.type = type;
    /* An interval of 0 would never end this loop: the track request
     * refuses it, and a zero here feeds nothing. */
    while (sample_interval_ms != 0 && sample_interval_ms < elapsed) {
        // Intervals are closed only when the next change arrives. With an interval of 1000 and
        // 2500 elapsed, the first pass hands over the accumulated sum, the second a zero, and 500
        // remain. The new value is added after the loop, so it counts in the interval still open.
        summary->addSample(&accumulator);
        accumulator = {};
        accumulator.type = type;
        ORV_ASSERT(((&m_sample_interval)->ts_nsec < 1000000000));
        // Moving on by whole intervals, not to cur_time, keeps the remainder for the next call.
        // Both nanosecond parts are below one second, so one carry is enough.
        m_last_time.ts_sec += m_sample_interval.ts_sec;
        m_last_time.ts_nsec += m_sample_interval.ts_nsec;
        if (m_last_time.ts_nsec >= NSEC_PER_SEC) {
            m_last_time.ts_nsec -= NSEC_PER_SEC;
            m_last_time.ts_sec++;
        }
        elapsed -= sample_interval_ms;
    }
    orv_mgmt_value_t v = value->value;
    orv_mgmt_prov_by_number_type(type, [&](auto zero) {
        using T = decltype(zero);
        orv_mgmt_prov_arm<T>(accumulator) = orv_mgmt_prov_wadd(orv_mgmt_prov_arm<T>(accumulator), orv_mgmt_prov_arm<T>(v));
    });
}
