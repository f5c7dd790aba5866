/*
 * NOP and PING commands of an initiator.
 */
#include "ips/orv_ips_nop.h"

#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_issue.h"
#include "ips/orv_ips_cmd_timeout.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire_ctl.h"

namespace {

orv_ips_id_table_t *nop_sessions() { return &orv_ips_ctx.nexus.session_table; }

bool nop_has_function(const orv_ips_callback_t *ucb) { return ucb != nullptr && orv_completion_is_set(ucb); }

void nop_drop_session(orv_ips_idref_t *sidref)
{
    orv_ips_idref_unlock(nop_sessions(), sidref);
    orv_ips_idref_unref(nop_sessions(), sidref);
}

} // namespace

orv_status_t orv_ips_cmd_nop(orv_ips_session_id_t sid, const void *identity, orv_bool_t response,
                             const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag)
{
    static const char label[] = "cmd nop";
    (void)identity;
    /* Only a NOP that expects a NOP IN can end later. */
    if (nop_has_function(ucb) && !response)
        return ORV_E_INVAL;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(nop_sessions(), &sidref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return orv_ips_cmd_translate_error(st);
    }
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD_LOCAL, 0, 0, nullptr);
    if ((st = orv_ips_wire_nop_out(&sidref, response, &cmdref)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        nop_drop_session(&sidref);
        return orv_ips_cmd_translate_error(st);
    }
    orv_ips_cmd_issue_callbacks_set_ref(&cmdref, ucb);
    /* The tag waits for its NOP IN before the NOP OUT can be written. */
    bool queued = false;
    if (response && (st = orv_ips_tx_sched_nop_put(&sidref, &cmdref)) == ORV_OK)
        queued = true;
    if (st == ORV_OK)
        st = orv_ips_tx_sched_send_cmd(&sidref, &cmdref);
    if (st != ORV_OK) {
        (void)orv_ips_cmd_done(&cmdref, st);
        if (queued)
            (void)orv_ips_tx_sched_nop_cancel(&cmdref);
        st = orv_ips_cmd_issue_unwind(&sidref, &cmdref, st, label);
        nop_drop_session(&sidref);
        return st;
    }
    if (!response || nop_has_function(ucb)) {
        if (response && cmd_tag != nullptr)
            *cmd_tag = cmdref.id_cmd;
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
        nop_drop_session(&sidref);
        return response ? ORV_IPS_E_CMD_PENDING : ORV_OK;
    }
    st = orv_ips_cmd_translate_error(orv_ips_cmd_wait_done(&sidref, &cmdref));
    nop_drop_session(&sidref);
    return st;
}

orv_status_t orv_ips_cmd_ping_on_sidref(orv_ips_idref_t *sidref, const orv_ips_buffer_t *inbuf, orv_uint32_t flags,
                                        const void *identity, const orv_ips_callback_t *ucb,
                                        orv_ips_buffer_t *outbuf, orv_uint32_t *bytes_returned,
                                        orv_ips_tag_t *cmd_tag)
{
    static const char label[] = "cmd ping";
    (void)identity;
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_wire_ping_out(sidref, (flags & ORV_IPS_PING_RESPONSE_NEEDED) != 0, inbuf, outbuf,
                                            bytes_returned, &cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return orv_ips_cmd_translate_error(st);
    }
    if ((st = orv_ips_idref_s_cmd_lock(sidref, &cmdref)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        orv_ips_nexus_itt_release_impl(sidref, cmdref.type, &cmdref);
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &cmdref, ORV_FILE_LINE);
        return orv_ips_cmd_translate_error(st);
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
    if (flags & ORV_IPS_PING_SHORT_EXPIRY) {
        /* Recorded only: the armed timer stays as it is. */
        orv_timespec_t expire;
        orv_timeout_gettime(&expire);
        orv_timespec_add_held(&expire, &orv_ips_cmd_task_mgmt_timeout);
        cd->cmd_expire_time = expire;
        __atomic_fetch_or(&cd->flags, ORV_IPS_CMD_FLAG_SHORT_EXPIRY, __ATOMIC_ACQ_REL);
    }
    orv_ips_cmd_issue_callbacks_set(cd, ucb);
    orv_ips_idref_unlock(orv_ips_cmd_table(), &cmdref);
    st = orv_ips_cmd_issue_send(sidref, &cmdref, ORV_FALSE, ucb, cmd_tag, label);
    orv_ips_idref_unlock(nop_sessions(), sidref);
    return st;
}

orv_status_t orv_ips_cmd_ping(orv_ips_session_id_t sid, const orv_ips_buffer_t *inbuf, orv_bool_t response_needed,
                              const void *identity, const orv_ips_callback_t *ucb, orv_ips_buffer_t *outbuf,
                              orv_uint32_t *bytes_returned, orv_ips_tag_t *cmd_tag)
{
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_ref(nop_sessions(), &sidref);
    if (st != ORV_OK)
        return orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_SESSION);
    orv_uint32_t flags = response_needed ? (orv_uint32_t)ORV_IPS_PING_RESPONSE_NEEDED : 0u;
    st = orv_ips_cmd_ping_on_sidref(&sidref, inbuf, flags, identity, ucb, outbuf, bytes_returned, cmd_tag);
    orv_ips_idref_unref(nop_sessions(), &sidref);
    return st;
}
