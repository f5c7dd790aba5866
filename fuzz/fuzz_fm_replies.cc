/*
 * What a file-manager client receives: every result record (one per wire
 * layout), the replies of the creates and of lookup with their piggy-backed
 * results behind them, and the callback requests (see fuzz/orv_fuzz_fm.h).
 */
#include "fs/fm/common/orv_fm_cb_ops_marshall_wire.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "fuzz/orv_fuzz_fm.h"

// Runs client-side file-manager messages through one shared routine, driven by a table whose rows
// hold up to three codec descriptors each. The entry point passes the whole table with the input,
// so another message is covered by adding a row. ONE builds the row of a record that travels
// alone: it pastes _codec_desc onto the type's name and sets the other two slots to null.
#define ONE(T) {{&T##_codec_desc, nullptr, nullptr}}

// Descriptors in a row stand in the order of the message, the create or lookup result first and
// its piggy-backed results behind it. A row with two descriptors gets a null third slot from zero
// initialization, just as ONE writes it. The versions within a row need not be equal: file create
// version 9 is followed by start-write version 6 and get-r-capability version 7.
static const orv_fuzz_fm_msg msgs[] = {
    ONE(orv_fm_obj_get_r_capability_rpc_res_v7_t),
    ONE(orv_fm_obj_start_write_rpc_res_v6_t),
    ONE(orv_fm_obj_end_write_rpc_res_v2_t),
    ONE(orv_fm_obj_end_write_rpc_res_v3_t),
    {{&orv_fm_file_create_rpc_res_v1_t_codec_desc, &orv_fm_obj_start_write_rpc_res_v1_t_codec_desc,
      &orv_fm_obj_get_r_capability_rpc_res_v1_t_codec_desc}},
    {{&orv_fm_file_create_rpc_res_v9_t_codec_desc, &orv_fm_obj_start_write_rpc_res_v6_t_codec_desc,
      &orv_fm_obj_get_r_capability_rpc_res_v7_t_codec_desc}},
    {{&orv_fm_file_create_special_rpc_res_v7_t_codec_desc, &orv_fm_obj_get_r_capability_rpc_res_v7_t_codec_desc}},
    {{&orv_fm_dir_create_rpc_res_v6_t_codec_desc, &orv_fm_obj_get_r_capability_rpc_res_v7_t_codec_desc}},
    {{&orv_fm_lookup_rpc_res_v3_t_codec_desc, &orv_fm_obj_get_r_capability_rpc_res_v3_t_codec_desc}},
    {{&orv_fm_lookup_rpc_res_v7_t_codec_desc, &orv_fm_obj_get_r_capability_rpc_res_v7_t_codec_desc}},
    ONE(orv_fm_file_delete_rpc_res_v1_t),
    ONE(orv_fm_file_delete_rpc_res_v2_t),
    ONE(orv_fm_file_delete_rpc_res_v4_t),
    ONE(orv_fm_dir_delete_rpc_res_v1_t),
    ONE(orv_fm_dir_delete_rpc_res_v2_t),
    ONE(orv_fm_dir_delete_rpc_res_v4_t),
    ONE(orv_fm_obj_link_rpc_res_v2_t),
    ONE(orv_fm_obj_setattr_rpc_res_v4_t),
    ONE(orv_fm_rename_rpc_res_v1_t),
    ONE(orv_fm_rename_rpc_res_v2_t),
    ONE(orv_fm_rename_rpc_res_v3_t),
    ONE(orv_fm_rename_rpc_res_v5_t),
    ONE(orv_fm_dir_check_rpc_res_v1_t),
    ONE(orv_fm_dir_check_rpc_res_v2_t),
    ONE(orv_fm_dir_compact_rpc_res_v1_t),
    ONE(orv_fm_obj_update_map_hint_rpc_res_v1_t),
    ONE(orv_fm_dir_update_ent_map_hint_rpc_res_v1_t),
    ONE(orv_fm_readdir_rpc_res_v1_t),
    ONE(orv_fm_cancel_all_callbacks_rpc_res_v4_t),
    ONE(orv_fm_cancel_callback_rpc_res_v1_t),
    ONE(orv_fm_cancel_callback_multi_rpc_res_v1_t),
    ONE(orv_fm_renew_callback_rpc_res_v1_t),
    ONE(orv_fm_renew_callback_rpc_res_v2_t),
    ONE(orv_fm_id_identity_translate_rpc_res_v1_t),
    ONE(orv_fm_ogroup_info_get_rpc_res_v1_t),
    ONE(orv_fm_userquota_get_rpc_res_v1_t),
    ONE(orv_fm_obj_report_parity_rpc_res_v2_t),
    ONE(orv_fm_obj_report_io_error_rpc_res_v1_t),
    ONE(orv_fm_cb_break_rpc_args_v1_t),
    ONE(orv_fm_cb_break_rpc_args_v2_t),
    ONE(orv_fm_cb_break_rpc_args_v5_t),
    ONE(orv_fm_cb_break_all_rpc_args_v1_t),
    ONE(orv_fm_cb_break_all_rpc_args_v5_t),
    ONE(orv_fm_cb_reclaim_request_rpc_args_v1_t),
    ONE(orv_fm_cb_lock_notify_rpc_args_v1_t),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No count is passed and the table has no closing row, so msgs must go in as the array itself.
    return orv_fuzz_fm_messages(msgs, data, size);
}
