/*
 * Decoders of the aggregation layout types on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h for what every accepted input must satisfy).
 */
#include "common/orv_aggregation_map_marshall.h"
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_agg_layout_hdr_t_codec_desc, &orv_agg_comp_obj_t_codec_desc, &orv_aggregation_map_t_codec_desc,
    &orv_agg_comp_obj_a_codec_desc,   &orv_agg_full_map_t_codec_desc,
};

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    return orv_fuzz_codec_round_trip(types, data, size);
}
