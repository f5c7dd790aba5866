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
 * `request` holds what the issuer asked for, `response` what the peer
 * answered, `results` where the caller wants the answer written; each is a
 * union by kind of command.
 */
#pragma once

#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_tx_sched_types.h"
#include "ips/orv_ips_txt_types.h"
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

typedef enum orv_ips_cmd_attr_e : orv_uint32_t {
    ORV_IPS_CMD_ATTR_UNTAGGED = 0,
    ORV_IPS_CMD_ATTR_SIMPLE = 1,
    ORV_IPS_CMD_ATTR_ORDERED = 2,
    ORV_IPS_CMD_ATTR_HEAD_OF_Q = 3,
    ORV_IPS_CMD_ATTR_ACA = 4,
} orv_ips_cmd_attr_t;

typedef struct orv_ips_cmd_logout_args_s orv_ips_cmd_logout_args_t;

/* ---- requests ------------------------------------------------------------------ */

typedef struct orv_ips_cmd_scsi_request_s {
    orv_ips_buffer_t cdb;
    orv_uint32_t flags; /* ORV_IPS_SCSI_CMD_FLAG_* */
    orv_ips_cmd_attr_t attr;
    orv_uint64_t lun;
    orv_uint32_t edtl; /* expected data transfer length */
    orv_uint32_t bdtl; /* bidirectional (read) data transfer length */
    orv_ips_buffer_t imm_data, data_out, data_in;
    orv_ips_iovec_t sg_out_iovec;
    orv_uint32_t edtl_done, bdtl_done;
    /* End of the last data-in placed: the next one starts at or after it,
     * so no byte is counted in the done count twice. */
    orv_uint64_t t2i_end;
    orv_bool_t retry, read, write;
    orv_uint16_t add_cdb; /* additional CDB words beyond 16 bytes */
    orv_uint32_t imm_data_offset;
    orv_bool_t uniform_iovec;
    orv_uint64_t sg_in_length, sg_out_length;
    orv_uint64_t *sg_out_index;
} orv_ips_cmd_scsi_request_t;

typedef struct orv_ips_cmd_nop_s {
    orv_bool_t response; /* a NOP IN is expected */
} orv_ips_cmd_nop_t;

typedef struct orv_ips_cmd_taskmgmt_request_s {
    orv_uint32_t function;
    orv_uint64_t lun;
    orv_ips_tag_t ref_task_tag;
} orv_ips_cmd_taskmgmt_request_t;

typedef struct orv_ips_cmd_data_i2t_s {
    orv_uint64_t lun;
    orv_ips_tag_t target_tag;
    orv_uint32_t buffer_offset;
    orv_ips_buffer_t data;
} orv_ips_cmd_data_i2t_t;

typedef struct orv_ips_cmd_data_t2i_s {
    orv_uint32_t buffer_offset;
    orv_ips_buffer_t data;
    orv_uint32_t flags;
    orv_uint32_t residual_count;
    orv_uint8_t status;
    orv_uint8_t protocol_status;
} orv_ips_cmd_data_t2i_t;

typedef struct orv_ips_cmd_async_event_s {
    orv_uint64_t lun;
    orv_uint8_t scsi_event;
    orv_uint8_t iscsi_event;
} orv_ips_cmd_async_event_t;

typedef struct orv_ips_cmd_login_request_s {
    orv_uint8_t major, minor;
    orv_ips_isid_t isid;
    orv_ips_tsid_t tsid;
    orv_uint32_t init_cmdrn;
    orv_ips_txt_param_holder_t txt_args;
    orv_timer_cc64_t timer; /* the login statistics timer */
} orv_ips_cmd_login_request_t;

typedef struct orv_ips_cmd_logout_request_s {
    orv_ips_cmd_logout_args_t *args;
} orv_ips_cmd_logout_request_t;

typedef struct orv_ips_cmd_ping_request_s {
    orv_bool_t response_needed;
    orv_ips_buffer_t outbuf;
    orv_ips_tag_t exp_data_rn;
} orv_ips_cmd_ping_request_t;

typedef struct orv_ips_cmd_r2t_request_s {
    void *dst_buffer;
    orv_uint32_t transfer_len;
    orv_uint32_t buffer_offset;
    orv_ips_tag_t target_transfer_tag;
    orv_ips_idref_t table_idref; /* the R2T table entry record */
} orv_ips_cmd_r2t_request_t;

typedef struct orv_ips_cmd_txt_s {
    orv_ips_txt_type_t type;
    orv_ips_txt_param_holder_t txt_args;
} orv_ips_cmd_txt_t;

typedef struct orv_ips_cmd_not_understood_request_s {
    orv_ips_buffer_t bad_header;
} orv_ips_cmd_not_understood_request_t;

typedef union orv_ips_cmd_request_u {
    orv_ips_cmd_scsi_request_t scsi;
    orv_ips_cmd_nop_t nop;
    orv_ips_cmd_taskmgmt_request_t task;
    orv_ips_cmd_data_i2t_t i2t;
    orv_ips_cmd_data_t2i_t t2i;
    orv_ips_cmd_async_event_t async;
    orv_ips_cmd_login_request_t login;
    orv_ips_cmd_logout_request_t logout;
    orv_ips_cmd_ping_request_t ping;
    orv_ips_cmd_r2t_request_t r2t;
    orv_ips_cmd_txt_t text;
    orv_ips_cmd_not_understood_request_t not_understood;
} orv_ips_cmd_request_t;

/* ---- responses ------------------------------------------------------------------ */

typedef struct orv_ips_cmd_scsi_response_s {
    orv_bool_t ru, ro, bidi_ru, bidi_ro; /* residual under- and overflow */
    orv_uint32_t flags;
    orv_uint32_t brc; /* basic residual count */
    orv_uint8_t status;
    orv_uint32_t bidi_residual_count;
    orv_ips_buffer_t rsp_data, sense_data;
} orv_ips_cmd_scsi_response_t;

typedef struct orv_ips_cmd_taskmgmt_response_s {
    orv_uint64_t lun;
    orv_ips_tag_t ref_task_tag;
    orv_uint32_t buffer_offset;
} orv_ips_cmd_taskmgmt_response_t;

typedef struct orv_ips_cmd_login_response_s {
    orv_ips_isid_t isid;
    orv_ips_tsid_t tsid;
    orv_status_t status;
    orv_ips_txt_param_holder_t txt;
} orv_ips_cmd_login_response_t;

typedef struct orv_ips_cmd_logout_response_s {
    orv_uint8_t status;
} orv_ips_cmd_logout_response_t;

typedef struct orv_ips_cmd_ping_response_s {
    orv_uint32_t bytes_returned;
} orv_ips_cmd_ping_response_t;

typedef union orv_ips_cmd_response_u {
    orv_ips_cmd_scsi_response_t scsi;
    orv_ips_cmd_nop_t nop;
    orv_ips_cmd_taskmgmt_response_t task;
    orv_ips_cmd_async_event_t async;
    orv_ips_cmd_login_response_t login;
    orv_ips_cmd_logout_response_t logout;
    orv_ips_cmd_ping_response_t ping;
    orv_ips_cmd_txt_t text;
} orv_ips_cmd_response_t;

/* ---- results -------------------------------------------------------------------- */

typedef struct orv_ips_scsi_cmd_results_s {
    orv_uint32_t flags; /* transfer flags */
    orv_uint32_t brc;
    orv_uint8_t status;
    orv_uint32_t bidi_residual_count;
    orv_ips_buffer_t rsp_data, sense_data;
} orv_ips_scsi_cmd_results_t;

typedef struct orv_ips_login_results_s {
    orv_status_t *login_status;
    orv_ips_txt_param_holder_t *txt; /* the response keys, when wanted */
} orv_ips_login_results_t;

typedef struct orv_ips_cmd_ping_results_s {
    orv_uint32_t *bytes_returned;
} orv_ips_cmd_ping_results_t;

typedef struct orv_ips_cmd_txt_results_s {
    orv_ips_txt_param_holder_t *txt_rsp;
} orv_ips_cmd_txt_results_t;

typedef union orv_ips_cmd_results_u {
    orv_ips_login_results_t login;
    orv_ips_scsi_cmd_results_t *scsi;
    orv_ips_cmd_ping_results_t ping;
    orv_ips_cmd_txt_results_t text;
} orv_ips_cmd_results_t;

struct orv_ips_cmd_desc_s {
    orv_ips_cmd_desc_type_t type;
    orv_ips_idref_t table_idref; /* the descriptor's own command-table entry */
    orv_ips_idref_t sidref;      /* the owning session */
    orv_ips_idref_t cmd_idref;   /* data, R2T: the SCSI command they belong to */
    orv_ips_opcode_t request_opcode;
    orv_ips_cmd_common_t common;
    orv_ips_cmd_request_t request;
    orv_ips_cmd_response_t response;
    orv_ips_cmd_buffers_t wire_buf;
    orv_ips_tx_sched_data_unit_t du;
    orv_ips_cmd_callbacks_t callbacks;
    orv_bool_t callback_is_valid;
    orv_ips_cmd_results_t results;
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
