/*
 * Decoders of the storage-box records on arbitrary bytes: the information
 * records and their arrays (the vosd with its address union), the
 * variable-size arguments and results of the storage-box operations, and
 * the operation statistics (see fuzz/orv_fuzz_codec.h).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "sbox/common/orv_sbox_op_stats_wire.h"
#include "sbox/common/orv_sbox_ops_wire.h"

static const orv_codec_desc_t *const types[] = {
    &orv_sbox_shelf_info_v1_t_codec_desc,
    &orv_sbox_array_info_v1_t_codec_desc,
    &orv_sbox_enclosure_info_v1_t_codec_desc,
    &orv_sbox_drive_info_v1_t_codec_desc,
    &orv_sbox_lun_info_v1_t_codec_desc,
    &orv_sbox_vosd_info_v1_t_codec_desc,
    &orv_sbox_shelf_info_v1_arr_a_codec_desc,
    &orv_sbox_enclosure_info_v1_arr_a_codec_desc,
    &orv_sbox_drive_info_v1_arr_a_codec_desc,
    &orv_sbox_lun_info_v1_arr_a_codec_desc,
    &orv_sbox_lun_a_codec_desc,
    &orv_sbox_vosd_info_v1_arr_a_codec_desc,
    &orv_sbox_get_vosds_rpc_res_v1_t_codec_desc,
    &orv_sbox_get_vosd_rpc_res_v1_t_codec_desc,
    &orv_sbox_vosd_activate_rpc_res_v1_t_codec_desc,
    &orv_sbox_get_luns_rpc_res_v1_t_codec_desc,
    &orv_sbox_use_luns_rpc_args_v1_t_codec_desc,
    &orv_sbox_get_enclosures_rpc_res_v1_t_codec_desc,
    &orv_sbox_get_drives_rpc_res_v1_t_codec_desc,
    &orv_sbox_simul_add_vosd_rpc_args_v1_t_codec_desc,
    &orv_sbox_get_array_rpc_res_v1_t_codec_desc,
    &orv_sbox_create_luns_rpc_args_v1_t_codec_desc,
    &orv_sbox_op_stats_t_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip(types, data, size);
}
