/*
 * Task-management requests: the caller's TSK CMD and the transport's own
 * abort and query records, run on the socket layer's dispatch threads.
 */
#include "ips/orv_ips_cmd_task_mgmt.h"

#include <string.h>

#include "common/orv_freelist.h"
#include "common/orv_shutdown.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_issue.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_wire_ctl.h"
#include "net/orv_sock.h"

namespace {

/* Records handed out and not yet given back. */
orv_ips_nexus_counter_t orv_ips_cmd_task_mgmt_records;

void orv_ips_cmd_task_mgmt_records_wait(void *ignored)
{
    // Blocks until the count is zero, so the shutdown list goes no further while a record is still
    // out.
    orv_ips_nexus_counter_wait(&orv_ips_cmd_task_mgmt_records);
}

void flow(orv_ips_session_id_t sid, orv_uint32_t code, orv_status_t st, orv_uint32_t line)
{
    // The test comes first so that a disabled trace costs no session reference set-up.
    if (!orv_ips_trace_on(ORV_IPS_TRACE_BIT_FLOW))
        return;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    _orv_ips_trace_flow(&sidref, nullptr, code, st, line, nullptr, nullptr);
}

} // namespace

orv_status_t orv_ips_cmd_task_mgmt_records_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_ips_nexus_counter_init(&orv_ips_cmd_task_mgmt_records, sl);
    if (st != ORV_OK)
        return st;
    // Registered only once the counter exists; a failed init leaves no wait behind on the list.
    return orv_shutdown_proc(sl, nullptr, orv_ips_cmd_task_mgmt_records_wait, nullptr);
}

orv_status_t orv_ips_cmd_taskmgmt(orv_ips_session_id_t sid, orv_uint32_t function, orv_uint64_t lun,
                                  orv_ips_tag_t ref_tsk_tag, const void *identity, const orv_ips_callback_t *ucb,
                                  orv_ips_cmd_taskmgmt_response_t *response)
{
    static const char label[] = "cmd taskmgmt";
    (void)identity;
    orv_ips_id_table_t *sessions = &orv_ips_ctx.nexus.session_table;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(sessions, &sidref);
    // Nothing is held yet on this path, so it returns without the unlock and unref at the end.
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return orv_ips_cmd_translate_error(st);
    }
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    st = orv_ips_wire_taskmgmt_cmd_out(&sidref, function, lun, ref_tsk_tag, &cmdref, response);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        st = orv_ips_cmd_translate_error(st);
    } else {
        // The callback is attached before the send, because the answer may arrive on another
        // thread before the send returns.
        orv_ips_cmd_issue_callbacks_set_ref(&cmdref, ucb);
        st = orv_ips_cmd_issue_send(&sidref, &cmdref, ORV_FALSE, ucb, nullptr, label);
    }
    // Success and failure both come through here. The lock goes first, while the reference still
    // holds the session.
    orv_ips_idref_unlock(sessions, &sidref);
    orv_ips_idref_unref(sessions, &sidref);
    return st;
}

orv_status_t orv_ips_cmd_task_mgmt_start(const orv_ips_cmd_desc_t *cd, orv_uint32_t function,
                                         orv_ips_callback_fun_t callback, orv_opstat_t *stat)
{
    // A freelist that was never set up is treated like an exhausted one: both end in ORV_E_NOMEM.
    orv_ips_cmd_task_mgmt_op_t *op =
        orv_ips_cmd_task_mgmt_fl != nullptr
            ? (orv_ips_cmd_task_mgmt_op_t *)orv_freelist_get(orv_ips_cmd_task_mgmt_fl)
            : nullptr;
    if (op == nullptr)
        return ORV_E_NOMEM;
    // Counted after the record is obtained, so the failure above has nothing to undo, and before
    // the dispatch, so the decrement in the put cannot run first.
    orv_ips_nexus_counter_increment(&orv_ips_cmd_task_mgmt_records);
    // Clears only the members placed before freelist_next; a member added after it would keep its
    // value from the previous use.
    memset((void *)op, 0, offsetof(orv_ips_cmd_task_mgmt_op_t, freelist_next));
    orv_opstat_begin_op(&op->timer, stat);
    // The request runs later, without the caller's locks, so the record takes copies of what it
    // needs and keeps no pointer to cd.
    op->sid = cd->sidref.id_s;
    op->cmdid = cd->itt;
    op->function = function;
    op->callback = callback;
    /* Only a SCSI command names a logical unit. */
    op->lun = cd->type == ORV_IPS_CMD_DESC_TYPE_SCSI ? cd->request.scsi.lun : 0;
    // Must stay last: from here a dispatch thread may finish the request and give the record back,
    // so op is not touched again.
    orv_sock_alt_dispatch_noalloc(&op->alt_data, orv_ips_cmd_call_taskmgmt, op, nullptr);
    return ORV_OK;
}

void orv_ips_cmd_task_mgmt_put(orv_ips_cmd_task_mgmt_op_t *op)
{
    orv_freelist_put(orv_ips_cmd_task_mgmt_fl, op);
    // Decremented after the put, because a zero count lets the shutdown wait end while this record
    // would still be on its way to the freelist.
    orv_ips_nexus_counter_decrement(&orv_ips_cmd_task_mgmt_records);
}

void orv_ips_cmd_call_taskmgmt(void *arg, void *unused)
{
    orv_ips_cmd_task_mgmt_op_t *op = (orv_ips_cmd_task_mgmt_op_t *)arg;
    orv_ips_callback_t ucb;
    orv_ips_callback_set(&ucb, op->callback, op, nullptr);
    orv_status_t st =
        orv_ips_cmd_taskmgmt(op->sid, op->function, op->lun, op->cmdid, nullptr, &ucb, &op->task_rsp);
    // Pending means the callback owns op and may already have given it back; touching op here
    // would be a use after release.
    if (st == ORV_IPS_E_CMD_PENDING)
        return; /* the callback follows with the answer */
    // Stored before the call, since the callback has no descriptor to read the status from.
    op->status_on_sync_path = st;
    op->callback(nullptr, op, nullptr);
}

orv_status_t orv_ips_cmd_task_mgmt_outcome(const orv_ips_cmd_desc_t *task_cd, orv_ips_cmd_task_mgmt_op_t *op,
                                           orv_uint8_t *response)
{
    // The byte 0 set here equals ORV_IPS_TASK_RSP_FUNCTION_COMPLETE, so a caller has to check the
    // returned status before trusting the response.
    if (task_cd == nullptr) {
        *response = 0;
        return op->status_on_sync_path;
    }
    op->task_rsp = task_cd->response.task;
    *response = task_cd->common.status;
    return task_cd->cmd_rc;
}

orv_status_t orv_ips_cmd_task_abort(orv_ips_idref_t *sidref, orv_ips_cmd_desc_t *cd)
{
    if (sidref == nullptr || cd->type == ORV_IPS_CMD_DESC_TYPE_TASK_MGMT ||
        cd->type == ORV_IPS_CMD_DESC_TYPE_LOGIN || cd->request_opcode == ORV_IPS_OP_LOGIN_CMD)
        return ORV_OK;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    // A send time of 0 s and 0 ns marks a command not yet written, which the device cannot know; 0
    // s and 5 ns would count as written.
    if (s == nullptr || s->aborting || (cd->cmd_send_time.ts_sec == 0 && cd->cmd_send_time.ts_nsec == 0))
        return ORV_OK;
    flow(cd->sidref.id_s, ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT, ORV_OK, __LINE__);
    orv_status_t st = orv_ips_cmd_task_mgmt_start(cd, ORV_IPS_TASK_FUNCTION_ABORT_TASK,
                                                  orv_ips_cmd_task_abort__callback, &orv_ips_opstats.task_abort);
    if (st != ORV_OK)
        flow(cd->sidref.id_s, ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT__OOM, st, __LINE__);
    return st;
}

void orv_ips_cmd_task_abort__callback(orv_ips_cmd_desc_t *task_cd, void *arg, void *unused)
{
    orv_ips_cmd_task_mgmt_op_t *op = (orv_ips_cmd_task_mgmt_op_t *)arg;
    flow(op->sid, ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT__CALLBACK,
         task_cd != nullptr ? task_cd->cmd_rc : op->status_on_sync_path, __LINE__);
    // The timer lives inside the record, so the statistic is ended before the record goes back.
    orv_opstat_end_op(&op->timer, &orv_ips_opstats.task_abort, ORV_TRUE);
    orv_ips_cmd_task_mgmt_put(op);
}
