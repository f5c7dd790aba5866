/*
 * Decoders of the storage attribute pages of the three object kinds, their
 * version-1 records and record arrays, and the attribute list elements, on
 * arbitrary bytes (see fuzz/orv_fuzz_codec.h for what every accepted input
 * must satisfy).
 */
#include "common/orv_stor_attr_set_marshall_wire.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_stor_attr_dco_common_t_codec_desc,         &orv_stor_attr_dco_bucket_t_codec_desc,
    &orv_stor_attr_dco_conf_t_codec_desc,           &orv_stor_attr_gco_common_t_codec_desc,
    &orv_stor_attr_gco_shadow_t_codec_desc,         &orv_stor_attr_gco_fs_t_codec_desc,
    &orv_stor_attr_obj_common_t_codec_desc,         &orv_stor_attr_obj_agg_t_codec_desc,
    &orv_stor_attr_obj_shadow_t_codec_desc,         &orv_stor_attr_obj_sm_map_t_codec_desc,
    &orv_stor_attr_obj_fs_obj_t_codec_desc,         &orv_stor_attr_obj_fs_dev_t_codec_desc,
    &orv_stor_attr_obj_fs_dir_t_codec_desc,         &orv_stor_attr_obj_fs_ace_t_codec_desc,
    &orv_stor_attr_obj_fs_parent_info_t_codec_desc, &orv_stor_attr_obj_reserved_t_codec_desc,
    &orv_fs_parent_info_a_codec_desc,               &orv_stor_bucket_info_attr_a_codec_desc,
    &orv_sm_map_comp_attr_a_codec_desc,             &orv_fs_ace_attr_a_codec_desc,
    &orv_fs_parent_info_attr_a_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
