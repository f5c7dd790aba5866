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
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_abort.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_wire_ctl.h"
#include "net/orv_net_addr.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_sock_sys.h"

// Tears connections down and opens initiator ones, with the session lock ordering the two. An
// abort marks the session, ends its R2Ts and then its commands, and passes on to the connection's
// removal, which either defers to the transmit scheduler or clears the socket callbacks, fires the
// queued remove callbacks and takes the session out of its table. Destruction frees what the
// connection still holds. An open readies socket, login command and create operation before it
// connects, and the connect callback finishes the set-up, at once or later. connection_pending_op
// and the holder's sock tell a late connect callback that a removal came first.
orv_status_t orv_ips_nexus_write_callback_enable(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh,
                                                 orv_bool_t have_lock, orv_bool_t wait)
{
    orv_bool_t is_target = ORV_FALSE;
    orv_status_t st = orv_ips_nexus_session_is_target(sidref, &is_target);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "nexus session is target, ~E\n", st);
        return st;
    }
    // The flags add up: with have_lock set and wait clear the call passes ORV_SOCK_CB_WRITE |
    // ORV_SOCK_CB_HAVE_LOCK, and the socket layer is told that the caller already holds the write
    // callback's lock.
    orv_uint32_t type = ORV_SOCK_CB_WRITE | (have_lock ? ORV_SOCK_CB_HAVE_LOCK : 0) | (wait ? ORV_SOCK_CB_WAIT : 0);
    st = orv_sock_sys_set_callback(&sh->sock,
                                   is_target ? orv_ips_worker_target_sock_write_callback
                                             : orv_ips_worker_initiator_sock_write_callback,
                                   sh, nullptr, type);
    // Would-block goes back to the caller like any other status, but it is not logged as a
    // failure.
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        orv_ips_log_error_internal(5, "nexus write callback enable, failed setting write callback, ~E\n", st);
    return st;
}

// Clearing is the same for both sides, so no session is needed here, unlike the enable, which has
// to pick the target's or the initiator's callback. ORV_SOCK_CB_WAIT is not passed: the caller has
// not asked to wait for a running callback.
orv_status_t orv_ips_nexus_write_callback_disable(orv_ips_socket_holder_t *sh, orv_bool_t have_lock)
{
    orv_status_t st = orv_sock_sys_set_callback(&sh->sock, nullptr, nullptr, nullptr,
                                                ORV_SOCK_CB_WRITE | (have_lock ? ORV_SOCK_CB_HAVE_LOCK : 0));
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        orv_ips_log_error_internal(5, "nexus write callback disable, failed setting write callback, ~E\n", st);
    return st;
}

namespace {

// Gathers the statuses that mean the thing looked for is no longer there. The abort and removal
// paths can race with each other, so they take these as work already done and do not log them; the
// connection's destruction does log one.
bool orv_ips_nexus_not_found(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND;
}

/* The session's R2Ts: each leaves the R2T table, gives its transfer id
 * back and aborts its command; the command's entry goes with the abort of
 * all the session's commands that follows (it is keyed by its own tag). */
void orv_ips_nexus_abort_r2ts(orv_ips_idref_t *sidref, orv_status_t code)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.r2t_table;
    // The R2Ts come in batches, and the table is asked again until it returns an empty batch, so a
    // session with more R2Ts than fit one batch is still emptied. A failed listing ends the work
    // with a log line only.
    for (;;) {
        orv_uint32_t count = 0;
        orv_ips_idref_t *batch = nullptr;
        orv_status_t st = orv_ips_idref_list_partial_get_for_abort(tab, sidref->id_s, &count, &batch);
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "nexus_abort_r2ts: can't list r2ts to remove for (~u:~u): ~E\n",
                                       sidref->id_s, sidref->id_cmd, st);
            return;
        }
        if (count == 0)
            return;
        for (orv_uint32_t i = 0; i < count; i++) {
            orv_ips_idref_t ref;
            // A new reference with a null pointer is used, so that the lock takes a reference of
            // its own. That one is dropped at the end of the pass, while the batch's own entries
            // are given back together by the list put.
            orv_ips_idref_init(&ref, batch[i].type, batch[i].id_s, batch[i].id_cmd, nullptr);
            // An R2T that can't be locked is skipped, without touching its buffer, its transfer id
            // or its command.
            if (orv_ips_idref_lock(tab, &ref) != ORV_OK)
                continue;
            orv_ips_cmd_desc_t *r2t = (orv_ips_cmd_desc_t *)ref.ptr;
            /* The buffer is the caller's. */
            r2t->wire_buf.data.ptr = nullptr;
            r2t->wire_buf.data.size = 0;
            st = orv_ips_idref_remove(tab, ref.id_s, ref.id_cmd, ref.type);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, "nexus_abort_r2ts: could not remove r2t for (~u:~u): ~E\n",
                                           sidref->id_s, sidref->id_cmd, st);
            // The id goes back only after the entry has left the table. The other way round, a new
            // R2T could be given the same id while the old entry was still filed under it.
            st = orv_ips_nexus_trid_put(ref.id_cmd);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, "nexus_abort_r2ts: could not release trid for (~u:~u): ~E\n",
                                           sidref->id_s, sidref->id_cmd, st);
            // The command's identity is copied while the R2T is still locked, since the descriptor
            // must not be read for it after the unlock. Type NONE means that the R2T has no
            // command to abort.
            bool has_cmd = r2t->cmd_idref.type != ORV_IPS_IDREF_TYPE_NONE;
            orv_ips_idref_t cmd;
            orv_ips_idref_init(&cmd, r2t->cmd_idref.type, r2t->cmd_idref.id_s, r2t->cmd_idref.id_cmd, nullptr);
            /* The R2T's lock goes before its command is taken: elsewhere a
             * command is locked before its R2T (session, command, R2T). */
            orv_ips_idref_unlock(tab, &ref);
            if (has_cmd) {
                (void)orv_ips_cmd_abort(sidref, &cmd, code);
                // The abort may leave a reference in cmd, which started with a null pointer; a
                // pointer that is set afterwards is what shows there is one to drop.
                if (cmd.ptr != nullptr)
                    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &cmd, ORV_FILE_LINE);
            }
            orv_ips_idref_unref(tab, &ref);
        }
        orv_ips_idref_list_put(tab, count, batch);
    }
}

} // namespace

// Returns ORV_OK for a session that is already gone or already being aborted, so callers may
// repeat it. Failures of the single steps are logged and not returned; only a failure to lock,
// other than not-found, reaches the caller. have_lock concerns the socket callback's lock, not the
// session's, and is passed on to the removal.
orv_status_t orv_ips_nexus_session_abort(orv_ips_idref_t *sidref, orv_status_t code, orv_bool_t have_lock)
{
    // Locking a reference whose pointer is null also takes a reference on the session. This
    // remembers whether the caller already had one, so that only a reference taken here is dropped
    // at the end.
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
    // The flag is tested and set under the session lock, so of two aborts running together just
    // one does the work. It is set before anything else because the connect callback also tests it
    // and must not bring up a session that is going down.
    if (!s->aborting) {
        s->aborting = ORV_TRUE;
        ORV_IPS_DEBUG_TRACE(8, 0x61, orv_trace_printf_format(ORV_TRACE_ARG_UINT32), 1u);
        orv_ips_nexus_abort_r2ts(sidref, code);
        st = orv_ips_cmd_abort_all_cmds_on_session(sidref, code);
        if (st != ORV_OK)
            orv_ips_log_error_internal(5, "nexus_session_abort: failure aborting commands ~E\n", st);
        // The removal locks the session again inside this function's own lock, so the session lock
        // has to nest. In-progress means that another caller is removing the connection already,
        // which is no failure for an abort.
        st = orv_ips_nexus_connection_remove(sidref, have_lock);
        if (st != ORV_OK && st != ORV_E_IN_PROGRESS && st != ORV_E_SOCK_WOULD_BLOCK && !orv_ips_nexus_not_found(st))
            orv_ips_log_error_internal(5, "nexus session abort, ~E\n", st);
    }
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    if (!was_referenced)
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, sidref);
    return ORV_OK;
}

// For use from inside the read callback: HAVE_LOCK is passed without a choice, so the caller must
// hold that callback's lock. A connection with no socket holder gives ORV_OK. If sidref came in
// with a null pointer, the reference taken by the lock stays in it for the caller to drop.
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

// Takes the plain id, not a reference, and so works after the caller has unlocked the session.
// Sessions are filed with 0 as their second id, and the key must match that.
void orv_ips_nexus_session_table_remove(orv_ips_session_id_t sid)
{
    orv_status_t st = orv_ips_idref_remove(&orv_ips_ctx.nexus.session_table, sid, 0, ORV_IPS_IDREF_TYPE_SESSION);
    if (st != ORV_OK && !orv_ips_nexus_not_found(st))
        orv_ips_log_error_internal(5, "session remove, ~E\n", st);
}

// Makes clearing harmless to repeat: no holder, or a holder whose sock was set to -1 by an earlier
// teardown, gives ORV_OK without a call to the socket layer. Would-block is turned into ORV_OK as
// well, so callers see real failures only.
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
    // This locks the session itself, also when connection_remove calls it with the lock already
    // held. It works on the connection after its unlock too, so the reference in sidref has to
    // last until the function returns.
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref);
    if (st != ORV_OK)
        return st;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_connection_ctx_t *c = &s->connection;
    orv_ips_session_id_t sid = sidref->id_s;
    /* The last reference of a half-read PDU's command may end that
     * command, whose completion may log out of this session: the session
     * is released while it runs (a second lock would never be had). */
    if (c->partial_read.data_cmd_idref.ptr != nullptr)
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &c->partial_read.data_cmd_idref, ORV_FILE_LINE);
    // Reading is switched off first, and the write callback is cleared only if that worked. A
    // failure of either returns before the remove callbacks are taken off the connection, so none
    // of them is told of a removal that did not get this far.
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
    // In state NEW the connection's callback list, remove_lock and remove_cond are left alone;
    // just the remove_in_progress flag is reset for it.
    bool initted = c->state != ORV_IPS_NEXUS_CONN_STATE_NEW;
    orv_list_dl_holder_t callbacks;
    orv_list_dl_create_static(offsetof(orv_ips_callback_list_t, list), ORV_LIST_DL_FLAG_STATIC, &callbacks);
    // The whole list is moved to a local one under the session lock and fired from there. Two
    // removers can therefore not fire the same entry twice, and an entry added later does not
    // disturb the loop.
    if (initted)
        orv_list_dl_migrate_elements(&c->conn_remove_callbacks, &callbacks);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
    if (remove_session)
        orv_ips_nexus_session_table_remove(sid);
    void *item = nullptr;
    while (orv_list_dl_remove_at_head(&callbacks, &item) == ORV_OK && item != nullptr) {
        orv_ips_callback_list_t *e = (orv_ips_callback_list_t *)item;
        // The entry is freed whether or not it has a completion set, because the list owned it and
        // it has been taken off.
        if (orv_completion_is_set(&e->cb))
            orv_ips_callback_fire(&e->cb, nullptr);
        orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    /* remove_init and remove_in_progress are read by logouts waiting on
     * remove_cond without the session lock: atomic. */
    if (initted) {
        // Waiters on remove_cond cannot go on before remove_lock is released, so although the
        // broadcast comes first, they find remove_in_progress already false when they wake up.
        orv_mutex_lock(&c->remove_lock);
        orv_cond_broadcast(&c->remove_cond);
        __atomic_store_n(&c->remove_in_progress, ORV_FALSE, __ATOMIC_RELEASE);
        orv_mutex_unlock(&c->remove_lock);
    } else {
        __atomic_store_n(&c->remove_in_progress, ORV_FALSE, __ATOMIC_RELEASE);
    }
    return wst;
}

// Starts a removal and finishes it here unless transmit units are pending. ORV_OK can mean either
// finished or handed to the scheduler, and ORV_E_IN_PROGRESS means another call got there first. A
// sidref that came in with a null pointer holds a reference afterwards, which is the caller's to
// drop, as the accept path's undo does.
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
    // Test and set both happen under the session lock, so two removers cannot both pass. The
    // atomics serve the readers that do not take that lock.
    if (__atomic_load_n(&c->remove_in_progress, __ATOMIC_ACQUIRE)) {
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
        return ORV_E_IN_PROGRESS;
    }
    __atomic_store_n(&c->remove_in_progress, ORV_TRUE, __ATOMIC_RELEASE);
    __atomic_store_n(&c->remove_init, ORV_TRUE, __ATOMIC_RELEASE);
    bool connected = c->state == ORV_IPS_NEXUS_CONN_STATE_CONNECTED;
    // The scheduler control is looked at only in state CONNECTED, because the connect callback
    // stores it before it sets that state; earlier there may be none. With, say, pending at 3, the
    // session stays in the table and remove_in_progress stays set when this returns.
    orv_ips_tx_sched_ctrl_t *ctrl = connected ? (orv_ips_tx_sched_ctrl_t *)c->tx_sched_ctrl : nullptr;
    if (ctrl != nullptr && ctrl->pending != 0) {
        /* The scheduler finishes the removal when its last unit is done. */
        ctrl->removing = ORV_TRUE;
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, sidref);
        return ORV_OK;
    }
    (void)orv_ips_nexus_connection_remove_callback(sidref, have_lock, ORV_FALSE);
    // A connected socket is not closed here: it goes when the connection is destroyed with its
    // session. This branch is for an open that got as far as a socket and no further.
    if (!connected && c->sock_holder != nullptr && c->sock_holder->sock >= 0) {
        /* Its connect never completed: the socket goes, a pending connect
         * is completed with a time-out, without the session lock. */
        orv_socket_t sock = c->sock_holder->sock;
        orv_ips_nexus_connection_create_op_t *op = (orv_ips_nexus_connection_create_op_t *)c->connection_pending_op;
        // Pending operation and sock are both taken away under the session lock, and the connect
        // callback checks both under the same lock. If the socket was 17, a callback arriving late
        // with 17 finds no operation and a holder at -1, and backs out. That leaves this call as
        // the one that completes and frees the operation.
        c->connection_pending_op = nullptr;
        c->sock_holder->sock = -1;
        orv_uint32_t saved;
        orv_ips_idref_release(&orv_ips_ctx.nexus.session_table, sidref, &saved);
        // The destroy works on the local copy, since the holder already says -1. A bad-socket
        // status means the socket had gone before, and is not logged.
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
    // The table entry goes whatever the clearing of the callbacks returned. Not-found is not
    // logged, since another path may have removed the entry, but it is still returned to the
    // caller.
    st = orv_ips_idref_remove(&orv_ips_ctx.nexus.session_table, sid, 0, ORV_IPS_IDREF_TYPE_SESSION);
    if (st != ORV_OK && !orv_ips_nexus_not_found(st))
        orv_ips_log_error_internal(5, "session remove, ~E\n", st);
    return st;
}

// Frees what the connection owns, in the order callbacks, scheduler control, socket and holder,
// read buffers. Pointers are cleared as their memory goes, so that nothing is freed twice. It
// takes no session lock and passes no callback lock, so the caller must not be inside one of this
// socket's callbacks.
void orv_ips_nexus_connection_destroy(orv_ips_connection_ctx_t *conn)
{
    // The connection got as far as being connected, or was aborted or timed out. In other states
    // the callbacks, the scheduler control and the socket are left untouched, and only the holder
    // and the buffers are released.
    bool live = conn->state == ORV_IPS_NEXUS_CONN_STATE_CONNECTED || conn->state == ORV_IPS_NEXUS_CONN_STATE_ABORTED ||
                conn->state == ORV_IPS_NEXUS_CONN_STATE_TIMEOUT;
    orv_ips_socket_holder_t *sh = conn->sock_holder;
    if (live) {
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
            // A failure is logged and the loop goes on with the next kind, since a destruction
            // cannot be called off halfway.
            orv_status_t st = orv_ips_nexus_clear_callback(sh, k.type, ORV_FALSE);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, k.msg, st);
            /* With the read callback gone no new read can start on it. */
            if (k.type == ORV_SOCK_CB_READ)
                ORV_IPS_DEBUG_TRACE(9, 0x5E, orv_trace_printf_format(ORV_TRACE_ARG_POINTER), (void *)conn);
        }
        /* The whole handle: in the module build it is the kernel socket
         * record's address. */
        ORV_IPS_DEBUG_TRACE(9, 0x5F, orv_trace_printf_format(ORV_TRACE_ARG_INT64),
                            sh != nullptr ? sh->sock : (orv_socket_t)-1);
    }
    if (live && conn->tx_sched_ctrl != nullptr) {
        orv_ips_tx_sched_ctrl_ctx_shutdown((orv_ips_tx_sched_ctrl_t *)conn->tx_sched_ctrl);
        orv_free(conn->tx_sched_ctrl, sizeof(orv_ips_tx_sched_ctrl_t), ORV_MEM_POOL_ID__ORV_MAIN);
        conn->tx_sched_ctrl = nullptr;
    }
    if (sh != nullptr) {
        // The holder is deleted from the sockets known to the nexus while sock still has its
        // handle; the socket is destroyed after that, and the holder, which contains sock, goes
        // back last.
        orv_status_t st = orv_ips_nexus_socket_del(sh);
        if (orv_ips_nexus_not_found(st))
            orv_ips_log_error_internal(5, "nexus connection destroy, not found, %p\n", (void *)sh);
        else if (st != ORV_OK)
            orv_ips_log_error_internal(5, "nexus connection destroy, socket del ~E\n", st);
        if (live && sh->sock >= 0) {
            st = orv_sock_sys_socket_destroy(&sh->sock);
            // Not-connected is no fault here: the peer may have closed its end before the
            // destruction came.
            if (st != ORV_OK && st != ORV_E_SOCK_NOT_CONNECTED)
                orv_ips_log_error_internal(5, "nexus connection destroy, socket destroy ~E\n", st);
            conn->state = ORV_IPS_NEXUS_CONN_STATE_CLOSED;
        }
        orv_ips_mem_socket_put(sh);
        conn->sock_holder = nullptr;
    }
    /* A PDU cut short when the connection went: what its read stages had
     * taken is freed with it. */
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_ips_buffer_t *held[] = {&pr->preread_buffer, &pr->data_digest_buffer, &pr->digest_buffer,
                                &conn->saved_digest};
    for (orv_ips_buffer_t *b : held) {
        // saved_digest or one of the others may point at static_digest, which is part of the
        // connection itself and must not be given back to the buffer pool. The pointer and size
        // are cleared in either case.
        if (b->ptr != nullptr && b->ptr != conn->static_digest)
            orv_ips_mem_generic_buf_put(b);
        *b = {nullptr, 0};
    }
    if (conn->consume_buf != nullptr) {
        // The size has to be the one the buffer was allocated with.
        orv_free(conn->consume_buf, 65536, ORV_MEM_POOL_ID__ORV_MAIN);
        conn->consume_buf = nullptr;
    }
    conn->consume_bytes = conn->consume_bytes_left = 0;
    orv_ips_stat_count(&orv_ips_stat_repository.connections_destroyed);
}

void orv_ips_nexus_abort_all_sessions(orv_status_t code)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    // The table is listed again after each batch, so sessions that entered it meanwhile are found
    // too. The loop ends on an empty batch or on a failed listing.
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
        for (orv_uint32_t i = 0; i < count; i++)
            orv_ips_nexus_session_abort_logged(batch[i].id_s, code, "nexus_abort_all_sessions");
        orv_ips_idref_list_put(tab, count, batch);
    }
}

// Aborts by id, for callers that hold no reference. The reference starts with a null pointer, so
// the abort takes its own and drops it again, and nothing is left to release here. what is only
// the prefix of the log line.
void orv_ips_nexus_session_abort_logged(orv_ips_session_id_t sid, orv_status_t code, const char *what)
{
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_nexus_session_abort(&ref, code, ORV_FALSE);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "%s: failed to abort session %d: ~E\n", what, (int)sid, st);
}

/* ---- opening an initiator connection ------------------------------------------------------ */

namespace {

// A peer that is down or not listening gives these two in normal running, so they are kept out of
// the log. The operation's callback or connect_rc still receives them.
bool orv_ips_nexus_quiet_connect_failure(orv_status_t st)
{
    return st == ORV_E_SOCK_TIMEOUT || st == ORV_E_SOCK_CONN_REFUSED;
}

void orv_ips_nexus_release_connect(orv_socket_t *sock)
{
    // Called on each way out of the connect callback when the socket layer made the call, and not
    // for the direct call from connection_create. A socket that is already bad is accepted
    // silently.
    orv_status_t st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_CONNECT);
    if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
        orv_ips_log_error_internal(5, "nexus initiator connect callback: error release socket, ~E (line %d)\n", st,
                                   __LINE__);
}

/* Clears one callback of sock (the caller holds the connect lock, not
 * this kind's), logging msg on a failure other than would-block. */
void orv_ips_nexus_clear_logged(orv_socket_t *sock, orv_uint32_t type, const char *msg)
{
    orv_status_t st = orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type);
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        orv_ips_log_error_internal(5, msg, st);
}

} // namespace

void orv_ips_nexus_initiator_connect_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                              orv_status_t rc)
{
    (void)type;
    // Runs in two ways. From the socket layer arg1 is null and arg2 carries the session id; the
    // result then goes to op->cb, and the operation is freed here. Called directly by
    // connection_create, arg1 is the operation with sync set and the session already locked; the
    // result is left in op->connect_rc, while the operation and the socket stay with the caller.
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_ips_nexus_connection_create_op_t *op = (orv_ips_nexus_connection_create_op_t *)arg1;
    bool sync = op != nullptr && op->sync;
    orv_ips_idref_t fresh;
    orv_ips_idref_t *sidref;
    if (sync) {
        sidref = op->sidref;
        ORV_ASSERT(sidref != nullptr && sidref->ptr != nullptr);
        op->connect_rc = rc;
    } else {
        // The id was widened into a pointer when the callback was registered and is narrowed back
        // here. An id, unlike a pointer, does no harm if the session has gone: the lock below just
        // fails.
        orv_ips_idref_init(&fresh, ORV_IPS_IDREF_TYPE_SESSION, (orv_uint32_t)(uintptr_t)arg2, 0, nullptr);
        sidref = &fresh;
    }
    if (orv_ips_idref_lock(tab, sidref) != ORV_OK) {
        if (!sync)
            orv_ips_nexus_release_connect(sock);
        return;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_connection_ctx_t *c = &s->connection;
    if (!sync) {
        /* The pending operation is read only now, under the session lock:
         * a removal may have completed and freed it already. */
        op = (orv_ips_nexus_connection_create_op_t *)c->connection_pending_op;
        // The operation must still be there, belong to the connection's present holder and carry
        // the socket that the callback came for. If one of these fails, or the session is
        // aborting, this call does not own the operation and neither completes nor frees it.
        if (op == nullptr || op->sock_holder != c->sock_holder || c->sock_holder == nullptr ||
            c->sock_holder->sock != *sock || s->aborting) {
            orv_ips_idref_unlock(tab, sidref);
            orv_ips_idref_unref(tab, sidref);
            orv_ips_nexus_release_connect(sock);
            return;
        }
        op->connect_rc = rc;
    } else if (s->aborting) {
        orv_ips_idref_unlock(tab, sidref);
        return;
    }
    // Cleared under the session lock, so that a removal from here on finds no pending operation
    // and does not complete and free the one in use here.
    c->connection_pending_op = nullptr;
    orv_ips_socket_holder_t *sh = c->sock_holder;
    orv_ips_tx_sched_ctrl_t *ctrl = nullptr;
    // Records how far the set-up got, for the undo below: 1 no callback set, 2 the read callback
    // set, 3 the error callback as well, 4 the scheduler control allocated but not initialised. At
    // 3, for example, the error callback is cleared and then the read callback, and there is no
    // control to free.
    int level = 0;
    // HAVE_LOCK is passed because this code runs as the connect callback and so holds that
    // callback's lock.
    orv_status_t st = orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr,
                                                ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_HAVE_LOCK);
    if (st == ORV_E_SOCK_WOULD_BLOCK)
        st = ORV_OK;
    // A failed connect is folded into the status of the set-up, so both kinds of failure take the
    // same undo path, here at level 1.
    if (st == ORV_OK && rc != ORV_OK)
        st = rc;
    /* The read callback stays (both builds): the worker that completed
     * one command reads the next one's answer (and a write's R2Ts)
     * itself, with no hand-off to another worker. */
    if (st != ORV_OK) {
        level = 1;
    } else if ((st = orv_sock_sys_set_callback(sock, orv_ips_worker_initiator_sock_read_callback, sh, nullptr,
                                               ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT | ORV_SOCK_CB_STAY)) !=
               ORV_OK) {
        level = 1;
    } else if ((st = orv_sock_sys_set_callback(sock, orv_ips_worker_initiator_sock_error_callback, sh, nullptr,
                                               ORV_SOCK_CB_ERROR)) != ORV_OK) {
        level = 2;
    } else {
        orv_net_addr_t local;
        if (op->local_address == nullptr && (st = orv_sock_sys_getname(sock, &local, ORV_FALSE)) != ORV_OK) {
            level = 3;
        } else if ((ctrl = (orv_ips_tx_sched_ctrl_t *)orv_malloc(sizeof(*ctrl), ORV_MEM_POOL_ID__ORV_MAIN)) ==
                   nullptr) {
            st = ORV_E_NOMEM;
            level = 3;
        } else if ((st = orv_ips_tx_sched_ctrl_ctx_init(ctrl)) != ORV_OK) {
            level = 4;
        }
    }
    if (level == 0) {
        // The control is stored before the state becomes CONNECTED, as the removal takes that
        // state to mean tx_sched_ctrl may be used. The connection's own reference is made from
        // isid, whereas an accepted session uses its tsid.
        c->tx_sched_ctrl = ctrl;
        orv_ips_idref_init(&c->sidref, ORV_IPS_IDREF_TYPE_SESSION, s->isid, 0, nullptr);
        s->state = ORV_IPS_SESSION_CONNECTED;
        c->state = ORV_IPS_NEXUS_CONN_STATE_CONNECTED;
        // The unlock undoes only the lock taken by this function. connection_create still holds
        // its own and gives the operation back itself.
        if (sync) {
            orv_ips_idref_unlock(tab, sidref);
            return;
        }
        orv_ips_nexus_release_connect(sock);
        if (op->cb != nullptr)
            op->cb(ORV_OK, sidref, op->cb_arg);
        c->connection_pending_op = nullptr;
        /* Nothing of the transport is touched after the session's last
         * reference may be gone: the shutdown waits only for that. */
        orv_freelist_put(orv_ips_nexus_connection_create_op_freelist, op);
        orv_ips_idref_unref(tab, sidref);
        return;
    }

    if (!orv_ips_nexus_quiet_connect_failure(st))
        ORV_IPS_LOG_FAILURE("nexus initiator connect callback", st);
    // Overwrites the connect's own result: if the connect succeeded but a callback could not be
    // set, a direct caller must still see a failure here.
    op->connect_rc = st;
    // In the direct case the callback is not fired, because connection_create reports the failure
    // through its return value.
    if (!sync && op->cb != nullptr)
        op->cb(st, sidref, op->cb_arg);
    // Level 4 means the control's initialisation failed, so it is freed without a shutdown.
    if (level == 4)
        orv_free(ctrl, sizeof(*ctrl), ORV_MEM_POOL_ID__ORV_MAIN);
    if (level >= 3)
        orv_ips_nexus_clear_logged(sock, ORV_SOCK_CB_ERROR,
                                   "nexus initiator connect callback, could not clear error callback ~E\n");
    if (level >= 2)
        orv_ips_nexus_clear_logged(sock, ORV_SOCK_CB_READ,
                                   "nexus initiator connect callback, could not clear read callback ~E\n");
    // The socket is left open on purpose: connection_create's undo destroys it, along with the
    // login command and the operation.
    if (sync) {
        orv_ips_idref_unlock(tab, sidref);
        return;
    }
    orv_ips_nexus_release_connect(sock);
    st = orv_sock_sys_socket_destroy(sock);
    if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
        orv_ips_log_error_internal(5, "nexus initiator connect callback, socket destroy ~E\n", st);
    /* The holder stays with the connection (the session's end frees it);
     * its descriptor is no longer a socket of ours. */
    if (c->sock_holder != nullptr)
        c->sock_holder->sock = -1;
    orv_freelist_put(orv_ips_nexus_connection_create_op_freelist, op);
    orv_ips_idref_unref(tab, sidref);
}

// ORV_E_IN_PROGRESS means that cb will report the outcome later. ORV_OK means that the connection
// is already up, and cb is not called by the connect. Other statuses mean failure, with the steps
// taken so far undone. On success login_status, login_rsp and cmdref belong to a login that is
// still under way, so they must outlive this call.
orv_status_t orv_ips_nexus_connection_create(orv_ips_idref_t *sidref, orv_net_addr_t *local_addr,
                                             const orv_net_addr_t *peer,
                                             const orv_ips_txt_param_holder_t *login_params,
                                             orv_ips_txt_param_holder_t *login_rsp, orv_status_t *login_status,
                                             orv_ips_nexus_connection_cb_t cb, void *cb_arg, orv_ips_tag_t *tag,
                                             orv_ips_tag_t *op_tag, orv_ips_idref_t *cmdref)
{
    const orv_ips_cfg_repository_t *cfg = &orv_ips_cfg_repository;
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_ips_sock_options_t *opts =
        (orv_ips_sock_options_t *)orv_malloc_zero(sizeof(orv_ips_sock_options_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (opts == nullptr) {
        ORV_IPS_LOG_FAILURE("nexus connection create", ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    orv_ips_session_ctx_t *s = nullptr;
    orv_ips_connection_ctx_t *c = nullptr;
    orv_ips_socket_holder_t *sh = nullptr;
    orv_ips_nexus_connection_create_op_t *op = nullptr;
    // A copy, since the port may have to be filled in below and peer is const.
    orv_net_addr_t addr = *peer;
    // Counts the finished steps for the undo: 1 session locked, 2 holder taken, 3 socket created,
    // 4 holder added to the nexus, 5 connection added to the session, 6 operation filled in, 7
    // login command made. A new step needs its number set right after it succeeds and its reversal
    // placed in the matching order below.
    int stage = 0;
    orv_status_t st = orv_ips_idref_lock(tab, sidref);
    if (st != ORV_OK)
        goto undo;
    s = (orv_ips_session_ctx_t *)sidref->ptr;
    c = &s->connection;
    stage = 1;
    if ((st = orv_ips_mem_socket_get(&sh)) != ORV_OK)
        goto undo;
    sh->sid = sidref->id_s;
    sh->sock = -1;
    stage = 2;
    if ((st = orv_sock_sys_socket_create(peer->type, &sh->sock)) != ORV_OK)
        goto undo;
    stage = 3;
    if ((st = orv_ips_nexus_socket_add(sh)) != ORV_OK)
        goto undo;
    stage = 4;
    if (local_addr != nullptr && (st = orv_sock_sys_bind(&sh->sock, local_addr, (orv_uint32_t)cfg->sock_backlog)) !=
                                     ORV_OK)
        goto undo;
    if ((st = orv_ips_sock_default_options(&sh->sock, opts)) != ORV_OK)
        goto undo;
    // A peer given without a port gets the configured one: with port 0 the address takes
    // nexus_tcp_rendezvous_port, while a port such as 5000 is kept as it is.
    if (orv_net_addr_get_port_host_order(&addr) == 0 &&
        (st = orv_net_addr_set_port_host_order(&addr, (orv_uint16_t)cfg->nexus_tcp_rendezvous_port)) != ORV_OK)
        goto undo;
    if ((st = orv_ips_nexus_connection_add(s, sidref->id_s, &addr, sh, opts)) != ORV_OK)
        goto undo;
    orv_free(opts, sizeof(*opts), ORV_MEM_POOL_ID__ORV_MAIN);
    // Set to null so that the undo, which frees opts when it is not null, does not free it a
    // second time.
    opts = nullptr;
    orv_ips_stat_count(&orv_ips_stat_repository.connection_attempts);
    stage = 5;
    {
        orv_sock_optval_t v;
        memset(&v, 0, sizeof(v));
        // Done before the connect, so that the connect returns ORV_E_IN_PROGRESS instead of
        // holding this thread, and with it the session lock, until the peer answers.
        v.nonblocking = 1;
        if ((st = orv_sock_sys_setsockopt(&sh->sock, ORV_SOCK_OPT_NONBLOCKING, &v)) != ORV_OK)
            goto undo;
    }
    orv_ips_stat_count(&orv_ips_stat_repository.connections_initiated);
    op = (orv_ips_nexus_connection_create_op_t *)orv_freelist_get(orv_ips_nexus_connection_create_op_freelist);
    if (op == nullptr) {
        st = ORV_E_NOMEM;
        goto undo;
    }
    memset(op, 0, sizeof(*op));
    op->sid = sidref->id_s;
    op->cb = cb;
    op->cb_arg = cb_arg;
    op->sock_holder = sh;
    op->local_address = local_addr;
    stage = 6;
    // The login command is made before the connect, so it and the caller's tags are in place by
    // the time a completion can run. If it fails the stage is still 6, and the undo does not try
    // to end a command that was not made.
    if ((st = orv_ips_wire_login_out(sidref, login_params, login_status, login_rsp, cmdref)) != ORV_OK)
        goto undo;
    if (tag != nullptr)
        *tag = cmdref->id_cmd;
    if (op_tag != nullptr)
        *op_tag = cmdref->id_cmd;
    stage = 7;
    st = orv_sock_sys_connect(&sh->sock, &addr);
    if (st != ORV_OK && st != ORV_E_IN_PROGRESS)
        goto undo;
    // Stored before the callback is registered. The callback may fire on another thread at once,
    // but it waits for the session lock held here and then finds the operation in place.
    c->connection_pending_op = op;
    if (st == ORV_E_IN_PROGRESS) {
        /* The session id, not the operation, travels with the callback:
         * the operation is found under the session lock when it runs. */
        st = orv_sock_sys_set_callback(&sh->sock, orv_ips_nexus_initiator_connect_callback, nullptr,
                                       (void *)(uintptr_t)sidref->id_s, ORV_SOCK_CB_CONNECT);
        if (st != ORV_OK)
            goto undo;
        orv_ips_idref_unlock(tab, sidref);
        return ORV_E_IN_PROGRESS;
    }
    // The connect finished at once, so no socket callback will come and the same completion code
    // is called directly. The session lock stays held across the call, which takes it once more.
    op->sync = ORV_TRUE;
    op->sidref = sidref;
    orv_ips_nexus_initiator_connect_callback(&sh->sock, op, nullptr, ORV_SOCK_CB_CONNECT, ORV_OK);
    if (op->connect_rc == ORV_OK) {
        orv_freelist_put(orv_ips_nexus_connection_create_op_freelist, op);
        orv_ips_idref_unlock(tab, sidref);
        return ORV_OK;
    }
    // The completion's failure becomes the result, and the undo starts at stage 7, so the login
    // command is ended with this same status.
    st = op->connect_rc;

undo:
    // The command is completed with the error first, then its tag is released, and the reference
    // held in cmdref is dropped last, because both earlier calls still use it.
    if (stage >= 7) {
        (void)orv_ips_cmd_done(cmdref, st);
        orv_ips_nexus_itt_release_impl(sidref, cmdref->type, cmdref);
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, cmdref, ORV_FILE_LINE);
    }
    if (stage >= 6) {
        orv_freelist_put(orv_ips_nexus_connection_create_op_freelist, op);
        // The session is still locked, so a removal or a late connect callback cannot have seen
        // the pointer to the freed operation.
        c->connection_pending_op = nullptr;
    } else if (op != nullptr) {
        orv_freelist_put(orv_ips_nexus_connection_create_op_freelist, op);
    }
    // From stage 5 the holder belongs to the connection, so only the socket is destroyed here; the
    // connection's destruction deletes and returns the holder later. Before that stage the holder
    // is still this function's own and is given back below.
    if (stage >= 5) {
        orv_status_t dst = orv_sock_sys_socket_destroy(&sh->sock);
        if (dst != ORV_OK)
            orv_ips_log_error_internal(5, "nexus_connection_create, could not destroy socket, ~E\n", dst);
        /* The holder stays with the connection until the session goes. */
        sh->sock = -1;
        orv_ips_idref_unlock(tab, sidref);
    } else {
        if (stage == 4) {
            orv_status_t dst = orv_ips_nexus_socket_del(sh);
            if (dst != ORV_OK)
                orv_ips_log_error_internal(5, "nexus_connection_create, could not delete socket, ~E\n", dst);
        }
        if (stage >= 3) {
            orv_status_t dst = orv_sock_sys_socket_destroy(&sh->sock);
            if (dst != ORV_OK)
                orv_ips_log_error_internal(5, "nexus_connection_create, could not destroy socket %s:%d, ~E\n",
                                           ORV_FILE_LINE, dst);
        }
        if (stage >= 2) {
            orv_ips_mem_socket_put(sh);
            // The connection must not keep a pointer to a holder that has gone back to its pool,
            // or its destruction would release it again.
            c->sock_holder = nullptr;
        }
        if (stage >= 1)
            orv_ips_idref_unlock(tab, sidref);
    }
    if (opts != nullptr)
        orv_free(opts, sizeof(*opts), ORV_MEM_POOL_ID__ORV_MAIN);
    // An address in use is returned to the caller without a log line; the clean-up above has been
    // done for it all the same.
    if (st != ORV_E_SOCK_ADDR_IN_USE)
        ORV_IPS_LOG_FAILURE("nexus connection create", st);
    return st;
}
