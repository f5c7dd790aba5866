/*
 * Decoders of the current-form address types and of the old-form arrays on
 * arbitrary bytes (see fuzz/orv_fuzz_codec.h for what every accepted input
 * must satisfy). The old element codecs log every refusal: kept quiet.
 */
#include "common/orv_net_addr_wire.h"
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_net_addr_t_codec_desc,
    &orv_net_subnet_t_codec_desc,
    &orv_net_addr_config_t_codec_desc,
    &orv_net_addr_range_t_codec_desc,
    &orv_net_addr_a_codec_desc,
    &orv_net_addr_config_a_codec_desc,
    &orv_net_addr_range_a_codec_desc,
    &orv_net_addr_v1_a_codec_desc,
    &orv_net_addr_config_v1_a_codec_desc,
};

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    return orv_fuzz_codec_round_trip(types, data, size);
}
