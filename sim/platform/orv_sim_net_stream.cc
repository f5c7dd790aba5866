/*
 * The host's streams on the in-memory network (see orv_sim_host_stream.h
 * and orv_sim_net.h), for the kernel stand-in in the simulation: endpoints
 * are the network's sockets, made non-blocking; one host task ("streams")
 * watches them and reports what came up since it last looked.
 *
 * Invariants (under the network's lock): every watched endpoint keeps what
 * was last reported of it (events, arrivals, unsent bytes, TCP state); a
 * report goes out when an event rose, something new arrived (IN), room
 * came back (OUT: fewer unsent bytes), the TCP state moved, or a re-arm
 * asked for it; after a quiet spell of 100 ms every watched endpoint's
 * readable level is reported. Watched endpoints are scanned in number
 * order, so reports come in one order on every run of a seed.
 */
#include "sim/core/orv_sim_host_stream.h"

#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "net/orv_sock_types.h"
#include "sim/platform/orv_sim_net.h"
#include "sim/platform/orv_sim_platform.h"

namespace {

constexpr std::uint64_t kNever = UINT64_MAX;
/* A quiet spell: after this long without a report, every watched
 * endpoint's readable level and state are reported (as the TCP streams
 * do), so a report that came before the handler's hooks were in place is
 * not lost for good. */
constexpr std::uint64_t kQuietNs = 100000000;

struct seen_t {
    short events = 0;
    std::uint64_t arrived = 0;
    size_t unsent = 0;
    int tcp_state = 0;
    bool rearm = true;
    std::uint64_t version = 0; /* of the status these came from */
};

struct option_key {
    int ep, level, name;
    bool operator<(const option_key &o) const
    {
        return ep != o.ep ? ep < o.ep : level != o.level ? level < o.level : name < o.name;
    }
};

/* All under the network's lock. */
struct streams_t {
    std::map<int, seen_t> watched;
    /* The watched endpoints as a poller's set (orv_sim_net.h), in the
     * map's order, made again when the map's keys change; the task looks
     * at those the poller polled again, and at those re-armed or watched
     * anew (pending): every other one would give ORV_SIM_NET_SAME. */
    bool set_moved = true;
    std::vector<struct pollfd> set;
    std::vector<std::map<int, seen_t>::iterator> set_entry;
    std::vector<int> pending;
    orv_sim_net_poller_t *poller = nullptr;
    std::vector<std::pair<void (*)(void *), void *>> deferred;
    std::map<option_key, std::vector<unsigned char>> options;
    orv_sim_stream_handler_t handler = nullptr;
    bool task_started = false;
};

streams_t &streams()
{
    static auto *s = new streams_t; /* made on first use, never destroyed: the task outlives exit */
    return *s;
}

struct hold {
    hold() { orv_sim_net_lock(); }
    ~hold() { orv_sim_net_unlock(); }
};

int neg(int err) { return -err; }

/* A re-arm reports bytes still unread, a connection still waiting and
 * send room; an end of stream, a reset or an error only once, when they
 * arrive (reported again at every re-arm, a reader that re-arms after
 * reading the end would be called without end, and in the simulation
 * time would stand still). */
unsigned reported(const orv_sim_net_status_t &st, const seen_t &w)
{
    unsigned ev = 0;
    const bool pending = st.readable > 0 || (st.tcp_state == TCP_LISTEN && (st.events & POLLIN));
    if ((st.events & POLLIN) && (!(w.events & POLLIN) || st.arrived != w.arrived || (w.rearm && pending)))
        ev |= ORV_SIM_STREAM_IN;
    if ((st.events & POLLOUT) && (w.rearm || !(w.events & POLLOUT) || st.unsent < w.unsent))
        ev |= ORV_SIM_STREAM_OUT;
    if ((st.events & POLLHUP) && !(w.events & POLLHUP))
        ev |= ORV_SIM_STREAM_HUP;
    if ((st.events & POLLERR) && !(w.events & POLLERR))
        ev |= ORV_SIM_STREAM_ERR;
    return ev;
}

void streams_task(void *)
{
    streams_t &s = streams();
    std::vector<std::pair<int, unsigned>> reports;
    std::vector<std::pair<void (*)(void *), void *>> deferred;
    std::vector<std::uint32_t> looked;
    orv_sim_net_lock();
    s.poller = orv_sim_net_poller_open_locked();
    std::uint64_t quiet_at = orv_sim_now_ns() + kQuietNs;
    for (;;) {
        const std::uint64_t t = orv_sim_now_ns();
        std::uint64_t next = kNever;
        reports.clear();
        if (s.set_moved) {
            s.set_moved = false;
            s.set.clear();
            s.set_entry.clear();
            for (auto it = s.watched.begin(); it != s.watched.end(); ++it) {
                s.set.push_back({it->first, 0, 0});
                s.set_entry.push_back(it);
            }
        }
        /* Every one's next change, and which may have moved. */
        looked.clear();
        (void)orv_sim_net_poller_any_locked(s.poller, s.set.data(), s.set.size(), 0, t, &next, &looked);
        for (int fd : s.pending) {
            auto at = std::lower_bound(s.set.begin(), s.set.end(), fd,
                                       [](const struct pollfd &a, int b) { return a.fd < b; });
            if (at != s.set.end() && at->fd == fd)
                looked.push_back((std::uint32_t)(at - s.set.begin()));
        }
        s.pending.clear();
        std::sort(looked.begin(), looked.end());
        looked.erase(std::unique(looked.begin(), looked.end()), looked.end());
        for (std::uint32_t k : looked) {
            auto &entry = *s.set_entry[k];
            orv_sim_net_status_t st;
            seen_t &w = entry.second;
            /* The status w was taken from, with no re-arm since: nothing
             * to report, and w stays. */
            std::uint64_t version = w.rearm ? 0 : w.version;
            if (orv_sim_net_status_since_locked(entry.first, t, &st, &next, &version) != 0)
                continue;
            unsigned ev = reported(st, w);
            bool moved = st.tcp_state != w.tcp_state;
            w = {st.events, st.arrived, st.unsent, st.tcp_state, false, version};
            if (ev != 0 || moved)
                reports.emplace_back(entry.first, ev);
        }
        deferred.clear();
        deferred.swap(s.deferred);
        if (reports.empty() && deferred.empty()) {
            if (s.watched.empty() || t < quiet_at) {
                if (!s.watched.empty())
                    next = std::min(next, quiet_at);
                orv_sim_net_wait_locked(next == kNever ? 0 : next);
                continue;
            }
            for (auto &entry : s.watched) {
                orv_sim_net_status_t st;
                if (orv_sim_net_status_locked(entry.first, t, &st, &next) == 0)
                    reports.emplace_back(entry.first, (st.events & POLLIN) ? ORV_SIM_STREAM_IN : 0u);
            }
        }
        quiet_at = t + kQuietNs;
        orv_sim_stream_handler_t handler = s.handler;
        orv_sim_net_unlock();
        for (auto &r : reports)
            if (handler != nullptr)
                handler(r.first, r.second);
        for (auto &d : deferred)
            d.first(d.second);
        orv_sim_net_lock();
    }
}

/* Lock held: starts the task on the first watch or deferral. */
void start_task_locked()
{
    streams_t &s = streams();
    if (s.task_started)
        return;
    s.task_started = true;
    orv_sim_host_task_t *task = orv_sim_h()->task_start(streams_task, nullptr, "streams", 0);
    if (task == nullptr)
        orv_sim_platform_fault("the streams' task did not start", ORV_FILE_LINE);
    orv_sim_h()->task_detach(task);
}

int mem_open(int family, int type, int, int *ep)
{
    if (int err = orv_sim_net_socket(family, type | SOCK_NONBLOCK, ep))
        return neg(err);
    return 0;
}

void mem_unwatch(int ep)
{
    hold h;
    streams().watched.erase(ep);
    streams().set_moved = true;
}

int mem_close(int ep)
{
    {
        hold h;
        streams_t &s = streams();
        s.watched.erase(ep);
        s.set_moved = true;
        s.options.erase(s.options.lower_bound({ep, INT32_MIN, INT32_MIN}),
                        s.options.lower_bound({ep + 1, INT32_MIN, INT32_MIN}));
    }
    return neg(orv_sim_net_close(ep));
}

int mem_bind(int ep, const struct sockaddr *addr, int len)
{
    if (addr->sa_family != AF_INET || len < (int)sizeof(sockaddr_in))
        return -EAFNOSUPPORT;
    return neg(orv_sim_net_bind(ep, (const sockaddr_in *)addr));
}

int mem_listen(int ep, int backlog) { return neg(orv_sim_net_listen(ep, backlog)); }

int mem_connect(int ep, const struct sockaddr *addr, int len, bool wait)
{
    if (addr->sa_family != AF_INET || len < (int)sizeof(sockaddr_in))
        return -EAFNOSUPPORT;
    if (wait)
        orv_sim_net_set_nonblock(ep, false);
    int err = orv_sim_net_connect(ep, (const sockaddr_in *)addr);
    if (wait)
        orv_sim_net_set_nonblock(ep, true);
    return neg(err);
}

int mem_accept(int ep, int *new_ep)
{
    if (int err = orv_sim_net_accept(ep, new_ep, nullptr))
        return neg(err);
    orv_sim_net_set_nonblock(*new_ep, true);
    return 0;
}

int mem_wait(int ep, unsigned want, std::uint64_t deadline_ns)
{
    hold h;
    for (;;) {
        const std::uint64_t t = orv_sim_now_ns();
        std::uint64_t next = deadline_ns != 0 ? deadline_ns : kNever;
        orv_sim_net_status_t st;
        if (int err = orv_sim_net_status_locked(ep, t, &st, &next))
            return neg(err);
        unsigned got = reported(st, seen_t{}) & (want | ORV_SIM_STREAM_HUP | ORV_SIM_STREAM_ERR);
        if (got != 0)
            return (int)got;
        if (deadline_ns != 0 && t >= deadline_ns)
            return 0;
        orv_sim_net_wait_locked(next == kNever ? 0 : next);
    }
}

int mem_getname(int ep, bool peer, struct sockaddr *addr, int *len)
{
    sockaddr_in sin;
    if (int err = orv_sim_net_name(ep, peer, &sin))
        return neg(err);
    memcpy(addr, &sin, std::min((size_t)*len, sizeof(sin)));
    *len = (int)sizeof(sin);
    return 0;
}

int mem_shutdown(int ep, int how) { return how == SHUT_RD ? 0 : neg(orv_sim_net_shutdown_wr(ep)); }

/* Options are kept as they were set; the send buffer and lingering also
 * change what the network does. */
int mem_setopt(int ep, int level, int optname, const void *val, int len)
{
    if (len < 0 || len > 64)
        return -EINVAL;
    {
        hold h;
        const unsigned char *b = (const unsigned char *)val;
        streams().options[{ep, level, optname}].assign(b, b + len);
    }
    if (level == SOL_SOCKET && optname == SO_SNDBUF && len >= (int)sizeof(int)) {
        int v;
        memcpy(&v, val, sizeof(v));
        return neg(orv_sim_net_setopt(ep, ORV_SOCK_OPT_SNDBUF, &v, 1));
    }
    if (level == SOL_SOCKET && optname == SO_LINGER && len >= (int)sizeof(struct linger)) {
        struct linger lg;
        memcpy(&lg, val, sizeof(lg));
        int words[2] = {lg.l_onoff, lg.l_linger};
        return neg(orv_sim_net_setopt(ep, ORV_SOCK_OPT_LINGER, words, 2));
    }
    return 0;
}

int mem_getopt(int ep, int level, int optname, void *val, int *len)
{
    if (*len < 0)
        return -EINVAL;
    if (level == SOL_SOCKET && optname == SO_ERROR) {
        int v = orv_sim_net_conn_error(ep, false);
        int n = std::min(*len, (int)sizeof(v));
        memcpy(val, &v, (size_t)n);
        *len = n;
        return 0;
    }
    hold h;
    auto it = streams().options.find({ep, level, optname});
    memset(val, 0, (size_t)*len);
    if (it != streams().options.end()) {
        int n = std::min(*len, (int)it->second.size());
        memcpy(val, it->second.data(), (size_t)n);
        *len = n;
    } else {
        *len = std::min(*len, (int)sizeof(int));
    }
    return 0;
}

long mem_recv(int ep, struct msghdr *msg, int)
{
    size_t got = 0;
    bool eof = false;
    if (int err = orv_sim_net_recv(ep, msg->msg_iov, msg->msg_iovlen, &got, &eof))
        return neg(err);
    return (long)got;
}

long mem_send(int ep, const struct msghdr *msg, int)
{
    size_t put = 0;
    if (int err = orv_sim_net_send(ep, msg->msg_iov, msg->msg_iovlen, &put))
        return neg(err);
    return (long)put;
}

int mem_state(int ep, orv_sim_stream_state_t *out)
{
    orv_sim_net_status_t st;
    {
        hold h;
        std::uint64_t next = kNever;
        if (int err = orv_sim_net_status_locked(ep, orv_sim_now_ns(), &st, &next))
            return neg(err);
    }
    *out = {};
    out->tcp_state = st.tcp_state;
    out->error = orv_sim_net_conn_error(ep, false);
    out->unsent = (int)st.unsent;
    out->sndbuf = (int)st.sndbuf;
    out->readable = (int)std::min<size_t>(st.readable, INT32_MAX);
    out->peer_closed = st.peer_closed;
    out->acceptable = st.tcp_state == TCP_LISTEN && (st.events & POLLIN) != 0;
    return 0;
}

void mem_set_handler(orv_sim_stream_handler_t handler)
{
    hold h;
    streams().handler = handler;
}

void mem_watch(int ep)
{
    hold h;
    /* A fresh socket polls writable and hung up; the kernel calls no hook
     * for that, so it is taken as already seen. */
    seen_t seen;
    orv_sim_net_status_t st;
    std::uint64_t next = kNever;
    if (orv_sim_net_status_locked(ep, orv_sim_now_ns(), &st, &next) == 0 && st.tcp_state == TCP_CLOSE &&
        st.arrived == 0 && !st.peer_closed)
        seen = {st.events, 0, st.unsent, st.tcp_state, false};
    streams().watched[ep] = seen;
    streams().set_moved = true;
    streams().pending.push_back(ep);
    start_task_locked();
    orv_sim_net_wake_locked();
}

void mem_rearm(int ep)
{
    hold h;
    auto it = streams().watched.find(ep);
    if (it == streams().watched.end())
        return;
    it->second.rearm = true;
    streams().pending.push_back(ep);
    orv_sim_net_wake_locked();
}

void mem_defer(void (*fn)(void *), void *arg)
{
    hold h;
    streams().deferred.emplace_back(fn, arg);
    start_task_locked();
    orv_sim_net_wake_locked();
}

int mem_reset_peer(int ep) { return neg(orv_sim_net_reset_peer(ep)); }

/* The network has one interface: loopback. */
int mem_interfaces(orv_sim_stream_if_t *out, int max)
{
    if (max > 0) {
        out[0] = {};
        memcpy(out[0].name, "lo", 3);
        out[0].family = AF_INET;
        out[0].addr = htonl(INADDR_LOOPBACK);
        out[0].up = true;
    }
    return 1;
}

} // namespace

const orv_sim_host_stream_ops_t orv_sim_net_streams = {
    "memory",
    false,
    mem_open,
    mem_close,
    mem_bind,
    mem_listen,
    mem_connect,
    mem_accept,
    mem_wait,
    mem_getname,
    mem_shutdown,
    mem_setopt,
    mem_getopt,
    mem_recv,
    mem_send,
    mem_state,
    mem_set_handler,
    mem_watch,
    mem_rearm,
    mem_unwatch,
    mem_defer,
    mem_reset_peer,
    mem_interfaces,
    nullptr, /* state_of: state costs nothing in memory */
    nullptr, /* watch_bytes: bytes come after a latency, reported by the task */
};
