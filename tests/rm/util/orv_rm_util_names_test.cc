/* Names of realm-manager decree and event types. */
#include <gtest/gtest.h>

#include "rm/util/orv_rm_util_names.h"

// Literal values and counts pin the decree table here, and DecreeTypeEnumeratorsNameTheirTexts
// ties the enumerators to the same texts. Neither is enough alone: the literals catch a table
// shifted by one place, the enumerators catch a constant whose value moved. A new named decree
// type below 100 raises the count here and needs a row there.
TEST(RmNames, DecreeTypes)
{
    // EXPECT_STREQ compares characters, not addresses, so the texts may live anywhere. The three
    // values are spread through the table, and one lost or extra entry between them would move a
    // later text.
    EXPECT_STREQ(orv_rm_decreetype_to_string(4), "ds_update");
    EXPECT_STREQ(orv_rm_decreetype_to_string(89), "repset_indicate_stop");
    EXPECT_STREQ(orv_rm_decreetype_to_string(80), "volume_metalog_mark_missed_records_by_fm");
    /* Unnamed values, and values outside the table, print as "(invalid)"
     * rather than handing %s a null pointer. */
    for (orv_uint32_t v : {0u, 3u, 10u, 31u, 47u, 65u, 70u, 90u, 0xffffffffu})
        EXPECT_STREQ(orv_rm_decreetype_to_string(v), "(invalid)") << v;
    // Counting named values catches an entry that the sampled values above would miss.
    int named = 0;
    // The std::string makes != compare contents; two bare char pointers would compare addresses.
    // It also needs a non-null pointer for each value, which the "(invalid)" fallback provides.
    for (orv_uint32_t v = 0; v < 100; v++)
        named += std::string(orv_rm_decreetype_to_string(v)) != "(invalid)";
    // 71 of the 100 values have a text, so the other 29 print "(invalid)". The bound of 100 lies
    // past 89, the highest value named above, so a name added shortly after it is counted too.
    EXPECT_EQ(named, 71);
}

// Event types have a table of their own, and the two disagree on zero: event 0 has the real text
// "bogus", whereas decree 0 has none and prints "(invalid)".
TEST(RmNames, EventTypes)
{
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(13), "disable stale backup");
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(10), "brickset delete");
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(0), "bogus");
    EXPECT_STREQ(orv_rm_common_orv_event_type_to_string(32), "(invalid)");
}
/* Every decree type's enumerator names the text its value prints as. */
TEST(RmNames, DecreeTypeEnumeratorsNameTheirTexts)
{
    // Rows hold enumerators rather than numbers, so a renamed or removed enumerator stops the
    // build and a renumbered one fails the text comparison.
    const struct {
        orv_rmm_decreetype_t type;
        // The text can't be derived from the enumerator's spelling: MGR_CREATE_ID prints
        // "control_create_mgr_id" and BLOB_SET prints "blobdb_set". It is therefore written out in
        // each row.
        const char *name;
    } rows[] = {
        {ORV_RMM_DECREETYPE_DS_UPDATE, "ds_update"},
        {ORV_RMM_DECREETYPE_CONFIGDB_SET, "configdb_set"},
        {ORV_RMM_DECREETYPE_CONFIGDB_DELETE, "configdb_delete"},
        {ORV_RMM_DECREETYPE_BRICK_ADD, "brick_add"},
        {ORV_RMM_DECREETYPE_BRICK_REMOVE, "brick_remove"},
        {ORV_RMM_DECREETYPE_BRICK_GRANT_ADDR, "brick_grant_addr"},
        {ORV_RMM_DECREETYPE_BRICK_STATE, "brick_state"},
        {ORV_RMM_DECREETYPE_BRICK_UPDATE, "brick_update"},
        {ORV_RMM_DECREETYPE_SNAPSHOT_CREATE_WRITE, "snapshot_create_write"},
        {ORV_RMM_DECREETYPE_SNAPSHOT_EDITINFO, "snapshot_editinfo"},
        {ORV_RMM_DECREETYPE_VOLUME_MARK_DELETE, "volume_mark_delete"},
        {ORV_RMM_DECREETYPE_SNAPSHOT_DELETE, "snapshot_delete"},
        {ORV_RMM_DECREETYPE_MGR_CREATE_ID, "control_create_mgr_id"},
        {ORV_RMM_DECREETYPE_MGR_SYSTEM_AVAILABLE, "control_system_available"},
        {ORV_RMM_DECREETYPE_MGR_SYSTEM_STOP, "control_system_stop"},
        {ORV_RMM_DECREETYPE_VOLUME_FSRC_MARK, "volume_fsrc_mark"},
        {ORV_RMM_DECREETYPE_CONTROL_SET_MGR_FLAGS, "control_set_mgr_flags"},
        {ORV_RMM_DECREETYPE_BRICK_MIA_ALL, "brick_mia_all"},
        {ORV_RMM_DECREETYPE_VOLUME_CREATE, "volume_create"},
        {ORV_RMM_DECREETYPE_VOLUME_COMMIT, "volume_commit"},
        {ORV_RMM_DECREETYPE_VOLUME_UPDATE, "volume_update"},
        {ORV_RMM_DECREETYPE_VOLUME_ABORT, "volume_abort"},
        {ORV_RMM_DECREETYPE_VOLUME_OGROUP_ABANDON, "volume_ogroup_abandon"},
        {ORV_RMM_DECREETYPE_VOLUME_DELETE, "volume_delete"},
        {ORV_RMM_DECREETYPE_BRICKSET_CREATE, "brickset_create"},
        {ORV_RMM_DECREETYPE_BRICK_ACTIVATE, "brick_activate"},
        {ORV_RMM_DECREETYPE_BRICKSET_DELETE, "brickset_delete"},
        {ORV_RMM_DECREETYPE_BRICKSET_MERGE, "brickset_merge"},
        {ORV_RMM_DECREETYPE_BRICKSET_UPDATE, "brickset_update"},
        {ORV_RMM_DECREETYPE_SHELF_UPDATE, "shelf_update"},
        {ORV_RMM_DECREETYPE_VOLUME_RENAME_PART1, "volume_rename_part1"},
        {ORV_RMM_DECREETYPE_VOLUME_RENAME_PART2, "volume_rename_part2"},
        {ORV_RMM_DECREETYPE_REALM_STATE_SET, "realm_state_set"},
        {ORV_RMM_DECREETYPE_BLOB_SET, "blobdb_set"},
        {ORV_RMM_DECREETYPE_BLOB_DELETE, "blobdb_delete"},
        {ORV_RMM_DECREETYPE_VOLUME_FSRC_COMPLETE, "volume_fsrc_complete"},
        {ORV_RMM_DECREETYPE_OGROUPDB_ADD, "ogroupdb_add"},
        {ORV_RMM_DECREETYPE_OGROUPDB_REMOVE, "ogroupdb_remove"},
        {ORV_RMM_DECREETYPE_VOLPATH_UPDATE, "volpath_update"},
        {ORV_RMM_DECREETYPE_VSMDB_UPDATE_PARTIAL, "vsmdb_update_partial"},
        {ORV_RMM_DECREETYPE_VSMDB_CREATE, "vsmdb_create"},
        {ORV_RMM_DECREETYPE_BRICK_ADDR_UPDATE, "brick_addr_update"},
        {ORV_RMM_DECREETYPE_GAINPRES, "gainpres"},
        {ORV_RMM_DECREETYPE_BRICK_FLAGS_UPDATE, "brick_flags_update"},
        {ORV_RMM_DECREETYPE_ALIASDB_UPDATE, "aliasdb_update"},
        {ORV_RMM_DECREETYPE_CLISTATUSDB_UPDATE, "clistatusdb_update"},
        {ORV_RMM_DECREETYPE_REALM_DB_SERIAL_SYNCHRONIZE, "realm_db_serial_synchronize"},
        {ORV_RMM_DECREETYPE_REALM_REPSET_SYNCHRONIZE, "realm_repset_synchronize"},
        {ORV_RMM_DECREETYPE_VOLUME_QUOTA_UPDATE, "volume_quota_update"},
        {ORV_RMM_DECREETYPE_REALM_SET_DESIRED_URE_MODE, "realm_set_desired_ure_mode"},
        {ORV_RMM_DECREETYPE_REALM_CLIENTMODE_SET, "realm_clientmode_set"},
        {ORV_RMM_DECREETYPE_REHOME_REALM_ROOT, "rehome_realm_root"},
        {ORV_RMM_DECREETYPE_SERIALGEN, "serialgen"},
        {ORV_RMM_DECREETYPE_SERIALGEN_KICK, "serialgen_kick"},
        {ORV_RMM_DECREETYPE_BRICKSET_SPACERES_UPDATE, "brickset_spaceres_update"},
        {ORV_RMM_DECREETYPE_BRICK_SET_VOSD_OWNER, "brick_set_vosd_owner"},
        {ORV_RMM_DECREETYPE_REALM_LOG_SIZING_SET, "realm_log_sizing_set"},
        {ORV_RMM_DECREETYPE_REALM_LOG_SIZING_DEFINE, "realm_log_sizing_define"},
        {ORV_RMM_DECREETYPE_USERQUOTA_SET, "userquota_set"},
        {ORV_RMM_DECREETYPE_VOLUME_UPDATE_MULTI, "volume_update_multi"},
        {ORV_RMM_DECREETYPE_DATACC_UPDATE, "datacc_update"},
        {ORV_RMM_DECREETYPE_METALOG_MARK_MISSED_RECORDS_BY_FM, "volume_metalog_mark_missed_records_by_fm"},
        {ORV_RMM_DECREETYPE_REALM_MEM_SIZING_DEFINE, "realm_mem_sizing_define"},
        {ORV_RMM_DECREETYPE_REALM_MEM_SIZING_SET, "realm_mem_sizing_set"},
        {ORV_RMM_DECREETYPE_ZOMBIE_ACTION_SET, "zombie_action_set"},
        {ORV_RMM_DECREETYPE_ZOMBIE_ACTION_DONE, "zombie_action_done"},
        {ORV_RMM_DECREETYPE_VOLUME_RETRY_RECON, "volume_retry_recon"},
        {ORV_RMM_DECREETYPE_RECON_ABANDON, "recon_abandon"},
        {ORV_RMM_DECREETYPE_REALM_HOCDB_SET_UINT32, "realm_hocdb_set_uint32"},
        {ORV_RMM_DECREETYPE_USERQUOTA_REPORT_LOG_LOST, "userquota_report_log_lost"},
        {ORV_RMM_DECREETYPE_REPSET_INDICATE_STOP, "repset_indicate_stop"},
    };
    // This equals the count of named values in DecreeTypes. The row texts all differ, so 71
    // matching rows mean 71 different values; a name without a row would make the two counts
    // disagree.
    EXPECT_EQ(71u, sizeof(rows) / sizeof(rows[0]));
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists each wrong
    // row with its numeric type.
    for (const auto &r : rows)
        EXPECT_STREQ(r.name, orv_rm_decreetype_to_string(r.type)) << r.type;
    // The INVALID enumerator is 84, yet 89 is a named value. It is not an end marker, and a loop
    // that stopped at it would miss "repset_indicate_stop".
    EXPECT_EQ(84u, (orv_uint32_t)ORV_RMM_DECREETYPE_INVALID);
}

