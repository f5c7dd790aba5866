/*
 * The pooled allocator's calls so far, every thread's charges summed: a
 * benchmark's allocation count is the difference across what it measures
 * (an upper bound when other threads allocate meanwhile).
 */
#pragma once

#include "common/orv_mem.h"
#include "common/orv_types_wire.h" /* orv_mem_simple_stats_t */

inline orv_uint64_t orv_bench_alloc_calls()
{
    orv_spinlock_lock(&orv_mem_count_alloc_spinlock);
    orv_mem_simple_stats_sync();
    orv_uint64_t n = orv_mem_simple_stats.alloc_calls;
    orv_spinlock_unlock(&orv_mem_count_alloc_spinlock);
    return n;
}
