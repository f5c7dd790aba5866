/*
 * Decoders of the shared storage-manager records, the repair records and
 * the administration command and response, on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "storage/sm/common/orv_sm_admin_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_report_marshall_wire.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

// Maps the first input byte to a descriptor and checks that record's decode and encode against
// each other. The byte is taken modulo the 24 entries, so 23 picks the administration response, 24
// wraps to the first entry and 255 picks index 15. Inserting or reordering entries changes what
// stored inputs test.
static const orv_codec_desc_t *const types[] = {
    &orv_sm_set_dev_weight_a_codec_desc,
    &orv_sm_set_dev_weight_status_a_codec_desc,
    &orv_sm_cap_spec_t_codec_desc,
    &orv_sm_map_cap_t_codec_desc,
    &orv_sm_failure_report_a_codec_desc,
    &orv_sm_simple_iobuf_t_codec_desc,
    &orv_sm_release_caps_cap_id_t_codec_desc,
    &orv_sm_get_caps_current_attrs_t_codec_desc,
    &orv_sm_obj_list_uniq_a_codec_desc,
    &orv_sm_obj_list_share_count_a_codec_desc,
    &orv_sm_obj_list_num_obj_a_codec_desc,
    &orv_sm_userquota_set_one_a_codec_desc,
    &orv_sm_userquota_ent_ext_t_codec_desc,
    &orv_sm_userquota_info_a_codec_desc,
    &orv_sm_userquota_key_arr_a_codec_desc,
    &orv_sm_reconstruct_obj_id_a_codec_desc,
    &orv_sm_reconstruct_obj_status_a_codec_desc,
    &orv_sm_reconstruct_disk_grp_id_a_codec_desc,
    &orv_sm_reconstruct_disk_obj_info_a_codec_desc,
    &orv_sm_reconstruct_scheduler_done_obj_status_a_codec_desc,
    &orv_sm_report_parity_comp_a_codec_desc,
    &orv_sm_reconstruct_batch_a_codec_desc,
    &orv_sm_admin_cmd_t_codec_desc,
    &orv_sm_admin_response_t_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The quiet form installs an empty log sink on the first call, then runs the plain round trip.
    // Each descriptor's mem_size must fit the default 8192-byte value buffers.
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
