/*
 * The command descriptor: one per exchange (a SCSI command and its data
 * PDUs, an R2T, a login, a logout, a text, task-management, nop or ping
 * command, an asynchronous event, a not-understood reply). It lives in the
 * command table under (session half id, task tag), found and locked through
 * id references; its inline header, digest, vectors, index and CDB keep the
 * send path of an ordinary PDU free of allocations.
 *
 * Everything before `idref` is cleared each time a descriptor is taken
 * from its freelist; `idref`, `done`, `lock` and `timeout` live as long as
 * the freelist item. `flags` changes only by atomic operations.
 *
 * The per-kind request and response records sit between `common` and
 * `wire_buf`, the result record between `callbacks` and `cmd_rc`; they
 * join with the PDU writers and the command lifecycle that fill them.
 */
#pragma once

#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_tx_sched_types.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"
#include "net/orv_sock_types.h"

typedef enum orv_ips_cmd_desc_type_e : orv_uint32_t {
    ORV_IPS_CMD_DESC_TYPE_LOGIN = 0,
    ORV_IPS_CMD_DESC_TYPE_LOGOUT = 1,
    ORV_IPS_CMD_DESC_TYPE_SCSI = 2,
    ORV_IPS_CMD_DESC_TYPE_ASYNC_EVENT = 3,
    ORV_IPS_CMD_DESC_TYPE_TASK_MGMT = 4,
    ORV_IPS_CMD_DESC_TYPE_R2T = 5,
    ORV_IPS_CMD_DESC_TYPE_DATA = 6,
    ORV_IPS_CMD_DESC_TYPE_TXT = 7,
    ORV_IPS_CMD_DESC_TYPE_NOP = 8,
    ORV_IPS_CMD_DESC_TYPE_PING = 9,
    ORV_IPS_CMD_DESC_TYPE_NOT_UNDERSTOOD = 10,
} orv_ips_cmd_desc_type_t;

typedef enum orv_ips_cmd_state_e : orv_uint32_t {
    ORV_IPS_CMD_STATE_INIT = 0,
    ORV_IPS_CMD_STATE_REQUESTED = 1,
    ORV_IPS_CMD_STATE_REPLIED = 2,
    ORV_IPS_CMD_STATE_CALLBACK = 3,
    ORV_IPS_CMD_STATE_RETIRED = 4,
} orv_ips_cmd_state_t;

/* Bits of `flags`. */
enum : orv_uint32_t {
    ORV_IPS_CMD_FLAG_STATIC_IOVEC_0 = 0x1,
    ORV_IPS_CMD_FLAG_STATIC_IOVEC_1 = 0x2,
    ORV_IPS_CMD_FLAG_CALLBACK_INVOKED = 0x4,
    ORV_IPS_CMD_FLAG_TIMED_OUT = 0x8,
    ORV_IPS_CMD_FLAG_SCSI_RSP_RECEIVED = 0x10,
    ORV_IPS_CMD_FLAG_TIMEOUT_ARMED = 0x20,
    ORV_IPS_CMD_FLAG_FROM_USERSPACE = 0x80,
    ORV_IPS_CMD_FLAG_ABORTED = 0x100,
    ORV_IPS_CMD_FLAG_TASK_QUERY_IN_FLIGHT = 0x200,
    ORV_IPS_CMD_FLAG_SHORT_EXPIRY = 0x400,
    ORV_IPS_CMD_FLAG_IN_TABLE = 0x2000,
};

enum : orv_uint32_t {
    ORV_IPS_STATIC_IOVEC_ENTRIES = 24,
    ORV_IPS_STATIC_CDB_SIZE = 256,
};

typedef struct orv_ips_cmd_callbacks_s {
    orv_ips_callback_t user; /* the caller's completion */
    orv_ips_callback_t sys;  /* the transport's own */
} orv_ips_cmd_callbacks_t;

struct orv_ips_cmd_desc_s {
    orv_ips_cmd_desc_type_t type;
    orv_ips_idref_t table_idref; /* the descriptor's own command-table entry */
    orv_ips_idref_t sidref;      /* the owning session */
    orv_ips_idref_t cmd_idref;   /* data, R2T: the SCSI command they belong to */
    orv_ips_opcode_t request_opcode;
    orv_ips_cmd_common_t common;
    orv_ips_cmd_buffers_t wire_buf;
    orv_ips_tx_sched_data_unit_t du;
    orv_ips_cmd_callbacks_t callbacks;
    orv_bool_t callback_is_valid;
    orv_status_t cmd_rc;
    const char *cmd_rc_file;
    int cmd_rc_line;
    orv_timespec_t cmd_expire_time;
    orv_timespec_t caller_expire_time;
    orv_uint32_t flags;
    orv_bool_t caller_wait;
    orv_ips_cmd_state_t pst;
    orv_timespec_t cmd_start_time;
    orv_timespec_t cmd_send_time;
    orv_ips_idref_internal_t idref;
    orv_cond_t done;
    orv_mutex_t lock;
    orv_timeout_t timeout;
    orv_ips_tag_t itt;
    orv_bool_t caller_mem;
    orv_uint8_t static_digest[ORV_IPS_STATIC_DIGEST_SIZE];
    orv_uint64_t static_iovec_index[ORV_IPS_STATIC_IOVEC_ENTRIES];
    orv_sock_iovec_t static_iovec[2][ORV_IPS_STATIC_IOVEC_ENTRIES];
    orv_uint8_t static_header[ORV_IPS_HEADER_SIZE];
    orv_uint8_t static_cdb[ORV_IPS_STATIC_CDB_SIZE];
    orv_timer_cc64_t pre_scsi_cmd_lifetime, scsi_cmd_lifetime, post_scsi_cmd_lifetime;
    orv_timespec_t start_time;
    orv_thread_ctxid_t ctxid;
    orv_sock_alt_dispatch_data_t alt_data;
    struct orv_ips_cmd_desc_s *freelist_next;
};
