/*
 * Name tables of the test printers: the callback types by value, the
 * request flag bits by bit and the statistics entries by index.
 */
#pragma once

#include "common/orv_convert_flags_32.h"

inline const orv_convert_flags_32_t t_cb_type_names[] = {
    {0, "NONE"}, {1, "EX"}, {2, "RO"}, {3, "RW"}, {4, "CW"}, {5, "NC"}, {0, nullptr},
};
inline const orv_convert_flags_32_t t_flag_names[] = {
    {0x1, "READ"}, {0x4, "ALL_ATTRS"}, {0x100, "MAP"}, {0, nullptr},
};

/* The file-manager operations, in the order of their statistics entries. */
inline const orv_convert_flags_32_t t_fm_op_names[] = {
    {0, "obj_get_r_capability"},    {1, "obj_start_write"},     {2, "obj_end_write"},
    {3, "file_create"},             {4, "file_create_special"}, {5, "file_delete"},
    {6, "dir_create"},              {7, "dir_delete"},          {8, "obj_link"},
    {9, "obj_setattr"},             {10, "cancel_all_callbacks"}, {11, "cancel_callback"},
    {12, "cancel_callback_multi"},  {13, "rename"},             {14, "renew_callback"},
    {15, "id_identity_translate"},  {16, "ogroup_info_get"},    {17, "lookup"},
    {18, "dir_check"},              {19, "obj_update_map_hint"}, {20, "dir_update_ent_map_hint"},
    {21, "dir_compact"},            {22, "obj_report_parity"},  {23, "userquota_get"},
    {24, "readdir"},                {25, "obj_report_io_error"}, {0, nullptr},
};
