/*
 * What the printers of the file manager's management records need beside
 * them (generated from fs/fm/common/orv_fm_mgr_ops_marshall.wire).
 */
#pragma once

#include "common/orv_convert_flags_32.h"

/* The 15 management operations by their index in orv_fm_mgr_op_stats_t,
 * from "obj_update_parent_info" (0) to "volume_flush_dirs" (14). */
extern const orv_convert_flags_32_t orv_fm_mgr_op_names[];
