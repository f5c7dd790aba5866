/*
 * The object-storage command block: an 8-byte header (0x7F, a
 * variable-length command), the fixed per-command block of L bytes whose
 * last 16 bytes are the security header, the capability exactly as the
 * file manager issued it, a 20-byte integrity value over everything before
 * it, and zero padding to a multiple of 4. Every integer is big-endian
 * and unaligned.
 *
 * The per-command writers cannot fail: the limits (a block below 262144
 * bytes, L + 8 below 256) are checked when the command record is set up,
 * before any of them runs.
 */
#pragma once

#include "obsd/common/orv_obsd_args.h"

enum : orv_uint32_t {
    ORV_OBSD_CDB_HEADER_LEN = 8,
    ORV_OBSD_SEC_HEADER_LEN = 16,
    ORV_OBSD_DIGEST_LEN = 20,
    ORV_OBSD_CDB_MAX = 262144,
    ORV_OBSD_VARLEN_OPCODE = 0x7F,
    ORV_OBSD_CDB_CIPHER_SUITE = 1025, /* 3DES-CBC with SHA-1: its signature */
};

typedef struct orv_obsd_cdb_header_s {
    orv_uint8_t bytes[ORV_OBSD_CDB_HEADER_LEN];
} orv_obsd_cdb_header_t;

typedef struct orv_obsd_sec_header_s {
    orv_uint64_t nonce;
    orv_uint32_t cap_length;
    orv_uint32_t digest_length; /* always 20 */
} orv_obsd_sec_header_t;

/* The block part of a command record: what the writers read. */
typedef struct orv_obsd_wire_data_s {
    orv_obsd_action_t action_code;
    orv_obsd_cmd_args_t args;
    orv_uint32_t set_attr_list_length;
    orv_uint32_t get_attr_list_length;
    orv_uint32_t filter_length;     /* LIST */
    orv_uint32_t group_list_length; /* the ids' bytes, without the count word */
    orv_obsd_sec_header_t sec_header;
    orv_obsd_cdb_header_t cdb_header; /* the template */
    orv_uint32_t fixed_command_length;  /* L */
    orv_uint32_t cdb_length;            /* L + C + 28, before padding */
} orv_obsd_wire_data_t;

typedef void (*orv_obsd_cdb_marshall_fn)(const orv_obsd_wire_data_t *wire_data, orv_uint8_t *dst);

/* One command's block: its fixed length L and its writer. */
typedef struct orv_obsd_cdb_layout_s {
    orv_uint32_t fixed_command_length;
    orv_obsd_cdb_marshall_fn marshall;
    const char *name;
} orv_obsd_cdb_layout_t;

/* The layout of an action code, or null when no command has it. */
const orv_obsd_cdb_layout_t *orv_obsd_cdb_layout(orv_uint32_t action_code);

/* Copies the header template: bytes 0, 1, 5 and 7 from it, 2-4 and 6 zero. */
void orv_obsd_cdb_header_t_marshall(const orv_obsd_cdb_header_t *src, orv_uint8_t *dst);
void orv_obsd_cdb_header_t_marshall_bytes(const orv_uint8_t *src, orv_uint8_t *dst);
/* The 16 bytes; *next (when given) receives the address past them. */
void orv_obsd_sec_header_t_marshall(const orv_obsd_sec_header_t *src, orv_uint8_t *dst, orv_uint8_t **next);

/* Each writes exactly its command's L bytes at dst (byte 8 of the block). */
void orv_obsd_reinitialize_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_create_group_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_create_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_remove_group_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_clone_group_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_setattr_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_getattr_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_list_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_remove_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_clone_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_write_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_append_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_clear_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_xor_write_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_wrx_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_replace_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_read_map_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_diff_read_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_move_space_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_commit_bucket_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_list_marked_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_create_multi_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_get_errors_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_clear_error_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_read_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_setattr_multi_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);
void orv_obsd_clone_multi_cdb_t_marshall(const orv_obsd_wire_data_t *wd, orv_uint8_t *dst);

/* The group list of the multi-group commands: u32 count, then the ids. */
orv_uint32_t orv_obsd_group_ips_a_get_size_to_ips(const orv_obsd_group_id_a *groups);
void orv_obsd_group_ips_a_marshall(const orv_obsd_group_id_a *groups, orv_uint8_t *dst);

/*
 * Prepares the block part of a command record whose action code, arguments
 * and list lengths are filled: L, the header template, the security header
 * (nonce, capability length, 20) and cdb_length. 7 for an action code no
 * command has, 22 when the block would reach 262144 bytes.
 */
orv_status_t orv_obsd_wire_data_cdb_setup(orv_obsd_wire_data_t *wire_data, orv_uint64_t nonce, orv_uint32_t cap_length);
/* The bytes the transport sends: cdb_length rounded up to 4. */
orv_uint32_t orv_obsd_cdb_padded_length(const orv_obsd_wire_data_t *wire_data);

/*
 * Writes the whole block into out (orv_obsd_cdb_padded_length bytes):
 * header, per-command block, the capability, the integrity value under the
 * 20-byte capability key, zero padding. A failure of the signature is
 * returned; 22 when out_len is too small.
 */
orv_status_t orv_obsd_cdb_marshall(const orv_obsd_wire_data_t *wire_data, const orv_uint8_t *cap_otw,
                                   const orv_uint8_t *key, orv_uint8_t *out, orv_uint32_t out_len);

/* The integrity value of len bytes under a 20-byte capability key. */
orv_status_t orv_obsd_cdb_digest(const orv_uint8_t *key, const orv_uint8_t *data, orv_uint32_t len,
                                 orv_uint8_t digest[ORV_OBSD_DIGEST_LEN]);
