/*
 * The operation statistics record: counts of started, successful and
 * unsuccessful operations, then their longest and cumulative durations in
 * processor cycles. 56 bytes on the wire, the seven words in order.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_opstat_s {
    orv_uint64_t started;
    orv_uint64_t successful;
    orv_uint64_t unsuccessful;
    orv_uint64_t longest_successful;
    orv_uint64_t longest_unsuccessful;
    orv_uint64_t cumulative_successful;
    orv_uint64_t cumulative_unsuccessful;
} orv_opstat_t;
static_assert(sizeof(orv_opstat_t) == 56, "orv_opstat_t is seven 64-bit words");
