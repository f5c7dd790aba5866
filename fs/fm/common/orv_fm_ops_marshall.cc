/*
 * Names of the file-manager operations in the order of the per-operation
 * statistics table (orv_fm_op_stats_t); its printer pads each to 24 columns.
 */
#include "fs/fm/common/orv_fm_ops_marshall.h"

const orv_convert_flags_32_t orv_fm_op_names[] = {
    {0, "obj_get_r_capability"},
    {1, "obj_start_write"},
    {2, "obj_end_write"},
    {3, "file_create"},
    {4, "file_create_special"},
    {5, "file_delete"},
    {6, "dir_create"},
    {7, "dir_delete"},
    {8, "obj_link"},
    {9, "obj_setattr"},
    {10, "cancel_all_callbacks"},
    {11, "cancel_callback"},
    {12, "cancel_callback_multi"},
    {13, "rename"},
    {14, "renew_callback"},
    {15, "id_identity_translate"},
    {16, "ogroup_info_get"},
    {17, "lookup"},
    {18, "dir_check"},
    {19, "obj_update_map_hint"},
    {20, "dir_update_ent_map_hint"},
    {21, "dir_compact"},
    {22, "obj_report_parity"},
    {23, "userquota_get"},
    {24, "readdir"},
    {25, "obj_report_io_error"},
    {0, nullptr},
};
