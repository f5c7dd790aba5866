/*
 * Kernel socket operations: create, bind (with reserved ports), listen,
 * accept, connect, read, write, options, names and destroy on the socket
 * records of orv_sock_linux_kernel. Every call that hands kernel buffers to
 * the socket layer runs with the address limit raised; every kernel error
 * goes through orv_sock_err_linux_kernel_to_orv.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread_slot.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "net/orv_sock_sys.h"

/* ---- options ------------------------------------------------------------------------- */

namespace {

enum orv_sock_lk_level { ORV_SOCK_LK_LVL_NONE, ORV_SOCK_LK_LVL_SOCKET, ORV_SOCK_LK_LVL_TCP, ORV_SOCK_LK_LVL_FLAG };

struct orv_sock_so_xlat_row {
    orv_sock_lk_level level;
    int option; /* kernel option, or the record flag for LVL_FLAG */
    int size;
    bool set;
    bool get;
};

constexpr orv_sock_so_xlat_row orv_sock_sys_so_xlat[ORV_SOCK_OPT_MAX + 1] = {
    {ORV_SOCK_LK_LVL_TCP, TCP_NODELAY, 4, true, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_KEEPALIVE, 4, true, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_REUSEADDR, 4, true, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_SNDBUF, 4, true, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_RCVBUF, 4, true, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_ERROR, 4, false, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_SNDLOWAT, 4, true, true},
    {ORV_SOCK_LK_LVL_SOCKET, SO_RCVLOWAT, 4, true, true},
    {ORV_SOCK_LK_LVL_FLAG, ORV_SOCK_LK_NONBLOCK, 4, true, false},
    {ORV_SOCK_LK_LVL_SOCKET, SO_LINGER, 8, true, true},
    {ORV_SOCK_LK_LVL_NONE, 0, 4, false, false},
    {ORV_SOCK_LK_LVL_NONE, 0, 4, false, false},
    {ORV_SOCK_LK_LVL_NONE, 0, 4, false, false},
    {ORV_SOCK_LK_LVL_NONE, 0, 4, false, false},
    {ORV_SOCK_LK_LVL_TCP, TCP_KEEPCNT, 4, true, false},
    {ORV_SOCK_LK_LVL_FLAG, ORV_SOCK_LK_RESERVED_PORT, 4, true, false},
    {ORV_SOCK_LK_LVL_NONE, 0, 0, false, false},
};

/* Raises the address limit for one call into the socket layer. */
struct orv_sock_lk_kernel_ds {
    mm_segment_t saved;
    orv_sock_lk_kernel_ds() : saved(get_fs()) { set_fs(KERNEL_DS); }
    ~orv_sock_lk_kernel_ds() { set_fs(saved); }
};

/* Sets PF_MEMALLOC for one socket creation when it was clear. */
struct orv_sock_lk_memalloc {
    bool set;
    orv_sock_lk_memalloc() : set(!(current->flags & PF_MEMALLOC)) { current->flags |= PF_MEMALLOC; }
    ~orv_sock_lk_memalloc()
    {
        if (set)
            current->flags &= ~PF_MEMALLOC;
    }
};

/* A fresh record counted in total_socks (9102 before start, 5 when none). */
orv_status_t orv_sock_lk_new_record(orv_sock_linux_kernel_sock_t **rec_out)
{
    orv_sock_junk.total_socks++;
    if (!orv_sock_linux_kernel_is_initted) {
        orv_sock_junk.total_socks--;
        return ORV_E_SOCK_NET_DOWN;
    }
    auto *rec = (orv_sock_linux_kernel_sock_t *)orv_sock_linux_kernel_pattern_get(
        orv_sock_linux_kernel_sock_freelist, &orv_sock_linux_kernel_sock_pattern);
    if (rec == nullptr) {
        orv_sock_junk.total_socks--;
        return ORV_E_NOMEM;
    }
    memset((void *)rec, 0, sizeof(*rec));
    spin_lock_init(&rec->lock);
    init_waitqueue_head(&rec->r_wait);
    init_waitqueue_head(&rec->w_wait);
    init_waitqueue_head(&rec->e_wait);
    init_waitqueue_head(&rec->c_wait);
    *rec_out = rec;
    return ORV_OK;
}

void orv_sock_lk_drop_record(orv_sock_linux_kernel_sock_t *rec)
{
    orv_sock_linux_kernel_pattern_put(orv_sock_linux_kernel_sock_freelist, rec, &orv_sock_linux_kernel_sock_pattern);
    orv_sock_junk.total_socks--;
}

constexpr int ORV_SOCK_LK_ADDR_LEN = 28; /* the largest (IPv6) socket address */

} // namespace

/* ---- creation ------------------------------------------------------------------------ */

orv_status_t orv_sock_sys_socket_create_type(orv_socket_t *sock_p, int family, int type, int protocol)
{
    orv_sock_linux_kernel_sock_t *rec = nullptr;
    orv_status_t rc = orv_sock_lk_new_record(&rec);
    if (rc != ORV_OK)
        return rc;
    struct socket *sock = nullptr;
    int err;
    {
        orv_sock_lk_memalloc memalloc;
        err = sock_create(family, type, protocol, &sock);
    }
    if (err == 0 && sock->sk->sk_socket != sock) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sock: Fields in socket structure are not where we expect ~F\n");
        sock_release(sock);
        err = -EFAULT;
    }
    if (err != 0) {
        orv_sock_lk_drop_record(rec);
        return orv_sock_err_linux_kernel_to_orv(err);
    }
    sock->sk->sk_allocation = GFP_ATOMIC;
    sock->file = nullptr;
    rec->sock = sock;
    rec->flags = 0;
    rec->tcp_state = 0;
    rec->handle = (orv_socket_t)(uintptr_t)rec;
    orv_sock_linux_kernel_register(rec, nullptr, nullptr, nullptr);
    sock_reset_flag(sock->sk, SOCK_USE_WRITE_QUEUE);
    *sock_p = rec->handle;
    return ORV_OK;
}

orv_status_t orv_sock_sys_socket_create(orv_net_addr_type_t addr_type, orv_socket_t *sock_p)
{
    switch (addr_type) {
    case ORV_NET_ADDR_TYPE_IPV4: return orv_sock_sys_socket_create_type(sock_p, AF_INET, SOCK_STREAM, 0);
    case ORV_NET_ADDR_TYPE_IPV6: return orv_sock_sys_socket_create_type(sock_p, AF_INET6, SOCK_STREAM, 0);
    default: return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    }
}

/* ---- data ------------------------------------------------------------------------------ */

orv_status_t orv_sock_sys_readv(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                orv_uint32_t *n_read)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    *n_read = 0;
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    auto *scratch = (orv_sock_linux_kernel_vec_t *)orv_sock_linux_kernel_pattern_get(
        orv_sock_linux_kernel_vec_freelist, &orv_sock_linux_kernel_vec_pattern);
    if (scratch == nullptr)
        return ORV_E_NOMEM;
    struct iovec *vec = scratch->iov;
    size_t vec_bytes = 0;
    if (nelem > ORV_SOCK_LK_VEC_INLINE) {
        vec_bytes = sizeof(struct iovec) * nelem;
        vec = (struct iovec *)orv_malloc(vec_bytes, ORV_MEM_POOL_ID__ORV_MAIN);
        if (vec == nullptr) {
            orv_sock_linux_kernel_pattern_put(orv_sock_linux_kernel_vec_freelist, scratch,
                                              &orv_sock_linux_kernel_vec_pattern);
            return ORV_E_NOMEM;
        }
    }
    size_t total = 0;
    for (orv_uint32_t i = 0; i < nelem; i++) {
        vec[i] = iov[i];
        total += iov[i].iov_len;
    }
    int result = 0;
    if (total != 0) {
        memset(&scratch->msg, 0, sizeof(scratch->msg));
        scratch->msg.msg_iov = vec;
        scratch->msg.msg_iovlen = nelem;
        orv_sock_lk_kernel_ds ds;
        result = sock_recvmsg(rec->sock, &scratch->msg, total, MSG_DONTWAIT);
    }
    if (vec_bytes != 0)
        orv_free(vec, vec_bytes, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sock_linux_kernel_pattern_put(orv_sock_linux_kernel_vec_freelist, scratch,
                                      &orv_sock_linux_kernel_vec_pattern);
    orv_sock_linux_kernel_trace(ORV_SOCK_EV_RW, socket, 1, (orv_uint64_t)(orv_int64_t)result);
    if (result > 0 || (result == 0 && total == 0)) {
        *n_read = (orv_uint32_t)result;
        return ORV_OK;
    }
    /* Nothing read where bytes were asked for: the peer ended the stream,
     * as the user build answers it (a claimed read that took it for "not
     * yet" was handed the socket, readable for good, again at once). */
    if (result == 0)
        result = -ECONNRESET;
    if (result == -ECONNRESET) {
        spin_lock_bh(&rec->lock);
        rec->state_flags |= ORV_SOCK_LK_HUNG_UP;
        struct sock *sk = rec->sock->sk;
        sk->sk_data_ready = rec->orig_data_ready;
        sk->sk_write_space = rec->orig_write_space;
        sk->sk_state_change = rec->orig_state_change;
        spin_unlock_bh(&rec->lock);
    }
    return orv_sock_err_linux_kernel_to_orv(result);
}

orv_status_t orv_sock_sys_read(orv_socket_t *socket, void *buf, orv_uint32_t nbytes, orv_uint32_t *n_read)
{
    orv_sock_iovec_t one = {buf, nbytes};
    return orv_sock_sys_readv(socket, &one, 1, n_read);
}

namespace {

orv_status_t orv_sock_linux_kernel_writev(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                          int flags, orv_uint32_t *n_written)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    *n_written = 0;
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    size_t total = 0;
    for (orv_uint32_t i = 0; i < nelem; i++)
        total += iov[i].iov_len;
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = (struct iovec *)iov;
    msg.msg_iovlen = nelem;
    msg.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL | flags;
    int result;
    {
        orv_sock_lk_kernel_ds ds;
        result = sock_sendmsg(rec->sock, &msg, total);
    }
    orv_sock_linux_kernel_trace(ORV_SOCK_EV_RW, socket, 2, (orv_uint64_t)(orv_int64_t)result);
    if (result < 0)
        return result == -EAGAIN ? ORV_OK : orv_sock_err_linux_kernel_to_orv(result);
    *n_written = (orv_uint32_t)result;
    return ORV_OK;
}

} // namespace

orv_status_t orv_sock_sys_writev(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint32_t *n_written)
{
    return orv_sock_linux_kernel_writev(socket, iov, nelem, 0, n_written);
}

orv_status_t orv_sock_sys_writev_more(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_uint32_t *n_written)
{
    return orv_sock_linux_kernel_writev(socket, iov, nelem, MSG_MORE, n_written);
}

orv_status_t orv_sock_sys_push(orv_socket_t *socket)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    /* Taking a cork off sends what is held, whether or not one was on. */
    int off = 0, err;
    {
        orv_sock_lk_kernel_ds ds;
        err = rec->sock->ops->setsockopt(rec->sock, IPPROTO_TCP, TCP_CORK, (char *)&off, (unsigned)sizeof(off));
    }
    return err == 0 ? ORV_OK : orv_sock_err_linux_kernel_to_orv(err);
}

orv_status_t orv_sock_sys_write(orv_socket_t *socket, const void *buf, orv_uint32_t nbytes,
                                orv_uint32_t *n_written)
{
    orv_sock_iovec_t one = {(void *)buf, nbytes};
    return orv_sock_sys_writev(socket, &one, 1, n_written);
}

orv_status_t orv_sock_sys_recvfrom(orv_socket_t *, void *, orv_uint32_t, int, orv_net_addr_t *, orv_uint32_t *)
{
    return ORV_E_NOT_SUPPORTED;
}

orv_status_t orv_sock_sys_sendto(orv_socket_t *, const void *, orv_uint32_t, int, const orv_net_addr_t *,
                                 orv_uint32_t *)
{
    return ORV_E_NOT_SUPPORTED;
}

orv_status_t orv_sock_sys_get_mss(orv_socket_t *, orv_uint32_t *) { return ORV_E_NOT_SUPPORTED; }

/* ---- connections ------------------------------------------------------------------------ */

orv_status_t orv_sock_sys_connect(orv_socket_t *socket, const orv_net_addr_t *addr)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    struct sockaddr_storage ss;
    orv_status_t rc = orv_sock_sys_netaddr_to_sockaddr(addr, &ss);
    if (rc != ORV_OK)
        return rc;
    spin_lock_bh(&rec->lock);
    rec->state_flags |= ORV_SOCK_LK_CONNECTING;
    rec->state_flags &= ~ORV_SOCK_LK_CONNECTED;
    bool nonblock = (rec->flags & ORV_SOCK_LK_NONBLOCK) != 0;
    spin_unlock_bh(&rec->lock);
    int err = rec->sock->ops->connect(rec->sock, (struct sockaddr *)&ss, ORV_SOCK_LK_ADDR_LEN,
                                      nonblock ? O_NONBLOCK : 0);
    if (err == -EINPROGRESS)
        return ORV_E_IN_PROGRESS;
    if (err == -EAGAIN)
        return ORV_E_SOCK_NO_LOCAL_PORTS;
    spin_lock_bh(&rec->lock);
    rec->state_flags &= ~ORV_SOCK_LK_CONNECTING;
    if (err == 0)
        rec->state_flags |= ORV_SOCK_LK_CONNECTED;
    spin_unlock_bh(&rec->lock);
    return orv_sock_err_linux_kernel_to_orv(err);
}

orv_status_t orv_sock_sys_get_conn_rc(orv_socket_t *socket)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    return rec == nullptr ? ORV_E_SOCK_BAD_SOCKET : rec->connect_rc;
}

orv_status_t orv_sock_sys_accept(orv_socket_t *sock_in, orv_socket_t *sock_out, orv_net_addr_t *addr_out)
{
    orv_sock_linux_kernel_sock_t *lrec = orv_sock_linux_kernel_rec_of_handle(sock_in);
    if (lrec == nullptr || lrec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    orv_sock_linux_kernel_sock_t *rec = nullptr;
    orv_status_t rc = orv_sock_lk_new_record(&rec);
    if (rc != ORV_OK)
        return rc;
    struct socket *nsock = nullptr;
    int err;
    {
        orv_sock_lk_memalloc memalloc;
        err = sock_create_kern(AF_INET, SOCK_STREAM, 0, &nsock);
    }
    if (err != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sock: sock_create_kern failed with %d\n", err);
        orv_sock_lk_drop_record(rec);
        return orv_sock_err_linux_kernel_to_orv(err);
    }
    nsock->file = nullptr;
    nsock->type = lrec->sock->type;
    nsock->ops = lrec->sock->ops;
    /* The workers change the listener's queue flags under its lock. */
    spin_lock_bh(&lrec->lock);
    const bool nonblock = (lrec->flags & ORV_SOCK_LK_NONBLOCK) != 0;
    spin_unlock_bh(&lrec->lock);
    err = lrec->sock->ops->accept(lrec->sock, nsock, nonblock ? O_NONBLOCK : 0);
    if (err != 0) {
        sock_release(nsock);
        orv_sock_lk_drop_record(rec);
        return orv_sock_err_linux_kernel_to_orv(err);
    }
    rec->sock = nsock;
    rec->state_flags = 0;
    rec->handle = (orv_socket_t)(uintptr_t)rec;
    orv_sock_linux_kernel_register(rec, lrec->orig_data_ready, lrec->orig_write_space, lrec->orig_state_change);
    spin_lock_bh(&rec->lock);
    rec->state_flags |= ORV_SOCK_LK_CONNECTED;
    spin_unlock_bh(&rec->lock);
    orv_socket_t handle = rec->handle;
    if (addr_out != nullptr) {
        rc = orv_sock_sys_getname(&handle, addr_out, ORV_TRUE);
        if (rc != ORV_OK) {
            orv_status_t drc = orv_sock_sys_socket_destroy(&handle);
            if (drc != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sock_sys_destroy failed with %d  %s:%d\n", drc, __FILE__,
                        __LINE__);
            return rc;
        }
    }
    *sock_out = handle;
    return ORV_OK;
}

/* The pid that picks the first reserved port (a seam for tests). */
int (*orv_sock_linux_kernel_getpid_proc)(void) = nullptr;

orv_status_t orv_sock_sys_bind(orv_socket_t *socket, orv_net_addr_t *addr, orv_uint32_t)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    struct sockaddr_storage ss;
    orv_status_t rc = orv_sock_sys_netaddr_to_sockaddr(addr, &ss);
    if (rc != ORV_OK)
        return rc;
    auto *sin = (struct sockaddr_in *)&ss;
    struct socket *sock = rec->sock;
    int err;
    if (sin->sin_port != 0 || !(rec->flags & ORV_SOCK_LK_RESERVED_PORT)) {
        err = sock->ops->bind(sock, (struct sockaddr *)&ss, ORV_SOCK_LK_ADDR_LEN);
    } else {
        if (addr->type != ORV_NET_ADDR_TYPE_IPV4 && addr->type != ORV_NET_ADDR_TYPE_IPV6)
            return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
        int pid = orv_sock_linux_kernel_getpid_proc != nullptr ? orv_sock_linux_kernel_getpid_proc() : current->pid;
        unsigned port = 600 + (unsigned)pid % 424;
        err = -EADDRINUSE;
        /* ports 600 to 1022, each at most once */
        for (int attempt = 0; attempt < 425; attempt++, port++) {
            if (port >= 1023)
                port = 600;
            sin->sin_port = htons((uint16_t)port);
            do
                err = sock->ops->bind(sock, (struct sockaddr *)&ss, ORV_SOCK_LK_ADDR_LEN);
            while (err == -EINTR);
            if (err != -EADDRINUSE)
                break;
        }
    }
    if (err != 0)
        return orv_sock_err_linux_kernel_to_orv(err);
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4)
        return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    return orv_sock_sys_getname(socket, addr, ORV_FALSE);
}

orv_status_t orv_sock_sys_listen(orv_socket_t *socket, orv_uint32_t max_backlog)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    int err = rec->sock->ops->listen(rec->sock, (int)max_backlog);
    if (err != 0)
        return orv_sock_err_linux_kernel_to_orv(err);
    spin_lock_bh(&rec->lock);
    rec->state_flags |= ORV_SOCK_LK_LISTENING;
    spin_unlock_bh(&rec->lock);
    return ORV_OK;
}

orv_status_t orv_sock_sys_getname(orv_socket_t *socket, orv_net_addr_t *addr, orv_bool_t peer)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    int len = ORV_SOCK_LK_ADDR_LEN;
    int err;
    {
        orv_sock_lk_kernel_ds ds;
        err = rec->sock->ops->getname(rec->sock, (struct sockaddr *)&ss, &len, peer ? 1 : 0);
    }
    orv_status_t rc = orv_sock_err_linux_kernel_to_orv(err);
    if (!peer)
        ORV_ASSERT(rc != (((orv_status_t)9100) + 25));
    if (rc != ORV_OK)
        return rc;
    return orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&ss, addr);
}

/* ---- options --------------------------------------------------------------------------- */

const char *const orv_sock_so_names[ORV_SOCK_OPT_LINGER + 1] = {
    "NoDelay", "KeepAlive", "ReuseAddr", "Sndbuf", "Rcvbuf", "Error", "SndLoWat", "RcvLoWat", "NonBlocking", "Linger",
};

orv_status_t orv_sock_sys_setsockopt(orv_socket_t *socket, orv_uint32_t optid, const orv_sock_optval_t *optval)
{
    if (optid > ORV_SOCK_OPT_MAX)
        return ORV_E_INVAL;
    const orv_sock_so_xlat_row &row = orv_sock_sys_so_xlat[optid];
    if (!row.set)
        return ORV_E_SOCK_OPTION;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    int err;
    switch (row.level) {
    case ORV_SOCK_LK_LVL_FLAG:
        spin_lock_bh(&rec->lock);
        if (optval->nonblocking != 0)
            rec->flags |= (orv_uint32_t)row.option;
        else
            rec->flags &= ~(orv_uint32_t)row.option;
        spin_unlock_bh(&rec->lock);
        return ORV_OK;
    case ORV_SOCK_LK_LVL_SOCKET: {
        orv_sock_lk_kernel_ds ds;
        err = sock_setsockopt(rec->sock, SOL_SOCKET, row.option, (char *)optval, (unsigned)row.size);
        break;
    }
    case ORV_SOCK_LK_LVL_TCP: {
        orv_sock_lk_kernel_ds ds;
        err = rec->sock->ops->setsockopt(rec->sock, IPPROTO_TCP, row.option, (char *)optval, (unsigned)row.size);
        break;
    }
    default:
        return ORV_E_INVAL;
    }
    return orv_sock_err_linux_kernel_to_orv(err);
}

orv_status_t orv_sock_sys_getsockopt(orv_socket_t *socket, orv_uint32_t optid, orv_sock_optval_t *optval)
{
    if (optid > ORV_SOCK_OPT_MAX)
        return ORV_E_INVAL;
    const orv_sock_so_xlat_row &row = orv_sock_sys_so_xlat[optid];
    if (!row.get)
        return ORV_E_SOCK_OPTION;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || rec->sock == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    spin_lock_bh(&rec->lock);
    if (rec->should_destroy) {
        spin_unlock_bh(&rec->lock);
        return ORV_E_SOCK_BAD_SOCKET;
    }
    struct sock *sk = rec->sock->sk;
    sock_hold(sk);
    struct socket *sock = rec->sock;
    spin_unlock_bh(&rec->lock);
    int len = row.size;
    int err = kernel_getsockopt(sock, row.level == ORV_SOCK_LK_LVL_TCP ? IPPROTO_TCP : SOL_SOCKET, row.option,
                                (char *)optval, &len);
    orv_status_t rc = orv_sock_err_linux_kernel_to_orv(err);
    if (rc == ORV_OK && optid == ORV_SOCK_OPT_ERROR) {
        int v = optval->error_raw;
        if (v < 0)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "orv_sock: unexpected negative error code on socket.  error_raw ~d. translating to unknown "
                    "error.\n",
                    v);
        optval->error = orv_sock_err_linux_kernel_to_orv(-v);
    }
    sock_put(sk);
    return rc;
}

/* ---- addresses ------------------------------------------------------------------------- */

orv_status_t orv_sock_sys_netaddr_to_sockaddr(const orv_net_addr_t *orvaddr, struct sockaddr_storage *sockaddr)
{
    memset(sockaddr, 0, sizeof(*sockaddr));
    switch (orvaddr->type) {
    case ORV_NET_ADDR_TYPE_IPV4: {
        auto *sin = (struct sockaddr_in *)sockaddr;
        sin->sin_family = AF_INET;
        sin->sin_port = orvaddr->u.ipv4.port;
        sin->sin_addr.s_addr = orvaddr->u.ipv4.addr;
        return ORV_OK;
    }
    case ORV_NET_ADDR_TYPE_IPV6: {
        /* The kernel binds IPv6 sockets; the library then answers 9109. */
        auto *sin6 = (struct sockaddr_in6 *)sockaddr;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = orvaddr->u.ipv6.port;
        memcpy(&sin6->sin6_addr, orvaddr->u.ipv6.addr.addr, 16);
        return ORV_OK;
    }
    default:
        return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    }
}

orv_status_t orv_sock_sys_sockaddr_to_netaddr(const struct sockaddr *sockaddr, orv_net_addr_t *orvaddr)
{
    memset(orvaddr, 0, sizeof(*orvaddr));
    switch (sockaddr->sa_family) {
    case AF_INET: {
        struct sockaddr_in sin;
        memcpy(&sin, sockaddr, sizeof(sin));
        orvaddr->type = ORV_NET_ADDR_TYPE_IPV4;
        orvaddr->u.ipv4.port = sin.sin_port;
        orvaddr->u.ipv4.addr = sin.sin_addr.s_addr;
        return ORV_OK;
    }
    case AF_INET6: {
        struct sockaddr_in6 sin6;
        memcpy(&sin6, sockaddr, sizeof(sin6));
        orvaddr->type = ORV_NET_ADDR_TYPE_IPV6;
        orvaddr->u.ipv6.port = sin6.sin6_port;
        memcpy(orvaddr->u.ipv6.addr.addr, &sin6.sin6_addr, 16);
        return ORV_OK;
    }
    default:
        return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    }
}

orv_uint32_t orv_sock_sys_hashfunc_sock(void *socket) { return orv_sock_linux_kernel_hashfunc_sock(socket); }

namespace {

/* Takes rec's lock when rec is a live record in the socket hash (the
 * address may be a freed record's): true with the lock held. */
bool orv_sock_lk_lock_if_live(orv_sock_linux_kernel_sock_t *rec)
{
    if (orv_sock_junk.ht == nullptr)
        return false;
    orv_mutex_lock(&orv_sock_junk.hash_mutex);
    void *found = nullptr;
    if (orv_hash_query_nolock(orv_sock_junk.ht, rec, orv_sock_kernel_hashfunc(rec), &found) != ORV_OK) {
        orv_mutex_unlock(&orv_sock_junk.hash_mutex);
        return false;
    }
    spin_lock_bh(&rec->lock);
    orv_mutex_unlock(&orv_sock_junk.hash_mutex);
    return true;
}

/* Record lock held: counts a hold of a live record (false when it is
 * being destroyed); the caller has counted it as its task's already
 * (orv_sock_lk_claims_take). */
bool orv_sock_lk_hold_locked(orv_sock_linux_kernel_sock_t *rec)
{
    if (rec->should_destroy || rec->sock == nullptr)
        return false;
    rec->num_currently_dispatching++;
    for (struct task_struct *&slot : rec->hold_task) {
        if (slot == nullptr) {
            slot = current;
            break;
        }
    }
    return true;
}

} // namespace

/* A hold counts as a dispatch, as a claim does: a destroy meanwhile
 * releases the kernel socket only after the unhold, and the record stays
 * until then; the holder counts as in a callback, so a destroy it calls
 * does not wait for itself. The record is looked up in the socket hash
 * first (the handle may be a destroyed socket's). */
orv_status_t orv_sock_sys_hold(const orv_socket_t *socket)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || !orv_sock_lk_claims_take())
        return ORV_E_SOCK_BAD_SOCKET;
    bool held = orv_sock_lk_lock_if_live(rec);
    if (held) {
        held = orv_sock_lk_hold_locked(rec);
        spin_unlock_bh(&rec->lock);
    }
    if (!held)
        orv_sock_lk_claims_drop();
    return held ? ORV_OK : ORV_E_SOCK_BAD_SOCKET;
}

void orv_sock_sys_unhold(const orv_socket_t *socket)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr)
        return;
    spin_lock_bh(&rec->lock);
    struct task_struct *self = current;
    for (struct task_struct *&slot : rec->hold_task) {
        if (slot == self) {
            slot = nullptr;
            break;
        }
    }
    orv_sock_linux_kernel_dispatch_end(rec);
    orv_sock_lk_claims_drop();
}

/* ---- read claims ---------------------------------------------------------------------- */

/* A thread that expects a socket's next message reads it itself: the
 * claim takes the read event as a worker's dispatch takes it (the read
 * lock with its dispatch bit, data-ready disarmed, the record counted as
 * dispatching, so a destroy waits for the claim before it releases the
 * kernel socket), and the claimant sleeps on the kernel socket's own wait
 * queue, which data-ready wakes, armed or not. The end re-arms the event
 * as a release after a callback does; data that came meanwhile is queued
 * for the workers then. Nothing is parked: a claim and its end cost two
 * holds of the record's spin lock, no system call. */

namespace {

/* Record lock held; the caller has counted the claim as its task's
 * (orv_sock_lk_claims_take) and drops that count when it is refused. */
orv_status_t orv_sock_lk_claim_locked(orv_sock_linux_kernel_sock_t *rec, orv_sock_read_claim_t *claim)
{
    if (rec->should_destroy || rec->sock == nullptr || rec->read_cb_fun == nullptr ||
        (rec->flags & (ORV_SOCK_LK_DETACHED | ORV_SOCK_LK_ON_RQ)) || (rec->state_flags & ORV_SOCK_LK_HUNG_UP) ||
        (rec->lock_flags & ORV_SOCK_CB_READ))
        return ORV_E_SOCK_WOULD_BLOCK;
    rec->lock_flags |= ORV_SOCK_CB_READ | (ORV_SOCK_CB_READ << 4);
    rec->sock->sk->sk_data_ready = orv_sock_linux_kernel_read_cb_noop;
    rec->num_currently_dispatching++;
    rec->claim_task = current;
    claim->entry = rec;
    claim->sock = rec->handle;
    claim->pin_prev = nullptr;
    return ORV_OK;
}

/* Something for the read callback: data, an error or the end. */
bool orv_sock_lk_readable(struct sock *sk)
{
    return !skb_queue_empty(&sk->sk_receive_queue) || sk->sk_err != 0 || sk->sk_state == TCP_CLOSE ||
           sock_flag(sk, SOCK_DONE) || (sk->sk_shutdown & RCV_SHUTDOWN);
}

/* A claimed wait looks without sleeping first, as the user build's does: a
 * peer that answers within tens of microseconds then finds the claimant
 * awake, and its write wakes nobody. Some 2000 pauses (about 50 us); a
 * spin that finds nothing makes the next waits of the socket sleep at
 * once, more of them each time; no more spinners than half the
 * processors, and none while more than two threads wait in claimed
 * waits (as in the user build: the peers are then busy with the other
 * waiters' work, their answers take longer than the spin, and the spin
 * only takes processor time from them). */
constexpr int orv_sock_lk_claim_spins = 2000;
constexpr orv_uint8_t orv_sock_lk_claim_spin_backoff_max = 6;
constexpr int orv_sock_lk_claim_spin_waiters_max = 2;
std::atomic<int> orv_sock_lk_claim_spinners{0};
/* Threads in claimed waits, spinning or asleep. */
std::atomic<int> orv_sock_lk_claim_waiters{0};

struct orv_sock_lk_claim_waiting {
    int with_this = orv_sock_lk_claim_waiters.fetch_add(1, std::memory_order_relaxed) + 1;
    ~orv_sock_lk_claim_waiting() { orv_sock_lk_claim_waiters.fetch_sub(1, std::memory_order_relaxed); }
};

} // namespace

orv_sock_lk_wait_counts_t orv_sock_lk_wait_counts[ORV_THREAD_SLOTS];

void orv_sock_lk_wait_counts_sum(orv_uint64_t sum[2][ORV_SOCK_LK_WAIT_ENDS])
{
    memset(sum, 0, sizeof(orv_uint64_t) * 2 * ORV_SOCK_LK_WAIT_ENDS);
    const int used = orv_thread_slots_used();
    for (int slot = 0; slot < used && slot < ORV_THREAD_SLOTS; slot++)
        for (int side = 0; side < 2; side++)
            for (int end = 0; end < ORV_SOCK_LK_WAIT_ENDS; end++)
                sum[side][end] += orv_sock_lk_wait_counts[slot].n[side][end].load(std::memory_order_relaxed);
}

namespace {

/* Counts how a claimed wait went, in the calling thread's row (a thread
 * without a slot is not counted). stay: a staying worker's wait. */
void orv_sock_lk_wait_count(bool stay, orv_sock_lk_wait_end_t end)
{
    const int slot = orv_thread_slot_self();
    if (slot < 0)
        return;
    std::atomic<orv_uint32_t> &n = orv_sock_lk_wait_counts[slot].n[stay ? 1 : 0][end];
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

/* The claimant's own record fields: true when data came in the spin.
 * waiters: the threads in claimed waits, this one included. */
bool orv_sock_lk_claim_spin(orv_sock_linux_kernel_sock_t *rec, struct sock *sk, bool stay, int waiters)
{
    if (rec->read_spin_skip != 0) {
        rec->read_spin_skip--;
        orv_sock_lk_wait_count(stay, ORV_SOCK_LK_WAIT_BACKED_OFF);
        return false;
    }
    if (waiters > orv_sock_lk_claim_spin_waiters_max) {
        orv_sock_lk_wait_count(stay, ORV_SOCK_LK_WAIT_SPINNERS_FULL);
        return false;
    }
    int most = num_online_cpus() / 2;
    if (orv_sock_lk_claim_spinners.fetch_add(1, std::memory_order_relaxed) >= (most > 1 ? most : 1)) {
        orv_sock_lk_claim_spinners.fetch_sub(1, std::memory_order_relaxed);
        orv_sock_lk_wait_count(stay, ORV_SOCK_LK_WAIT_SPINNERS_FULL);
        return false;
    }
    bool came = false;
    for (int i = 0; i < orv_sock_lk_claim_spins && !(came = orv_sock_lk_readable(sk)); i++)
        cpu_relax();
    orv_sock_lk_claim_spinners.fetch_sub(1, std::memory_order_relaxed);
    orv_sock_lk_wait_count(stay, came ? ORV_SOCK_LK_WAIT_SPUN_FOUND : ORV_SOCK_LK_WAIT_SPUN_MISSED);
    if (came) {
        rec->read_spin_backoff = 0;
        return true;
    }
    if (rec->read_spin_backoff < orv_sock_lk_claim_spin_backoff_max)
        rec->read_spin_backoff++;
    rec->read_spin_skip = (orv_uint8_t)((1u << rec->read_spin_backoff) - 1);
    return false;
}

/* Work in the queues, read under their lock: a queuer counts its item
 * and looks for sleepers under it, so a staying worker that looks after
 * its entry went on stay_wait either sees the item or is seen. */
bool orv_sock_lk_queued_work(void)
{
    spin_lock_bh(&orv_sock_junk.queue_lock);
    const bool queued = orv_sock_junk.queue_len != 0;
    spin_unlock_bh(&orv_sock_junk.queue_lock);
    return queued;
}

/* No lock held; sk is the claimed record's kernel socket, which the
 * claim keeps (a stay also holds it). A staying worker also waits on
 * stay_wait, where queued work that finds no idle worker wakes it, and
 * then gives up the wait (false) to serve the queues: asleep on one
 * quiet connection it kept that work waiting for a busy worker, or for
 * the end of its stay, while its processor idled. */
bool orv_sock_lk_claim_wait_on(orv_sock_linux_kernel_sock_t *rec, struct sock *sk, orv_uint32_t timeout_us,
                               bool stay)
{
    if (orv_sock_lk_readable(sk) || timeout_us == 0) {
        orv_sock_lk_wait_count(stay, ORV_SOCK_LK_WAIT_AT_ONCE);
        return orv_sock_lk_readable(sk);
    }
    orv_sock_lk_claim_waiting waiting;
    if (orv_sock_lk_claim_spin(rec, sk, stay, waiting.with_this))
        return true;
    long left = (long)(((orv_uint64_t)timeout_us * HZ + 999999) / 1000000);
    DEFINE_WAIT(wait);
    DEFINE_WAIT(queue_wait);
    bool ready = false;
    for (;;) {
        prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
        if (stay)
            prepare_to_wait_exclusive(&orv_sock_junk.stay_wait, &queue_wait, TASK_INTERRUPTIBLE);
        if ((ready = orv_sock_lk_readable(sk)) || left <= 0 || signal_pending(current))
            break;
        if (stay && orv_sock_lk_queued_work()) {
            orv_sock_lk_wait_count(stay, ORV_SOCK_LK_WAIT_CALLED_AWAY);
            break;
        }
        orv_sock_lk_wait_count(stay, ORV_SOCK_LK_WAIT_SLEPT);
        left = schedule_timeout(left);
    }
    if (stay)
        finish_wait(&orv_sock_junk.stay_wait, &queue_wait);
    finish_wait(sk->sk_sleep, &wait);
    return ready;
}

bool orv_sock_lk_claim_wait(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t timeout_us)
{
    return orv_sock_lk_claim_wait_on(rec, rec->sock->sk, timeout_us, false);
}

/* Record lock held and released. release: the claimant still holds the
 * read lock (not given back by a callback that ran). */
void orv_sock_lk_claim_over(orv_sock_linux_kernel_sock_t *rec, orv_sock_read_claim_t *claim, bool release)
{
    if (release && (rec->lock_flags & (ORV_SOCK_CB_READ << 4)))
        (void)orv_sock_linux_kernel_release_locked(rec, ORV_SOCK_CB_READ);
    claim->entry = nullptr;
    rec->claim_task = nullptr;
    orv_sock_linux_kernel_dispatch_end(rec);
    orv_sock_lk_claims_drop();
}

orv_sock_linux_kernel_sock_t *orv_sock_lk_claimed(const orv_sock_read_claim_t *claim)
{
    return (orv_sock_linux_kernel_sock_t *)claim->entry;
}

} // namespace

/* The module's callbacks hand their events back to the workers. */
orv_bool_t orv_sock_sys_wait_held(const orv_socket_t *, orv_uint32_t, orv_uint32_t) { return ORV_FALSE; }

orv_status_t orv_sock_sys_read_claim(const orv_socket_t *sock, orv_sock_read_claim_t *claim)
{
    claim->entry = nullptr;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(sock);
    if (rec == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    if (!orv_sock_lk_claims_take())
        return ORV_E_SOCK_WOULD_BLOCK;
    spin_lock_bh(&rec->lock);
    orv_status_t rc = orv_sock_lk_claim_locked(rec, claim);
    spin_unlock_bh(&rec->lock);
    if (rc != ORV_OK)
        orv_sock_lk_claims_drop();
    return rc;
}

namespace {

/* The claimed read itself once the wait ended (ready or not): the read
 * callback runs when something came, with the worker's in-callback flag
 * (when a task record is given) set as its dispatch sets it (the claim
 * is the socket's dispatch); the claim ends either way. */
orv_status_t orv_sock_lk_claimed_read(orv_sock_linux_kernel_sock_t *rec, orv_sock_read_claim_t *claim, bool ready,
                                      orv_sock_lk_task_t *task)
{
    spin_lock_bh(&rec->lock);
    orv_sock_callback_fun_t fun = rec->read_cb_fun;
    if (!ready || fun == nullptr || rec->should_destroy || (rec->flags & ORV_SOCK_LK_DETACHED)) {
        orv_sock_lk_claim_over(rec, claim, true);
        return ORV_E_SOCK_WOULD_BLOCK;
    }
    void *arg1 = rec->r_cb_arg1, *arg2 = rec->r_cb_arg2;
    orv_socket_t handle = rec->handle;
    spin_unlock_bh(&rec->lock);
    /* As a worker runs it: the callback gives the read lock back. */
    if (task != nullptr)
        task->in_callback = 1;
    fun(&handle, arg1, arg2, ORV_SOCK_CB_READ, ORV_OK);
    if (task != nullptr)
        task->in_callback = 0;
    spin_lock_bh(&rec->lock);
    orv_sock_lk_claim_over(rec, claim, false);
    return ORV_OK;
}

/* How long a worker stays with a server socket for its next message,
 * and how many messages in a row it takes that were there at once (what
 * a callback leaves unread, such as the end of the stream, then goes
 * back to the queues, so a worker never loops on a socket its callback
 * does not drain). */
constexpr orv_uint32_t orv_sock_lk_stay_us = 2000;
constexpr int orv_sock_lk_stay_waiting_runs = 4;
std::atomic<orv_uint32_t> orv_sock_lk_stayers{0};

/* The stay's claim: the record looked up in the socket hash first (the
 * address may be a freed record's), and nothing waiting in the queues.
 * The claim holds the kernel socket's sock for its wait (*sk_out,
 * sock_put once the wait is over): the claim keeps a destroy from
 * another task from releasing the socket meanwhile, and the sock stays
 * until the put even so; the wait touches nothing else of the socket. The
 * put comes before the callback runs, as a worker's dispatch holds no
 * sock: a destroy from that callback waits for the sock's destruct,
 * which a hold of its own thread would keep back (for its 30 s). */
bool orv_sock_lk_stay_claim(orv_sock_linux_kernel_sock_t *rec, orv_sock_read_claim_t *claim, struct sock **sk_out)
{
    if (__atomic_load_n(&orv_sock_junk.queue_len, __ATOMIC_RELAXED) != 0 || !orv_sock_lk_claims_take())
        return false;
    if (!orv_sock_lk_lock_if_live(rec)) {
        orv_sock_lk_claims_drop();
        return false;
    }
    bool claimed = (rec->flags & ORV_SOCK_LK_READ_STAYS) && orv_sock_lk_claim_locked(rec, claim) == ORV_OK;
    if (claimed) {
        *sk_out = rec->sock->sk;
        sock_hold(*sk_out);
    }
    spin_unlock_bh(&rec->lock);
    if (!claimed)
        orv_sock_lk_claims_drop();
    return claimed;
}

} // namespace

void orv_sock_linux_kernel_stay(orv_sock_linux_kernel_turn_t *turn, orv_sock_lk_task_t *task)
{
    orv_sock_linux_kernel_sock_t *rec = turn->stay;
    turn->stay = nullptr;
    const orv_uint32_t npool = orv_sock_junk.npool;
    if (rec == nullptr || npool < 2)
        return;
    if (orv_sock_lk_stayers.fetch_add(1, std::memory_order_relaxed) >= npool - 1) {
        orv_sock_lk_stayers.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    for (int waiting_runs = 0;;) {
        orv_sock_read_claim_t claim;
        struct sock *sk = nullptr;
        if (!orv_sock_lk_stay_claim(rec, &claim, &sk))
            break;
        const bool at_once = orv_sock_lk_readable(sk);
        waiting_runs = at_once ? waiting_runs + 1 : 0;
        if (waiting_runs > orv_sock_lk_stay_waiting_runs ||
            (!at_once && !orv_sock_lk_claim_wait_on(rec, sk, orv_sock_lk_stay_us, true))) {
            (void)orv_sock_sys_read_claim_end(&claim);
            sock_put(sk);
            break;
        }
        sock_put(sk);
        (void)orv_sock_lk_claimed_read(rec, &claim, true, task);
        /* The request the callback queued, and whatever else came. */
        orv_sock_linux_kernel_serve(turn, task);
        turn->stay = nullptr;
        if (task != nullptr && task->released)
            break;
    }
    orv_sock_lk_stayers.fetch_sub(1, std::memory_order_relaxed);
}

orv_status_t orv_sock_sys_read_claimed(orv_sock_read_claim_t *claim, orv_uint32_t timeout_us)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_lk_claimed(claim);
    if (rec == nullptr)
        return ORV_E_INVAL;
    bool ready = orv_sock_lk_claim_wait(rec, timeout_us);
    return orv_sock_lk_claimed_read(rec, claim, ready, nullptr);
}

/* A claim refused on the owner's socket holds it instead (9110), as
 * orv_sock_sys_hold does. */
orv_status_t orv_sock_sys_read_claim_or_hold(const orv_socket_t *sock, const void *arg1, const void *arg2,
                                             orv_sock_read_claim_t *claim)
{
    claim->entry = nullptr;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(sock);
    if (rec == nullptr || !orv_sock_lk_claims_take())
        return ORV_E_SOCK_BAD_SOCKET;
    spin_lock_bh(&rec->lock);
    orv_status_t rc = rec->r_cb_arg1 == arg1 && rec->r_cb_arg2 == arg2 ? orv_sock_lk_claim_locked(rec, claim)
                                                                     : ORV_E_NOT_FOUND;
    if (rc == ORV_E_SOCK_WOULD_BLOCK && !orv_sock_lk_hold_locked(rec))
        rc = ORV_E_SOCK_BAD_SOCKET;
    spin_unlock_bh(&rec->lock);
    if (rc != ORV_OK && rc != ORV_E_SOCK_WOULD_BLOCK)
        orv_sock_lk_claims_drop();
    return rc;
}

orv_status_t orv_sock_sys_read_claim_wait(const orv_sock_read_claim_t *claim, orv_uint32_t timeout_us)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_lk_claimed(claim);
    if (rec == nullptr)
        return ORV_E_INVAL;
    return orv_sock_lk_claim_wait(rec, timeout_us) ? ORV_OK : ORV_E_SOCK_WOULD_BLOCK;
}

orv_status_t orv_sock_sys_read_claim_end(orv_sock_read_claim_t *claim)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_lk_claimed(claim);
    if (rec == nullptr)
        return ORV_E_INVAL;
    spin_lock_bh(&rec->lock);
    orv_sock_lk_claim_over(rec, claim, true);
    return ORV_OK;
}

/* Nothing is parked here: the next claim costs no more than this one. */
orv_status_t orv_sock_sys_read_claim_park(orv_sock_read_claim_t *claim, orv_uint32_t *, orv_uint32_t)
{
    return orv_sock_sys_read_claim_end(claim);
}

orv_status_t orv_sock_sys_read_unpark(const orv_socket_t *) { return ORV_OK; }

/* The kernel has no table of local sockets and their owners to ask: the
 * peer stays unknown, so a caller that checks its peer refuses it. */
orv_status_t orv_sock_sys_peer_owner_uid(orv_socket_t *, orv_uint32_t *) { return ORV_E_NOT_FOUND; }
