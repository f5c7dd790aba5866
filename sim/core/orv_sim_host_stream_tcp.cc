/*
 * The host's streams on the machine's TCP (see orv_sim_host_stream.h):
 * system sockets, non-blocking, watched edge-triggered by one event thread
 * that reports what came up, and in a quiet spell (100 ms without an
 * edge) the readable level and the state of every watched socket, since a
 * state change has no edge of its own. An edge without the peer's end, a
 * hang-up or an error is reported as such (ORV_SIM_STREAM_EDGE): on an
 * established connection only bytes or room came.
 */
#include "sim/core/orv_sim_host_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Offers stream operations on Linux sockets, where an endpoint is the plain file descriptor and a
// failure comes back as a negative errno. Socket calls run directly in the caller's thread;
// readiness goes from epoll through one thread, started on first need, to a single process-wide
// handler. That thread, the watch calls and the deferred functions share one record, whose sets
// and list change only under its mutex. Callers get the operations through an atomic pointer,
// which can be switched to another table.
constexpr unsigned kEdgeEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
/* Without bytes: a data arrival wakes nobody (its wake-up names only IN);
 * the peer's end (RDHUP) still does. */
constexpr unsigned kQuietEvents = kEdgeEvents & ~EPOLLIN;

// The mutex guards watched, quiet and deferred. epfd and kick are written once, before the event
// thread exists, and then only read. quiet stays a subset of watched: only a watched endpoint is
// put in, and unwatching removes it from both.
struct events_t {
    std::mutex mutex;
    int epfd = -1;
    int kick[2] = {-1, -1};
    std::set<int> watched;
    std::set<int> quiet; /* watched endpoints whose bytes are not reported */
    std::vector<std::pair<void (*)(void *), void *>> deferred;
    std::atomic<orv_sim_stream_handler_t> handler{nullptr};
};

events_t &events()
{
    static auto *e = new events_t; /* made on first use, never destroyed: the thread outlives exit */
    return *e;
}

int sys(int rc) { return rc < 0 ? -errno : rc; }

// Also used on poll's revents, whose bits have the same values as epoll's on Linux. The peer's end
// counts as input because a read then returns at once.
unsigned of_epoll(unsigned ev)
{
    unsigned r = 0;
    if (ev & (EPOLLIN | EPOLLRDHUP))
        r |= ORV_SIM_STREAM_IN;
    if (ev & EPOLLOUT)
        r |= ORV_SIM_STREAM_OUT;
    if (ev & EPOLLHUP)
        r |= ORV_SIM_STREAM_HUP;
    if (ev & EPOLLERR)
        r |= ORV_SIM_STREAM_ERR;
    return r;
}

void kick()
{
    char c = 1;
    if (write(events().kick[1], &c, 1) < 0) {
        /* full: a wake-up is pending anyway */
    }
}

void event_loop()
{
    events_t &e = events();
    for (;;) {
        struct epoll_event evs[64];
        int n = epoll_wait(e.epfd, evs, 64, 100);
        std::vector<std::pair<int, unsigned>> reports;
        std::vector<std::pair<void (*)(void *), void *>> deferred;
        {
            std::lock_guard<std::mutex> g(e.mutex);
            if (n == 0) {
                for (int fd : e.watched) {
                    struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
                    // A socket with nothing to tell is reported with 0, so the handler still gets
                    // a turn to look at its state.
                    reports.emplace_back(fd, poll(&p, 1, 0) == 1 ? of_epoll((unsigned)p.revents) : 0u);
                }
            }
            for (int i = 0; i < n; i++) {
                if (evs[i].data.fd == e.kick[0]) {
                    char buf[64];
                    // The pipe is watched level-triggered, so a byte left behind would wake the
                    // loop again at once.
                    while (read(e.kick[0], buf, sizeof(buf)) > 0) {
                    }
                    continue;
                }
                int fd = evs[i].data.fd;
                unsigned ev = of_epoll(evs[i].events);
                // EPOLLIN | EPOLLOUT becomes IN | OUT | EDGE; EPOLLIN | EPOLLRDHUP becomes IN
                // alone.
                if (!(evs[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                    ev |= ORV_SIM_STREAM_EDGE;
                // The event may have been collected before tcp_unwatch took the endpoint out; it
                // is dropped here.
                if (e.watched.count(fd) != 0)
                    reports.emplace_back(fd, ev);
            }
            deferred.swap(e.deferred);
        }
        // The mutex is free from here on, because handlers and deferred functions may call back
        // into functions that lock it. A function deferred by one of them waits for the next pass.
        orv_sim_stream_handler_t handler = e.handler.load();
        for (auto &r : reports)
            if (handler != nullptr)
                handler(r.first, r.second);
        for (auto &d : deferred)
            d.first(d.second);
    }
}

// Concurrent first callers wait in call_once until the setup is done, so epfd and the pipe are
// valid on return.
void start_events()
{
    static std::once_flag once;
    std::call_once(once, [] {
        events_t &e = events();
        e.epfd = epoll_create1(EPOLL_CLOEXEC);
        if (e.epfd < 0 || pipe2(e.kick, O_CLOEXEC | O_NONBLOCK) != 0)
            abort();
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = e.kick[0];
        epoll_ctl(e.epfd, EPOLL_CTL_ADD, e.kick[0], &ev);
        std::thread(event_loop).detach();
    });
}

int tcp_open(int family, int type, int protocol, int *ep)
{
    int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return -errno;
    *ep = fd;
    return 0;
}

void tcp_unwatch(int ep)
{
    events_t &e = events();
    std::lock_guard<std::mutex> g(e.mutex);
    e.quiet.erase(ep);
    if (e.watched.erase(ep) != 0)
        epoll_ctl(e.epfd, EPOLL_CTL_DEL, ep, nullptr);
}

int tcp_close(int ep)
{
    // This comes before the close, because a freed number can go to a new socket at once, and a
    // late unwatch would remove that one.
    tcp_unwatch(ep);
    return sys(::close(ep));
}

int tcp_bind(int ep, const struct sockaddr *addr, int len) { return sys(::bind(ep, addr, (socklen_t)len)); }
int tcp_listen(int ep, int backlog) { return sys(::listen(ep, backlog)); }

int tcp_connect(int ep, const struct sockaddr *addr, int len, bool wait)
{
    int fl = fcntl(ep, F_GETFL);
    if (wait)
        fcntl(ep, F_SETFL, fl & ~O_NONBLOCK);
    // The result is turned into -errno before the mode is put back, since fcntl could overwrite
    // errno.
    int rc = sys(::connect(ep, addr, (socklen_t)len));
    if (wait)
        fcntl(ep, F_SETFL, fl | O_NONBLOCK);
    return rc;
}

int tcp_accept(int ep, int *new_ep)
{
    int fd = accept4(ep, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return -errno;
    *new_ep = fd;
    return 0;
}

// Returns the ready bits, 0 once the deadline has passed, or a negative errno. The deadline is on
// the steady clock, and 0 means none.
int tcp_wait(int ep, unsigned want, uint64_t deadline_ns)
{
    short pev = (short)(((want & ORV_SIM_STREAM_IN) ? POLLIN | POLLRDHUP : 0) |
                        ((want & ORV_SIM_STREAM_OUT) ? POLLOUT : 0));
    for (;;) {
        int timeout = -1;
        if (deadline_ns != 0) {
            uint64_t now = (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
            if (now >= deadline_ns)
                return 0;
            // Rounded up, so 1 ns left waits 1 ms instead of spinning with a timeout of 0. With
            // the cap, a 2.5 s wait runs as about 1000, 1000 and 500 ms, the clock read anew each
            // round.
            timeout = (int)std::min<uint64_t>((deadline_ns - now + 999999) / 1000000, 1000);
        }
        struct pollfd p = {ep, pev, 0};
        int n = poll(&p, 1, timeout);
        if (n < 0 && errno != EINTR)
            return -errno;
        if (n == 1) {
            unsigned got = of_epoll((unsigned)p.revents) & (want | ORV_SIM_STREAM_HUP | ORV_SIM_STREAM_ERR);
            // POLLNVAL maps to no stream bit, so without this test a closed descriptor would keep
            // the loop spinning.
            if (p.revents & POLLNVAL)
                return -EBADF;
            if (got != 0)
                return (int)got;
        }
    }
}

int tcp_getname(int ep, bool peer, struct sockaddr *addr, int *len)
{
    socklen_t l = (socklen_t)*len;
    int rc = peer ? getpeername(ep, addr, &l) : getsockname(ep, addr, &l);
    *len = (int)l;
    return sys(rc);
}

int tcp_shutdown(int ep, int how) { return sys(::shutdown(ep, how)); }

int tcp_setopt(int ep, int level, int optname, const void *val, int len)
{
    return sys(setsockopt(ep, level, optname, val, (socklen_t)len));
}

int tcp_getopt(int ep, int level, int optname, void *val, int *len)
{
    socklen_t l = (socklen_t)*len;
    int rc = getsockopt(ep, level, optname, val, &l);
    *len = (int)l;
    return sys(rc);
}

long tcp_recv(int ep, struct msghdr *msg, int flags)
{
    ssize_t n = recvmsg(ep, msg, flags | MSG_DONTWAIT);
    return n < 0 ? -errno : n;
}

long tcp_send(int ep, const struct msghdr *msg, int flags)
{
    // Sending on a broken connection gives -EPIPE here instead of raising SIGPIPE, which by
    // default ends the process.
    ssize_t n = sendmsg(ep, msg, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    return n < 0 ? -errno : n;
}

int tcp_state(int ep, orv_sim_stream_state_t *st)
{
    *st = {};
    struct tcp_info ti;
    socklen_t len = sizeof(ti);
    if (getsockopt(ep, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
        return -errno;
    st->tcp_state = ti.tcpi_state;
    int v = 0;
    len = sizeof(v);
    // Reading SO_ERROR also clears it, so an error shows in one snapshot and is gone from the
    // next.
    if (getsockopt(ep, SOL_SOCKET, SO_ERROR, &v, &len) == 0)
        st->error = v;
    if (ioctl(ep, SIOCOUTQ, &v) == 0)
        st->unsent = v;
    len = sizeof(v);
    if (getsockopt(ep, SOL_SOCKET, SO_SNDBUF, &v, &len) == 0)
        st->sndbuf = v;
    if (ti.tcpi_state != TCP_LISTEN && ioctl(ep, FIONREAD, &v) == 0)
        st->readable = v;
    struct pollfd p = {ep, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1) {
        st->peer_closed = ti.tcpi_state != TCP_LISTEN && (p.revents & POLLRDHUP) != 0;
        st->acceptable = ti.tcpi_state == TCP_LISTEN && (p.revents & POLLIN) != 0;
    }
    return 0;
}

/* One poll for the receive side (and the byte count when asked, or once
 * the peer's end is in, when a poll cannot tell bytes from the end); two
 * calls for the send side; the byte count alone one call. */
int tcp_state_of(int ep, orv_sim_stream_state_t *st, unsigned parts)
{
    *st = {};
    st->tcp_state = -1;
    if (parts == ORV_SIM_STREAM_STATE_COUNT) {
        int v = 0;
        if (ioctl(ep, FIONREAD, &v) != 0)
            return -errno;
        st->readable = v;
        return 0;
    }
    if (parts & ORV_SIM_STREAM_STATE_RECV) {
        struct pollfd p = {ep, POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 0) < 0)
            return -errno;
        if (p.revents & POLLNVAL)
            return -EBADF;
        const bool in = (p.revents & POLLIN) != 0;
        st->peer_closed = (p.revents & POLLRDHUP) != 0; /* never on a listener */
        st->acceptable = in;                            /* looked at on a listener only */
        // 1 means some bytes, until FIONREAD gives the count. The peer's end raises POLLIN too, so
        // a count of 0 then means only the end is left.
        st->readable = in ? 1 : 0;
        int v = 0;
        if (in && (st->peer_closed || (parts & ORV_SIM_STREAM_STATE_COUNT)) && ioctl(ep, FIONREAD, &v) == 0)
            st->readable = v;
        socklen_t len = sizeof(v);
        if ((p.revents & POLLERR) && getsockopt(ep, SOL_SOCKET, SO_ERROR, &v, &len) == 0)
            st->error = v;
    }
    if (parts & ORV_SIM_STREAM_STATE_SEND) {
        int v = 0;
        if (ioctl(ep, SIOCOUTQ, &v) != 0)
            return -errno;
        st->unsent = v;
        socklen_t len = sizeof(v);
        if (getsockopt(ep, SOL_SOCKET, SO_SNDBUF, &v, &len) == 0)
            st->sndbuf = v;
    }
    return 0;
}

// The loop loads the handler once a pass, so a pass under way may still call the old one after
// this returns.
void tcp_set_handler(orv_sim_stream_handler_t handler) { events().handler = handler; }

void tcp_watch(int ep)
{
    start_events();
    events_t &e = events();
    std::lock_guard<std::mutex> g(e.mutex);
    e.watched.insert(ep);
    e.quiet.erase(ep);
    struct epoll_event ev = {};
    ev.events = kEdgeEvents;
    ev.data.fd = ep;
    epoll_ctl(e.epfd, EPOLL_CTL_ADD, ep, &ev);
}

// Setting the same mask again makes epoll check the socket anew, so a condition in the mask that
// still holds gives a fresh edge.
void tcp_rearm(int ep)
{
    events_t &e = events();
    std::lock_guard<std::mutex> g(e.mutex);
    if (e.watched.count(ep) == 0)
        return;
    struct epoll_event ev = {};
    ev.events = e.quiet.count(ep) != 0 ? kQuietEvents : kEdgeEvents;
    ev.data.fd = ep;
    epoll_ctl(e.epfd, EPOLL_CTL_MOD, ep, &ev);
}

/* A modification looks at the endpoint again: bytes there now are
 * reported once they are watched. */
void tcp_watch_bytes(int ep, bool on)
{
    events_t &e = events();
    std::lock_guard<std::mutex> g(e.mutex);
    // Nothing to do when the mode is already as asked; a needless modification would queue another
    // event for a ready socket.
    if (e.watched.count(ep) == 0 || (e.quiet.count(ep) == 0) == on)
        return;
    if (on)
        e.quiet.erase(ep);
    else
        e.quiet.insert(ep);
    struct epoll_event ev = {};
    ev.events = on ? kEdgeEvents : kQuietEvents;
    ev.data.fd = ep;
    epoll_ctl(e.epfd, EPOLL_CTL_MOD, ep, &ev);
}

void tcp_defer(void (*fn)(void *), void *arg)
{
    start_events();
    {
        std::lock_guard<std::mutex> g(events().mutex);
        events().deferred.emplace_back(fn, arg);
    }
    kick();
}

/* The peer end, found among the watched sockets by the two addresses,
 * closes with a zero linger (a reset); an unconnected socket takes its
 * number over, so the peer's own endpoint stays valid. */
int tcp_reset_peer(int ep)
{
    struct sockaddr_in me, peer;
    socklen_t l = sizeof(me);
    if (getsockname(ep, (struct sockaddr *)&me, &l) != 0)
        return -errno;
    l = sizeof(peer);
    if (getpeername(ep, (struct sockaddr *)&peer, &l) != 0)
        return -errno;
    events_t &e = events();
    std::lock_guard<std::mutex> g(e.mutex);
    // The mutex is held throughout, so tcp_close, which unwatches first, cannot free a watched
    // number while it is examined.
    for (int fd : e.watched) {
        struct sockaddr_in a, b;
        socklen_t la = sizeof(a), lb = sizeof(b);
        if (getsockname(fd, (struct sockaddr *)&a, &la) != 0 || getpeername(fd, (struct sockaddr *)&b, &lb) != 0)
            continue;
        // The peer's socket has the ports mirrored: for an ep going from 40000 to 80, it is the
        // one on 80 whose peer is 40000.
        if (a.sin_port == peer.sin_port && b.sin_port == me.sin_port) {
            struct linger lg = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
            int dummy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // dup2 closes the old socket and refills its number in one step, so no other thread
            // can be given the number in between. The number stays in watched.
            dup2(dummy, fd);
            ::close(dummy);
            return 0;
        }
    }
    return -ENOTCONN;
}

// Returns how many interfaces were found, at most 64, which can exceed max; only the first max
// entries are written.
int tcp_interfaces(orv_sim_stream_if_t *out, int max)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    struct ifreq reqs[64];
    struct ifconf ifc;
    ifc.ifc_len = sizeof(reqs);
    ifc.ifc_req = reqs;
    int n = 0;
    if (::ioctl(fd, SIOCGIFCONF, &ifc) == 0) {
        n = (int)((size_t)ifc.ifc_len / sizeof(struct ifreq));
        for (int i = 0; i < n && i < max; i++) {
            // A copy, because flags and address share a union in struct ifreq and the flags query
            // would overwrite the listed address.
            struct ifreq flags = reqs[i];
            struct sockaddr_in sin;
            memcpy(&sin, &reqs[i].ifr_addr, sizeof(sin));
            memset(&out[i], 0, sizeof(out[i]));
            memcpy(out[i].name, reqs[i].ifr_name, std::min(sizeof(out[i].name) - 1, sizeof(reqs[i].ifr_name)));
            out[i].family = reqs[i].ifr_addr.sa_family;
            out[i].addr = sin.sin_addr.s_addr;
            out[i].up = ::ioctl(fd, SIOCGIFFLAGS, &flags) == 0 && (flags.ifr_flags & IFF_UP) != 0;
        }
    }
    ::close(fd);
    return n;
}

std::atomic<const orv_sim_host_stream_ops_t *> current_streams{&orv_sim_host_streams_tcp};

} // namespace

// Filled by position, so the order must match the fields of orv_sim_host_stream_ops_t.
const orv_sim_host_stream_ops_t orv_sim_host_streams_tcp = {
    "tcp",
    true,
    tcp_open,
    tcp_close,
    tcp_bind,
    tcp_listen,
    tcp_connect,
    tcp_accept,
    tcp_wait,
    tcp_getname,
    tcp_shutdown,
    tcp_setopt,
    tcp_getopt,
    tcp_recv,
    tcp_send,
    tcp_state,
    tcp_set_handler,
    tcp_watch,
    tcp_rearm,
    tcp_unwatch,
    tcp_defer,
    tcp_reset_peer,
    tcp_interfaces,
    tcp_state_of,
    tcp_watch_bytes,
};

const orv_sim_host_stream_ops_t *orv_sim_host_streams(void) { return current_streams.load(std::memory_order_acquire); }

// Keeps the pointer, not a copy, so the table must outlive its use. The release store makes its
// contents visible to a reader that loads the new pointer.
void orv_sim_host_streams_set(const orv_sim_host_stream_ops_t *ops)
{
    current_streams.store(ops, std::memory_order_release);
}
