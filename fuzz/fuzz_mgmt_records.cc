/*
 * Decoders of the management records on arbitrary bytes: values, the
 * counted arrays, event conditions, tracking and summary arguments,
 * tracked values and the client-statistics records (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "mgmt/shared/orv_client_stats_wire.h"
#include "mgmt/shared/orv_mgmt_types_wire.h"

#define D(T) &T##_codec_desc

static const orv_codec_desc_t *const types[] = {
    D(orv_mgmt_generic_t),
    D(orv_mgmt_value_t),
    D(orv_mgmt_value_array_t),
    D(orv_mgmt_value_info_t),
    D(orv_mgmt_value_info_array_t),
    D(orv_mgmt_string_array_t),
    D(orv_mgmt_uint32_array_t),
    D(orv_mgmt_uint32_bounds_args_t),
    D(orv_mgmt_uint32_equals_args_t),
    D(orv_mgmt_value_set_args_t),
    D(orv_mgmt_value_mod_args_t),
    D(orv_mgmt_event_args_t),
    D(orv_mgmt_tracking_args_t),
    D(orv_mgmt_histogram_args_t),
    D(orv_mgmt_summary_args_t),
    D(orv_mgmt_avg_summary_t),
    D(orv_mgmt_histogram_summary_t),
    D(orv_mgmt_time_summary_t),
    D(orv_mgmt_tracked_value_t),
    D(orv_mgmt_tracked_value_array_t),
    D(orv_client_stats_rec_v1_t),
    D(orv_client_stats_rec_array_v1_a),
    D(orv_client_stats_v1_t),
    D(orv_client_stats_group_t),
    D(orv_client_stats_rec_v2_t),
    D(orv_client_stats_rec_array_v2_a),
    D(orv_client_stats_v2_t),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
