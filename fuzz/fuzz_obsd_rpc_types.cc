/*
 * Decoders of the object-storage RPC records (capability, selector, spec,
 * ranges, key holder and the three arrays) on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "obsd/common/orv_obsd_rpc_types_wire.h"

static const orv_codec_desc_t *const types[] = {
    &orv_obsd_capability_t_codec_desc,      &orv_obsd_cap_object_selector_t_codec_desc,
    &orv_obsd_cap_object_spec_t_codec_desc, &orv_obsd_cap_attribute_range_t_codec_desc,
    &orv_obsd_key_holder_t_codec_desc,      &orv_obsd_group_id_a_codec_desc,
    &orv_obsd_object_id_a_codec_desc,       &orv_obsd_data_type_map_a_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
