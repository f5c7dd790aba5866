/*
 * Storage-box records: the flag words and type codes of the vosd, drive,
 * LUN and array records with their names, and the names of the simulated
 * commit types. The records, their arrays and their codecs are generated
 * from sbox/common/orv_sbox_types.wire, the operations' arguments and
 * results from sbox/common/orv_sbox_ops.wire (include the _wire.h headers).
 *
 * Every 32-byte text of these records (serials, models, names, WWIDs,
 * versions) is copied as 32 raw bytes; a text of exactly 32 bytes has no
 * terminator, so every reader treats the field as at most 32 characters.
 */
#pragma once

#include "common/orv_convert.h"
#include "common/orv_types.h"

typedef orv_uint64_t orv_sbox_vosd_info_flags_t;
typedef orv_uint32_t orv_sbox_drive_info_flags_t;
typedef orv_uint32_t orv_sbox_lun_info_flags_t;
typedef orv_uint32_t orv_sbox_array_info_flags_t;
typedef orv_uint32_t orv_sbox_drive_type_t;
typedef orv_uint32_t orv_sbox_simul_commit_config_type_t;

enum : orv_sbox_vosd_info_flags_t {
    ORV_SBOX_VOSD_INFO_FLAGS_FORMAT_OSDFS = 0x1,
    ORV_SBOX_VOSD_INFO_FLAGS_FORMAT_VP = 0x2,
    ORV_SBOX_VOSD_INFO_FLAGS_ACTIVE = 0x4,
    ORV_SBOX_VOSD_INFO_FLAGS_PERM_FAILED = 0x8,
    ORV_SBOX_VOSD_INFO_FLAGS_SOFT_FAILED = 0x10,
    ORV_SBOX_VOSD_INFO_FLAGS_BRICK_VERSION_VALID = 0x20,
    ORV_SBOX_VOSD_INFO_FLAGS_IOPATH_RUNNING = 0x40,
    ORV_SBOX_VOSD_INFO_FLAGS_BRICK_SIZE_VALID = 0x80,
    ORV_SBOX_VOSD_INFO_FLAGS_FSCK = 0x100,
    ORV_SBOX_VOSD_INFO_FLAGS_SECURE_ERASE = 0x2000,
    ORV_SBOX_VOSD_INFO_FLAGS_IMPAIRED = 0x4000,
    ORV_SBOX_VOSD_INFO_FLAGS_PREFER_CTLR_A = 0x8000,
    ORV_SBOX_VOSD_INFO_FLAGS_PREFER_CTLR_B = 0x10000,
};

enum : orv_sbox_drive_info_flags_t {
    ORV_SBOX_DRIVE_INFO_FLAGS_FAILED = 0x1,
    ORV_SBOX_DRIVE_INFO_FLAGS_ASSIGNED = 0x2,
    ORV_SBOX_DRIVE_INFO_FLAGS_HOTSPARE = 0x4,
    ORV_SBOX_DRIVE_INFO_FLAGS_SECURE = 0x8,
    ORV_SBOX_DRIVE_INFO_FLAGS_SINGLE_PATH = 0x10,
    ORV_SBOX_DRIVE_INFO_FLAGS_IMPENDING_FAILURE = 0x20,
    ORV_SBOX_DRIVE_INFO_FLAGS_REPLACED = 0x40,
    ORV_SBOX_DRIVE_INFO_FLAGS_FAILED_UNRESPONSIVE = 0x80,
};

enum : orv_uint32_t {
    ORV_SBOX_LUN_INFO_FLAGS_FOREIGN_STORAGE = 0x1, /* orv_sbox_lun_info_flags_t */
    ORV_SBOX_ARRAY_INFO_FLAGS_ERROR = 0x1,         /* orv_sbox_array_info_flags_t */
};

enum : orv_sbox_drive_type_t {
    ORV_SBOX_DRIVE_TYPE_BOGUS = 0,
    ORV_SBOX_DRIVE_TYPE_UNKNOWN = 1,
    ORV_SBOX_DRIVE_TYPE_SATA = 2,
    ORV_SBOX_DRIVE_TYPE_SAS = 3,
    ORV_SBOX_DRIVE_TYPE_FC = 4,
    ORV_SBOX_DRIVE_TYPE_SSD = 5,
    ORV_SBOX_DRIVE_TYPE_ALL = 6,
};

enum : orv_sbox_simul_commit_config_type_t {
    ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_BOGUS = 0,
    ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_RESET_PEND = 1,
    ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_RESET_CUR = 2,
    ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_PEND_TO_CUR = 3,
    ORV_SBOX_SIMUL_COMMIT_CONFIG_TYPE_CUR_TO_PEND = 4,
};

/* The name tables, in bit or value order, each ended by a row with no name. */
extern const orv_convert_flags_64_t orv_sbox_vosd_info_flags_names[];
extern const orv_convert_flags_32_t orv_sbox_drive_info_flags_names[];
extern const orv_convert_flags_32_t orv_sbox_lun_info_flags_names[];
extern const orv_convert_flags_32_t orv_sbox_array_info_flags_names[];
extern const orv_convert_flags_32_t orv_sbox_drive_type_names[];
extern const orv_convert_flags_32_t orv_sbox_simul_commit_config_type_names[];

/* The names of the set bits, each followed by "-", then any unnamed bits
 * as "(unknown_flags 0x...)"; "(none)" for an empty set. Written into buf
 * (cut to bufsize, always terminated); returns buf, or
 * "out_of_memory_converting_flags" for a null buf. */
const char *orv_sbox_vosd_info_flags_set_to_string(orv_sbox_vosd_info_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_sbox_drive_info_flags_set_to_string(orv_sbox_drive_info_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_sbox_lun_info_flags_set_to_string(orv_sbox_lun_info_flags_t set, char *buf, orv_uint32_t bufsize);
const char *orv_sbox_array_info_flags_set_to_string(orv_sbox_array_info_flags_t set, char *buf, orv_uint32_t bufsize);

/* The value's name, "(invalid)" for a value without one. */
const char *orv_sbox_drive_type_to_string(orv_sbox_drive_type_t drive_type);
const char *orv_sbox_simul_commit_config_type_to_string(orv_sbox_simul_commit_config_type_t simul_commit_config_type);
