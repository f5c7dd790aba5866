/*
 * Client-call event names (generated from orv_logsift_clicall_names.txt):
 * the same 6604 {code, name} pairs in list order and sorted by code; the
 * decoder searches the sorted codes.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_uint32_t { ORV_LOGSIFT_CLICALL_CODES = 6604 };

typedef struct orv_logsift_clicall_name_s {
    orv_uint32_t code;
    const char *name;
} orv_logsift_clicall_name_t;

extern const orv_logsift_clicall_name_t orv_logsift_clicall_names_listed[ORV_LOGSIFT_CLICALL_CODES];
/* The same sorted by code: the codes, and the names in their order. */
extern const orv_uint32_t orv_logsift_clicall_codes_sorted[ORV_LOGSIFT_CLICALL_CODES];
extern const char *const orv_logsift_clicall_names_sorted[ORV_LOGSIFT_CLICALL_CODES];

/* The name of a client-call event code, or nullptr. */
const char *orv_logsift_clicall_name_lookup(orv_uint32_t event);
/* The same, reporting an unknown code as an error and naming it
 * "unknown clicall event code"; known_p (if given) says which. */
const char *clicall_event_to_string(orv_uint32_t event, orv_bool_t *known_p);
