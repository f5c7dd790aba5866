/*
 * Time of the simulation platform: the wall clock, the cycle counter (one
 * tick per host nanosecond: a rate of 1e9, which the common start takes
 * without a measure), delays and the process id, all from the host. In
 * the simulation the clock is virtual and a delay only lets virtual time
 * move on.
 *
 * Invariant: readings are whole microseconds, as the user build's exact
 * clock gives them, so the coarse clock is never ahead of a later exact
 * reading.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_sys_entropy.h"
#include "common/orv_time.h"
#include "sim/platform/orv_sim_platform.h"

static void orv_sim_wall(orv_timespec_t *tsp)
{
    orv_uint64_t us = orv_sim_h()->wall_ns() / 1000;
    tsp->ts_sec = (orv_timespec_sec_t)(us / 1000000);
    tsp->ts_nsec = (orv_timespec_nsec_t)(us % 1000000 * 1000);
}

void orv_sys_gettime(orv_timespec_t *tsp) { orv_sim_wall(tsp); }

void orv_sys_gettime_coarse(orv_timespec_t *tsp) { orv_sim_wall(tsp); }

/* Both clocks read the host's; the coarse one drops at most a microsecond. */
void orv_sys_gettime_coarse_res(orv_timespec_t *res) { *res = {0, 1000}; }

orv_uint64_t orv_sys_read_cycle_counter_64(void) { return orv_sim_h()->now_ns(); }

orv_uint32_t orv_sys_read_cycle_counter_32(void) { return (orv_uint32_t)orv_sys_read_cycle_counter_64(); }

/* Known, not measured: a measure against the processor's counter (as the
 * tests' short estimate takes) differs in every process, and whatever
 * counts seconds of the counter would part a seed's replays. */
orv_uint64_t orv_sys_cycle_counter_rate(void) { return 1000000000ull; }

/* Drawn once from the host's "pid" stream: fixed by the seed in the
 * simulation (it picks, among others, the first restricted port tried). */
orv_int32_t orv_sys_getpid(void)
{
    static std::atomic<orv_int32_t> pid{0};
    orv_int32_t p = pid.load(std::memory_order_relaxed);
    if (p == 0) {
        orv_int32_t drawn = (orv_int32_t)(1000 + orv_sim_h()->random("pid") % 30000);
        pid.compare_exchange_strong(p, drawn);
        p = pid.load(std::memory_order_relaxed);
    }
    return p;
}

/* Nothing interrupts a host sleep: `interruptible` changes nothing. */
void orv_sys_ts_delay(const orv_timespec_t *orv_ts, orv_bool_t)
{
    ORV_ASSERT((orv_ts)->ts_nsec < 1000000000);
    const orv_sim_host_ops_t *h = orv_sim_h();
    h->sleep_until(h->now_ns() + (orv_uint64_t)orv_ts->ts_sec * 1000000000ull + orv_ts->ts_nsec);
}

/* The host's "entropy" stream: unpredictable on real threads, fixed by the
 * seed in the simulation. */
orv_status_t orv_sys_entropy_get(void *buf, size_t len)
{
    orv_uint8_t *p = (orv_uint8_t *)buf;
    while (len > 0) {
        orv_uint64_t r = orv_sim_h()->random("entropy");
        size_t n = len < sizeof(r) ? len : sizeof(r);
        std::memcpy(p, &r, n);
        p += n;
        len -= n;
    }
    return ORV_OK;
}
