/*
 * Decoders of the user-quota records, the manager records and the storage
 * node records on arbitrary bytes (see fuzz/orv_fuzz_codec.h).
 */
#include "common/orv_brick.h"
#include "common/orv_mgr_types.h"
#include "common/orv_userquota.h"
#include "fuzz/orv_fuzz_codec.h"

// Checks one record per input by round trip, chosen by the first byte modulo the 18 entries: 20
// leaves 2, the email info array. The order is thus part of the input format.
static const orv_codec_desc_t *const types[] = {
    &orv_userquota_key_t_codec_desc,
    &orv_userquota_limits_t_codec_desc,
    &orv_userquota_email_info_arr_a_codec_desc,
    &orv_userquota_info_t_codec_desc,
    &orv_userquota_set_one_t_codec_desc,
    &orv_userquota_key_arr_a_codec_desc,
    &orv_userquota_info_arr_a_codec_desc,
    &orv_userquota_set_one_arr_a_codec_desc,
    &orv_mgr_state_t_codec_desc,
    &orv_mgr_state_arr_a_codec_desc,
    &orv_mgr_id_and_addr_arr_a_codec_desc,
    &orv_mgr_id_and_addr_arr_v1_a_codec_desc,
    &orv_mgr_controller_type_and_id_arr_a_codec_desc,
    &orv_mc_dataset_data_a_codec_desc,
    &orv_zombie_info_a_codec_desc,
    &orv_brickset_info_arr_a_codec_desc,
    &orv_shelf_info_arr_a_codec_desc,
    &orv_brick_serial_a_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The plain form installs no log sink, unlike the quiet one. Empty input is ignored, and a
    // single byte decodes an empty body.
    return orv_fuzz_codec_round_trip(types, data, size);
}
