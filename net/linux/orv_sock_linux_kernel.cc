/*
 * Kernel sockets (see the header): free patterns, the socket hash's
 * functions, the event queues and the TCP state changes that raise an
 * error event.
 */
#include "net/linux/orv_sock_linux_kernel.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_hexdump.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched_trace.h"

orv_sock_junk_t orv_sock_junk;

/* ---- free patterns ------------------------------------------------------------------ */

const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_sock_pattern = {
    sizeof(orv_sock_linux_kernel_sock_t), ORV_SOCK_LK_SOCK_PATTERN,
    offsetof(orv_sock_linux_kernel_sock_t, hash_next)};
const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_vec_pattern = {sizeof(orv_sock_linux_kernel_vec_t),
                                                                          ORV_SOCK_LK_VEC_PATTERN, 0};
orv_freelist_t *orv_sock_linux_kernel_vec_freelist = nullptr;
orv_bool_t orv_sock_linux_kernel_is_initted = ORV_FALSE;
const orv_sock_linux_kernel_pattern_t orv_sock_linux_kernel_altq_pattern = {sizeof(orv_sock_alt_dispatch_data_t),
                                                                           ORV_SOCK_LK_ALTQ_PATTERN, 0};

orv_status_t orv_sock_linux_kernel_pattern_init(void *item, void *rock)
{
    const auto *p = (const orv_sock_linux_kernel_pattern_t *)rock;
    memset(item, p->byte, p->size);
    return ORV_OK;
}

void orv_sock_linux_kernel_pattern_clean(void *item, void *rock) { orv_sock_linux_kernel_pattern_init(item, rock); }

namespace {

/* One block as hex, in the log line's format. */
void orv_sock_linux_kernel_dump(const char *fmt, const void *block, size_t size)
{
    orv_uint8_t *text = nullptr;
    orv_uint32_t text_len = 0;
    if (orv_hexdump_to_string((const orv_uint8_t *)block, (orv_uint32_t)size, 16, 4, 0, &text, &text_len) != ORV_OK)
        return;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, fmt, (const char *)text);
    orv_free(text, text_len, ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace

void *orv_sock_linux_kernel_pattern_get(orv_freelist_t *fl, const orv_sock_linux_kernel_pattern_t *pattern)
{
    void *item = orv_freelist_get(fl);
    if (item != nullptr)
        orv_sock_linux_kernel_pattern_check(item, pattern);
    return item;
}

void orv_sock_linux_kernel_pattern_check(void *block, const orv_sock_linux_kernel_pattern_t *pattern)
{
    auto *item = (orv_uint8_t *)block;
    /* The link word was the freelist's; everything else must be as the
     * last put left it. */
    memset(item + pattern->link_offset, pattern->byte, sizeof(void *));
    /* Eight bytes a step up to the first that differs (every socket read
     * and write gets a vector of some 600 bytes: byte by byte, the check
     * was a thirtieth of a null call's own work in the module build). */
    const orv_uint64_t word = 0x0101010101010101ull * pattern->byte;
    size_t i = 0;
    for (orv_uint64_t w; i + sizeof(w) <= pattern->size; i += sizeof(w)) {
        memcpy(&w, item + i, sizeof(w));
        if (w != word)
            break;
    }
    for (; i < pattern->size; i++) {
        if (item[i] == pattern->byte)
            continue;
        auto *want = (orv_uint8_t *)orv_malloc(pattern->size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (want != nullptr) {
            memset(want, pattern->byte, pattern->size);
            orv_sock_linux_kernel_dump("p1:\n%s\n", item, pattern->size);
            orv_sock_linux_kernel_dump("p2:\n%s\n", want, pattern->size);
            orv_free(want, pattern->size, ORV_MEM_POOL_ID__ORV_MAIN);
        }
        ORV_ASSERT(0);
        break;
    }
}

void orv_sock_linux_kernel_pattern_put(orv_freelist_t *fl, void *item, const orv_sock_linux_kernel_pattern_t *pattern)
{
    memset(item, pattern->byte, pattern->size);
    orv_freelist_put(fl, item);
}

/* ---- the socket hash ------------------------------------------------------------------- */

orv_uint32_t orv_sock_kernel_hashfunc_raw(const void *record) { return (orv_uint32_t)((uintptr_t)record >> 3); }
orv_uint32_t orv_sock_kernel_hashfunc(void *record) { return orv_sock_kernel_hashfunc_raw(record); }

orv_uint32_t orv_sock_linux_kernel_hashfunc_sock(void *handle)
{
    const orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle((const orv_socket_t *)handle);
    return rec != nullptr ? rec->seq : 0;
}

orv_status_t orv_sock_kernel_matchfunc(void *a, void *b) { return a == b ? ORV_OK : ORV_E_HASH_NOT_ITEM; }

/* ---- event queues ------------------------------------------------------------------- */

namespace {

struct orv_sock_lk_queue_kind {
    orv_sock_linux_kernel_queue_t *queue;
    orv_uint32_t on_flag;
    orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_sock_t::*link;
    const char *link_empty; /* the assertion's text */
};

orv_sock_lk_queue_kind orv_sock_lk_queue_of(orv_uint32_t type)
{
    switch (type) {
    case ORV_SOCK_CB_READ:
        return {&orv_sock_junk.rq, ORV_SOCK_LK_ON_RQ, &orv_sock_linux_kernel_sock_t::r_next,
                "elem->r_next == ((void *)0)"};
    case ORV_SOCK_CB_WRITE:
        return {&orv_sock_junk.wq, ORV_SOCK_LK_ON_WQ, &orv_sock_linux_kernel_sock_t::w_next,
                "elem->w_next == ((void *)0)"};
    case ORV_SOCK_CB_ERROR:
        return {&orv_sock_junk.eq, ORV_SOCK_LK_ON_EQ, &orv_sock_linux_kernel_sock_t::e_next,
                "elem->e_next == ((void *)0)"};
    default:
        ORV_ASSERT(type == 0x08);
        return {&orv_sock_junk.cq, ORV_SOCK_LK_ON_CQ, &orv_sock_linux_kernel_sock_t::c_next,
                "elem->c_next == ((void *)0)"};
    }
}

} // namespace

void orv_sock_linux_kernel_wake_worker(void)
{
    /* An idle worker first: waking a staying one gives up its socket's
     * next message to the queues. One on its way back to the queues (on
     * pool_wait, not asleep yet) looks at them before it sleeps. */
    if (waitqueue_active(&orv_sock_junk.pool_wait))
        wake_up(&orv_sock_junk.pool_wait);
    else if (waitqueue_active(&orv_sock_junk.stay_wait))
        wake_up(&orv_sock_junk.stay_wait);
}

void orv_sock_linux_kernel_queue_insert_tail(orv_uint32_t type, orv_sock_linux_kernel_sock_t *rec)
{
    orv_sock_lk_queue_kind k = orv_sock_lk_queue_of(type);
    if (rec->flags & k.on_flag)
        return;
    spin_lock_bh(&orv_sock_junk.queue_lock);
    if (rec->*k.link != nullptr)
        orv_assert_failed(k.link_empty, nullptr, __FILE__, __LINE__);
    if (k.queue->tail == nullptr)
        k.queue->head = rec;
    else
        k.queue->tail->*k.link = rec;
    k.queue->tail = rec;
    rec->flags |= k.on_flag;
    __atomic_add_fetch(&orv_sock_junk.queue_len, 1, __ATOMIC_RELAXED);
    orv_sock_linux_kernel_wake_worker();
    spin_unlock_bh(&orv_sock_junk.queue_lock);
}

orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_queue_remove_head(orv_uint32_t type)
{
    orv_sock_lk_queue_kind k = orv_sock_lk_queue_of(type);
    orv_sock_linux_kernel_sock_t *rec = k.queue->head;
    if (rec == nullptr)
        return nullptr;
    k.queue->head = rec->*k.link;
    rec->*k.link = nullptr;
    if (k.queue->head == nullptr)
        k.queue->tail = nullptr;
    __atomic_sub_fetch(&orv_sock_junk.queue_len, 1, __ATOMIC_RELAXED);
    return rec;
}

/* ---- TCP state changes ----------------------------------------------------------------- */

const orv_sock_linux_kernel_state_change_t orv_sock_linux_kernel_state_change_table[] = {
    {1, TCP_CLOSE_WAIT, TCP_LAST_ACK, "CLOSE WAIT -> LAST ACK"},
    {1, TCP_FIN_WAIT1, TCP_TIME_WAIT, "FIN WAIT1 -> TIME WAIT"},
    {1, TCP_FIN_WAIT1, TCP_CLOSING, "FIN WAIT1 -> CLOSING"},
    {1, TCP_FIN_WAIT2, TCP_TIME_WAIT, "FIN WAIT 2 -> TIME WAIT"},
    {1, TCP_FIN_WAIT2, TCP_CLOSE, "FIN WAIT 2 -> CLOSE"},
    {1, TCP_SYN_RECV, TCP_FIN_WAIT1, "SYN RECV -> FIN WAIT_1"},
    {1, TCP_SYN_SENT, TCP_CLOSE, "SYN SENT -> CLOSED"},
    {1, 0, TCP_CLOSE_WAIT, "NULL -> CLOSE WAIT"},
    {1, 0, TCP_CLOSE, "NULL -> CLOSE"},
    {1, 0, TCP_FIN_WAIT2, "NULL -> FIN WAIT 2"},
    {1, TCP_ESTABLISHED, TCP_CLOSE_WAIT, "EST -> CLOSE WAIT"},
    {1, TCP_ESTABLISHED, TCP_CLOSE, "EST -> CLOSE"},
    {0, 0, 0, nullptr},
};

const orv_sock_linux_kernel_state_change_t *orv_sock_linux_kernel_state_change_lookup(orv_uint32_t prev,
                                                                                     orv_uint32_t next)
{
    for (const auto *row = orv_sock_linux_kernel_state_change_table; row->valid; row++)
        if (row->prev == prev && row->next == next)
            return row;
    return nullptr;
}

/* ---- kernel-socket callbacks and registration ---------------------------------------- */

namespace {

} // namespace

wait_queue_head_t *orv_sock_linux_kernel_waitq(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type)
{
    switch (type) {
    case ORV_SOCK_CB_READ: return &rec->r_wait;
    case ORV_SOCK_CB_WRITE: return &rec->w_wait;
    case ORV_SOCK_CB_ERROR: return &rec->e_wait;
    default: ORV_ASSERT(type == 0x08); return &rec->c_wait;
    }
}

namespace {

constexpr orv_uint32_t ORV_SOCK_LK_TYPES[] = {ORV_SOCK_CB_READ, ORV_SOCK_CB_WRITE, ORV_SOCK_CB_ERROR,
                                              ORV_SOCK_CB_CONNECT};

bool orv_sock_lk_listening(const orv_sock_linux_kernel_sock_t *rec)
{
    return (rec->state_flags & ORV_SOCK_LK_LISTENING) != 0;
}

/* Queue lock held: unlinks rec from the type's queue wherever it is and
 * clears its on-queue flag; true. False when the flag is set but rec is
 * on no queue: a worker took it off the head and has yet to lock it, and
 * the flag, which that worker clears once it holds the record, keeps the
 * record from being freed under it. */
bool orv_sock_lk_unlink(orv_uint32_t type, orv_sock_linux_kernel_sock_t *rec)
{
    orv_sock_lk_queue_kind k = orv_sock_lk_queue_of(type);
    if (!(rec->flags & k.on_flag))
        return true;
    orv_sock_linux_kernel_sock_t *prev = nullptr;
    for (orv_sock_linux_kernel_sock_t *cur = k.queue->head; cur != nullptr; prev = cur, cur = cur->*k.link) {
        if (cur != rec)
            continue;
        if (prev == nullptr)
            k.queue->head = rec->*k.link;
        else
            prev->*k.link = rec->*k.link;
        if (k.queue->tail == rec)
            k.queue->tail = prev;
        rec->*k.link = nullptr;
        __atomic_sub_fetch(&orv_sock_junk.queue_len, 1, __ATOMIC_RELAXED);
        rec->flags &= ~k.on_flag;
        return true;
    }
    return false;
}

} // namespace

orv_sock_linux_kernel_sock_t *orv_sock_linux_kernel_rec_of(struct sock *sk)
{
    return (orv_sock_linux_kernel_sock_t *)sk->sk_user_data.load();
}

void orv_sock_linux_kernel_wake_up_sk(struct sock *sk)
{
    if (sk->sk_sleep != nullptr && waitqueue_active(sk->sk_sleep))
        wake_up_interruptible(sk->sk_sleep);
}

void orv_sock_linux_kernel_read_cb(struct sock *sk, int)
{
    orv_sock_linux_kernel_wake_up_sk(sk);
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of(sk);
    if (rec == nullptr)
        return;
    spin_lock_bh(&rec->lock);
    if (!rec->should_destroy) {
        if (orv_sock_lk_listening(rec)) {
            if (!orv_sim_accept_queue_empty(sk) && !(rec->flags & ORV_SOCK_LK_ON_CQ)) {
                sk->sk_data_ready = orv_sock_linux_kernel_read_cb_noop;
                orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_CONNECT, rec);
            }
        } else if (!(rec->flags & ORV_SOCK_LK_ON_RQ)) {
            sk->sk_data_ready = orv_sock_linux_kernel_read_cb_noop;
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, rec);
        }
    }
    spin_unlock_bh(&rec->lock);
}

void orv_sock_linux_kernel_read_cb_noop(struct sock *sk, int) { orv_sock_linux_kernel_wake_up_sk(sk); }

orv_bool_t orv_sock_linux_kernel_writable(struct sock *sk)
{
    return sk_stream_wspace(sk) >= sk->sk_wmem_queued / 2 ? ORV_TRUE : ORV_FALSE;
}

void orv_sock_linux_kernel_write_cb(struct sock *sk)
{
    if (!orv_sock_linux_kernel_writable(sk) || sk->sk_socket == nullptr)
        return;
    sk->sk_socket->flags &= ~(1ul << SOCK_NOSPACE);
    orv_sock_linux_kernel_wake_up_sk(sk);
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of(sk);
    if (rec == nullptr)
        return;
    spin_lock_bh(&rec->lock);
    if (!(rec->flags & ORV_SOCK_LK_ON_WQ) && !rec->should_destroy) {
        sk->sk_write_space = orv_sock_linux_kernel_cb_noop;
        orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, rec);
    }
    spin_unlock_bh(&rec->lock);
}

void orv_sock_linux_kernel_cb_noop(struct sock *) {}

void orv_sock_linux_kernel_state_change(struct sock *sk)
{
    orv_sock_linux_kernel_wake_up_sk(sk);
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of(sk);
    if (rec == nullptr)
        return;
    spin_lock_bh(&rec->lock);
    if (!rec->should_destroy) {
        orv_uint32_t now = (orv_uint32_t)sk->sk_state.load();
        orv_uint32_t prev = rec->tcp_state;
        if (now == TCP_ESTABLISHED && prev != TCP_ESTABLISHED) {
            rec->tcp_state = TCP_ESTABLISHED;
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_CONNECT, rec);
        } else if (orv_sock_linux_kernel_state_change_lookup(prev, now) != nullptr &&
                   !(rec->flags & (ORV_SOCK_LK_DETACHED | ORV_SOCK_LK_ERROR_RAISED))) {
            rec->tcp_state = now;
            if (!(rec->flags & ORV_SOCK_LK_ON_EQ)) {
                rec->flags |= ORV_SOCK_LK_ERROR_RAISED;
                orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_ERROR, rec);
            }
        } else {
            rec->tcp_state = now;
        }
    }
    spin_unlock_bh(&rec->lock);
}

void orv_sock_linux_kernel_cb_destruct(struct sock *sk)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of(sk);
    if (rec == nullptr)
        return;
    spin_lock_bh(&rec->lock);
    rec->destructed = 1;
    spin_unlock_bh(&rec->lock);
}

void orv_sock_linux_kernel_register(orv_sock_linux_kernel_sock_t *rec, orv_sim_sk_data_ready_t orig_data_ready,
                                    orv_sim_sk_hook_t orig_write_space, orv_sim_sk_hook_t orig_state_change)
{
    struct sock *sk = rec->sock->sk;
    orv_mutex_lock(&orv_sock_junk.hash_mutex);
    spin_lock_bh(&rec->lock);
    rec->read_cb_fun = rec->write_cb_fun = rec->error_cb_fun = rec->connect_cb_fun = nullptr;
    rec->r_cb_arg1 = rec->r_cb_arg2 = rec->w_cb_arg1 = rec->w_cb_arg2 = nullptr;
    rec->e_cb_arg1 = rec->e_cb_arg2 = rec->c_cb_arg1 = rec->c_cb_arg2 = nullptr;
    rec->lock_flags = 0;
    rec->state_flags = 0;
    rec->connect_rc = ORV_OK;
    rec->num_currently_dispatching = 0;
    rec->should_destroy = 0;
    rec->destructed = 0;
    rec->read_spin_backoff = rec->read_spin_skip = 0;
    rec->seq = ++orv_sock_junk.records_registered;
    rec->orig_user_data = sk->sk_user_data.load();
    sk->sk_user_data = rec;
    if (orv_sock_junk.ht != nullptr)
        orv_hash_insert_nolock(orv_sock_junk.ht, orv_sock_kernel_hashfunc(rec), rec, 0);
    orv_mutex_unlock(&orv_sock_junk.hash_mutex);
    rec->orig_data_ready = orig_data_ready != nullptr ? orig_data_ready : sk->sk_data_ready.load();
    rec->orig_write_space = orig_write_space != nullptr ? orig_write_space : sk->sk_write_space.load();
    rec->orig_state_change = orig_state_change != nullptr ? orig_state_change : sk->sk_state_change.load();
    sk->sk_data_ready = orv_sock_linux_kernel_read_cb_noop;
    sk->sk_write_space = orv_sock_linux_kernel_cb_noop;
    sk->sk_destruct = orv_sock_linux_kernel_cb_destruct;
    sk->sk_state_change = orv_sock_linux_kernel_state_change;
    spin_unlock_bh(&rec->lock);
}

void orv_sock_linux_kernel_restore_sock(orv_sock_linux_kernel_sock_t *rec)
{
    spin_lock_bh(&rec->lock);
    rec->read_cb_fun = rec->write_cb_fun = rec->error_cb_fun = rec->connect_cb_fun = nullptr;
    if (rec->sock != nullptr) {
        struct sock *sk = rec->sock->sk;
        sk->sk_data_ready = rec->orig_data_ready;
        sk->sk_write_space = rec->orig_write_space;
        sk->sk_state_change = rec->orig_state_change;
    }
    rec->lock_flags = 0;
    for (orv_uint32_t type : ORV_SOCK_LK_TYPES) {
        wait_queue_head_t *q = orv_sock_linux_kernel_waitq(rec, type);
        if (waitqueue_active(q))
            wake_up_all(q);
    }
    orv_uint32_t in_flight = 0;
    spin_lock_bh(&orv_sock_junk.queue_lock);
    for (orv_uint32_t type : ORV_SOCK_LK_TYPES)
        if (!orv_sock_lk_unlink(type, rec))
            in_flight |= orv_sock_lk_queue_of(type).on_flag;
    spin_unlock_bh(&orv_sock_junk.queue_lock);
    rec->flags = ORV_SOCK_LK_DETACHED | in_flight;
    spin_unlock_bh(&rec->lock);
}

/* ---- per-type locks and readiness ------------------------------------------------------- */

orv_status_t orv_sock_linux_kernel_take_lock(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type,
                                             orv_bool_t nonblocking)
{
    wait_queue_head_t *q = orv_sock_linux_kernel_waitq(rec, type);
    DEFINE_WAIT(wait);
    orv_status_t rc;
    for (;;) {
        prepare_to_wait_exclusive(q, &wait, TASK_INTERRUPTIBLE);
        if (rec->should_destroy) {
            rc = ORV_E_SOCK_BAD_SOCKET;
            break;
        }
        if (!(rec->lock_flags & type)) {
            rec->lock_flags |= type;
            rc = ORV_OK;
            break;
        }
        if (nonblocking) {
            rc = ORV_E_SOCK_WOULD_BLOCK;
            break;
        }
        spin_unlock_bh(&rec->lock);
        schedule();
        spin_lock_bh(&rec->lock);
    }
    finish_wait(q, &wait);
    return rc;
}

void orv_sock_linux_kernel_drop_lock(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type)
{
    wait_queue_head_t *q = orv_sock_linux_kernel_waitq(rec, type);
    rec->lock_flags &= ~type;
    if (waitqueue_active(q)) {
        if (rec->should_destroy)
            wake_up_all(q);
        else
            wake_up(q);
    }
}

int orv_sock_linux_kernel_stop_writing(orv_sock_linux_kernel_sock_t *rec)
{
    if (rec->write_cb_fun == nullptr || rec->should_destroy || rec->sock == nullptr)
        return 1;
    struct sock *sk = rec->sock->sk;
    if (!orv_sock_linux_kernel_writable(sk) || sk->sk_err != 0 || sk->sk_state == TCP_CLOSE)
        return 1;
    return sock_flag(sk, SOCK_DONE);
}

void orv_sock_linux_kernel_requeue(orv_uint32_t type, orv_sock_linux_kernel_sock_t *rec)
{
    if (rec->should_destroy)
        return;
    struct sock *sk = rec->sock != nullptr ? rec->sock->sk : nullptr;
    bool ready = false;
    switch (type) {
    case ORV_SOCK_CB_READ:
        ready = rec->read_cb_fun != nullptr && sk != nullptr && !skb_queue_empty(&sk->sk_receive_queue) &&
                sk->sk_err == 0 && sk->sk_state != TCP_CLOSE && !sock_flag(sk, SOCK_DONE) &&
                !(sk->sk_shutdown & RCV_SHUTDOWN);
        break;
    case ORV_SOCK_CB_WRITE:
        ready = orv_sock_linux_kernel_stop_writing(rec) == 0;
        break;
    case ORV_SOCK_CB_ERROR:
        ready = true;
        break;
    default:
        ready = sk != nullptr && orv_sock_lk_listening(rec) && !orv_sim_accept_queue_empty(sk) && sk->sk_err == 0 &&
                sk->sk_state != TCP_CLOSE && !sock_flag(sk, SOCK_DONE);
        break;
    }
    if (ready)
        orv_sock_linux_kernel_queue_insert_tail(type, rec);
}

orv_uint32_t orv_sock_determine_conn_result(orv_sock_linux_kernel_sock_t *rec)
{
    struct sock *sk = rec->sock->sk;
    if (sk->sk_state == TCP_ESTABLISHED) {
        if (rec->state_flags & ORV_SOCK_LK_CONNECTING) {
            rec->state_flags &= ~ORV_SOCK_LK_CONNECTING;
            rec->state_flags |= ORV_SOCK_LK_CONNECTED;
        }
        rec->connect_rc = ORV_OK;
    } else {
        if (rec->state_flags & ORV_SOCK_LK_CONNECTING)
            rec->state_flags &= ~(ORV_SOCK_LK_CONNECTING | ORV_SOCK_LK_CONNECTED);
        rec->connect_rc = orv_sock_err_linux_kernel_to_orv(-sk->sk_err);
    }
    return ORV_SOCK_CB_CONNECT;
}

orv_status_t orv_sock_err_linux_kernel_to_orv(int err)
{
    switch (-err) {
    case 0: return ORV_OK;
    case EINPROGRESS: return ORV_E_IN_PROGRESS;
    case EALREADY:
    case EISCONN: return ORV_E_SOCK_IS_CONNECTED;
    case EHOSTUNREACH:
    case ENETUNREACH: return ORV_E_SOCK_NET_UNREACHABLE;
    case ECONNREFUSED: return ORV_E_SOCK_CONN_REFUSED;
    case ETIMEDOUT: return ORV_E_SOCK_TIMEOUT;
    case ENOTCONN: return ORV_E_SOCK_NOT_CONNECTED;
    case ENOBUFS:
    case ENFILE:
    case ENOMEM: return ORV_E_NOMEM;
    case ECONNRESET: return ORV_E_SOCK_CONN_RESET;
    case EADDRNOTAVAIL: return ORV_E_SOCK_ADDR_NOT_AVAIL;
    case EADDRINUSE: return ORV_E_SOCK_ADDR_IN_USE;
    case EAFNOSUPPORT: return ORV_E_SOCK_BAD_ADDR_FAMILY;
    case EOPNOTSUPP: return ORV_E_SOCK_OP_NOT_SUPPORTED;
    case ESOCKTNOSUPPORT: return ORV_E_NOT_SUPPORTED;
    case EPROTONOSUPPORT:
    case EINVAL: return ORV_E_INVAL;
    case ENOPROTOOPT: return ORV_E_SOCK_OPTION;
    case ENOTSOCK:
    case EISDIR:
    case EBADF: return ORV_E_SOCK_BAD_SOCKET;
    case EPIPE: return ORV_E_SOCK_BROKEN_PIPE;
    case EMFILE: return ORV_E_SOCK_TOO_MANY;
    case EFAULT: return ORV_E_SOCK_FAULT;
    case EACCES:
    case EPERM: return ORV_E_SOCK_PERMISSION;
    case EAGAIN: return ORV_E_SOCK_WOULD_BLOCK;
    case EINTR: return ORV_E_SOCK_INTERRUPTED;
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sock: unknown linux kernel error code ~d\n", err);
        return ORV_E_SOCK_UNKNOWN_SYSTEM_ERROR;
    }
}

/* ---- the workers -------------------------------------------------------------------- */

orv_freelist_t *orv_sock_linux_kernel_sock_freelist = nullptr;

void orv_sock_linux_kernel_altq_insert(orv_sock_alt_dispatch_data_t *req)
{
    req->type = ORV_SOCK_SYS_EVENT_ALT_DISPATCH;
    req->link.next = nullptr;
    /* Written before the request is queued: a worker may run and free it
     * at once. */
    if (orv_trace_module_is_on(&orv_trace_mod_sched, ORV_SOCK_LK_SCHED_TRACE_QUEUE))
        _orv_sched_trace_alt_dispatch(__LINE__, ORV_SOCK_LK_SCHED_TRACE_QUEUE, ORV_SOCK_LK_SCHED_EV_QUEUED, req->ctxid,
                                      (const void *)req->event.alt_disp.func, (uintptr_t)req->event.alt_disp.arg1,
                                      (uintptr_t)req->event.alt_disp.arg2, req->flags);
    spin_lock_bh(&orv_sock_junk.queue_lock);
    if (orv_sock_junk.altq_tail == nullptr)
        orv_sock_junk.altq_head = req;
    else
        orv_sock_junk.altq_tail->link.next = req; /* links point to items */
    orv_sock_junk.altq_tail = req;
    __atomic_add_fetch(&orv_sock_junk.queue_len, 1, __ATOMIC_RELAXED);
    if (!(req->flags & ORV_SOCK_ALT_DISP_FLAG_NO_SIGNAL))
        orv_sock_linux_kernel_wake_worker();
    spin_unlock_bh(&orv_sock_junk.queue_lock);
}

void orv_sock_linux_kernel_turn_reset(orv_sock_linux_kernel_turn_t *turn)
{
    turn->alt_toggle = ORV_FALSE;
    turn->alt_count = 0;
    turn->read_pref = ORV_TRUE;
    turn->read_count = 0;
    turn->stay = nullptr;
}

namespace {

/* Queue lock held: the head of the alternate queue, unlinked (or null). */
orv_sock_alt_dispatch_data_t *orv_sock_lk_altq_take(void)
{
    orv_sock_alt_dispatch_data_t *req = orv_sock_junk.altq_head;
    if (req == nullptr)
        return nullptr;
    orv_sock_junk.altq_head = (orv_sock_alt_dispatch_data_t *)req->link.next;
    if (orv_sock_junk.altq_head == nullptr)
        orv_sock_junk.altq_tail = nullptr;
    req->link.next = nullptr;
    __atomic_sub_fetch(&orv_sock_junk.queue_len, 1, __ATOMIC_RELAXED);
    return req;
}

/* Runs one alternate item (queue lock held on entry, released); task:
 * the running worker's, or null. */
void orv_sock_lk_run_alt(orv_sock_alt_dispatch_data_t *req, const orv_sock_lk_task_t *task)
{
    orv_sock_alt_disp_fun_t fun = req->event.alt_disp.func;
    void *arg1 = req->event.alt_disp.arg1, *arg2 = req->event.alt_disp.arg2;
    orv_sock_alt_disp_flags_t flags = req->flags;
    orv_thread_ctxid_t ctxid = req->ctxid;
    spin_unlock_bh(&orv_sock_junk.queue_lock);
    ORV_ASSERT(fun != ((void *)0));
    if (!(flags & ORV_SOCK_ALT_DISP_FLAG_OWNED) && orv_sock_junk.altq_fl != nullptr)
        orv_sock_linux_kernel_pattern_put(orv_sock_junk.altq_fl, req, &orv_sock_linux_kernel_altq_pattern);
    bool traced = orv_trace_module_is_on(&orv_trace_mod_sched, ORV_SOCK_LK_SCHED_TRACE_RUN);
    if (traced)
        _orv_sched_trace_alt_dispatch(__LINE__, ORV_SOCK_LK_SCHED_TRACE_RUN, ORV_SOCK_LK_SCHED_EV_START, ctxid,
                                      (const void *)fun, (uintptr_t)arg1, (uintptr_t)arg2, flags);
    fun(arg1, arg2);
    if (task != nullptr && task->released)
        return;
    if (traced)
        _orv_sched_trace_alt_dispatch(__LINE__, ORV_SOCK_LK_SCHED_TRACE_RUN, ORV_SOCK_LK_SCHED_EV_END, ctxid,
                                      (const void *)fun, (uintptr_t)arg1, (uintptr_t)arg2, flags);
}

bool orv_sock_lk_altq_waiting(void)
{
    spin_lock_bh(&orv_sock_junk.queue_lock);
    bool waiting = orv_sock_junk.altq_head != nullptr;
    spin_unlock_bh(&orv_sock_junk.queue_lock);
    return waiting;
}

/* Queue lock held: picks one socket event (type in *type), or null. */
orv_sock_linux_kernel_sock_t *orv_sock_lk_pick(orv_sock_linux_kernel_turn_t *turn, orv_uint32_t *type)
{
    if (orv_sock_junk.cq.head != nullptr) {
        *type = ORV_SOCK_CB_CONNECT;
    } else if (orv_sock_junk.eq.head != nullptr) {
        *type = ORV_SOCK_CB_ERROR;
    } else if (orv_sock_junk.rq.head != nullptr) {
        if (++turn->read_count % 16 == 0)
            turn->read_pref = !turn->read_pref;
        *type = turn->read_pref || orv_sock_junk.wq.head == nullptr ? ORV_SOCK_CB_READ : ORV_SOCK_CB_WRITE;
    } else if (orv_sock_junk.wq.head != nullptr) {
        *type = ORV_SOCK_CB_WRITE;
    } else {
        return nullptr;
    }
    return orv_sock_linux_kernel_queue_remove_head(*type);
}

orv_uint32_t orv_sock_lk_on_flag(orv_uint32_t type) { return orv_sock_lk_queue_of(type).on_flag; }

/* Record lock held: the callback and arguments of a type. */
void orv_sock_lk_callback(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type, orv_sock_callback_fun_t *fun,
                          void **arg1, void **arg2)
{
    switch (type) {
    case ORV_SOCK_CB_READ: *fun = rec->read_cb_fun; *arg1 = rec->r_cb_arg1; *arg2 = rec->r_cb_arg2; break;
    case ORV_SOCK_CB_WRITE: *fun = rec->write_cb_fun; *arg1 = rec->w_cb_arg1; *arg2 = rec->w_cb_arg2; break;
    case ORV_SOCK_CB_ERROR: *fun = rec->error_cb_fun; *arg1 = rec->e_cb_arg1; *arg2 = rec->e_cb_arg2; break;
    default: *fun = rec->connect_cb_fun; *arg1 = rec->c_cb_arg1; *arg2 = rec->c_cb_arg2; break;
    }
}

} // namespace

orv_bool_t orv_sock_linux_kernel_on_any_queue(const orv_sock_linux_kernel_sock_t *rec)
{
    return (rec->flags & (ORV_SOCK_LK_ON_RQ | ORV_SOCK_LK_ON_WQ | ORV_SOCK_LK_ON_EQ | ORV_SOCK_LK_ON_CQ)) != 0
               ? ORV_TRUE
               : ORV_FALSE;
}

void orv_sock_linux_kernel_free_record(orv_sock_linux_kernel_sock_t *rec)
{
    rec->destructed = 0;
    spin_unlock_bh(&rec->lock);
    if (orv_sock_linux_kernel_sock_freelist != nullptr)
        orv_sock_linux_kernel_pattern_put(orv_sock_linux_kernel_sock_freelist, rec,
                                          &orv_sock_linux_kernel_sock_pattern);
    orv_sock_junk.total_socks--;
}

void orv_sock_linux_kernel_dispatch(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type, orv_sock_lk_task_t *task)
{
    if (rec->should_destroy) {
        if (rec->num_currently_dispatching == 0 && !orv_sock_linux_kernel_on_any_queue(rec) && rec->destructed)
            orv_sock_linux_kernel_free_record(rec);
        else
            spin_unlock_bh(&rec->lock);
        return;
    }
    rec->num_currently_dispatching++;
    orv_uint32_t t = type;
    struct sock *sk = rec->sock->sk;
    if (t == ORV_SOCK_CB_ERROR) {
        if (rec->state_flags & (ORV_SOCK_LK_CONNECTING | ORV_SOCK_LK_LISTENING)) {
            t = orv_sock_determine_conn_result(rec);
        } else if (sk->sk_state == TCP_ESTABLISHED) {
            t = 0;
        } else {
            rec->state_flags |= ORV_SOCK_LK_HUNG_UP;
            sk->sk_data_ready = rec->orig_data_ready;
            sk->sk_write_space = rec->orig_write_space;
            sk->sk_state_change = rec->orig_state_change;
        }
    } else if (t == ORV_SOCK_CB_CONNECT) {
        orv_sock_determine_conn_result(rec);
    }
    orv_uint32_t writes = 0;
    for (orv_uint32_t round = 1; round <= 256; round++) {
        if (t == ORV_SOCK_CB_WRITE) {
            rec->write_dispatched = 1;
            if (++writes > 16) {
                if (!orv_sock_linux_kernel_stop_writing(rec))
                    orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, rec);
                break;
            }
        }
        if (t != 0 && round == 255)
            orv_sock_linux_kernel_requeue(t, rec);
        if (t != 0 && round > 1 && orv_sock_lk_altq_waiting()) {
            orv_sock_linux_kernel_requeue(t, rec);
            break;
        }
        if (t == ORV_SOCK_CB_ERROR && rec->num_currently_dispatching > 1) {
            rec->state_flags |= ORV_SOCK_LK_ERROR_DEFERRED;
            break;
        }
        if (t == 0)
            break;
        orv_sock_callback_fun_t fun;
        void *arg1, *arg2;
        orv_sock_lk_callback(rec, t, &fun, &arg1, &arg2);
        if (fun == nullptr)
            break;
        if (orv_sock_linux_kernel_take_lock(rec, t, ORV_FALSE) != ORV_OK)
            break;
        orv_sock_lk_callback(rec, t, &fun, &arg1, &arg2);
        if (fun == nullptr || (rec->flags & ORV_SOCK_LK_DETACHED)) {
            orv_sock_linux_kernel_drop_lock(rec, t);
            break;
        }
        if (t == ORV_SOCK_CB_CONNECT) {
            if (orv_sock_lk_listening(rec)) {
                if (orv_sim_accept_queue_empty(sk)) {
                    orv_sock_linux_kernel_drop_lock(rec, t);
                    break;
                }
            } else if (rec->state_flags & ORV_SOCK_LK_CONNECT_DELIVERED) {
                orv_sock_linux_kernel_drop_lock(rec, t);
                break;
            } else {
                rec->state_flags |= ORV_SOCK_LK_CONNECT_DELIVERED;
            }
        }
        rec->lock_flags |= t << 4;
        orv_socket_t handle = rec->handle;
        orv_status_t connect_rc = rec->connect_rc;
        spin_unlock_bh(&rec->lock);
        if (task != nullptr) {
            task->in_callback = 1;
            task->dispatching = rec;
        }
        bool traced = orv_trace_module_is_on(&orv_trace_mod_sched, ORV_SOCK_LK_SCHED_TRACE_RUN);
        if (traced)
            _orv_sched_trace_sockcb_dispatch(__LINE__, ORV_SOCK_LK_SCHED_TRACE_RUN, ORV_SOCK_LK_SCHED_EV_START, 0,
                                             (const void *)fun, (orv_uint64_t)handle, (uintptr_t)arg1,
                                             (uintptr_t)arg2, t, connect_rc);
        fun(&handle, arg1, arg2, t, connect_rc);
        if (traced)
            _orv_sched_trace_sockcb_dispatch(__LINE__, ORV_SOCK_LK_SCHED_TRACE_RUN, ORV_SOCK_LK_SCHED_EV_END, 0,
                                             (const void *)fun, (orv_uint64_t)handle, (uintptr_t)arg1,
                                             (uintptr_t)arg2, t, connect_rc);
        if (task != nullptr) {
            task->in_callback = 0;
            task->dispatching = nullptr;
        }
        spin_lock_bh(&rec->lock);
        bool holds = false;
        switch (t) {
        case ORV_SOCK_CB_READ:
            holds = rec->read_cb_fun != nullptr && !rec->should_destroy &&
                    !skb_queue_empty(&sk->sk_receive_queue) && sk->sk_err == 0 && sk->sk_state != TCP_CLOSE &&
                    !sock_flag(sk, SOCK_DONE) && !(sk->sk_shutdown & RCV_SHUTDOWN);
            break;
        case ORV_SOCK_CB_WRITE:
            holds = orv_sock_linux_kernel_stop_writing(rec) == 0;
            break;
        case ORV_SOCK_CB_CONNECT:
            holds = !rec->should_destroy && orv_sock_lk_listening(rec) && !orv_sim_accept_queue_empty(sk) &&
                    sk->sk_err == 0 && sk->sk_state != TCP_CLOSE && !sock_flag(sk, SOCK_DONE);
            break;
        default:
            break;
        }
        if (!holds)
            break;
    }
    orv_sock_linux_kernel_dispatch_end(rec);
}

void orv_sock_linux_kernel_dispatch_end(orv_sock_linux_kernel_sock_t *rec)
{
    if (--rec->num_currently_dispatching == 0) {
        if (rec->should_destroy && !orv_sock_linux_kernel_on_any_queue(rec) && rec->destructed) {
            orv_sock_linux_kernel_free_record(rec);
            return;
        }
        if (!rec->should_destroy && (rec->state_flags & ORV_SOCK_LK_ERROR_DEFERRED)) {
            rec->state_flags &= ~ORV_SOCK_LK_ERROR_DEFERRED;
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_ERROR, rec);
        }
    }
    spin_unlock_bh(&rec->lock);
}

void orv_sock_linux_kernel_serve(orv_sock_linux_kernel_turn_t *turn, orv_sock_lk_task_t *task)
{
    for (;;) {
        spin_lock_bh(&orv_sock_junk.queue_lock);
        orv_sock_alt_dispatch_data_t *req = orv_sock_lk_altq_take();
        if (req != nullptr) {
            orv_sock_lk_run_alt(req, task);
            if (task != nullptr && task->released)
                return;
            if (++turn->alt_count % 16 == 0)
                turn->alt_toggle = !turn->alt_toggle;
            if (!turn->alt_toggle)
                continue;
            spin_lock_bh(&orv_sock_junk.queue_lock);
        }
        orv_uint32_t type = 0;
        orv_sock_linux_kernel_sock_t *rec = orv_sock_lk_pick(turn, &type);
        if (rec == nullptr) {
            bool more = orv_sock_junk.altq_head != nullptr;
            orv_uint32_t stale = orv_sock_junk.queue_len;
            if (!more && stale != 0)
                __atomic_store_n(&orv_sock_junk.queue_len, 0, __ATOMIC_RELAXED);
            spin_unlock_bh(&orv_sock_junk.queue_lock);
            if (more)
                continue;
            if (stale != 0)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sock: dispatch queue safety valve: queue length=~u\n", stale);
            return;
        }
        spin_unlock_bh(&orv_sock_junk.queue_lock);
        spin_lock_bh(&rec->lock);
        rec->flags &= ~orv_sock_lk_on_flag(type);
        if (type == ORV_SOCK_CB_READ && (rec->flags & ORV_SOCK_LK_READ_STAYS))
            turn->stay = rec;
        orv_sock_linux_kernel_dispatch(rec, type, task);
    }
}
