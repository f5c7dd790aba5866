/*
 * The abort of one command and of all commands of a session.
 */
#include "ips/orv_ips_cmd_abort.h"

#include "common/orv_timeout.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_task_mgmt.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_tx_sched.h"

namespace {

bool gone(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND;
}

orv_ips_tx_sched_queue_t *unit_queue(orv_ips_tx_sched_ctrl_t *ctrl, const orv_ips_tx_sched_data_unit_t *du)
{
    switch (du->cmd_tx_type) {
    case ORV_IPS_TX_SCHED_IMMEDIATE:
        return &ctrl->immediate_queue;
    case ORV_IPS_TX_SCHED_DATA:
        return &ctrl->data_queue;
    default:
        return &ctrl->flow_ctrl_queue;
    }
}

} // namespace

orv_status_t orv_ips_cmd_abort(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t code)
{
    orv_ips_id_table_t *cmds = orv_ips_cmd_table();
    orv_status_t st = sidref != nullptr ? orv_ips_idref_s_cmd_lock(sidref, cmdref) : orv_ips_idref_lock(cmds, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("cmd abort", st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_session_ctx_t *s = sidref != nullptr ? (orv_ips_session_ctx_t *)sidref->ptr : nullptr;
    bool task_abort = false;
    if (s != nullptr) {
        orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
        if (ctrl != nullptr) {
            orv_status_t rst = orv_ips_tx_sched_remove(sidref, cmdref, &cd->du, ctrl, unit_queue(ctrl, &cd->du));
            if (rst != ORV_OK)
                orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "cmd abort: error removing data unit\n", rst,
                                           ORV_FILE_LINE);
        }
        task_abort = s->active_ctx != nullptr && s->active_ctx->support_task_abort;
    }
    /* The device is asked to drop the task too; the command ends here at
     * once either way, before any answer to that request. */
    if (!(__atomic_fetch_or(&cd->flags, ORV_IPS_CMD_FLAG_ABORTED, __ATOMIC_ACQ_REL) & ORV_IPS_CMD_FLAG_ABORTED)) {
        if (task_abort)
            (void)orv_ips_cmd_task_abort(sidref, cd);
        (void)orv_ips_cmd_done(cmdref, code);
        /* The caller's login records are not the command's from here: a
         * login whose connection was still being made tells its caller at
         * that step's end, which may come first. */
        if (cd->request_opcode == ORV_IPS_OP_LOGIN_CMD)
            orv_ips_cmd_login_let_go(cd, ORV_FALSE);
    }
    if (s != nullptr)
        orv_ips_nexus_itt_release_ptr_impl(s, &s->connection, sidref, cmdref->type, cmdref);
    else
        orv_ips_nexus_itt_release_by_tag_impl(cmdref->id_s, cmdref->type, cmdref);
    /* Fired once the tag is gone: the timer procedure finds no command
     * and does nothing (our reference keeps the descriptor alive here). */
    if (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_TIMEOUT_ARMED)
        orv_timeout_fire_asap(&cd->timeout);
    if (sidref != nullptr)
        orv_ips_idref_s_cmd_unlock(sidref, cmdref);
    else
        orv_ips_idref_unlock(cmds, cmdref);
    return ORV_OK;
}

orv_status_t orv_ips_cmd_abort_all_cmds_on_session(orv_ips_idref_t *sidref, orv_status_t code)
{
    orv_ips_id_table_t *tab = orv_ips_cmd_table();
    orv_uint32_t half = sidref != nullptr ? sidref->id_s : 0;
    for (;;) {
        orv_uint32_t count = 0;
        orv_ips_idref_t *batch = nullptr;
        orv_status_t st = orv_ips_idref_list_partial_get_for_abort(tab, half, &count, &batch);
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "cmd_abort_all_cmds_on_session: warning: failed to get commands: ~E\n",
                                       st);
            return st;
        }
        if (count == 0)
            return ORV_OK;
        for (orv_uint32_t i = 0; i < count; i++) {
            orv_ips_idref_t ref;
            orv_ips_idref_init(&ref, batch[i].type, batch[i].id_s, batch[i].id_cmd, nullptr);
            /* Resolved, not locked: the abort takes the session before the
             * command. */
            st = orv_ips_idref_ref(tab, &ref);
            if (st == ORV_OK) {
                st = orv_ips_cmd_abort(sidref, &ref, code);
                if (st != ORV_OK)
                    orv_ips_log_error_internal(
                        5, "cmd_abort_all_cmds_on_session: warning: problem aborting command (~u:~u): ~E\n", ref.id_s,
                        ref.id_cmd, st);
                orv_ips_idref_cmd_unref_impl(tab, sidref, &ref, ORV_FILE_LINE);
            } else if (!gone(st)) {
                orv_ips_log_error_internal(
                    5, "cmd_abort_all_cmds_on_session: warning: could not lock command (~u:~u): ~E\n", ref.id_s,
                    ref.id_cmd, st);
            }
        }
        orv_ips_idref_list_put(tab, count, batch);
    }
}

orv_status_t orv_ips_cmd_abort_all_cmds_on_sessions(orv_status_t code)
{
    return orv_ips_cmd_abort_all_cmds_on_session(nullptr, code);
}
