/*
 * Hand-written companions of the management value records: the value type
 * codes, access attributes, event, tracker and tracked-value kinds.
 * The records themselves are generated (mgmt/shared/orv_mgmt_types_wire.h).
 */
#pragma once

#include "common/orv_types.h"

/* Value type codes: the arm of orv_mgmt_value_t; above 7 is invalid. */
enum : orv_uint32_t {
    ORV_MGMT_VALUE_TYPE_UINT64 = 0,
    ORV_MGMT_VALUE_TYPE_INT64 = 1,
    ORV_MGMT_VALUE_TYPE_UINT32 = 2,
    ORV_MGMT_VALUE_TYPE_INT32 = 3,
    ORV_MGMT_VALUE_TYPE_UINT16 = 4,
    ORV_MGMT_VALUE_TYPE_INT16 = 5,
    ORV_MGMT_VALUE_TYPE_STRING = 6,
    ORV_MGMT_VALUE_TYPE_GENERIC = 7,
};

/* Access attributes; 2 is the writable bit. */
enum : orv_uint32_t {
    ORV_MGMT_VALUE_ATTR_READ = 1,
    ORV_MGMT_VALUE_ATTR_WRITE = 2,
    ORV_MGMT_VALUE_ATTR_READ_WRITE = 3,
};

/* Event kinds of orv_mgmt_event_args_t; above 3 is invalid. */
enum : orv_uint32_t {
    ORV_MGMT_EVENT_UINT32_BOUNDS = 0,
    ORV_MGMT_EVENT_UINT32_EQUALS = 1,
    ORV_MGMT_EVENT_VALUE_SET = 2,
    ORV_MGMT_EVENT_VALUE_MOD = 3,
};

/* Tracker kinds of orv_mgmt_tracking_args_t (1 to 4 on the wire; kind 3
 * has no tracker). */
enum : orv_uint32_t {
    ORV_MGMT_TRACKER_VALUE = 1,
    ORV_MGMT_TRACKER_TIME = 2,
    ORV_MGMT_TRACKER_VALTIME_PULSE = 4,
};

/* Tracked-value kinds; 1 to 3 are also the summary kinds. */
enum : orv_uint32_t {
    ORV_MGMT_TRACKING_TYPE_VALUE = 0,
    ORV_MGMT_TRACKING_TYPE_AVG = 1,
    ORV_MGMT_TRACKING_TYPE_HISTOGRAM = 2,
    ORV_MGMT_TRACKING_TYPE_TIME = 3,
    ORV_MGMT_TRACKING_TYPE_STATUS = 4,
};
