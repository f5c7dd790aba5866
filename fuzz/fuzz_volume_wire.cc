/*
 * Decoders of the volume types and of the realm network configuration on
 * arbitrary bytes (see fuzz/orv_fuzz_codec.h for what every accepted input
 * must satisfy). Refused counts log a line: kept quiet.
 */
#include "common/orv_realm.h"
#include "common/orv_sys_log.h"
#include "common/orv_volume_marshall.h"
#include "fuzz/orv_fuzz_codec.h"

static const orv_codec_desc_t *const types[] = {
    &orv_volume_info_t_codec_desc,          &orv_volume_info_arr_a_codec_desc,
    &orv_volume_df_export_t_codec_desc,     &orv_volume_df_export_a_codec_desc,
    &orv_volume_df_export_set_t_codec_desc, &orv_volpath_info_t_codec_desc,
    &orv_volume_id_arr_a_codec_desc,        &orv_realm_netconfig_t_codec_desc,
    &orv_realm_netconfig_one_t_codec_desc,
};

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    return orv_fuzz_codec_round_trip(types, data, size);
}
