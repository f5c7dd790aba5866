/*
 * The command table, indexed by action code: each command's request
 * function (what the dispatcher runs once the command has a session), its
 * response translation, its bind-cache flags, its fixed block length, its
 * name, its trace identities, its fault-injection point, its statistics
 * slot and latency histogram, its block writer and the size of its
 * argument record. An entry without a request function names no command
 * (action codes 0, 2, 3, 4, 9, 10, 13, 17 and 32).
 *
 * Filled once by orv_obsd_op_info_init when the client first starts,
 * before any command runs, and only read afterwards (no lock).
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"

inline constexpr orv_uint32_t ORV_OBSD_OP_INFO_COUNT = 36;
inline constexpr orv_uint32_t ORV_OBSD_OP_NAME_LEN = 15;
inline constexpr orv_uint32_t ORV_OBSD_OP_FAULT_POINT_LEN = 40;

typedef struct orv_obsd_op_info_s {
    orv_obsd_step_t request_fn;
    orv_obsd_step_t xlate_response;
    orv_uint32_t bc_flags;
    orv_uint8_t fixed_command_length;
    char name[ORV_OBSD_OP_NAME_LEN];
    orv_uint32_t trace_action; /* the request records' action */
    char fault_point[ORV_OBSD_OP_FAULT_POINT_LEN];
    orv_opstat_t *opstat; /* its statistics slot (null: not counted) */
    void *reserved;
    orv_obsd_cdb_marshall_fn cdb_marshall;
    orv_uint32_t trace_call_type; /* the call record's event number */
    orv_uint32_t trace_args_size; /* argument bytes in the call record (at most 80) */
    orv_histo_t *histo;           /* its latency histogram */
} orv_obsd_op_info_t;

extern orv_obsd_op_info_t orv_obsd_op_info[ORV_OBSD_OP_INFO_COUNT];

/* Fills the table (the statistics record must exist). */
void orv_obsd_op_info_init(void);
/* The entry of an action code (null past the table). */
orv_obsd_op_info_t *orv_obsd_op_info_get(orv_uint32_t action_code);
