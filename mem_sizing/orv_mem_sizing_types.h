/*
 * Names of the memory sizing profiles ("standard", "CUSTOM_1" .. "CUSTOM_5",
 * "current") by which a node's memory budgets are chosen.
 */
#pragma once

#include "common/orv_types.h"

typedef orv_uint32_t orv_mem_sizing_id_t;
enum : orv_mem_sizing_id_t {
    ORV_MEM_SIZING_ID_INVALID = 0,
    ORV_MEM_SIZING_ID_STANDARD = 1,
    ORV_MEM_SIZING_ID_CUSTOM_1 = 101,
    ORV_MEM_SIZING_ID_CUSTOM_2 = 102,
    ORV_MEM_SIZING_ID_CUSTOM_3 = 103,
    ORV_MEM_SIZING_ID_CUSTOM_4 = 104,
    ORV_MEM_SIZING_ID_CUSTOM_5 = 105,
    ORV_MEM_SIZING_ID_CURRENT = 1000,
};

/* The profile's name, or "(invalid)" for an unknown value. */
const char *orv_mem_sizing_id_to_string(orv_mem_sizing_id_t id);
/* The profile named by text ignoring case: 0, or 8 with *id_out 0. */
orv_status_t orv_mem_sizing_id_string_to_sizing(const char *text, orv_mem_sizing_id_t *id_out);
/* A named profile other than "invalid". */
orv_bool_t orv_mem_sizing_id_t_is_valid(orv_mem_sizing_id_t id);
