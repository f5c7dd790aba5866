/*
 * Decoders of every lock-manager record on arbitrary bytes: the shared
 * records, the counted arrays (at most 5000 entries), the statistics
 * records and each operation's arguments and results in every version
 * (see fuzz/orv_fuzz_codec.h).
 */
#include "fs/lm/common/orv_lm_ops_marshall_wire.h"
#include "fs/lm/common/orv_lm_types_marshall_wire.h"
#include "fuzz/orv_fuzz_codec.h"

// Hands each input, with a constant table of codec descriptors, to the shared round-trip helper;
// nothing here reads the bytes itself or keeps state between runs. Table entries are made by token
// pasting, so D(orv_lm_client_id_t) becomes &orv_lm_client_id_t_codec_desc, and a type with no
// descriptor of that name fails to compile.
#define D(T) &T##_codec_desc

// Each version is a type of its own and needs its own row: the byte_lock arguments and the
// byte_lock_query results are listed as both v1 and v2. A record left out of the table is not
// offered to the helper by name.
static const orv_codec_desc_t *const types[] = {
    D(orv_lm_reply_serial_t),
    D(orv_lm_client_id_t),
    D(orv_lm_lock_owner_t),
    D(orv_lm_byte_lock_t),
    D(orv_lm_lock_batch_t),
    D(orv_lm_lock_info_t),
    D(orv_lm_list_handle_t),
    D(orv_lm_cifs_caller_t),
    D(orv_lm_ds_status_v1_t),
    D(orv_lm_lock_handle_a),
    D(orv_lm_unlock_rtn_code_a),
    D(orv_lm_client_simple_call_stats_t),
    D(orv_lm_op_stats_t),
    D(orv_lm_request_stats_t),
    D(orv_lm_request_client_id_rpc_args_v1_t),
    D(orv_lm_share_lock_rpc_args_v1_t),
    D(orv_lm_byte_lock_rpc_args_v1_t),
    D(orv_lm_byte_lock_rpc_args_v2_t),
    D(orv_lm_unlock_rpc_args_v1_t),
    D(orv_lm_unlock_all_rpc_args_v1_t),
    D(orv_lm_lease_renew_rpc_args_v1_t),
    D(orv_lm_byte_lock_query_rpc_args_v1_t),
    D(orv_lm_byte_batch_trylock_rpc_args_v1_t),
    D(orv_lm_recovery_complete_rpc_args_v1_t),
    D(orv_lm_ds_status_report_rpc_args_v1_t),
    D(orv_lm_query_lock_handle_rpc_args_v1_t),
    D(orv_lm_query_fobj_id_rpc_args_v1_t),
    D(orv_lm_list_lock_rec_rpc_args_v1_t),
    D(orv_lm_request_client_id_rpc_res_v1_t),
    D(orv_lm_share_lock_rpc_res_v1_t),
    D(orv_lm_byte_lock_rpc_res_v1_t),
    D(orv_lm_unlock_rpc_res_v1_t),
    D(orv_lm_byte_lock_query_rpc_res_v1_t),
    D(orv_lm_byte_lock_query_rpc_res_v2_t),
    D(orv_lm_ds_status_report_rpc_res_v1_t),
    D(orv_lm_query_lock_handle_rpc_res_v1_t),
    D(orv_lm_query_fobj_id_rpc_res_v1_t),
    D(orv_lm_list_lock_rec_rpc_res_v1_t),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // There is no length check first, so an empty input reaches the helper as well.
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
