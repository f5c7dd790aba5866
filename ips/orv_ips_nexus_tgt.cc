/*
 * The target side of the nexus: the listening sockets on the configured
 * target addresses, their closing (every session aborted first), and the
 * turning of each accepted TCP connection into a target session under its
 * own TSID.
 *
 * Every step of an open or an accept is undone, exactly once and in
 * reverse, when a later one fails; once an accepted session is in the
 * session table its removal releases everything else.
 */
#include <string.h>

#include "common/orv_list_dl.h"
#include "common/orv_mem.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"

namespace {

orv_list_dl_holder_t *listening()
{
    return &orv_ips_ctx.nexus.listening_sockets;
}

/* Targets of several owners listen, and close, from their own threads. */
struct listening_lock {
    listening_lock() { orv_mutex_lock(&orv_ips_ctx.nexus.listening_mutex); }
    ~listening_lock() { orv_mutex_unlock(&orv_ips_ctx.nexus.listening_mutex); }
};

/* The list's head item (of owner, when any is true), taken off; null when none. */
orv_ips_socket_holder_t *listener_take(bool any, void *owner)
{
    listening_lock g;
    void *item = nullptr;
    orv_list_dl_head(listening(), &item);
    while (item != nullptr && !any && ((orv_ips_socket_holder_t *)item)->owner != owner)
        orv_list_dl_next(listening(), item, &item);
    if (item != nullptr)
        orv_list_dl_remove(listening(), item);
    return (orv_ips_socket_holder_t *)item;
}

orv_status_t orv_ips_nexus_nonblocking(orv_socket_t *sock)
{
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    v.nonblocking = 1;
    return orv_sock_sys_setsockopt(sock, ORV_SOCK_OPT_NONBLOCKING, &v);
}

/* Takes every listening socket off the list and destroys it; a failure
 * to take one ends the clean-up at once (the rest stay listed). */
orv_status_t orv_ips_nexus_listeners_undo(void)
{
    for (;;) {
        orv_ips_socket_holder_t *sh = listener_take(false, nullptr);
        if (sh == nullptr)
            return ORV_OK;
        (void)orv_ips_nexus_socket_del(sh);
        orv_status_t st = orv_sock_sys_socket_destroy(&sh->sock);
        if (st != ORV_OK)
            orv_ips_log_error_internal(5, "nexus listen, failure destroying socket, ~E\n", st);
        orv_ips_mem_socket_put(sh);
    }
}

} // namespace

orv_status_t orv_ips_nexus_target_listen(const orv_net_addr_t *addr, orv_uint16_t port, orv_uint16_t *bound)
{
    return orv_ips_nexus_target_listen_owned(addr, port, nullptr, bound);
}

/* One listening socket on addr with port (0: the system picks; *bound
 * gets the port), at the head of the list; its connect callback carries
 * the owner to the sessions it accepts. */
orv_status_t orv_ips_nexus_target_listen_owned(const orv_net_addr_t *addr, orv_uint16_t port, void *owner,
                                               orv_uint16_t *bound)
{
    const orv_ips_cfg_repository_t *cfg = &orv_ips_cfg_repository;
    orv_ips_socket_holder_t *sh = nullptr;
    orv_status_t st = orv_ips_mem_socket_get(&sh);
    if (st != ORV_OK)
        return st;
    sh->sid = 0;
    sh->sock = -1;
    sh->owner = owner;
    bool created = false, mapped = false;
    orv_ips_sock_options_t opts;
    orv_net_addr_t a = *addr;
    if ((st = orv_sock_sys_socket_create(addr->type, &sh->sock)) != ORV_OK)
        goto undo;
    created = true;
    if ((st = orv_ips_sock_default_options(&sh->sock, &opts)) != ORV_OK)
        goto undo;
    if ((st = orv_ips_nexus_socket_add(sh)) != ORV_OK)
        goto undo;
    mapped = true;
    if ((st = orv_ips_nexus_nonblocking(&sh->sock)) != ORV_OK)
        goto undo;
    if ((st = orv_net_addr_set_port_host_order(&a, port)) != ORV_OK)
        goto undo;
    if ((st = orv_sock_sys_bind(&sh->sock, &a, (orv_uint32_t)cfg->sock_backlog)) != ORV_OK ||
        (st = orv_sock_sys_listen(&sh->sock, (orv_uint32_t)cfg->sock_backlog)) != ORV_OK)
        goto undo;
    /* The bound address: the port the system picked when port is 0. */
    if ((st = orv_sock_sys_getname(&sh->sock, &a, ORV_FALSE)) != ORV_OK)
        goto undo;
    if (bound != nullptr)
        *bound = orv_net_addr_get_port_host_order(&a);
    orv_ips_log_info_internal(5, "listening on ~N\n", &a);
    if ((st = orv_sock_sys_set_callback(&sh->sock, orv_ips_worker_target_sock_connect_callback, owner, nullptr,
                                        ORV_SOCK_CB_CONNECT)) != ORV_OK ||
        (st = orv_sock_sys_set_callback(&sh->sock, orv_ips_worker_target_sock_error_callback, nullptr, nullptr,
                                        ORV_SOCK_CB_ERROR)) != ORV_OK)
        goto undo;
    {
        listening_lock g;
        orv_list_dl_insert_at_head(listening(), sh);
    }
    return ORV_OK;

undo:
    if (created) {
        orv_status_t dst = orv_sock_sys_socket_destroy(&sh->sock);
        if (dst != ORV_OK)
            orv_ips_log_error_internal(5, "nexus listen, could not destroy socket, ~E\n", dst);
    }
    if (mapped)
        (void)orv_ips_nexus_socket_del(sh);
    orv_ips_mem_socket_put(sh);
    return st;
}

orv_status_t orv_ips_nexus_target_open(void)
{
    orv_status_t st = ORV_OK;
    for (orv_net_addr_list_t *e = orv_ips_cfg_repository.target_addr_list; e != nullptr; e = e->next) {
        orv_uint16_t port = orv_net_addr_get_port_host_order(&e->addr);
        if (e->addr.type != ORV_NET_ADDR_TYPE_IPV4 || port == 0)
            continue;
        if ((st = orv_ips_nexus_target_listen(&e->addr, port, nullptr)) != ORV_OK)
            break;
        void *item = nullptr;
        for (orv_list_dl_head(&orv_ips_ctx.nexus.port_list, &item); item != nullptr;
             orv_list_dl_next(&orv_ips_ctx.nexus.port_list, item, &item)) {
            if ((st = orv_ips_nexus_target_listen(&e->addr, ((orv_ips_nexus_port_holder_t *)item)->port, nullptr)) != ORV_OK)
                break;
        }
        if (st != ORV_OK)
            break;
    }
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("nexus target open", st);
        (void)orv_ips_nexus_listeners_undo();
    }
    return st;
}

namespace {

/* One listening socket taken off the list: its callbacks cleared (a
 * connect callback still running finishes first), then destroyed; false
 * when that failed (the rest of a close is left). */
bool orv_ips_nexus_listener_close(orv_ips_socket_holder_t *sh)
{
    static const orv_uint32_t kinds[] = {ORV_SOCK_CB_READ, ORV_SOCK_CB_WRITE, ORV_SOCK_CB_ERROR,
                                         ORV_SOCK_CB_CONNECT};
    for (orv_uint32_t k : kinds) {
        orv_status_t st = orv_sock_sys_set_callback(&sh->sock, nullptr, nullptr, nullptr, k | ORV_SOCK_CB_WAIT);
        if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK) {
            ORV_IPS_LOG_FAILURE("nexus target close", st);
            return false;
        }
    }
    (void)orv_ips_nexus_socket_del(sh);
    orv_status_t st = orv_sock_sys_socket_destroy(&sh->sock);
    orv_ips_mem_socket_put(sh);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("nexus target close", st);
        return false;
    }
    return true;
}

} // namespace

void orv_ips_nexus_target_close(void)
{
    orv_ips_nexus_abort_all_sessions(ORV_IPS_E_TARGET_CLOSED);
    for (orv_ips_socket_holder_t *sh; (sh = listener_take(true, nullptr)) != nullptr;)
        if (!orv_ips_nexus_listener_close(sh))
            return;
}

void orv_ips_nexus_target_close_owned(void *owner)
{
    for (orv_ips_socket_holder_t *sh; (sh = listener_take(false, owner)) != nullptr;)
        if (!orv_ips_nexus_listener_close(sh))
            break;
    orv_ips_nexus_abort_owned_sessions(owner, ORV_IPS_E_TARGET_CLOSED);
}

orv_status_t orv_ips_nexus_target_owner(orv_ips_session_id_t sid, void **owner)
{
    *owner = nullptr;
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_ref(&orv_ips_ctx.nexus.session_table, &ref);
    if (st != ORV_OK)
        return orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_SESSION);
    /* Set before the session entered the table and never changed. */
    *owner = ((orv_ips_session_ctx_t *)ref.ptr)->target_owner;
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
    return ORV_OK;
}

void orv_ips_nexus_abort_owned_sessions(void *owner, orv_status_t code)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_uint32_t count = 0;
    orv_ips_idref_t *list = nullptr;
    orv_status_t st = orv_ips_idref_list(tab, &count, &list);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "nexus abort owned sessions: failed to list sessions ~E\n", st);
        return;
    }
    for (orv_uint32_t i = 0; i < count; i++) {
        void *o = nullptr;
        if (orv_ips_nexus_target_owner(list[i].id_s, &o) == ORV_OK && o == owner)
            orv_ips_nexus_session_abort_logged(list[i].id_s, code, "nexus abort owned sessions");
    }
    orv_ips_idref_list_put(tab, count, list);
}

orv_status_t orv_ips_nexus_connection_accept(orv_socket_t *lsock, void *owner)
{
    static const char label[] = "nexus connection accept";
    orv_ips_stat_count(&orv_ips_stat_repository.connections_open);
    orv_ips_session_ctx_t *s =
        (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (s == nullptr) {
        ORV_IPS_LOG_FAILURE(label, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    orv_ips_socket_holder_t *sh = nullptr;
    orv_ips_tx_sched_ctrl_t *ctrl = nullptr;
    orv_ips_tsid_t tsid = 0;
    orv_net_addr_t listen_addr, peer, local;
    int stage = 0;
    orv_status_t st = orv_ips_mem_socket_get(&sh);
    if (st != ORV_OK)
        goto undo;
    sh->sock = -1;
    sh->sid = 0;
    sh->owner = nullptr;
    stage = 1;
    if ((st = orv_ips_nexus_session_create(s, ORV_IPS_DEVICE_TARGET)) != ORV_OK)
        goto undo;
    s->target_owner = owner;
    stage = 2;
    if ((st = orv_sock_sys_getname(lsock, &listen_addr, ORV_FALSE)) != ORV_OK)
        goto undo;
    if ((st = orv_sock_sys_accept(lsock, &sh->sock, &peer)) != ORV_OK)
        goto undo;
    orv_ips_stat_count(&orv_ips_stat_repository.connections_accepted);
    stage = 3;
    {
        orv_ips_sock_options_t opts;
        if ((st = orv_ips_sock_default_options(&sh->sock, &opts)) != ORV_OK ||
            (st = orv_ips_nexus_nonblocking(&sh->sock)) != ORV_OK)
            goto undo;
    }
    if ((st = orv_ips_nexus_tsid_get(&tsid)) != ORV_OK)
        goto undo;
    s->tsid = tsid;
    stage = 4;
    if ((st = orv_ips_nexus_connection_add(s, tsid, &peer, sh, nullptr)) != ORV_OK)
        goto undo;
    stage = 5;
    if ((st = orv_sock_sys_getname(&sh->sock, &local, ORV_FALSE)) != ORV_OK)
        goto undo;
    if ((ctrl = (orv_ips_tx_sched_ctrl_t *)orv_malloc(sizeof(*ctrl), ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
        st = ORV_E_NOMEM;
        goto undo;
    }
    if ((st = orv_ips_tx_sched_ctrl_ctx_init(ctrl)) != ORV_OK) {
        orv_free(ctrl, sizeof(*ctrl), ORV_MEM_POOL_ID__ORV_MAIN);
        ctrl = nullptr;
        goto undo;
    }
    s->connection.tx_sched_ctrl = ctrl;
    orv_ips_idref_init(&s->connection.sidref, ORV_IPS_IDREF_TYPE_SESSION, tsid, 0, nullptr);
    s->connection.state = ORV_IPS_NEXUS_CONN_STATE_CONNECTED;
    s->connection.listen_addr = listen_addr;
    s->state = ORV_IPS_SESSION_CONNECTED;
    sh->sid = tsid;
    /* From here the session record owns the socket, holder and scheduler. */
    stage = 6;
    (void)orv_ips_nexus_socket_add(sh);
    if ((st = orv_ips_idref_insert(&orv_ips_ctx.nexus.session_table, ORV_IPS_IDREF_TYPE_SESSION, tsid, 0, s,
                                   ORV_FALSE)) != ORV_OK)
        goto undo;
    stage = 7;
    if ((st = orv_sock_sys_set_callback(&sh->sock, orv_ips_worker_target_sock_error_callback, sh, nullptr,
                                        ORV_SOCK_CB_ERROR)) != ORV_OK ||
        (st = orv_sock_sys_set_callback(&sh->sock, orv_ips_worker_target_sock_read_callback, sh, nullptr,
                                        ORV_SOCK_CB_READ | ORV_SOCK_CB_STAY)) != ORV_OK)
        goto undo;
    return ORV_OK;

undo:
    ORV_IPS_LOG_FAILURE(label, st);
    if (stage >= 7) {
        /* The removal (and the last reference) releases all the rest. */
        orv_ips_idref_t ref;
        orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, tsid, 0, nullptr);
        orv_status_t rst = orv_ips_nexus_connection_remove(&ref, ORV_FALSE);
        if (rst != ORV_OK && rst != ORV_E_IN_PROGRESS)
            orv_ips_log_error_internal(5, "nexus connection accept, nexus connection remove,~E\n", rst);
        if (ref.ptr != nullptr)
            orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
        return st;
    }
    if (stage >= 6) {
        /* Not in the table: the session's destruction frees the rest. */
        orv_ips_nexus_session_destroy(s);
        orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    if (ctrl != nullptr) {
        orv_ips_tx_sched_ctrl_ctx_shutdown(ctrl);
        orv_free(ctrl, sizeof(*ctrl), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    if (stage >= 4) {
        /* The session's end returns the TSID below. */
        s->connection.sock_holder = nullptr;
    }
    if (stage >= 3) {
        orv_status_t dst = orv_sock_sys_socket_destroy(&sh->sock);
        if (dst != ORV_OK)
            orv_ips_log_error_internal(5, "nexus connection accept, could not destroy socket, ~E\n", dst);
    }
    if (stage >= 2) {
        if (stage < 4)
            s->tsid = 0; /* none taken yet: nothing to return */
        orv_ips_nexus_session_destroy(s);
    }
    orv_free(s, sizeof(*s), ORV_MEM_POOL_ID__ORV_MAIN);
    if (sh != nullptr)
        orv_ips_mem_socket_put(sh);
    return st;
}
