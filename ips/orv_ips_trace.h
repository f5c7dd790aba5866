/*
 * The transport's trace records (record type 10, module 9) and its debug
 * trace points (printf records of module 10, the "ips_debug" control).
 * These layouts are part of the trace file format: little-endian, pointers
 * 8 bytes. Callers test the enabling bits (ORV_IPS_TRACE_ON) before
 * calling a writer; a failed insertion never fails the caller.
 */
#pragma once

#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_wire_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

extern orv_trace_module_control_t orv_ips_trace_ctrl;       /* "ips" */
extern orv_trace_module_control_t orv_ips_debug_trace_ctrl; /* "ips_debug" */

typedef enum orv_ips_trace_type_e {
    ORV_IPS_TRACE_HEADER_OUT = 0,
    ORV_IPS_TRACE_HEADER_IN = 1,
    ORV_IPS_TRACE_SCSI_CMD_OUT = 5,
    ORV_IPS_TRACE_SCSI_CMD_IN = 6,
    ORV_IPS_TRACE_FLOW = 7,
} orv_ips_trace_type_t;

/* Bits of the "ips" control. */
enum : orv_uint64_t {
    ORV_IPS_TRACE_BIT_HEADER = 1ull << 0,
    ORV_IPS_TRACE_BIT_SCSI_CMD = 1ull << 9,
    ORV_IPS_TRACE_BIT_FLOW = 1ull << 12,
};

#define ORV_IPS_TRACE_EVENT(type, module, event) \
    ((orv_uint32_t)(type) << 24 | (orv_uint32_t)(module) << 16 | (orv_uint32_t)(event))
/* A debug trace point: printf record 0x0C0A0000 + point when "ips_debug"
 * is on for bit. */
#define ORV_IPS_DEBUG_TRACE(bit, point, format, ...)                                           \
    orv_trace_printf_point(&orv_ips_debug_trace_ctrl, 1ull << (bit),                             \
                           ORV_IPS_TRACE_EVENT(12, 10, (point)), (format)__VA_OPT__(, ) __VA_ARGS__)

typedef struct orv_ips_trace_data_rec_s {
    orv_uint32_t code;
    orv_uint32_t magic; /* 0xCAFE */
    orv_uint64_t cycles;
    orv_uint64_t ctxid;
    orv_uint32_t length;
    orv_uint32_t captured_length;
} orv_ips_trace_data_rec_t;
static_assert(sizeof(orv_ips_trace_data_rec_t) == 32);

typedef struct orv_ips_trace_scsi_cmd_rec_s {
    orv_trace_rec_header_t hdr;
    orv_net_addr_t addr;
    orv_uint32_t itt; /* as on the wire */
    orv_uint32_t pad;
} orv_ips_trace_scsi_cmd_rec_t;
static_assert(sizeof(orv_ips_trace_scsi_cmd_rec_t) == 64);
static_assert(offsetof(orv_ips_trace_scsi_cmd_rec_t, itt) == 56);

typedef struct orv_ips_trace_flow_rec_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t code;
    orv_uint32_t sid;
    orv_uint32_t cmd_common_exists;
    orv_ips_cmd_common_t cmd_common;
    orv_uint32_t session_cmd_rn, session_exp_stat_rn, session_exp_cmd_rn, session_max_cmd_rn;
    orv_uint32_t pending;
    orv_uint32_t pad;
    void *flow_ctrl_queue_head;
    void *immediate_queue_head;
    void *data_queue_head;
    orv_status_t status;
    orv_uint32_t line;
    void *arg1;
    void *arg2;
} orv_ips_trace_flow_rec_t;
static_assert(sizeof(orv_ips_trace_flow_rec_t) == 144);
static_assert(offsetof(orv_ips_trace_flow_rec_t, cmd_common) == 36);
static_assert(offsetof(orv_ips_trace_flow_rec_t, session_cmd_rn) == 72);
static_assert(offsetof(orv_ips_trace_flow_rec_t, flow_ctrl_queue_head) == 96);
static_assert(offsetof(orv_ips_trace_flow_rec_t, status) == 120);

/* Flow points (the code of a flow record). */
enum : orv_uint32_t {
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__ENTER = 0,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__GRACE_EXCEEDED = 1,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__IN_FLIGHT = 2,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__OOM = 4,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_START = 5,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_ERROR = 6,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_SYNC_SUCCESS = 7,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_ENTER = 8,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_NO_CMD = 9,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_DONE = 10,
    ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__RENEW_TIMEOUT = 11,
    ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT = 12,
    ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT__OOM = 13,
    ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT__CALLBACK = 14,
    ORV_IPS_TRACE_FLOW__TX_SCHED_FLOW_CHECK_PTR = 15,
    ORV_IPS_TRACE_FLOW__TX_SCHED_SEND = 16,
    ORV_IPS_TRACE_FLOW__TX_SCHED_DEQUEUE_AND_SEND = 17,
    ORV_IPS_TRACE_FLOW__READ_COMMON_PTR = 18,
    ORV_IPS_TRACE_FLOW__READ_COMMON_PTR_FAST_PATH = 19,
    ORV_IPS_TRACE_FLOW__FAILURE_FINDING_SESSION_FROM_TIMEOUT = 20,
    ORV_IPS_TRACE_FLOW__FAILURE_FINDING_CMD_FROM_TIMEOUT = 21,
};

/* For flow points 15 to 17, arg1 and arg2 are these records: the session's
 * initiator numbers and the transmit scheduler's pending count and queue
 * heads. */
typedef struct orv_ips_trace_flow_numbers_s {
    orv_uint32_t cmd_rn, exp_stat_rn, exp_cmd_rn, max_cmd_rn;
} orv_ips_trace_flow_numbers_t;
typedef struct orv_ips_trace_flow_queues_s {
    orv_uint32_t pending;
    void *flow_ctrl_queue_head, *immediate_queue_head, *data_queue_head;
} orv_ips_trace_flow_queues_t;

static inline bool orv_ips_trace_on(orv_uint64_t bit)
{
    return orv_trace_module_is_on(&orv_ips_trace_ctrl, bit);
}

/* Starts the trace facility on sl and creates the two controls. */
orv_status_t orv_ips_trace_init(orv_shutdown_list_t *sl);
/* The buffer of the "ips" control, or null (logged, toggle cleared). */
orv_trace_buf_t *orv_ips_trace_lookup_id(orv_uint32_t trace_id);
/* The 32-byte data record and the 48 header bytes, with nothing between. */
void _orv_ips_trace_header_core(const orv_uint8_t *header, orv_bool_t inbound);
/* A SCSI command record naming the connection's peer (socket required). */
void _orv_ips_trace_scsi_cmd_core(const orv_uint8_t *header, orv_bool_t inbound, orv_socket_t *sock);
/* A flow record; common may be null. */
void _orv_ips_trace_flow(const orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common, orv_uint32_t code,
                         orv_status_t status, orv_uint32_t line, void *arg1, void *arg2);
