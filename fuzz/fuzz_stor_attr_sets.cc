/*
 * Decoders of the storage attribute sets of each kind, the set of any
 * kind, the extended set and the specs on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "common/orv_stor_attr_set_marshall_wire.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_stor_attr_set_dco_t_codec_desc,  &orv_stor_attr_set_gco_t_codec_desc, &orv_stor_attr_set_obj_t_codec_desc,
    &orv_stor_attr_set_v1_t_codec_desc,   &orv_stor_ext_attr_set_t_codec_desc, &orv_stor_attr_spec_t_codec_desc,
    &orv_stor_attr_spec_obj_t_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
