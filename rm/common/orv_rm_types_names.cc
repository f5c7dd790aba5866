/*
 * Names of the realm-manager enumerations and flag sets: value to name,
 * name to value, validity and flag texts.
 */
#include "common/orv_error.h"
#include "rm/common/orv_rm_types.h"

const orv_convert_flags_32_t orv_rm_sweeper_type_conv_table[] = {
    {1, "pm_mck"},       {2, "ogrp_orphan"},     {3, "ogrp_delete"},  {4, "stale_log"},
    {5, "vsm"},          {6, "addr_alias"},      {7, "nfs_failover"}, {8, "volume"},
    {9, "heartbeat_check"}, {10, "brick_poll"},  {11, "brick_action"}, {12, "space_reservation"},
    {13, "quota"},       {14, "sm_nnbs"},        {15, "configdb"},    {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_realm_state_conv_table[] = {
    {0, "invalid"},        {1, "unknown"},      {2, "online"},         {3, "going_offline"},
    {4, "offline"},        {5, "powered_down"}, {6, "rebooting"},      {7, "snapping"},
    {8, "powering_down"},  {9, "reinitializing"}, {10, "pausing"},     {11, "paused"},
    {12, "upgrade_quiescing"}, {13, "upgrade"}, {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_realm_log_sizing_conv_table[] = {
    {0, "invalid"},     {1, "4G"},          {2, "12G"},         {3, "DA1"},         {101, "CUSTOM_1"},
    {102, "CUSTOM_2"},  {103, "CUSTOM_3"},  {104, "CUSTOM_4"},  {105, "CUSTOM_5"},  {1000, "current"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_ogroup_reason_conv_table[] = {
    {0, "DONOTKEEP"},   {1, "LIVE"},  {2, "SNAPSHOT"},  {3, "RECONSTRUCTION"}, {4, "CREATING"},
    {5, "MOVE"},        {6, "RECONREPAIR"}, {7, "ORPHAN"}, {100, "ANY"},       {101, "ANY_EXTANT"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_mount_type_conv_table[] = {
    {1, "df"}, {2, "nfs"}, {3, "cifs"}, {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_clientmode_conv_table[] = {
    {0, "invalid"}, {1, "balanced"}, {2, "favor_df"}, {0, nullptr},
};

/* "none" (0) is never shown: a pair of value 0 matches no bit. */
const orv_convert_flags_32_t orv_rm_realm_state_flags_conv_table[] = {
    {0, "none"}, {1, "offline"}, {2, "paused"}, {4, "upgrade"}, {8, "ure_default"}, {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_mount_del_flags_conv_table[] = {
    {1, "check_path"}, {2, "all_of_type"}, {4, "all_all_types"}, {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_mgr_flags_conv_table[] = {
    {1, "no_auto_start"},   {2, "no_services"},     {4, "restart"},        {8, "small_logs"},
    {32, "corrupt"},        {64, "corrupt_fsonly"}, {128, "no_auto_create"}, {256, "no_auto_delete"},
    {512, "do_not_run"},    {0, nullptr},
};

const orv_convert_flags_32_t orv_rm_brick_poll_valid_flags_conv_table[] = {
    {1, "sw_version"}, {2, "brick_size"}, {4, "hwraid_type"}, {8, "vosd_info_flags"}, {16, "memory_size_mb"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_snapshot_flags_conv_table[] = {
    {2, "in_progress"}, {4, "partial"}, {8, "corrupt"}, {0, nullptr},
};

const orv_convert_flags_64_t orv_snapshot_map_entry_flags_conv_table[] = {
    {1, "corrupt"}, {0, nullptr},
};

const orv_convert_flags_64_t orv_rm_realm_state_president_flags_conv_table[] = {
    {1, "settled_storage"}, {2, "settled_mgr"}, {4, "settled_vosd_owner"}, {8, "vsm_backup_rebal"}, {0, nullptr},
};

const orv_convert_flags_64_t orv_rm_brick_dynamic_flags_conv_table[] = {
    {1, "deactivating"},     {2, "poll_result_valid"}, {4, "vosd_failover_active"}, {8, "polling_ring"},
    {16, "eligible_remove"}, {32, "eligible_reinit"},  {64, "eligible_volume_services"}, {0, nullptr},
};

const char *orv_rm_sweeper_type_to_string(orv_rm_sweeper_type_t v)
{
    return orv_convert_to_string_32(v, orv_rm_sweeper_type_conv_table);
}
const char *orv_rm_realm_state_to_string(orv_rm_realm_state_t v)
{
    return orv_convert_to_string_32(v, orv_rm_realm_state_conv_table);
}
const char *orv_rm_realm_log_sizing_to_string(orv_uint32_t v)
{
    return orv_convert_to_string_32(v, orv_rm_realm_log_sizing_conv_table);
}
const char *orv_rm_ogroup_reason_to_string(orv_rm_ogroup_reason_t v)
{
    return orv_convert_to_string_32(v, orv_rm_ogroup_reason_conv_table);
}
const char *orv_rm_mount_type_to_string(orv_rm_mount_type_t v)
{
    return orv_convert_to_string_32(v, orv_rm_mount_type_conv_table);
}
const char *orv_rm_clientmode_to_string(orv_uint32_t v)
{
    return orv_convert_to_string_32(v, orv_rm_clientmode_conv_table);
}

orv_status_t orv_rm_string_to_sweeper_type(const char *str, orv_rm_sweeper_type_t *out_sweeper_type)
{
    return orv_convert_to_type_nocase_32(str, orv_rm_sweeper_type_conv_table, out_sweeper_type);
}

orv_status_t orv_rm_realm_log_sizing_string_to_sizing(const char *str, orv_rm_realm_log_sizing_t *out_log_sizing)
{
    return orv_convert_to_type_nocase_32(str, orv_rm_realm_log_sizing_conv_table, out_log_sizing);
}

/* A lookup whose output may be null. */
static orv_status_t orv_rm_lookup_optional(const char *str, const orv_convert_flags_32_t *table, orv_uint32_t *out)
{
    orv_uint32_t v;
    orv_status_t rc = orv_convert_to_type_nocase_32(str, table, &v);
    if (out != nullptr)
        *out = v;
    return rc;
}

orv_status_t orv_rm_ogroup_reason_string_to_type(const char *str, orv_rm_ogroup_reason_t *reason_p)
{
    return orv_rm_lookup_optional(str, orv_rm_ogroup_reason_conv_table, reason_p);
}

orv_status_t orv_rm_mount_type_string_to_type(const char *str, orv_rm_mount_type_t *mount_type_p)
{
    return orv_rm_lookup_optional(str, orv_rm_mount_type_conv_table, mount_type_p);
}

orv_bool_t orv_rm_realm_log_sizing_t_is_valid(orv_rm_realm_log_sizing_t v)
{
    return orv_convert_is_valid_32(v, orv_rm_realm_log_sizing_conv_table);
}

orv_bool_t orv_rm_clientmode_t_is_valid(orv_rm_clientmode_t v)
{
    return v != 0 && orv_convert_is_valid_32(v, orv_rm_clientmode_conv_table);
}

/* Named bits, then the unnamed ones. */
static constexpr orv_uint32_t ORV_RM_FLAGS_CTRL = ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL;

const char *orv_rm_realm_state_flags_set_to_string(orv_rm_realm_state_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_rm_realm_state_flags_conv_table, set, buf, bufsize,
                                              ORV_RM_FLAGS_CTRL);
}
const char *orv_rm_mount_del_flags_set_to_string(orv_rm_mount_del_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_rm_mount_del_flags_conv_table, set, buf, bufsize,
                                              ORV_RM_FLAGS_CTRL);
}
const char *orv_rm_mgr_flags_set_to_string(orv_rm_mgr_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_rm_mgr_flags_conv_table, set, buf, bufsize, ORV_RM_FLAGS_CTRL);
}
const char *orv_rm_brick_poll_valid_flags_set_to_string(orv_rm_brick_poll_valid_flags_t set, char *buf,
                                                        orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_rm_brick_poll_valid_flags_conv_table, set, buf, bufsize,
                                              ORV_RM_FLAGS_CTRL);
}
const char *orv_snapshot_flags_set_to_string(orv_snapshot_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_snapshot_flags_conv_table, set, buf, bufsize, ORV_RM_FLAGS_CTRL);
}
const char *orv_snapshot_map_entry_flags_set_to_string(orv_snapshot_map_entry_flags_t set, char *buf,
                                                       orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_snapshot_map_entry_flags_conv_table, set, buf, bufsize,
                                              ORV_RM_FLAGS_CTRL);
}
const char *orv_rm_realm_state_president_flags_set_to_string(orv_rm_realm_state_president_flags_t set, char *buf,
                                                             orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_rm_realm_state_president_flags_conv_table, set, buf, bufsize,
                                              ORV_RM_FLAGS_CTRL);
}
const char *orv_rm_brick_dynamic_flags_set_to_string(orv_rm_brick_dynamic_flags_t set, char *buf,
                                                     orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_rm_brick_dynamic_flags_conv_table, set, buf, bufsize,
                                              ORV_RM_FLAGS_CTRL);
}
