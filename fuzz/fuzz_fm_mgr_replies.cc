/*
 * What a client of the file manager's management set receives: the result
 * record of every (operation, version) pair, one per wire layout, each
 * decoded within the received bytes and checked by a round trip (see
 * fuzz/orv_fuzz_fm.h).
 */
#include "fs/fm/common/orv_fm_mgr_ops_marshall_wire.h"
#include "fuzz/orv_fuzz_fm.h"

#define ONE(T) {{&T##_codec_desc, nullptr, nullptr}}

static const orv_fuzz_fm_msg msgs[] = {
    ONE(orv_fm_obj_update_parent_info_rpc_res_v1_t),
    ONE(orv_fm_notify_new_volume_info_rpc_res_v1_t),
    ONE(orv_fm_mgr_status_rpc_res_t),
    ONE(orv_fm_dir_create_realm_root_rpc_res_v1_t),
    ONE(orv_fm_debug_rpc_res_v1_t),
    ONE(orv_fm_debug_rpc_res_v2_t),
    ONE(orv_fm_dir_create_volume_root_rpc_res_v1_t),
    ONE(orv_fm_dir_delete_volume_root_rpc_res_v1_t),
    ONE(orv_fm_obj_recall_caps_rpc_res_v1_t),
    ONE(orv_fm_set_defer_dir_write_enable_rpc_res_v1_t),
    ONE(orv_fm_config_get_rpc_res_v1_t),
    ONE(orv_fm_obj_attrs_updated_rpc_res_v1_t),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_fm_messages(msgs, data, size);
}
