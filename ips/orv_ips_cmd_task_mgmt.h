/*
 * Task management: the TSK CMD a caller issues, and the two requests the
 * transport starts on its own about a command it holds (abort it on the
 * device, or ask the device whether it still has it). Those two never run
 * on the thread that decides on them (it holds the session and command
 * locks): their record goes to the socket layer's dispatch threads, which
 * issue the request and hand the answer to the record's callback.
 *
 * A record lives from its start until its callback gives it back; the
 * transport's stop waits (at most 30 seconds) until every record is back
 * before their freelist goes.
 */
#pragma once

#include "common/orv_opstat.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_cmd_task_mgmt_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* Functions of a TSK CMD; the device answers a query with response 0
 * (it has the task) or 1 (not found). */
enum : orv_uint32_t {
    ORV_IPS_TASK_FUNCTION_ABORT_TASK = 1,
    ORV_IPS_TASK_FUNCTION_QUERY_TASK = 8,
};
enum : orv_uint8_t {
    ORV_IPS_TASK_RSP_FUNCTION_COMPLETE = 0,
    ORV_IPS_TASK_RSP_TASK_NOT_FOUND = 1,
};

/* The count of records out, waited for on sl before the freelist goes. */
orv_status_t orv_ips_cmd_task_mgmt_records_init(orv_shutdown_list_t *sl);

/* Issues a TSK CMD on session sid about the task ref_tsk_tag: 7509 with
 * ucb's function (ucb reports the end), else the command's status. The
 * answer's fields are in the descriptor's response.task and its response
 * byte in common.status. identity and response are not used. */
orv_status_t orv_ips_cmd_taskmgmt(orv_ips_session_id_t sid, orv_uint32_t function, orv_uint64_t lun,
                                  orv_ips_tag_t ref_tsk_tag, const void *identity, const orv_ips_callback_t *ucb,
                                  orv_ips_cmd_taskmgmt_response_t *response);

/* Takes a record for a request about cd (function, its completion and the
 * statistic it runs under), hands it to the dispatch threads; 5 when no
 * record can be had. */
orv_status_t orv_ips_cmd_task_mgmt_start(const orv_ips_cmd_desc_t *cd, orv_uint32_t function,
                                         orv_ips_callback_fun_t callback, orv_opstat_t *stat);
/* Gives a record back. */
void orv_ips_cmd_task_mgmt_put(orv_ips_cmd_task_mgmt_op_t *op);
/* The dispatch threads' procedure: issues the record's request; one that
 * fails before it is sent calls the completion at once with no
 * descriptor and the status in status_on_sync_path. */
void orv_ips_cmd_call_taskmgmt(void *op, void *unused);
/* The device's answer to a request: the status (the descriptor's, or the
 * record's when none) and the response byte (0 without a descriptor). */
orv_status_t orv_ips_cmd_task_mgmt_outcome(const orv_ips_cmd_desc_t *task_cd, orv_ips_cmd_task_mgmt_op_t *op,
                                           orv_uint8_t *response);

/* Sends an abort of cd to the device when the session supports it, the
 * command was written and is neither a login nor task management, and the
 * session is not aborting: 0 (sent or nothing to send) or 5. Session and
 * command locked by the caller. */
orv_status_t orv_ips_cmd_task_abort(orv_ips_idref_t *sidref, orv_ips_cmd_desc_t *cd);
/* The abort's completion: the statistic ends as successful, the record
 * goes back (the outcome is not examined). */
void orv_ips_cmd_task_abort__callback(orv_ips_cmd_desc_t *task_cd, void *op, void *unused);
