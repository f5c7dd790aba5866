/*
 * Decoders of the object spec, the object selector, the storage
 * capability and the key array on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "common/orv_stor_cap_marshall_wire.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_stor_obj_spec_t_codec_desc, &orv_stor_obj_selector_t_codec_desc, &orv_stor_cap_t_codec_desc,
    &orv_stor_attr_range_t_codec_desc, &orv_stor_key_a_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
