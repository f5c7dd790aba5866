/*
 * Names of the client RAID engine's states and graph kinds, for its logs
 * and traces; a value beyond a table prints "UNKNOWN".
 */
#pragma once

#include "common/orv_types.h"

const char *orv_sam_raid_agg_machine_state_to_string(orv_uint32_t state);
const char *orv_sam_raid_dag_type_to_string(orv_uint32_t type);
const char *orv_sam_raid_dag_list_machine_state_to_string(orv_uint32_t state);
const char *orv_sam_raid_dag_node_type_to_string(orv_uint32_t type);
const char *orv_sam_raid_dag_machine_state_to_string(orv_uint32_t state);
const char *orv_sam_raid_dag_state_to_string(orv_uint32_t state);
