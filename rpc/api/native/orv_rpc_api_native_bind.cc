/*
 * Client bindings of the native transport: one TCP connection per binding,
 * made by trying the binding's addresses in order, synchronously or
 * asynchronously, under an optional absolute deadline that bounds the whole
 * bind; cancellation of a bind in progress; the stuck-write sweep of client
 * connections; and the unbind of client and server bindings.
 *
 * Invariants:
 * - Everything runs under the RPC lock, taken here or by the caller; it is
 *   released only while a synchronous binder sleeps, around the destruction
 *   of a socket, and before a bind callback runs.
 * - Exactly one completion ends each connect attempt: the socket's connect
 *   callback, the deadline or a cancel. The claims that decide it (native
 *   flags 4 and 16) are cleared before every attempt, so the deadline and a
 *   cancel stay able to end a bind that moved on to a later address.
 * - A record that a socket callback or the deadline may still reach is
 *   destroyed on a dispatch thread, never inline; a deadline timeout is
 *   cancelled there, without the RPC lock, since its procedure takes it.
 */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_sys.h"
#include "net/orv_sock.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/api/orv_rpc_status.h"

namespace {

constexpr orv_status_t kRpcBindingDestroyed = 2014;
// Ends a bind for good: neither the asynchronous retry nor the loop of the synchronous binder
// moves on to another address after it.
constexpr orv_status_t kRpcCancelled = 2020;
constexpr orv_status_t kRpcCantCancel = 2026;
// Replaces the socket layer's status for exhausted local ports, so that callers of a bind see an
// RPC status.
constexpr orv_status_t kRpcBindResource = 2301;
constexpr orv_uint32_t kBacklog = ORV_RPC_NATIVE_LISTEN_BACKLOG;
/* A client connection whose queued write made no progress for longer than
 * this is closed by the sweep. */
constexpr orv_uint32_t kStuckWriteSecs = 120;
/* Option 12 of the socket layer: refused on this platform, asked for
 * anyway so that a platform which has it keeps ports out of the way. */
constexpr orv_uint32_t kOptPortRangeHigh = 12;

orv_rpc_native_sys_t *native_sys_of(orv_rpc_binding_t *binding)
{
    return (orv_rpc_native_sys_t *)binding->subsystem->sys_specific;
}

// Null once the binding was torn down or unbound, since both clear sys_specific while the binding
// itself may live on. Code that can meet such a binding has to test the result.
orv_rpc_native_binding_t *native_of(orv_rpc_binding_t *binding)
{
    return (orv_rpc_native_binding_t *)binding->sys_specific;
}

/* The binding table is keyed by id_num, which is also the hash value. */
void binding_table_insert(orv_rpc_native_sys_t *nsys, orv_rpc_binding_t *binding)
{
    orv_hash_insert(nsys->ht, binding->id_num, binding, 0);
}

orv_status_t binding_table_remove(orv_rpc_native_sys_t *nsys, orv_rpc_binding_t *binding)
{
    return orv_hash_delete(nsys->ht, binding->id_num, binding, 0);
}

// The id serves as key and hash at once, as in the insert. On failure *binding_out is set to null,
// so it never keeps a stale pointer.
orv_status_t binding_table_lookup(orv_rpc_native_sys_t *nsys, orv_uint32_t id, orv_rpc_binding_t **binding_out)
{
    void *item = nullptr;
    orv_status_t rc = orv_hash_query(nsys->ht, &id, id, 0, &item);
    *binding_out = rc == ORV_OK ? (orv_rpc_binding_t *)item : nullptr;
    return rc;
}

// Counts work still outstanding: one for a client bind, held until its record is freed, and one
// for a queued cancel, held until the dispatched procedure has run. Each get needs exactly one
// put, on the error paths too.
void orv_rpc_native_continuation_get(void)
{
    orv_rpc_native_global_continuation_count.fetch_add(1);
}

void orv_rpc_native_continuation_put(void)
{
    orv_rpc_native_global_continuation_count.fetch_sub(1);
}

// Prepares the connection state for a new attempt. The write queue pointers are dropped without
// completing or freeing what they lead to, so this may run only while nothing is queued. The
// socket is left alone and has to be dealt with by the caller.
void orv_rpc_native_conn_reset(orv_rpc_native_conn_t *conn)
{
    conn->cleaned = ORV_FALSE;
    std::atomic_ref<orv_uint32_t>(conn->writing).store(0);
    std::atomic_ref<orv_uint32_t>(conn->rd_gen).store(0);
    conn->read_may_park = false;
    conn->send_gen = 0;
    conn->park_gen = 0;
    conn->wqh = nullptr;
    conn->wqt = nullptr;
    memset(&conn->rdstate, 0, sizeof(conn->rdstate));
    memset(&conn->last_write, 0, sizeof(conn->last_write));
}

/* Destroys a socket handed back by a reset or set aside by a failed
 * connect; RPC lock not held. */
void orv_rpc_native_destroy_sock(orv_socket_t *sock, const char *msg)
{
    // A socket of -1 is accepted and ignored, so callers can pass a variable that was never
    // filled. It is set to -1 even when the destroy fails, which rules out a second attempt on the
    // same descriptor.
    if (*sock == -1)
        return;
    orv_status_t rc = orv_sock_sys_socket_destroy(sock);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, msg, rc);
    *sock = -1;
}


void orv_rpc_native_debug(const char *fmt, ...)
{
    // Bit 3 of the level switches this output on: level 8 or 12 prints, level 7 does not.
    if ((orv_rpc_native_debug_level & 8) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    orv_vlog(ORV_LOG_DEBUG, 0, fmt, ap);
    va_end(ap);
}

/* Takes the record out of its binding and queues its destruction (socket
 * and deadline included) on a dispatch thread. */
void orv_rpc_native_queue_destroy(orv_rpc_native_binding_t *nb, orv_socket_t sock, orv_bool_t is_cl)
{
    // The fields are filled before the dispatch because the other thread may start at once. The
    // dispatch data is part of the record itself. From here on the record belongs to the
    // dispatched procedure, which frees it, so callers must be finished with it.
    nb->disp.sock = sock;
    nb->disp.is_cl = is_cl;
    orv_sock_alt_dispatch_noalloc(&nb->disp.alt_data, orv_rpc_native_unbind_alt_disp, nb, nullptr);
}

void orv_rpc_native_addr_list_drop(orv_rpc_native_binding_t *nb)
{
    if (nb->u.live.addr_list != nullptr)
        orv_net_addr_list_free(nb->u.live.addr_list);
    // Both pointers are cleared together, as last_addr_tried points into the list just freed. That
    // also makes a second call harmless.
    nb->u.live.addr_list = nullptr;
    nb->u.live.last_addr_tried = nullptr;
}

} // namespace


/* ---- socket options ------------------------------------------------------ */

orv_status_t orv_rpc_native_setsockopts(orv_socket_t *sock_p, orv_bool_t server, orv_uint32_t flags)
{
    struct step {
        orv_uint32_t opt;
        orv_bool_t tolerate_refusal;
        orv_bool_t linger_off;
    };
    // Six slots are exactly the largest case: two common options, one for the port or address
    // reuse, keepalive, linger and high priority. A further option needs a larger array.
    step steps[6];
    orv_uint32_t n = 0;
    steps[n++] = {ORV_SOCK_OPT_NONBLOCKING, ORV_FALSE, ORV_FALSE};
    steps[n++] = {ORV_SOCK_OPT_NODELAY, ORV_FALSE, ORV_FALSE};
    // One of the three port options is chosen. A server must get address reuse, while the two
    // client choices are wishes that the platform may refuse.
    if (server)
        steps[n++] = {ORV_SOCK_OPT_REUSEADDR, ORV_FALSE, ORV_FALSE};
    else if (flags & ORV_RPC_BIND_FLAG_RESTRICTED_PORT)
        steps[n++] = {ORV_SOCK_OPT_RESTRICTED_PORT, ORV_TRUE, ORV_FALSE};
    else
        steps[n++] = {kOptPortRangeHigh, ORV_TRUE, ORV_FALSE};
    steps[n++] = {ORV_SOCK_OPT_KEEPALIVE, ORV_FALSE, ORV_FALSE};
    steps[n++] = {ORV_SOCK_OPT_LINGER, ORV_FALSE, ORV_TRUE};
    if (flags & ORV_RPC_BIND_FLAG_HIGHPRI)
        steps[n++] = {ORV_SOCK_OPT_HIGHPRIORITY, ORV_TRUE, ORV_FALSE};

    for (orv_uint32_t i = 0; i < n; i++) {
        orv_sock_optval_t v;
        memset(&v, 0, sizeof(v));
        if (steps[i].linger_off) {
            v.linger.l_onoff = 0;
            v.linger.l_linger = 0;
        } else {
            v.nonblocking = 1; /* every flag option shares the first word */
        }
        orv_status_t rc = orv_sock_sys_setsockopt(sock_p, steps[i].opt, &v);
        // Only a refusal of the option itself is passed over, and only where the step allows it.
        // Another error, even on a tolerated option, fails the whole setup.
        if (rc == ORV_E_SOCK_OPTION && steps[i].tolerate_refusal)
            continue;
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to set socket options: ~E\n", rc);
            return rc;
        }
    }
    return ORV_OK;
}

void orv_rpc_native_set_local_port(orv_rpc_native_conn_t *conn)
{
    orv_net_addr_t local;
    memset(&local, 0, sizeof(local));
    // A port of 0 means that the local name could not be read; the connection is kept all the
    // same.
    if (orv_sock_sys_getname(&conn->data_sock, &local, ORV_FALSE) == ORV_OK)
        conn->local_port = orv_net_addr_get_port_host_order(&local);
    else
        conn->local_port = 0;
}

/* ---- one attempt ----------------------------------------------------------- */

orv_status_t orv_rpc_native_try_cl_bind(orv_rpc_binding_t *binding, orv_net_addr_list_t *nal, orv_uint32_t flags,
                                        orv_rpc_bind_callback_t cbfunc, void *cbarg1, void *cbarg2)
{
    // Makes one attempt, with the RPC lock held. ORV_OK means connected at once, with no callbacks
    // installed yet; ORV_E_IN_PROGRESS means that a completion will follow. With other results the
    // socket is already destroyed and data_sock is -1, so the caller can go straight to the next
    // address.
    orv_rpc_native_binding_t *nb = native_of(binding);
    orv_rpc_native_cl_binding_t *cl = &nb->u.live.binding.cl;
    orv_rpc_native_conn_t *conn = &cl->conn;

    orv_rpc_native_debug("Trying client bind to ~N\n", &nal->addr);
    /* A new attempt: whichever completion ends it is decided afresh. */
    nb->u.live.flags &= ~(ORV_RPC_NATIVE_BINDING_ERR_CLAIMED | ORV_RPC_NATIVE_BINDING_CONN_CLAIMED);

    orv_status_t rc = orv_sock_sys_socket_create(nal->addr.type, &conn->data_sock);
    if (rc != ORV_OK) {
        conn->data_sock = -1;
        return rc == ORV_E_SOCK_NO_LOCAL_PORTS ? kRpcBindResource : rc;
    }
    // Kept in the binding because a later retry starts from the connect completion, which no
    // longer has the caller's flags.
    if (flags & ORV_RPC_BIND_FLAG_HIGHPRI)
        cl->flags |= ORV_RPC_NATIVE_CL_HIGHPRI;

    rc = orv_rpc_native_setsockopts(&conn->data_sock, ORV_FALSE, flags);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "rpc: unable to set socket options on new client sock: ~E\n", rc);
    } else {
        conn->addr = nal->addr;
        // Recorded before the connect starts, since the completion continues with the entry after
        // this one.
        nb->u.live.last_addr_tried = nal;
        orv_net_addr_t any;
        memset(&any, 0, sizeof(any));
        any.type = nal->addr.type;
        // The local address is zero except for its type, so the system picks address and port,
        // within what the port option set above permits.
        rc = orv_sock_sys_bind(&conn->data_sock, &any, kBacklog);
        if (rc == ORV_OK)
            rc = orv_sock_sys_connect(&conn->data_sock, &nal->addr);
        if (rc == ORV_OK) {
            orv_rpc_native_set_local_port(conn);
            return ORV_OK;
        }
        if (rc == ORV_E_IN_PROGRESS) {
            // The completion takes the callback from this holder, so it is filled before the
            // socket callback is armed. A null cbfunc marks a synchronous bind, whose completion
            // wakes the sleeping binder instead.
            cl->holder.cbfunc = cbfunc;
            cl->holder.cbarg1 = cbarg1;
            cl->holder.cbarg2 = cbarg2;
            orv_rpc_native_sys_t *nsys = native_sys_of(binding);
            // The callback gets the id and not the binding pointer: the binding may be gone when
            // it fires, and a lookup by id then fails cleanly where a pointer would dangle.
            rc = orv_sock_sys_set_callback(&conn->data_sock, orv_rpc_native_connect_cbfunc,
                                           (void *)(uintptr_t)binding->id_num, nsys,
                                           ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT);
            if (rc == ORV_OK) {
                // A zero timeout_abs means that no deadline was asked for. The time is absolute
                // and not recomputed, so a retry on a later address arms the same deadline again.
                if (cl->timeout_abs.ts_sec != 0 || cl->timeout_abs.ts_nsec != 0) {
                    orv_timespec_t zero = {0, 0};
                    orv_timeout_add(
                        orv_rpc_native_cl_bind_to_proc,
                        (void *)(uintptr_t)binding->id_num, nsys, cl->timeout_abs, zero, ORV_TIMEOUT_FLAG_ABSOLUTE,
                        &cl->timeout_handle);
                    cl->timeout_active = ORV_TRUE;
                }
                return ORV_E_IN_PROGRESS;
            }
        }
    }

    if (rc == ORV_E_SOCK_NO_LOCAL_PORTS)
        rc = kRpcBindResource;
    // Failures of the options, the bind, the connect and the callback setup all meet here, so that
    // no path leaves a half-prepared socket in the binding.
    orv_status_t drc = orv_sock_sys_socket_destroy(&conn->data_sock);
    if (drc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "rpc: unable to destroy socket after failed bind: ~E, ~F\n", drc);
    conn->data_sock = -1;
    return rc;
}

/* ---- after a connect --------------------------------------------------- */

orv_status_t orv_rpc_native_cl_socket_setup(orv_rpc_binding_t *binding)
{
    // Installs the lasting read and error callbacks, again by id. If either cannot be set the
    // status is returned with the socket still open, and the caller takes the binding down.
    orv_rpc_native_conn_t *conn = &native_of(binding)->u.live.binding.cl.conn;
    void *id = (void *)(uintptr_t)binding->id_num;
    orv_rpc_native_sys_t *nsys = native_sys_of(binding);
    orv_status_t rc = orv_sock_sys_set_callback(&conn->data_sock, orv_rpc_native_cl_read_callback, id, nsys,
                                                ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "rpc: could not set R callback on newly connected client socket: ~E\n", rc);
        return rc;
    }
    rc = orv_sock_sys_set_callback(&conn->data_sock, orv_rpc_native_cl_error_callback, id, nsys,
                                   ORV_SOCK_CB_ERROR | ORV_SOCK_CB_WAIT);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "rpc: could not set E callback on newly connected client socket: ~E\n", rc);
        return rc;
    }
    /* Only for messages and the heartbeat's priority: not fatal. */
    orv_status_t prc = orv_sock_sys_getname(&conn->data_sock, &binding->peeraddr, ORV_TRUE);
    if (prc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: could not get socket peer address: ~E\n", prc);
    return ORV_OK;
}

void orv_rpc_native_reset_binding_for_retry(orv_rpc_native_binding_t *nb, orv_socket_t *sock_to_destroy)
{
    static const char fn[] = "orv_rpc_native_reset_binding_for_retry";
    *sock_to_destroy = -1;
    if ((nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) == 0) {
        orv_log(ORV_LOG_ERR, 0, "%s: invalid args, binding not reset\n", fn);
        return;
    }
    orv_rpc_native_cl_binding_t *cl = &nb->u.live.binding.cl;
    orv_rpc_native_conn_t *conn = &cl->conn;
    if (conn->data_sock != -1) {
        // The connect callback is taken off first, so that the old socket cannot complete the
        // attempt that follows. ORV_E_SOCK_WOULD_BLOCK is accepted without a message.
        orv_status_t rc = orv_sock_sys_set_callback(&conn->data_sock, nullptr, nullptr, nullptr, ORV_SOCK_CB_CONNECT);
        if (rc != ORV_OK && rc != ORV_E_SOCK_WOULD_BLOCK)
            orv_log(ORV_LOG_ERR, 0, "%s: unable to clear C cb on ~d after failed bind: ~E\n", fn, (int)conn->data_sock,
                    rc);
        *sock_to_destroy = conn->data_sock;
        // Only deprecated here, since destroying it requires the RPC lock to be released. The
        // caller gets the descriptor through sock_to_destroy and destroys it after unlocking.
        rc = orv_sock_sys_deprecate(&conn->data_sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_ERR, 0, "%s: unable to deprecate socket ~d after failed bind: ~E\n", fn,
                    conn->data_sock, rc);
        conn->data_sock = -1;
    }
    orv_rpc_native_conn_reset(conn);
    // A FAILED flag left over would end the synchronous binder's next wait at once. The cancel
    // flag is kept on purpose of the logic in the completion: a cancel requested during one
    // attempt still decides the next.
    cl->flags &= ~(ORV_RPC_NATIVE_CL_CONNECTED | ORV_RPC_NATIVE_CL_FAILED);
}

// Takes apart an asynchronous bind that failed, with the RPC lock held. Once the id is out of the
// table, late completions are refused by their lookup. The record is handed to a dispatch thread
// at the end, so the caller must not use it afterwards.
void orv_rpc_native_binding_teardown(orv_rpc_binding_t *binding)
{
    orv_rpc_native_binding_t *nb = native_of(binding);
    orv_rpc_native_sys_t *nsys = native_sys_of(binding);
    binding->sys_specific = nullptr;
    orv_status_t rc = binding_table_remove(nsys, binding);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: unable to delete binding from hash after failed bind: ~E\n", rc);
    orv_rpc_native_addr_list_drop(nb);
    orv_cond_destroy(&nb->u.live.binding.cl.connect_cond);
    orv_socket_t sock = nb->u.live.binding.cl.conn.data_sock;
    if (sock != -1) {
        rc = orv_sock_sys_deprecate(&sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to deprecate socket after failed bind request: ~E\n", rc);
    }
    /* Even without a socket the deadline's procedure may be waiting for
     * the RPC lock: its cancel must not be waited for here. */
    orv_rpc_native_queue_destroy(nb, sock, ORV_TRUE);
}

/* ---- the connect completion ------------------------------------------------ */

void orv_rpc_native_connect_cbfunc(orv_socket_t *sock_p, void *cbarg1, void *cbarg2, orv_uint32_t type,
                                   orv_status_t connect_rc)
{
    (void)type;
    // Shared by three sources: the socket passes its own descriptor, while the deadline and a
    // cancel pass a null sock_p. That difference decides whether a socket lock has to be released
    // and whether a further address may be tried.
    orv_uint32_t id = (orv_uint32_t)(uintptr_t)cbarg1;
    orv_rpc_native_sys_t *nsys = (orv_rpc_native_sys_t *)cbarg2;
    const bool from_socket = sock_p != nullptr;

    orv_rpc_lock();
    orv_rpc_native_debug("Async connection completed with rc ~E\n", connect_rc);
    orv_rpc_binding_t *binding = nullptr;
    // A refusal means that this completion has no bind left to end. It then touches nothing of the
    // binding and only gives back the socket lock, which the socket's own call holds.
    orv_status_t rc = orv_rpc_native_subsys_check_exist_cl_bind(nsys, id, !from_socket, &binding);
    if (rc != ORV_OK) {
        if (from_socket)
            orv_sock_sys_socket_release(sock_p, ORV_SOCK_CB_CONNECT);
        orv_rpc_unlock();
        return;
    }
    orv_rpc_native_binding_t *nb = native_of(binding);
    orv_rpc_native_cl_binding_t *cl = &nb->u.live.binding.cl;
    orv_rpc_native_conn_t *conn = &cl->conn;
    nb->u.live.n_in_dispatch--;

    if (conn->data_sock != -1) {
        /* 9110: the socket's own completion holds the lock; it is refused
         * by the lookup and clears nothing. */
        rc = orv_sock_sys_set_callback(&conn->data_sock, nullptr, nullptr, nullptr,
                                       ORV_SOCK_CB_CONNECT | (from_socket ? ORV_SOCK_CB_HAVE_LOCK : 0u));
        if (rc != ORV_OK && rc != ORV_E_SOCK_WOULD_BLOCK)
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to clear connect callback\n");
    }

    // Copied because a retry writes the holder again and a teardown gives the record away, while
    // the callback runs after both and without the lock.
    orv_rpc_native_cbholder_t holder = cl->holder;
    // A requested cancel overrides the reported result, even a successful connect: connect_rc
    // ORV_OK with the cancel flag set becomes kRpcCancelled and the socket is closed.
    orv_status_t outcome = (cl->flags & ORV_RPC_NATIVE_CL_CANCEL) ? kRpcCancelled : connect_rc;
    cl->connect_rc = outcome;
    if (outcome != ORV_OK && conn->data_sock != -1) {
        rc = orv_sock_sys_deprecate(&conn->data_sock);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to deprecate a sock after failed conn: ~E\n", rc);
    } else if (outcome == ORV_OK) {
        orv_rpc_native_set_local_port(conn);
    }

    if (from_socket) {
        rc = orv_sock_sys_socket_release(sock_p, ORV_SOCK_CB_CONNECT);
        if (rc != ORV_OK && rc != ORV_E_SOCK_SPURIOUS_RELEASE)
            orv_log(ORV_LOG_NOTICE, 0, "rpc(native): could not release socket lock: ~E\n", rc);
    }
    if (cl->timeout_active) {
        // The variant that does not wait is needed, because the deadline's procedure may at this
        // moment be blocked on the RPC lock held here. The waiting cancel comes later, just before
        // the record is freed.
        orv_timeout_cancel_noblock(&cl->timeout_handle);
        cl->timeout_active = ORV_FALSE;
    }

    /* Only a failure the socket reported moves on to the next address. */
    orv_socket_t handed_back = -1;
    // A deadline or a cancel ends the bind as a whole, so neither goes on to another address. A
    // synchronous bind is left out as well, since its binder walks the list in its own loop.
    if (outcome != ORV_OK && from_socket && outcome != kRpcCancelled && holder.cbfunc != nullptr &&
        nb->u.live.last_addr_tried != nullptr && nb->u.live.last_addr_tried->next != nullptr) {
        orv_rpc_native_reset_binding_for_retry(nb, &handed_back);
        orv_uint32_t retry_flags = (cl->flags & ORV_RPC_NATIVE_CL_HIGHPRI) ? ORV_RPC_BIND_FLAG_HIGHPRI : 0u;
        for (orv_net_addr_list_t *nal = nb->u.live.last_addr_tried->next; nal != nullptr; nal = nal->next) {
            outcome = orv_rpc_native_try_cl_bind(binding, nal, retry_flags, holder.cbfunc, holder.cbarg1,
                                                 holder.cbarg2);
            // A new attempt is under way and a new completion owns the binding. After the unlock
            // only the local handed_back may be used, as the record may already be gone.
            if (outcome == ORV_E_IN_PROGRESS) {
                orv_rpc_unlock();
                orv_rpc_native_destroy_sock(&handed_back, "unable to destroy socket after binding reset: ~E, ~F\n");
                return;
            }
            if (outcome == ORV_OK)
                break;
        }
        cl->connect_rc = outcome;
    }

    // Only for the asynchronous case: the synchronous binder still holds a pointer into the list
    // for its loop and drops the list itself.
    if (holder.cbfunc != nullptr)
        orv_rpc_native_addr_list_drop(nb);
    if (outcome == ORV_OK) {
        outcome = orv_rpc_native_cl_socket_setup(binding);
        cl->connect_rc = outcome;
    }

    if (holder.cbfunc != nullptr) {
        if (outcome == ORV_OK) {
            cl->flags |= ORV_RPC_NATIVE_CL_CONNECTED;
            // The security steps run before the user hears of the connection. If one fails, the
            // bind counts as failed although the socket is connected, and the code falls through
            // to the teardown.
            outcome = orv_rpc_sec_cl_nego_prot(binding);
            if (outcome == ORV_OK)
                outcome = orv_rpc_sec_opset_registration(binding->subsystem, binding);
            if (outcome == ORV_OK) {
                orv_rpc_unlock();
                orv_rpc_native_destroy_sock(&handed_back, "unable to destroy socket after binding reset: ~E, ~F\n");
                holder.cbfunc(binding, holder.cbarg1, holder.cbarg2, ORV_OK);
                return;
            }
        }
        // The teardown still reads the subsystem and the id from the binding, so it has to precede
        // the release of the binding's resources.
        orv_rpc_native_binding_teardown(binding);
        orv_rpc_release_binding_resources(binding);
        orv_rpc_unlock();
        orv_rpc_native_destroy_sock(&handed_back, "unable to destroy socket after binding reset: ~E, ~F\n");
        // On failure the callback receives a null binding, because the binding was taken down just
        // before. The callback arguments come from the local copy.
        holder.cbfunc(nullptr, holder.cbarg1, holder.cbarg2, outcome);
        return;
    }

    orv_socket_t set_aside = -1;
    if (outcome != ORV_OK && conn->data_sock != -1) {
        rc = orv_sock_sys_deprecate(&conn->data_sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_ERR, 0, "rpc: unable to deprecate socket after failed bind: ~E\n", rc);
        // The socket moves into a local before the binder is woken. The binder then finds
        // data_sock at -1, and its reset has nothing left to hand back, so the descriptor is
        // destroyed once.
        set_aside = conn->data_sock;
        conn->data_sock = -1;
    }
    // The binder tests these flags under the same mutex, so the signal cannot fall between its
    // test and its wait. After the unlocks below the binder may free the record, and only locals
    // are used from there on.
    orv_mutex_lock(&orv_rpc_blocker);
    cl->flags |= outcome == ORV_OK ? ORV_RPC_NATIVE_CL_CONNECTED : ORV_RPC_NATIVE_CL_FAILED;
    orv_cond_signal(&cl->connect_cond);
    orv_mutex_unlock(&orv_rpc_blocker);
    orv_rpc_unlock();
    orv_rpc_native_destroy_sock(&set_aside, "rpc: unable to destroy socket after failed bind: ~E, ~F\n");
    orv_rpc_native_destroy_sock(&handed_back, "unable to destroy socket after binding reset: ~E, ~F\n");
}

void orv_rpc_native_cl_bind_to_proc(orv_timeout_t *tm, void *cbarg1, void *cbarg2)
{
    (void)tm;
    // The null socket marks this as a completion from outside the socket, so no socket lock is
    // released and no further address is tried.
    orv_rpc_native_connect_cbfunc(nullptr, cbarg1, cbarg2, ORV_SOCK_CB_CONNECT, ORV_RPC_E_TIMEOUT);
}

// Runs on a dispatch thread, where the completion can take the RPC lock that the canceller was
// holding. The put matches the get made when the cancel was queued.
void orv_rpc_native_cl_bind_cancel_alt_disp(void *bind_h, void *nsys)
{
    orv_rpc_native_connect_cbfunc(nullptr, bind_h, nsys, ORV_SOCK_CB_CONNECT, kRpcCancelled);
    orv_rpc_native_continuation_put();
}

/* ---- bind and cancel --------------------------------------------------------- */

orv_status_t orv_rpc_native_cl_bind(orv_rpc_sys_t *sys, orv_rpc_address_t *addr, orv_uint32_t flags,
                                    orv_rpc_bind_callback_t cbfunc, void *cbarg1, void *cbarg2,
                                    const orv_timespec_t *timeout, void **bind_h, orv_rpc_binding_t *h)
{
    orv_rpc_lock();
    if (orv_rpc_shutdown_flag) {
        orv_rpc_unlock();
        return ORV_RPC_E_QUICK_SHUTDOWN;
    }
    orv_rpc_native_continuation_get();
    auto *nb = (orv_rpc_native_binding_t *)orv_malloc_zero(sizeof(orv_rpc_native_binding_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (nb == nullptr) {
        orv_rpc_unlock();
        orv_rpc_native_continuation_put();
        return ORV_E_NOMEM;
    }
    orv_rpc_native_sys_t *nsys = (orv_rpc_native_sys_t *)sys->sys_specific;
    orv_rpc_native_cl_binding_t *cl = &nb->u.live.binding.cl;
    orv_rpc_native_conn_t *conn = &cl->conn;
    h->sys_specific = nb;
    nb->u.live.flags = ORV_RPC_NATIVE_BINDING_CLIENT;
    nb->u.live.n_in_dispatch = 0;
    cl->flags = 0;
    cl->refused_pending = false;
    conn->data_sock = -1;
    // Done ahead of the first step that can fail with the record allocated, since the common
    // failure path cancels and uninitialises the handle even when no deadline was added.
    orv_timeout_elem_init(&cl->timeout_handle);
    _orv_cond_init(&cl->connect_cond, "&cl_binding->connect_cond", ORV_FILE_LINE);
    orv_status_t rc = ORV_OK;
    // The binding keeps its own copy of the addresses, as asynchronous retries use them after this
    // call has returned. A null address leaves the list empty, the loop below does not run and the
    // bind ends with ORV_E_INVAL.
    if (addr != nullptr && addr->data != nullptr)
        rc = orv_net_addr_list_copy(addr->data, &nb->u.live.addr_list);
    if (rc == ORV_OK) {
        // In the table before the first attempt, because completions and cancels find the binding
        // by its id. The handle given out in *bind_h is this id, not a pointer.
        binding_table_insert(nsys, h);
        if (bind_h != nullptr)
            *bind_h = (void *)(uintptr_t)h->id_num;

        orv_rpc_native_conn_reset(conn);
        memset(&cl->timeout_abs, 0, sizeof(cl->timeout_abs));
        cl->timeout_active = ORV_FALSE;
        if (timeout != nullptr) {
            // The relative timeout becomes one absolute time for the whole bind: started at 100 s
            // with a timeout of 5 s, it ends at 105 s. If the first address takes 3 s to fail, the
            // second has 2 s left.
            orv_timeout_gettime(&cl->timeout_abs);
            orv_timespec_add(&cl->timeout_abs, timeout);
        }

        /* Nothing to try is a caller's mistake, not a connection. */
        rc = ORV_E_INVAL;
        for (orv_net_addr_list_t *nal = nb->u.live.addr_list; nal != nullptr; nal = nal->next) {
            rc = orv_rpc_native_try_cl_bind(h, nal, flags, cbfunc, cbarg1, cbarg2);
            // The completion owns the record from now on. Nothing of it may be read after the
            // unlock, as the bind can finish and be taken down at once.
            if (rc == ORV_E_IN_PROGRESS && cbfunc != nullptr) {
                orv_rpc_unlock();
                return ORV_E_IN_PROGRESS;
            }
            if (rc == ORV_E_IN_PROGRESS) {
                // The RPC lock must be given up before sleeping, since the completion needs it to
                // get anywhere. The loop below tests the flags first, so a completion that ran
                // before the wait is not missed, and a spurious wakeup just waits again.
                orv_rpc_unlock();
                orv_mutex_lock(&orv_rpc_blocker);
                while ((cl->flags & (ORV_RPC_NATIVE_CL_CONNECTED | ORV_RPC_NATIVE_CL_FAILED)) == 0)
                    orv_cond_wait(&cl->connect_cond, &orv_rpc_blocker);
                orv_mutex_unlock(&orv_rpc_blocker);
                orv_rpc_lock();
                rc = cl->connect_rc;
                if (rc == ORV_OK) {
                    /* The completion has installed the callbacks. */
                    orv_rpc_native_addr_list_drop(nb);
                    orv_rpc_unlock();
                    return ORV_OK;
                }
                if (rc == kRpcCancelled || rc == ORV_RPC_E_TIMEOUT)
                    break;
                orv_socket_t handed_back = -1;
                // Clears the outcome of the failed attempt, so that the next address starts with a
                // fresh connection and a clean wait. If this was the last address, the loop ends
                // with rc holding this failure.
                orv_rpc_native_reset_binding_for_retry(nb, &handed_back);
                if (handed_back != -1) {
                    orv_rpc_unlock();
                    orv_rpc_native_destroy_sock(&handed_back,
                                                "unable to destroy socket after binding reset: ~E, ~F\n");
                    orv_rpc_lock();
                }
                continue;
            }
            if (rc == ORV_OK) {
                orv_rpc_native_debug("Sync success for cl bind to ~N\n", &nal->addr);
                // The list is freed here, so the loop cannot advance any more: a failed setup
                // below has to break out instead of trying another address. An immediate success
                // is told by the return value alone, and cbfunc is not called for it.
                orv_rpc_native_addr_list_drop(nb);
                rc = orv_rpc_native_cl_socket_setup(h);
                if (rc == ORV_OK) {
                    cl->flags |= ORV_RPC_NATIVE_CL_CONNECTED;
                    orv_rpc_unlock();
                    return ORV_OK;
                }
                break;
            }
            if (rc == kRpcCancelled || rc == ORV_RPC_E_TIMEOUT)
                break;
        }
        binding_table_remove(nsys, h);
    }

    /* Nothing connected. The record is out of the table, so neither the
     * deadline nor a late socket callback can reach it any more. */
    orv_rpc_native_addr_list_drop(nb);
    orv_cond_destroy(&cl->connect_cond);
    orv_socket_t sock = conn->data_sock;
    conn->data_sock = -1;
    h->sys_specific = nullptr;
    orv_rpc_unlock();
    orv_rpc_native_destroy_sock(&sock, "rpc: unable to destroy socket after failed bind: ~E, ~F\n");
    // This form of the cancel may wait for a running deadline procedure, which itself needs the
    // RPC lock, hence its place after the unlock. The record may be freed only once it has
    // returned.
    orv_timeout_cancel(&cl->timeout_handle);
    orv_timeout_elem_uninit(&cl->timeout_handle);
    orv_free(nb, sizeof(*nb), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_rpc_native_continuation_put();
    return rc;
}

// Does not end the bind itself: it marks the request and queues a completion, so ORV_OK means only
// that the cancel was accepted. The bind reports kRpcCancelled through its usual way, by callback
// or return value.
orv_status_t orv_rpc_native_cl_bind_cancel(orv_rpc_sys_t *sys, void *bind_h)
{
    static const char fn[] = "orv_rpc_native_cl_bind_cancel";
    orv_rpc_native_sys_t *nsys = (orv_rpc_native_sys_t *)sys->sys_specific;
    orv_rpc_lock();
    orv_rpc_binding_t *binding = nullptr;
    orv_status_t rc = binding_table_lookup(nsys, (orv_uint32_t)(uintptr_t)bind_h, &binding);
    if (rc != ORV_OK) {
        orv_rpc_unlock();
        orv_log(ORV_LOG_ERR, 0, "%s: bind request ~lu not found: ~E\n", fn, (unsigned long)(uintptr_t)bind_h, rc);
        return rc;
    }
    orv_rpc_native_binding_t *nb = native_of(binding);
    if (nb == nullptr || (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) == 0) {
        orv_rpc_unlock();
        return ORV_E_INVAL;
    }
    orv_rpc_native_cl_binding_t *cl = &nb->u.live.binding.cl;
    // A bind that has already reached its result can no longer be cancelled; the caller has to
    // unbind a connected binding instead.
    if (cl->flags & (ORV_RPC_NATIVE_CL_CONNECTED | ORV_RPC_NATIVE_CL_FAILED)) {
        orv_rpc_unlock();
        return kRpcCantCancel;
    }
    // Set before the dispatch and under the lock. If the socket's own completion gets in first, it
    // sees the flag and still reports the bind as cancelled.
    cl->flags |= ORV_RPC_NATIVE_CL_CANCEL;
    // Counted before the dispatch, because the procedure may run and do its put before this call
    // returns. A failed dispatch gives the count back.
    orv_rpc_native_continuation_get();
    rc = orv_sock_sys_alt_dispatch_full(nullptr, orv_rpc_native_cl_bind_cancel_alt_disp, bind_h, nsys, 0);
    if (rc != ORV_OK) {
        orv_rpc_native_continuation_put();
        orv_log(ORV_LOG_ERR, 0, "%s: alt dispatch failed, rc = ~E\n", fn, rc);
    }
    orv_rpc_unlock();
    return rc;
}

/* ---- closing --------------------------------------------------------------------- */

void orv_rpc_native_conn_wq_cleanup(orv_rpc_native_conn_t *conn)
{
    while (conn->wqh != nullptr) {
        orv_rpc_native_wq_t *wq = conn->wqh;
        // The element is unlinked before its callback runs, so the queue head no longer leads to
        // it. The callback is told kRpcBindingDestroyed, which lets the owner of the buffers let
        // go of them.
        conn->wqh = wq->next;
        wq->next = nullptr;
        wq->cbfunc(wq->iovec_ptr, wq->nelem, wq->cbarg1, wq->cbarg2, kRpcBindingDestroyed);
        // A short vector lives in the element itself and must not be freed; a separate one is
        // freed with the size computed from nelem. The element then goes back to its free list.
        if (wq->iovec_ptr != wq->def_iovec)
            orv_free(wq->iovec_ptr, (size_t)wq->nelem * sizeof(orv_sock_iovec_t), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_freelist_put(orv_rpc_native_wq_fl, wq);
    }
    conn->wqt = nullptr;
}

void orv_rpc_native_conn_cleanup(orv_rpc_native_conn_t *conn, orv_bool_t server)
{
    (void)server;
    // Makes the cleanup run once per connection, however many paths lead here. A connection reset
    // sets the flag back for a new attempt.
    if (conn->cleaned)
        return;
    conn->cleaned = ORV_TRUE;
    if (conn->data_sock != -1) {
        // The descriptor stays in data_sock, as the socket is only deprecated here; the unbind
        // picks it up later and queues its destruction.
        orv_status_t rc = orv_sock_sys_deprecate(&conn->data_sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_ERR, 0, "rpc: Unable to deprecate a data socket: ~E\n", rc);
    }
    orv_rpc_native_conn_wq_cleanup(conn);
    if (conn->rdstate.body_p != nullptr)
        orv_free(conn->rdstate.body_p, (size_t)conn->rdstate.body_len + ORV_RPC_NATIVE_HDR_SIZE,
                 ORV_MEM_POOL_ID__ORV_MAIN);
    conn->rdstate.body_p = nullptr;
    conn->rdstate.body_len = 0;
}

orv_status_t orv_rpc_native_cl_closeconn(orv_rpc_native_binding_t *nb, orv_rpc_native_conn_t *conn)
{
    orv_rpc_native_debug("closeconn on sock %d\n", conn->data_sock);
    // Closes the connection but leaves the binding in the table, so an unbind is still needed. The
    // FAILED flag and the signal also release a synchronous binder that may be waiting.
    orv_rpc_native_conn_cleanup(conn, ORV_FALSE);
    orv_mutex_lock(&orv_rpc_blocker);
    nb->u.live.binding.cl.flags |= ORV_RPC_NATIVE_CL_FAILED;
    orv_cond_signal(&nb->u.live.binding.cl.connect_cond);
    orv_mutex_unlock(&orv_rpc_blocker);
    return ORV_OK;
}

orv_status_t orv_rpc_native_cl_unbind(orv_rpc_binding_t *binding, orv_bool_t nocleanup)
{
    orv_rpc_native_binding_t *nb = native_of(binding);
    orv_rpc_native_debug("Client unbind\n");
    // The waiting calls are woken before the connection is cleaned up and the condition destroyed.
    // With nocleanup set, the socket and the queued writes are left as they are.
    orv_rpc_native_wakeup_cl_waiters(binding);
    if (!nocleanup)
        orv_rpc_native_conn_cleanup(&nb->u.live.binding.cl.conn, ORV_FALSE);
    orv_cond_destroy(&nb->u.live.binding.cl.connect_cond);
    return ORV_OK;
}

void orv_rpc_client_conn_sweep(void)
{
    orv_timespec_t now;
    orv_rpc_native_now(&now);
    for (orv_rpc_sys_t *sys = orv_rpc_system_state.active_sys_list; sys != nullptr; sys = sys->next) {
        if (sys->subsystem_id != ORV_RPC_NATIVE_SUBSYSTEM || sys->sys_specific == nullptr)
            continue;
        orv_rpc_native_sys_t *nsys = (orv_rpc_native_sys_t *)sys->sys_specific;
        // Keeps a reference on the subsystem state while its bindings are visited, as the checks
        // below may carry out pending unbinds.
        nsys->ref_count++;
        /* Collected first: closing and the deferred-unbind check change
         * the table, which a walk must not see. */
        orv_rpc_binding_t *list = nullptr;
        orv_hash_walk_table(
            nsys->ht,
            [](void *item, void *rock) -> orv_status_t {
                auto *b = (orv_rpc_binding_t *)item;
                auto *nb = (orv_rpc_native_binding_t *)b->sys_specific;
                if (nb != nullptr && (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT)) {
                    // A nonzero count makes an unbind defer itself, so the bindings on the private
                    // list stay valid until the second loop reaches them.
                    nb->u.live.n_in_dispatch++;
                    // The list is threaded through the bindings with ht_next2, so collecting needs
                    // no memory. The rock argument is the address of the list head.
                    b->ht_next2 = *(orv_rpc_binding_t **)rock;
                    *(orv_rpc_binding_t **)rock = b;
                }
                return ORV_OK;
            },
            &list, 0);
        while (list != nullptr) {
            orv_rpc_binding_t *b = list;
            // Advanced and unlinked before the work on this binding, since the deferred-unbind
            // check at the end may be the last moment it exists.
            list = b->ht_next2;
            b->ht_next2 = nullptr;
            orv_rpc_native_binding_t *nb = native_of(b);
            orv_rpc_native_conn_t *conn = &nb->u.live.binding.cl.conn;
            // An idle connection is not affected, as only one with queued data is considered. With
            // a last write at 100 s the connection survives a sweep at 220 s and is closed by one
            // at 221 s.
            if (conn->wqh != nullptr && (orv_uint32_t)(now.ts_sec - conn->last_write.ts_sec) > kStuckWriteSecs) {
                orv_rpc_native_cl_closeconn(nb, conn);
                /* Nothing will arrive on a closed connection: its calls
                 * end now instead of at their own deadlines. */
                orv_rpc_native_wakeup_cl_waiters(b);
            }
            orv_rpc_native_check_def_unbind(b);
        }
        nsys->ref_count--;
    }
}

/* ---- unbind -------------------------------------------------------------------------- */

orv_status_t orv_rpc_native_unbind(orv_rpc_binding_t *h)
{
    orv_rpc_native_binding_t *nb = native_of(h);
    // Already unbound or never bound: nothing is left to do, which makes a repeated call harmless.
    if (nb == nullptr)
        return ORV_OK;
    const bool is_cl = (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) != 0;
    orv_rpc_native_sys_t *nsys = native_sys_of(h);
    if (is_cl)
        nb->u.live.binding.cl.flags &= ~ORV_RPC_NATIVE_CL_CONNECTED;
    else
        nb->u.live.binding.svr.flags &= ~ORV_RPC_NATIVE_SVR_ACTIVE;

    // A callback is still working on the binding, so the record has to stay and so does its table
    // entry. The sockets are deprecated now, needs_cleanup is set, and ORV_E_IN_PROGRESS tells the
    // caller that the unbind is completed later.
    if (nb->u.live.n_in_dispatch != 0) {
        orv_rpc_native_bump_deferred_unbind_count(nsys);
        if (is_cl) {
            orv_rpc_native_conn_t *conn = &nb->u.live.binding.cl.conn;
            if (conn->data_sock != -1 && orv_sock_sys_deprecate(&conn->data_sock) == ORV_OK)
                orv_rpc_native_conn_wq_cleanup(conn);
        } else {
            nb->u.live.binding.svr.flags |= ORV_RPC_NATIVE_SVR_UNBINDING;
            orv_rpc_native_svr_deprecate_sockets(nb);
        }
        h->needs_cleanup = ORV_TRUE;
        return ORV_E_IN_PROGRESS;
    }

    orv_status_t rc = binding_table_remove(nsys, h);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: Unable to delete an item from the native_sys ht: ~E\n", rc);
    orv_rpc_native_addr_list_drop(nb);
    rc = is_cl ? orv_rpc_native_cl_unbind(h, ORV_FALSE) : orv_rpc_native_svr_unbind(h);

    // Cleared only after the client or server unbind, which still finds the record through this
    // pointer.
    h->sys_specific = nullptr;
    orv_socket_t sock = is_cl ? nb->u.live.binding.cl.conn.data_sock : nb->u.live.binding.svr.control_sock;
    if (sock != -1) {
        // The cleanup may have deprecated this socket already, hence ORV_E_SOCK_BAD_SOCKET is no
        // error here.
        orv_status_t drc = orv_sock_sys_deprecate(&sock);
        if (drc != ORV_OK && drc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_ERR, 0, "rpc: unable to deprecate socket: ~E, ~F\n", drc);
    }
    orv_rpc_native_queue_destroy(nb, sock, is_cl);
    return rc;
}

void orv_rpc_native_unbind_alt_disp(void *native_binding, void *unused)
{
    (void)unused;
    auto *nb = (orv_rpc_native_binding_t *)native_binding;
    /* A read callback may still be in its pass over this connection. */
    orv_rpc_lock();
    // The lock is dropped between the tests, because a reader needs it to finish its pass and
    // lower the count. Freeing the record earlier would pull it away under that reader.
    while (nb->readers != 0) {
        orv_rpc_unlock();
        orv_sys_thread_yield();
        orv_rpc_lock();
    }
    orv_rpc_unlock();
    orv_socket_t sock = nb->disp.sock;
    if (sock != -1) {
        orv_status_t rc = orv_sock_sys_socket_destroy(&sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_NOT_CONNECTED)
            orv_log(ORV_LOG_ERR, 0, "rpc: unable to destroy socket for native_binding ~p: ~E at %s:%d\n", nb, rc,
                    __FILE__, __LINE__);
    }
    if (nb->disp.is_cl) {
        // Only client bindings have a deadline; the server form shares the same storage and must
        // not be read this way. The RPC lock is not held here, so waiting for a running deadline
        // procedure cannot block it.
        orv_timeout_cancel(&nb->u.live.binding.cl.timeout_handle);
        orv_timeout_elem_uninit(&nb->u.live.binding.cl.timeout_handle);
    }
    orv_free(nb, sizeof(*nb), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_rpc_native_continuation_put();
}

// For a client this is the remote address of the latest attempt, for a server its own address. The
// binding must still have its native record, as the pointer is used untested.
orv_status_t orv_rpc_native_get_bound_addr(orv_rpc_binding_t *binding, orv_net_addr_t *addr_out)
{
    orv_rpc_native_binding_t *nb = native_of(binding);
    if (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT)
        *addr_out = nb->u.live.binding.cl.conn.addr;
    else
        *addr_out = nb->u.live.binding.svr.addr;
    return ORV_OK;
}
