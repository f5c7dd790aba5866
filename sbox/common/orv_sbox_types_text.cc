/* Names of the storage-box flag words, drive types and simulated commit
 * types, and the flag sets as text. */
#include "sbox/common/orv_sbox_types.h"

// Turns flag words and enumerated values of the storage-box records into text through constant
// tables that pair a value with its name. The set functions pass a table, the word and the
// caller's buffer to the shared converter of the matching width, while the two type functions look
// up one value and need no buffer. The tables are handed over without a count, so the closing row
// with a null name is what marks their end, and a new name has to go above it. There is no
// changing state, and the functions can be called in any order.
const orv_convert_flags_64_t orv_sbox_vosd_info_flags_names[] = {
    {ORV_SBOX_VOSD_INFO_FLAGS_FORMAT_OSDFS, "format_osdfs"},
    {ORV_SBOX_VOSD_INFO_FLAGS_FORMAT_VP, "format_vp"},
    {ORV_SBOX_VOSD_INFO_FLAGS_ACTIVE, "active"},
    {ORV_SBOX_VOSD_INFO_FLAGS_PERM_FAILED, "perm_failed"},
    {ORV_SBOX_VOSD_INFO_FLAGS_SOFT_FAILED, "soft_failed"},
    {ORV_SBOX_VOSD_INFO_FLAGS_BRICK_VERSION_VALID, "brick_version_valid"},
    {ORV_SBOX_VOSD_INFO_FLAGS_IOPATH_RUNNING, "iopath_running"},
    {ORV_SBOX_VOSD_INFO_FLAGS_BRICK_SIZE_VALID, "brick_size_valid"},
    {ORV_SBOX_VOSD_INFO_FLAGS_FSCK, "fsck"},
    {ORV_SBOX_VOSD_INFO_FLAGS_SECURE_ERASE, "secure_erase"},
    {ORV_SBOX_VOSD_INFO_FLAGS_IMPAIRED, "impaired"},
    {ORV_SBOX_VOSD_INFO_FLAGS_PREFER_CTLR_A, "prefer_ctlr_a"},
    {ORV_SBOX_VOSD_INFO_FLAGS_PREFER_CTLR_B, "prefer_ctlr_b"},
    {0, nullptr},
};

// The rows are 32 bits wide, so this table goes with the 32-bit converter; only the vosd flags use
// the 64-bit pair.
const orv_convert_flags_32_t orv_sbox_drive_info_flags_names[] = {
    {ORV_SBOX_DRIVE_INFO_FLAGS_FAILED, "failed"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_ASSIGNED, "assigned"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_HOTSPARE, "hotspare"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_SECURE, "secure"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_SINGLE_PATH, "single_path"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_IMPENDING_FAILURE, "impending_failure"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_REPLACED, "replaced"},
    {ORV_SBOX_DRIVE_INFO_FLAGS_FAILED_UNRESPONSIVE, "failed_unresponsive"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_sbox_lun_info_flags_names[] = {
    {ORV_SBOX_LUN_INFO_FLAGS_FOREIGN_STORAGE, "foreign_storage"},
    {0, nullptr},
};

const orv_convert_flags_32_t orv_sbox_array_info_flags_names[] = {
    {ORV_SBOX_ARRAY_INFO_FLAGS_ERROR, "error"},
    {0, nullptr},
};

// Values here exclude each other and are looked up whole, not bit by bit, although the row type is
// the same as for flags.
const orv_convert_flags_32_t orv_sbox_drive_type_names[] = {
    {ORV_SBOX_DRIVE_TYPE_BOGUS, "bogus"}, {ORV_SBOX_DRIVE_TYPE_UNKNOWN, "unknown"}, {ORV_SBOX_DRIVE_TYPE_SATA, "SATA"},
    {ORV_SBOX_DRIVE_TYPE_SAS, "SAS"},     {ORV_SBOX_DRIVE_TYPE_FC, "FC"},           {ORV_SBOX_DRIVE_TYPE_SSD, "SSD"},
    {ORV_SBOX_DRIVE_TYPE_ALL, "ALL"},     {0, nullptr},
};

const orv_convert_flags_32_t orv_sbox_simul_commit_config_type_names[] = {
    {ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_BOGUS, "bogus"},
    {ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_RESET_PEND, "reset_pend"},
    {ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_RESET_CUR, "reset_cur"},
    {ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_PEND_TO_CUR, "pend_to_cur"},
    {ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_CUR_TO_PEND, "cur_to_pend"},
    {0, nullptr},
};

/* Bit-set mode with the illegal-value marker. */
static constexpr orv_uint32_t orv_sbox_flags_ctrl = ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL;

// The caller owns buf and must keep it for as long as the returned text is in use, since the text
// may lie in it. Use the returned pointer rather than buf itself.
const char *orv_sbox_vosd_info_flags_set_to_string(orv_sbox_vosd_info_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_64(orv_sbox_vosd_info_flags_names, set, buf, bufsize, orv_sbox_flags_ctrl);
}

const char *orv_sbox_drive_info_flags_set_to_string(orv_sbox_drive_info_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_sbox_drive_info_flags_names, set, buf, bufsize, orv_sbox_flags_ctrl);
}

// With a single named flag, a set holding other bits depends on the illegal-value marker in
// orv_sbox_flags_ctrl to show them.
const char *orv_sbox_lun_info_flags_set_to_string(orv_sbox_lun_info_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_sbox_lun_info_flags_names, set, buf, bufsize, orv_sbox_flags_ctrl);
}

const char *orv_sbox_array_info_flags_set_to_string(orv_sbox_array_info_flags_t set, char *buf, orv_uint32_t bufsize)
{
    return orv_convert_flags_set_to_string_32(orv_sbox_array_info_flags_names, set, buf, bufsize, orv_sbox_flags_ctrl);
}

// No buffer is passed, so the caller has nothing to size or release, and the call can stand
// directly among the arguments of a log line.
const char *orv_sbox_drive_type_to_string(orv_sbox_drive_type_t drive_type)
{
    return orv_convert_to_string_32(drive_type, orv_sbox_drive_type_names);
}

const char *orv_sbox_simul_commit_config_type_to_string(orv_sbox_simul_commit_config_type_t simul_commit_config_type)
{
    return orv_convert_to_string_32(simul_commit_config_type, orv_sbox_simul_commit_config_type_names);
}
