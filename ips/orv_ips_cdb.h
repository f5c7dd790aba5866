/*
 * The transport's test command set: CDBs for a test target (reads,
 * writes, a bidirectional command, a canned response, a variable-length
 * command, timeouts and a corrupted response). 16 bytes each except the
 * variable-length one (24 + its data length); multi-byte fields are
 * big-endian. No program of the system sends them; tests and the loopback
 * target do.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_types.h"

typedef enum orv_ips_cdb_type_e : orv_uint32_t {
    ORV_IPS_CDB_READ_10 = 0,
    ORV_IPS_CDB_READ_10_A = 1,
    ORV_IPS_CDB_READ_10_B = 2,
    ORV_IPS_CDB_WRITE_10 = 3,
    ORV_IPS_CDB_WRITE_10_A = 4,
    ORV_IPS_CDB_WRITE_10_B = 5,
    ORV_IPS_CDB_BIDI_10 = 6,
    ORV_IPS_CDB_SCSI_RSP_1 = 7,
    ORV_IPS_CDB_VAR_LEN = 8,
    ORV_IPS_CDB_TIMEOUT = 9,
    ORV_IPS_CDB_TIMEOUT_DATA = 10,
    ORV_IPS_CDB_CORRUPTED_RESPONSE = 11,
} orv_ips_cdb_type_t;

enum : orv_uint32_t {
    ORV_IPS_CDB_SIZE = 16,
    ORV_IPS_CDB_VAR_LEN_HEADER = 24,
};

typedef struct orv_ips_cdb_read_10_s {
    orv_uint8_t opcode, flags;
    orv_uint32_t lba;
    orv_uint16_t reserved, transfer_len;
    orv_uint8_t control;
} orv_ips_cdb_read_10_t;
typedef orv_ips_cdb_read_10_t orv_ips_cdb_write_10_t;

typedef struct orv_ips_cdb_bidi_10_s {
    orv_uint8_t opcode, flags;
    orv_uint32_t lba;
    orv_uint16_t reserved, read_transfer_len, write_transfer_len;
    orv_uint8_t control;
} orv_ips_cdb_bidi_10_t;

typedef struct orv_ips_cdb_scsi_rsp_1_s {
    orv_uint8_t opcode, status;
    orv_uint32_t rsp_len, sense_len, padding;
} orv_ips_cdb_scsi_rsp_1_t;

typedef struct orv_ips_cdb_var_len_s {
    orv_uint8_t opcode;
    orv_uint16_t len;
    orv_uint32_t padding[3];
    orv_uint8_t *data; /* len bytes of the main pool, owned by the record */
} orv_ips_cdb_var_len_t;

typedef struct orv_ips_cdb_timeout_s {
    orv_uint8_t opcode;
    orv_uint32_t timeout_secs, timeout_variance, padding_1;
} orv_ips_cdb_timeout_t;

typedef struct orv_ips_cdb_timeout_data_s {
    orv_uint8_t opcode;
    orv_uint16_t flags, len;
    orv_uint32_t pause_sec, pause_nsec;
} orv_ips_cdb_timeout_data_t;

typedef struct orv_ips_cdb_corrupted_response_s {
    orv_uint8_t opcode, flags;
} orv_ips_cdb_corrupted_response_t;

typedef struct orv_ips_cdb_s {
    orv_ips_cdb_type_t type;
    union {
        orv_ips_cdb_read_10_t read_10;
        orv_ips_cdb_write_10_t write_10;
        orv_ips_cdb_bidi_10_t bidi_10;
        orv_ips_cdb_scsi_rsp_1_t scsi_rsp_1;
        orv_ips_cdb_var_len_t var_len;
        orv_ips_cdb_timeout_t timeout;
        orv_ips_cdb_timeout_data_t timeout_data;
        orv_ips_cdb_corrupted_response_t corrupted_response;
    } cdb;
} orv_ips_cdb_t;

/* 16 zeroed bytes for the fixed types (buf's own buffer for an unknown
 * type); 7 for VAR_LEN; 5 (size 0) without a buffer. */
orv_status_t orv_ips_cdb_alloc(orv_ips_cdb_type_t type, orv_ips_buffer_t *buf);
/* Frees a fixed type's 16 bytes; VAR_LEN and unknown types free nothing. */
void orv_ips_cdb_free(orv_ips_cdb_type_t type, orv_ips_buffer_t *buf);
/* Parses a known opcode into cdb (VAR_LEN copies its data into a new
 * block of the main pool); an unknown opcode leaves cdb as it is and
 * gives 0. 7 for a buffer shorter than its opcode's layout, 5. */
orv_status_t orv_ips_cdb_in(const orv_ips_buffer_t *buf, orv_ips_cdb_t *cdb);

orv_status_t orv_ips_cdb_out_read_10(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t transfer_len,
                                     orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_read_10_a(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t transfer_len,
                                       orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_read_10_b(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t transfer_len,
                                       orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_write_10(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t transfer_len,
                                      orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_write_10_a(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t transfer_len,
                                        orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_write_10_b(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t transfer_len,
                                        orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_bidi_10(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t read_len,
                                     orv_uint16_t write_len, orv_uint8_t control, orv_ips_buffer_t *buf);
orv_status_t orv_ips_cdb_out_scsi_rsp_1(orv_uint8_t status, orv_uint32_t rsp_len, orv_uint32_t sense_len,
                                        orv_ips_buffer_t *buf);
/* len + 24 bytes: opcode 0x94, len at 2, data byte i = i & 0x7F. */
orv_status_t orv_ips_cdb_out_var_len(orv_ips_buffer_t *buf, orv_uint32_t len);
orv_status_t orv_ips_cdb_out_timeout(orv_ips_buffer_t *buf, orv_uint32_t secs, orv_uint32_t variance);
orv_status_t orv_ips_cdb_out_timeout_data(orv_ips_buffer_t *buf, orv_uint16_t flags, orv_uint16_t len,
                                          orv_timespec_t pause);
orv_status_t orv_ips_cdb_out_corrupt_response(orv_uint8_t flags, orv_ips_buffer_t *buf);
