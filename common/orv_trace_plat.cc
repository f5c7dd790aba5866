/*
 * The trace writer's clock, cycle counter and file-write test seam: the
 * same in both builds (the time layer below differs, not these).
 */
#include "common/orv_trace_plat.h"

#include "common/orv_common.h"
#include "common/orv_time.h"

orv_trace_file_write_hook_t orv_trace_file_write_hook = nullptr;
orv_trace_gettime_proc_t orv_trace_gettime_proc = orv_trace_sys_gettime;
orv_trace_cycles_proc_t orv_trace_cycles_proc = orv_trace_sys_cycles;
orv_trace_cycles_proc_t orv_trace_cycles_per_sec_proc = orv_trace_sys_cycles_per_sec;

void orv_trace_sys_gettime(orv_timespec_t *now) { orv_gettime_no_unique(now); }

orv_uint64_t orv_trace_sys_cycles(void) { return orv_sys_read_cycle_counter_64(); }

/* The rate the common library measured when it started, so that every
 * header of a process carries the same figure. */
orv_uint64_t orv_trace_sys_cycles_per_sec(void) { return orv_timer_cycles_per_sec_64; }
