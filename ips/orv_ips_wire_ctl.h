/*
 * The control PDUs: login, text, logout, NOP, ping, task management,
 * asynchronous event and not-understood, each with its writer (_out; the
 * NOP IN writer is orv_ips_wire_nop_rsp) and its reader (_in).
 *
 * A writer creates the command's descriptor, builds the 48-byte header
 * (big-endian, framing marker set) and the PDU's vector, and hands the
 * command reference back referenced; a failure after the descriptor exists
 * completes the command with the status and releases its tag (an
 * initiator's request also drops its reference). Readers of requests
 * (target side) make a new descriptor under the header's task tag; readers
 * of responses (initiator side) fill the descriptor of the command the
 * response belongs to, from the header kept in its wire_buf.header.
 *
 * A received data segment handed to a reader becomes the descriptor's
 * (freed at retirement); a reader checks it against the header's length
 * before it reads, so a short segment is a protocol error (7508), never a
 * read past its end. Caller buffers sent as data (ping data, a quoted
 * header) are copied: a command retired before it was written cannot free
 * its caller's memory.
 *
 * Locks: session before command; writers take both themselves (a caller
 * may already hold the session).
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"

typedef struct orv_ips_cmd_logout_args_s orv_ips_cmd_logout_args_t;

enum : orv_status_t {
    ORV_IPS_E_CONNECTION_REJECTED = 7500,
    ORV_IPS_E_LOGIN_MORE_WORK = 7519,
    ORV_IPS_E_WRONG_VERSION = 7521,
    ORV_IPS_E_PING_BAD_LENGTH = 7522,
    ORV_IPS_E_SESSION_BAD_STATE = 7765,
};

/* The login status byte of a LOGIN RSP. */
typedef enum orv_ips_login_status_e : orv_uint8_t {
    ORV_IPS_LOGIN_STATUS_ACCEPT = 0,
    ORV_IPS_LOGIN_STATUS_REJECT = 1,
    ORV_IPS_LOGIN_STATUS_MORE_WORK = 2,
} orv_ips_login_status_t;

/* Login request: 0 = zeros on the wire; the request's version is 0:1, the
 * response's 1:0 (never checked). Logout requests always carry CID 1. */
enum : orv_uint8_t {
    ORV_IPS_LOGIN_VERSION_MAJOR = 0,
    ORV_IPS_LOGIN_VERSION_MINOR = 1,
    ORV_IPS_LOGIN_RSP_VERSION_MAJOR = 1,
    ORV_IPS_LOGIN_RSP_VERSION_MINOR = 0,
    ORV_IPS_NOP_FLAG_RESPONSE = 0x40,
    ORV_IPS_PING_FLAG_RESPONSE = 0x40,
};
enum : orv_uint16_t { ORV_IPS_LOGOUT_CID = 1 };

/* ---- login ------------------------------------------------------------------------ */

/* Initiator: a LOGIN CMD with params (or none) as text; the LOGIN RSP
 * writes *login_status and, when rsp is given, moves its keys there. */
orv_status_t orv_ips_wire_login_out(orv_ips_idref_t *sidref, const orv_ips_txt_param_holder_t *params,
                                    orv_status_t *login_status, orv_ips_txt_param_holder_t *rsp,
                                    orv_ips_idref_t *cmdref);
/* Target: 7521 unless the version is 0:1; the text parsed as a request. */
orv_status_t orv_ips_wire_login_in(orv_ips_idref_t *sidref, const orv_uint8_t *header, orv_ips_buffer_t *data,
                                   orv_ips_idref_t *cmdref);
/* Target: status byte 0 for login_status 0, 2 for 7519, else 1. */
orv_status_t orv_ips_wire_login_rsp_out(orv_ips_idref_t *sidref, orv_status_t login_status,
                                        const orv_ips_txt_param_holder_t *params, orv_ips_idref_t *cmdref);
/* Initiator: 7508 for a header that is not 48 bytes, names another ISID or
 * whose text is shorter than its length; 7765 for an accepting response to
 * a session that is not connected-and-not-logged-in. */
orv_status_t orv_ips_wire_login_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_ips_buffer_t *data);

/* ---- text ---------------------------------------------------------------------------- */

orv_status_t orv_ips_wire_txt_cmd_out(orv_ips_idref_t *sidref, orv_ips_txt_type_t type,
                                      const orv_ips_txt_param_holder_t *params, orv_ips_txt_param_holder_t *rsp,
                                      orv_ips_idref_t *cmdref);
/* Target: an empty text is 7504. */
orv_status_t orv_ips_wire_txt_cmd_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                     const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_txt_cmd_rsp_out(orv_ips_idref_t *sidref, const orv_ips_txt_param_holder_t *params,
                                          orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_txt_cmd_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                         const orv_ips_cmd_common_t *common, orv_ips_buffer_t *data);

/* ---- logout ---------------------------------------------------------------------------- */

orv_status_t orv_ips_wire_logout_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                     orv_ips_cmd_logout_args_t *args);
orv_status_t orv_ips_wire_logout_in(orv_ips_idref_t *sidref, const orv_uint8_t *header, orv_ips_buffer_t *data,
                                    orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_logout_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t status);
orv_status_t orv_ips_wire_logout_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);

/* ---- NOP and ping ------------------------------------------------------------------------- */

/* A NOP OUT (flag 0x40 when a NOP IN is wanted); local reference. */
orv_status_t orv_ips_wire_nop_out(orv_ips_idref_t *sidref, orv_bool_t response, orv_ips_idref_t *cmdref);
/* Target: a NOP IN; local reference. */
orv_status_t orv_ips_wire_nop_rsp(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);
/* Initiator: the ping data (a copy of inbuf, or none); the answer goes to
 * outbuf, or to inbuf without one, its length to *bytes_returned. */
orv_status_t orv_ips_wire_ping_out(orv_ips_idref_t *sidref, orv_bool_t response, const orv_ips_buffer_t *inbuf,
                                   orv_ips_buffer_t *outbuf, orv_uint32_t *bytes_returned, orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_ping_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                  const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref,
                                  orv_bool_t *response);
/* Target: echoes the kept data. */
orv_status_t orv_ips_wire_ping_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);
/* Initiator: copies min(outbuf, data) bytes; data to a ping that wanted no
 * answer is 7522. */
orv_status_t orv_ips_wire_ping_rsp_in(const orv_ips_cmd_common_t *common, orv_ips_buffer_t *data,
                                      orv_ips_idref_t *cmdref);
orv_status_t orv_ips_cmd_desc_ping_bytes_returned_get(orv_ips_idref_t *cmdref, orv_uint32_t *bytes);

/* ---- task management ------------------------------------------------------------------------ */

orv_status_t orv_ips_wire_taskmgmt_cmd_out(orv_ips_idref_t *sidref, orv_uint32_t function, orv_uint64_t lun,
                                           orv_ips_tag_t ref_task_tag, orv_ips_idref_t *cmdref, void *response);
/* Target: a request with a data segment is 7508. */
orv_status_t orv_ips_wire_taskmgmt_cmd_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                          const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_taskmgmt_cmd_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_taskmgmt_cmd_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);

/* ---- asynchronous event and not understood --------------------------------------------------- */

/* Target: sense (or null) is the caller's and stays so. */
orv_status_t orv_ips_wire_async_event_out(orv_ips_idref_t *sidref, orv_uint64_t lun, orv_uint8_t iscsi_event,
                                          orv_uint8_t scsi_event, const orv_ips_buffer_t *sense,
                                          orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_async_event_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                         const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref);
/* Quotes a copy of bad_header (or nothing). */
orv_status_t orv_ips_wire_not_understood_out(orv_ips_idref_t *sidref, const orv_ips_buffer_t *bad_header,
                                             orv_ips_idref_t *cmdref);
orv_status_t orv_ips_wire_not_understood_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                            const orv_uint8_t *header, orv_ips_buffer_t *data,
                                            orv_ips_idref_t *cmdref);
