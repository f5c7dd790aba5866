/*
 * Decoders of the realm manager's stored keys and records on arbitrary
 * bytes: every database's key and record type, the record arrays, the
 * database serial set and the manager statistics that travel; whatever
 * decodes must encode to the bytes it was read from (see
 * fuzz/orv_fuzz_codec.h).
 */
#include "fuzz/orv_fuzz_codec.h"
#include "mgr/common/orv_mgr_stats_wire.h"
#include "rm/util/orv_rmm_dbtypes_wire.h"

#define D(T) &T##_codec_desc

static const orv_codec_desc_t *const types[] = {
    /* keys */
    D(orv_rm_configdb_key_a),
    D(orv_brick_serial_t),
    D(orv_mgr_id_t),
    D(orv_snapshot_id_t),
    D(orv_uint32_t),
    D(orv_brick_shelf_id_t),
    D(orv_rm_blobdb_key_a),
    D(orv_zombie_id_t),
    D(orv_net_addr_t),
    D(orv_userquota_key_t),
    D(orv_rm_datacc_key_t),
    D(orv_rm_db_serial_set_t),
    /* records */
    D(orv_rmm_hoc_realm_state_t),
    D(orv_rm_configdb_entry_data_t),
    D(orv_rmm_brick_db_entry_t),
    D(orv_rmm_vsm_db_entry_t),
    D(orv_rmm_snap_db_entry_t),
    D(orv_rmm_volume_db_entry_t),
    D(orv_rmm_brickset_db_entry_t),
    D(orv_rmm_shelf_db_entry_t),
    D(orv_rmm_ogroupdb_entry_t),
    D(orv_rmm_zombie_db_entry_t),
    D(orv_rmm_volpath_db_entry_t),
    D(orv_rmm_alias_db_entry_t),
    D(orv_rmm_client_db_entry_t),
    D(orv_rmm_clientaddr_db_entry_t),
    D(orv_rmm_clistatus_db_entry_t),
    D(orv_rmm_userquota_db_entry_t),
    D(orv_rmm_datacc_db_entry_t),
    D(orv_rmm_snap_db_map_entry_t),
    /* arrays */
    D(orv_rmm_volpath_db_obj_id_a),
    D(orv_rmm_snap_db_map_entry_v2_arr_a),
    D(orv_rmm_snap_db_map_entry_arr_a),
    D(orv_rmm_snap_db_map_entry_decree_arr_a),
    D(orv_rmm_volume_db_entry_arr_a),
    D(orv_rmm_cli_mount_path_a),
    D(orv_rmm_userquota_db_entry_arr_a),
    D(orv_rmm_userquota_db_entry_v1_arr_a),
    /* manager statistics published as debug data */
    D(orv_mgr_mc_ro_stats_t),
    D(orv_mgr_version_t),
    D(orv_mgr_obsd_opstat_t),
    D(orv_mgr_sam_opstat_t),
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return orv_fuzz_codec_round_trip_quiet(types, data, size);
}
