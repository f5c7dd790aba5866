/*
 * Decoders of the manager-controller records on arbitrary bytes: every
 * request and reply of operation set 16 and the controller's operation
 * statistics (see fuzz/orv_fuzz_codec.h).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "mgr/mc/common/orv_mc_types_wire.h"

// Runs the shared round-trip helper over a constant table of descriptors, adding no parsing or
// state of its own. D(orv_mc_op_stats_t) pastes to &orv_mc_op_stats_t_codec_desc, so a misspelt
// type name stops the build.
#define D(T) &T##_codec_desc

// Arguments come first, then results, then the statistics record. The two halves do not pair up
// row by row: config_reload has only arguments here, and dataset_enumerate only a result.
static const orv_codec_desc_t *const types[] = {
    D(orv_mc_unit_stop_rpc_args_v1_t),
    D(orv_mc_config_reload_rpc_args_v1_t),
    D(orv_mc_system_stop_rpc_args_v1_t),
    D(orv_mc_debug_rpc_args_v1_t),
    D(orv_mc_debug_data_read_rpc_args_v1_t),
    D(orv_mc_debug_data_write_rpc_args_v1_t),
    D(orv_mc_metalog_read_rpc_args_v1_t),
    D(orv_mc_backup_enable_rpc_args_v1_t),
    D(orv_mc_dataset_create_rpc_args_v1_t),
    D(orv_mc_dataset_check_resize_rpc_args_v1_t),
    D(orv_mc_dataset_offline_send_rpc_args_v1_t),
    D(orv_mc_dataset_offline_rcv_rpc_args_v1_t),
    D(orv_mc_dataset_delete_rpc_args_v1_t),
    D(orv_mc_unit_start_rpc_args_v1_t),
    D(orv_mc_unit_stop_rpc_res_v1_t),
    D(orv_mc_dataset_enumerate_rpc_res_v1_t),
    D(orv_mc_debug_rpc_res_v1_t),
    D(orv_mc_debug_data_read_rpc_res_v1_t),
    D(orv_mc_debug_data_list_rpc_res_v1_t),
    D(orv_mc_unit_query_rpc_res_v1_t),
    D(orv_mc_query_rpc_res_v1_t),
    D(orv_mc_metalog_read_rpc_res_v1_t),
    D(orv_mc_unit_start_rpc_res_v1_t),
    D(orv_mc_op_stats_t),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The helper's return value goes straight back to the fuzzing engine, for empty inputs too.
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
