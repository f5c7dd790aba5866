/*
 * The simulation platform's clock promises: its cycle counter's rate is
 * fixed, not measured, so that every process of a seed counts the same
 * seconds of it (the loopback realm's grace periods do).
 */
#include <gtest/gtest.h>

#include "common/orv_common.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_time.h"

namespace {

orv_status_t refused_measure(orv_uint64_t *ticks_per_secp)
{
    *ticks_per_secp = 12345;
    return ORV_E_CLOCK_UNSTABLE;
}

} // namespace

TEST(SimTime, TheCommonStartTakesTheCountersFixedRateWithoutAMeasure)
{
    const orv_uint64_t saved_rate = orv_timer_cycles_per_sec_64;
    const orv_uint32_t saved_rate_32 = orv_timer_cycles_per_sec_32;
    const orv_sys_common_clock_speed_proc_t saved_proc = orv_sys_common_clock_speed_proc;
    orv_timer_cycles_per_sec_64 = 0;
    orv_sys_common_clock_speed_proc = refused_measure;
    EXPECT_EQ(ORV_OK, orv_sys_common_init());
    EXPECT_EQ(1000000000ull, orv_timer_cycles_per_sec_64);
    EXPECT_EQ(1000000000u, orv_timer_cycles_per_sec_32);
    orv_sys_common_clock_speed_proc = saved_proc;
    orv_timer_cycles_per_sec_64 = saved_rate;
    orv_timer_cycles_per_sec_32 = saved_rate_32;
}

/* A second of the clock is a second's ticks of the counter. */
TEST(SimTime, TheCounterTicksOnceANanosecondOfTheClock)
{
    orv_timespec_t t0, t1;
    orv_sys_gettime(&t0);
    const orv_uint64_t c0 = orv_sys_read_cycle_counter_64();
    const orv_timespec_t span = {0, 20000000};
    orv_sys_ts_delay(&span, ORV_FALSE);
    const orv_uint64_t c1 = orv_sys_read_cycle_counter_64();
    orv_sys_gettime(&t1);
    orv_timespec_sub_nowrap(&t1, &t0);
    const orv_uint64_t ns = orv_timespec_to_uint64(&t1);
    /* The clock's reads span the counter's; it reads whole microseconds. */
    EXPECT_GE(c1 - c0, 20000000u);
    EXPECT_LE(c1 - c0, ns + 2000);
}
