/*
 * The command table, indexed by action code: each command's request
 * function (what the dispatcher runs once the command has a session), its
 * response translation, its fixed block length, its bind-cache flags and
 * its name. An entry without a request function names no command.
 */
#pragma once

#include "obsd/client/orv_obsd_client.h"

inline constexpr orv_uint32_t ORV_OBSD_OP_INFO_COUNT = 36;

typedef struct orv_obsd_op_info_s {
    orv_obsd_step_t request_fn;
    orv_obsd_step_t xlate_response;
    orv_uint8_t fixed_command_length;
    orv_uint32_t bc_flags;
    const char *name;
    orv_uint32_t trace_call_type; /* the call record's event number */
    orv_uint32_t trace_action;    /* the request records' action */
    orv_uint32_t trace_args_size; /* argument bytes in the call record (at most 80) */
    orv_opstat_t *opstat;         /* its statistics slot (null: not counted) */
} orv_obsd_op_info_t;

extern orv_obsd_op_info_t orv_obsd_op_info[ORV_OBSD_OP_INFO_COUNT];

/* The entry of an action code (null past the table). */
orv_obsd_op_info_t *orv_obsd_op_info_get(orv_uint32_t action_code);
