/*
 * Decoders of the shared file-manager types and of the storage-manager,
 * object-storage and lock-manager records the file-manager records embed,
 * on arbitrary bytes (see fuzz/orv_fuzz_codec.h).
 */
#include "fs/fm/common/orv_fm_types_marshall_wire.h"
#include "fs/lm/common/orv_lm_types_marshall_wire.h"
#include "fuzz/orv_fuzz_codec.h"
#include "storage/sm/common/orv_sm_repair_types_marshall_wire.h"
#include "storage/sm/common/orv_sm_types_marshall_wire.h"

// Puts standalone types, rather than whole messages, through the codec round trip, using one table
// of descriptors gathered from four generated headers. Each entry is a single descriptor, so a
// type that needs another record in front of it does not fit here. The entry point keeps no state
// of its own between inputs.
static const orv_codec_desc_t *const types[] = {
    &orv_fm_cb_t_codec_desc,
    &orv_fm_cb_info_t_codec_desc,
    &orv_fm_cb_info_a_codec_desc,
    &orv_fm_reply_serial_t_codec_desc,
    &orv_fm_debug_buf_t_codec_desc,
    &orv_fm_debug_ident_a_codec_desc,
    &orv_fm_dir_ent_info_v1_t_codec_desc,
    &orv_fm_readdir_ent_t_codec_desc,
    &orv_fm_readdir_ent_a_codec_desc,
    &orv_obsd_key_holder_t_codec_desc,
    &orv_sm_sec_t_codec_desc,
    &orv_sm_sec_a_codec_desc,
    &orv_sm_map_cap_t_codec_desc,
    &orv_sm_failure_report_a_codec_desc,
    &orv_sm_release_caps_cap_id_t_codec_desc,
    &orv_sm_release_caps_new_attrs_t_codec_desc,
    &orv_sm_userquota_info_a_codec_desc,
    &orv_sm_report_parity_comp_a_codec_desc,
    &orv_lm_reply_serial_t_codec_desc,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The array carries its own length here: there is no terminator to stop at.
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
