/*
 * The receive state of a connection: what a PDU read cut short has read
 * so far, so that the next read callback goes on where the last one
 * stopped. The receive stages own its use.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"

typedef enum orv_ips_worker_partial_read_type_e : int {
    ORV_IPS_WORKER_PARTIAL_READ_HEADER = 0,
    ORV_IPS_WORKER_PARTIAL_READ_DATA_DIGEST = 1,
    ORV_IPS_WORKER_PARTIAL_READ_PREREAD = 2,
    ORV_IPS_WORKER_PARTIAL_READ_DATA = 3,
} orv_ips_worker_partial_read_type_t;

typedef struct orv_ips_worker_partial_read_s {
    orv_ips_buffer_t header_buffer;
    orv_ips_buffer_t digest_buffer;
    orv_uint32_t header_read;
    orv_ips_buffer_t data_digest_buffer;
    orv_uint32_t data_digest_read;
    orv_uint32_t data_digest_size;
    orv_ips_buffer_t preread_buffer;
    orv_uint32_t preread_read;
    orv_uint32_t preread_len;
    orv_ips_buffer_t data_buffer;
    orv_uint32_t data_buffer_read;
    orv_ips_idref_t data_cmd_idref;
    orv_ips_cmd_common_t common_fields;
    orv_uint32_t iovec_byte_len;
    orv_ips_iovec_t iovec;
    orv_uint32_t offset;
    orv_bool_t use_data_buffer;
    orv_bool_t use_iovec;
    orv_ips_buffer_t orig_data_buffer;
    orv_uint32_t t2i_length;
    orv_uint32_t t2i_offset;
} orv_ips_worker_partial_read_t;
