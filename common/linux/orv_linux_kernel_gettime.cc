/*
 * Time in the module build: the wall clock of do_gettimeofday (so
 * nanoseconds are whole microseconds), its tick-resolution reading
 * current_kernel_time, the processor's cycle counter and
 * the calling task's pid.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_time.h"

void orv_sys_gettime(orv_timespec_t *tsp)
{
    struct timeval tv;
    do_gettimeofday(&tv);
    tsp->ts_sec = (orv_timespec_sec_t)tv.tv_sec;
    tsp->ts_nsec = (orv_timespec_nsec_t)tv.tv_usec * 1000;
}

void orv_sys_gettime_coarse(orv_timespec_t *tsp)
{
    struct timespec ts = current_kernel_time();
    tsp->ts_sec = (orv_timespec_sec_t)ts.tv_sec;
    tsp->ts_nsec = (orv_timespec_nsec_t)ts.tv_nsec;
}

void orv_sys_gettime_coarse_res(orv_timespec_t *res)
{
    res->ts_sec = 0;
    res->ts_nsec = (orv_timespec_nsec_t)(1000000000 / HZ);
}

orv_uint64_t orv_sys_read_cycle_counter_64(void) { return (orv_uint64_t)get_cycles(); }
orv_uint32_t orv_sys_read_cycle_counter_32(void) { return (orv_uint32_t)get_cycles(); }
orv_int32_t orv_sys_getpid(void) { return (orv_int32_t)current->pid; }
