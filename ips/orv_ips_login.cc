/*
 * Login, logout and text commands of the initiator.
 */
#include "ips/orv_ips_login.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_list_dl.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire_ctl.h"
#include "net/orv_net_mem.h"

namespace {

orv_freelist_t *orv_ips_login_op_freelist = nullptr;

orv_ips_id_table_t *login_sessions() { return &orv_ips_ctx.nexus.session_table; }

bool login_gone(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND;
}

bool has_function(const orv_ips_callback_t *ucb)
{
    return ucb != nullptr && orv_completion_is_set(ucb);
}

void drop_session(orv_ips_idref_t *sidref)
{
    orv_ips_idref_unlock(login_sessions(), sidref);
    if (sidref->ptr != nullptr)
        orv_ips_idref_unref(login_sessions(), sidref);
}

void remove_session(orv_ips_session_id_t sid, const char *msg)
{
    orv_status_t st = orv_ips_idref_remove(login_sessions(), sid, 0, ORV_IPS_IDREF_TYPE_SESSION);
    if (st != ORV_OK && !login_gone(st))
        orv_ips_log_error_internal(5, msg, st);
}

void op_put(orv_ips_cmd_login_netaddr_op_t *op, orv_bool_t success)
{
    orv_opstat_end_op(&op->timer, &orv_ips_opstats.login_connection_create, success);
    orv_freelist_put(orv_ips_login_op_freelist, op);
}

/* The session lock of the caller given up while its command runs: the
 * command's end, then the lock back and the session's reference dropped. */
orv_status_t wait_and_drop(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    orv_status_t st = orv_ips_cmd_wait_done(sidref, cmdref);
    drop_session(sidref);
    return st;
}

} // namespace

orv_status_t orv_ips_login_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_ips_cmd_login_netaddr_op_t),
                                          ORV_IPS_LOGIN_OP_FREELIST_MAX, ORV_IPS_LOGIN_OP_FREELIST_INITIAL,
                                          ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0,
                                          &orv_ips_login_op_freelist);
    if (st != ORV_OK)
        return ORV_E_NOMEM;
    if ((st = orv_shutdown_freelist(sl, nullptr, &orv_ips_login_op_freelist)) != ORV_OK) {
        orv_freelist_destroy(orv_ips_login_op_freelist);
        orv_ips_login_op_freelist = nullptr;
        return st;
    }
    _orv_debug_data_freelist_stats_register_name_warn("orvfs: ips", ORV_FILE_LINE, orv_ips_login_op_freelist,
                                                      "orv_ips_login_op_freelist", sl);
    return ORV_OK;
}

/* ---- login ------------------------------------------------------------------------- */

void orv_ips_cmd_login_netaddr__connection_create_done(orv_status_t status, orv_ips_idref_t *sidref, void *arg)
{
    orv_ips_cmd_login_netaddr_op_t *op = (orv_ips_cmd_login_netaddr_op_t *)arg;
    if (op == nullptr) {
        ORV_IPS_LOG_FAILURE("cmd login netaddr  connection create done", ORV_E_INVAL);
        return;
    }
    bool held = sidref->ptr != nullptr;
    orv_status_t st = orv_ips_idref_lock(login_sessions(), sidref);
    bool locked = st == ORV_OK;
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, sidref->id_s, op->cmdid, nullptr);
    /* The caller's callback goes on the command here; a command already
     * aborted (timed out, its session aborted while the connection was
     * made) has let the caller's records go and may be gone: with no
     * command to take it, the callback runs at the end of this step
     * (not while a command that was not aborted may still write them). */
    orv_ips_callback_t ucb = op->ucb;
    bool aborted = true; /* or gone */
    const orv_status_t cst = orv_ips_idref_lock(orv_ips_cmd_table(), &cmdref);
    if (cst == ORV_OK) {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        aborted = (__atomic_load_n(&cd->flags, __ATOMIC_ACQUIRE) & ORV_IPS_CMD_FLAG_ABORTED) != 0;
        if (locked && !aborted) {
            orv_ips_cmd_callback_set(cd, orv_ips_cmd_std_callback, nullptr, nullptr);
            orv_ips_cmd_user_callback_set(cd, &op->ucb);
        }
        orv_ips_idref_unlock(orv_ips_cmd_table(), &cmdref);
    }
    if (locked) {
        st = cst != ORV_OK ? cst : status;
        if (st == ORV_OK && aborted)
            st = ORV_IPS_E_CMD_TIMED_OUT; /* connected, but the command is over */
        if (st == ORV_OK)
            st = orv_ips_tx_sched_send_cmd(sidref, &cmdref);
    }
    orv_status_t *login_status = op->login_status;
    orv_net_addr_t target = op->target_address;
    bool sync = op->sync;
    if (st == ORV_OK) {
        /* The PDU holds the keys' text already. */
        orv_ips_txt_param_holder_destroy(&op->login_args);
        if (sync)
            op->callback_rc = ORV_OK;
        else
            op_put(op, ORV_TRUE);
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &cmdref, ORV_FILE_LINE);
        if (held)
            orv_ips_idref_unlock(login_sessions(), sidref);
        else
            drop_session(sidref);
        return;
    }

    if (!login_gone(st) && st != ORV_E_SOCK_CONN_REFUSED && st != ORV_E_SOCK_TIMEOUT)
        orv_ips_log_error_internal(5, "cmd login netaddr connection  create done, ~E %s:%d target_address=~N\n", st,
                                   ORV_FILE_LINE, &target);
    if (sync) {
        op->callback_rc = st;
    } else {
        orv_ips_txt_param_holder_destroy(&op->login_args);
        op_put(op, ORV_FALSE);
    }
    *login_status = st;
    const bool fire_late = !sync && aborted && has_function(&ucb);
    if (!locked) {
        if (fire_late)
            orv_ips_callback_fire(&ucb, nullptr);
        return;
    }
    /* The failure is in the login status; the command itself ends well,
     * and its retirement runs the caller's callback. */
    orv_status_t dst = orv_ips_cmd_done(&cmdref, ORV_OK);
    if (dst != ORV_OK)
        orv_ips_log_error_internal(
            5, "cmd login netaddr  connection create done, could not mark command as done ~E\n", dst);
    orv_ips_nexus_itt_release_impl(sidref, ORV_IPS_IDREF_TYPE_CMD, &cmdref);
    if (cmdref.ptr != nullptr)
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &cmdref, ORV_FILE_LINE);
    orv_ips_session_id_t sid = sidref->id_s;
    if (held)
        orv_ips_idref_unlock(login_sessions(), sidref);
    else
        drop_session(sidref);
    remove_session(sid, "cmd login netaddr connection create done, idref s remove, ~E\n");
    if (fire_late)
        orv_ips_callback_fire(&ucb, nullptr);
}

orv_status_t orv_ips_cmd_login_netaddr(const orv_net_addr_t *remote_addr, orv_net_addr_t *local_addr,
                                       const orv_ips_txt_param_holder_t *text_cmds, const void *identity,
                                       const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag,
                                       orv_ips_session_id_t *sid, orv_status_t *login_status,
                                       orv_ips_txt_param_holder_t *txt)
{
    (void)identity;
    orv_sys_gettime(&orv_ips_opstats.last_login_start_time);
    if (remote_addr != nullptr)
        orv_ips_opstats.last_login_destination = *remote_addr;
    if (sid == nullptr || login_status == nullptr || remote_addr == nullptr)
        return ORV_E_INVAL;
    bool async = has_function(ucb);

    orv_ips_session_ctx_t *s =
        (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (s == nullptr) {
        ORV_IPS_LOG_FAILURE("cmd login", ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    orv_status_t st = orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_INITIATOR);
    if (st != ORV_OK) {
        orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
        goto logged;
    }
    if ((st = orv_ips_nexus_isid_get(&s->isid)) != ORV_OK ||
        (st = orv_ips_idref_insert(login_sessions(), ORV_IPS_IDREF_TYPE_SESSION, s->isid, 0, s, ORV_FALSE)) != ORV_OK) {
        orv_ips_nexus_session_destroy(s);
        orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
        goto logged;
    }
    *sid = s->isid;

    {
        orv_ips_idref_t sidref;
        orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, *sid, 0, nullptr);
        if ((st = orv_ips_idref_lock(login_sessions(), &sidref)) != ORV_OK) {
            remove_session(*sid, "cmd login, idref s remove, ~E\n");
            goto logged;
        }
        orv_ips_cmd_login_netaddr_op_t *op =
            (orv_ips_cmd_login_netaddr_op_t *)orv_freelist_get(orv_ips_login_op_freelist);
        if (op == nullptr) {
            st = ORV_E_NOMEM;
            drop_session(&sidref);
            remove_session(*sid, "cmd login, idref s remove, ~E\n");
            goto logged;
        }
        memset(op, 0, sizeof(*op));
        orv_opstat_begin_op(&op->timer, &orv_ips_opstats.login_connection_create);
        op->sid = *sid;
        op->login_status = login_status;
        op->txt = txt;
        if (async)
            op->ucb = *ucb;
        op->cmd_tag = cmd_tag;
        op->target_address = *remote_addr;
        if ((st = orv_ips_txt_login_default(text_cmds, &op->login_args)) != ORV_OK) {
            op_put(op, ORV_FALSE);
            drop_session(&sidref);
            remove_session(*sid, "cmd login, idref s remove, ~E\n");
            goto logged;
        }

        orv_ips_idref_t cmdref;
        orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
        orv_ips_tag_t tag = 0;
        st = orv_ips_nexus_connection_create(&sidref, local_addr, remote_addr, &op->login_args, txt, login_status,
                                             orv_ips_cmd_login_netaddr__connection_create_done, op, &tag,
                                             &op->cmdid, &cmdref);
        if (st != ORV_OK && st != ORV_E_IN_PROGRESS) {
            /* No connection: the session is undone here. */
            orv_ips_txt_param_holder_destroy(&op->login_args);
            op_put(op, ORV_FALSE);
            drop_session(&sidref);
            remove_session(*sid, "cmd login, idref s remove, ~E\n");
            goto logged;
        }
        if (st == ORV_OK) {
            /* Connected at once: the connection step runs here. */
            op->sync = ORV_TRUE;
            orv_ips_cmd_login_netaddr__connection_create_done(ORV_OK, &sidref, op);
            st = op->callback_rc;
            if (st != ORV_OK && st != ORV_IPS_E_CMD_PENDING)
                orv_ips_txt_param_holder_destroy(&op->login_args);
            op_put(op, st == ORV_OK || st == ORV_IPS_E_CMD_PENDING);
            if (st != ORV_OK && st != ORV_IPS_E_CMD_PENDING) {
                /* The connection step removed the session already. */
                orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
                drop_session(&sidref);
                if (async)
                    st = ORV_E_IN_PROGRESS;
                goto logged;
            }
        }
        /* 55: the connect callback owns the record from here. */
        if (async) {
            if (cmd_tag != nullptr)
                *cmd_tag = tag;
            orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
            drop_session(&sidref);
            return ORV_IPS_E_CMD_PENDING;
        }
        return orv_ips_cmd_translate_error(wait_and_drop(&sidref, &cmdref));
    }

logged:
    if (!login_gone(st) && st != ORV_E_SOCK_ADDR_IN_USE && st != ORV_E_IN_PROGRESS)
        ORV_IPS_LOG_FAILURE("cmd login", st);
    return orv_ips_cmd_translate_error(st);
}

orv_status_t orv_ips_cmd_login_netaddr_list(const orv_net_addr_list_t *remote_addr_list, orv_net_addr_t *local_addr,
                                            const orv_ips_txt_param_holder_t *txt_param, const void *identity,
                                            const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag,
                                            orv_ips_session_id_t *sid, orv_status_t *login_status,
                                            orv_ips_txt_param_holder_t *txt)
{
    if (remote_addr_list == nullptr)
        return ORV_E_INVAL;
    return orv_ips_cmd_login_netaddr(&remote_addr_list->addr, local_addr, txt_param, identity, ucb, cmd_tag, sid,
                                     login_status, txt);
}

orv_status_t orv_ips_cmd_login(const char *scsi_url, orv_net_addr_t *local_address,
                               const orv_ips_txt_param_holder_t *text_cmds, const void *identity,
                               const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag, orv_ips_session_id_t *sid,
                               orv_status_t *login_status, orv_ips_txt_param_holder_t *txt)
{
    orv_net_addr_t addr;
    memset(&addr, 0, sizeof(addr));
    orv_uint32_t err_pos = 0;
    orv_status_t st = orv_ips_sock_url_to_ip(scsi_url, &addr, &err_pos);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "cmd login, error parsing url, ~E\n", st);
        return st;
    }
    return orv_ips_cmd_login_netaddr(&addr, local_address, text_cmds, identity, ucb, cmd_tag, sid, login_status,
                                     txt);
}

/* ---- logout ---------------------------------------------------------------------------- */

void orv_ips_cmd_logout_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2)
{
    orv_ips_cmd_logout_args_t *la = (orv_ips_cmd_logout_args_t *)arg1;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, cd->sidref.id_s, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(login_sessions(), &sidref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("error getting sidref in cmd logout callback", st);
    } else {
        orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
        st = orv_ips_nexus_connection_remove(&sidref, ORV_FALSE);
        if (st != ORV_OK && !login_gone(st) && st != ORV_E_SOCK_WOULD_BLOCK)
            orv_ips_log_error_internal(5, "cmd logout callback, ~E\n", st);
        ORV_ASSERT(s->idref.dont_free == ORV_FALSE);
        s->logout_in_progress = ORV_FALSE;
        drop_session(&sidref);
    }
    if (la != nullptr && orv_completion_is_set(&la->ucb)) {
        cd->cmd_rc = orv_ips_cmd_translate_error(cd->cmd_rc);
        orv_ips_callback_fire(&la->ucb, cd);
    }
    orv_ips_cmd_std_callback(cd, arg1, arg2);
}

orv_status_t orv_ips_cmd_logout(orv_ips_session_id_t sid, const void *identity, const orv_ips_callback_t *ucb,
                                orv_ips_tag_t *cmd_tag)
{
    (void)identity;
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(login_sessions(), &sidref);
    if (st != ORV_OK) {
        st = orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_SESSION);
        if (!login_gone(st))
            ORV_IPS_LOG_FAILURE("cmd logout", st);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
    orv_ips_connection_ctx_t *c = &s->connection;
    bool async = has_function(ucb);

    if (s->logout_in_progress || s->aborting) {
        if (async) {
            if (__atomic_load_n(&c->remove_in_progress, __ATOMIC_ACQUIRE) || s->aborting ||
                c->state == ORV_IPS_NEXUS_CONN_STATE_NEW) {
                drop_session(&sidref);
                return ORV_IPS_E_SESSION_ABORTING;
            }
            /* It rides on the first logout: run when the connection goes. */
            orv_ips_callback_list_t *e =
                (orv_ips_callback_list_t *)orv_malloc_zero(sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
            if (e == nullptr) {
                drop_session(&sidref);
                return ORV_E_NOMEM;
            }
            e->cb = *ucb;
            orv_list_dl_insert_at_head(&c->conn_remove_callbacks, e);
            drop_session(&sidref);
            if (cmd_tag != nullptr)
                *cmd_tag = 0;
            return ORV_IPS_E_CMD_PENDING;
        }
        if (c->state == ORV_IPS_NEXUS_CONN_STATE_NEW) {
            drop_session(&sidref);
            return ORV_OK;
        }
        /* The session record stays ours (the reference) while we wait. */
        orv_ips_idref_unlock(login_sessions(), &sidref);
        orv_mutex_lock(&c->remove_lock);
        while (!__atomic_load_n(&c->remove_init, __ATOMIC_ACQUIRE) ||
               __atomic_load_n(&c->remove_in_progress, __ATOMIC_ACQUIRE))
            orv_cond_wait(&c->remove_cond, &c->remove_lock);
        orv_mutex_unlock(&c->remove_lock);
        orv_ips_idref_unref(login_sessions(), &sidref);
        return ORV_OK;
    }

    s->logout_in_progress = ORV_TRUE;
    orv_net_addr_t local, peer;
    bool addrs = orv_ips_nexus_session_to_socknames(s, &local, &peer) == ORV_OK;
    orv_ips_cmd_logout_args_t *la = nullptr;
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    if ((st = orv_ips_mem_logout_args_get(&la)) != ORV_OK)
        goto fail;
    if (async)
        la->ucb = *ucb;
    else
        orv_completion_clear(&la->ucb);
    if ((st = orv_ips_wire_logout_out(&sidref, &cmdref, la)) != ORV_OK) {
        orv_ips_mem_logout_args_put(la);
        goto fail;
    }
    if ((st = orv_ips_idref_lock(orv_ips_cmd_table(), &cmdref)) != ORV_OK)
        goto fail_cmd;
    orv_ips_cmd_callback_set((orv_ips_cmd_desc_t *)cmdref.ptr, orv_ips_cmd_logout_callback, la, nullptr);
    orv_ips_idref_unlock(orv_ips_cmd_table(), &cmdref);
    __atomic_add_fetch(&orv_ips_opstats.logout_pdus_sent, 1, __ATOMIC_RELAXED);
    if (addrs) {
        orv_sys_gettime(&orv_ips_opstats.last_logout_time);
        orv_ips_opstats.last_logout_destination = peer;
    }
    st = orv_ips_tx_sched_send_cmd(&sidref, &cmdref);
    if (st == ORV_E_SOCK_BROKEN_PIPE)
        st = ORV_OK; /* counts as sent: the connection's end follows */
    if (st != ORV_OK)
        goto fail_cmd;
    if (async) {
        if (cmd_tag != nullptr)
            *cmd_tag = 0;
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
        drop_session(&sidref);
        return ORV_IPS_E_CMD_PENDING;
    }
    return orv_ips_cmd_translate_error(wait_and_drop(&sidref, &cmdref));

fail_cmd:
    /* Undone in reverse: callbacks cleared, tag released, reference
     * dropped (its retirement gives the arguments back). */
    if (cmdref.ptr != nullptr) {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        orv_ips_cmd_callback_set(cd, nullptr, nullptr, nullptr);
        orv_ips_cmd_user_callback_set(cd, nullptr);
        (void)orv_ips_cmd_done(&cmdref, st);
        orv_ips_nexus_itt_release_impl(&sidref, cmdref.type, &cmdref);
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
    }
fail:
    if (!login_gone(st))
        ORV_IPS_LOG_FAILURE("cmd logout", st);
    drop_session(&sidref);
    return orv_ips_cmd_translate_error(st);
}

/* ---- text ---------------------------------------------------------------------------------- */

orv_status_t orv_ips_cmd_txt(orv_ips_session_id_t sid, orv_ips_txt_type_t txt_type,
                             const orv_ips_txt_param_holder_t *txt_cmd, const void *identity,
                             const orv_ips_callback_t *ucb, orv_ips_txt_param_holder_t *txt_rsp)
{
    (void)identity;
    ORV_ASSERT(txt_cmd != ((void *)0));
    ORV_ASSERT(txt_rsp != ((void *)0));
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(login_sessions(), &sidref);
    if (st != ORV_OK) {
        st = orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_SESSION);
        if (!login_gone(st))
            ORV_IPS_LOG_FAILURE("cmd txt", st);
        return st;
    }
    orv_ips_idref_t cmdref;
    if ((st = orv_ips_wire_txt_cmd_out(&sidref, txt_type, txt_cmd, txt_rsp, &cmdref)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE("cmd txt", st);
        drop_session(&sidref);
        return orv_ips_cmd_translate_error(st);
    }
    if ((st = orv_ips_idref_lock(orv_ips_cmd_table(), &cmdref)) == ORV_OK) {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        orv_ips_cmd_callback_set(cd, orv_ips_cmd_std_callback, nullptr, nullptr);
        orv_ips_cmd_user_callback_set(cd, ucb);
        orv_ips_idref_unlock(orv_ips_cmd_table(), &cmdref);
        st = orv_ips_tx_sched_send_cmd(&sidref, &cmdref);
    }
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("cmd txt", st);
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref.ptr;
        orv_ips_cmd_user_callback_set(cd, nullptr);
        orv_ips_cmd_callback_set(cd, nullptr, nullptr, nullptr);
        (void)orv_ips_cmd_done(&cmdref, st);
        orv_ips_nexus_itt_release_impl(&sidref, cmdref.type, &cmdref);
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
        drop_session(&sidref);
        return orv_ips_cmd_translate_error(st);
    }
    if (has_function(ucb)) {
        orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), &sidref, &cmdref, ORV_FILE_LINE);
        drop_session(&sidref);
        return ORV_IPS_E_CMD_PENDING;
    }
    return orv_ips_cmd_translate_error(wait_and_drop(&sidref, &cmdref));
}
