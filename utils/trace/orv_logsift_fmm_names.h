/*
 * File-manager trace event names (generated from
 * orv_logsift_fmm_event_names.txt): 2446 codes, 2405 distinct names. The
 * component codes (below 8721) and the request codes (2000000000 and up)
 * each index a dense array of name index + 1 (0: not listed), so a
 * lookup is one bounds check and one load.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_LOGSIFT_FMM_CODES = 2446,
    ORV_LOGSIFT_FMM_NAMES = 2405,
    ORV_LOGSIFT_FMM_COMPONENT_LIMIT = 8721,
    ORV_LOGSIFT_FMM_REQUEST_BASE = 2000000000u,
    ORV_LOGSIFT_FMM_REQUEST_LIMIT = 13533,
};

typedef struct orv_logsift_fmm_event_s {
    orv_uint32_t code;
    const char *name;
} orv_logsift_fmm_event_t;

/* Every code in list order (component codes first), for tests and the
 * benchmark's peer. */
extern const orv_logsift_fmm_event_t orv_logsift_fmm_events_listed[ORV_LOGSIFT_FMM_CODES];
extern const char *const orv_logsift_fmm_event_names[ORV_LOGSIFT_FMM_NAMES];
extern const orv_uint16_t orv_logsift_fmm_component_index[ORV_LOGSIFT_FMM_COMPONENT_LIMIT];
extern const orv_uint16_t orv_logsift_fmm_request_index[ORV_LOGSIFT_FMM_REQUEST_LIMIT];

/* The name of a file-manager event code, or nullptr for an unlisted one. */
static inline const char *orv_logsift_fmm_event_name(orv_uint32_t code)
{
    orv_uint16_t i = 0;
    if (code < ORV_LOGSIFT_FMM_COMPONENT_LIMIT)
        i = orv_logsift_fmm_component_index[code];
    else if (code - ORV_LOGSIFT_FMM_REQUEST_BASE < ORV_LOGSIFT_FMM_REQUEST_LIMIT)
        i = orv_logsift_fmm_request_index[code - ORV_LOGSIFT_FMM_REQUEST_BASE];
    return i != 0 ? orv_logsift_fmm_event_names[i - 1] : nullptr;
}

/* The same, reporting an unlisted code as an error and naming it
 * "FMM_TRACE_UNKNOWN"; *known_p says which. */
const char *orv_logsift_lib_fmm_trace_ev_string(orv_uint32_t tr_code, orv_bool_t *known_p);
