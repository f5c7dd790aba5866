/*
 * The lock manager's trace records as logsift reads them (type 45,
 * "lmm"), and the handler-table scheme that its decoder and the manager
 * decoder share: a constant table of format rows (format number,
 * description, exact record size, printer), searched from its first row.
 * The decoders keep no state; records are printed in place.
 */
#pragma once

#include "utils/trace/orv_logsift.h"

/* The lock manager's record head: trace header, format, uniquifier, line. */
#define ORV_LOGSIFT_LMM_HEAD 48u
#define ORV_LOGSIFT_LMM_FORMAT 24u
#define ORV_LOGSIFT_LMM_LINE 40u
#define ORV_LOGSIFT_LMM_STATUS 48u
/* Format 3: the request's arguments or results start here. */
#define ORV_LOGSIFT_LMM_RPC_BODY 64u

typedef orv_status_t (*orv_logsift_lib_lmm_output_t)(const void *rec);

typedef struct orv_logsift_lib_lmm_handler_s {
    orv_uint32_t type;
    const char *summary_description;
    orv_uint32_t size;
    orv_logsift_lib_lmm_output_t output; /* none: every record of the format is refused */
} orv_logsift_lib_lmm_handler_t;

/* The first of the n rows carrying format type, or none. */
const orv_logsift_lib_lmm_handler_t *orv_logsift_lib_lmm_handler_find(const orv_logsift_lib_lmm_handler_t *rows,
                                                                      orv_uint32_t n, orv_uint32_t type);

/* The event's name with *known set, or "LMM_TRACE_UNKNOWN" with *known
 * clear (reported unless validate_only). */
const char *orv_logsift_lib_lmm_trace_ev_string(orv_uint32_t event, orv_bool_t validate_only, orv_bool_t *known);

/* Mode letters ("N" .. "RWD"); another value as "0x%x" in one buffer that
 * both share and the next call overwrites. */
const char *orv_lm_o_mode_to_string(orv_uint32_t mode);
const char *orv_lm_l_mode_to_string(orv_uint32_t mode);

/* Prints " (flag: 0x..." with the names of the set flags and ")". */
void orv_logsift_lib_lmm_output_flag(orv_uint32_t flag);
/* Prints " (status ~E)" for a status other than 0. */
void orv_logsift_lib_lmm_output_status(orv_status_t status);

/* Format 3: the request's text after the status, by request type and
 * version; unknown ones are reported and print nothing. Always 0. */
orv_status_t orv_logsift_lib_lmm_output_rpc_calls(const void *rec);
