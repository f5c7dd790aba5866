/*
 * A staying worker's read that waits (user build). A worker alone on its
 * socket used to poll the socket and its tick, then read: two system
 * calls a message where a plain blocking reader makes one, about a seventh
 * of a loopback round trip on this kind of machine. For the stay the
 * descriptor is switched to blocking and its reads time out after the
 * tick's period (a timer of the socket's own, which no poll sets); the
 * layer's reads and writes of a socket its owner made non-blocking pass
 * "don't wait" on every call, so the switch changes none of them.
 *
 * A thread that wants the worker's attention (a read lock wanted, a socket
 * handed over) ends the read with a signal whose action does nothing; the
 * action restarts every other call it interrupts that can be restarted.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>

#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_trace.h"

namespace {

/* Descriptors past this are never switched. */
constexpr int orv_sock_nb_fd_max = 65536;
std::atomic<orv_uint64_t> orv_sock_nb_fds[orv_sock_nb_fd_max / 64];

void orv_sock_wake_action(int) {}

/* Installed once and left: a wake still on its way at the layer's stop
 * must not meet the signal's default action, which ends the process. A
 * signal some other code already handles is left to it, and stays then
 * never switch. */
bool orv_sock_wake_ready(void)
{
    static const bool ready = [] {
        const int sig = SIGRTMIN + 3;
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            return false;
        struct sigaction act = {};
        act.sa_handler = orv_sock_wake_action;
        act.sa_flags = SA_RESTART;
        sigemptyset(&act.sa_mask);
        return sigaction(sig, &act, nullptr) == 0;
    }();
    return ready;
}

bool orv_sock_set_rcvtimeo(int fd, orv_uint32_t period_us)
{
    struct timeval tv = {(time_t)(period_us / 1000000), (suseconds_t)(period_us % 1000000)};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

bool orv_sock_set_fionbio(int fd, int on) { return ioctl(fd, FIONBIO, &on) == 0; }

} // namespace

void orv_sock_linux_user_note_nonblocking(orv_socket_t socket, orv_bool_t on)
{
    const int fd = (int)socket;
    if (fd < 0 || fd >= orv_sock_nb_fd_max)
        return;
    const orv_uint64_t bit = (orv_uint64_t)1 << (fd & 63);
    if (on)
        orv_sock_nb_fds[fd >> 6].fetch_or(bit, std::memory_order_release);
    else
        orv_sock_nb_fds[fd >> 6].fetch_and(~bit, std::memory_order_release);
}

orv_bool_t orv_sock_linux_user_never_waits(orv_socket_t socket)
{
    const int fd = (int)socket;
    if (fd < 0 || fd >= orv_sock_nb_fd_max)
        return ORV_FALSE;
    return (orv_sock_nb_fds[fd >> 6].load(std::memory_order_acquire) >> (fd & 63)) & 1 ? ORV_TRUE : ORV_FALSE;
}

orv_bool_t orv_sock_linux_user_stay_blocking(orv_socket_t socket, orv_bool_t on, orv_uint32_t period_us)
{
    const int fd = (int)socket;
    if (!on) {
        /* The owner's mode: non-blocking while its note says so. The owner
         * may switch the mode meanwhile (orv_sock_sys_setsockopt turns the
         * note off before the descriptor blocks), so the note is read again
         * after each switch until it stays what was set. */
        while (orv_sock_linux_user_never_waits(socket)) {
            (void)orv_sock_set_fionbio(fd, 1);
            if (orv_sock_linux_user_never_waits(socket))
                break;
            (void)orv_sock_set_fionbio(fd, 0);
        }
        return orv_sock_set_rcvtimeo(fd, 0) ? ORV_TRUE : ORV_FALSE;
    }
    if (!orv_sock_linux_user_never_waits(socket) || !orv_sock_wake_ready() || !orv_sock_set_rcvtimeo(fd, period_us))
        return ORV_FALSE;
    if (!orv_sock_set_fionbio(fd, 0)) {
        (void)orv_sock_set_rcvtimeo(fd, 0);
        return ORV_FALSE;
    }
    return ORV_TRUE;
}

orv_status_t orv_sock_linux_user_read_waiting(orv_socket_t socket, void *buf, orv_uint32_t len, orv_uint32_t *n,
                                              orv_bool_t *timed_out)
{
    *n = 0;
    *timed_out = ORV_FALSE;
    const ssize_t ret = recv((int)socket, buf, len, 0);
    if (ret == 0)
        return ORV_E_SOCK_CONN_RESET;
    if (ret > 0) {
        *n = (orv_uint32_t)ret;
        orv_sock_trace_event(ORV_SOCK_EV_RW, socket, 1, *n);
        return ORV_OK;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        *timed_out = ORV_TRUE;
    else if (errno != EINTR)
        return orv_sock_err_linux_user_to_orv(errno);
    return ORV_OK;
}

orv_uint64_t orv_sock_linux_user_thread_self(void) { return (orv_uint64_t)pthread_self(); }

void orv_sock_linux_user_read_wake(orv_uint64_t thread) { (void)pthread_kill((pthread_t)thread, SIGRTMIN + 3); }
