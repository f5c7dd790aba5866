/*
 * Names of the management operations in the order of their statistics
 * record; the two debug versions share one entry.
 */
#include "fs/fm/common/user/orv_fm_mgr_ops_names.h"

const orv_convert_flags_32_t orv_fm_mgr_op_names[] = {
    {0, "obj_update_parent_info"},
    {1, "notify_new_volume_info"},
    {2, "notify_ogroup_deleted"},
    {3, "dir_create_realm_root"},
    {4, "debug"},
    {5, "dir_create_volume_root"},
    {6, "dir_delete_volume_root"},
    {7, "obj_recall_caps"},
    {8, "set_defer_delete_enable"},
    {9, "set_defer_dir_write_enable"},
    {10, "dir_batch_sync_all"},
    {11, "config_get"},
    {12, "dir_flush_for_fsrc"},
    {13, "obj_attrs_updated"},
    {14, "volume_flush_dirs"},
    {0, nullptr},
};
