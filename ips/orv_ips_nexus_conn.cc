/*
 * A connection's socket callbacks switched on and off, and session abort:
 * the session is marked aborting (no new commands) and every command it
 * has ends with the abort's status.
 */
#include <stdint.h>

#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_sock_sys.h"

orv_status_t orv_ips_nexus_write_callback_enable(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh,
                                                 orv_bool_t have_lock, orv_bool_t wait)
{
    orv_bool_t is_target = ORV_FALSE;
    orv_status_t st = orv_ips_nexus_session_is_target(sidref, &is_target);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "nexus session is target, ~E\n", st);
        return st;
    }
    orv_uint32_t type = ORV_SOCK_CB_WRITE | (have_lock ? ORV_SOCK_CB_HAVE_LOCK : 0) | (wait ? ORV_SOCK_CB_WAIT : 0);
    st = orv_sock_sys_set_callback(&sh->sock,
                                   is_target ? orv_ips_worker_target_sock_write_callback
                                             : orv_ips_worker_initiator_sock_write_callback,
                                   sh, nullptr, type);
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        orv_ips_log_error_internal(5, "nexus write callback enable, failed setting write callback, ~E\n", st);
    return st;
}

orv_status_t orv_ips_nexus_write_callback_disable(orv_ips_socket_holder_t *sh, orv_bool_t have_lock)
{
    orv_status_t st = orv_sock_sys_set_callback(&sh->sock, nullptr, nullptr, nullptr,
                                                ORV_SOCK_CB_WRITE | (have_lock ? ORV_SOCK_CB_HAVE_LOCK : 0));
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        orv_ips_log_error_internal(5, "nexus write callback disable, failed setting write callback, ~E\n", st);
    return st;
}

namespace {

bool orv_ips_nexus_not_found(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND;
}

/* Ends every command of the session with code, in batches. */
void orv_ips_nexus_abort_cmds(orv_ips_idref_t *sidref, orv_ips_session_ctx_t *s, orv_status_t code)
{
    orv_ips_id_table_t *tab = orv_ips_cmd_table();
    orv_uint32_t half = orv_ips_nexus_session_half_id(s);
    for (;;) {
        orv_uint32_t count = 0;
        orv_ips_idref_t *batch = nullptr;
        orv_status_t st = orv_ips_idref_list_partial_get_for_abort(tab, half, &count, &batch);
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "nexus_session_abort: failure aborting commands ~E\n", st);
            return;
        }
        if (count == 0)
            return;
        for (orv_uint32_t i = 0; i < count; i++) {
            orv_ips_idref_t ref;
            orv_ips_idref_init(&ref, batch[i].type, batch[i].id_s, batch[i].id_cmd, nullptr);
            if (orv_ips_idref_lock(tab, &ref) != ORV_OK)
                continue;
            orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref.ptr;
            __atomic_fetch_or(&cd->flags, ORV_IPS_CMD_FLAG_ABORTED, __ATOMIC_ACQ_REL);
            (void)orv_ips_cmd_done(&ref, code);
            orv_ips_idref_unlock(tab, &ref);
            orv_ips_nexus_itt_release_ptr_impl(s, &s->connection, sidref, ref.type, &ref);
            orv_ips_idref_cmd_unref_impl(tab, sidref, &ref, ORV_FILE_LINE);
        }
        orv_ips_idref_list_put(tab, count, batch);
    }
}

} // namespace

orv_status_t orv_ips_nexus_session_abort(orv_ips_idref_t *sidref, orv_status_t code, orv_bool_t have_lock)
{
    bool was_referenced = sidref->ptr != nullptr;
    ORV_IPS_DEBUG_TRACE(8, 0x60, orv_trace_printf_format(ORV_TRACE_ARG_UINT32), sidref->id_s);
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st != ORV_OK) {
        if (orv_ips_nexus_not_found(st))
            return ORV_OK;
        ORV_IPS_LOG_FAILURE("nexus session abort", st);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    if (!s->aborting) {
        s->aborting = ORV_TRUE;
        ORV_IPS_DEBUG_TRACE(8, 0x61, orv_trace_printf_format(ORV_TRACE_ARG_UINT32), 1u);
        orv_ips_nexus_abort_cmds(sidref, s, code);
    }
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    if (!was_referenced)
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, sidref);
    return ORV_OK;
}
