/*
 * The timed operation statistic: seven 64-bit counters (counts, then
 * durations in cycle-counter ticks) with its 56-byte little-endian wire
 * form and its log line. Only what the security statistics need is here;
 * the counting operations belong with the common types.
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_types.h"

typedef orv_uint64_t orv_opcount_t;

typedef struct orv_opstat_s {
    orv_opcount_t started;
    orv_opcount_t successful;
    orv_opcount_t unsuccessful;
    orv_uint64_t longest_successful;
    orv_uint64_t longest_unsuccessful;
    orv_uint64_t cumulative_successful;
    orv_uint64_t cumulative_unsuccessful;
} orv_opstat_t;

#define ORV_OPSTAT_OTW_SIZE 56

void orv_opstat_t_marshall(const orv_opstat_t *in, orv_uint8_t *out);
void orv_opstat_t_unmarshall(const orv_uint8_t *in, orv_opstat_t *out);
void orv_opstat_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_opstat_t *opstat);
