/*
 * The socket seam (net/orv_sock_sys.h) over the in-memory network of
 * orv_sim_net: what the user build's socket files give the generic socket
 * layer (net/generic/orv_sock_generic.cc, linked unchanged), with the
 * statuses they promise: 55 while a connect goes on, 9113 with nothing
 * read once the peer has closed, 9128 when writing to a closed peer, 0
 * with nothing moved when a read finds no data or a write a full pipe.
 *
 * The dispatch thread's wait is a wait on the network's condition, with a
 * deadline at the next arrival among the watched sockets. `armed` holds
 * what that wait watches; a re-armed event is copied there under the
 * network's lock and wakes the wait, as a re-armed epoll event counts for
 * a wait under way in the user build.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "net/generic/orv_sock_generic.h"
#include "net/generic/orv_sock_generic_iov.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock_trace.h"
#include "sim/platform/orv_sim_net.h"
#include "sim/platform/orv_sim_platform.h"

namespace {

/* The test seams of the user build, over the in-memory network (system
 * call conventions: -1 and errno). */
int orv_sim_sock_bind_call(int fd, const struct sockaddr *addr, socklen_t)
{
    // The network hands back a positive error number or 0. It goes to errno and becomes -1 for the
    // caller; unlike a real system call, success also overwrites errno, with 0.
    int err = orv_sim_net_bind(fd, (const struct sockaddr_in *)addr);
    errno = err;
    return err == 0 ? 0 : -1;
}

// Used below to choose where a search for a restricted port begins, so replacing this call makes
// the starting port predictable.
int orv_sim_sock_getpid_call(void) { return (int)orv_sys_getpid(); }

int orv_sim_sock_connect_call(int fd, const struct sockaddr *addr, socklen_t)
{
    // EINPROGRESS comes back as -1 like any other error; orv_sock_sys_connect tells it apart
    // through errno.
    int err = orv_sim_net_connect(fd, (const struct sockaddr_in *)addr);
    errno = err;
    return err == 0 ? 0 : -1;
}

int orv_sim_sock_accept_call(int fd, struct sockaddr *addr, socklen_t *len)
{
    int new_fd = -1;
    struct sockaddr_in peer;
    int err = orv_sim_net_accept(fd, &new_fd, &peer);
    errno = err;
    if (err != 0)
        return -1;
    // The caller may pass null for either pointer when it doesn't want the peer's address.
    if (addr != nullptr && len != nullptr) {
        // At most *len bytes are copied, so a short buffer gets a truncated address, while *len
        // then reports the full size, as accept does.
        memcpy(addr, &peer, *len < sizeof(peer) ? *len : sizeof(peer));
        *len = sizeof(peer);
    }
    return new_fd;
}

} // namespace

// The functions below bind, connect and accept through these pointers rather than directly, so a
// replacement installed here takes effect on the next call.
int (*orv_sock_linux_user_bind_proc)(int fd, const struct sockaddr *addr, socklen_t len) = orv_sim_sock_bind_call;
int (*orv_sock_linux_user_getpid_proc)(void) = orv_sim_sock_getpid_call;
int (*orv_sock_linux_user_connect_proc)(int fd, const struct sockaddr *addr, socklen_t len) = orv_sim_sock_connect_call;
int (*orv_sock_linux_user_accept_proc)(int fd, struct sockaddr *addr, socklen_t *len) = orv_sim_sock_accept_call;

// Indexed by option number, so the order must follow the option constants. An option above
// ORV_SOCK_OPT_LINGER has no name here and must not be used as an index.
const char *const orv_sock_so_names[ORV_SOCK_OPT_LINGER + 1] = {
    "NoDelay", "KeepAlive", "ReuseAddr", "Sndbuf", "Rcvbuf", "Error", "SndLoWat", "RcvLoWat", "NonBlocking", "Linger",
};

namespace {

/* Which options may be set and read, as the user build's system allows;
 * the values are kept by the network. Buffer sizes read back doubled, as
 * the system reports them. */
struct orv_sim_so {
    bool set;
    bool get;
    // How many ints of the value the network stores: 2 for linger (its switch and its time), 1 for
    // the other usable options, 0 where the option can be neither set nor read.
    int words;
};
// Indexed by option number, so a row inserted in the middle would shift the permissions of all
// that follow. Both the setter and the getter check the number against ORV_SOCK_OPT_MAX before
// they index it.
constexpr orv_sim_so orv_sim_so_table[ORV_SOCK_OPT_MAX + 1] = {
    {true, true, 1},   {true, true, 1},   {true, true, 1},   {true, true, 1},  {true, true, 1},   /* 0-4 */
    {false, true, 1},  {false, true, 1},  {true, true, 1},   {true, false, 1}, {true, true, 2},   /* 5-9 */
    {false, false, 0}, {false, false, 0}, {false, false, 0}, {false, false, 0}, {true, false, 1}, /* 10-14 */
    {true, false, 1},  {false, false, 0},                                                         /* 15-16 */
};
// What a buffer size reads as when the network holds no positive value for it; this figure is
// reported as it is, not doubled.
constexpr int orv_sim_sock_default_buf = 65536;

constexpr orv_uint16_t ORV_SOCK_RESTRICTED_FIRST = 600;
constexpr orv_uint16_t ORV_SOCK_RESTRICTED_END = 1023; /* first port not used */
// Ports 600 to 1022 are 423 candidates, so 425 attempts try each at least once before the search
// gives up.
constexpr int ORV_SOCK_RESTRICTED_TRIES = 425;
// Counts binds, not repeats: three attempts have at most two pauses between them.
constexpr int ORV_SOCK_FIXED_PORT_TRIES = 3;

// Several callers pass the network's result straight through, 0 included, and rely on 0 turning
// into ORV_OK.
orv_status_t orv_sim_sock_status(int err) { return orv_sock_err_linux_user_to_orv(err); }

bool orv_sim_sock_addr_is_zero(const orv_net_addr_t *addr)
{
    // True when either half is left open, not only when both are: binding a fixed port on address
    // 0 also counts, and so does a fixed address with port 0.
    return addr->type == ORV_NET_ADDR_TYPE_IPV4 && (addr->u.ipv4.addr == 0 || addr->u.ipv4.port == 0);
}

// The socket handle is the network's descriptor number itself, so no lookup is needed and a handle
// of -1 gives an invalid descriptor.
int orv_sim_sock_fd(const orv_socket_t *sock) { return (int)*sock; }

} // namespace

/* ---- start and stop ------------------------------------------------------ */

/* As the user build, without SIGPIPE: nothing here raises a signal. In
 * the simulation the pool's workers do not spin for work: its tasks run
 * one at a time, so no entry can come while one spins (a sixth of the
 * network suites' seeded stress was that spin). */
orv_status_t orv_sock_sys_init(orv_uint32_t npool)
{
    // Set before anything is started, so the dispatch function is already in place when
    // orv_sock_generic_init runs.
    orv_sock_generic_disp_func_p = orv_sock_generic_disp_func;
    // The choice is made by the host's name: under a host called anything but "sim" the workers
    // keep their normal spin rounds.
    orv_sched_set_spin_rounds(strcmp(orv_sim_h()->name, "sim") == 0 ? 0 : ORV_SCHED_SPIN_ROUNDS);
    orv_sched_set_thread_pool_size(npool);
    // Start order is timeouts, scheduler, then the generic socket layer. A failure here has
    // nothing to undo, hence the plain return; later failures stop what was already started,
    // newest first.
    orv_status_t st = orv_timeout_init();
    if (st != ORV_OK)
        return st;
    st = orv_sched_init();
    if (st == ORV_OK) {
        orv_sock_generic_config_t cfg = {100, npool, ORV_FALSE};
        // If only this last step fails, the scheduler is stopped here and the timeouts just below,
        // the same order as in orv_sock_sys_shutdown.
        st = orv_sock_generic_init(&cfg);
        if (st != ORV_OK)
            orv_sched_shutdown();
    }
    // Reached by a failure of the scheduler or of the socket layer; in both cases the timeouts are
    // running and must be stopped.
    if (st != ORV_OK)
        orv_timeout_shutdown();
    return st;
}

void orv_sock_sys_shutdown(void)
{
    // The reverse of the start order, so that each layer stops while the ones started before it
    // still run.
    orv_sock_generic_shutdown();
    orv_sched_shutdown();
    orv_timeout_shutdown();
}

/* ---- sockets ------------------------------------------------------------- */


orv_status_t orv_sock_sys_socket_create_type(orv_socket_t *sock_p, int domain, int type, int)
{
    int fd = -1;
    if (int err = orv_sim_net_socket(domain, type, &fd))
        return orv_sim_sock_status(err);
    *sock_p = fd;
    // Creation flags may be mixed into the type. SOCK_DGRAM | SOCK_NONBLOCK does not compare equal
    // to SOCK_DGRAM, so without this mask such a socket would be registered as connection
    // oriented.
    int base = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    bool connectionless = base == SOCK_DGRAM || base == SOCK_RAW;
    // The descriptor becomes usable by the generic layer only once it has an entry in its table.
    // If that fails, the descriptor is closed again and the caller's handle set to -1, so nothing
    // is leaked.
    orv_status_t st = orv_sock_generic_hte_install(sock_p, connectionless ? ORV_TRUE : ORV_FALSE,
                                                   connectionless ? (orv_uint32_t)ORV_SOCK_FLAG_CONNECTIONLESS : 0u);
    if (st != ORV_OK) {
        orv_sim_net_close(fd);
        *sock_p = -1;
    }
    return st;
}

// The write side is shut down before the table entry is removed. The outcome of that shutdown is
// ignored; only the removal decides the status.
orv_status_t orv_sock_sys_socket_destroy(orv_socket_t *sock_p)
{
    (void)orv_sim_net_shutdown_wr(orv_sim_sock_fd(sock_p));
    // Whatever the reason the removal failed, the caller sees a bad socket.
    return orv_sock_generic_hte_remove(sock_p) == ORV_OK ? ORV_OK : (orv_status_t)ORV_E_SOCK_BAD_SOCKET;
}

orv_status_t orv_sock_sys_socket_close(orv_socket_t *sock_p)
{
    return orv_sim_sock_status(orv_sim_net_close(orv_sim_sock_fd(sock_p)));
}

// addr is both input and output: when an IPv4 request leaves the address or port at 0, the values
// really bound are written back into it.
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
    int fd = orv_sim_sock_fd(sock);
    orv_uint32_t flags = 0;
    // The restricted range is searched only when no port was asked for and the socket carries the
    // flag. An explicit port goes to the other branch even on a flagged socket.
    if (orv_net_addr_get_port_host_order(addr) == 0 &&
        orv_sock_generic_get_flags(sock, ORV_SOCK_FLAG_RESTRICTED_PORT, &flags) == ORV_OK &&
        (flags & ORV_SOCK_FLAG_RESTRICTED_PORT)) {
        // Processes start at different places, which spreads them over the range. With process id
        // 1271 the remainder by 424 is 423, giving 1023, which the check in the loop turns back to
        // 600; id 850 gives 2 and so port 602.
        orv_uint32_t port = ORV_SOCK_RESTRICTED_FIRST + (orv_uint32_t)orv_sock_linux_user_getpid_proc() %
                                                            (ORV_SOCK_RESTRICTED_END + 1 - ORV_SOCK_RESTRICTED_FIRST);
        for (int tries = 0;; port++) {
            // Wraps before the bind, covering both a start on 1023 and a step past 1022.
            if (port >= ORV_SOCK_RESTRICTED_END)
                port = ORV_SOCK_RESTRICTED_FIRST;
            sin->sin_port = htons((orv_uint16_t)port);
            int rc;
            // An interrupted bind is repeated on the same port and does not use up a try.
            do
                rc = orv_sock_linux_user_bind_proc(fd, (struct sockaddr *)sin, len);
            while (rc != 0 && errno == EINTR);
            if (rc == 0)
                break;
            // Only a port in use is worth another candidate; any other error would meet the next
            // port too, so it is returned at once.
            if (errno != EADDRINUSE)
                return orv_sim_sock_status(errno);
            if (++tries >= ORV_SOCK_RESTRICTED_TRIES)
                return orv_sim_sock_status(EADDRINUSE);
        }
    } else {
        // One millisecond, as seconds and nanoseconds.
        const orv_timespec_t ms = {0, 1000000};
        for (int tries = 1;; tries++) {
            if (orv_sock_linux_user_bind_proc(fd, (struct sockaddr *)sin, len) == 0)
                break;
            // A port in use may be released shortly, so the same port is tried again; other
            // errors, and the third refusal, end the loop.
            if (errno != EADDRINUSE || tries >= ORV_SOCK_FIXED_PORT_TRIES)
                return orv_sim_sock_status(errno);
            orv_sys_ts_delay(&ms, ORV_FALSE);
        }
    }
    // Tested on the caller's address, which the port search left unchanged since it wrote only to
    // sin. A port found in the restricted range is therefore reported back here as well.
    if (orv_sim_sock_addr_is_zero(addr)) {
        struct sockaddr_in bound;
        if (int err = orv_sim_net_name(fd, false, &bound))
            return orv_sim_sock_status(err);
        return orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&bound, addr);
    }
    return ORV_OK;
}

orv_status_t orv_sock_sys_listen(orv_socket_t *sock, orv_uint32_t max_backlog)
{
    // The last argument of orv_sock_generic_set_flag asks to clear the flag, so ORV_FALSE sets it.
    // The flag is set before selecting starts, so the first event already finds the socket marked
    // as accepting.
    orv_status_t st = orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_ACCEPTING, ORV_FALSE);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "unable to set ACCEPTING flag\n");
        return st;
    }
    if (int err = orv_sim_net_listen(orv_sim_sock_fd(sock), (int)max_backlog))
        return orv_sim_sock_status(err);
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
    // Marked before the attempt, so that the flag is there if the connect goes on in the
    // background. A failure to set it is only logged and the connect proceeds.
    if (orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_CONNECTING, ORV_FALSE) != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Unable to set CONNECTING flag\n");
    if (orv_sock_linux_user_connect_proc(orv_sim_sock_fd(sock), (struct sockaddr *)&ss, sizeof(struct sockaddr_in)) !=
        0) {
        // An interrupted connect continues like one in progress and must not be issued again. The
        // socket is watched for its completion and the CONNECTING flag stays set; the caller gets
        // ORV_E_IN_PROGRESS, which is no failure.
        if (errno == EINPROGRESS || errno == EINTR) {
            st = orv_sock_generic_start_selecting(sock);
            return st == ORV_OK ? (orv_status_t)ORV_E_IN_PROGRESS : st;
        }
        return orv_sim_sock_status(errno);
    }
    // The connect finished at once, so the flags move from connecting to connected before the
    // socket is watched.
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
        // Accept overwrites the length, so it is reset before each retry.
        plen = sizeof(peer);
        fd = orv_sock_linux_user_accept_proc(orv_sim_sock_fd(sock_in), (struct sockaddr *)&peer, &plen);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return orv_sim_sock_status(errno);
    // The new descriptor belongs to the in-memory network, so the generic layer is given that
    // network's close function to use on it.
    return orv_sock_generic_accepted(sock_out, fd, (struct sockaddr *)&peer, addr_out, orv_sim_net_close);
}

orv_status_t orv_sock_sys_get_conn_rc(orv_socket_t *sock)
{
    return orv_sim_sock_status(orv_sim_net_conn_error(orv_sim_sock_fd(sock), true));
}

orv_status_t orv_sock_sys_getname(orv_socket_t *sock, orv_net_addr_t *addr, orv_bool_t peer)
{
    struct sockaddr_in sin;
    if (int err = orv_sim_net_name(orv_sim_sock_fd(sock), peer, &sin))
        return orv_sim_sock_status(err);
    return orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&sin, addr);
}

/* Everything in this process belongs to its own user. */
orv_status_t orv_sock_sys_peer_owner_uid(orv_socket_t *sock, orv_uint32_t *uid)
{
    struct sockaddr_in peer;
    // The name itself is not used: having a peer at all is the test. Every failure, whatever its
    // cause, is reported as not connected.
    if (orv_sim_net_name(orv_sim_sock_fd(sock), true, &peer) != 0)
        return ORV_E_SOCK_NOT_CONNECTED;
    *uid = (orv_uint32_t)geteuid();
    return ORV_OK;
}

orv_status_t orv_sock_sys_setsockopt(orv_socket_t *sock, orv_uint32_t optid, const orv_sock_optval_t *optval)
{
    if (optid > ORV_SOCK_OPT_MAX)
        return ORV_E_INVAL;
    if (!orv_sim_so_table[optid].set)
        return ORV_E_SOCK_OPTION;
    int fd = orv_sim_sock_fd(sock);
    if (optid == ORV_SOCK_OPT_NONBLOCKING) {
        // The network is changed first and the generic layer's flag follows, so a refusal leaves
        // the flag as it was. The flag argument is inverted because ORV_TRUE clears.
        if (int err = orv_sim_net_set_nonblock(fd, optval->nonblocking != 0))
            return orv_sim_sock_status(err);
        return orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_NONBLOCK, optval->nonblocking ? ORV_FALSE : ORV_TRUE);
    }
    // Never reaches the network: it is only a flag that a later orv_sock_sys_bind with port 0
    // looks at.
    if (optid == ORV_SOCK_OPT_RESTRICTED_PORT)
        return orv_sock_generic_set_flag(sock, ORV_SOCK_FLAG_RESTRICTED_PORT, optval->portrange ? ORV_FALSE : ORV_TRUE);
    // The linger fields stand for the value of whichever option is set. A one-word option uses
    // only the first, so its value must lie where l_onoff does.
    int words[2] = {optval->linger.l_onoff, optval->linger.l_linger};
    return orv_sim_sock_status(orv_sim_net_setopt(fd, optid, words, (size_t)orv_sim_so_table[optid].words));
}

orv_status_t orv_sock_sys_getsockopt(orv_socket_t *sock, orv_uint32_t optid, orv_sock_optval_t *optval)
{
    if (optid > ORV_SOCK_OPT_MAX)
        return ORV_E_INVAL;
    // Checked ahead of the table, whose entry would give ORV_E_SOCK_OPTION instead.
    if (optid == ORV_SOCK_OPT_NONBLOCKING)
        return ORV_E_INVAL;
    if (!orv_sim_so_table[optid].get)
        return ORV_E_SOCK_OPTION;
    int fd = orv_sim_sock_fd(sock);
    if (optid == ORV_SOCK_OPT_ERROR) {
        int err = orv_sim_net_conn_error(fd, false);
        // A bad descriptor makes the call itself fail. Any other error is the option's value: a
        // refused connection returns ORV_OK here, with ECONNREFUSED in error_raw and its converted
        // status in error.
        if (err == EBADF)
            return ORV_E_SOCK_BAD_SOCKET;
        optval->error_raw = err;
        optval->error = orv_sim_sock_status(err);
        return ORV_OK;
    }
    int words[2] = {0, 0};
    if (int err = orv_sim_net_getopt(fd, optid, words, 2))
        return orv_sim_sock_status(err);
    // A size set to 8192 reads back as 16384; one never set reads as 65536.
    if (optid == ORV_SOCK_OPT_SNDBUF || optid == ORV_SOCK_OPT_RCVBUF)
        words[0] = words[0] > 0 ? 2 * words[0] : orv_sim_sock_default_buf;
    // A low-water mark with no positive value stored reads as one byte.
    if (optid == ORV_SOCK_OPT_SNDLOWAT || optid == ORV_SOCK_OPT_RCVLOWAT)
        words[0] = words[0] > 0 ? words[0] : 1;
    optval->linger.l_onoff = words[0];
    // The second word has a meaning only for a two-word option and is cleared for the rest.
    optval->linger.l_linger = orv_sim_so_table[optid].words == 2 ? words[1] : 0;
    return ORV_OK;
}

orv_status_t orv_sock_sys_get_mss(orv_socket_t *, orv_uint32_t *) { return ORV_E_NOT_SUPPORTED; }

/* ---- data ------------------------------------------------------------------ */

namespace {

/* wait: as the socket's own read (a blocking one waits for data). */
orv_status_t orv_sim_sock_readv(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem, orv_uint32_t *n_read,
                                bool wait)
{
    const orv_uint64_t want = orv_sock_iov_bytes(iov, nelem);
    *n_read = 0;
    /* A read of nothing says nothing about the peer. */
    if (want == 0)
        return ORV_OK;
    orv_status_t ahead_st;
    // Bytes already read ahead come before those still in the network, so they must be handed out
    // first or the stream would be out of order. When this call answers, the network is not asked.
    if (orv_sock_generic_take_ahead(socket, iov, nelem, want, n_read, &ahead_st))
        return ahead_st;
    size_t got = 0;
    bool eof = false;
    const int fd = orv_sim_sock_fd(socket);
    int err = wait ? orv_sim_net_recv(fd, iov, nelem, &got, &eof) : orv_sim_net_recv_now(fd, iov, nelem, &got, &eof);
    *n_read = (orv_uint32_t)got;
    // The end of the stream is an error status here, because ORV_OK with zero bytes already means
    // that no data has come yet.
    if (eof)
        return ORV_E_SOCK_CONN_RESET;
    orv_sock_trace_event(ORV_SOCK_EV_RW, (orv_int32_t)*socket, 1, *n_read);
    // EAGAIN becomes ORV_OK, so the caller has to look at *n_read to know whether anything moved.
    if (err == 0 || err == EAGAIN)
        return ORV_OK;
    return orv_sim_sock_status(err);
}

} // namespace

orv_status_t orv_sock_sys_readv(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                orv_uint32_t *n_read)
{
    return orv_sim_sock_readv(socket, iov, nelem, n_read, true);
}

/* A blocking socket's read waits for data: this one never does (a
 * staying worker's look before its wait on all its sockets). */
orv_status_t orv_sock_linux_user_readv_now(orv_socket_t *socket, orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                           orv_uint32_t *n_read)
{
    return orv_sim_sock_readv(socket, iov, nelem, n_read, false);
}

orv_status_t orv_sock_sys_writev(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                 orv_uint32_t *n_written)
{
    size_t put = 0;
    int err = orv_sim_net_send(orv_sim_sock_fd(socket), iov, nelem, &put);
    *n_written = (orv_uint32_t)put;
    orv_sock_trace_event(ORV_SOCK_EV_RW, (orv_int32_t)*socket, 2, *n_written);
    // A full pipe is ORV_OK too, possibly with fewer bytes than asked for. The caller must
    // continue from *n_written.
    if (err == 0 || err == EAGAIN)
        return ORV_OK;
    return orv_sim_sock_status(err);
}

/* The simulated network delivers every write whole: nothing is held. */
orv_status_t orv_sock_sys_writev_more(orv_socket_t *socket, const orv_sock_iovec_t *iov, orv_uint32_t nelem,
                                      orv_uint32_t *n_written)
{
    return orv_sock_sys_writev(socket, iov, nelem, n_written);
}

// No work to do, as orv_sock_sys_writev_more leaves nothing waiting.
orv_status_t orv_sock_sys_push(orv_socket_t *) { return ORV_OK; }


orv_status_t orv_sock_sys_recvfrom(orv_socket_t *sock, void *data, orv_uint32_t data_size, int,
                                   orv_net_addr_t *addr, orv_uint32_t *bytes_received)
{
    struct sockaddr_in from;
    size_t got = 0;
    // Unlike the stream calls, a would-block error is passed on as a status here. *bytes_received
    // is written only on success.
    if (int err = orv_sim_net_recvfrom(orv_sim_sock_fd(sock), data, data_size, &from, &got))
        return orv_sim_sock_status(err);
    orv_status_t st = orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&from, addr);
    if (st == ORV_OK)
        *bytes_received = (orv_uint32_t)got;
    return st;
}

orv_status_t orv_sock_sys_sendto(orv_socket_t *sock, const void *data, orv_uint32_t data_size, int,
                                 const orv_net_addr_t *addr, orv_uint32_t *bytes_sent)
{
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4)
        return addr->type == ORV_NET_ADDR_TYPE_IPV6 ? (orv_status_t)ORV_E_NOT_SUPPORTED
                                                    : (orv_status_t)ORV_E_SOCK_UNKNOWN_ADDR_TYPE;
    struct sockaddr_storage to;
    orv_status_t st = orv_sock_sys_netaddr_to_sockaddr(addr, &to);
    if (st != ORV_OK)
        return st;
    size_t put = 0;
    if (int err = orv_sim_net_sendto(orv_sim_sock_fd(sock), data, data_size, (struct sockaddr_in *)&to, &put))
        return orv_sim_sock_status(err);
    *bytes_sent = (orv_uint32_t)put;
    return ORV_OK;
}

/* ---- descriptor set ------------------------------------------------------ */

orv_status_t orv_sock_sys_fdset_init(orv_sock_sys_fdset_t *fdset)
{
    // The set starts empty, so that growing it begins from no slots and no arrays. There is no
    // epoll descriptor, hence -1.
    fdset->n_alloc = 0;
    fdset->fdset = fdset->armed = nullptr;
    fdset->epoll_fd = -1;
    // The waiting thread reads the arrays under the network's lock, so the growth is given that
    // lock to take while it replaces them.
    if (orv_sock_fdset_grow(fdset, ORV_SOCK_SYS_FDSET_STEP, orv_sim_net_lock, orv_sim_net_unlock) != ORV_OK)
        return ORV_E_NOMEM;
    int kick = -1;
    if (int err = orv_sim_net_kick_create(&kick)) {
        orv_sock_fdset_free_arrays(fdset);
        return orv_sim_sock_status(err);
    }
    // Both ends are the same descriptor: setting the kick through one makes the other readable,
    // and destroying the set closes it just once.
    fdset->kick_pipe[0] = fdset->kick_pipe[1] = kick;
    // Slot 0 is reserved for the kick and watched for reading; orv_sock_linux_user_select relies
    // on finding it there.
    fdset->fdset[0].fd = kick;
    fdset->fdset[0].events = ORV_SOCK_SYS_EV_READ;
    return ORV_OK;
}

void orv_sock_sys_fdset_destroy(orv_sock_sys_fdset_t *fdset)
{
    if (orv_sim_net_close(fdset->kick_pipe[0]) != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sock failed to close kick_pipe[0]\n");
    fdset->kick_pipe[0] = fdset->kick_pipe[1] = -1;
    orv_sock_fdset_free_arrays(fdset);
}

orv_status_t orv_sock_linux_user_insert_in_fdset(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot,
                                                 orv_socket_t socket)
{
    if (slot >= fdset->n_alloc) {
        // Rounds up to whole steps that include the slot. If the step were 64, slot 64 would ask
        // for (64 / 64 + 1) * 64 = 128 slots.
        orv_status_t st = orv_sock_fdset_grow(fdset, (slot / ORV_SOCK_SYS_FDSET_STEP + 1) * ORV_SOCK_SYS_FDSET_STEP,
                                             orv_sim_net_lock, orv_sim_net_unlock);
        if (st != ORV_OK)
            return st;
    }
    // No events are asked for yet, and only fdset is written. A wait under way uses the armed copy
    // and doesn't notice the new socket.
    fdset->fdset[slot] = {(int)socket, 0, 0};
    return ORV_OK;
}

orv_bool_t orv_sock_linux_user_rearm_slot(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot)
{
    orv_sim_net_lock();
    // The bound is tested first because both arrays are indexed after it. False means the armed
    // copy holds another descriptor in this slot or the slot is empty, so the running wait cannot
    // be altered from here.
    bool known = slot < fdset->n_alloc && fdset->fdset[slot].fd >= 0 && fdset->armed[slot].fd == fdset->fdset[slot].fd;
    // The wait is woken only when the events differ, which spares it a useless round.
    if (known && fdset->armed[slot].events != fdset->fdset[slot].events) {
        fdset->armed[slot].events = fdset->fdset[slot].events;
        orv_sim_net_wake_locked();
    }
    orv_sim_net_unlock();
    return known ? ORV_TRUE : ORV_FALSE;
}

/* The copy is made under the network's lock at once: nothing is left to
 * tell. */
orv_bool_t orv_sock_linux_user_rearm_mark(orv_sock_sys_fdset_t *fdset, orv_uint32_t slot, orv_bool_t *to_tell)
{
    *to_tell = ORV_FALSE;
    return orv_sock_linux_user_rearm_slot(fdset, slot);
}

// Empty because orv_sock_linux_user_rearm_mark always clears to_tell.
void orv_sock_linux_user_rearm_tell(orv_sock_sys_fdset_t *, orv_uint32_t, orv_socket_t) {}

orv_status_t orv_sock_linux_user_kick_select(orv_sock_fdset_info_t *info)
{
    /* A wake-up already waits, or the thread is awake and passes the
     * return queue before its next wait: either way it sees the request. */
    if (info->kick_select_count != 0 || !info->in_poll)
        return ORV_OK;
    // Goes back to 0 in orv_sock_linux_user_select when the kick is consumed; until then further
    // requests share this one wake-up.
    info->kick_select_count = 1;
    orv_sim_net_lock();
    // The kick is a lasting state, not a passing signal: set before the thread really sleeps, it
    // is still found by the next look.
    orv_sim_net_kick_set_locked(info->fdset.kick_pipe[1], true);
    orv_sim_net_unlock();
    return ORV_OK;
}

// Called with the global mutex held and returns with it held, but releases it during the wait.
// Anything that mutex protects may have changed by the time this returns.
orv_status_t orv_sock_linux_user_select(orv_sock_fdset_info_t *info, orv_uint32_t n_descriptors,
                                        const orv_timespec_t *timeout_ts, orv_uint32_t *num_ready,
                                        orv_sock_global_info_t *global)
{
    *num_ready = 0;
    orv_sock_sys_fdset_t *fs = &info->fdset;
    // Fixed once as an absolute time, so repeated wake-ups cannot stretch the timeout.
    orv_uint64_t deadline = orv_sim_now_ns() + orv_timespec_to_uint64(timeout_ts);
    // Errors and hang-ups are reported whether or not a slot asked for them, as poll does.
    const short always = ORV_SOCK_SYS_EV_ERROR | ORV_SOCK_SYS_EV_HUP;

    // Taken before the global mutex is released. A re-arm needs this lock, so it cannot slip in
    // between the copy and the wait and be overwritten or missed.
    orv_sim_net_lock();
    memcpy(fs->armed, fs->fdset, orv_sock_fdset_bytes(fs->n_alloc));
    orv_mutex_unlock(&global->mutex);
    /* Every call and every wake-up of the network looks again, mostly
     * after a change of another socket: the set's poller, kept with its
     * wake-up, polls only what moved. */
    orv_sim_net_poller_t *poller = orv_sim_net_poller_of_locked(fs->kick_pipe[0]);
    for (;;) {
        // The poll may bring next forward from the deadline. With 10 ms left and data due in 3 ms,
        // the thread sleeps 3 ms and then looks again.
        orv_uint64_t t = orv_sim_now_ns();
        orv_uint64_t next = deadline;
        /* The copy's arrays grow and its events are re-armed meanwhile. */
        const size_t n = n_descriptors < fs->n_alloc ? n_descriptors : fs->n_alloc;
        bool any = orv_sim_net_poller_any_locked(poller, fs->armed, n, always, t, &next);
        // Tested after the poll, so even a zero timeout looks at the sockets once.
        if (any || t >= deadline)
            break;
        orv_sim_net_wait_locked(next);
    }
    // Released before the global mutex is taken. Everywhere in this function the mutex comes first
    // and the network's lock second; asking for the mutex while holding this lock could deadlock.
    orv_sim_net_unlock();

    orv_mutex_lock(&global->mutex);
    orv_sim_net_lock();
    // The time is read afresh, as more data may have arrived while neither lock was held. Nothing
    // waits after this point, so the value left in next is not used.
    orv_uint64_t t = orv_sim_now_ns(), next = 0;
    orv_uint32_t ready = 0;
    /* The events of every armed slot at t, from the same poller. */
    poller = orv_sim_net_poller_of_locked(fs->kick_pipe[0]);
    const orv_uint32_t n_slots = n_descriptors < fs->n_alloc ? n_descriptors : fs->n_alloc;
    (void)orv_sim_net_poller_any_locked(poller, fs->armed, n_slots, always, t, &next);
    if (poller != nullptr)
        ready = orv_sim_net_poller_revents_locked(poller, fs->fdset, fs->armed, n_slots, always);
    // Runs only when the set has no poller, and then works out the same events slot by slot.
    for (orv_uint32_t s = 0; poller == nullptr && s < n_slots; s++) {
        orv_sock_fdset_elem_t *pe = &fs->fdset[s];
        pe->revents = 0;
        /* A slot emptied or given to another descriptor since the wait
         * began reports nothing. */
        if (pe->fd < 0 || pe->fd != fs->armed[s].fd)
            continue;
        // Masked with the events wanted now, not those armed when the wait began, so interest
        // dropped meanwhile is not reported.
        pe->revents = (short)(orv_sim_net_ready_locked(pe->fd, t, &next) & (pe->events | always));
        if (pe->revents != 0)
            ready++;
    }
    // The kick is cleared together with its count. Left set, it would make each later wait return
    // at once; cleared without the count, new kicks would be turned down as already pending.
    if ((fs->fdset[0].revents & ORV_SOCK_SYS_EV_READ) && info->kick_select_count != 0) {
        info->kick_select_count--;
        orv_sim_net_kick_set_locked(fs->kick_pipe[0], false);
    }
    orv_sim_net_unlock();
    *num_ready = ready;
    return ORV_OK;
}

// The descriptor number is its own hash.
orv_uint32_t orv_sock_linux_user_hashfunc_sock(void *socket) { return (orv_uint32_t) * (orv_socket_t *)socket; }
orv_uint32_t orv_sock_sys_hashfunc_sock(void *socket) { return orv_sock_linux_user_hashfunc_sock(socket); }
orv_uint64_t orv_sock_linux_user_socket_gen(const orv_socket_t *socket)
{
    return orv_sock_generic_socket_gen(socket);
}

namespace {

orv_bool_t orv_sim_sock_wait_for(orv_socket_t socket, short events, orv_uint32_t timeout_us)
{
    // An error or hang-up also ends the wait with true, so a true result promises only that the
    // next call won't find the socket idle.
    const short want = events | ORV_SOCK_SYS_EV_ERROR | ORV_SOCK_SYS_EV_HUP;
    // Widened before multiplying: 5,000,000 microseconds times 1000 is 5,000,000,000, which does
    // not fit in 32 bits.
    const orv_uint64_t deadline = orv_sim_now_ns() + (orv_uint64_t)timeout_us * 1000;
    bool ready = false;
    orv_sim_net_lock();
    for (;;) {
        orv_uint64_t t = orv_sim_now_ns(), next = deadline;
        if (orv_sim_net_ready_locked((int)socket, t, &next) & want) {
            ready = true;
            break;
        }
        if (t >= deadline)
            break;
        orv_sim_net_wait_locked(next);
    }
    orv_sim_net_unlock();
    return ready ? ORV_TRUE : ORV_FALSE;
}

} // namespace

orv_bool_t orv_sock_linux_user_wait_readable(orv_socket_t socket, orv_uint32_t timeout_us)
{
    return orv_sim_sock_wait_for(socket, ORV_SOCK_SYS_EV_READ, timeout_us);
}

orv_uint32_t orv_sock_linux_user_wait_readable_any(const orv_socket_t *socks, orv_uint32_t n, orv_uint32_t timeout_us)
{
    const short want = ORV_SOCK_SYS_EV_READ | ORV_SOCK_SYS_EV_ERROR | ORV_SOCK_SYS_EV_HUP;
    const orv_uint64_t deadline = orv_sim_now_ns() + (orv_uint64_t)timeout_us * 1000;
    // The result has one bit per socket, so sockets after the first 32 are not looked at.
    n = n > 32 ? 32 : n;
    orv_uint32_t mask = 0;
    orv_sim_net_lock();
    for (;;) {
        orv_uint64_t t = orv_sim_now_ns(), next = deadline;
        // All sockets are examined in each round, so several may be reported together: the first
        // and third ready give 1 + 4 = 5. A result of 0 means the time ran out.
        for (orv_uint32_t i = 0; i < n; i++)
            if (orv_sim_net_ready_locked((int)socks[i], t, &next) & want)
                mask |= 1u << i;
        if (mask != 0 || t >= deadline)
            break;
        orv_sim_net_wait_locked(next);
    }
    orv_sim_net_unlock();
    return mask;
}

/* No tick: a staying worker's waits keep their own timeouts, which the
 * simulated clock serves. */
orv_int32_t orv_sock_linux_user_tick_of_thread(void) { return -1; }
// Refuses the tick, in keeping with the -1 that stands for no tick.
orv_bool_t orv_sock_linux_user_tick_set(orv_int32_t, orv_uint32_t) { return ORV_FALSE; }
void orv_sock_linux_user_tick_poke(orv_int32_t, orv_uint32_t) {}
orv_uint32_t orv_sock_linux_user_wait_readable_ticked(const orv_socket_t *, orv_uint32_t, orv_int32_t,
                                                      orv_uint32_t *ticks)
{
    *ticks = 0;
    return 0;
}
/* Nor reads that wait: a stay is never ticked here. */
void orv_sock_linux_user_note_nonblocking(orv_socket_t, orv_bool_t) {}
orv_bool_t orv_sock_linux_user_never_waits(orv_socket_t) { return ORV_FALSE; }
orv_bool_t orv_sock_linux_user_stay_blocking(orv_socket_t, orv_bool_t, orv_uint32_t) { return ORV_FALSE; }
// Reports an immediate timeout with nothing read and ORV_OK, so the status alone does not show
// that no read took place.
orv_status_t orv_sock_linux_user_read_waiting(orv_socket_t, void *, orv_uint32_t, orv_uint32_t *n,
                                              orv_bool_t *timed_out)
{
    *n = 0;
    *timed_out = ORV_TRUE;
    return ORV_OK;
}
// No thread has an identity to be woken by, which matches the empty orv_sock_linux_user_read_wake.
orv_uint64_t orv_sock_linux_user_thread_self(void) { return 0; }
void orv_sock_linux_user_read_wake(orv_uint64_t) {}

orv_bool_t orv_sock_linux_user_wait_writable(orv_socket_t socket, orv_uint32_t timeout_us)
{
    return orv_sim_sock_wait_for(socket, ORV_SOCK_SYS_EV_WRITE, timeout_us);
}

// A real spin would keep the only running task busy while the one that should send cannot run, so
// the spin time is spent as an ordinary wait.
orv_bool_t orv_sock_linux_user_spin_readable(orv_socket_t socket, orv_uint32_t spin_us)
{
    return orv_sock_linux_user_wait_readable(socket, spin_us);
}

orv_bool_t orv_sock_linux_user_spin_writable(orv_socket_t socket, orv_uint32_t spin_us)
{
    return orv_sock_linux_user_wait_writable(socket, spin_us);
}

// The wait already lets other tasks run, so yielding needs nothing more; write only selects the
// direction.
orv_bool_t orv_sock_linux_user_spin_yielding(orv_socket_t socket, orv_bool_t write, orv_uint32_t spin_us)
{
    return write ? orv_sock_linux_user_wait_writable(socket, spin_us) : orv_sock_linux_user_wait_readable(socket, spin_us);
}

/* Two, so that runs meet both a spin and a wait turned down for it. */
orv_uint32_t orv_sock_linux_user_spinners_max(void) { return 2; }

/* The simulated machine never runs out of processors. */
orv_bool_t orv_sock_linux_user_machine_has_room(void) { return ORV_TRUE; }

/* But its tasks run one at a time: a woken one waits for its waker. */
orv_bool_t orv_sock_linux_user_room_beside(void) { return ORV_FALSE; }
