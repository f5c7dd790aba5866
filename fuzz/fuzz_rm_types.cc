/*
 * Decoders of the realm-manager records on arbitrary bytes (see
 * fuzz/orv_fuzz_codec.h for what every accepted input must satisfy).
 * Refused counts log a line: kept quiet.
 */
#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rm/common/orv_rm_types.h"

/* The order is the seeds' first byte (fuzz/corpus/make_seeds.py). */
static const orv_codec_desc_t *const types[] = {
    &orv_rm_brick_info_t_codec_desc,                     /* 0 */
    &orv_rm_brick_info_arr_a_codec_desc,                 /* 1 */
    &orv_rm_vsm_info_t_codec_desc,                       /* 2 */
    &orv_rm_vsm_info_arr_a_codec_desc,                   /* 3 */
    &orv_rm_vsm_unit_a_codec_desc,                       /* 4 */
    &orv_rm_addr_alias_range_t_codec_desc,               /* 5 */
    &orv_rm_addr_alias_range_arr_a_codec_desc,           /* 6 */
    &orv_rm_ogroup_info_arr_a_codec_desc,                /* 7 */
    &orv_brick_serial_arr_a_codec_desc,                  /* 8 */
    &orv_rm_volume_update_one_a_codec_desc,              /* 9 */
    &orv_snapshot_info_arr_a_codec_desc,                 /* 10 */
    &orv_snapshot_map_arr_a_codec_desc,                  /* 11 */
    &orv_snapshot_map_ext_v1_arr_a_codec_desc,           /* 12 */
    &orv_rm_snapshot_create_volume_res_arr_a_codec_desc, /* 13 */
    &orv_rm_snapshot_id_and_grp_arr_a_codec_desc,        /* 14 */
    &orv_rm_cli_mount_path_t_codec_desc,                 /* 15 */
    &orv_rm_mount_info_t_codec_desc,                     /* 16 */
    &orv_rm_mount_info_arr_a_codec_desc,                 /* 17 */
    &orv_rm_cli_status_info_t_codec_desc,                /* 18 */
    &orv_rm_statd_mon_arr_a_codec_desc,                  /* 19 */
    &orv_rm_configdb_arr_a_codec_desc,                   /* 20 */
    &orv_rm_blobdb_value_a_codec_desc,                   /* 21 */
    &orv_rm_blob_entry_t_codec_desc,                     /* 22 */
    &orv_rm_blob_arr_a_codec_desc,                       /* 23 */
    &orv_rm_key_spec_a_codec_desc,                       /* 24 */
    &orv_rm_working_key_a_codec_desc,                    /* 25 */
    &orv_rm_key_op_status_a_codec_desc,                  /* 26 */
    &orv_rm_realm_state_info_t_codec_desc,               /* 27 */
    &orv_rm_realm_mem_sizing_info_t_codec_desc,          /* 28 */
    &orv_rm_db_serial_set_t_codec_desc,                  /* 29 */
    &orv_rm_brick_poll_one_result_t_codec_desc,          /* 30 */
    &orv_rm_clistatusdb_cursor_t_codec_desc,             /* 31 */
};

// Takes each captured log line and drops it. The parameters are unnamed because none is used, but
// their types must keep matching the callback type that orv_sys_log_set_capture expects.
static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

// Does no size check of its own, so even an empty input reaches the round trip below.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A static local is initialised once, on the first call, so the sink is in place before the
    // first record is decoded and is not set again for each input. The comma operator discards
    // whatever the setter gives and yields true, which provides a value to initialise with; the
    // variable has no other use, hence the cast to void after it.
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), true);
    (void)quiet;
    // Passes the input with its selector byte still in front: one starting with 27 is tried as
    // orv_rm_realm_state_info_t. Reordering the table would silently point existing seeds at other
    // types.
    return orv_fuzz_codec_round_trip(types, data, size);
}
