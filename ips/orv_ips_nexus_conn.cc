/*
 * A connection's life after it is opened: its socket callbacks switched
 * on and off, removal (deferred while the transmit scheduler has units
 * pending), destruction with its session, session abort (the session is
 * marked aborting, every command it has ends with the abort's status and
 * the connection is removed) and the abort of all sessions.
 */
#include <stdint.h>
#include <string.h>

#include "common/orv_list_dl.h"
#include "common/orv_mem.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_tx_sched.h"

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
        st = orv_ips_nexus_connection_remove(sidref, have_lock);
        if (st != ORV_OK && st != ORV_E_IN_PROGRESS && st != ORV_E_SOCK_WOULD_BLOCK && !orv_ips_nexus_not_found(st))
            orv_ips_log_error_internal(5, "nexus session abort, ~E\n", st);
    }
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    if (!was_referenced)
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, sidref);
    return ORV_OK;
}

orv_status_t orv_ips_nexus_connection_read_cb_disable(orv_ips_idref_t *sidref)
{
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st != ORV_OK)
        return st;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    if (s->connection.sock_holder != nullptr)
        st = orv_sock_sys_set_callback(&s->connection.sock_holder->sock, nullptr, nullptr, nullptr,
                                       ORV_SOCK_CB_READ | ORV_SOCK_CB_HAVE_LOCK);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    return st;
}

namespace {

void orv_ips_nexus_session_table_remove(orv_ips_session_id_t sid)
{
    orv_status_t st = orv_ips_idref_remove(&orv_ips_ctx.nexus.session_table, sid, 0, ORV_IPS_IDREF_TYPE_SESSION);
    if (st != ORV_OK && !orv_ips_nexus_not_found(st))
        orv_ips_log_error_internal(5, "session remove, ~E\n", st);
}

orv_status_t orv_ips_nexus_clear_callback(orv_ips_socket_holder_t *sh, orv_uint32_t type, orv_bool_t have_lock)
{
    if (sh == nullptr || sh->sock < 0)
        return ORV_OK;
    orv_status_t st = orv_sock_sys_set_callback(&sh->sock, nullptr, nullptr, nullptr,
                                                type | (have_lock ? ORV_SOCK_CB_HAVE_LOCK : 0));
    return st == ORV_E_SOCK_WOULD_BLOCK ? ORV_OK : st;
}

} // namespace

orv_status_t orv_ips_nexus_connection_remove_callback(orv_ips_idref_t *sidref, orv_bool_t have_lock,
                                                      orv_bool_t remove_session)
{
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st != ORV_OK)
        return st;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_connection_ctx_t *c = &s->connection;
    orv_ips_session_id_t sid = sidref->id_s;
    if (c->partial_read.data_cmd_idref.ptr != nullptr)
        orv_ips_idref_unref(orv_ips_cmd_table(), &c->partial_read.data_cmd_idref);
    st = orv_ips_nexus_clear_callback(c->sock_holder, ORV_SOCK_CB_READ, have_lock);
    ORV_IPS_DEBUG_TRACE(9, 0x5C, orv_trace_printf_format(ORV_TRACE_ARG_UINT32), st == ORV_OK ? 1u : 0u);
    orv_status_t wst = ORV_OK;
    if (st == ORV_OK)
        wst = st = orv_ips_nexus_clear_callback(c->sock_holder, ORV_SOCK_CB_WRITE, have_lock);
    if (st != ORV_OK) {
        if (!orv_ips_nexus_not_found(st))
            ORV_IPS_LOG_FAILURE("nexus connection remove", st);
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
        return st;
    }
    bool initted = c->state != ORV_IPS_NEXUS_CONN_STATE_NEW;
    orv_list_dl_holder_t callbacks;
    orv_list_dl_create_static(offsetof(orv_ips_callback_list_t, list), ORV_LIST_DL_FLAG_STATIC, &callbacks);
    if (initted)
        orv_list_dl_migrate_elements(&c->conn_remove_callbacks, &callbacks);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    if (remove_session)
        orv_ips_nexus_session_table_remove(sid);
    void *item = nullptr;
    while (orv_list_dl_remove_at_head(&callbacks, &item) == ORV_OK && item != nullptr) {
        orv_ips_callback_list_t *e = (orv_ips_callback_list_t *)item;
        if (orv_completion_is_set(&e->cb))
            orv_ips_callback_fire(&e->cb, nullptr);
        orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    if (initted) {
        orv_mutex_lock(&c->remove_lock);
        orv_cond_broadcast(&c->remove_cond);
        c->remove_in_progress = ORV_FALSE;
        orv_mutex_unlock(&c->remove_lock);
    } else {
        c->remove_in_progress = ORV_FALSE;
    }
    return wst;
}

orv_status_t orv_ips_nexus_connection_remove(orv_ips_idref_t *sidref, orv_bool_t have_lock)
{
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st != ORV_OK) {
        if (!orv_ips_nexus_not_found(st))
            ORV_IPS_LOG_FAILURE("nexus connection remove", st);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_connection_ctx_t *c = &s->connection;
    orv_ips_session_id_t sid = sidref->id_s;
    if (c->remove_in_progress) {
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
        return ORV_E_IN_PROGRESS;
    }
    c->remove_in_progress = ORV_TRUE;
    c->remove_init = ORV_TRUE;
    bool connected = c->state == ORV_IPS_NEXUS_CONN_STATE_CONNECTED;
    orv_ips_tx_sched_ctrl_t *ctrl = connected ? (orv_ips_tx_sched_ctrl_t *)c->tx_sched_ctrl : nullptr;
    if (ctrl != nullptr && ctrl->pending != 0) {
        /* The scheduler finishes the removal when its last unit is done. */
        ctrl->removing = ORV_TRUE;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
        return ORV_OK;
    }
    (void)orv_ips_nexus_connection_remove_callback(sidref, have_lock, ORV_FALSE);
    if (!connected && c->sock_holder != nullptr && c->sock_holder->sock >= 0) {
        /* Its connect never completed: the socket goes, a pending connect
         * is completed with a time-out, without the session lock. */
        orv_socket_t sock = c->sock_holder->sock;
        orv_ips_nexus_connection_create_op_t *op = (orv_ips_nexus_connection_create_op_t *)c->connection_pending_op;
        c->connection_pending_op = nullptr;
        c->sock_holder->sock = -1;
        orv_uint32_t saved;
        orv_ips_idref_release(&orv_ips_ctx.nexus.session_table, sidref, &saved);
        st = orv_sock_sys_socket_destroy(&sock);
        if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
            orv_ips_log_error_internal(5, "nexus connection remove, socket destroy ~E\n", st);
        if (op != nullptr) {
            if (op->cb != nullptr)
                op->cb(ORV_E_SOCK_TIMEOUT, sidref, op->cb_arg);
            orv_freelist_put(orv_ips_nexus_connection_create_op_freelist, op);
        }
    } else {
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    }
    st = orv_ips_idref_remove(&orv_ips_ctx.nexus.session_table, sid, 0, ORV_IPS_IDREF_TYPE_SESSION);
    if (st != ORV_OK && !orv_ips_nexus_not_found(st))
        orv_ips_log_error_internal(5, "session remove, ~E\n", st);
    return st;
}

void orv_ips_nexus_connection_destroy(orv_ips_connection_ctx_t *conn)
{
    bool live = conn->state == ORV_IPS_NEXUS_CONN_STATE_CONNECTED || conn->state == ORV_IPS_NEXUS_CONN_STATE_ABORTED ||
                conn->state == ORV_IPS_NEXUS_CONN_STATE_TIMEOUT;
    orv_ips_socket_holder_t *sh = conn->sock_holder;
    if (live && sh != nullptr) {
        static const struct {
            orv_uint32_t type;
            const char *msg;
        } kinds[] = {
            {ORV_SOCK_CB_READ, "nexus connection destroy, reset read callback ~E\n"},
            {ORV_SOCK_CB_WRITE, "nexus connection destroy, reset write callback ~E\n"},
            {ORV_SOCK_CB_ERROR, "nexus connection destroy, reset error callback ~E\n"},
            {ORV_SOCK_CB_CONNECT, "nexus connection destroy, reset connect callback ~E\n"},
        };
        for (const auto &k : kinds) {
            orv_status_t st = orv_ips_nexus_clear_callback(sh, k.type, ORV_FALSE);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, k.msg, st);
        }
    }
    if (live && conn->tx_sched_ctrl != nullptr) {
        orv_ips_tx_sched_ctrl_ctx_shutdown((orv_ips_tx_sched_ctrl_t *)conn->tx_sched_ctrl);
        orv_free(conn->tx_sched_ctrl, sizeof(orv_ips_tx_sched_ctrl_t), ORV_MEM_POOL_ID__ORV_MAIN);
        conn->tx_sched_ctrl = nullptr;
    }
    if (sh != nullptr) {
        orv_status_t st = orv_ips_nexus_socket_del(sh);
        if (orv_ips_nexus_not_found(st))
            orv_ips_log_error_internal(5, "nexus connection destroy, not found, %p\n", (void *)sh);
        else if (st != ORV_OK)
            orv_ips_log_error_internal(5, "nexus connection destroy, socket del ~E\n", st);
        if (live && sh->sock >= 0) {
            st = orv_sock_sys_socket_destroy(&sh->sock);
            if (st != ORV_OK && st != ORV_E_SOCK_NOT_CONNECTED)
                orv_ips_log_error_internal(5, "nexus connection destroy, socket destroy ~E\n", st);
            conn->state = ORV_IPS_NEXUS_CONN_STATE_CLOSED;
        }
        orv_ips_mem_socket_put(sh);
        conn->sock_holder = nullptr;
    }
    if (conn->consume_buf != nullptr) {
        orv_free(conn->consume_buf, 65536, ORV_MEM_POOL_ID__ORV_MAIN);
        conn->consume_buf = nullptr;
    }
    conn->consume_bytes = conn->consume_bytes_left = 0;
    orv_ips_stat_count(&orv_ips_stat_repository.connections_destroyed);
}

void orv_ips_nexus_abort_all_sessions(orv_status_t code)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    for (;;) {
        orv_uint32_t count = 0;
        orv_ips_idref_t *batch = nullptr;
        orv_status_t st = orv_ips_idref_list_partial_get_for_abort(tab, 0, &count, &batch);
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "nexus_abort_all_sessions: failed list sessions ~E\n", st);
            return;
        }
        if (count == 0)
            return;
        for (orv_uint32_t i = 0; i < count; i++) {
            orv_ips_idref_t ref;
            orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, batch[i].id_s, 0, nullptr);
            st = orv_ips_nexus_session_abort(&ref, code, ORV_FALSE);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, "nexus_abort_all_sessions: failed to abort session %d: ~E\n",
                                           (int)batch[i].id_s, st);
        }
        orv_ips_idref_list_put(tab, count, batch);
    }
}
