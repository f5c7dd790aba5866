/*
 * Reading a parity log: the header (object, reporter, the parity
 * equation's offset and length), the layout, the component count, one
 * line per component, then the component attribute listings (skipped).
 * Lines hold at most 255 characters before their newline.
 */
#pragma once

#include "common/orv_aggregation_map.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h"

/* The written forms of the lines. */
extern const char *const orv_sm_parity_log_file_header;
extern const char *const orv_sm_parity_log_file_header_transient;
extern const char *const orv_sm_parity_log_file_header_attrs;
extern const char *const orv_sm_parity_log_file_comps;
extern const char *const orv_sm_parity_log_file_data;
extern const char *const orv_sm_parity_log_file_data_transient;
extern const char *const orv_sm_parity_log_file_components;
extern const char *const orv_sm_parity_log_file_component_n;

inline constexpr size_t ORV_SM_PARITY_LOG_REPORTER_LEN = 32; /* the terminator included */

typedef struct orv_sm_parity_log_comp_s {
    orv_uint32_t index;
    orv_mgr_id_t mgr_id;
    orv_timespec_t create_time, data_mod_time, attr_mod_time;
    orv_uint64_t cksum;
    orv_bool_t data_changed; /* the line said "(data changed)" */
} orv_sm_parity_log_comp_t;

typedef struct orv_sm_parity_log_s {
    orv_stor_obj_id_t obj_id;
    char reporter[ORV_SM_PARITY_LOG_REPORTER_LEN];
    orv_uint64_t offset, length;
    orv_bool_t transient; /* the header said "had transient" */
    orv_agg_layout_hdr_t layout;
    orv_uint32_t total_num_comps;
    orv_sm_parity_log_comp_t *comps; /* the caller's array of comps_alloced */
    orv_uint32_t num_comps;
    orv_uint32_t comps_alloced;
    orv_bool_t has_component_attrs;
} orv_sm_parity_log_t;

/* Reads the log at path into log, whose comps and comps_alloced the caller
 * set and whose other fields it cleared: 0; the file layer's status; 36
 * for a malformed or overlong line, or a reporter of more than 31
 * characters. On failure log holds what was read before the bad line. */
orv_status_t orv_sm_parity_log_file_parse(const char *path, orv_sm_parity_log_t *log);
