/*
 * Plain sockets for tests (see orv_test_sock.h). The simulation platform's
 * network is reached through weak references, so these objects link into
 * every build unchanged; they are only called when that platform runs.
 */
#include "tests/support/orv_test_sock.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <random>

#include "net/orv_sock_types.h"
#include "sim/platform/orv_sim_net.h"
#include "sim/platform/orv_sim_platform.h"
#include "tests/support/orv_test_build.h"

// A weak function that is not linked has a null address. on_sim() tests this one alone and takes
// the rest to be linked with it.
__attribute__((weak)) int orv_sim_net_socket(int domain, int type, int *fd);
__attribute__((weak)) int orv_sim_net_close(int fd);
__attribute__((weak)) int orv_sim_net_shutdown_wr(int fd);
__attribute__((weak)) int orv_sim_net_setopt(int fd, unsigned optid, const int *val, size_t n);
__attribute__((weak)) int orv_sim_net_bind(int fd, const struct sockaddr_in *addr);
__attribute__((weak)) int orv_sim_net_listen(int fd, int backlog);
__attribute__((weak)) int orv_sim_net_connect(int fd, const struct sockaddr_in *addr);
__attribute__((weak)) int orv_sim_net_accept(int fd, int *new_fd, struct sockaddr_in *peer);
__attribute__((weak)) int orv_sim_net_name(int fd, bool peer, struct sockaddr_in *addr);
__attribute__((weak)) int orv_sim_net_recv(int fd, const struct iovec *iov, size_t nelem, size_t *got, bool *eof);
__attribute__((weak)) int orv_sim_net_send(int fd, const struct iovec *iov, size_t nelem, size_t *put);
__attribute__((weak)) void orv_sim_net_lock(void);
__attribute__((weak)) void orv_sim_net_unlock(void);
__attribute__((weak)) short orv_sim_net_ready_locked(int fd, std::uint64_t now, std::uint64_t *next);
__attribute__((weak)) void orv_sim_net_wait_locked(std::uint64_t deadline_ns);
__attribute__((weak)) orv_uint64_t orv_sim_now_ns(void);

namespace {

bool on_sim() { return orv_test_platform_is_sim() && orv_sim_net_socket != nullptr; }

/* A result of the simulation's network in system-call form. */
int sys_result(int err, int ok)
{
    // err is an errno value, 0 for success, so a successful call through here also clears errno,
    // which system calls do not do.
    errno = err;
    return err == 0 ? ok : -1;
}

} // namespace

int orv_test_sock_stream(int flags)
{
    if (!on_sim())
        return ::socket(AF_INET, SOCK_STREAM | flags, 0);
    int fd = -1;
    // Called in its own statement because the order in which arguments are evaluated is
    // unspecified: inside sys_result's call, fd could be read while still -1.
    int err = orv_sim_net_socket(AF_INET, SOCK_STREAM | flags, &fd);
    return sys_result(err, fd);
}

int orv_test_sock_bind(int fd, unsigned short port)
{
    sockaddr_in sa = orv_test_sock_loopback(port);
    if (!on_sim())
        return ::bind(fd, (sockaddr *)&sa, sizeof(sa));
    return sys_result(orv_sim_net_bind(fd, &sa), 0);
}

int orv_test_sock_listen(int fd, int backlog)
{
    return on_sim() ? sys_result(orv_sim_net_listen(fd, backlog), 0) : ::listen(fd, backlog);
}

int orv_test_sock_connect(int fd, unsigned short port)
{
    sockaddr_in sa = orv_test_sock_loopback(port);
    if (!on_sim())
        return ::connect(fd, (sockaddr *)&sa, sizeof(sa));
    return sys_result(orv_sim_net_connect(fd, &sa), 0);
}

int orv_test_sock_accept(int fd)
{
    if (!on_sim())
        return ::accept(fd, nullptr, nullptr);
    int new_fd = -1;
    sockaddr_in peer;
    int err = orv_sim_net_accept(fd, &new_fd, &peer);
    return sys_result(err, new_fd);
}

unsigned short orv_test_sock_port(int fd)
{
    sockaddr_in sa = {};
    socklen_t len = sizeof(sa);
    // false asks for the socket's own address rather than its peer's, as getsockname does.
    int rc = on_sim() ? sys_result(orv_sim_net_name(fd, false, &sa), 0) : ::getsockname(fd, (sockaddr *)&sa, &len);
    return rc == 0 ? ntohs(sa.sin_port) : 0;
}

ssize_t orv_test_sock_send(int fd, const void *buf, size_t len)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of killing the test with
    // SIGPIPE.
    if (!on_sim())
        return ::send(fd, buf, len, MSG_NOSIGNAL);
    struct iovec iov = {(void *)buf, len};
    size_t put = 0;
    int err = orv_sim_net_send(fd, &iov, 1, &put);
    // The byte count is returned directly because sys_result carries an int. It may be less than
    // len, so a caller that needs everything sent must check it.
    return err == 0 ? (ssize_t)put : sys_result(err, 0);
}

ssize_t orv_test_sock_recv(int fd, void *buf, size_t len)
{
    if (!on_sim())
        return ::recv(fd, buf, len, 0);
    struct iovec iov = {buf, len};
    size_t got = 0;
    // eof is not passed on: the caller sees only the byte count, where 0 reads as the end of the
    // stream, as with recv.
    bool eof = false;
    int err = orv_sim_net_recv(fd, &iov, 1, &got, &eof);
    return err == 0 ? (ssize_t)got : sys_result(err, 0);
}

int orv_test_sock_wait_readable(int fd, int timeout_ms)
{
    if (!on_sim()) {
        pollfd pfd = {fd, POLLIN, 0};
        return ::poll(&pfd, 1, timeout_ms);
    }
    // The simulation's clock counts nanoseconds: a timeout of 50 ms sets the deadline 50,000,000
    // after now.
    std::uint64_t deadline = orv_sim_now_ns() + (std::uint64_t)timeout_ms * 1000000u;
    // Held over the whole loop: this code does not let go of it between finding the socket not
    // ready and starting to wait.
    orv_sim_net_lock();
    int ready = 0;
    for (;;) {
        // next starts as the deadline and goes to the readiness call by address, which can set
        // another time to wake; each round then reads the clock and tests again.
        std::uint64_t now = orv_sim_now_ns(), next = deadline;
        // Errors and hang-ups count as readable because poll reports them without being asked, so
        // both platforms wake for the same conditions.
        if (orv_sim_net_ready_locked(fd, now, &next) & (POLLIN | POLLERR | POLLHUP)) {
            ready = 1;
            break;
        }
        // Tested after readiness, so a timeout of 0 still looks at the socket once.
        if (now >= deadline)
            break;
        orv_sim_net_wait_locked(next);
    }
    orv_sim_net_unlock();
    return ready;
}

int orv_test_sock_shutdown_write(int fd)
{
    return on_sim() ? sys_result(orv_sim_net_shutdown_wr(fd), 0) : ::shutdown(fd, SHUT_WR);
}

// Only sets the option; the reset itself comes with the later close of fd.
int orv_test_sock_reset_on_close(int fd)
{
    if (on_sim()) {
        const int linger[2] = {1, 0};
        return sys_result(orv_sim_net_setopt(fd, ORV_SOCK_OPT_LINGER, linger, 2), 0);
    }
    struct linger lg = {1, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

int orv_test_sock_close(int fd) { return on_sim() ? sys_result(orv_sim_net_close(fd), 0) : ::close(fd); }

sockaddr_in orv_test_sock_loopback(unsigned short port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

unsigned short orv_test_sock_free_port(void)
{
    /* Below the usual ephemeral range (32768 on). */
    constexpr unsigned short LOW = 20000, HIGH = 32000;
    // Static, so later calls continue the sequence; the process id in the seed helps test
    // processes running side by side to pick different ports.
    static std::mt19937 pick(std::random_device{}() ^ (unsigned)getpid());
    // Both ends are inclusive, hence HIGH - 1: the picks run from 20000 to 31999.
    std::uniform_int_distribution<int> in_range(LOW, HIGH - 1);
    for (int attempt = 0; attempt < 200; attempt++) {
        const unsigned short port = (unsigned short)in_range(pick);
        int fd = orv_test_sock_stream(0);
        if (fd < 0)
            break;
        // The probe binds but never listens or connects, so no connection is left behind to hold
        // the port after the close. Nothing reserves the port once it is returned.
        const bool free = orv_test_sock_bind(fd, port) == 0;
        orv_test_sock_close(fd);
        if (free)
            return port;
    }
    // Reached after 200 taken ports or when no socket could be made. The system picks the port
    // here, so it need not lie below the ephemeral range; 0 means that this failed too.
    int fd = orv_test_sock_stream(0);
    unsigned short port = fd >= 0 && orv_test_sock_bind(fd, 0) == 0 ? orv_test_sock_port(fd) : 0;
    if (fd >= 0)
        orv_test_sock_close(fd);
    return port;
}
