/*
 * The replaceable clock of the timeout services; see the header.
 */
#include "common/orv_timeout_clock.h"

#include <atomic>

#include "common/orv_time.h"

std::atomic<orv_timeout_clock_proc_t> orv_timeout_clock_proc{orv_gettime_no_unique};

void orv_timeout_gettime(orv_timespec_t *now) { orv_timeout_clock_proc.load(std::memory_order_acquire)(now); }

orv_timespec_t orv_timeout_gettime_coarse_ceil(void)
{
    orv_timespec_t now;
    orv_timeout_clock_proc_t proc = orv_timeout_clock_proc.load(std::memory_order_acquire);
    if (proc != orv_gettime_no_unique) {
        proc(&now);
        return now;
    }
    orv_sys_gettime_coarse(&now);
    orv_timespec_t res;
    orv_sys_gettime_coarse_res(&res);
    orv_timespec_add(&now, &res);
    return now;
}

orv_timeout_clock_proc_t orv_timeout_clock_set(orv_timeout_clock_proc_t proc)
{
    if (proc == nullptr)
        proc = orv_gettime_no_unique;
    return orv_timeout_clock_proc.exchange(proc, std::memory_order_acq_rel);
}
