/*
 * The file-manager protocol's records are generated from
 * fs/fm/common/orv_fm_ops_marshall.wire; this header holds what their
 * printers need beside them.
 */
#pragma once

#include "common/orv_convert_flags_32.h"

/* The 26 file-manager operations by their index in orv_fm_op_stats_t, from
 * "obj_get_r_capability" (0) to "obj_report_io_error" (25). */
extern const orv_convert_flags_32_t orv_fm_op_names[];
