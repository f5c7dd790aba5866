/*
 * The storage transport's vocabulary: identifiers (ISID, TSID, session id,
 * task tags), the buffer, vector and callback records of every transport
 * interface, the socket options of a connection, the status codes the
 * transport owns, and serial-number arithmetic for command and status
 * numbers.
 *
 * Command and status numbers are 32-bit serial numbers: they wrap, so two
 * of them are compared by the sign of their difference, never by plain
 * unsigned order (a window that straddles 2^32 is still a window).
 */
#pragma once

#include <stddef.h>

#include "common/orv_completion.h"
#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef orv_uint16_t orv_ips_isid_t;
typedef orv_uint16_t orv_ips_tsid_t;
typedef orv_uint32_t orv_ips_tag_t;
typedef orv_ips_tag_t orv_ips_session_id_t;
typedef orv_uint32_t orv_ips_size_t;
typedef orv_uint8_t orv_ips_opcode_t;

/* Status codes of the transport (texts in common/orv_error_ext.inc). */
enum : orv_status_t {
    ORV_IPS_E_BAD_HEADER = 7508,
    ORV_IPS_E_CMD_PENDING = 7509,
    ORV_IPS_E_BAD_FRAMING = 7510,
    ORV_IPS_E_BAD_OPCODE = 7511,
    ORV_IPS_E_BAD_DIGEST = 7538,
    ORV_IPS_E_CONNECTION_NOT_FOUND = 7541,
    ORV_IPS_E_SESSION_NOT_FOUND = 7542,
    ORV_IPS_E_CMD_NOT_FOUND = 7543,
    ORV_IPS_E_BUFFER_OVERFLOW = 7529,
    ORV_IPS_E_INTERNAL = 7547,
    ORV_IPS_E_SHUTTING_DOWN = 7548,
    ORV_IPS_E_ALREADY_REFERENCED = 7757,
    ORV_IPS_E_CMD_IN_TABLE = 7767,
};

/* A byte buffer the record does not own unless its contract says so. */
typedef struct orv_ips_buffer_s {
    void *ptr;
    orv_uint32_t size;
} orv_ips_buffer_t;

/* An I/O vector: len entries at vec. */
typedef struct orv_ips_iovec_s {
    orv_sock_iovec_t *vec;
    orv_uint32_t len;
} orv_ips_iovec_t;

typedef struct orv_ips_cmd_desc_s orv_ips_cmd_desc_t;

/* A command's completion: (descriptor, arg1, arg2), kept as the tree's
 * one completion type and fired once (common/orv_completion.h). */
typedef void (*orv_ips_callback_fun_t)(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2);
typedef orv_completion_t orv_ips_callback_t;

/* Sets cb (asserted given) to function with its two arguments. */
void orv_ips_callback_set(orv_ips_callback_t *cb, orv_ips_callback_fun_t function, void *arg1, void *arg2);
/* The same with both arguments null. */
void orv_ips_callback_fun_only(orv_ips_callback_t *cb, orv_ips_callback_fun_t function);
/* Runs cb once for cd (a cleared cb is a programming error). */
static inline void orv_ips_callback_fire(orv_ips_callback_t *cb, orv_ips_cmd_desc_t *cd)
{
    orv_completion_fire_once(cb, cd);
}

/* Received data handed to a caller synchronously (not a completion). */
typedef orv_status_t (*orv_ips_data_callback_fun_t)(void *arg1, void *arg2, orv_ips_buffer_t *buffer);
typedef struct orv_ips_data_callback_s {
    orv_ips_data_callback_fun_t function;
    void *arg1;
    void *arg2;
} orv_ips_data_callback_t;

/* Options applied to a transport socket. */
typedef struct orv_ips_sock_options_s {
    orv_bool_t no_delay;
    orv_bool_t keep_alive;
    orv_bool_t reuse_addr;
    orv_uint32_t sndbuf;
    orv_uint32_t rcvbuf;
    orv_uint32_t backlog;
    orv_bool_t linger;
    orv_uint32_t linger_time;
} orv_ips_sock_options_t;

/* A named member of a record of plain counters, for the table-driven
 * prints of the configuration and statistics repositories. */
typedef struct orv_ips_named_field_s {
    const char *name;
    size_t offset;
} orv_ips_named_field_t;
#define ORV_IPS_NAMED_FIELD(type, f) {#f, offsetof(type, f)}

/* ---- serial numbers (command, status and data numbers) ---------------- */

/* a < b in serial order: b lies less than 2^31 ahead of a. */
static inline bool orv_ips_sn_lt(orv_uint32_t a, orv_uint32_t b)
{
    return (orv_int32_t)(a - b) < 0;
}
static inline bool orv_ips_sn_le(orv_uint32_t a, orv_uint32_t b)
{
    return (orv_int32_t)(a - b) <= 0;
}
static inline bool orv_ips_sn_gt(orv_uint32_t a, orv_uint32_t b)
{
    return orv_ips_sn_lt(b, a);
}
static inline bool orv_ips_sn_ge(orv_uint32_t a, orv_uint32_t b)
{
    return orv_ips_sn_le(b, a);
}
/* Whether sn falls in the window [low, high] (serial order, both ends in). */
static inline bool orv_ips_sn_in_window(orv_uint32_t sn, orv_uint32_t low, orv_uint32_t high)
{
    return orv_ips_sn_le(low, sn) && orv_ips_sn_le(sn, high);
}
