/*
 * Decoders of the common wire types on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h for what every accepted input must satisfy).
 */
#include "common/orv_types_wire.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_string_t_codec_desc,
    &orv_string_array_t_codec_desc,
    &orv_stor_obj_id_a_codec_desc,
    &orv_stor_obj_id_grp_only_a_codec_desc,
    &orv_stor_obj_uniq_a_codec_desc,
    &orv_stor_obj_grp_id_a_codec_desc,
    &orv_stor_dev_id_a_codec_desc,
    &orv_stor_obj_id_t_codec_desc,
    &orv_stor_attr_uint16_128a_with_length_t_codec_desc,
    &orv_freelist_perf_global_mem_stats_t_codec_desc,
    &orv_histo_t_codec_desc,
    &orv_opstat_t_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip(types, data, size);
}
