/*
 * The socket portability layer over POSIX sockets (see net/orv_sock_sys.h):
 * creation, binding (restricted ports included), connect and accept,
 * options, reads and writes, and the dispatch thread's poll array with its
 * wake-up pipe.
 *
 * SIGPIPE is ignored while the layer runs and every send also asks the
 * system not to raise it, so a closed peer is only ever the status 9128.
 * An interrupted connect is still in progress (55) and an interrupted
 * accept is retried: neither may look like a finished call.
 */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched.h"
#include "common/orv_timeout.h"
#include "net/generic/orv_sock_generic.h"
#include "net/generic/orv_sock_generic_iov.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_trace.h"

static int orv_sock_linux_user_sys_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    return bind(fd, addr, len);
}
static int orv_sock_linux_user_sys_getpid(void) { return (int)getpid(); }
static int orv_sock_linux_user_sys_connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    return connect(fd, addr, len);
}
static int orv_sock_linux_user_sys_accept(int fd, struct sockaddr *addr, socklen_t *len)
{
    return accept(fd, addr, len);
}

int (*orv_sock_linux_user_bind_proc)(int fd, const struct sockaddr *addr, socklen_t len) = orv_sock_linux_user_sys_bind;
int (*orv_sock_linux_user_getpid_proc)(void) = orv_sock_linux_user_sys_getpid;
int (*orv_sock_linux_user_connect_proc)(int fd, const struct sockaddr *addr,
                                        socklen_t len) = orv_sock_linux_user_sys_connect;
int (*orv_sock_linux_user_accept_proc)(int fd, struct sockaddr *addr, socklen_t *len) = orv_sock_linux_user_sys_accept;

const char *const orv_sock_so_names[ORV_SOCK_OPT_LINGER + 1] = {
    "NoDelay", "KeepAlive", "ReuseAddr", "Sndbuf", "Rcvbuf", "Error", "SndLoWat", "RcvLoWat", "NonBlocking", "Linger",
};

namespace {

struct sigaction orv_sock_saved_sigpipe;

/* Option translation: system level and name, value size, settable,
 * readable. Level -1: no system option. */
struct orv_sock_so_xlat_t {
    int level;
    int name;
    socklen_t size;
    bool set;
    bool get;
};

constexpr orv_sock_so_xlat_t orv_sock_sys_so_xlat[ORV_SOCK_OPT_MAX + 1] = {
    {IPPROTO_TCP, TCP_NODELAY, 4, true, true},  /* 0 NoDelay */
    {SOL_SOCKET, SO_KEEPALIVE, 4, true, true},  /* 1 KeepAlive */
    {SOL_SOCKET, SO_REUSEADDR, 4, true, true},  /* 2 ReuseAddr */
    {SOL_SOCKET, SO_SNDBUF, 4, true, true},     /* 3 Sndbuf */
    {SOL_SOCKET, SO_RCVBUF, 4, true, true},     /* 4 Rcvbuf */
    {SOL_SOCKET, SO_ERROR, 4, false, true},     /* 5 Error */
    {SOL_SOCKET, SO_SNDLOWAT, 4, true, true},   /* 6 SndLoWat */
    {SOL_SOCKET, SO_RCVLOWAT, 4, true, true},   /* 7 RcvLoWat */
    {-1, 0, 4, true, false},                    /* 8 NonBlocking (FIONBIO) */
    {SOL_SOCKET, SO_LINGER, 8, true, true},     /* 9 Linger */
    {-1, 0, 0, false, false},                   /* 10 high priority */
    {-1, 0, 0, false, false},                   /* 11 */
    {-1, 0, 0, false, false},                   /* 12 */
    {-1, 0, 0, false, false},                   /* 13 */
    {SOL_SOCKET, SO_BROADCAST, 4, true, false}, /* 14 */
    {-1, 0, 4, true, false},                    /* 15 restricted port */
    {-1, 0, 0, false, false},                   /* 16 */
};

constexpr orv_uint16_t ORV_SOCK_RESTRICTED_FIRST = 600;
constexpr orv_uint16_t ORV_SOCK_RESTRICTED_END = 1023; /* first port not used */
constexpr int ORV_SOCK_RESTRICTED_TRIES = 425;
constexpr int ORV_SOCK_FIXED_PORT_TRIES = 3;

void orv_sock_io_debug(const char *what, orv_socket_t fd, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                       long ret)
{
    const char *v0 = nelem > 0 ? "valid" : "undef", *v1 = nelem > 1 ? "valid" : "undef";
    void *b0 = nelem > 0 ? iov[0].iov_base : nullptr, *b1 = nelem > 1 ? iov[1].iov_base : nullptr;
    orv_uint32_t l0 = nelem > 0 ? (orv_uint32_t)iov[0].iov_len : (orv_uint32_t)-1;
    orv_uint32_t l1 = nelem > 1 ? (orv_uint32_t)iov[1].iov_len : (orv_uint32_t)-1;
    orv_printf("sock %s ~lu: ~u elems, [0] %s %p/~u, [1] %s %p/~u, ret=%d\n", what, (orv_uint64_t)fd, nelem, v0,
               b0, l0, v1, b1, l1, (int)ret);
}

bool orv_sock_addr_is_zero(const orv_net_addr_t *addr)
{
    if (addr->type == ORV_NET_ADDR_TYPE_IPV4)
        return addr->u.ipv4.addr == 0 || addr->u.ipv4.port == 0;
    static const orv_uint8_t zero[16] = {};
    return memcmp(addr->u.ipv6.addr.addr, zero, 16) == 0 || addr->u.ipv6.port == 0;
}

orv_status_t orv_sock_errno(void) { return orv_sock_err_linux_user_to_orv(errno); }

} // namespace

/* ---- start and stop ------------------------------------------------------ */

orv_status_t orv_sock_sys_init(orv_uint32_t npool)
{
    orv_sock_generic_disp_func_p = orv_sock_generic_disp_func;
    struct sigaction ign;
    memset(&ign, 0, sizeof(ign));
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    if (sigaction(SIGPIPE, &ign, &orv_sock_saved_sigpipe) != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Unable to set sig-ignore on SIGPIPE\n");
        return ORV_E_SYSTEM;
    }
    orv_sched_set_thread_pool_size(npool);
    orv_status_t st = orv_timeout_init();
    if (st == ORV_OK) {
        st = orv_sched_init();
        if (st == ORV_OK) {
            orv_sock_generic_config_t cfg = {100, npool, ORV_FALSE};
            st = orv_sock_generic_init(&cfg);
            if (st != ORV_OK)
                orv_sched_shutdown();
        }
        if (st != ORV_OK)
            orv_timeout_shutdown();
    }
    if (st != ORV_OK)
        sigaction(SIGPIPE, &orv_sock_saved_sigpipe, nullptr);
    return st;
}

void orv_sock_sys_shutdown(void)
{
    orv_sock_generic_shutdown();
    orv_sched_shutdown();
    orv_timeout_shutdown();
    sigaction(SIGPIPE, &orv_sock_saved_sigpipe, nullptr);
}

/* ---- sockets ------------------------------------------------------------- */


orv_status_t orv_sock_sys_socket_create_type(orv_socket_t *sock_p, int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        return orv_sock_errno();
    orv_sock_linux_user_note_nonblocking(fd, ORV_FALSE);
    *sock_p = fd;
    bool connectionless = (domain == AF_INET || domain == AF_INET6) && (type == SOCK_DGRAM || type == SOCK_RAW);
    orv_status_t st = orv_sock_generic_hte_install(sock_p, connectionless ? ORV_TRUE : ORV_FALSE,
                                                   connectionless ? (orv_uint32_t)ORV_SOCK_FLAG_CONNECTIONLESS : 0u);
    if (st != ORV_OK) {
        close(fd);
        *sock_p = -1;
    }
    return st;
}

orv_status_t orv_sock_sys_socket_destroy(orv_socket_t *sock_p)
{
    (void)shutdown(*sock_p, SHUT_WR);
    return orv_sock_generic_hte_remove(sock_p) == ORV_OK ? ORV_OK : (orv_status_t)ORV_E_SOCK_BAD_SOCKET;
}

/* Global mutex held (the table's cleanup closes under it): a descriptor
 * that left its slot but still sits in the epoll set's mirror is taken
 * out of the set now, while the number is still its own. Left to the
 * dispatch thread's next sync, the removal would go to whatever socket
 * any thread has opened under that number meanwhile. */
static void orv_sock_fdset_arm_lock(void);
static void orv_sock_fdset_arm_unlock(void);
namespace {
bool orv_sock_fdset_fd_told(int fd);
}

static void orv_sock_fdset_forget(int fd)
{
    if (orv_sock_fdset_info == nullptr)
        return;
    orv_sock_sys_fdset_t *fs = &orv_sock_fdset_info[0].fdset;
    orv_sock_fdset_arm_lock();
    /* A tell of the number still in flight (the dispatch thread's, which
     * does not keep the socket open) must end before the number may
     * name another socket. */
    while (orv_sock_fdset_fd_told(fd)) {
        orv_sock_fdset_arm_unlock();
        orv_sys_thread_yield();
        orv_sock_fdset_arm_lock();
    }
    for (orv_uint32_t s = 0; s < fs->n_alloc; s++) {
        if (fs->armed[s].fd != fd || fs->fdset[s].fd == fd)
            continue;
        (void)epoll_ctl(fs->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        fs->armed[s] = {-1, 0, 0};
    }
    orv_sock_fdset_arm_unlock();
}

orv_status_t orv_sock_sys_socket_close(orv_socket_t *sock_p)
{
    orv_sock_fdset_forget(*sock_p);
    orv_sock_linux_user_note_nonblocking(*sock_p, ORV_FALSE);
    return close(*sock_p) == 0 ? ORV_OK : orv_sock_errno();
}

orv_status_t orv_sock_sys_bind(orv_socket_t *sock, orv_net_addr_t *addr, orv_uint32_t)
{
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4 && addr->type != ORV_NET_ADDR_TYPE_IPV6)
        return ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    struct sockaddr_storage ss;
    orv_status_t st = orv_sock_sys_netaddr_to_sockaddr(addr, &ss);
    if (st != ORV_OK)
        return st;
    struct sockaddr_in *sin = (struct sockaddr_in *)&ss;
    const socklen_t len = sizeof(struct sockaddr_in);
    orv_uint32_t flags = 0;
    if (orv_net_addr_get_port_host_order(addr) == 0 &&
        orv_sock_generic_get_flags(sock, ORV_SOCK_FLAG_RESTRICTED_PORT, &flags) == ORV_OK &&
        (flags & ORV_SOCK_FLAG_RESTRICTED_PORT)) {
        orv_uint32_t port = ORV_SOCK_RESTRICTED_FIRST +
                            (orv_uint32_t)orv_sock_linux_user_getpid_proc() %
                                (ORV_SOCK_RESTRICTED_END + 1 - ORV_SOCK_RESTRICTED_FIRST);
        int tries = 0;
        for (;;) {
            if (port >= ORV_SOCK_RESTRICTED_END)
                port = ORV_SOCK_RESTRICTED_FIRST;
            sin->sin_port = htons((orv_uint16_t)port);
            int rc;
            do
                rc = orv_sock_linux_user_bind_proc(*sock, (struct sockaddr *)sin, len);
            while (rc != 0 && errno == EINTR);
            if (rc == 0)
                break;
            if (errno != EADDRINUSE)
                return orv_sock_errno();
            if (++tries >= ORV_SOCK_RESTRICTED_TRIES)
                return orv_sock_err_linux_user_to_orv(EADDRINUSE);
            port++;
        }
    } else {
        const orv_timespec_t ms = {0, 1000000};
        for (int tries = 1;; tries++) {
            if (orv_sock_linux_user_bind_proc(*sock, (struct sockaddr *)sin, len) == 0)
                break;
            if (errno != EADDRINUSE || tries >= ORV_SOCK_FIXED_PORT_TRIES)
                return orv_sock_errno();
            orv_sys_ts_delay(&ms, ORV_FALSE);
        }
    }
    if (orv_sock_addr_is_zero(addr)) {
        struct sockaddr_storage bound;
        socklen_t blen = sizeof(bound);
        if (getsockname(*sock, (struct sockaddr *)&bound, &blen) != 0)
            return orv_sock_errno();
        return orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&bound, addr);
    }
    return ORV_OK;
}

orv_status_t orv_sock_sys_listen(orv_socket_t *sock, orv_uint32_t max_backlog)
{
    orv_status_t st = orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_ACCEPTING, ORV_FALSE);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "unable to set ACCEPTING flag\n");
        return st;
    }
    if (listen(*sock, (int)max_backlog) != 0)
        return orv_sock_errno();
    return orv_sock_generic_start_selecting(sock);
}

orv_status_t orv_sock_sys_connect(orv_socket_t *sock, const orv_net_addr_t *addr)
{
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4)
        return addr->type == ORV_NET_ADDR_TYPE_IPV6 ? (orv_status_t)ORV_E_NOT_SUPPORTED
                                                    : (orv_status_t)ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    struct sockaddr_storage ss;
    orv_status_t st = orv_sock_sys_netaddr_to_sockaddr(addr, &ss);
    if (st != ORV_OK)
        return st;
    if (orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_CONNECTING, ORV_FALSE) != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Unable to set CONNECTING flag\n");
    if (orv_sock_linux_user_connect_proc(*sock, (struct sockaddr *)&ss, sizeof(struct sockaddr_in)) != 0) {
        /* An interrupted connect goes on in the background like one that
         * would block: its end is reported through the C callback. */
        if (errno == EINPROGRESS || errno == EINTR) {
            st = orv_sock_generic_start_selecting(sock);
            return st == ORV_OK ? (orv_status_t)ORV_E_IN_PROGRESS : st;
        }
        if (errno == EAGAIN)
            return ORV_E_SOCK_NO_LOCAL_PORTS;
        return orv_sock_errno();
    }
    if (orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_CONNECTING, ORV_TRUE) != ORV_OK ||
        orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_CONNECTED, ORV_FALSE) != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Unable to set CONNECTING flag\n");
    return orv_sock_generic_start_selecting(sock);
}

orv_status_t orv_sock_sys_accept(orv_socket_t *sock_in, orv_socket_t *sock_out, orv_net_addr_t *addr_out)
{
    struct sockaddr_storage peer;
    socklen_t plen;
    int fd;
    do {
        plen = sizeof(peer);
        fd = orv_sock_linux_user_accept_proc(*sock_in, (struct sockaddr *)&peer, &plen);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return orv_sock_errno();
    /* A new descriptor blocks, whatever its number's last socket was. */
    orv_sock_linux_user_note_nonblocking(fd, ORV_FALSE);
    return orv_sock_generic_accepted(sock_out, fd, (struct sockaddr *)&peer, addr_out, close);
}

orv_status_t orv_sock_sys_get_conn_rc(orv_socket_t *sock)
{
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(*sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: can't getsockopt in get_conn_rc: ~E\n", orv_sock_errno());
        return ORV_E_SYSTEM;
    }
    return orv_sock_err_linux_user_to_orv(err);
}

orv_status_t orv_sock_sys_getname(orv_socket_t *sock, orv_net_addr_t *addr, orv_bool_t peer)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    int rc = peer ? getpeername(*sock, (struct sockaddr *)&ss, &len) : getsockname(*sock, (struct sockaddr *)&ss, &len);
    if (rc != 0)
        return orv_sock_errno();
    return orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&ss, addr);
}

orv_status_t orv_sock_sys_setsockopt(orv_socket_t *sock, orv_uint32_t optid, const orv_sock_optval_t *optval)
{
    if (optid > ORV_SOCK_OPT_MAX)
        return ORV_E_INVAL;
    const orv_sock_so_xlat_t &x = orv_sock_sys_so_xlat[optid];
    if (!x.set)
        return ORV_E_SOCK_OPTION;
    if (optid == ORV_SOCK_OPT_NONBLOCKING) {
        int on = optval->nonblocking;
        /* A staying worker that gives the descriptor back makes it
         * non-blocking while the note says so, and looks at the note again
         * after (orv_sock_linux_user_stay_blocking). So the note turns off
         * before the descriptor blocks, and on only after it stopped
         * blocking: a stay that ends meanwhile then leaves the mode asked
         * for here. */
        const orv_bool_t was = orv_sock_linux_user_never_waits(*sock);
        if (!on)
            orv_sock_linux_user_note_nonblocking(*sock, ORV_FALSE);
        if (ioctl(*sock, FIONBIO, &on) != 0) {
            const orv_status_t st = orv_sock_errno();
            orv_sock_linux_user_note_nonblocking(*sock, was);
            return st;
        }
        if (on)
            orv_sock_linux_user_note_nonblocking(*sock, ORV_TRUE);
        return orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_NONBLOCK, on ? ORV_FALSE : ORV_TRUE);
    }
    if (optid == ORV_SOCK_OPT_RESTRICTED_PORT)
        return orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_RESTRICTED_PORT, optval->portrange ? ORV_FALSE : ORV_TRUE);
    if (setsockopt(*sock, x.level, x.name, optval, x.size) != 0)
        return orv_sock_errno();
    return ORV_OK;
}

orv_status_t orv_sock_sys_getsockopt(orv_socket_t *sock, orv_uint32_t optid, orv_sock_optval_t *optval)
{
    if (optid > ORV_SOCK_OPT_MAX)
        return ORV_E_INVAL;
    const orv_sock_so_xlat_t &x = orv_sock_sys_so_xlat[optid];
    if (optid == ORV_SOCK_OPT_NONBLOCKING)
        return ORV_E_INVAL;
    if (!x.get)
        return ORV_E_SOCK_OPTION;
    socklen_t len = x.size;
    if (getsockopt(*sock, x.level, x.name, optval, &len) != 0)
        return orv_sock_errno();
    if (optid == ORV_SOCK_OPT_ERROR)
        optval->error = orv_sock_err_linux_user_to_orv(optval->error_raw);
    return ORV_OK;
}

orv_status_t orv_sock_sys_get_mss(orv_socket_t *, orv_uint32_t *) { return ORV_E_NOT_SUPPORTED; }

/* ---- data ------------------------------------------------------------------ */

namespace {

orv_status_t orv_sock_linux_user_readv_flags(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                             orv_uint32_t *n_read, int flags)
{
    const orv_uint64_t want = orv_sock_iov_bytes(iov, nelem);
    *n_read = 0;
    /* A read of nothing says nothing about the peer. */
    if (want == 0)
        return ORV_OK;
    orv_status_t ahead_st;
    if (orv_sock_generic_take_ahead(socket, iov, nelem, want, n_read, &ahead_st))
        return ahead_st;
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = iov;
    msg.msg_iovlen = nelem;
    if (orv_sock_linux_user_never_waits(*socket))
        flags |= MSG_DONTWAIT;
    ssize_t ret = recvmsg(*socket, &msg, flags);
    int err = ret < 0 ? errno : 0;
    *n_read = ret > 0 ? (orv_uint32_t)ret : 0;
    if (ret == 0) {
        int pending = 0;
        socklen_t len = sizeof(pending);
        if (getsockopt(*socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0)
            orv_printf("linux sock sys readv, failure detecting closure: ~E\n", orv_sock_errno());
        return ORV_E_SOCK_CONN_RESET;
    }
    if (orv_sock_generic_debug & 1)
        orv_sock_io_debug("read", *socket, iov, nelem, (long)ret);
    orv_sock_trace_event(ORV_SOCK_EV_RW, *socket, 1, *n_read);
    if (ret > 0 || err == EAGAIN)
        return ORV_OK;
    return orv_sock_err_linux_user_to_orv(err);
}

} // namespace

orv_status_t orv_sock_sys_readv(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                orv_uint32_t *n_read)
{
    return orv_sock_linux_user_readv_flags(socket, iov, nelem, n_read, 0);
}

orv_status_t orv_sock_linux_user_readv_now(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                           orv_uint32_t *n_read)
{
    return orv_sock_linux_user_readv_flags(socket, iov, nelem, n_read, MSG_DONTWAIT);
}


namespace {

orv_status_t orv_sock_linux_user_writev(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                        int flags, orv_uint32_t *n_written)
{
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = (struct iovec *)iov;
    msg.msg_iovlen = nelem;
    if (orv_sock_linux_user_never_waits(*socket))
        flags |= MSG_DONTWAIT;
    ssize_t ret = sendmsg(*socket, &msg, MSG_NOSIGNAL | flags);
    int err = ret < 0 ? errno : 0;
    *n_written = ret > 0 ? (orv_uint32_t)ret : 0;
    if ((orv_sock_generic_debug & 1) || err == EMSGSIZE)
        orv_sock_io_debug("write", *socket, iov, nelem, (long)ret);
    orv_sock_trace_event(ORV_SOCK_EV_RW, *socket, 2, *n_written);
    if (ret >= 0 || err == EAGAIN)
        return ORV_OK;
    return orv_sock_err_linux_user_to_orv(err);
}

} // namespace

orv_status_t orv_sock_sys_writev(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint32_t *n_written)
{
    return orv_sock_linux_user_writev(socket, iov, nelem, 0, n_written);
}

orv_status_t orv_sock_sys_writev_more(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_uint32_t *n_written)
{
    return orv_sock_linux_user_writev(socket, iov, nelem, MSG_MORE, n_written);
}

orv_status_t orv_sock_sys_push(orv_socket_t *socket)
{
    /* Taking a cork off sends what is held, whether or not one was on. */
    int off = 0;
    if (setsockopt(*socket, IPPROTO_TCP, TCP_CORK, &off, sizeof(off)) != 0)
        return orv_sock_errno();
    return ORV_OK;
}


orv_status_t orv_sock_sys_recvfrom(orv_socket_t *sock, void *data, orv_uint32_t data_size, int flags,
                                   orv_net_addr_t *addr, orv_uint32_t *bytes_received)
{
    struct sockaddr_storage from;
    socklen_t len = sizeof(from);
    ssize_t ret = recvfrom(*sock, data, data_size, flags, (struct sockaddr *)&from, &len);
    if (ret < 0)
        return orv_sock_errno();
    orv_status_t st = orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&from, addr);
    if (st == ORV_OK)
        *bytes_received = (orv_uint32_t)ret;
    return st;
}

orv_status_t orv_sock_sys_sendto(orv_socket_t *sock, const void *data, orv_uint32_t data_size, int flags,
                                 const orv_net_addr_t *addr, orv_uint32_t *bytes_sent)
{
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4)
        return addr->type == ORV_NET_ADDR_TYPE_IPV6 ? (orv_status_t)ORV_E_NOT_SUPPORTED
                                                    : (orv_status_t)ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    struct sockaddr_storage to;
    orv_status_t st = orv_sock_sys_netaddr_to_sockaddr(addr, &to);
    if (st != ORV_OK)
        return st;
    ssize_t ret = sendto(*sock, data, data_size, flags | MSG_NOSIGNAL, (struct sockaddr *)&to, sizeof(sockaddr_in));
    if (ret < 0)
        return orv_sock_errno();
    *bytes_sent = (orv_uint32_t)ret;
    return ORV_OK;
}

/* ---- descriptor set ------------------------------------------------------ */

static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP,
              "epoll and poll share their event bits");

namespace {

/* The epoll set's lock (one set): `armed` and the arrays' places change
 * under it, and every change of a registration is made under it, so that
 * a thread telling a slot's events without the global mutex tells the
 * latest ones. Taken after the global mutex, never before. */
orv_mutex_t orv_sock_fdset_arm_mutex;

/* Tells in flight, under the set's lock: each (slot, descriptor) whose
 * teller is in its `epoll_ctl` without the lock. One teller per slot and
 * descriptor at a time, which tells again after its call while the slot
 * has newer events noted: so a mark (global mutex held) never waits for a
 * system call, and the set still gets a slot's calls in the order of
 * their notes. A full table tells under the lock, as a lone teller did. */
struct orv_sock_fdset_telling {
    orv_uint32_t slot;
    int fd;
    /* the wait reported the slot meanwhile: the set may have switched it
     * off after the call took effect (below), so `armed` takes nothing */
    bool reported;
};
constexpr orv_uint32_t orv_sock_fdset_telling_max = 64;
orv_sock_fdset_telling orv_sock_fdset_tellings[orv_sock_fdset_telling_max];
orv_uint32_t orv_sock_fdset_n_telling;

bool orv_sock_fdset_is_told(orv_uint32_t slot, int fd)
{
    for (orv_uint32_t i = 0; i < orv_sock_fdset_n_telling; i++)
        if (orv_sock_fdset_tellings[i].slot == slot && orv_sock_fdset_tellings[i].fd == fd)
            return true;
    return false;
}

bool orv_sock_fdset_fd_told(int fd)
{
    for (orv_uint32_t i = 0; i < orv_sock_fdset_n_telling; i++)
        if (orv_sock_fdset_tellings[i].fd == fd)
            return true;
    return false;
}

/* Ends a tell: false when the wait reported the slot during it. */
bool orv_sock_fdset_told(orv_uint32_t slot, int fd)
{
    for (orv_uint32_t i = 0; i < orv_sock_fdset_n_telling; i++)
        if (orv_sock_fdset_tellings[i].slot == slot && orv_sock_fdset_tellings[i].fd == fd) {
            const bool reported = orv_sock_fdset_tellings[i].reported;
            orv_sock_fdset_tellings[i] = orv_sock_fdset_tellings[--orv_sock_fdset_n_telling];
            return !reported;
        }
    return true;
}

/* Every registration is one-shot: a reported descriptor is switched off
 * in the set by the report itself (`armed` then holds a mark), so
 * switching off an event that goes to a worker costs no call. Level-
 * triggered, the dispatch thread told the set of every dispatched event
 * before its next wait, some 0.9 `epoll_ctl` calls a null call with 16
 * callers. A slot reported for a read event the array wanted is armed
 * again only for an event besides errors: until then the thread that
 * holds the read event reads the socket and meets an error or the end of
 * the stream itself, and its release arms errors with its event (the
 * error callback runs once at most anyway). Any other report arms the
 * slot again with whatever the array wants (errors at least), as
 * level-triggered it would have been reported again. */
constexpr short orv_sock_fdset_disarmed = (short)0x8000;
/* The same after a report of a read event the array wanted: the dispatch
 * hands it to a thread (or a claimant holds it) whose release arms the
 * slot again. */
constexpr short orv_sock_fdset_disarmed_held = (short)0xC000;

orv_uint32_t orv_sock_fdset_epoll_events(short events)
{
    return (orv_uint32_t)(orv_uint16_t)events | EPOLLONESHOT;
}

/* What the set was told (or a mark) against what the array wants. */
bool orv_sock_fdset_differs(short told, short wanted)
{
    if (told == orv_sock_fdset_disarmed_held)
        return (wanted & (short)~ORV_SOCK_SYS_EV_ERROR) != 0;
    if (told == orv_sock_fdset_disarmed)
        return true; /* even for no events: a registration watches errors */
    return told != wanted;
}

/* Lock of the set held: a reported slot is off in the set, so `armed`
 * says so, and a tell in flight takes that too: its call may have come
 * before the report. Off is the safe side: at worst the slot is told once
 * more than needed, or an event the array no longer wants is reported
 * once more and filtered. */
void orv_sock_fdset_reported(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot, bool held)
{
    orv_sock_fdset_elem_t *a = &fdset->armed[slot];
    if (a->fd < 0)
        return;
    a->events = held ? orv_sock_fdset_disarmed_held : orv_sock_fdset_disarmed;
    for (orv_uint32_t i = 0; i < orv_sock_fdset_n_telling; i++)
        if (orv_sock_fdset_tellings[i].slot == slot && orv_sock_fdset_tellings[i].fd == a->fd)
            orv_sock_fdset_tellings[i].reported = true;
}

/* Tells the epoll set a slot's events, its descriptor being registered. A
 * descriptor closed meanwhile has left the set by itself: registered
 * again, or nothing when it is gone. Lock of the set held. */
void orv_sock_fdset_modify(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot)
{
    orv_sock_fdset_elem_t *pe = &fdset->fdset[slot];
    struct epoll_event ev = {};
    ev.events = orv_sock_fdset_epoll_events(pe->events);
    ev.data.u32 = slot;
    if (epoll_ctl(fdset->epoll_fd, EPOLL_CTL_MOD, pe->fd, &ev) != 0 && errno == ENOENT)
        (void)epoll_ctl(fdset->epoll_fd, EPOLL_CTL_ADD, pe->fd, &ev);
    fdset->armed[slot].events = fdset->armed[slot].revents = pe->events;
}

/* A slot whose events are to be told after the global mutex is dropped. */
struct orv_sock_fdset_tell {
    orv_uint32_t slot;
    int fd;
};
constexpr orv_uint32_t orv_sock_fdset_tells_max = 64;

/* Global mutex held: the epoll set brought up to the array. Every slot
 * whose descriptor left or changed is removed first, then the new ones
 * added, so that a descriptor number reused by another slot is never
 * removed after its new registration. Changed events are noted and, up
 * to the room in tells, left for the caller to tell. */
void orv_sock_fdset_sync(orv_sock_sys_fdset_t *fdset, orv_sock_fdset_tell *tells, orv_uint32_t *n_tells)
{
    *n_tells = 0;
    orv_sock_fdset_arm_lock();
    for (orv_uint32_t s = 0; s < fdset->n_alloc; s++) {
        orv_sock_fdset_elem_t *a = &fdset->armed[s];
        if (a->fd >= 0 && a->fd != fdset->fdset[s].fd) {
            (void)epoll_ctl(fdset->epoll_fd, EPOLL_CTL_DEL, a->fd, nullptr);
            *a = {-1, 0, 0};
        }
    }
    for (orv_uint32_t s = 0; s < fdset->n_alloc; s++) {
        orv_sock_fdset_elem_t *pe = &fdset->fdset[s];
        orv_sock_fdset_elem_t *a = &fdset->armed[s];
        if (pe->fd < 0)
            continue;
        if (a->fd != pe->fd) {
            struct epoll_event ev = {};
            ev.events = orv_sock_fdset_epoll_events(pe->events);
            ev.data.u32 = s;
            int rc = epoll_ctl(fdset->epoll_fd, EPOLL_CTL_ADD, pe->fd, &ev);
            if (rc != 0 && errno == EEXIST)
                rc = epoll_ctl(fdset->epoll_fd, EPOLL_CTL_MOD, pe->fd, &ev);
            if (rc == 0)
                *a = {pe->fd, pe->events, pe->events};
        } else if (orv_sock_fdset_differs(a->events, pe->events)) {
            if (orv_sock_fdset_is_told(s, pe->fd)) {
                a->revents = pe->events; /* its teller tells it next */
            } else if (*n_tells < orv_sock_fdset_tells_max) {
                a->revents = pe->events;
                tells[(*n_tells)++] = {s, pe->fd};
            } else {
                orv_sock_fdset_modify(fdset, s);
            }
        } else {
            a->revents = pe->events;
        }
    }
    orv_sock_fdset_arm_unlock();
}

} // namespace

static void orv_sock_fdset_arm_lock(void) { orv_mutex_lock(&orv_sock_fdset_arm_mutex); }
static void orv_sock_fdset_arm_unlock(void) { orv_mutex_unlock(&orv_sock_fdset_arm_mutex); }

orv_status_t orv_sock_sys_fdset_init(orv_sock_sys_fdset_t *fdset)
{
    fdset->n_alloc = 0;
    fdset->fdset = fdset->armed = nullptr;
    fdset->epoll_fd = -1;
    if (orv_sock_fdset_grow(fdset, ORV_SOCK_SYS_FDSET_STEP, orv_sock_fdset_arm_lock, orv_sock_fdset_arm_unlock) !=
        ORV_OK)
        return ORV_E_NOMEM;
    fdset->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (fdset->epoll_fd < 0 || pipe2(fdset->kick_pipe, O_CLOEXEC) != 0) {
        orv_status_t st = orv_sock_errno();
        if (fdset->epoll_fd >= 0)
            close(fdset->epoll_fd);
        fdset->epoll_fd = -1;
        orv_sock_fdset_free_arrays(fdset);
        return st;
    }
    fdset->fdset[0].fd = fdset->kick_pipe[0];
    fdset->fdset[0].events = ORV_SOCK_SYS_EV_READ;
    return ORV_OK;
}

void orv_sock_sys_fdset_destroy(orv_sock_sys_fdset_t *fdset)
{
    if (close(fdset->kick_pipe[0]) != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sock failed to close kick_pipe[0]\n");
    if (close(fdset->kick_pipe[1]) != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sock failed to close kick_pipe[1]\n");
    if (fdset->epoll_fd >= 0)
        close(fdset->epoll_fd);
    fdset->epoll_fd = -1;
    orv_sock_fdset_free_arrays(fdset);
}

orv_status_t orv_sock_linux_user_insert_in_fdset(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot,
                                                 orv_socket_t socket)
{
    if (slot >= fdset->n_alloc) {
        orv_status_t st = orv_sock_fdset_grow(fdset, (slot / ORV_SOCK_SYS_FDSET_STEP + 1) * ORV_SOCK_SYS_FDSET_STEP,
                                              orv_sock_fdset_arm_lock, orv_sock_fdset_arm_unlock);
        if (st != ORV_OK)
            return st;
    }
    fdset->fdset[slot] = {(int)socket, 0, 0};
    return ORV_OK;
}

orv_bool_t orv_sock_linux_user_rearm_mark(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot, orv_bool_t *to_tell)
{
    *to_tell = ORV_FALSE;
    if (slot >= fdset->n_alloc || fdset->fdset[slot].fd < 0)
        return ORV_FALSE;
    orv_sock_fdset_arm_lock();
    orv_sock_fdset_elem_t *a = &fdset->armed[slot];
    const bool known = a->fd == fdset->fdset[slot].fd;
    if (known) {
        a->revents = fdset->fdset[slot].events;
        *to_tell = orv_sock_fdset_differs(a->events, a->revents) && !orv_sock_fdset_is_told(slot, a->fd);
    }
    orv_sock_fdset_arm_unlock();
    return known ? ORV_TRUE : ORV_FALSE;
}

/* The system call runs without the lock of the set, but only one thread
 * tells a slot's descriptor at a time (the tellings above), and `armed`
 * takes what it told once the call is back; it tells again while newer
 * events were noted meanwhile. Two tellers' calls made at once could reach
 * the set in one order and their notes of them in the other; the set kept
 * the earlier call's events while `armed` held the later's, and a mark
 * that switched the later's events on again found nothing to tell (a read
 * event lost for good). Held across the call, the lock made every mark,
 * under the global mutex, wait for another socket's call: with many
 * callers the most waited-for lock of the process. */
void orv_sock_linux_user_rearm_tell(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot, orv_socket_t fd)
{
    orv_sock_fdset_arm_lock();
    for (;;) {
        orv_sock_fdset_elem_t *a = slot < fdset->n_alloc ? &fdset->armed[slot] : nullptr;
        if (a == nullptr || a->fd != fd || !orv_sock_fdset_differs(a->events, a->revents) ||
            orv_sock_fdset_is_told(slot, fd))
            break;
        struct epoll_event ev = {};
        ev.events = orv_sock_fdset_epoll_events(a->revents);
        ev.data.u32 = slot;
        const short told = a->revents;
        const bool alone = orv_sock_fdset_n_telling == orv_sock_fdset_telling_max;
        if (!alone) {
            orv_sock_fdset_tellings[orv_sock_fdset_n_telling++] = {slot, (int)fd, false};
            orv_sock_fdset_arm_unlock();
        }
        const int rc = epoll_ctl(fdset->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
        const int err = rc == 0 ? 0 : errno;
        bool kept = true;
        if (!alone) {
            orv_sock_fdset_arm_lock();
            kept = orv_sock_fdset_told(slot, (int)fd);
        }
        /* The arrays may have moved; the slot may have left fd. */
        a = slot < fdset->n_alloc ? &fdset->armed[slot] : nullptr;
        if (a == nullptr || a->fd != fd)
            break;
        if (rc == 0) {
            a->events = kept ? told : orv_sock_fdset_disarmed;
        } else {
            if (err == ENOENT)
                *a = {-1, 0, 0}; /* gone from the set: the next sync adds it again */
            break;
        }
    }
    orv_sock_fdset_arm_unlock();
}

orv_bool_t orv_sock_linux_user_rearm_slot(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot)
{
    orv_bool_t to_tell = ORV_FALSE;
    if (!orv_sock_linux_user_rearm_mark(fdset, slot, &to_tell))
        return ORV_FALSE;
    if (to_tell)
        orv_sock_linux_user_rearm_tell(fdset, slot, fdset->fdset[slot].fd);
    return ORV_TRUE;
}

orv_status_t orv_sock_linux_user_kick_select(orv_sock_fdset_info_t *info)
{
    /* A byte already waits, or the thread is awake and passes the return
     * queue before its next poll: either way it sees the new request. */
    if (info->kick_select_count != 0 || !info->in_poll)
        return ORV_OK;
    info->kick_select_count = 1;
    const char b = 0;
    if (write(info->fdset.kick_pipe[1], &b, 1) != 1) {
        orv_status_t st = orv_sock_errno();
        info->kick_select_count = 0;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "warning: unable to write to kick_pipe: ~E\n", st);
        return st;
    }
    return ORV_OK;
}

orv_status_t orv_sock_linux_user_select(orv_sock_fdset_info_t *info, orv_uint32_t n_descriptors,
                                        const orv_timespec_t *timeout_ts, orv_uint32_t *num_ready,
                                        orv_sock_global_info_t *global)
{
    *num_ready = 0;
    orv_sock_sys_fdset_t *fs = &info->fdset;
    int ms = (int)(timeout_ts->ts_sec * 1000 + timeout_ts->ts_nsec / 1000000);
    orv_sock_fdset_tell tells[orv_sock_fdset_tells_max];
    orv_uint32_t n_tells = 0;
    orv_sock_fdset_sync(fs, tells, &n_tells);
    orv_mutex_unlock(&global->mutex);
    /* Only this thread grows the arrays or adds to the set, so the slots
     * noted stay where they are; a descriptor closed meanwhile is no
     * longer the slot's in `armed`, and is passed over. */
    for (orv_uint32_t k = 0; k < n_tells; k++)
        orv_sock_linux_user_rearm_tell(fs, tells[k].slot, tells[k].fd);

    constexpr int kMaxEvents = 64;
    struct epoll_event evs[kMaxEvents];
    int n = epoll_wait(fs->epoll_fd, evs, kMaxEvents, ms);
    const orv_status_t wait_st = n < 0 ? orv_sock_errno() : ORV_OK;
    orv_mutex_lock(&global->mutex);
    if (n < 0)
        return wait_st;
    for (orv_uint32_t s = 0; s < n_descriptors && s < fs->n_alloc; s++)
        fs->fdset[s].revents = 0;
    orv_uint32_t ready = 0;
    orv_sock_fdset_arm_lock(); /* `armed` against a tell's */
    for (int i = 0; i < n; i++) {
        orv_uint32_t s = evs[i].data.u32;
        if (s >= fs->n_alloc)
            continue;
        orv_sock_fdset_elem_t *pe = &fs->fdset[s];
        /* A slot emptied or given to another descriptor since the wait
         * reports nothing; neither does an event switched off meanwhile. */
        const bool known = s < n_descriptors && pe->fd >= 0 && pe->fd == fs->armed[s].fd;
        const short rev =
            known ? (short)(evs[i].events & ((orv_uint16_t)pe->events | EPOLLERR | EPOLLHUP)) : (short)0;
        orv_sock_fdset_reported(fs, s, (rev & ORV_SOCK_SYS_EV_READ) != 0);
        if (!known)
            continue;
        if (rev != 0 && pe->revents == 0)
            ready++;
        pe->revents |= rev;
    }
    orv_sock_fdset_arm_unlock();
    if ((fs->fdset[0].revents & ORV_SOCK_SYS_EV_READ) && info->kick_select_count != 0) {
        info->kick_select_count--;
        char b;
        if (read(fs->kick_pipe[0], &b, 1) != 1)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "warning: unable to read from kick_pipe: ~E\n", orv_sock_errno());
    }
    *num_ready = ready;
    return ORV_OK;
}

orv_uint32_t orv_sock_linux_user_hashfunc_sock(void *socket) { return (orv_uint32_t) * (orv_socket_t *)socket; }
orv_uint64_t orv_sock_linux_user_socket_gen(const orv_socket_t *socket)
{
    return orv_sock_generic_socket_gen(socket);
}
orv_uint32_t orv_sock_sys_hashfunc_sock(void *socket) { return orv_sock_linux_user_hashfunc_sock(socket); }

namespace {

orv_bool_t orv_sock_linux_user_wait_for(orv_socket_t socket, short events, orv_uint32_t timeout_us)
{
    struct pollfd p = {(int)socket, events, 0};
    const struct timespec ts = {(time_t)(timeout_us / 1000000), (long)(timeout_us % 1000000) * 1000};
    /* An interrupted wait counts as nothing come: the caller falls back
     * to the dispatch thread. */
    return ppoll(&p, 1, &ts, nullptr) == 1 ? ORV_TRUE : ORV_FALSE;
}

} // namespace

orv_bool_t orv_sock_linux_user_wait_readable(orv_socket_t socket, orv_uint32_t timeout_us)
{
    return orv_sock_linux_user_wait_for(socket, POLLIN, timeout_us);
}

namespace {

/* ppoll of n sockets (at most 32) for reading and, when extra >= 0, that
 * descriptor too: the mask of the sockets that turned readable or failed,
 * *extra_ready whether the extra one did. An interrupted wait is nothing
 * come. */
orv_uint32_t orv_sock_linux_user_poll_readable(const orv_socket_t *socks, orv_uint32_t n, int extra,
                                               const struct timespec *ts, bool *extra_ready)
{
    struct pollfd p[33];
    n = n > 32 ? 32 : n;
    for (orv_uint32_t i = 0; i < n; i++)
        p[i] = {(int)socks[i], POLLIN, 0};
    const orv_uint32_t np = extra >= 0 ? n + 1 : n;
    if (extra >= 0)
        p[n] = {extra, POLLIN, 0};
    orv_uint32_t mask = 0;
    if (ppoll(p, np, ts, nullptr) > 0)
        for (orv_uint32_t i = 0; i < n; i++)
            if (p[i].revents != 0)
                mask |= 1u << i;
    if (extra_ready != nullptr)
        *extra_ready = extra >= 0 && (p[n].revents & POLLIN) != 0;
    return mask;
}

} // namespace

orv_uint32_t orv_sock_linux_user_wait_readable_any(const orv_socket_t *socks, orv_uint32_t n, orv_uint32_t timeout_us)
{
    const struct timespec ts = {(time_t)(timeout_us / 1000000), (long)(timeout_us % 1000000) * 1000};
    return orv_sock_linux_user_poll_readable(socks, n, -1, &ts, nullptr);
}

orv_uint32_t orv_sock_linux_user_wait_readable_ticked(const orv_socket_t *socks, orv_uint32_t n, orv_int32_t tick,
                                                      orv_uint32_t *ticks)
{
    bool ticked = false;
    const orv_uint32_t mask = orv_sock_linux_user_poll_readable(socks, n, (int)tick, nullptr, &ticked);
    orv_uint64_t count = 0;
    *ticks = 0;
    if (ticked && read((int)tick, &count, sizeof(count)) == (ssize_t)sizeof(count))
        *ticks = count > 1000 ? 1000u : (orv_uint32_t)count;
    return mask;
}

orv_bool_t orv_sock_linux_user_wait_writable(orv_socket_t socket, orv_uint32_t timeout_us)
{
    return orv_sock_linux_user_wait_for(socket, POLLOUT, timeout_us);
}

namespace {

orv_bool_t orv_sock_linux_user_spin_for(orv_socket_t socket, short events, orv_uint32_t spin_us, bool yield)
{
    struct pollfd p = {(int)socket, events, 0};
    const struct timespec zero = {0, 0};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (ppoll(&p, 1, &zero, nullptr) == 1)
            return ORV_TRUE;
        if (yield)
            sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) >= (long)spin_us * 1000)
            return ORV_FALSE;
    }
}

} // namespace

orv_bool_t orv_sock_linux_user_spin_readable(orv_socket_t socket, orv_uint32_t spin_us)
{
    return orv_sock_linux_user_spin_for(socket, POLLIN, spin_us, false);
}

orv_bool_t orv_sock_linux_user_spin_writable(orv_socket_t socket, orv_uint32_t spin_us)
{
    return orv_sock_linux_user_spin_for(socket, POLLOUT, spin_us, false);
}

orv_bool_t orv_sock_linux_user_spin_yielding(orv_socket_t socket, orv_bool_t write, orv_uint32_t spin_us)
{
    return orv_sock_linux_user_spin_for(socket, write ? POLLOUT : POLLIN, spin_us, true);
}

/* Looked at again at most every 100 ms: reading the load costs three
 * system calls. The average lags a minute behind a machine whose load
 * changed (the kernel's count of runnable threads at an instant was of
 * no use here: on this machine it read 26-34 while the average was 14). */
orv_bool_t orv_sock_linux_user_machine_has_room(void)
{
    static const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    static std::atomic<orv_int64_t> next_ns{0};
    static std::atomic<bool> room{true};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const orv_int64_t ns = (orv_int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
    orv_int64_t due = next_ns.load(std::memory_order_relaxed);
    if (ns >= due && next_ns.compare_exchange_strong(due, ns + 100000000, std::memory_order_relaxed)) {
        double load = 0;
        if (getloadavg(&load, 1) == 1)
            room.store(load < (double)cpus, std::memory_order_relaxed);
    }
    return room.load(std::memory_order_relaxed) ? ORV_TRUE : ORV_FALSE;
}

namespace {

/* The processors this process may run on (a bench pinned to a few of
 * them, a container's share), not all of the machine's. */
long orv_sock_processors_allowed()
{
    static const long n = [] {
        cpu_set_t cpus;
        return sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? (long)CPU_COUNT(&cpus) : sysconf(_SC_NPROCESSORS_ONLN);
    }();
    return n;
}

} // namespace

orv_uint32_t orv_sock_linux_user_spinners_max(void)
{
    const long n = orv_sock_processors_allowed();
    return n >= 2 ? (orv_uint32_t)(n / 2) : 1u;
}

orv_bool_t orv_sock_linux_user_room_beside(void)
{
    return orv_sock_processors_allowed() >= 2 && orv_sock_linux_user_machine_has_room() ? ORV_TRUE : ORV_FALSE;
}
