/*
 * Decoders of the storage-manager operation set's records on arbitrary
 * bytes, requests too (a storage manager decodes them), and the statistics
 * record: the round trip of fuzz/orv_fuzz_codec.h, then a duplicate of
 * every accepted value of a record with a memory family, which encodes to
 * the same bytes and frees everything it took.
 */
#include "fuzz/orv_fuzz_codec.h"
#include "storage/sm/common/orv_sm_ops_wire.h"

namespace {

// Feeds one record per input through the shared driver, which aborts on the first broken rule.
// Each table entry joins a codec descriptor to the record's dup and free functions, or to nulls
// when it has none. The driver runs the round trip on an exact-size copy of the input and then,
// for entries with a dup, decodes the same bytes afresh, since the first pass has already freed
// its block. That second pass also requires the copy's block to be as large as the decoded one.
// Refused input is a normal outcome and ends quietly, with the log captured by an empty sink.
#define FIXED(T) ORV_FUZZ_FIXED(T)
// The dup and free functions are found by pasting _dup and _free onto the record name, so both
// must exist for the table to compile. An entry made with FIXED has a null dup, which is what the
// driver tests to stop after the round trip.
#define MEM(T) ORV_FUZZ_MEM(T)

/* The order is the inputs' first byte. */
const orv_fuzz_type types[] = {
    MEM(orv_sm_create_rpc_args_v1_t),
    MEM(orv_sm_create_rpc_res_v1_t),
    FIXED(orv_sm_remove_rpc_args_v1_t),
    FIXED(orv_sm_remove_rpc_res_v1_t),
    FIXED(orv_sm_getattr_rpc_args_v1_t),
    MEM(orv_sm_getattr_rpc_res_v1_t),
    MEM(orv_sm_setattr_rpc_args_v1_t),
    MEM(orv_sm_setattr_rpc_res_v1_t),
    MEM(orv_sm_write_atomic_rpc_args_v1_t),
    MEM(orv_sm_write_atomic_rpc_res_v1_t),
    FIXED(orv_sm_get_caps_rpc_args_v1_t),
    FIXED(orv_sm_get_caps_rpc_args_v2_t),
    MEM(orv_sm_get_caps_rpc_res_v1_t),
    MEM(orv_sm_get_caps_rpc_res_v2_t),
    FIXED(orv_sm_release_caps_rpc_args_v1_t),
    FIXED(orv_sm_release_caps_rpc_res_v1_t),
    FIXED(orv_sm_release_client_caps_rpc_args_v1_t),
    FIXED(orv_sm_release_client_caps_rpc_res_v1_t),
    MEM(orv_sm_create_group_rpc_args_v1_t),
    MEM(orv_sm_create_group_rpc_res_v1_t),
    FIXED(orv_sm_remove_group_rpc_args_v1_t),
    FIXED(orv_sm_remove_group_rpc_res_v1_t),
    MEM(orv_sm_clone_group_rpc_args_v1_t),
    MEM(orv_sm_clone_group_rpc_res_v1_t),
    MEM(orv_sm_list_rpc_args_v1_t),
    MEM(orv_sm_list_rpc_res_v1_t),
    MEM(orv_sm_list_multi_rpc_args_v1_t),
    MEM(orv_sm_list_multi_rpc_res_v1_t),
    MEM(orv_sm_move_components_rpc_args_v1_t),
    MEM(orv_sm_move_components_rpc_res_v1_t),
    MEM(orv_sm_repair_comps_rpc_args_v1_t),
    MEM(orv_sm_repair_comps_rpc_res_v1_t),
    FIXED(orv_sm_request_reconstruction_rpc_args_v1_t),
    FIXED(orv_sm_request_reconstruction_rpc_res_v1_t),
    FIXED(orv_sm_reconstruct_disk_start_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_disk_start_rpc_res_v1_t),
    FIXED(orv_sm_reconstruct_disk_stop_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_disk_stop_rpc_res_v1_t),
    FIXED(orv_sm_reconstruct_query_rpc_args_v1_t),
    MEM(orv_sm_reconstruct_query_rpc_res_v1_t),
    FIXED(orv_sm_bc_get_progress_rpc_args_v1_t),
    MEM(orv_sm_bc_get_progress_rpc_res_v1_t),
    FIXED(orv_sm_reconstruct_scheduler_ready_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_scheduler_ready_rpc_res_v1_t),
    MEM(orv_sm_reconstruct_scheduler_done_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_scheduler_done_rpc_res_v1_t),
    MEM(orv_sm_reconstruct_worker_push_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_worker_push_rpc_res_v1_t),
    FIXED(orv_sm_reconstruct_worker_query_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_worker_query_rpc_res_v1_t),
    FIXED(orv_sm_reconstruct_worker_stop_batch_rpc_args_v1_t),
    FIXED(orv_sm_reconstruct_worker_stop_batch_rpc_res_v1_t),
    FIXED(orv_sm_notify_new_brick_state_rpc_args_v1_t),
    FIXED(orv_sm_notify_new_brick_state_rpc_res_v1_t),
    MEM(orv_sm_set_disk_weight_rpc_args_v1_t),
    MEM(orv_sm_set_disk_weight_rpc_res_v1_t),
    MEM(orv_sm_admin_rpc_args_v1_t),
    MEM(orv_sm_admin_rpc_res_v1_t),
    FIXED(orv_sm_debug_get_details_rpc_args_v1_t),
    MEM(orv_sm_debug_get_details_rpc_res_v1_t),
    FIXED(orv_sm_gco_quota_dump_rpc_args_v1_t),
    FIXED(orv_sm_gco_quota_dump_rpc_res_v1_t),
    MEM(orv_sm_userquota_get_rpc_args_v1_t),
    MEM(orv_sm_userquota_get_rpc_res_v1_t),
    MEM(orv_sm_userquota_set_rpc_args_v1_t),
    FIXED(orv_sm_userquota_set_rpc_res_v1_t),
    MEM(orv_sm_report_io_error_rpc_args_v1_t),
    FIXED(orv_sm_report_io_error_rpc_res_v1_t),
    MEM(orv_sm_report_io_error_rpc_args_v2_t),
    FIXED(orv_sm_report_io_error_rpc_res_v2_t),
    MEM(orv_sm_report_parity_rpc_args_v1_t),
    FIXED(orv_sm_report_parity_rpc_res_v1_t),
    MEM(orv_sm_report_parity_rpc_args_v2_t),
    FIXED(orv_sm_report_parity_rpc_res_v2_t),
    FIXED(orv_sm_op_stats_t),
};

}  // namespace

// Byte 0 is taken modulo the 75 entries: 74 picks the statistics record, 75 wraps round to the
// create arguments, and 255 leaves 30, the repair arguments. Adding or moving an entry therefore
// changes which record a stored input exercises.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Values are decoded into static buffers of 8192 bytes, the template's default. A record with
    // a larger mem_size needs a bigger size given as the first template argument, because the
    // buffer is cleared by mem_size. Empty input returns before byte 0 is read.
    return orv_fuzz_types_with_copies(types, data, size);
}
