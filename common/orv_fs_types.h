/*
 * Records of the file-system base types that are laid out by hand: the
 * short (8.3) name, whose 16-byte wire slot is wider than its fields, and
 * the special-file record with its explicit pad. Their codecs are generated
 * from common/orv_fs_types_marshall.wire (the short name's by hand, in
 * common/orv_fs_types_marshall.cc); the description pins these layouts.
 *
 * Invariants: a special-file record is 4104 bytes in memory (the tag, two
 * pad bytes, the 4096-byte arm union at offset 8 because of its 64-bit
 * arms) and 4100 on the wire (arm at offset 4); its tag selects the arm,
 * tags above 7 select none.
 */
#pragma once

#include "common/orv_types.h"
#include "common/orv_types_wire.h"

typedef orv_uint16_t orv_fs_obj_type_t;
typedef orv_uint64_t orv_rpc_invalid_t;
typedef orv_uint64_t orv_rpc_was_byte_t;

/* Object types, the tags of the special-file record. */
enum : orv_fs_obj_type_t {
    ORV_FS_OBJ_TYPE_DIR = 1,
    ORV_FS_OBJ_TYPE_FILE = 2,
    ORV_FS_OBJ_TYPE_SYMLINK = 3,
    ORV_FS_OBJ_TYPE_DEV_BLK = 4,
    ORV_FS_OBJ_TYPE_DEV_CHR = 5,
    ORV_FS_OBJ_TYPE_FIFO = 6,
    ORV_FS_OBJ_TYPE_SOCKET = 7,
    ORV_FS_OBJ_TYPE_MAX = 7,
};

typedef orv_uint8_t orv_file_name_83_base_a[8];
typedef orv_uint8_t orv_file_name_83_ext_a[3];
typedef orv_uint8_t orv_file_path_a[4096];

typedef struct orv_file_name_83_s {
    orv_file_name_83_base_a base;
    orv_file_name_83_ext_a ext;
} orv_file_name_83_t;

/* 0-7 base, 8-10 ext, 11-15 zero (readers ignore 11-15). */
typedef orv_otw_t orv_file_name_83_t_otw_t[16];
void orv_file_name_83_t_marshall(const orv_file_name_83_t *in, orv_otw_t *out);
void orv_file_name_83_t_unmarshall(const orv_otw_t *in, orv_file_name_83_t *out);
extern const orv_codec_desc_t orv_file_name_83_t_codec_desc;
/* Logs "<prefix>BASE.EXT" (no dot for an empty extension; each part ends
 * at its first zero byte). */
void orv_file_name_83_t_log(int prio, int flags, const char *prefix, const orv_file_name_83_t *name);

typedef struct orv_fs_file_symlink_data_s {
    orv_file_path_a path;
} orv_fs_file_symlink_data_t;

typedef struct orv_fs_file_dev_data_s {
    orv_uint32_t major;
    orv_uint32_t minor;
} orv_fs_file_dev_data_t;

typedef struct orv_fs_file_special_s {
    orv_fs_obj_type_t type;
    orv_uint8_t pad[2];
    union orv_fs_file_special_u {
        orv_rpc_invalid_t bogus;
        orv_rpc_was_byte_t dir;
        orv_rpc_was_byte_t file;
        orv_fs_file_symlink_data_t symlink;
        orv_fs_file_dev_data_t dev_blk;
        orv_fs_file_dev_data_t dev_chr;
        orv_rpc_was_byte_t fifo;
        orv_rpc_was_byte_t socket;
    } real_data;
} orv_fs_file_special_t;
