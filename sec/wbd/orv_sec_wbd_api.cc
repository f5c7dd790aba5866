/*
 * The winbind client's connection, request queue and timeouts (see the
 * header). One mutex, sock_state_mutex, guards the socket state, the queue
 * and the flags; it is taken before any lock of the socket layer and held
 * while the callbacks read and write the socket. Completions leave the
 * mutex through the socket layer's alternate dispatch.
 */
#include "sec/wbd/orv_sec_wbd_api.h"

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"

orv_uint32_t orv_sec_wbd_addr = 0x7F000001u; /* 127.0.0.1 */
orv_uint16_t orv_sec_wbd_port = 8888;
// The upper bound in bytes, 4194304, for the whole length an answer announces, fixed part
// included. It limits what one answer can make the client allocate.
orv_uint32_t orv_sec_wbd_max_answer_len = 4u << 20;
orv_uint32_t orv_sec_wbd_daemon_uid = 0;
// Counts the dropped sockets that a worker has still to destroy. Request completions are not
// counted. quiesce waits for it to reach 0.
std::atomic<orv_uint32_t> orv_sec_wbd_in_flight{0};
std::atomic<orv_uint32_t> orv_sec_wbd_answers_dropped{0};
// write_elt sends through this pointer, so a replacement sees the bytes of the requests and may
// take fewer than offered.
orv_status_t (*orv_sec_wbd_write_proc)(orv_socket_t *sock, const void *buf, orv_uint32_t len,
                                       orv_uint32_t *written) = orv_sock_sys_write;

namespace {

constexpr orv_mem_pool_id_t ELT_POOL = ORV_MEM_POOL_ID__ORV_DEBUG;
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t CONNECT_ATTEMPTS = 101;

/* What destroys a dropped socket later, on a worker. */
struct destroy_rock {
    orv_socket_t sock;
    orv_sock_alt_dispatch_data_t alt;
};

// One chain linked through next serves two queues. read_head to queue_tail holds the requests
// without a complete answer, in the order they were sent; write_head points into the same chain at
// the first one not fully written, null when there is none.
struct sock_state_t {
    orv_socket_t sock;
    destroy_rock *rock;
    orv_bool_t created;
    orv_bool_t connected;
    orv_bool_t connecting;
    orv_bool_t connect_done;
    orv_status_t connect_rc;
    orv_sec_wbd_elt_t *read_head;
    orv_sec_wbd_elt_t *write_head;
    orv_sec_wbd_elt_t *write_tail;
    orv_sec_wbd_elt_t *queue_tail;
    orv_sec_wbd_elt_t *spare; /* reads answers that no request waits for */
    orv_uint32_t gen;         /* what this socket's callbacks carry; 0: none */
};

sock_state_t sock_state;
orv_uint32_t sock_gen_counter;
orv_mutex_t sock_state_mutex;
orv_cond_t sock_state_cond;
orv_freelist_t *wbd_freelist;
orv_timeout_t orv_sec_wbd_timeout_sweep_tmh;
orv_bool_t orv_sec_wbd_timeout_sweep_in_progress;
orv_spinlock_t quick_lock;
orv_sec_wbd_config_info_t orv_sec_wbd_config_info;
orv_sid_t orv_sec_wbd_home_domain_sid;
orv_shutdown_list_t *wbd_shutdown_list;
orv_trace_module_control_t orv_sec_wbd_trace_ctrl;

void *gen_word(orv_uint32_t gen) { return (void *)(uintptr_t)gen; }
// Generation 0 means that no connection exists, so a callback arriving after a drop matches
// nothing, even before a new socket is made.
bool is_current(void *arg) { return sock_state.gen != 0 && (orv_uint32_t)(uintptr_t)arg == sock_state.gen; }

void release_logged(orv_socket_t *sock, orv_uint32_t type)
{
    orv_status_t rc = orv_sock_sys_socket_release(sock, type);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): failed to release socket. rc = ~E\n", __LINE__, rc);
}

void elt_reset_answer(orv_sec_wbd_elt_t *e)
{
    // extra_len must still be the allocated size here, since orv_free is given it. Clearing
    // extra_started also sends the next read back to the fixed part of the answer.
    if (e->extra != nullptr)
        orv_free(e->extra, e->extra_len, POOL);
    e->extra = nullptr;
    e->extra_len = 0;
    e->extra_started = ORV_FALSE;
    e->read_pos = 0;
    e->read_left = ORV_SEC_WBD_ANS_LEN;
    e->complete = ORV_FALSE;
}

void run_completion(void *arg, void *)
{
    orv_sec_wbd_elt_t *e = (orv_sec_wbd_elt_t *)arg;
    e->complete_fn(e);
}

/* Runs the element's completion on a worker (never under the mutex). */
void complete_elt(orv_sec_wbd_elt_t *e)
{
    // The dispatch data lies inside the element, so nothing is allocated. Once this is called a
    // worker may run the completion and recycle the element, so the caller must not touch it
    // again.
    orv_sock_alt_dispatch_noalloc(&e->alt, run_completion, e, nullptr);
}

void destroy_socket_real(void *arg, void *)
{
    destroy_rock *r = (destroy_rock *)arg;
    (void)orv_sock_sys_socket_destroy(&r->sock);
    orv_free(r, sizeof(*r), POOL);
    // Comes last, after the socket is destroyed and the rock freed, so that a count of 0 tells
    // quiesce this work is done.
    orv_sec_wbd_in_flight.fetch_sub(1);
}

/* Mutex held: hands the socket to a worker for destruction and clears the
 * state; callbacks still on their way find another generation. */
void destroy_socket_locked(void)
{
    sock_state_t &s = sock_state;
    if (s.created) {
        // The worker gets its own copy of the socket, because the shared state is cleared below
        // and may soon describe a new connection.
        s.rock->sock = s.sock;
        orv_sec_wbd_in_flight.fetch_add(1);
        orv_sock_alt_dispatch_noalloc(&s.rock->alt, destroy_socket_real, s.rock, nullptr);
    } else if (s.rock != nullptr) {
        // No socket was created, so there is nothing for a worker to destroy and the rock can be
        // freed here.
        orv_free(s.rock, sizeof(*s.rock), POOL);
    }
    if (s.spare != nullptr)
        orv_sec_wbd_put_req_queue_elt(s.spare);
    // Clears the generation, both queues and the connecting flag together. The queue pointers are
    // lost, so a caller that must fail the queued requests has to save read_head first.
    s = sock_state_t{};
    s.sock = -1;
    // Wakes threads waiting in connect_core for this attempt to end; they find connecting clear
    // and make an attempt of their own.
    orv_cond_broadcast(&sock_state_cond);
}

/* Mutex held: drops the connection and fails everything queued on it. */
void handle_error_locked(orv_status_t status)
{
    // The head is saved before the state is cleared. Walking this one chain also reaches the
    // requests still waiting to be written, since they are linked in it too.
    orv_sec_wbd_elt_t *e = sock_state.read_head;
    destroy_socket_locked();
    while (e != nullptr) {
        // The link is read before the element is handed over, because its completion may already
        // be reusing it on another thread.
        orv_sec_wbd_elt_t *next = e->next;
        e->next = nullptr;
        e->status = status;
        complete_elt(e);
        e = next;
    }
}

/* Mutex held: writes what the socket takes of the element. */
orv_status_t write_elt(orv_sec_wbd_elt_t *e)
{
    orv_uint32_t n = 0;
    orv_status_t rc = orv_sec_wbd_write_proc(&sock_state.sock, e->req + e->write_pos, e->write_left, &n);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): failed sock_write. rc = ~E\n", __LINE__, rc);
        return rc;
    }
    // A short write is no error: with 100 bytes left and 60 taken, the position moves by 60, 40
    // remain and written stays false until a later call sends them.
    e->write_pos += n;
    e->write_left -= n;
    if (e->write_left == 0)
        e->written = ORV_TRUE;
    return ORV_OK;
}

orv_status_t sock_read(void *rock, void *buf, orv_uint32_t len, orv_uint32_t *got)
{
    return orv_sock_sys_read((orv_socket_t *)rock, buf, len, got);
}

/* A callback's start: true with the mutex held when it is for the current
 * connection; otherwise its type is released and false. A stale callback
 * may find its socket already destroyed by the worker that the drop handed
 * it to: the entry then went with its locks (the socket layer keeps the
 * descriptor open until the callback returns, so the number is not reused),
 * and there is nothing left to release. */
bool lock_current(orv_socket_t *sock, void *arg1, orv_uint32_t type)
{
    orv_mutex_lock(&sock_state_mutex);
    if (is_current(arg1))
        return true;
    orv_status_t rc = orv_sock_sys_socket_release(sock, type);
    if (rc != ORV_OK && rc != ORV_E_SOCK_BAD_SOCKET)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): failed to release socket. rc = ~E\n", __LINE__, rc);
    orv_mutex_unlock(&sock_state_mutex);
    return false;
}

void connect_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    if (!lock_current(sock, arg1, type))
        return;
    // The connect callback has done its work and is removed while the socket is still locked for
    // this callback, hence the HAVE_LOCK flag.
    orv_status_t crc = orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type | ORV_SOCK_CB_HAVE_LOCK);
    if (crc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): failed to clean socket connect cb. rc = ~E\n",
                __LINE__, crc);
    orv_status_t rrc = orv_sock_sys_socket_release(sock, type);
    if (rrc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): failed to release socket. rc = ~E\n", __LINE__, rrc);
    // The connection's own failure goes first; a failed release counts only when the connect
    // itself went well. connect_locked picks the value up once connect_done is set.
    sock_state.connect_rc = rc != ORV_OK ? rc : rrc;
    sock_state.connect_done = ORV_TRUE;
    orv_cond_broadcast(&sock_state_cond);
    orv_mutex_unlock(&sock_state_mutex);
}

void write_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    if (!lock_current(sock, arg1, type))
        return;
    // Sends the waiting requests in order until one is not fully taken. That one stays at the
    // head, because bytes of the next request must not land in the middle of it.
    while (sock_state.write_head != nullptr) {
        orv_sec_wbd_elt_t *e = sock_state.write_head;
        if (write_elt(e) != ORV_OK || !e->written)
            break;
        sock_state.write_head = e->next;
    }
    // With nothing left to write the callback is removed; orv_sec_wbd_send_request_async sets it
    // again when a request is next left half written.
    if (sock_state.write_head == nullptr) {
        sock_state.write_tail = nullptr;
        (void)orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type | ORV_SOCK_CB_HAVE_LOCK);
    }
    orv_status_t rc = orv_sock_sys_socket_release(sock, type);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): failed to release socket. rc = ~E\n", __LINE__, rc);
        handle_error_locked(rc);
    }
    orv_mutex_unlock(&sock_state_mutex);
}

/* Mutex held: the element the next answer belongs to. A spare answer
 * already begun is finished first; an answer while the oldest request is
 * still being written cannot be its own. */
orv_sec_wbd_elt_t *answer_target(void)
{
    // The spare is read without a null test, which holds because connect_locked creates it before
    // giving up the mutex that read_cb needs.
    orv_sec_wbd_elt_t *spare = sock_state.spare;
    if (spare->read_pos != 0 || spare->extra_started)
        return spare;
    orv_sec_wbd_elt_t *head = sock_state.read_head;
    // Answers carry no request number that is looked at here: they are matched by order alone, the
    // oldest fully written request taking the next one.
    return head != nullptr && head->written ? head : spare;
}

void read_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    if (!lock_current(sock, arg1, type))
        return;
    orv_status_t conn_err = ORV_OK;
    // Takes as many answers as the socket has ready. A partly read answer keeps its position in
    // the element, and the next callback goes on from there.
    for (;;) {
        orv_sec_wbd_elt_t *e = answer_target();
        orv_bool_t complete = ORV_FALSE;
        conn_err = orv_sec_wbd_answer_read(e, sock_read, sock, &complete);
        // Not complete without an error means the socket has no more bytes for now; the element
        // stays at the head of the queue.
        if (conn_err != ORV_OK || !complete)
            break;
        if (e == sock_state.spare) {
            /* Nobody asked: dropped. */
            elt_reset_answer(e);
            orv_sec_wbd_answers_dropped.fetch_add(1);
            continue;
        }
        // The element leaves the queue before it is completed, so a later failure of the
        // connection cannot complete it a second time.
        sock_state.read_head = e->next;
        e->next = nullptr;
        complete_elt(e);
    }
    // A tail left behind would point at an element that its completion may have recycled.
    if (sock_state.read_head == nullptr)
        sock_state.queue_tail = nullptr;
    // The callback's hold on the socket is released before the connection is dropped, as the drop
    // hands the socket to a worker for destruction.
    release_logged(sock, type);
    if (conn_err != ORV_OK)
        handle_error_locked(conn_err);
    orv_mutex_unlock(&sock_state_mutex);
}

void error_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    orv_status_t rc = orv_sock_sys_getsockopt(sock, ORV_SOCK_OPT_ERROR, &v);
    orv_status_t err = rc != ORV_OK ? rc : v.error;
    // The queued requests are about to fail with this status, so it must not be success: a sync
    // caller would take ORV_OK for an answer.
    if (err == ORV_OK)
        err = ORV_E_SOCK_CONN_RESET;
    if (!lock_current(sock, arg1, type))
        return;
    release_logged(sock, type);
    handle_error_locked(err);
    orv_mutex_unlock(&sock_state_mutex);
}

/* Mutex held, socket created: the endpoint's socket must belong to the
 * configured user, else the daemon is not the one we trust. */
orv_status_t check_daemon_owner(void)
{
    orv_uint32_t owner = 0;
    orv_status_t rc = orv_sock_sys_peer_owner_uid(&sock_state.sock, &owner);
    if (rc == ORV_OK && owner == orv_sec_wbd_daemon_uid)
        return ORV_OK;
    if (rc == ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "sec_wbd: the listener on port %u belongs to uid %u, not %u: not the winbind daemon\n",
                (unsigned)orv_sec_wbd_port, (unsigned)owner, (unsigned)orv_sec_wbd_daemon_uid);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd: cannot tell who owns the listener on port %u: ~E\n",
                (unsigned)orv_sec_wbd_port, rc);
    return ORV_SEC_E_WBD_CONNECT;
}

/* Mutex held, connecting set: a socket, connected, checked, with its
 * callbacks and spare element. */
orv_status_t connect_locked(void)
{
    sock_state_t &s = sock_state;
    orv_status_t rc = orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s.sock);
    if (rc != ORV_OK)
        return rc;
    s.created = ORV_TRUE;
    // The counter skips 0, which stands for no connection: after 0xFFFFFFFF it wraps to 0 and is
    // raised once more to 1.
    s.gen = ++sock_gen_counter != 0 ? sock_gen_counter : ++sock_gen_counter;
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    v.highpriority = 1;
    (void)orv_sock_sys_setsockopt(&s.sock, 12, &v);
    v.nonblocking = 1;
    if ((rc = orv_sock_sys_setsockopt(&s.sock, ORV_SOCK_OPT_NONBLOCKING, &v)) != ORV_OK)
        return rc;
    v.reuseaddr = 1;
    if ((rc = orv_sock_sys_setsockopt(&s.sock, ORV_SOCK_OPT_REUSEADDR, &v)) != ORV_OK)
        return rc;
    // The one checked option whose absence is tolerated: ORV_E_SOCK_OPTION is passed over, and
    // other failures end the attempt.
    rc = orv_sock_sys_setsockopt(&s.sock, ORV_SOCK_OPT_HIGHPRIORITY, &v);
    if (rc != ORV_OK && rc != ORV_E_SOCK_OPTION)
        return rc;

    orv_net_addr_t addr;
    memset(&addr, 0, sizeof(addr));
    addr.type = ORV_NET_ADDR_TYPE_IPV4;
    // The address is split by shifts, so the byte order of the machine does not matter: 0x7F000001
    // gives 127, 0, 0, 1.
    const orv_uint8_t ip[4] = {(orv_uint8_t)(orv_sec_wbd_addr >> 24), (orv_uint8_t)(orv_sec_wbd_addr >> 16),
                               (orv_uint8_t)(orv_sec_wbd_addr >> 8), (orv_uint8_t)orv_sec_wbd_addr};
    memcpy(&addr.u.ipv4.addr, ip, sizeof(ip)); /* network order */
    (void)orv_net_addr_set_port_host_order(&addr, orv_sec_wbd_port);
    rc = orv_sock_sys_connect(&s.sock, &addr);
    // The socket is nonblocking, so the connect may finish later. connect_done is cleared before
    // the callback is set, so its result is not overwritten.
    if (rc == ORV_E_IN_PROGRESS) {
        s.connect_done = ORV_FALSE;
        rc = orv_sock_sys_set_callback(&s.sock, connect_cb, gen_word(s.gen), nullptr,
                                       ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT);
        if (rc != ORV_OK)
            return rc;
        // The wait gives up the mutex, which connect_cb needs to report. Meanwhile the connecting
        // flag keeps other threads from starting a second connection.
        while (!s.connect_done)
            orv_cond_wait(&sock_state_cond, &sock_state_mutex);
        rc = s.connect_rc;
    }
    if (rc != ORV_OK)
        return rc;
    // Runs before the read callback is set and before a request can be queued, so nothing is
    // exchanged with a listener of another owner.
    if ((rc = check_daemon_owner()) != ORV_OK)
        return rc;
    if ((rc = orv_sock_sys_set_callback(&s.sock, error_cb, gen_word(s.gen), nullptr, ORV_SOCK_CB_ERROR)) !=
            ORV_OK ||
        (rc = orv_sock_sys_set_callback(&s.sock, read_cb, gen_word(s.gen), nullptr, ORV_SOCK_CB_READ)) != ORV_OK)
        return rc;
    orv_uint8_t *req, *ans;
    // Callbacks set above may fire already, but they block on the mutex until this returns. On
    // failure connect_core drops the socket, and with it the callbacks' generation.
    return orv_sec_wbd_get_req_queue_elt(0, ORV_SEC_WBD_CMD_SPARE, &s.spare, &req, &ans);
}

orv_status_t connect_core(orv_bool_t *is_new)
{
    *is_new = ORV_FALSE;
    orv_mutex_lock(&sock_state_mutex);
    // A loop, since waking says only that the other attempt ended. If it succeeded the next test
    // returns; if it failed this thread tries for itself.
    while (sock_state.connecting)
        orv_cond_wait(&sock_state_cond, &sock_state_mutex);
    if (sock_state.connected) {
        orv_mutex_unlock(&sock_state_mutex);
        return ORV_OK;
    }
    if (sock_state.rock != nullptr)
        destroy_socket_locked();
    sock_state.rock = (destroy_rock *)orv_malloc_zero(sizeof(destroy_rock), POOL);
    if (sock_state.rock == nullptr) {
        orv_mutex_unlock(&sock_state_mutex);
        return ORV_E_NOMEM;
    }
    sock_state.connecting = ORV_TRUE;
    orv_status_t rc = connect_locked();
    if (rc == ORV_OK) {
        ORV_ASSERT(sock_state.read_head == nullptr && sock_state.write_head == nullptr);
        sock_state.connected = ORV_TRUE;
        sock_state.connecting = ORV_FALSE;
        orv_cond_broadcast(&sock_state_cond);
        *is_new = ORV_TRUE;
    } else {
        ORV_ASSERT(rc != ORV_OK && !sock_state.connected);
        // Also clears connecting and wakes the waiting threads, so the failure path needs no
        // broadcast of its own.
        destroy_socket_locked();
    }
    orv_mutex_unlock(&sock_state_mutex);
    return rc;
}

void sync_request_cb(orv_sec_wbd_elt_t *e)
{
    orv_mutex_lock(&e->mutex);
    e->done = ORV_TRUE;
    // Signalled with the mutex held: the waiter cannot go on, and perhaps recycle the element,
    // before the unlock below.
    orv_cond_signal(&e->cond);
    orv_mutex_unlock(&e->mutex);
}

// Prepares an element for its life on the freelist. The mutex and condition are kept across uses,
// while the per-request fields are set by orv_sec_wbd_get_req_queue_elt.
orv_status_t elt_init(void *item, void *)
{
    orv_sec_wbd_elt_t *e = (orv_sec_wbd_elt_t *)item;
    e->extra = nullptr; /* an element never holds extra data on the freelist */
    e->extra_len = 0;
    orv_status_t rc = orv_mutex_init(&e->mutex);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_cond_init(&e->cond)) != ORV_OK)
        orv_mutex_destroy(&e->mutex);
    return rc;
}

void elt_clean(void *item, void *)
{
    orv_sec_wbd_elt_t *e = (orv_sec_wbd_elt_t *)item;
    orv_cond_destroy(&e->cond);
    orv_mutex_destroy(&e->mutex);
}

void quiesce(void *)
{
    const orv_timespec_t ten_ms = {0, 10000000};
    // Polls every 10 ms, without a limit, until the workers have destroyed the sockets handed to
    // them.
    while (orv_sec_wbd_in_flight.load() != 0)
        orv_sys_ts_delay(&ten_ms, ORV_FALSE);
}

void destroy_sock_state(void *)
{
    orv_mutex_lock(&sock_state_mutex);
    // On a state that is already empty this finds no socket, spare or request and does no harm, so
    // it may follow the same call in orv_sec_wbd_real_shutdown.
    handle_error_locked(ORV_E_SOCK_SCHED_CLOSE);
    orv_mutex_unlock(&sock_state_mutex);
    quiesce(nullptr);
}

void cancel_sweep(void *)
{
    orv_timeout_cancel(&orv_sec_wbd_timeout_sweep_tmh);
    orv_timeout_elem_uninit(&orv_sec_wbd_timeout_sweep_tmh);
}

void destroy_trace_ctrl(void *tmc) { orv_trace_module_control_destroy((orv_trace_module_control_t *)tmc); }

orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    memset(&orv_sec_wbd_trace_ctrl, 0, sizeof(orv_sec_wbd_trace_ctrl));
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK ||
        (rc = orv_trace_module_control_create("sec_wbd", &orv_sec_wbd_trace_ctrl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, destroy_trace_ctrl, &orv_sec_wbd_trace_ctrl)) != ORV_OK)
        return rc;
    // The freelist must exist before the connect loop below, because each connection takes its
    // spare element from it.
    if (orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_sec_wbd_elt_t), 64, 4, ELT_POOL, elt_init,
                            elt_clean, nullptr, offsetof(orv_sec_wbd_elt_t, next), &wbd_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_freelist(sl, nullptr, &wbd_freelist)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_warn("orvfs: sec_wbd", ORV_FILE_LINE, "wbd_freelist", wbd_freelist, sl);

    sock_state = sock_state_t{};
    sock_state.sock = -1;
    if ((rc = orv_mutex_init_on_shutdown_list(&sock_state_mutex, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&sock_state_cond, sl)) != ORV_OK ||
        (rc = orv_sock_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;

    // The timer element is initialised before the reset, which begins by cancelling it.
    orv_timeout_elem_init(&orv_sec_wbd_timeout_sweep_tmh);
    orv_sec_wbd_timeout_sweep_reset();
    if ((rc = orv_shutdown_proc(sl, nullptr, cancel_sweep, nullptr)) != ORV_OK)
        return rc;

    if ((rc = orv_spinlock_init_on_shutdown_list(&quick_lock, sl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, destroy_sock_state, nullptr)) != ORV_OK)
        return rc;

    const orv_timespec_t ten_ms = {0, 10000000};
    // Retries only while the address is in use, 10 ms apart. With 101 attempts there are at most
    // 100 pauses, about one second; another failure ends the start at once.
    for (orv_uint32_t attempt = 1;; attempt++) {
        orv_status_t crc = orv_sec_wbd_connect();
        if (crc == ORV_OK)
            break;
        if (crc != ORV_E_SOCK_ADDR_IN_USE || attempt >= CONNECT_ATTEMPTS) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec: orv_sec_wbd_connect() failed with ~E, returning ~E at ~F\n",
                    crc, ORV_SEC_E_WBD_CONNECT, ORV_FILE_LINE);
            return ORV_SEC_E_WBD_CONNECT;
        }
        orv_sys_ts_delay(&ten_ms, ORV_FALSE);
    }
    return orv_shutdown_proc(sl, nullptr, quiesce, nullptr);
}

orv_status_t orv_sec_wbd_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &wbd_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = real_init_steps(wbd_shutdown_list)) != ORV_OK) {
        // Failed attempts may have left sockets with the workers, so these are waited for before
        // the list takes down what they use.
        quiesce(nullptr);
        orv_shutdown_list_run(wbd_shutdown_list, 0);
        wbd_shutdown_list = nullptr;
    }
    return rc;
}

void orv_sec_wbd_real_shutdown(void)
{
    orv_mutex_lock(&sock_state_mutex);
    // Requests still queued fail with ORV_E_SOCK_SCHED_CLOSE before the shutdown list runs, which
    // lets threads blocked in a sync request return.
    handle_error_locked(ORV_E_SOCK_SCHED_CLOSE);
    orv_mutex_unlock(&sock_state_mutex);
    orv_shutdown_list_run(wbd_shutdown_list, 0);
    wbd_shutdown_list = nullptr;
}

orv_layer_t wbd_layer = ORV_LAYER_INITIALIZER("orv_sec_wbd_init", "orv_sec_wbd_shutdown", orv_sec_wbd_real_init,
                                              orv_sec_wbd_real_shutdown, orv_sec_wbd_shutdown_auto);

} // namespace

orv_status_t orv_sec_wbd_answer_read(orv_sec_wbd_elt_t *e, orv_sec_wbd_read_fn_t read_fn, void *rock,
                                     orv_bool_t *complete)
{
    *complete = e->complete;
    // Reads in two stages, first the fixed part into ans, then any extra data into a buffer of its
    // own. Position and remainder live in the element, so a call that runs dry can be repeated
    // later.
    while (!e->complete) {
        orv_uint8_t *dst = e->extra_started ? (orv_uint8_t *)e->extra + e->read_pos : e->ans + e->read_pos;
        orv_uint32_t got = 0;
        orv_status_t rc = read_fn(rock, dst, e->read_left, &got);
        if (rc == ORV_E_SOCK_WOULD_BLOCK)
            return ORV_OK;
        if (rc != ORV_OK)
            return rc;
        if (got == 0)
            return ORV_OK;
        // A reader claiming more than it was asked for would make read_left wrap below zero, so it
        // is refused before the subtraction.
        if (got > e->read_left)
            return ORV_E_SOCK_FAULT;
        e->read_pos += got;
        e->read_left -= got;
        if (e->read_left != 0)
            continue;
        if (!e->extra_started) {
            const orv_uint32_t len = orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_LENGTH);
            // The length comes from the peer and is checked before it sizes an allocation. The
            // lower bound also keeps the subtraction below from wrapping.
            if (!orv_sec_wbd_answer_length_ok(len, orv_sec_wbd_max_answer_len)) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd: answer length %u outside %u..%u: dropping winbindd\n",
                        (unsigned)len, (unsigned)ORV_SEC_WBD_ANS_LEN, (unsigned)orv_sec_wbd_max_answer_len);
                return ORV_SEC_E_WBD_BAD_RESULT;
            }
            if (len > ORV_SEC_WBD_ANS_LEN) {
                // The announced length includes the fixed part, so a length of ORV_SEC_WBD_ANS_LEN
                // + 10 leaves 10 extra bytes; one of exactly ORV_SEC_WBD_ANS_LEN needs no buffer.
                e->extra_len = len - ORV_SEC_WBD_ANS_LEN;
                e->extra = orv_malloc(e->extra_len, POOL);
                if (e->extra == nullptr) {
                    e->extra_len = 0;
                    return ORV_E_NOMEM;
                }
                e->extra_started = ORV_TRUE;
                e->read_pos = 0;
                e->read_left = e->extra_len;
                continue;
            }
        }
        e->complete = ORV_TRUE;
        // The request's status comes from the result word in the answer, so a complete answer can
        // still carry a failure while this function returns ORV_OK.
        e->status = orv_sec_wbd_map_result(orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_RESULT));
    }
    *complete = ORV_TRUE;
    return ORV_OK;
}

orv_status_t orv_sec_wbd_get_req_queue_elt(orv_uint32_t flags, orv_sec_wbd_cmd_t cmd, orv_sec_wbd_elt_t **elt_out,
                                           orv_uint8_t **req_out, orv_uint8_t **ans_out)
{
    *elt_out = nullptr;
    if (wbd_freelist == nullptr)
        return ORV_E_NOT_INITTED;
    orv_sec_wbd_elt_t *e = (orv_sec_wbd_elt_t *)orv_freelist_get(wbd_freelist);
    if (e == nullptr)
        return ORV_E_NOMEM;
    e->cmd = cmd;
    e->sync = ORV_FALSE;
    e->done = ORV_FALSE;
    memset(e->req, 0, sizeof(e->req));
    memset(e->ans, 0, sizeof(e->ans));
    orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_LENGTH, ORV_SEC_WBD_REQ_LEN);
    orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_CMD, cmd);
    orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_FLAGS, flags);
    e->write_pos = 0;
    e->write_left = ORV_SEC_WBD_REQ_LEN;
    e->written = ORV_FALSE;
    // Relies on extra being null or a real buffer, which elt_init and the reset at each return to
    // the freelist provide.
    elt_reset_answer(e);
    e->status = ORV_OK;
    // The caller must set this before sending asynchronously, as run_completion calls it without a
    // test. The spare keeps null because it is never completed.
    e->complete_fn = nullptr;
    memset(&e->alt, 0, sizeof(e->alt));
    orv_timeout_gettime(&e->created);
    orv_completion_clear(&e->cb);
    e->res = nullptr;
    e->name_size = 0;
    e->next = nullptr;
    *elt_out = e;
    *req_out = e->req;
    *ans_out = e->ans;
    return ORV_OK;
}

void orv_sec_wbd_put_req_queue_elt(orv_sec_wbd_elt_t *e)
{
    // Frees the extra data with the element. A caller that wants to keep the buffer must take it
    // and clear e->extra before this call.
    elt_reset_answer(e);
    orv_freelist_put(wbd_freelist, e);
}

orv_status_t orv_sec_wbd_connect(void)
{
    orv_bool_t is_new = ORV_FALSE;
    orv_status_t rc = connect_core(&is_new);
    // Only the thread that made the connection loads the configuration. As connected is already
    // set and the mutex free, a request sent during the load passes through here and returns at
    // once.
    if (rc != ORV_OK || !is_new)
        return rc;
    /* A new daemon (or the same one restarted) may have a new configuration. */
    rc = orv_sec_wbd_load_config_info();
    if (rc != ORV_OK)
        orv_sec_wbd_handle_error(rc);
    return rc;
}

// ORV_E_IN_PROGRESS means the element is queued and its completion will report the outcome. With
// another status it was not queued, no completion runs and the caller still owns it.
orv_status_t orv_sec_wbd_send_request_async(orv_sec_wbd_elt_t *e)
{
    orv_status_t rc = orv_sec_wbd_connect();
    if (rc != ORV_OK) {
        e->status = rc;
        return rc;
    }
    orv_mutex_lock(&sock_state_mutex);
    sock_state_t &s = sock_state;
    const bool pending = s.write_head != nullptr;
    // The connection may have gone between the connect above and the taking of the mutex, so it is
    // tested again here.
    if (!s.connected)
        rc = ORV_E_SOCK_CONN_RESET;
    else if (!pending)
        rc = write_elt(e);
    if (rc != ORV_OK) {
        e->status = rc;
        orv_mutex_unlock(&sock_state_mutex);
        return rc;
    }
    // The element is queued after its first write, yet no answer can miss it, since read_cb needs
    // the mutex held here.
    if (s.read_head == nullptr)
        s.read_head = e;
    else
        s.queue_tail->next = e;
    s.queue_tail = e;
    // An earlier request is still being written, so this one waits. The link made above already
    // puts it in write_cb's path.
    if (pending) {
        s.write_tail = e;
    } else if (!e->written) {
        s.write_head = s.write_tail = e;
        rc = orv_sock_sys_set_callback(&s.sock, write_cb, gen_word(s.gen), nullptr, ORV_SOCK_CB_WRITE);
        /* A half-written request without its write callback would stall
         * the stream: the connection goes, and the request with it. */
        if (rc != ORV_OK)
            handle_error_locked(rc);
    }
    orv_mutex_unlock(&sock_state_mutex);
    // Returned even if setting the callback failed: the element was queued by then, and its
    // completion delivers that failure.
    return ORV_E_IN_PROGRESS;
}

orv_status_t orv_sec_wbd_send_request_sync(orv_sec_wbd_elt_t *e)
{
    e->sync = ORV_TRUE;
    e->done = ORV_FALSE;
    e->complete_fn = sync_request_cb;
    orv_status_t rc = orv_sec_wbd_send_request_async(e);
    // The request was not queued, so no completion will set done and waiting would not end.
    if (rc != ORV_E_IN_PROGRESS)
        return rc;
    orv_mutex_lock(&e->mutex);
    // This wait has no limit of its own; for a daemon that stays silent it ends when the sweep
    // fails the queue.
    while (!e->done)
        orv_cond_wait(&e->cond, &e->mutex);
    orv_mutex_unlock(&e->mutex);
    return e->status;
}

void orv_sec_wbd_handle_error(orv_status_t status)
{
    orv_mutex_lock(&sock_state_mutex);
    handle_error_locked(status);
    orv_mutex_unlock(&sock_state_mutex);
}

void orv_sec_wbd_timeout_sweep_proc(struct orv_user_timeout_s *, void *, void *)
{
    orv_mutex_lock(&sock_state_mutex);
    if (!orv_sec_wbd_timeout_sweep_in_progress) {
        orv_sec_wbd_timeout_sweep_in_progress = ORV_TRUE;
        // Looks at the oldest request alone. If it is overdue the connection is dropped and the
        // younger requests fail with it, since answers matched by order could no longer be
        // assigned.
        orv_sec_wbd_elt_t *head = sock_state.read_head;
        if (head != nullptr) {
            orv_timespec_t now;
            orv_timeout_gettime(&now);
            ORV_ASSERT(now.ts_nsec < 1000000000 && head->created.ts_nsec < 1000000000);
            // The sum is made in 64 bits so it cannot wrap. A request created at 100.5 s is due at
            // 100 + ORV_SEC_WBD_REQ_TIMEOUT_SECS seconds and the same half: at .4 of that second
            // it stays, at .5 it has timed out.
            const orv_uint64_t due = (orv_uint64_t)head->created.ts_sec + ORV_SEC_WBD_REQ_TIMEOUT_SECS;
            if ((orv_uint64_t)now.ts_sec > due || ((orv_uint64_t)now.ts_sec == due && now.ts_nsec >= head->created.ts_nsec))
                handle_error_locked(ORV_SEC_E_WBD_TIMED_OUT);
        }
        orv_sec_wbd_timeout_sweep_in_progress = ORV_FALSE;
    }
    orv_mutex_unlock(&sock_state_mutex);
}

void orv_sec_wbd_timeout_sweep_reset(void)
{
    // The running timer is cancelled first, so calling this again restarts the period instead of
    // adding the same element twice.
    orv_timeout_cancel(&orv_sec_wbd_timeout_sweep_tmh);
    const orv_timespec_t every = {ORV_SEC_WBD_SWEEP_SECS, 0};
    orv_timeout_add(orv_sec_wbd_timeout_sweep_proc, nullptr, nullptr, every, every, ORV_TIMEOUT_FLAG_PERIODIC,
                    &orv_sec_wbd_timeout_sweep_tmh);
}

void orv_sec_wbd_queue_census(orv_uint32_t *queued, orv_uint32_t *written, orv_bool_t *connected)
{
    *queued = *written = 0;
    orv_mutex_lock(&sock_state_mutex);
    // The chain holds requests in both stages: queued counts them all, written those fully sent
    // that still lack a complete answer. With three queued and the last half sent, the result is 3
    // and 2.
    for (orv_sec_wbd_elt_t *e = sock_state.read_head; e != nullptr; e = e->next) {
        (*queued)++;
        if (e->written)
            (*written)++;
    }
    *connected = sock_state.connected;
    orv_mutex_unlock(&sock_state_mutex);
}

void orv_sec_wbd_config_store(const orv_sec_wbd_config_info_t *config, const orv_sid_t *home_sid)
{
    // Both values change under one hold of the lock, so a reader asking for both gets a matching
    // pair. A null home_sid keeps the stored one.
    orv_spinlock_lock(&quick_lock);
    orv_sec_wbd_config_info = *config;
    if (home_sid != nullptr)
        orv_sec_wbd_home_domain_sid = *home_sid;
    orv_spinlock_unlock(&quick_lock);
}

void orv_sec_wbd_config_read(orv_sec_wbd_config_info_t *config, orv_sid_t *home_sid)
{
    // Copies out under the lock; either pointer may be null when the caller wants just the other
    // value.
    orv_spinlock_lock(&quick_lock);
    if (config != nullptr)
        *config = orv_sec_wbd_config_info;
    if (home_sid != nullptr)
        *home_sid = orv_sec_wbd_home_domain_sid;
    orv_spinlock_unlock(&quick_lock);
}

orv_status_t orv_sec_wbd_init(void) { return orv_layer_init(&wbd_layer); }

void orv_sec_wbd_shutdown(void) { orv_layer_shutdown(&wbd_layer); }

// Gives the shutdown the one-argument form that the layer's initializer is handed; the argument is
// ignored.
void orv_sec_wbd_shutdown_auto(void *) { orv_sec_wbd_shutdown(); }

orv_status_t orv_sec_wbd_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&wbd_layer, sl);
}

orv_bool_t orv_sec_wbd_check_initted(void) { return orv_layer_check_initted(&wbd_layer); }

orv_bool_t orv_sec_wbd_is_initted(void) { return orv_layer_is_initted(&wbd_layer); }
