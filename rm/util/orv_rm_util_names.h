/*
 * Names of realm-manager enumerations: decree types and event types.
 * Values without a name print as "(invalid)".
 */
#pragma once

#include "common/orv_types.h"

typedef orv_uint32_t orv_rmm_decreetype_t;
typedef orv_uint32_t orv_rmm_event_type_t;

inline constexpr orv_uint32_t ORV_RMM_EVENT_NUM_TYPES = 32;

/* "ds_update" .. "repset_indicate_stop" for the named values 4 to 89. */
const char *orv_rm_decreetype_to_string(orv_rmm_decreetype_t type);
const char *orv_rm_common_orv_event_type_to_string(orv_rmm_event_type_t type);
