/*
 * The server skeleton of the target side: five handlers an embedding
 * program installs, one per request kind (SCSI command, task management,
 * login, text, logout), and the dispatch of every received request to
 * them. Without a handler the skeleton answers with defaults.
 *
 * Handlers run on the socket layer's dispatch threads under the handler
 * read lock (given back as soon as a handler returns); the SCSI handler
 * also runs without the socket's read lock and without the command's lock
 * (the command's reference stays held), so it must not wait for data of
 * its own connection: a handler that needs more data returns a status
 * other than 0 and 7526, keeps a reference of its own to the command and
 * answers it later with orv_ips_rsp_scsi_cmd.
 *
 * The module's stop waits, without a time limit, until every dispatch in
 * progress has returned.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_IPS_E_SCSI_CMD_NOT_HANDLED = 7526,
    ORV_IPS_E_NOT_HANDLED_BY_SKEL = 7764,
};

/* (session, task tag, SCSI flags, task attribute, CDB, LUN, EDTL,
 * immediate data, its offset, response data, sense data, SCSI status):
 * 0 or 7526 sends the response as the handler left it, anything else
 * sends none. Response and sense buffers the handler fills are
 * main-pool blocks the command takes over. */
typedef orv_status_t (*orv_ips_scsi_cmd_handler_fun_t)(orv_ips_idref_t *sidref, orv_ips_tag_t itt,
                                                       orv_uint32_t flags, orv_ips_cmd_attr_t attr,
                                                       const orv_ips_buffer_t *cdb, orv_uint64_t lun,
                                                       orv_uint32_t edtl, const orv_ips_buffer_t *imm_data,
                                                       orv_uint32_t imm_data_offset, orv_ips_buffer_t *rsp_data,
                                                       orv_ips_buffer_t *sense_data, orv_uint8_t *status);
/* (request, response to fill): its low 8 bits are the response status. */
typedef orv_status_t (*orv_ips_task_handler_fun_t)(const orv_ips_cmd_taskmgmt_request_t *req,
                                                   orv_ips_cmd_taskmgmt_response_t *rsp);
/* (received parameters, parameters to answer with); the status is ignored. */
typedef orv_status_t (*orv_ips_text_handler_fun_t)(const orv_ips_txt_param_holder_t *in,
                                                   orv_ips_txt_param_holder_t *out);
/* (session, command, version, received parameters, answer): the login's
 * status (0 accepts, 7519 asks for more, anything else refuses). */
typedef orv_status_t (*orv_ips_login_handler_fun_t)(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                                    orv_uint8_t major, orv_uint8_t minor,
                                                    const orv_ips_txt_param_holder_t *in,
                                                    orv_ips_txt_param_holder_t *out);
/* A nonzero status refuses the logout (no answer). */
typedef orv_status_t (*orv_ips_logout_handler_fun_t)(void);

typedef struct orv_ips_skel_user_handlers_s {
    orv_ips_scsi_cmd_handler_fun_t scsi_cmd;
    orv_ips_task_handler_fun_t tsk_cmd;
    orv_ips_text_handler_fun_t txt_cmd;
    orv_ips_login_handler_fun_t login_cmd;
    orv_ips_logout_handler_fun_t logout_cmd;
} orv_ips_skel_user_handlers_t;

typedef struct orv_ips_skel_ctx_s {
    orv_rwlock_t handler_rwlock;
    orv_ips_skel_user_handlers_t user_handlers;
    orv_uint32_t in_progress;
    orv_mutex_t in_progress_mutex;
    orv_cond_t in_progress_cond;
} orv_ips_skel_ctx_t;

/* Internal dispatch functions: (session, common fields, header, data,
 * data digest). */
typedef orv_status_t (*orv_ips_skel_fun_t)(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                           orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                                           orv_ips_buffer_t *data_digest_buffer);

/* No handlers, nothing in progress; the locks and the stop's wait on sl. */
orv_status_t orv_ips_skel_init(orv_shutdown_list_t *sl);
/* Installs fun (null: removes) as the handler of request opcode 1, 2, 3,
 * 4 or 8 (low 8 bits); any other opcode is a programming error. */
orv_status_t orv_ips_skel_handler_set(orv_uint32_t opcode, void *fun);
void orv_ips_skel_r_lock_handlers(void);
void orv_ips_skel_r_unlock_handlers(void);
void orv_ips_skel_w_lock_handlers(void);
void orv_ips_skel_w_unlock_handlers(void);
/* One received request through its handler: 7764 for an opcode the
 * skeleton does not serve. The session is referenced by the caller; the
 * data segment, when given, is taken over. */
orv_status_t orv_ips_skel_cmd(orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                              orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_buffer,
                              orv_ips_buffer_t *data_digest_buffer);
/* The session id (TSID) of the task request a task handler was given:
 * the request lives in its command descriptor. */
orv_ips_session_id_t orv_ips_skel_task_session_id(const orv_ips_cmd_taskmgmt_request_t *req);
/* The session reference, locked, of the target receive loop that runs on
 * this thread for session sid, or null. A completion run there (an R2T's,
 * whose data-out came in) may answer with it at once: a reference of its
 * own would wait for the lock this thread holds. */
orv_ips_idref_t *orv_ips_skel_held_session(orv_ips_session_id_t sid);
/* Whether the target receive loop on this thread for session sid has
 * given its session lock up for the moment (a command whose last
 * reference it dropped is being freed, its completion running): a
 * completion there may take a reference of its own and answer at once,
 * as the session's lock is not this thread's. */
bool orv_ips_skel_held_session_given_up(orv_ips_session_id_t sid);
/* The stop: until no dispatch is in progress. */
void orv_ips_skel_in_progress_wait(void *ignored);
