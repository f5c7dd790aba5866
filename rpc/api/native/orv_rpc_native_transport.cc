/*
 * The native transport's data path: gather sends with a per-connection
 * queue of what the socket did not take, the two-phase reader (header,
 * then payload) with the server's checks of a request before anything is
 * done with it, the socket callbacks of client and server connections, the
 * hand-off of whole messages (replies to the client engine; requests
 * through the reply cache to a new server request and its server entry),
 * and the sending of server replies.
 *
 * Invariants:
 * - Every callback runs its whole course under the RPC lock and finds its
 *   binding and connection again by number.
 * - Sends leave in the order they were made: nothing is written directly
 *   while the write queue holds anything.
 * - A connection's in-use count covers each message from its read to the
 *   end of its dispatch, each callback and each reply send in progress; a
 *   connection to be closed is closed when the count reaches 0.
 * - A received message is one block: the payload followed by the 44-byte
 *   header, handed on without copying.
 */
#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread_ctxid.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_reply_cache.h"

orv_sched_scheduler_function_t orv_rpc_native_scheduler_function;
orv_rpc_native_writev_proc_t orv_rpc_native_writev_proc = orv_sock_sys_writev;
orv_rpc_native_read_proc_t orv_rpc_native_read_proc = orv_sock_sys_read;

namespace {

constexpr orv_mem_pool_id_t TRANSPORT_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_status_t RPC_E_UNKNOWN_FN = 2036;     /* RPC: unknown fn call number on server */
constexpr orv_status_t RPC_E_RESTRICTED_PORT = 2313; /* RPC: server requires contact through a restricted port */
constexpr orv_status_t RPC_E_DROPPED = 2017;        /* RPC: request was dropped by the server */
/* Sets refused from an unrestricted peer port when ports are restricted. */
constexpr orv_uint16_t restricted_opsets[] = {1, 3, 23, 24, 26, 27};

bool debug_data(void)
{
    return (orv_rpc_native_debug_level & ORV_RPC_NATIVE_DEBUG_DATA) != 0;
}

/* Write-callback argument 2: a server connection's synthetic address as a
 * number (they are IPv4), so that the callback carries no pointer; 0 for a
 * client connection. */
void *conn_addr_to_arg(const orv_net_addr_t *addr)
{
    if (addr == nullptr)
        return nullptr;
    return (void *)(((uintptr_t)1 << 32) | (uintptr_t)addr->u.ipv4.addr);
}

bool arg_to_conn_addr(void *arg, orv_net_addr_t *addr)
{
    if (arg == nullptr)
        return false;
    memset(addr, 0, sizeof(*addr));
    addr->type = ORV_NET_ADDR_TYPE_IPV4;
    addr->u.ipv4.addr = (orv_uint32_t)(uintptr_t)arg;
    return true;
}

void release_sock(orv_socket_t *sock, orv_uint32_t type, const char *msg)
{
    orv_status_t rc = orv_sock_sys_socket_release(sock, type);
    if (rc != ORV_OK && rc != ORV_E_SOCK_SPURIOUS_RELEASE)
        orv_log(ORV_LOG_NOTICE, 0, msg, rc);
}

/* A read callback's release of the socket's read lock once the RPC lock
 * is dropped: it may switch the event on again in the set (a system call)
 * and needs nothing the RPC lock guards. What the pass delivers was taken
 * from the connection's read state before, and the release still comes
 * before anything the pass hands on runs without the lock. A server
 * connection's release is its callback's last (ORV_SOCK_CB_LAST): the
 * event is on again in the descriptor array at once, so a request behind
 * one whose routine runs long still reaches another worker, at the
 * dispatch thread's next pass; the epoll set hears of it only when the
 * worker does not stay with the socket, which otherwise switched it on
 * and off again around every request (two `epoll_ctl` calls) and let the
 * dispatch thread take the connection's next request from it. */
void release_read_after_unlock(orv_socket_t *sock, orv_uint32_t last)
{
    orv_rpc_after_unlock(
        [](void *last_word, orv_uint64_t fd) {
            orv_socket_t s = (orv_socket_t)fd;
            release_sock(&s, ORV_SOCK_CB_READ | (orv_uint32_t)(uintptr_t)last_word,
                         "orv_rpc: unable to release socket lock: ~E\n");
        },
        (void *)(uintptr_t)last, (orv_uint64_t)*sock);
}

/* A callback whose binding or connection is gone: the callback is taken
 * off the socket before its lock is released. Left on, the release would
 * switch the event on again, and data the callback will never read (or a
 * socket that stays writable) would have it dispatched over and over until
 * the connection's own teardown closes the socket. */
void release_gone_sock(orv_socket_t *sock, orv_uint32_t type, const char *msg)
{
    (void)orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type | ORV_SOCK_CB_HAVE_LOCK);
    release_sock(sock, type, msg);
}

orv_rpc_native_wq_t *wq_new(const orv_sock_iovec_t *iov, orv_uint32_t nelem, orv_uint32_t to_send,
                            orv_uint32_t sent, orv_rpc_data_callback_t cbfunc, void *cbarg1, void *cbarg2)
{
    auto *wq = (orv_rpc_native_wq_t *)orv_freelist_get(orv_rpc_native_wq_fl);
    if (wq == nullptr)
        return nullptr;
    wq->iovec_ptr = wq->def_iovec;
    if (nelem > ORV_RPC_NATIVE_WQ_DEF_IOVECS) {
        wq->iovec_ptr = (orv_sock_iovec_t *)orv_malloc(nelem * sizeof(orv_sock_iovec_t), TRANSPORT_POOL);
        if (wq->iovec_ptr == nullptr) {
            orv_freelist_put(orv_rpc_native_wq_fl, wq);
            return nullptr;
        }
    }
    memcpy(wq->iovec_ptr, iov, nelem * sizeof(orv_sock_iovec_t));
    wq->nelem = nelem;
    wq->bytes_to_send = to_send;
    wq->bytes_sent = sent;
    wq->cbfunc = cbfunc;
    wq->cbarg1 = cbarg1;
    wq->cbarg2 = cbarg2;
    wq->next = nullptr;
    return wq;
}

void wq_free(orv_rpc_native_wq_t *wq)
{
    if (wq->iovec_ptr != wq->def_iovec)
        orv_free(wq->iovec_ptr, wq->nelem * sizeof(orv_sock_iovec_t), TRANSPORT_POOL);
    orv_freelist_put(orv_rpc_native_wq_fl, wq);
}

/* Writes what is left of one queued send to sock. */
orv_status_t wq_write(orv_socket_t sock, orv_rpc_native_wq_t *wq, orv_uint32_t *written)
{
    orv_uint32_t i = 0;
    size_t skip = wq->bytes_sent;
    while (i < wq->nelem && skip >= wq->iovec_ptr[i].iov_len) {
        skip -= wq->iovec_ptr[i].iov_len;
        i++;
    }
    *written = 0;
    if (i == wq->nelem)
        return ORV_OK;
    orv_sock_iovec_t *first = &wq->iovec_ptr[i];
    orv_sock_iovec_t saved = *first;
    first->iov_base = (orv_uint8_t *)first->iov_base + skip;
    first->iov_len -= skip;
    orv_status_t rc = orv_rpc_native_writev_proc(&sock, first, wq->nelem - i, written);
    orv_rpc_native_trace_iov(sock, first, wq->nelem - i, 5, rc, *written);
    *first = saved;
    return rc;
}

/* RPC lock held: writes the queued sends in order, each ended with its
 * callback, until the socket takes no more. True when none is left. */
bool wq_drain(orv_rpc_native_conn_t *conn)
{
    while (orv_rpc_native_wq_t *wq = conn->wqh) {
        orv_uint32_t written = 0;
        orv_status_t wrc = wq_write(conn->data_sock, wq, &written);
        if (wrc == ORV_OK) {
            orv_rpc_native_now(&conn->last_write);
            wq->bytes_sent += written;
            if (wq->bytes_sent < wq->bytes_to_send)
                return false;
        }
        conn->wqh = wq->next;
        wq->cbfunc(wq->iovec_ptr, wq->nelem, wq->cbarg1, wq->cbarg2, wrc);
        wq_free(wq);
    }
    conn->wqt = nullptr;
    return true;
}

/* RPC lock held, by the writer of a server connection that found sends
 * queued behind its unlocked write: writes them as wq_drain does, but with
 * the lock dropped and the connection marked as writing, as its own write
 * was (a write under the lock held it some 200k cycles a time, the caller
 * it wakes running first). What is queued meanwhile goes next; a failure
 * is left to wq_drain. True when none is left. */
bool wq_drain_unlocked(orv_rpc_native_conn_t *conn)
{
    std::atomic_ref<orv_uint32_t> writing(conn->writing);
    while (conn->wqh != nullptr) {
        const orv_socket_t fd = conn->data_sock;
        if (fd == -1 || conn->cleaned || orv_sock_sys_hold(&fd) != ORV_OK)
            return wq_drain(conn);
        orv_rpc_native_wq_t *list = conn->wqh;
        conn->wqh = conn->wqt = nullptr;
        writing.store(ORV_RPC_NATIVE_WRITING);
        orv_rpc_unlock();
        orv_rpc_native_wq_t *left = list; /* the first not written whole */
        orv_status_t wrc = ORV_OK;
        for (; left != nullptr; left = left->next) {
            orv_uint32_t written = 0;
            wrc = wq_write(fd, left, &written);
            if (wrc != ORV_OK)
                break;
            left->bytes_sent += written;
            if (left->bytes_sent < left->bytes_to_send)
                break;
        }
        orv_sock_sys_unhold(&fd);
        orv_rpc_lock();
        orv_rpc_native_now(&conn->last_write);
        while (list != left) {
            orv_rpc_native_wq_t *next = list->next;
            list->cbfunc(list->iovec_ptr, list->nelem, list->cbarg1, list->cbarg2, ORV_OK);
            wq_free(list);
            list = next;
        }
        if (left != nullptr) {
            /* Ahead of what was queued meanwhile. */
            orv_rpc_native_wq_t *last = left;
            while (last->next != nullptr)
                last = last->next;
            last->next = conn->wqh;
            if (conn->wqh == nullptr)
                conn->wqt = last;
            conn->wqh = left;
        }
        writing.store(0);
        if (wrc != ORV_OK)
            return wq_drain(conn);
        if (left != nullptr)
            return false;
    }
    return true;
}

bool is_heartbeat(orv_uint16_t opset, orv_uint16_t fn)
{
    return opset == orv_rpc_native_heartbeat_opset && fn == orv_rpc_native_heartbeat_fn;
}

/* Takes a whole message out of the read state. */
bool take_message(orv_rpc_native_rdstate_t *rd, void **body, orv_uint32_t *len)
{
    if (!rd->dispatch || rd->body_p == nullptr)
        return false;
    *body = rd->body_p;
    *len = rd->body_len;
    rd->body_p = nullptr;
    rd->dispatch = false;
    return true;
}

void free_block(void *body, orv_uint32_t body_len)
{
    orv_free(body, (size_t)body_len + ORV_RPC_NATIVE_HDR_SIZE, TRANSPORT_POOL);
}

/* The server's checks of a whole request before it is delivered. */
orv_status_t svr_check_request(orv_rpc_native_conn_t *conn, orv_rpc_binding_t *b,
                               orv_rpc_native_svrconn_t *sc)
{
    const orv_rpc_native_pkthdr_t *h = &conn->rdstate.host_pkthdr;
    orv_uint16_t opset = h->opset_code;
    if (b->max_sizes[opset] == nullptr)
        return ORV_RPC_E_OPSET_NOT_REGISTERED;
    if (h->client_version != ORV_RPC_GENERATION_CURRENT)
        return orv_rpc_native_check_request_version(h, &conn->addr);
    if (h->fn_code >= b->opset_size_table[opset] || b->call_table[opset] == nullptr ||
        ((orv_rpc_native_svrnative_fn_t *)b->call_table[opset])[h->fn_code] == nullptr)
        return RPC_E_UNKNOWN_FN;
    if ((orv_uint64_t)conn->rdstate.body_len > (orv_uint64_t)b->max_sizes[opset][h->fn_code] +
                                                   ORV_RPC_NATIVE_MAX_SIZE_SLACK)
        return ORV_E_NOT_SUPPORTED;
    if (orv_rpc_restrict_network_port_reject && orv_net_addr_get_port_host_order(&conn->peer) >= 1024) {
        for (orv_uint16_t r : restricted_opsets) {
            if (r != opset)
                continue;
            if (orv_rpc_restrict_network_port_log_reject)
                orv_log(ORV_LOG_INFO, ORV_LOG_PRINT,
                        "orv_rpc:access: client request from ~N for ~hu:~hu RPC rejected, did not originate on a "
                        "restricted network port\n",
                        &conn->peer, opset, h->fn_code);
            sc->live.pending_close = 1;
            return RPC_E_RESTRICTED_PORT;
        }
    }
    return ORV_OK;
}

void svr_give_back(orv_rpc_binding_t *b, orv_rpc_native_svrconn_t *sc)
{
    orv_rpc_native_check_svrconn_close(b, sc, ORV_SOCK_CB_READ, ORV_FALSE);
}

/* A server read callback that dispatches its message on its own thread
 * (no scheduler hook) would take the RPC lock once more after the entry
 * returns, only to give back what the message and the callback hold. When
 * the entry answers on the same thread, the reply's end does that under
 * its own hold instead, and the callback returns without the lock. The
 * record lives on the callback's stack and is found through a thread-data
 * key (a simulated thread may share its host thread with others). */
struct svr_inline_tail {
    orv_rpc_binding_t *binding;
    orv_rpc_native_svrconn_t *svrconn;
    orv_rpc_request_t *request; /* set as the entry is called */
    bool done;                  /* given back by the reply's end */
};
orv_thread_data_key_t svr_tail_key;
std::atomic<bool> svr_tail_key_made{false};

svr_inline_tail *svr_tail_current(void)
{
    void *p = nullptr;
    if (!svr_tail_key_made.load(std::memory_order_acquire) || orv_thread_data_get(svr_tail_key, &p) != ORV_OK)
        return nullptr;
    return (svr_inline_tail *)p;
}

/* True when the record stands (prev: the one it covers, restored by pop). */
bool svr_tail_push(svr_inline_tail *t, svr_inline_tail **prev)
{
    if (!svr_tail_key_made.load(std::memory_order_acquire))
        return false;
    *prev = svr_tail_current();
    return orv_thread_data_set(svr_tail_key, t) == ORV_OK;
}

void svr_tail_pop(svr_inline_tail *prev) { (void)orv_thread_data_set(svr_tail_key, prev); }

/* The entry answered request on this thread: true when the reply's end
 * gave back the dispatch's and the callback's holds (the lock is not to be
 * taken for them). */
bool svr_tail_done(const orv_rpc_request_t *request)
{
    const svr_inline_tail *t = svr_tail_current();
    return t != nullptr && t->request == request && t->done;
}

/* RPC lock held, at the end of a reply to request: gives back, in the
 * order the callback would, what the message's dispatch and its read
 * callback hold. Each give-back but the last leaves a count behind, so
 * the records stay until then. */
void svr_tail_finish(orv_rpc_request_t *request, bool sent)
{
    svr_inline_tail *t = svr_tail_current();
    if (t == nullptr || t->request != request || t->done)
        return;
    if (!sent) {
        t->request = nullptr; /* the callback's own end then does it */
        return;
    }
    svr_give_back(t->binding, t->svrconn);
    orv_rpc_native_check_def_unbind(t->binding);
    orv_rpc_native_check_svrconn_close(t->binding, t->svrconn, ORV_SOCK_CB_READ, ORV_FALSE);
    orv_rpc_native_check_def_unbind(t->binding);
    t->done = true;
}

/* The alternate dispatcher (every request of the module's server) would
 * take the RPC lock once more after the entry returns, only to give back
 * what the dispatch holds. When the entry answers on the dispatcher's
 * thread, the reply's end does that under its own hold instead. The record
 * lives on the dispatcher's stack; while the entry runs it is on its
 * connection's list (the dispatch's count keeps the connection; a caller's
 * next request may be dispatched before the reply to its last has ended),
 * and the dispatcher takes it off again under the lock unless the reply
 * did. */
}  // namespace

struct orv_rpc_native_svr_alt_tail_s {
    orv_rpc_binding_t *binding;
    orv_rpc_request_t *request;
    orv_thread_id_t thread;
    bool done; /* given back by the reply's end */
    orv_rpc_native_svr_alt_tail_s *next;
};

namespace {
using svr_alt_tail = orv_rpc_native_svr_alt_tail_s;

/* RPC lock held, just before the entry is called. */
void svr_alt_tail_arm(svr_alt_tail *t, orv_rpc_binding_t *b, orv_rpc_native_svrconn_t *sc, orv_rpc_request_t *request)
{
    if (t == nullptr)
        return;
    t->binding = b;
    t->request = request;
    t->thread = orv_sys_thread_self_id();
    t->next = sc->live.alt_tail;
    sc->live.alt_tail = t;
}

/* RPC lock held: takes t off sc's list; false when it was not on it. */
bool svr_alt_tail_unlink(svr_alt_tail *t, orv_rpc_native_svrconn_t *sc)
{
    for (svr_alt_tail **p = &sc->live.alt_tail; *p != nullptr; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            return true;
        }
    }
    return false;
}

/* RPC lock held, the entry returned without the reply's give-back. */
void svr_alt_tail_disarm(svr_alt_tail *t, orv_rpc_native_svrconn_t *sc)
{
    if (t != nullptr)
        (void)svr_alt_tail_unlink(t, sc);
}

/* RPC lock held, at the end of a reply sent to request on sc: on the
 * thread whose entry is answering it, gives back what its dispatch holds,
 * in the dispatcher's order. A reply from any other thread leaves that to
 * the dispatcher (its entry may still be using the connection). */
void svr_alt_tail_finish(orv_rpc_native_svrconn_t *sc, orv_rpc_request_t *request)
{
    svr_alt_tail *t = sc->live.alt_tail;
    while (t != nullptr && t->request != request)
        t = t->next;
    if (t == nullptr || t->thread != orv_sys_thread_self_id())
        return;
    (void)svr_alt_tail_unlink(t, sc);
    svr_give_back(t->binding, sc);
    orv_rpc_native_check_def_unbind(t->binding);
    t->done = true;
}

orv_status_t read_callback_pass(orv_socket_t *sock, orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding,
                                bool server, orv_rpc_native_svrconn_t *svrconn);

bool svr_dispatch(orv_rpc_binding_t *binding, orv_rpc_native_pkthdr_otw_t *hdr, void *body,
                  orv_rpc_native_svrconn_t *svrconn, orv_thread_ctxid_t ctxid, orv_rpc_request_t *request,
                  svr_alt_tail *alt);

/* The bound of the reply whose header rd holds, RPC lock held. */
orv_uint32_t reply_bound(orv_rpc_binding_t *b, const orv_rpc_native_rdstate_t *rd)
{
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(&rd->hdr_otw.repl, &rh);
    return orv_rpc_native_cl_reply_bound(b, &rh.rpc_ref_nonce);
}

/* The reply being read was refused for its size (read_pass). */
bool reply_refused(orv_rpc_binding_t *b)
{
    const orv_rpc_native_rdstate_t *rd = &orv_rpc_native_binding_of(b)->u.live.binding.cl.conn.rdstate;
    return rd->phase == ORV_RPC_NATIVE_RDSTATE_BODY && rd->body_p == nullptr && rd->body_len > reply_bound(b, rd);
}

/* Ends with 2306 the call whose whole reply was refused, if any (lock
 * held): after the connection's close, so that an asynchronous caller's
 * completion, which runs with the lock dropped, finds it closed. */
void end_refused_call(orv_rpc_binding_t *b)
{
    orv_rpc_native_cl_binding_t *cl = &orv_rpc_native_binding_of(b)->u.live.binding.cl;
    if (!cl->refused_pending)
        return;
    cl->refused_pending = false;
    const orv_rpc_sequence_number_t nonce = cl->refused_nonce;
    orv_rpc_native_wakeup_cl_waiter(b, &nonce, ORV_RPC_E_PACKET_TOO_SMALL);
}

/* A whole reply read before its bound was looked up (a short one, read
 * without the RPC lock), lock held: true when it is longer than its call
 * takes; the block is then freed and the caller closes the connection,
 * which ends the call with 2306 (end_refused_call). */
bool refuse_long_reply(orv_rpc_binding_t *b, void *body, orv_uint32_t len)
{
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr((const orv_rpc_native_replhdr_otw_t *)((orv_uint8_t *)body + len), &rh);
    if (len <= orv_rpc_native_cl_reply_bound(b, &rh.rpc_ref_nonce))
        return false;
    free_block(body, len);
    end_refused_call(b); /* one before it, never left waiting */
    orv_rpc_native_cl_binding_t *cl = &orv_rpc_native_binding_of(b)->u.live.binding.cl;
    cl->refused_pending = true;
    cl->refused_nonce = rh.rpc_ref_nonce;
    return true;
}

/* How a client read pass ended: on (the connection stays), a connection
 * error, or a reply refused for its size, which ends its own call and
 * must close the connection in both builds (the peer's next bytes would
 * be read from the middle of what was refused). */
enum class cl_read_end { on, conn_error, refused };

/* One client read: at most one whole message is delivered. The socket's
 * read lock is released here. A read callback's pass may read with the
 * RPC lock dropped. */
cl_read_end cl_read_pass(orv_socket_t *sock, orv_rpc_binding_t *b, bool from_callback)
{
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(b);
    orv_rpc_native_conn_t *conn = &nb->u.live.binding.cl.conn;
    /* The pass may drop the lock, and an unbind meanwhile queues the
     * record's destroy: it waits for this reader. */
    nb->readers++;
    orv_status_t rc = from_callback ? read_callback_pass(sock, conn, b, false, nullptr)
                                    : orv_rpc_native_read_chunk(conn, b, ORV_FALSE, nullptr, nullptr);
    /* Wake-ups are deferred from here on (the deferral is the lock
     * holder's, so not across the read). */
    if (from_callback)
        orv_rpc_native_defer_wakes_begin();
    void *body = nullptr;
    orv_uint32_t len = 0;
    bool have = rc == ORV_E_IN_PROGRESS && take_message(&conn->rdstate, &body, &len);
    nb->readers--;
    if (from_callback)
        release_read_after_unlock(sock, 0);
    else
        release_sock(sock, ORV_SOCK_CB_READ, "orv_rpc: unable to release socket lock: ~E\n");
    /* A short reply whose body a claimed read began unchecked is checked
     * here, once whole. */
    if (have && refuse_long_reply(b, body, len))
        return cl_read_end::refused;
    if (have) {
        auto *hdr = (orv_rpc_native_replhdr_otw_t *)((orv_uint8_t *)body + len);
        orv_uint32_t pri = orv_rpc_native_cl_set_socket_pri_heartbeat(b, sock, hdr);
        orv_rpc_native_clread_schedule_core(b, hdr, body, len, pri, ORV_FALSE);
    }
    if (rc == ORV_E_IN_PROGRESS)
        return cl_read_end::on;
    return reply_refused(b) ? cl_read_end::refused : cl_read_end::conn_error;
}

void deliver_reply(orv_rpc_binding_t *b, orv_rpc_native_replhdr_otw_t *hdr, void *body, orv_uint32_t len)
{
    orv_rpc_native_reply_received(b, hdr, body, len);
}

void cl_dispatch_core(orv_rpc_native_handoff_t *h)
{
    orv_rpc_binding_t *b = h->binding;
    void *body = h->body_p;
    orv_rpc_native_replhdr_otw_t *hdr = h->payload.cl.hdr_p;
    orv_uint32_t len = h->payload.cl.body_len;
    orv_freelist_put(orv_rpc_native_handoff_fl, h);
    deliver_reply(b, hdr, body, len);
    orv_rpc_native_check_def_unbind(b);
}

/* True when the reply's end gave back the dispatch (alt, see
 * svr_alt_tail): the RPC lock is then not held. */
bool svr_dispatch_handoff(orv_rpc_native_handoff_t *h, svr_alt_tail *alt)
{
    orv_rpc_binding_t *b = h->binding;
    void *body = h->body_p;
    orv_rpc_native_pkthdr_otw_t *hdr = h->payload.svr.hdr_p;
    orv_rpc_native_svrconn_t *sc = h->payload.svr.svrconn;
    orv_rpc_request_t *req = h->payload.svr.req_p;
    orv_freelist_put(orv_rpc_native_handoff_fl, h);
    orv_thread_ctxid_t ctxid = 0;
    if (!orv_rpc_native_kernel_mode)
        orv_thread_ctxid_get(&ctxid);
    if (svr_dispatch(b, hdr, body, sc, ctxid, req, alt))
        return true;
    if (!svr_tail_done(req))
        orv_rpc_native_check_def_unbind(b);
    return false;
}

/* The reply-cache step of server scheduling. True when the request was
 * answered here (a duplicate still being served, or a cached reply). */
struct dup_walk {
    const orv_rpc_native_pkthdr_t *h;
    const orv_net_addr_t *addr;
    orv_uint16_t uniq;
    bool found;
};

orv_status_t dup_walkfunc(void *item, void *rock)
{
    auto *r = (orv_rpc_request_t *)item;
    auto *w = (dup_walk *)rock;
    if (r->real_seqno == w->h->rpc_seq_nonce && !orv_rpc_native_request_of(r)->request.svr.reply_cached &&
        orv_net_addr_only_equals(&r->conn_addr, w->addr) &&
        r->conn_uniq == w->uniq && r->opset_code == w->h->opset_code && r->fn_code == w->h->fn_code) {
        w->found = true;
        return ORV_E_HASH_STOP;
    }
    return ORV_OK;
}

/* A stored reply is sent as its header says: one whose bytes end before
 * the payload its header announces (a reply rebuilt from a damaged log)
 * would be sent with what lies past them, and counts as too short. */
bool cached_reply_whole(const orv_rpc_reply_cache_hte_t *entry)
{
    if (entry->reply_data == nullptr || entry->reply_size < ORV_RPC_NATIVE_HDR_SIZE)
        return false;
    orv_rpc_native_replhdr_otw_t otw;
    memcpy(&otw, entry->reply_data, sizeof(otw));
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(&otw, &rh);
    return rh.rpc_payload_len <= entry->reply_size - ORV_RPC_NATIVE_HDR_SIZE;
}

bool svr_reply_cache_answer(orv_rpc_binding_t *b, orv_rpc_native_pkthdr_t *h, orv_rpc_native_svrconn_t *sc)
{
    orv_uint16_t uniq = (orv_uint16_t)(h->rpc_flags & 0xffff);
    if (orv_rpc_native_kernel_mode || uniq == 0)
        return false;
    orv_net_addr_t addr = sc->live.conn.addr;
    if (orv_net_addr_set_port_host_order(&addr, 0) != ORV_OK ||
        (addr.type == ORV_NET_ADDR_TYPE_IPV6 && orv_net_addr_set_scope_id_host_order(&addr, 0) != ORV_OK))
        return false;
    orv_rpc_native_stats.reply_cache_queries++;
    orv_status_t rc;
    dup_walk w = {h, &addr, uniq, false};
    orv_hash_walk_table(b->request_hash, dup_walkfunc, &w, 0);
    if (w.found) {
        orv_rpc_native_stats.reply_cache_dnrs++;
        rc = orv_rpc_native_svr_stub_wrapup_noreq(ORV_RPC_E_DELAYED_RETRY, h, b, sc);
    } else {
        orv_rpc_reply_cache_hte_t *entry = nullptr;
        orv_rpc_reply_cache_lookup_and_ref(h->rpc_seq_nonce, &addr, uniq, h->opset_code, h->fn_code, &entry);
        if (entry != nullptr && cached_reply_whole(entry)) {
            orv_rpc_native_stats.reply_cache_hits++;
            rc = orv_rpc_native_svr_stub_wrapup_core(ORV_OK, h, b, nullptr, sc,
                                                     (orv_rpc_native_pkthdr_buf_t *)entry->reply_data,
                                                     entry->reply_data + ORV_RPC_NATIVE_HDR_SIZE, entry);
        } else {
            if (entry != nullptr)
                orv_rpc_reply_cache_ref_count(entry, -1);
            orv_rpc_native_stats.reply_cache_misses++;
            return false;
        }
    }
    if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
        orv_log(ORV_LOG_WARNING, 0, "rpc: reply cache called svr_stub_wrapup and got ~E\n", rc);
    return true;
}

/* Answers a request that never reached its server entry and gives back
 * what its scheduling held. */
void svr_refuse(orv_status_t rc, orv_rpc_native_pkthdr_t *h, orv_rpc_binding_t *b, orv_rpc_native_svrconn_t *sc,
                void *body)
{
    free_block(body, h->rpc_payload_len);
    orv_status_t wrc = orv_rpc_native_svr_stub_wrapup_noreq(rc, h, b, sc);
    if (wrc != ORV_OK && wrc != ORV_E_IN_PROGRESS)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: orv_rpc_native_svr_schedule: unable to reply with rc = ~E\n", wrc);
    svr_give_back(b, sc);
}

orv_status_t send_reply_core(orv_rpc_request_t *request, orv_status_t stub_rc)
{
    orv_rpc_lock();
    if (orv_rpc_shutdown_flag)
        request->req_flags |= ORV_RPC_REQ_FLAG_NO_REPLY;
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    orv_rpc_binding_t *b = nullptr;
    orv_rpc_native_svrconn_t *sc = nullptr;
    orv_status_t rc = orv_rpc_native_subsys_check_exist_svr(request->binding->id_num, &nreq->request.svr.conn_addr,
                                                            ORV_FALSE, &b, &sc);
    auto fn = (orv_rpc_native_send_reply_fn_t)request->send_reply_fn;
    if (rc != ORV_OK) {
        request->req_flags |= ORV_RPC_REQ_FLAG_NO_REPLY;
        nreq->request.svr.svrconn = nullptr;
        if (fn != nullptr) {
            orv_status_t frc = fn(request, stub_rc);
            if (frc != ORV_OK)
                orv_log(ORV_LOG_WARNING, 0, "orv_rpc: freeing generated args failed during send_reply: ~E\n", frc);
        }
        orv_status_t src = orv_rpc_rts_request_stop(request);
        if (src != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: could not execute request_stop during a failed send_reply: ~E\n",
                    src);
        svr_tail_finish(request, false);
        orv_rpc_unlock();
        return rc;
    }
    nreq->request.svr.svrconn = sc;
    orv_status_t frc;
    if (fn != nullptr) {
        frc = fn(request, stub_rc);
    } else {
        /* No generated send-reply function: a reply with the status only. */
        orv_rpc_native_pkthdr_buf_t *rh = nullptr;
        orv_status_t status = stub_rc;
        frc = orv_rpc_native_marshal_replhdr(request->real_seqno, 0, ORV_RPC_MSG_REPLY, (orv_uint16_t)status,
                                             ORV_RPC_VERSION, 0, request->real_seqno, nullptr, &rh);
        if (frc == ORV_OK)
            frc = orv_rpc_native_svr_stub_wrapup_core(status, nullptr, b, request, sc, rh, nullptr, nullptr);
        if (frc == ORV_E_IN_PROGRESS)
            frc = ORV_OK;
    }
    orv_status_t src = orv_rpc_rts_request_stop(request);
    if (src != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: could not execute request_stop during send_reply: ~E\n", src);
    /* Before the reply's own give-back, which may close the connection
     * when the dispatch has ended before it. */
    svr_alt_tail_finish(sc, request);
    orv_rpc_native_check_svrconn_close(b, sc, ORV_SOCK_CB_WRITE, ORV_FALSE);
    orv_rpc_native_check_def_unbind(b);
    svr_tail_finish(request, true);
    orv_rpc_unlock();
    return frc;
}

}  // namespace

/* ---- sending ------------------------------------------------------------ */

namespace {

/* RPC lock held, after a write made without it: sends queued meanwhile
 * found no write callback installed. Without one they end as on a close. */
void install_write_callback(orv_rpc_native_conn_t *conn, orv_uint32_t bind_id, orv_rpc_native_svrconn_t *svrconn,
                            const orv_net_addr_t *conn_addr)
{
    if (conn->wqh == nullptr)
        return;
    if (orv_sock_sys_set_callback(&conn->data_sock, orv_rpc_native_write_callback, (void *)(uintptr_t)bind_id,
                                  conn_addr_to_arg(svrconn != nullptr ? conn_addr : nullptr),
                                  ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT) != ORV_OK)
        orv_rpc_native_conn_wq_cleanup(conn);
}

}  // namespace

orv_status_t orv_rpc_native_send_core(orv_rpc_binding_t *owner, orv_rpc_native_conn_t *conn,
                                      orv_rpc_native_svrconn_t *svrconn, orv_uint32_t bind_id,
                                      const orv_net_addr_t *conn_addr, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_rpc_data_callback_t cbfunc, void *cbarg1, void *cbarg2,
                                      orv_sock_read_claim_t *claim, orv_bool_t *left_unlocked)
{
    if (claim != nullptr)
        claim->entry = nullptr;
    if (left_unlocked != nullptr)
        *left_unlocked = ORV_FALSE;
    if (claim == nullptr && svrconn == nullptr && conn->read_may_park) {
        /* A caller may have left the read event parked, or be about to:
         * this send's answer must reach the dispatch thread. */
        std::atomic_ref<orv_uint32_t>(conn->send_gen).fetch_add(1);
        conn->read_may_park = false;
        if (conn->data_sock != -1)
            (void)orv_sock_sys_read_unpark(&conn->data_sock);
    }
    orv_uint64_t n_to_write = 0;
    for (orv_uint32_t i = 0; i < nelem; i++)
        n_to_write += iov[i].iov_len;
    std::atomic_ref<orv_uint32_t> writing(conn->writing);
    bool queue = conn->wqh != nullptr;
    if (!queue && writing.load() != 0) {
        /* Behind a writer without the lock: the mark tells it to install
         * the write callback for what is queued; a writer that left
         * before the mark (it clears the word without the lock) is gone,
         * and this send writes as if it had found nobody. */
        queue = (writing.fetch_or(ORV_RPC_NATIVE_WRITE_QUEUED) & ORV_RPC_NATIVE_WRITING) != 0;
        if (!queue)
            writing.store(0);
    }
    if (queue) {
        if (claim != nullptr)
            (void)orv_sock_sys_read_unpark(&conn->data_sock); /* no claim will be made */
        orv_rpc_native_wq_t *wq = wq_new(iov, nelem, (orv_uint32_t)n_to_write, 0, cbfunc, cbarg1, cbarg2);
        if (wq == nullptr)
            return ORV_E_NOMEM;
        if (conn->wqh == nullptr)
            conn->wqh = wq;
        else
            conn->wqt->next = wq;
        conn->wqt = wq;
        return ORV_E_IN_PROGRESS;
    }
    orv_rpc_native_now(&conn->last_write);
    if (svrconn != nullptr)
        svrconn->live.last_used = conn->last_write;
    orv_uint32_t written = 0;
    orv_status_t rc;
    /* With an owner the write goes out without the RPC lock: on loopback
     * a write runs the receiver's TCP work inline, and other callers need
     * not wait for it. The owner's dispatch count keeps the connection,
     * the socket layer's hold its descriptor, and `writing` makes other
     * sends queue behind this one meanwhile. */
    const orv_socket_t fd = conn->data_sock;
    const bool can_unlock = owner != nullptr && fd != -1 && !conn->cleaned;
    /* A caller that claims the read event claims it after the lock is
     * dropped, and the claim (or the hold it falls back on) checks there
     * that the socket is still this connection's: the socket layer's
     * mutex, often contended, is then not taken inside the RPC lock. */
    const bool claim_first = can_unlock && claim != nullptr;
    const bool unlocked = claim_first || (can_unlock && orv_sock_sys_hold(&fd) == ORV_OK);
    /* An unlocked writer cleared its mark with no send queued behind it. */
    bool nobody_behind = false;
    /* The socket was closed before the write could hold it: nothing was
     * written, and the close ends the call. */
    bool gone_first = false;
    if (unlocked) {
        writing.store(ORV_RPC_NATIVE_WRITING);
        orv_rpc_native_binding_of(owner)->u.live.n_in_dispatch++;
        /* A caller that may read its reply without taking the lock back
         * notes whether the read state is between messages now, and its
         * generation: a reader that gives it back before the claim
         * changes the generation. */
        const orv_rpc_native_rdstate_t *rs = &conn->rdstate;
        const bool rd_idle = left_unlocked != nullptr && rs->phase == ORV_RPC_NATIVE_RDSTATE_HDR &&
                             rs->bytes_read == 0 && rs->body_p == nullptr;
        const orv_uint32_t rd_gen = conn->rd_gen;
        void *const nsys = owner->subsystem != nullptr ? owner->subsystem->sys_specific : nullptr;
        orv_rpc_unlock();
        /* The claim (the caller's own request state) is made here rather
         * than under the RPC lock: it may switch the event off in the
         * socket layer's set, a system call. A claim keeps the socket
         * open as a hold would; a refused one holds it (and switches a
         * parked event on again). */
        bool held = true;
        bool cleared = false;
        if (claim_first) {
            const orv_status_t crc =
                orv_sock_sys_read_claim_or_hold(&fd, (void *)(uintptr_t)bind_id, nsys, claim);
            held = crc == ORV_OK || crc == ORV_E_SOCK_WOULD_BLOCK;
        }
        if (held) {
            orv_socket_t sock = fd;
            rc = orv_rpc_native_writev_proc(&sock, iov, nelem, &written);
            if (svrconn != nullptr && rc == ORV_OK && written == n_to_write) {
                /* A reply written whole lets the next one write at once:
                 * a caller's next call may be answered on another worker
                 * before this one has taken the lock back (contended),
                 * and that reply went out through the write callback, a
                 * worker more and a write under the lock. A server
                 * connection keeps its socket while its in-use count is
                 * held, so the word is still this socket's. With nothing
                 * queued behind it, what is queued by the time the lock is
                 * taken back waits for a later writer's mark. */
                cleared = true;
                nobody_behind = (writing.exchange(0) & ORV_RPC_NATIVE_WRITE_QUEUED) == 0;
            }
            if (claim == nullptr || claim->entry == nullptr)
                orv_sock_sys_unhold(&fd);
        } else {
            gone_first = true;
            rc = ORV_OK;
        }
        /* A synchronous caller that wrote all under its claim, from an
         * untouched idle read state, reads its reply before it takes the
         * lock back: the hold after the write cost a take of the lock,
         * contended with many callers, for bookkeeping the read's hold
         * does as well. It takes the lock now only when a send waits
         * behind it. */
        if (rd_idle && held && claim->entry != nullptr && rc == ORV_OK && written == n_to_write &&
            std::atomic_ref<orv_uint32_t>(conn->rd_gen).load() == rd_gen) {
            cleared = true;
            if ((writing.exchange(0) & ORV_RPC_NATIVE_WRITE_QUEUED) == 0) {
                orv_rpc_native_trace_iov(fd, iov, nelem, 1, rc, written);
                *left_unlocked = ORV_TRUE;
                return ORV_OK;
            }
        }
        orv_rpc_lock();
        if (!cleared)
            writing.store(0);
        if (gone_first && !conn->cleaned && conn->data_sock == fd) {
            /* Not the socket the connection knows (its callback changed):
             * written under the lock, as without an owner. */
            gone_first = false;
            rc = orv_rpc_native_writev_proc(&conn->data_sock, iov, nelem, &written);
        }
    } else {
        if (claim != nullptr && fd != -1)
            (void)orv_sock_sys_read_unpark(&fd); /* no claim will be made */
        rc = orv_rpc_native_writev_proc(&conn->data_sock, iov, nelem, &written);
    }
    orv_rpc_native_trace_iov(fd, iov, nelem, 1, rc, written);
    if (unlocked && (conn->cleaned || conn->data_sock != fd)) {
        /* Closed meanwhile: the close has ended what was queued. */
        if (rc == ORV_OK && written != n_to_write && !gone_first)
            rc = ORV_RPC_E_BINDING_DESTROYED;
    } else if (rc != ORV_OK || written == n_to_write) {
        if (rc == ORV_OK && svrconn != nullptr)
            orv_rpc_native_svrconn_update_timestamp(svrconn);
        /* What was queued behind this write goes out now, as the write
         * callback would write it, without a worker's hop to it; only
         * what the socket does not take waits for the callback. Not when
         * another writer is at work since this one cleared its mark: the
         * queue is that one's then. */
        if (unlocked && !nobody_behind && writing.load() == 0 &&
            (rc != ORV_OK || !(svrconn != nullptr ? wq_drain_unlocked(conn) : wq_drain(conn))))
            install_write_callback(conn, bind_id, svrconn, conn_addr);
    } else {
        orv_rpc_native_wq_t *wq = wq_new(iov, nelem, (orv_uint32_t)n_to_write, written, cbfunc, cbarg1, cbarg2);
        if (wq == nullptr) {
            /* Part of a message is on the wire and the rest is lost: the
             * peer would read the next message from the middle of this one. */
            if (svrconn != nullptr && written != 0)
                svrconn->live.pending_close = 1;
            rc = ORV_E_NOMEM;
            if (unlocked)
                install_write_callback(conn, bind_id, svrconn, conn_addr);
        } else {
            /* Ahead of any send queued while this one was written. */
            orv_rpc_native_wq_t *behind = conn->wqh;
            wq->next = behind;
            rc = orv_sock_sys_set_callback(&conn->data_sock, orv_rpc_native_write_callback,
                                           (void *)(uintptr_t)bind_id,
                                           conn_addr_to_arg(svrconn != nullptr ? conn_addr : nullptr),
                                           ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
            if (rc != ORV_OK) {
                wq->next = nullptr;
                wq_free(wq);
                if (behind != nullptr)
                    orv_rpc_native_conn_wq_cleanup(conn);
            } else {
                conn->wqh = wq;
                if (behind == nullptr)
                    conn->wqt = wq;
                rc = ORV_E_IN_PROGRESS;
            }
        }
    }
    if (unlocked)
        orv_rpc_native_check_def_unbind(owner);
    return rc;
}

orv_status_t orv_rpc_native_send(orv_rpc_native_conn_t *conn, orv_rpc_native_svrconn_t *svrconn,
                                 orv_uint32_t bind_id, const orv_net_addr_t *conn_addr, orv_sock_iovec_t *iov,
                                 orv_uint32_t nelem, orv_rpc_data_callback_t cbfunc, void *cbarg1, void *cbarg2)
{
    return orv_rpc_native_send_core(nullptr, conn, svrconn, bind_id, conn_addr, iov, nelem, cbfunc, cbarg1, cbarg2);
}

void orv_rpc_native_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t, orv_status_t)
{
    orv_rpc_lock();
    orv_uint32_t bind_id = (orv_uint32_t)(uintptr_t)arg1;
    orv_net_addr_t addr;
    bool is_svr = arg_to_conn_addr(arg2, &addr);
    orv_rpc_binding_t *b = nullptr;
    orv_rpc_native_svrconn_t *sc = nullptr;
    orv_rpc_native_conn_t *conn = nullptr;
    orv_status_t rc = orv_rpc_native_subsys_check_exist_write(bind_id, is_svr ? &addr : nullptr, &b, &sc, &conn);
    if (debug_data())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: write cb ~lu bind_id ~u conn_addr ~N ~E\n", (unsigned long)*sock,
                bind_id, is_svr ? &addr : nullptr, rc);
    if (rc != ORV_OK) {
        release_gone_sock(sock, ORV_SOCK_CB_WRITE, "orv_rpc: unable to release socket: ~E\n");
        orv_rpc_unlock();
        return;
    }
    if (wq_drain(conn)) {
        if (orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_HAVE_LOCK) !=
            ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: unable to clear a callback (w)\n");
    }
    if (orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE) != ORV_OK)
        orv_log(ORV_LOG_NOTICE, 0, "orv_rpc: sock_release failure (w)\n");
    if (sc != nullptr) {
        orv_rpc_native_svrconn_update_timestamp(sc);
        orv_rpc_native_check_svrconn_close(b, sc, ORV_SOCK_CB_WRITE, ORV_FALSE);
    }
    orv_rpc_native_check_def_unbind(b);
    orv_rpc_unlock();
}

void orv_rpc_native_default_free_cbfunc(orv_sock_iovec_t *iov, orv_uint32_t nelem, void *cbarg1, void *,
                                        orv_status_t)
{
    if (nelem > 0 && iov[0].iov_base != nullptr)
        orv_rpc_native_trace_hdr(ORV_RPC_NATIVE_EV_RESP_SEND, iov[0].iov_base, iov[0].iov_base);
    if (cbarg1 != nullptr) {
        /* A reply resent from the cache: its bytes are the cache's. */
        if (!orv_rpc_native_kernel_mode)
            orv_rpc_reply_cache_ref_count((orv_rpc_reply_cache_hte_t *)cbarg1, -1);
        return;
    }
    if (nelem > 0 && iov[0].iov_base != nullptr) {
        orv_rpc_native_free_pkthdr((orv_rpc_native_pkthdr_buf_t *)iov[0].iov_base);
        iov[0].iov_base = nullptr;
    }
    for (orv_uint32_t i = 1; i < nelem; i++) {
        if (iov[i].iov_len != 0 && iov[i].iov_base != nullptr) {
            orv_free(iov[i].iov_base, iov[i].iov_len, TRANSPORT_POOL);
            iov[i].iov_base = nullptr;
        }
    }
}

void orv_rpc_native_install_scheduler_function(orv_sched_scheduler_function_t hook)
{
    orv_rpc_native_scheduler_function = hook;
}

void orv_rpc_native_read_chunk_set_fault(orv_rpc_native_rdstate_t *, orv_rpc_native_pkthdr_t *, orv_bool_t)
{
}

/* ---- reading ------------------------------------------------------------ */

orv_uint32_t orv_rpc_native_max_reply_payload = 16u << 20;

namespace {

/* The server looks a request's set up in the binding's tables before it
 * reads the payload only when the set is out of range or the payload
 * larger than any set may send unregistered. */
bool svr_body_needs_tables(const orv_rpc_native_rdstate_t *rd)
{
    return rd->host_pkthdr.opset_code >= orv_rpc_opset_max ||
           rd->host_pkthdr.rpc_payload_len > ORV_RPC_NATIVE_UNREGISTERED_MAX_PAYLOAD;
}

/* The server's checks of a payload's size before it is read. */
orv_status_t svr_check_body(orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding,
                            orv_rpc_native_svrconn_t *svrconn)
{
    const orv_rpc_native_rdstate_t *rd = &conn->rdstate;
    const orv_rpc_native_pkthdr_t *h = &rd->host_pkthdr;
    if (h->opset_code >= orv_rpc_opset_max) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: opset %d >= max %d, peer addr ~N\n", h->opset_code, orv_rpc_opset_max,
                &conn->addr);
        svrconn->live.pending_close = 1;
        return ORV_E_NOT_SUPPORTED;
    }
    const orv_uint32_t *sizes = binding->max_sizes[h->opset_code];
    if (sizes == nullptr && rd->body_len > ORV_RPC_NATIVE_UNREGISTERED_MAX_PAYLOAD) {
        svrconn->live.pending_close = 1;
        return ORV_E_NOT_SUPPORTED;
    }
    /* A large payload the procedure could never take is not read into
     * memory first (a smaller one is read and answered). */
    if (sizes != nullptr && rd->body_len > ORV_RPC_NATIVE_UNREGISTERED_MAX_PAYLOAD) {
        orv_uint64_t limit = h->fn_code < binding->opset_size_table[h->opset_code]
                                 ? (orv_uint64_t)sizes[h->fn_code] + ORV_RPC_NATIVE_MAX_SIZE_SLACK
                                 : 0;
        if (rd->body_len > limit) {
            svrconn->live.pending_close = 1;
            return ORV_E_NOT_SUPPORTED;
        }
    }
    return ORV_OK;
}

/* A poll or a poll reply: answered or handed to the request's timeout
 * engine here, nothing is delivered. */
void read_poll(orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding, bool server,
               orv_rpc_native_svrconn_t *svrconn)
{
    orv_rpc_native_rdstate_t *rd = &conn->rdstate;
    const orv_rpc_native_pkthdr_t *h = &rd->host_pkthdr;
    rd->dispatch = false;
    rd->bytes_read = 0;
    if (h->rpc_op_id == ORV_RPC_MSG_POLL && !server) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: poll response on client, opset(%d), fn(%d)\n", h->opset_code,
                h->fn_code);
    } else if (h->rpc_op_id == ORV_RPC_MSG_POLL) {
        orv_rpc_native_pkthdr_t copy = *h;
        orv_status_t rc = orv_rpc_native_svr_poll_response(&copy, binding, svrconn);
        if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: poll response failed, opset(%d), fn(%d), peer ~N, rc ~E\n",
                    copy.opset_code, copy.fn_code, &conn->peer, rc);
    } else {
        orv_rpc_native_replhdr_t rh;
        orv_rpc_native_unmarshal_replhdr(&rd->hdr_otw.repl, &rh);
        orv_rpc_request_t *req = nullptr;
        if (orv_rpc_rts_request_hash_get_request(binding, &rh.rpc_ref_nonce, &req) == ORV_OK && req != nullptr) {
            orv_status_t rc = orv_rpc_request_timeout_engine(
                req, rh.rpc_status == 0 ? ORV_RPC_TEVENT_POLL_SUCCESS : ORV_RPC_TEVENT_POLL_FAILED);
            if (rc != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_rpc: error from timeout engine, ~E at ~F\n", rc,
                        ORV_FILE_LINE);
        }
    }
}

bool is_poll(const orv_rpc_native_rdstate_t *rd)
{
    return rd->host_pkthdr.rpc_op_id == ORV_RPC_MSG_POLL || rd->host_pkthdr.rpc_op_id == ORV_RPC_MSG_POLL_REPLY;
}

/* One socket read of a pass. The kernel socket layer reports a peer's
 * close as 0 bytes on a non-empty read and leaves telling it to the
 * caller, and nothing waiting as 9110: in kernel mode the reader takes the
 * first for the reset the user build's socket layer reports itself, and
 * the second for a short read (the user build's 0 bytes are that). */
orv_status_t read_some(orv_socket_t *sock, void *buf, orv_uint32_t want, orv_uint32_t *n)
{
    orv_status_t rc = orv_rpc_native_read_proc(sock, buf, want, n);
    if (!orv_rpc_native_kernel_mode)
        return rc;
    if (rc == ORV_E_SOCK_WOULD_BLOCK) {
        *n = 0;
        return ORV_OK;
    }
    if (rc == ORV_OK && *n == 0 && want != 0)
        return ORV_E_SOCK_CONN_RESET;
    return rc;
}

/* The I/O of one read pass over a read state: the rest of the header (a
 * whole header stays in phase HDR with bytes_read at the header size
 * until it is acted on), then the payload. With `conn` null the caller
 * does not hold the RPC lock, and the pass stops with ORV_OK before a step
 * that needs it: a poll, or the server's size checks from the binding's
 * tables; it reads from `sock` into `rd` and touches nothing shared.
 * Otherwise `rd` is the connection's and every step runs. Returns
 * ORV_E_IN_PROGRESS when the pass is done (`dispatch` set when it
 * completed a message) and a socket or memory error as such. */
orv_status_t read_pass(orv_socket_t *sock, orv_rpc_native_rdstate_t *rd, orv_rpc_native_conn_t *conn,
                       orv_rpc_binding_t *binding, bool server, orv_rpc_native_svrconn_t *svrconn)
{
    if (rd->phase == ORV_RPC_NATIVE_RDSTATE_HDR) {
        if (rd->bytes_read < ORV_RPC_NATIVE_HDR_SIZE) {
            orv_uint32_t want = ORV_RPC_NATIVE_HDR_SIZE - rd->bytes_read;
            orv_uint32_t n = 0;
            orv_sock_iovec_t v = {(orv_uint8_t *)&rd->hdr_otw + rd->bytes_read, want};
            orv_status_t rc = read_some(sock, v.iov_base, want, &n);
            orv_rpc_native_trace_iov(*sock, &v, 1, 2, rc, n);
            if (rc != ORV_OK)
                return rc;
            rd->bytes_read += n;
            if (n < want) {
                rd->dispatch = false;
                if (debug_data())
                    orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: read part header: bytes_read = %u, bytes_to_read = %d\n",
                            rd->bytes_read, (int)(ORV_RPC_NATIVE_HDR_SIZE - rd->bytes_read));
                return ORV_E_IN_PROGRESS;
            }
            orv_rpc_native_unmarshal_pkthdr(&rd->hdr_otw.req, &rd->host_pkthdr);
            orv_rpc_native_read_chunk_set_fault(rd, &rd->host_pkthdr, server);
        }
        if (is_poll(rd)) {
            if (conn == nullptr)
                return ORV_OK;
            read_poll(conn, binding, server, svrconn);
            return ORV_E_IN_PROGRESS;
        }
        if (conn == nullptr && server && svr_body_needs_tables(rd))
            return ORV_OK;
        orv_rpc_native_trace_hdr(server ? ORV_RPC_NATIVE_EV_REQ_RECV : ORV_RPC_NATIVE_EV_RESP_RECV, &rd->hdr_otw,
                                 &rd->hdr_otw);
        rd->body_len = rd->host_pkthdr.rpc_payload_len;
        rd->body_p = nullptr;
        rd->phase = ORV_RPC_NATIVE_RDSTATE_BODY;
        rd->bytes_read = 0;
    }

    if (rd->body_p == nullptr) {
        if (!server) {
            /* A long reply's bound is looked up under the lock before its
             * block is allocated (a short one is read, then checked). */
            if (conn == nullptr && rd->body_len > ORV_RPC_NATIVE_UNCHECKED_REPLY_READ)
                return ORV_OK;
            if (conn != nullptr && rd->body_len > reply_bound(binding, rd))
                return ORV_RPC_E_PACKET_TOO_SMALL; /* the error path ends its call with this */
        }
        if (server) {
            if (conn == nullptr && svr_body_needs_tables(rd))
                return ORV_OK;
            if (conn != nullptr) {
                orv_status_t rc = svr_check_body(conn, binding, svrconn);
                if (rc != ORV_OK)
                    return rc;
            }
        }
        /* Sized in 64 bits: a length near 4 GiB must not wrap. */
        orv_uint64_t size = 0;
        if (orv_rpc_native_recv_block_size(rd->body_len, 0xFFFFFFFFull - ORV_RPC_NATIVE_HDR_SIZE, &size) != ORV_OK)
            return ORV_E_NOMEM;
        rd->body_p = orv_malloc(size, TRANSPORT_POOL);
        if (rd->body_p == nullptr)
            return ORV_E_NOMEM;
        memcpy((orv_uint8_t *)rd->body_p + rd->body_len, &rd->hdr_otw, ORV_RPC_NATIVE_HDR_SIZE);
    }
    if (rd->bytes_read < rd->body_len) {
        orv_uint32_t n = 0;
        orv_sock_iovec_t v = {(orv_uint8_t *)rd->body_p + rd->bytes_read, rd->body_len - rd->bytes_read};
        orv_status_t rc = read_some(sock, v.iov_base, (orv_uint32_t)v.iov_len, &n);
        orv_rpc_native_trace_iov(*sock, &v, 1, 2, rc, n);
        if (rc != ORV_OK)
            return rc;
        rd->bytes_read += n;
        if (rd->bytes_read < rd->body_len) {
            rd->dispatch = false;
            return ORV_E_IN_PROGRESS;
        }
    }
    rd->phase = ORV_RPC_NATIVE_RDSTATE_HDR;
    rd->bytes_read = 0;
    rd->dispatch = true;
    return ORV_E_IN_PROGRESS;
}

/* The server's checks of a whole request read; a refused one is answered
 * and dropped. */
void svr_check_complete(orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding, orv_rpc_native_svrconn_t *svrconn)
{
    orv_rpc_native_rdstate_t *rd = &conn->rdstate;
    orv_status_t rc = svr_check_request(conn, binding, svrconn);
    if (rc == ORV_OK)
        return;
    orv_rpc_native_pkthdr_t h = rd->host_pkthdr;
    orv_status_t wrc = orv_rpc_native_svr_stub_wrapup_noreq(rc, &h, binding, svrconn);
    if (wrc != ORV_OK && wrc != ORV_E_IN_PROGRESS)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc_native_read_chunk: unable to reply with rc = ~E\n", wrc);
    free_block(rd->body_p, rd->body_len);
    rd->body_p = nullptr;
    rd->dispatch = false;
}

/* One read callback's pass, RPC lock held on entry and return. The
 * socket is read with the lock dropped (in both builds): the read state
 * goes with the reader (the connection keeps none meanwhile, so a close or
 * reset frees nothing the reader uses) and comes back only to the
 * connection it was read from, still open; otherwise what was read is
 * dropped and the pass ends with nothing to deliver. The running callback
 * keeps the descriptor open, its read lock keeps other readers away, and
 * the lookup's counts keep the binding and server connection. The rest
 * of a pass that needs the lock runs after it is taken again. */
orv_status_t read_callback_pass(orv_socket_t *sock, orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding,
                                bool server, orv_rpc_native_svrconn_t *svrconn)
{
    orv_status_t rc = ORV_OK;
    if (!conn->cleaned && conn->data_sock == *sock) {
        const orv_socket_t fd = *sock;
        orv_rpc_native_rdstate_t rd = conn->rdstate;
        conn->rdstate.body_p = nullptr;
        conn->rdstate.dispatch = false;
        orv_rpc_unlock();
        orv_socket_t s = fd;
        rc = read_pass(&s, &rd, nullptr, binding, server, svrconn);
        orv_rpc_lock();
        if (conn->cleaned || conn->data_sock != fd) {
            if (rd.body_p != nullptr)
                free_block(rd.body_p, rd.body_len);
            return ORV_E_IN_PROGRESS;
        }
        conn->rdstate = rd;
        std::atomic_ref<orv_uint32_t>(conn->rd_gen).fetch_add(1);
        if (rc == ORV_E_IN_PROGRESS) {
            if (server && rd.dispatch)
                svr_check_complete(conn, binding, svrconn);
            return rc;
        }
        if (rc != ORV_OK)
            return rc;
    }
    return orv_rpc_native_read_chunk(conn, binding, server, svrconn, nullptr);
}

}  // namespace

orv_status_t orv_rpc_native_read_chunk(orv_rpc_native_conn_t *conn, orv_rpc_binding_t *binding, orv_bool_t server,
                                       orv_rpc_native_svrconn_t *svrconn, void **)
{
    std::atomic_ref<orv_uint32_t>(conn->rd_gen).fetch_add(1);
    orv_status_t rc = read_pass(&conn->data_sock, &conn->rdstate, conn, binding, server, svrconn);
    if (rc == ORV_E_IN_PROGRESS && server && conn->rdstate.dispatch)
        svr_check_complete(conn, binding, svrconn);
    return rc;
}

/* ---- client callbacks ---------------------------------------------------- */

orv_uint32_t orv_rpc_native_cl_set_socket_pri_heartbeat(orv_rpc_binding_t *binding, orv_socket_t *sock,
                                                        const orv_rpc_native_replhdr_otw_t *replhdr)
{
    if (orv_rpc_native_kernel_mode)
        return ORV_RPC_NATIVE_PRI_REPLY;
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(replhdr, &rh);
    orv_rpc_request_t *req = nullptr;
    if (orv_rpc_rts_request_hash_get_request(binding, &rh.rpc_ref_nonce, &req) != ORV_OK || req == nullptr ||
        !is_heartbeat(req->opset_code, req->fn_code))
        return ORV_RPC_NATIVE_PRI_REPLY;
    orv_net_addr_t peer;
    orv_status_t rc = orv_sock_sys_getname(sock, &peer, ORV_TRUE);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: Error getting socket peer, ~E\n", rc);
    orv_sock_optval_t v = {};
    v.highpriority = 1;
    (void)orv_sock_sys_setsockopt(sock, ORV_SOCK_OPT_HIGHPRIORITY, &v);
    return ORV_RPC_NATIVE_PRI_HEARTBEAT;
}

void orv_rpc_native_clread_schedule_core(orv_rpc_binding_t *binding, orv_rpc_native_replhdr_otw_t *replhdr,
                                         void *body, orv_uint32_t body_len, orv_uint32_t priority,
                                         orv_bool_t force_scheduled)
{
    if (debug_data())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: Client dispatch handoff\n");
    orv_rpc_native_binding_of(binding)->u.live.n_in_dispatch++;
    orv_rpc_native_replhdr_t rh;
    orv_rpc_native_unmarshal_replhdr(replhdr, &rh);
    orv_rpc_request_t *req = nullptr;
    if (orv_rpc_rts_request_hash_get_request(binding, &rh.rpc_ref_nonce, &req) == ORV_OK && req != nullptr) {
        orv_status_t rc = orv_rpc_request_timeout_engine(req, ORV_RPC_TEVENT_RPC_COMPLETED);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: error ~E at ~F\n", rc, ORV_FILE_LINE);
    }
    auto *h = (orv_rpc_native_handoff_t *)orv_freelist_get_noreclaim(orv_rpc_native_handoff_fl);
    if (h == nullptr) {
        deliver_reply(binding, replhdr, body, body_len);
        orv_rpc_native_check_def_unbind(binding);
        return;
    }
    h->binding = binding;
    h->body_p = body;
    h->payload.cl.hdr_p = replhdr;
    h->payload.cl.body_len = body_len;
    if (orv_rpc_native_scheduler_function != nullptr) {
        if (orv_rpc_native_scheduler_function(force_scheduled, ORV_FALSE, priority, nullptr, &h->alt_data, h,
                                              nullptr, orv_rpc_native_cl_alt_dispatcher,
                                              nullptr) == ORV_E_IN_PROGRESS)
            return;
    } else if (force_scheduled) {
        orv_sock_alt_dispatch_noalloc(&h->alt_data, orv_rpc_native_cl_alt_dispatcher, h, nullptr);
        return;
    }
    cl_dispatch_core(h);
}

void orv_rpc_native_cl_alt_dispatcher(void *handoff, void *)
{
    orv_rpc_lock();
    cl_dispatch_core((orv_rpc_native_handoff_t *)handoff);
    orv_rpc_unlock();
}

void orv_rpc_native_cl_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t)
{
    orv_rpc_lock();
    if (debug_data())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: client read callback\n");
    orv_rpc_binding_t *b = nullptr;
    if (orv_rpc_native_subsys_check_exist_cl((orv_rpc_native_sys_t *)arg2, (orv_uint32_t)(uintptr_t)arg1,
                                             ORV_FALSE, &b) != ORV_OK) {
        release_gone_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
        orv_rpc_unlock();
        return;
    }
    const cl_read_end end = cl_read_pass(sock, b, true);
    /* In the kernel module the error callback ends a failed connection; a
     * reply refused for its size is no socket error: ended here. */
    if (end == cl_read_end::refused || (end == cl_read_end::conn_error && !orv_rpc_native_kernel_mode))
        orv_rpc_native_cl_error_cb_core(sock, b, type, ORV_FALSE);
    orv_rpc_native_check_def_unbind(b);
    orv_rpc_native_defer_wakes_end_unlock();
}

namespace {

/* The claimed read itself, entered without the RPC lock and left with it:
 * waits, reads from `rd` on, ends or parks the claim, takes the lock and
 * delivers. `b` is counted in dispatch for it; `send_done` finishes the
 * caller's send first. */
void cl_claimed_read(orv_rpc_request_t *request, orv_sock_read_claim_t *claim, orv_rpc_binding_t *b,
                     orv_rpc_native_conn_t *conn, orv_rpc_native_rdstate_t rd, bool idle, bool send_done,
                     orv_uint32_t timeout_us)
{
    orv_socket_t fd = claim->sock;
    const bool came = orv_sock_sys_read_claim_wait(claim, timeout_us) == ORV_OK;
    orv_status_t rc = ORV_E_IN_PROGRESS;
    /* From the read on, a connection loss (a peer that answered and
     * closed at once, its end let through by the park below) leaves the
     * call to this read: a reply read whole is delivered, not lost. */
    std::atomic_ref<orv_uint8_t> reading(orv_rpc_native_request_of(request)->request.cl.reading_reply);
    if (came) {
        reading.store(1);
        orv_socket_t s = fd;
        rc = read_pass(&s, &rd, nullptr, b, false, nullptr);
    }
    const bool whole = came && idle && rc == ORV_E_IN_PROGRESS && rd.dispatch && rd.body_p != nullptr;
    if (whole) {
        /* Its own reply, and nothing sent since it chose to read: nothing
         * more is due on the connection until the next call, which will
         * claim again, so the event stays off in the set (parked). */
        orv_rpc_native_replhdr_t rh;
        orv_rpc_native_unmarshal_replhdr((orv_rpc_native_replhdr_otw_t *)((orv_uint8_t *)rd.body_p + rd.body_len),
                                         &rh);
        if (rh.rpc_ref_nonce == request->sequence_number)
            (void)orv_sock_sys_read_claim_park(claim, &conn->send_gen, conn->park_gen);
        else
            (void)orv_sock_sys_read_claim_end(claim);
    }
    orv_rpc_lock();
    if (send_done)
        orv_rpc_native_cl_sync_send_done(request);
    const bool closed = conn->cleaned || conn->data_sock != fd ||
                        (orv_rpc_native_binding_of(b)->u.live.flags & ORV_RPC_NATIVE_BINDING_ERR_CLAIMED);
    if (closed && !whole) {
        /* Closed meanwhile: what was read goes nowhere (a whole reply is
         * delivered all the same, see above). */
        if (rd.body_p != nullptr)
            free_block(rd.body_p, rd.body_len);
        (void)orv_sock_sys_read_claim_end(claim);
        orv_rpc_native_cl_reply_read_end(b, request);
        orv_rpc_native_check_def_unbind(b);
        return;
    }
    void *body = nullptr;
    orv_uint32_t len = 0;
    if (whole) {
        /* The connection's state is left alone: another reader may own
         * it by now. */
        body = rd.body_p;
        len = rd.body_len;
    } else {
        /* Nothing came, part of a message, a pass that stopped for the
         * lock (a poll reply) or a failure: on as the read callback goes,
         * the claim held until the end. */
        conn->rdstate = rd;
        std::atomic_ref<orv_uint32_t>(conn->rd_gen).fetch_add(1);
        if (came && rc == ORV_OK)
            rc = orv_rpc_native_read_chunk(conn, b, ORV_FALSE, nullptr, nullptr);
        if (!(came && rc == ORV_E_IN_PROGRESS && take_message(&conn->rdstate, &body, &len)))
            body = nullptr;
        if (came && rc != ORV_E_IN_PROGRESS)
            orv_rpc_native_cl_error_cb_core(&fd, b, ORV_SOCK_CB_READ, ORV_FALSE);
        (void)orv_sock_sys_read_claim_end(claim);
    }
    if (body != nullptr && refuse_long_reply(b, body, len)) {
        if (!closed)
            orv_rpc_native_cl_error_cb_core(&fd, b, ORV_SOCK_CB_READ, ORV_FALSE);
        else
            end_refused_call(b);
        body = nullptr;
    }
    if (body != nullptr) {
        /* A closed connection's descriptor is not looked at again. */
        auto *hdr = (orv_rpc_native_replhdr_otw_t *)((orv_uint8_t *)body + len);
        const orv_uint32_t pri =
            closed ? ORV_RPC_NATIVE_PRI_REPLY : orv_rpc_native_cl_set_socket_pri_heartbeat(b, &fd, hdr);
        orv_rpc_native_clread_schedule_core(b, hdr, body, len, pri, ORV_FALSE);
    }
    orv_rpc_native_cl_reply_read_end(b, request);
    orv_rpc_native_check_def_unbind(b);
}

}  // namespace

void orv_rpc_native_cl_read_claimed(orv_rpc_request_t *request, orv_sock_read_claim_t *claim,
                                    orv_uint32_t timeout_us)
{
    orv_rpc_binding_t *binding = request->binding;
    /* The read callback's own look-up (and count, so that an unbind
     * waits): a binding being unbound, or whose error path has run, reads
     * nothing more. */
    orv_rpc_binding_t *b = nullptr;
    orv_socket_t fd = claim->sock;
    if (orv_rpc_native_subsys_check_exist_cl((orv_rpc_native_sys_t *)binding->subsystem->sys_specific,
                                             binding->id_num, ORV_FALSE, &b) != ORV_OK) {
        (void)orv_sock_sys_read_claim_end(claim);
        return;
    }
    orv_rpc_native_conn_t *conn = &orv_rpc_native_binding_of(b)->u.live.binding.cl.conn;
    if (conn->cleaned || conn->data_sock != fd) {
        /* The connection failed or changed since the claim. */
        (void)orv_sock_sys_read_claim_end(claim);
        orv_rpc_native_check_def_unbind(b);
        return;
    }
    orv_rpc_native_rdstate_t rd = conn->rdstate;
    /* Between messages: one whole message read leaves the connection's
     * state as it is now, so the claim may end before the lock is taken
     * back (another reader then starts where it should). */
    const bool idle = rd.phase == ORV_RPC_NATIVE_RDSTATE_HDR && rd.bytes_read == 0 && rd.body_p == nullptr;
    conn->rdstate.body_p = nullptr;
    conn->rdstate.dispatch = false;
    orv_rpc_unlock();
    cl_claimed_read(request, claim, b, conn, rd, idle, false, timeout_us);
}

void orv_rpc_native_cl_read_claimed_after_send(orv_rpc_request_t *request, orv_sock_read_claim_t *claim,
                                               orv_uint32_t timeout_us)
{
    /* The send checked the binding and connection under the lock before
     * its write and counted the binding in dispatch; the read state was
     * idle then and untouched up to the claim, so the read starts from a
     * fresh idle state and the connection's is not touched. */
    orv_rpc_binding_t *b = request->binding;
    orv_rpc_native_conn_t *conn = &orv_rpc_native_binding_of(b)->u.live.binding.cl.conn;
    orv_rpc_native_rdstate_t rd;
    memset(&rd, 0, sizeof(rd));
    rd.phase = ORV_RPC_NATIVE_RDSTATE_HDR;
    cl_claimed_read(request, claim, b, conn, rd, true, true, timeout_us);
}

void orv_rpc_native_cl_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t)
{
    orv_rpc_lock();
    if (debug_data())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: cl error callback ~lu\n", (unsigned long)*sock);
    orv_rpc_binding_t *b = nullptr;
    if (orv_rpc_native_subsys_check_exist_cl((orv_rpc_native_sys_t *)arg2, (orv_uint32_t)(uintptr_t)arg1, ORV_TRUE,
                                             &b) != ORV_OK) {
        release_sock(sock, type, "orv_rpc: unable to release socket: ~E\n");
        orv_rpc_unlock();
        return;
    }
    orv_rpc_native_cl_error_cb_core(sock, b, type, ORV_TRUE);
    orv_rpc_native_check_def_unbind(b);
    orv_rpc_unlock();
}

void orv_rpc_native_cl_error_cb_core(orv_socket_t *sock, orv_rpc_binding_t *binding, orv_uint32_t type,
                                     orv_bool_t do_socket_release)
{
    orv_status_t rc = orv_sock_sys_deprecate(sock);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: Unable to deprecate a socket in cl_error_callback: ~E\n", rc);
    if (do_socket_release) {
        release_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
        if (orv_rpc_native_kernel_mode) {
            /* Deliver a reply that already arrived before the calls end.
             * The read lock is only tried: a read callback holding it waits
             * for the RPC lock we hold, and will find the binding claimed. */
            if (orv_sock_sys_socket_lock(sock, ORV_SOCK_CB_READ) == ORV_OK)
                (void)cl_read_pass(sock, binding, false);
            else
                orv_log(ORV_LOG_ERR, 0, "orv_rpc: Unable to take socket lock for final client read\n");
        }
    }
    orv_rpc_native_binding_t *nb = orv_rpc_native_binding_of(binding);
    orv_bool_t oversized = reply_refused(binding);
    orv_rpc_native_replhdr_t rh;
    if (oversized)
        orv_rpc_native_unmarshal_replhdr(&nb->u.live.binding.cl.conn.rdstate.hdr_otw.repl, &rh);
    rc = orv_rpc_native_cl_closeconn(nb, &nb->u.live.binding.cl.conn);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc cl: unable to close connection: ~E\n", rc);
    /* A reply refused for its size ends its own call with 2306. */
    if (oversized)
        orv_rpc_native_wakeup_cl_waiter(binding, &rh.rpc_ref_nonce, ORV_RPC_E_PACKET_TOO_SMALL);
    end_refused_call(binding);
    orv_rpc_native_wakeup_cl_waiters(binding);
}

/* ---- server callbacks ---------------------------------------------------- */

void orv_rpc_native_svr_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t)
{
    orv_thread_ctxid_t ctxid = orv_rpc_native_kernel_mode ? 0 : orv_thread_ctxid_new();
    orv_timespec_t arrival;
    orv_rpc_native_now(&arrival);
    orv_rpc_lock();
    if (debug_data())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: svr read callback\n");
    orv_rpc_binding_t *b = nullptr;
    orv_rpc_native_svrconn_t *sc = nullptr;
    if (orv_rpc_native_subsys_check_exist_svr_by_svrconn_id((orv_uint32_t)(uintptr_t)arg1, (orv_vmoffset_t)arg2,
                                                            ORV_FALSE, &b, &sc) != ORV_OK) {
        release_gone_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
        orv_rpc_unlock();
        return;
    }
    orv_rpc_native_svrconn_update_timestamp(sc);
    if (!orv_rpc_native_check_active(b)) {
        /* Deactivated while this callback ran or a worker stayed with the
         * socket, so the clear was left to this run: the data waits for a
         * reactivation, which sets the callback again. Cleared and released
         * before the RPC lock goes, so an activation meets neither. */
        release_gone_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
        orv_rpc_native_check_svrconn_close(b, sc, ORV_SOCK_CB_READ, ORV_FALSE);
        orv_rpc_native_check_def_unbind(b);
        orv_rpc_unlock();
        return;
    }
    orv_status_t rc = read_callback_pass(sock, &sc->live.conn, b, true, sc);
    if (rc != ORV_E_IN_PROGRESS)
        sc->live.pending_close = 1;
    bool close_sock = sc->live.pending_close != 0;
    void *body = nullptr;
    orv_uint32_t len = 0;
    bool have = rc == ORV_E_IN_PROGRESS && take_message(&sc->live.conn.rdstate, &body, &len);
    if (!close_sock)
        release_read_after_unlock(sock, ORV_SOCK_CB_LAST);
    if (have) {
        auto *hdr = (orv_rpc_native_pkthdr_otw_t *)((orv_uint8_t *)body + len);
        const orv_rpc_native_pkthdr_t *h = &sc->live.conn.rdstate.host_pkthdr;
        orv_uint32_t pri = ORV_RPC_NATIVE_PRI_REQUEST;
        if (h->opset_code == orv_rpc_native_debug_opset) {
            pri = ORV_RPC_NATIVE_PRI_DEBUG;
        } else if (!orv_rpc_native_kernel_mode && is_heartbeat(h->opset_code, h->fn_code)) {
            pri = ORV_RPC_NATIVE_PRI_HEARTBEAT;
            if (!sc->live.high_priority) {
                orv_net_addr_t peer;
                orv_status_t grc = orv_sock_sys_getname(sock, &peer, ORV_TRUE);
                if (grc != ORV_OK)
                    orv_log(ORV_LOG_ERR, 0, "rpc: Error getting socket peer, ~E\n", grc);
                orv_sock_optval_t v = {};
                v.highpriority = 1;
                if (orv_sock_sys_setsockopt(sock, ORV_SOCK_OPT_HIGHPRIORITY, &v) == ORV_OK) {
                    sc->live.high_priority = 1;
                    orv_log(ORV_LOG_INFO, 0, "rpc: Set highpriority socket option for heartbeat socket, peer ~N\n",
                            &peer);
                }
            }
        }
        sc->live.in_use_count++;
        /* Dispatched on this thread: the reply may end the callback (see
         * svr_inline_tail). Not with the read lock still to release. */
        svr_inline_tail tail = {b, sc, nullptr, false};
        svr_inline_tail *prev_tail = nullptr;
        const bool inline_tail = !close_sock && !orv_rpc_native_kernel_mode &&
                                 orv_rpc_native_scheduler_function == nullptr &&
                                 svr_tail_push(&tail, &prev_tail);
        orv_rpc_native_svr_schedule(b, hdr, body, sc, ctxid, pri, &arrival, orv_rpc_native_kernel_mode);
        if (inline_tail) {
            svr_tail_pop(prev_tail);
            if (tail.done)
                return; /* the RPC lock is not held */
        }
    }
    orv_rpc_native_check_svrconn_close(b, sc, ORV_SOCK_CB_READ, close_sock);
    orv_rpc_native_check_def_unbind(b);
    orv_rpc_unlock();
}

void orv_rpc_native_svr_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type, orv_status_t)
{
    orv_rpc_lock();
    if (debug_data()) {
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: svr error callback, sock ~lu\n", (unsigned long)*sock);
        orv_sock_optval_t v = {};
        orv_status_t rc = orv_sock_sys_getsockopt(sock, ORV_SOCK_OPT_ERROR, &v);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: Could not get sock err: ~E\n", rc);
        else
            orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: Sock err was: ~E\n", v.error);
    }
    orv_rpc_binding_t *b = nullptr;
    orv_rpc_native_svrconn_t *sc = nullptr;
    if (orv_rpc_native_subsys_check_exist_svr_by_svrconn_id((orv_uint32_t)(uintptr_t)arg1, (orv_vmoffset_t)arg2,
                                                            ORV_TRUE, &b, &sc) != ORV_OK) {
        release_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
        orv_rpc_unlock();
        return;
    }
    orv_rpc_native_check_svrconn_close(b, sc, type, ORV_TRUE);
    orv_rpc_native_check_def_unbind(b);
    orv_rpc_unlock();
}

void orv_rpc_native_check_svrconn_close(orv_rpc_binding_t *binding, orv_rpc_native_svrconn_t *svrconn,
                                        orv_uint32_t type, orv_bool_t do_release)
{
    orv_socket_t *sock = &svrconn->live.conn.data_sock;
    if (svrconn->live.pending_close && !svrconn->live.socket_deprecated) {
        orv_status_t rc = orv_sock_sys_deprecate(sock);
        if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
            orv_log(ORV_LOG_WARNING, 0, "rpc: unable to deprecate socket, ~E, ~F\n", rc, ORV_FILE_LINE);
        svrconn->live.socket_deprecated = 1;
    }
    ORV_ASSERT_TAG(svrconn->live.in_use_count > 0, "svrconn->in_use_count > 0");
    if (--svrconn->live.in_use_count == 0 && svrconn->live.pending_close)
        orv_rpc_native_svr_error_cb_core(sock, binding, svrconn, type, do_release);
    else if (do_release)
        release_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
}

void orv_rpc_native_svr_error_cb_core(orv_socket_t *sock, orv_rpc_binding_t *binding,
                                      orv_rpc_native_svrconn_t *svrconn, orv_uint32_t type,
                                      orv_bool_t do_socket_release)
{
    if (!svrconn->live.socket_deprecated) {
        orv_status_t rc = orv_sock_sys_deprecate(sock);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "orv_rpc: Unable to deprecate a socket: ~E\n", rc);
        svrconn->live.socket_deprecated = 1;
    }
    if (do_socket_release)
        release_sock(sock, type, "orv_rpc: unable to release socket lock: ~E\n");
    orv_status_t rc = orv_rpc_native_svr_closeconn(orv_rpc_native_binding_of(binding), svrconn);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc svr: unable to close connection: ~E\n", rc);
}

/* ---- server scheduling and dispatch -------------------------------------- */

orv_rpc_sequence_number_t orv_rpc_native_svr_request_key(orv_rpc_sequence_number_t seq,
                                                         const orv_net_addr_t *addr)
{
    orv_uint32_t h = orv_net_addr_word_sum_host_order(addr) + orv_net_addr_get_port_host_order(addr);
    return seq + ((orv_uint64_t)h << 32);
}

void orv_rpc_native_svr_schedule(orv_rpc_binding_t *binding, orv_rpc_native_pkthdr_otw_t *hdr, void *body,
                                 orv_rpc_native_svrconn_t *svrconn, orv_thread_ctxid_t ctxid, orv_uint32_t priority,
                                 const orv_timespec_t *arrival, orv_bool_t force_scheduled)
{
    if (debug_data())
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: Server dispatch handoff\n");
    orv_rpc_native_pkthdr_t h;
    orv_rpc_native_unmarshal_pkthdr(hdr, &h);
    if (svr_reply_cache_answer(binding, &h, svrconn)) {
        free_block(body, h.rpc_payload_len);
        svr_give_back(binding, svrconn);
        return;
    }
    orv_rpc_native_binding_of(binding)->u.live.n_in_dispatch++;
    orv_rpc_sequence_number_t key = orv_rpc_native_svr_request_key(h.rpc_seq_nonce, &svrconn->live.conn_addr);
    orv_rpc_request_t *req = nullptr;
    orv_status_t rc = orv_rpc_rts_request_start(1, ORV_RPC_SERVER, ORV_RPC_SVR_REQUEST_SERVICE, binding, &key,
                                                arrival, &req);
    if (rc != ORV_OK) {
        svr_refuse(rc, &h, binding, svrconn, body);
        orv_rpc_native_check_def_unbind(binding);
        return;
    }
    orv_uint16_t uniq = (orv_uint16_t)(h.rpc_flags & 0xffff);
    req->conn_uniq = uniq != 0 ? uniq : orv_net_addr_get_port_host_order(&svrconn->live.conn.addr);
    orv_rpc_native_request_of(req)->request.svr.reply_cached = 0;
    req->conn_addr = svrconn->live.conn.addr;
    req->opset_code = h.opset_code;
    req->fn_code = h.fn_code;
    req->real_seqno = h.rpc_seq_nonce;
    auto *ho = (orv_rpc_native_handoff_t *)orv_freelist_get_noreclaim(orv_rpc_native_handoff_fl);
    if (ho == nullptr) {
        orv_rpc_native_svr_dispatch_core(binding, hdr, body, svrconn, ctxid, req);
        if (!svr_tail_done(req))
            orv_rpc_native_check_def_unbind(binding);
        return;
    }
    ho->binding = binding;
    ho->body_p = body;
    ho->payload.svr.hdr_p = hdr;
    ho->payload.svr.svrconn = svrconn;
    ho->payload.svr.req_p = req;
    if (!orv_rpc_native_kernel_mode)
        orv_thread_ctxid_set(ctxid);
    if (orv_rpc_native_scheduler_function != nullptr) {
        rc = orv_rpc_native_scheduler_function(force_scheduled, ORV_TRUE, priority, nullptr, &ho->alt_data, ho,
                                               nullptr, orv_rpc_native_svr_alt_dispatcher, nullptr);
        if (rc == ORV_E_IN_PROGRESS)
            return;
        if (rc == ORV_E_SOCK_SERVER_BUSY) {
            orv_rpc_rts_request_stop(req);
            orv_freelist_put(orv_rpc_native_handoff_fl, ho);
            svr_refuse(rc, &h, binding, svrconn, body);
            orv_rpc_native_check_def_unbind(binding);
            return;
        }
    } else if (force_scheduled) {
        /* From the server's read callback, which returns at once: its
         * worker runs the request next. */
        orv_sock_alt_dispatch_noalloc_after_callback(&ho->alt_data, orv_rpc_native_svr_alt_dispatcher, ho, nullptr);
        return;
    }
    (void)svr_dispatch_handoff(ho, nullptr);
}

void orv_rpc_native_svr_alt_dispatcher(void *handoff, void *)
{
    orv_rpc_lock();
    svr_alt_tail alt = {};
    if (!svr_dispatch_handoff((orv_rpc_native_handoff_t *)handoff, &alt))
        orv_rpc_unlock();
}

void orv_rpc_native_svr_dispatch_core(orv_rpc_binding_t *binding, orv_rpc_native_pkthdr_otw_t *hdr, void *body,
                                      orv_rpc_native_svrconn_t *svrconn, orv_thread_ctxid_t ctxid,
                                      orv_rpc_request_t *request)
{
    (void)svr_dispatch(binding, hdr, body, svrconn, ctxid, request, nullptr);
}

namespace {

bool svr_dispatch(orv_rpc_binding_t *binding, orv_rpc_native_pkthdr_otw_t *hdr, void *body,
                  orv_rpc_native_svrconn_t *svrconn, orv_thread_ctxid_t ctxid, orv_rpc_request_t *request,
                  svr_alt_tail *alt)
{
    if (!orv_rpc_native_kernel_mode)
        orv_thread_ctxid_set(ctxid);
    orv_rpc_native_pkthdr_t h;
    orv_rpc_native_unmarshal_pkthdr(hdr, &h);
    orv_rpc_native_pkthdr_buf_t *replhdr = nullptr;
    orv_status_t stub_rc = ORV_OK;
    orv_status_t rc = orv_rpc_native_svr_stub_setup(&h, binding, svrconn, request, &replhdr, &stub_rc);
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    orv_rpc_native_svr_request_t *sr = &nreq->request.svr;
    sr->svrconn = svrconn;
    sr->conn_addr = svrconn->live.conn_addr;
    sr->seqno = h.rpc_seq_nonce;
    sr->opset = h.opset_code;
    sr->index = h.fn_code;
    void *data = nullptr;
    if (rc == ORV_OK) {
        sr->peer_addr = svrconn->live.conn.addr;
        rc = orv_rpc_sec_svr_verify_authn(&h, body, svrconn, request);
    }
    /* Nothing of a refused caller's payload is unpacked or decoded. */
    if (rc == ORV_OK && binding->svr_admit[h.opset_code] != nullptr)
        rc = binding->svr_admit[h.opset_code](request);
    if (rc == ORV_OK) {
        nreq->inargs_buf = body;
        nreq->inargs_size = h.rpc_payload_len + (orv_uint32_t)ORV_RPC_NATIVE_HDR_SIZE;
        orv_uint32_t data_len = 0;
        rc = orv_rpc_sec_svr_unpack_payload((orv_sec_authn_t *)request->authn_p, nreq, &h, h.rpc_payload_len, body,
                                            &data_len, &data);
        nreq->real_inargs_size = data_len;
    }
    if (rc == ORV_OK) {
        auto fn = ((orv_rpc_native_svrnative_fn_t *)binding->call_table[h.opset_code])[h.fn_code];
        svr_inline_tail *tail = svr_tail_current();
        if (tail != nullptr && tail->svrconn == svrconn && tail->request == nullptr && !tail->done)
            tail->request = request;
        else
            svr_alt_tail_arm(alt, binding, svrconn, request);
        rc = fn(binding, request, &h, data, svrconn);
        if (rc == ORV_OK) {
            /* The entry has taken its arguments and released the lock. */
            free_block(body, h.rpc_payload_len);
            if (alt != nullptr && alt->done)
                return true; /* the reply gave the dispatch back */
            if (svr_tail_done(request))
                return false; /* the reply gave the connection back */
            orv_rpc_lock();
            svr_alt_tail_disarm(alt, svrconn);
            svr_give_back(binding, svrconn);
            return false;
        }
        svr_alt_tail_disarm(alt, svrconn);
    }
    nreq->inargs_buf = nullptr;
    free_block(body, h.rpc_payload_len);
    if (rc == ORV_RPC_E_PACKET_TOO_SMALL) {
        /* The stream cannot be trusted any more: close without a reply. */
        if (replhdr != nullptr)
            orv_rpc_native_free_pkthdr(replhdr);
        orv_status_t src = orv_rpc_rts_request_stop(request);
        if (src != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: svr dispatch error path tried to stop the request and got ~E\n",
                    src);
        svrconn->live.pending_close = 1;
        svr_give_back(binding, svrconn);
        return false;
    }
    orv_status_t wrc =
        orv_rpc_native_svr_stub_wrapup_core(rc, &h, binding, request, svrconn, replhdr, nullptr, nullptr);
    if (wrc != ORV_OK && wrc != ORV_E_IN_PROGRESS)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: svr dispatch called svr_stub_wrapup and got ~E\n", wrc);
    orv_status_t src = orv_rpc_rts_request_stop(request);
    if (src != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: svr dispatch tried to stop the request and got ~E\n", src);
    svr_give_back(binding, svrconn);
    return false;
}

}  // namespace

orv_status_t orv_rpc_native_svr_poll_response(orv_rpc_native_pkthdr_t *hdr, orv_rpc_binding_t *binding,
                                              orv_rpc_native_svrconn_t *svrconn)
{
    static const char who[] = "orv_rpc_native_svr_poll_response";
    if (svrconn == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s, received poll w/ svrconn == NULL\n", who);
        return ORV_E_SYSTEM;
    }
    orv_rpc_sequence_number_t key = orv_rpc_native_svr_request_key(hdr->rpc_seq_nonce, &svrconn->live.conn_addr);
    orv_rpc_request_t *req = nullptr;
    orv_status_t found = orv_rpc_rts_request_hash_get_request(binding, &key, &req) == ORV_OK && req != nullptr
                             ? ORV_OK
                             : ORV_E_NOT_FOUND;
    orv_rpc_native_pkthdr_buf_t *rh = nullptr;
    orv_status_t rc = orv_rpc_native_marshal_replhdr(hdr->rpc_seq_nonce, 0, ORV_RPC_MSG_POLL_REPLY,
                                                     (orv_uint16_t)found, hdr->rpc_version, 0, hdr->rpc_seq_nonce,
                                                     nullptr, &rh);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s failed to get replhdr\n", who);
        return rc;
    }
    orv_sock_iovec_t iov[1] = {{rh, ORV_RPC_NATIVE_HDR_SIZE}};
    rc = orv_rpc_native_send(&svrconn->live.conn, svrconn, binding->id_num, &svrconn->live.conn_addr, iov, 1,
                             orv_rpc_native_default_free_cbfunc, nullptr, nullptr);
    if (rc != ORV_E_IN_PROGRESS) {
        orv_rpc_native_default_free_cbfunc(iov, 1, nullptr, nullptr, rc);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s - unable to send reply\n", who);
    }
    return rc;
}

orv_status_t orv_rpc_native_send_reply(orv_rpc_request_t *request, orv_status_t stub_rc)
{
    return send_reply_core(request, stub_rc);
}

orv_status_t orv_rpc_native_drop_request(orv_rpc_request_t *request)
{
    return send_reply_core(request, RPC_E_DROPPED);
}

orv_status_t orv_rpc_native_svr_tail_init(void)
{
    /* Made once and never deleted: a pool thread may still be in a
     * callback while a stopping layer tears down. The module build
     * dispatches through its scheduler and needs none. */
    if (orv_sys_platform == ORV_SYS_PLATFORM_KERNEL)
        return ORV_OK;
    static orv_sys_mutex_t once = ORV_SYS_MUTEX_INITIALIZER;
    orv_sys_mutex_lock(&once);
    orv_status_t rc = ORV_OK;
    if (!svr_tail_key_made.load(std::memory_order_acquire)) {
        rc = orv_thread_data_key_create(&svr_tail_key);
        svr_tail_key_made.store(rc == ORV_OK, std::memory_order_release);
    }
    orv_sys_mutex_unlock(&once);
    return rc;
}
