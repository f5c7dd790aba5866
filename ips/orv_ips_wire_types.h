/*
 * What every PDU shares: the opcode set, the 48-byte basic header and its
 * first 20 bytes, the framing marker, the numbering fields taken out of a
 * received header, and the digest and buffer kinds. Header fields are
 * big-endian on the wire.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_types.h"

enum : orv_uint32_t {
    ORV_IPS_HEADER_SIZE = 48,
    ORV_IPS_STATIC_DIGEST_SIZE = 20,
};

/* Bit 7 of byte 1 of every header the transport sends. */
enum : orv_uint8_t { ORV_IPS_FRAMING_MARKER = 0x80 };

enum : orv_ips_opcode_t {
    ORV_IPS_OP_NOP_OUT = 0x00,
    ORV_IPS_OP_SCSI_CMD = 0x01,
    ORV_IPS_OP_TSK_CMD = 0x02,
    ORV_IPS_OP_LOGIN_CMD = 0x03,
    ORV_IPS_OP_TXT_CMD = 0x04,
    ORV_IPS_OP_DATA_WRITE = 0x05,
    ORV_IPS_OP_PING_CMD = 0x06,
    ORV_IPS_OP_LOGOUT_CMD = 0x08,
    ORV_IPS_OP_NOP_IN = 0x40,
    ORV_IPS_OP_SCSI_RSP = 0x41,
    ORV_IPS_OP_TSK_RSP = 0x42,
    ORV_IPS_OP_LOGIN_RSP = 0x43,
    ORV_IPS_OP_TXT_RSP = 0x44,
    ORV_IPS_OP_DATA_READ = 0x45,
    ORV_IPS_OP_PING_RSP = 0x46,
    ORV_IPS_OP_LOGOUT_RSP = 0x48,
    ORV_IPS_OP_R2T = 0x50,
    ORV_IPS_OP_ASYNC_EVENT = 0x51,
    ORV_IPS_OP_NOT_UNDERSTOOD = 0x7F,
};

/* The first 20 bytes of every header layout, as they lie on the wire. */
typedef struct orv_ips_header_template_s {
    orv_ips_opcode_t opcode;
    orv_uint8_t opcode_data[3];
    orv_uint32_t length; /* big-endian */
    orv_uint8_t u[8];    /* LUN or opcode data */
    orv_uint32_t initiator_task_tag;
} orv_ips_header_template_t;
static_assert(sizeof(orv_ips_header_template_t) == 20);

/* The numbering fields of a received header, host order; all 0 before. */
typedef struct orv_ips_cmd_common_s {
    orv_uint8_t opcode;
    orv_uint32_t length;
    orv_uint32_t itt;
    orv_uint32_t cmd_rn;
    orv_uint32_t exp_stat_rn;
    orv_uint32_t stat_rn;
    orv_uint32_t exp_cmd_rn;
    orv_uint32_t max_cmd_rn;
    orv_uint8_t status;
} orv_ips_cmd_common_t;
static_assert(sizeof(orv_ips_cmd_common_t) == 36);

typedef enum orv_ips_sec_digest_type_e : orv_uint32_t {
    ORV_IPS_SEC_DIGEST_NONE = 0,
    ORV_IPS_SEC_DIGEST_TEST = 1,
    ORV_IPS_SEC_DIGEST_HMAC_SHA_1 = 2,
} orv_ips_sec_digest_type_t;

typedef enum orv_ips_buffer_type_e {
    ORV_IPS_BUFFER_HEADER = 0,
    ORV_IPS_BUFFER_DATA = 1,
} orv_ips_buffer_type_t;

/* The wire buffers of one PDU of a command descriptor. */
typedef struct orv_ips_cmd_buffers_s {
    orv_ips_buffer_t header;
    orv_ips_buffer_t digest;
    orv_ips_buffer_t data;
    orv_ips_buffer_t data_digest;
    orv_ips_iovec_t sg_iovec;
    orv_uint64_t sg_byte_len;
} orv_ips_cmd_buffers_t;

/* Receive stages of a connection. */
typedef enum orv_ips_tx_sched_read_stage_e {
    ORV_IPS_TX_SCHED_RX_NONE = 0,
    ORV_IPS_TX_SCHED_RX_FAST_PATH_HEADER = 1,
    ORV_IPS_TX_SCHED_RX_HEADER = 2,
    ORV_IPS_TX_SCHED_RX_COMMON_FIELDS = 3,
    ORV_IPS_TX_SCHED_RX_DATA_DIGEST = 4,
    ORV_IPS_TX_SCHED_RX_PREREAD_ALLOC = 5,
    ORV_IPS_TX_SCHED_RX_PREREAD = 6,
    ORV_IPS_TX_SCHED_RX_DATA_TEST = 7,
    ORV_IPS_TX_SCHED_RX_DATA = 8,
    ORV_IPS_TX_SCHED_RX_CONSUME_DATA = 9,
    ORV_IPS_TX_SCHED_RX_DONE_PDU = 10,
} orv_ips_tx_sched_read_stage_t;

/* Big-endian loads and stores of header fields. */
static inline orv_uint32_t orv_ips_get32(const orv_uint8_t *p)
{
    return (orv_uint32_t)p[0] << 24 | (orv_uint32_t)p[1] << 16 | (orv_uint32_t)p[2] << 8 | p[3];
}
static inline orv_uint16_t orv_ips_get16(const orv_uint8_t *p)
{
    return (orv_uint16_t)((unsigned)p[0] << 8 | p[1]);
}
static inline orv_uint64_t orv_ips_get64(const orv_uint8_t *p)
{
    return (orv_uint64_t)orv_ips_get32(p) << 32 | orv_ips_get32(p + 4);
}
static inline void orv_ips_put32(orv_uint8_t *p, orv_uint32_t v)
{
    p[0] = (orv_uint8_t)(v >> 24);
    p[1] = (orv_uint8_t)(v >> 16);
    p[2] = (orv_uint8_t)(v >> 8);
    p[3] = (orv_uint8_t)v;
}
static inline void orv_ips_put16(orv_uint8_t *p, orv_uint16_t v)
{
    p[0] = (orv_uint8_t)(v >> 8);
    p[1] = (orv_uint8_t)v;
}
