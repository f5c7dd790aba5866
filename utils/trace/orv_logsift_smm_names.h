/*
 * Storage-manager trace event names (generated from
 * orv_logsift_smm_event_names.txt): 1003 codes from 50 to 6337, each
 * indexing a dense array of name index + 1 (0: not listed), so a lookup
 * is one bounds check and one load. Code 1000, the I/O error report, has
 * no name.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_LOGSIFT_SMM_CODES = 1003,
    ORV_LOGSIFT_SMM_FIRST_CODE = 50,
    ORV_LOGSIFT_SMM_LAST_CODE = 6337,
};

typedef struct orv_logsift_smm_event_s {
    orv_uint32_t code;
    const char *name;
} orv_logsift_smm_event_t;

/* Every code in ascending order, for tests and the benchmark. */
extern const orv_logsift_smm_event_t orv_logsift_smm_events[ORV_LOGSIFT_SMM_CODES];
extern const orv_uint16_t orv_logsift_smm_event_index[ORV_LOGSIFT_SMM_LAST_CODE - ORV_LOGSIFT_SMM_FIRST_CODE + 1];

/* The name of an event code, "(unknown trace code)" for an unlisted one;
 * *unknown (when given) is 1 for an unlisted code, else 0. */
static inline const char *orv_smm_trace_event_string(orv_uint32_t code, int *unknown)
{
    orv_uint16_t i = 0;
    if (code - ORV_LOGSIFT_SMM_FIRST_CODE <= ORV_LOGSIFT_SMM_LAST_CODE - ORV_LOGSIFT_SMM_FIRST_CODE)
        i = orv_logsift_smm_event_index[code - ORV_LOGSIFT_SMM_FIRST_CODE];
    if (unknown != nullptr)
        *unknown = i == 0;
    return i != 0 ? orv_logsift_smm_events[i - 1].name : "(unknown trace code)";
}
