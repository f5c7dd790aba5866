/*
 * Decoders of the file-system base types (directory header and entry,
 * short names, file names, symbolic-link, device and special-file data,
 * access-control entries and lists) on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "common/orv_fs_types_marshall.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_fs_dir_header_v1_t_codec_desc,
    &orv_fs_dir_ent_v1_t_codec_desc,
    &orv_file_name_83_t_codec_desc,
    &orv_file_name_var_size_a_codec_desc,
    &orv_fs_file_dev_data_t_codec_desc,
    &orv_fs_file_special_t_codec_desc,
    &orv_fs_ace_t_codec_desc,
    &orv_fs_ace_a_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip(types, data, size);
}
