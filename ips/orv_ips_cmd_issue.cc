/*
 * The issuing pattern shared by every operation that sends a request:
 * callbacks, hand-over to the transmit scheduler, then pending or wait.
 */
#include "ips/orv_ips_cmd_issue.h"

#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_claim.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_tx_sched.h"
#include "net/orv_sock_sys.h"

namespace {

/* The data queue: data-out, data-in and the target's own PDUs. */
orv_status_t orv_ips_cmd_issue_data_queue(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    // One call takes both locks and one call at the end gives both back, so the connection's
    // scheduler pointer and the descriptor are read with both held.
    orv_status_t st = orv_ips_idref_s_cmd_lock(sidref, cmdref);
    if (st != ORV_OK)
        return st;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    // A connection without a scheduler fails through the common unlock below, and
    // orv_ips_cmd_issue_send then unwinds the command as for a refused send.
    if (ctrl == nullptr)
        st = ORV_E_INVAL;
    else
        st = orv_ips_tx_sched_send(sidref, s->connection.sock_holder, ctrl, cmdref, &cd->du, ORV_IPS_TX_SCHED_DATA);
    // Set once the scheduler has taken the unit and while the command is still locked; a refused
    // send leaves the flag as it was.
    if (st == ORV_OK)
        cd->callback_is_valid = ORV_TRUE;
    orv_ips_idref_s_cmd_unlock(sidref, cmdref);
    return st;
}

} // namespace

void orv_ips_cmd_issue_callbacks_set(orv_ips_cmd_desc_t *cd, const orv_ips_callback_t *ucb)
{
    orv_ips_cmd_callback_set(cd, orv_ips_cmd_std_callback, nullptr, nullptr);
    orv_ips_cmd_user_callback_set(cd, ucb);
}

orv_status_t orv_ips_cmd_issue_unwind(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t st,
                                      const char *label)
{
    ORV_IPS_LOG_FAILURE(label, st);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    // The callbacks go first, so that nothing below can run them: the caller learns of the failure
    // from the returned status. A reference that resolved to no descriptor has none to clear.
    if (cd != nullptr) {
        orv_ips_cmd_user_callback_set(cd, nullptr);
        orv_ips_cmd_callback_set(cd, nullptr, nullptr, nullptr);
    }
    // The tag is released through cmdref, so this comes before the reference is dropped.
    orv_ips_nexus_itt_release_impl(sidref, cmdref->type, cmdref);
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, cmdref, ORV_FILE_LINE);
    return orv_ips_cmd_translate_error(st);
}

void orv_ips_cmd_issue_callbacks_set_ref(orv_ips_idref_t *cmdref, const orv_ips_callback_t *ucb)
{
    orv_ips_idref_lock(orv_ips_cmd_table(), cmdref);
    orv_ips_cmd_issue_callbacks_set((orv_ips_cmd_desc_t *)cmdref->ptr, ucb);
    orv_ips_idref_unlock(orv_ips_cmd_table(), cmdref);
}

orv_status_t orv_ips_cmd_issue_send(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_bool_t data,
                                    const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag, const char *label)
{
    bool waits = ucb == nullptr || !orv_completion_is_set(ucb);
    // The connection may be read for a claim only under the session's lock. The same answer
    // decides whether the wait is handed the session, whose lock it gives up meanwhile.
    bool locked = sidref != nullptr && sidref->lock_count != 0;
    /* A caller that waits for a command's answer claims its reading
     * before the command goes out, so that an answer coming at once is
     * not handed to a worker first. */
    orv_sock_read_claim_t claim = {nullptr, -1, nullptr};
    // A refused claim leaves claim.entry null and the command waits without one. With edtl
    // 16777216 and bdtl 0 a command still suits; one byte more and it does not.
    if (waits && !data && locked && orv_ips_cmd_claim_suits((const orv_ips_cmd_desc_t *)cmdref->ptr))
        (void)orv_ips_cmd_claim_reply((orv_ips_session_ctx_t *)sidref->ptr, &claim);
    orv_status_t st = data ? orv_ips_cmd_issue_data_queue(sidref, cmdref) : orv_ips_tx_sched_send_cmd(sidref, cmdref);
    if (st != ORV_OK) {
        // While claimed, the read event is off in the dispatch set, so the claim must be ended
        // even though no command went out.
        if (claim.entry != nullptr)
            (void)orv_sock_sys_read_claimed(&claim, 0); /* handed back */
        return orv_ips_cmd_issue_unwind(sidref, cmdref, st, label);
    }
    if (!waits) {
        if (cmd_tag != nullptr)
            *cmd_tag = cmdref->id_cmd;
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, cmdref, ORV_FILE_LINE);
        return ORV_IPS_E_CMD_PENDING;
    }
    return orv_ips_cmd_translate_error(
        orv_ips_cmd_wait_done(locked ? sidref : nullptr, cmdref, claim.entry != nullptr ? &claim : nullptr));
}

orv_status_t orv_ips_cmd_issue(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, const orv_ips_callback_t *ucb,
                               orv_ips_tag_t *cmd_tag, const char *label)
{
    // Used without taking the command's lock, so cmdref must come resolved;
    // orv_ips_cmd_issue_callbacks_set_ref serves a command that needs the lock.
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_cmd_issue_callbacks_set(cd, ucb);
    return orv_ips_cmd_issue_send(sidref, cmdref, ORV_FALSE, ucb, cmd_tag, label);
}
