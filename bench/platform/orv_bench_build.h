/* What a benchmark binary built for one build (bench/platform/orv_bench_build.cc)
 * tells about it: its name, and in the module build how the kernel
 * sockets' claimed waits went (orv_sock_lk_wait_counts_sum: a claimant's
 * row, then a staying worker's; answered at once, no spin for the
 * backoff, none for the limit of spinners or waiters, a spin that found
 * the answer, one that did not, a sleep, a staying worker's wait left
 * for queued work) and the kernel stand-in's
 * allocations (kmalloc). */
#pragma once

#include "common/orv_types.h"

extern const char orv_bench_build[]; /* "user" or "module" */

constexpr int ORV_BENCH_WAIT_ENDS = 7;
/* The counts since the process began; false (nothing written) in the user
 * build, whose claimed waits are not counted so. */
bool orv_bench_claimed_waits(orv_uint64_t waits[2][ORV_BENCH_WAIT_ENDS]);
/* The kernel stand-in's kmalloc calls since the process began; false in
 * the user build. */
bool orv_bench_kmallocs(orv_uint64_t *calls);
