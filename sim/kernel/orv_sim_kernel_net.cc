/* The kernel stand-in's sockets (see orv_sim_kernel.h): kernel sockets on
 * host sockets with an event thread that runs their hooks, temporary
 * socket descriptors and the interface ioctls. */
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

namespace {

std::mutex sock_mutex;

template <typename T> T &leaked(void)
{
    static auto *v = new T; /* made on first use, never destroyed */
    return *v;
}
template <int> struct failures_t : std::deque<int> {};
std::deque<int> &sock_create_failures(void) { return leaked<failures_t<0>>(); }
std::deque<int> &map_fd_failures(void) { return leaked<failures_t<1>>(); }
std::deque<int> &ioctl_failures(void) { return leaked<failures_t<2>>(); }
struct fd_table_t : std::map<int, struct file *> {};
fd_table_t &fd_table(void) { return leaked<fd_table_t>(); }
struct ports_t : std::set<unsigned> {};
ports_t &ports_in_use(void) { return leaked<ports_t>(); }
struct low_binds_t : std::vector<unsigned> {};
low_binds_t &low_binds(void) { return leaked<low_binds_t>(); }
const std::vector<orv_sim_ifaddr> *scripted_ifs = nullptr;
std::atomic<bool> file_without_ioctl{false};
std::atomic<int> live_socks{0};

int next_failure(std::deque<int> &q)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    if (q.empty())
        return 0;
    int e = q.front();
    q.pop_front();
    return e;
}

void set_failures(std::deque<int> &q, std::initializer_list<int> errors)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    q.assign(errors.begin(), errors.end());
}

/* ---- host socket state ---------------------------------------------------------------- */

/* The host socket's pending error becomes sk_err (a positive errno), where
 * it stays until SO_ERROR reads it, as in the kernel. */
void take_error(struct sock *sk, int fd)
{
    int v = 0;
    socklen_t len = sizeof(v);
    if (sk->sk_err == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &len) == 0 && v != 0)
        sk->sk_err = v;
}

/* Brings the fields the hooks read up to date from the host socket; the
 * TCP state moves only in sync_state, together with its hook. */
void refresh(struct sock *sk)
{
    /* A release or an accept closes the host socket only after taking it
     * from the sock under fd_mutex, so the number is never a newer one's. */
    std::lock_guard<std::mutex> g(sk->fd_mutex);
    int fd = sk->host_fd;
    if (fd < 0)
        return;
    take_error(sk, fd);
    int v = 0;
    if (ioctl(fd, SIOCOUTQ, &v) == 0)
        sk->sk_wmem_queued = v;
    socklen_t len = sizeof(v);
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len) == 0)
        sk->sk_sndbuf = v;
    struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLRDHUP) != 0 && sk->sk_state != TCP_LISTEN) {
        sk->sk_shutdown |= RCV_SHUTDOWN;
        sk->sk_flags |= 1ul << SOCK_DONE;
    }
}

/* ---- loopback peers ---------------------------------------------------------------------- */

/* The socks of the stand-in by their IPv4 connection (local, peer), so
 * that a send finds the receiving sock when both ends are ours. */
struct conn_key_t {
    unsigned long long local, peer;
    bool operator<(const conn_key_t &o) const { return local < o.local || (local == o.local && peer < o.peer); }
};
struct by_conn_t : std::map<conn_key_t, struct sock *> {};
by_conn_t &by_conn(void) { return leaked<by_conn_t>(); }

unsigned long long addr_key(const struct sockaddr_in &sin)
{
    return ((unsigned long long)sin.sin_addr.s_addr << 16) | sin.sin_port;
}

/* Enters sk under its connection to peer (null: the host socket's peer). */
void note_conn(struct sock *sk, const struct sockaddr *peer)
{
    struct sockaddr_in local, remote;
    socklen_t len = sizeof(local);
    if (getsockname(sk->host_fd, (struct sockaddr *)&local, &len) != 0 || local.sin_family != AF_INET)
        return;
    if (peer != nullptr) {
        if (peer->sa_family != AF_INET)
            return;
        memcpy(&remote, peer, sizeof(remote));
    } else {
        len = sizeof(remote);
        if (getpeername(sk->host_fd, (struct sockaddr *)&remote, &len) != 0 || remote.sin_family != AF_INET)
            return;
    }
    std::lock_guard<std::mutex> g(sock_mutex);
    sk->conn_local = addr_key(local);
    sk->conn_peer = addr_key(remote);
    by_conn()[{sk->conn_local, sk->conn_peer}] = sk;
}

/* sock_mutex held. */
void forget_conn(struct sock *sk)
{
    auto it = by_conn().find({sk->conn_local, sk->conn_peer});
    if (it != by_conn().end() && it->second == sk)
        by_conn().erase(it);
    sk->conn_local = sk->conn_peer = 0;
}

/* ---- the event thread ------------------------------------------------------------------ */

struct events_t {
    int epfd = -1;
    std::map<int, struct sock *> by_fd;     /* watched host sockets */
    std::vector<struct sock *> to_destruct; /* released, last reference dropped */
    int kick[2] = {-1, -1};
};
events_t &events(void) { return leaked<events_t>(); }

/* Takes the host socket's TCP state and, when it moved, runs the state
 * hook in softirq context, as the kernel does in the same step. */
void sync_state(struct sock *sk)
{
    std::lock_guard<std::recursive_mutex> g(sk->state_mutex);
    struct tcp_info ti;
    {
        std::lock_guard<std::mutex> f(sk->fd_mutex);
        int fd = sk->host_fd;
        socklen_t len = sizeof(ti);
        if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
            return;
        take_error(sk, fd);
    }
    sk->sk_state = ti.tcpi_state;
    if (sk->sk_state == sk->last_state)
        return;
    sk->last_state = sk->sk_state.load();
    orv_sim_set_preempt_count(preempt_count() + 0x100); /* SOFTIRQ_OFFSET */
    sk->sk_state_change.load()(sk);
    orv_sim_set_preempt_count(preempt_count() - 0x100);
}

void run_hooks(struct sock *sk, unsigned ev)
{
    refresh(sk);
    sync_state(sk);
    orv_sim_set_preempt_count(preempt_count() + 0x100); /* SOFTIRQ_OFFSET */
    if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        sk->sk_data_ready.load()(sk, 0);
    if (ev & EPOLLOUT)
        sk->sk_write_space.load()(sk);
    orv_sim_set_preempt_count(preempt_count() - 0x100);
}

void event_loop(void)
{
    events_t &e = events();
    for (;;) {
        struct epoll_event evs[64];
        int n = epoll_wait(e.epfd, evs, 64, 100);
        std::vector<struct sock *> destruct;
        std::unique_lock<std::mutex> g(sock_mutex);
        /* A quiet spell: a state change or waiting data that no edge
         * reported shows here (data-ready may come twice; send room comes
         * only from edges, as write-space comes only when room is freed). */
        if (n == 0) {
            for (auto &entry : e.by_fd) {
                struct pollfd p = {entry.first, POLLIN | POLLRDHUP, 0};
                evs[n].events = poll(&p, 1, 0) == 1 ? (unsigned)(p.revents & (POLLIN | POLLRDHUP)) : 0u;
                evs[n].data.fd = entry.first;
                if (++n == 64)
                    break;
            }
        }
        for (int i = 0; i < n; i++) {
            if (evs[i].data.fd == e.kick[0]) {
                char buf[64];
                while (read(e.kick[0], buf, sizeof(buf)) > 0) {
                }
                continue;
            }
            auto it = e.by_fd.find(evs[i].data.fd);
            if (it == e.by_fd.end())
                continue;
            struct sock *sk = it->second;
            sock_hold(sk);
            g.unlock();
            run_hooks(sk, evs[i].events);
            g.lock();
            sk->sk_refcnt--;
            if (sk->sk_refcnt == 0)
                e.to_destruct.push_back(sk);
        }
        destruct.swap(e.to_destruct);
        g.unlock();
        for (struct sock *sk : destruct) {
            orv_sim_set_preempt_count(preempt_count() + 0x100);
            sk->sk_destruct.load()(sk);
            orv_sim_set_preempt_count(preempt_count() - 0x100);
            delete sk;
            live_socks--;
        }
    }
}

void start_events(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        events_t &e = events();
        e.epfd = epoll_create1(EPOLL_CLOEXEC);
        if (pipe2(e.kick, O_CLOEXEC | O_NONBLOCK) != 0)
            abort();
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = e.kick[0];
        epoll_ctl(e.epfd, EPOLL_CTL_ADD, e.kick[0], &ev);
        std::thread(event_loop).detach();
    });
}

void kick_events(void)
{
    char c = 1;
    if (write(events().kick[1], &c, 1) < 0) {
        /* full: a wake-up is pending anyway */
    }
}

void watch(struct sock *sk)
{
    start_events();
    std::lock_guard<std::mutex> g(sock_mutex);
    events().by_fd[sk->host_fd] = sk;
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.fd = sk->host_fd;
    epoll_ctl(events().epfd, EPOLL_CTL_ADD, sk->host_fd, &ev);
}

/* Re-arms the edge-triggered watch, so that what is pending now is
 * reported again (a state the hooks must see after a change of theirs). */
void rewatch(struct sock *sk)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    if (events().by_fd.count(sk->host_fd) == 0)
        return;
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.fd = sk->host_fd;
    epoll_ctl(events().epfd, EPOLL_CTL_MOD, sk->host_fd, &ev);
}

void default_data_ready(struct sock *sk, int)
{
    if (sk->sk_sleep != nullptr)
        wake_up_interruptible(sk->sk_sleep);
}
void default_hook(struct sock *sk)
{
    if (sk->sk_sleep != nullptr)
        wake_up_interruptible(sk->sk_sleep);
}
void default_destruct(struct sock *) {}

struct sock *new_sock(struct socket *sock, int fd)
{
    auto *sk = new struct sock();
    sk->host_fd = fd;
    sk->sk_refcnt = 1;
    sk->sk_receive_queue.owner = sk;
    init_waitqueue_head(&sk->wq);
    sk->sk_sleep = &sk->wq;
    sk->sk_socket = sock;
    sk->sk_allocation = GFP_KERNEL;
    sk->sk_flags = 1ul << SOCK_USE_WRITE_QUEUE;
    sk->sk_data_ready = default_data_ready;
    sk->sk_write_space = default_hook;
    sk->sk_state_change = default_hook;
    sk->sk_destruct = default_destruct;
    sk->last_state = TCP_CLOSE;
    sk->sk_state = TCP_CLOSE;
    live_socks++;
    return sk;
}

/* ---- protocol operations -------------------------------------------------------------- */

int host_err(int rc) { return rc < 0 ? -errno : rc; }

int op_bind(struct socket *sock, struct sockaddr *addr, int len)
{
    if (addr->sa_family == AF_INET) {
        struct sockaddr_in sin;
        memcpy(&sin, addr, sizeof(sin));
        unsigned port = ntohs(sin.sin_port);
        if (port != 0 && port < 1024) {
            std::lock_guard<std::mutex> g(sock_mutex);
            low_binds().push_back(port);
            if (ports_in_use().count(port) != 0)
                return -EADDRINUSE;
            sin.sin_port = 0; /* a free port stands in for it */
            return host_err(bind(sock->host_fd, (struct sockaddr *)&sin, sizeof(sin)));
        }
    }
    return host_err(bind(sock->host_fd, addr, (socklen_t)len));
}

int op_connect(struct socket *sock, struct sockaddr *addr, int len, int flags)
{
    int fl = fcntl(sock->host_fd, F_GETFL);
    fcntl(sock->host_fd, F_SETFL, (flags & O_NONBLOCK) ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
    int rc = host_err(connect(sock->host_fd, addr, (socklen_t)len));
    fcntl(sock->host_fd, F_SETFL, fl | O_NONBLOCK);
    if (rc == 0 || rc == -EINPROGRESS)
        note_conn(sock->sk, addr);
    /* The kernel moves the state (and runs its hook) in the call itself. */
    sync_state(sock->sk);
    rewatch(sock->sk);
    return rc;
}

int op_listen(struct socket *sock, int backlog)
{
    int rc = host_err(listen(sock->host_fd, backlog));
    if (rc == 0) {
        std::lock_guard<std::recursive_mutex> g(sock->sk->state_mutex);
        sock->sk->sk_state = sock->sk->last_state = TCP_LISTEN; /* no hook: the kernel calls none */
    }
    return rc;
}

int op_accept(struct socket *sock, struct socket *newsock, int flags)
{
    int fd = -1;
    for (;;) {
        fd = accept4(sock->host_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 || errno != EAGAIN || (flags & O_NONBLOCK))
            break;
        struct pollfd p = {sock->host_fd, POLLIN, 0};
        poll(&p, 1, -1);
    }
    rewatch(sock->sk);
    if (fd < 0)
        return -errno;
    /* The new socket takes the accepted connection in place of its own. */
    {
        std::lock_guard<std::mutex> g(sock_mutex);
        events().by_fd.erase(newsock->host_fd);
    }
    epoll_ctl(events().epfd, EPOLL_CTL_DEL, newsock->host_fd, nullptr);
    int old_fd = newsock->host_fd;
    {
        std::lock_guard<std::recursive_mutex> g(newsock->sk->state_mutex);
        std::lock_guard<std::mutex> f(newsock->sk->fd_mutex);
        newsock->host_fd = fd;
        newsock->sk->host_fd = fd;
        newsock->sk->sk_state = newsock->sk->last_state = TCP_ESTABLISHED;
    }
    close(old_fd);
    refresh(newsock->sk);
    note_conn(newsock->sk, nullptr);
    watch(newsock->sk);
    return 0;
}

int op_getname(struct socket *sock, struct sockaddr *addr, int *len, int peer)
{
    socklen_t l = sizeof(struct sockaddr_in6);
    int rc = peer ? getpeername(sock->host_fd, addr, &l) : getsockname(sock->host_fd, addr, &l);
    *len = (int)l;
    return host_err(rc);
}

int op_shutdown(struct socket *sock, int how) { return host_err(shutdown(sock->host_fd, how)); }

/* Option values are user memory: copied in and out under the address limit. */
int op_setsockopt(struct socket *sock, int level, int optname, char *optval, unsigned int optlen)
{
    char buf[64];
    if (optlen > sizeof(buf) || copy_from_user(buf, optval, optlen) != 0)
        return -EFAULT;
    return host_err(setsockopt(sock->host_fd, level, optname, buf, optlen));
}

int op_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen)
{
    if (level == SOL_SOCKET && optname == SO_ERROR && *optlen >= (int)sizeof(int)) {
        take_error(sock->sk, sock->host_fd);
        int v = sock->sk->sk_err.exchange(0);
        if (copy_to_user(optval, &v, sizeof(v)) != 0)
            return -EFAULT;
        *optlen = (int)sizeof(v);
        return 0;
    }
    char buf[64];
    socklen_t l = (socklen_t)std::min(*optlen, (int)sizeof(buf));
    int rc = getsockopt(sock->host_fd, level, optname, buf, &l);
    if (rc < 0)
        return -errno;
    if (copy_to_user(optval, buf, l) != 0)
        return -EFAULT;
    *optlen = (int)l;
    return 0;
}

const struct proto_ops inet_stream_ops = {AF_INET,       op_bind,     op_connect,    op_accept,    op_getname,
                                          op_listen,     op_shutdown, op_setsockopt, op_getsockopt};
const struct proto_ops inet6_stream_ops = {AF_INET6,      op_bind,     op_connect,    op_accept,    op_getname,
                                           op_listen,     op_shutdown, op_setsockopt, op_getsockopt};

/* Every element of the vector is memory the address limit lets a user
 * copy reach (the copy routines' own test, read-only). */
bool iov_ok(const struct msghdr *msg)
{
    if (segment_eq(get_fs(), KERNEL_DS))
        return true;
    char probe[256];
    for (size_t i = 0; i < msg->msg_iovlen; i++) {
        const char *base = (const char *)msg->msg_iov[i].iov_base;
        size_t len = msg->msg_iov[i].iov_len;
        for (size_t off = 0; off < len; off += sizeof(probe)) {
            size_t n = std::min(sizeof(probe), len - off);
            if (copy_from_user(probe, base + off, n) != 0)
                return false;
        }
    }
    return true;
}

/* ---- the interface ioctls ------------------------------------------------------------- */

std::vector<orv_sim_ifaddr> interfaces_now(void)
{
    if (scripted_ifs != nullptr)
        return *scripted_ifs;
    std::vector<orv_sim_ifaddr> out;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return out;
    struct ifreq reqs[64];
    struct ifconf ifc;
    ifc.ifc_len = sizeof(reqs);
    ifc.ifc_req = reqs;
    if (::ioctl(fd, SIOCGIFCONF, &ifc) == 0) {
        for (size_t i = 0; i < (size_t)ifc.ifc_len / sizeof(struct ifreq); i++) {
            struct ifreq flags = reqs[i];
            bool up = ::ioctl(fd, SIOCGIFFLAGS, &flags) == 0 && (flags.ifr_flags & IFF_UP) != 0;
            struct sockaddr_in sin;
            memcpy(&sin, &reqs[i].ifr_addr, sizeof(sin));
            out.push_back({reqs[i].ifr_name, reqs[i].ifr_addr.sa_family, sin.sin_addr.s_addr, up});
        }
    }
    ::close(fd);
    return out;
}

long sock_file_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
    int fail = next_failure(ioctl_failures());
    if (fail != 0)
        return fail;
    std::vector<orv_sim_ifaddr> ifs = interfaces_now();
    if (cmd == SIOCGIFCONF) {
        struct ifconf ifc;
        if (copy_from_user(&ifc, (void *)arg, sizeof(ifc)) != 0)
            return -EFAULT;
        size_t need = ifs.size() * sizeof(struct ifreq);
        if (ifc.ifc_buf == nullptr) {
            ifc.ifc_len = (int)need;
        } else {
            size_t n = std::min((size_t)ifc.ifc_len / sizeof(struct ifreq), ifs.size());
            for (size_t i = 0; i < n; i++) {
                struct ifreq r;
                memset(&r, 0, sizeof(r));
                snprintf(r.ifr_name, sizeof(r.ifr_name), "%s", ifs[i].name.c_str());
                struct sockaddr_in sin;
                memset(&sin, 0, sizeof(sin));
                sin.sin_family = (sa_family_t)ifs[i].family;
                sin.sin_addr.s_addr = ifs[i].addr;
                memcpy(&r.ifr_addr, &sin, sizeof(sin));
                if (copy_to_user(ifc.ifc_buf + i * sizeof(r), &r, sizeof(r)) != 0)
                    return -EFAULT;
            }
            ifc.ifc_len = (int)(n * sizeof(struct ifreq));
        }
        return copy_to_user((void *)arg, &ifc, sizeof(ifc)) != 0 ? -EFAULT : 0;
    }
    if (cmd == SIOCGIFFLAGS) {
        struct ifreq r;
        if (copy_from_user(&r, (void *)arg, sizeof(r)) != 0)
            return -EFAULT;
        for (const auto &i : ifs) {
            if (strncmp(i.name.c_str(), r.ifr_name, sizeof(r.ifr_name)) == 0) {
                r.ifr_flags = (short)(i.up ? IFF_UP : 0);
                return copy_to_user((void *)arg, &r, sizeof(r)) != 0 ? -EFAULT : 0;
            }
        }
        return -ENODEV;
    }
    return -ENOIOCTLCMD;
}

const struct file_operations sock_file_ops = {nullptr, nullptr, nullptr, sock_file_ioctl};
const struct file_operations sock_file_ops_no_ioctl = {nullptr, nullptr, nullptr, nullptr};

void file_put(struct file *file)
{
    bool last;
    {
        std::lock_guard<std::mutex> g(sock_mutex);
        last = --file->refs == 0;
    }
    if (last) {
        sock_release((struct socket *)file->private_data);
        delete file;
    }
}

} // namespace

/* ---- kernel sockets -------------------------------------------------------------------- */

int skb_queue_empty(const struct sk_buff_head *list)
{
    std::lock_guard<std::mutex> g(list->owner->fd_mutex);
    int n = 0;
    if (ioctl(list->owner->host_fd, FIONREAD, &n) != 0)
        return 1;
    return n == 0;
}

int sock_flag(struct sock *sk, enum sock_flags flag)
{
    if (flag == SOCK_DONE)
        refresh(sk);
    return (sk->sk_flags.load() >> flag) & 1;
}
void sock_set_flag(struct sock *sk, enum sock_flags flag) { sk->sk_flags |= 1ul << flag; }
void sock_reset_flag(struct sock *sk, enum sock_flags flag) { sk->sk_flags &= ~(1ul << flag); }

int sk_stream_wspace(struct sock *sk)
{
    refresh(sk);
    return sk->sk_sndbuf - sk->sk_wmem_queued;
}

int orv_sim_accept_queue_empty(struct sock *sk)
{
    std::lock_guard<std::mutex> g(sk->fd_mutex);
    struct pollfd p = {sk->host_fd, POLLIN, 0};
    return !(poll(&p, 1, 0) == 1 && (p.revents & POLLIN));
}

void sock_hold(struct sock *sk) { sk->sk_refcnt++; }

void sock_put(struct sock *sk)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    if (--sk->sk_refcnt == 0) {
        events().to_destruct.push_back(sk);
        kick_events();
    }
}

int waitqueue_active(wait_queue_head_t *q) { return orv_sim_waitqueue_entries(q) != 0 || q->waiters != 0; }

int sock_create(int family, int type, int protocol, struct socket **res)
{
    *res = nullptr;
    int fail = next_failure(sock_create_failures());
    if (fail != 0)
        return fail;
    int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return -errno;
    auto *s = new struct socket();
    s->type = (short)type;
    s->host_fd = fd;
    s->ops = family == AF_INET6 ? &inet6_stream_ops : &inet_stream_ops;
    s->sk = new_sock(s, fd);
    if (type == SOCK_STREAM)
        watch(s->sk);
    *res = s;
    return 0;
}

int sock_create_kern(int family, int type, int protocol, struct socket **res)
{
    return sock_create(family, type, protocol, res);
}

void sock_release(struct socket *sock)
{
    if (sock == nullptr)
        return;
    struct sock *sk = sock->sk;
    {
        std::lock_guard<std::mutex> g(sock_mutex);
        events().by_fd.erase(sock->host_fd);
        forget_conn(sk);
    }
    if (events().epfd >= 0)
        epoll_ctl(events().epfd, EPOLL_CTL_DEL, sock->host_fd, nullptr);
    /* Taken from the sock before it is closed: the event thread may still
     * hold the sock, and the number may be handed out again at once. */
    {
        std::lock_guard<std::recursive_mutex> g(sk->state_mutex);
        std::lock_guard<std::mutex> f(sk->fd_mutex);
        sk->host_fd = -1;
        sk->sk_state = TCP_CLOSE;
    }
    ::close(sock->host_fd);
    sk->sk_socket = nullptr;
    sock_set_flag(sk, SOCK_DEAD);
    delete sock;
    sock_put(sk);
}

int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t, int flags)
{
    if (!iov_ok(msg))
        return -EFAULT;
    ssize_t n = recvmsg(sock->host_fd, msg, flags | MSG_DONTWAIT);
    int rc = n < 0 ? -errno : (int)n;
    /* With nothing to read, a pending error is reported once (the event
     * thread may have taken it from the host socket already). */
    if (rc <= 0 && rc != -ECONNRESET && sock->sk->sk_err != 0)
        rc = -sock->sk->sk_err.exchange(0);
    else if (rc == -ECONNRESET)
        sock->sk->sk_err = 0;
    rewatch(sock->sk);
    return rc;
}

int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t)
{
    if (!iov_ok(msg))
        return -EFAULT;
    ssize_t n = sendmsg(sock->host_fd, msg, msg->msg_flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    int rc = n < 0 ? -errno : (int)n;
    /* On loopback the kernel runs the receiver's data-ready in the
     * sender's own softirq, before the send returns: so does the stand-in
     * when the receiving end is one of its socks (the event thread reports
     * the data again later, as a second data-ready). */
    struct sock *sk = sock->sk;
    if (rc > 0) {
        struct sock *peer = nullptr;
        {
            std::lock_guard<std::mutex> g(sock_mutex);
            auto it = sk->conn_local == 0 ? by_conn().end() : by_conn().find({sk->conn_peer, sk->conn_local});
            if (it != by_conn().end()) {
                peer = it->second;
                sock_hold(peer);
            }
        }
        if (peer != nullptr) {
            run_hooks(peer, EPOLLIN);
            sock_put(peer);
        }
    }
    return rc;
}

int sock_setsockopt(struct socket *sock, int level, int op, char *optval, unsigned int optlen)
{
    return op_setsockopt(sock, level, op, optval, optlen);
}

int kernel_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen)
{
    mm_segment_t old = get_fs();
    set_fs(KERNEL_DS);
    int rc = sock->ops->getsockopt(sock, level, optname, optval, optlen);
    set_fs(old);
    return rc;
}

void orv_sim_mark_port_in_use(unsigned port, bool in_use)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    if (in_use)
        ports_in_use().insert(port);
    else
        ports_in_use().erase(port);
}

std::vector<unsigned> orv_sim_low_port_binds(void)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    return low_binds();
}

void orv_sim_low_port_binds_clear(void)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    low_binds().clear();
}

void orv_sim_sock_reset(struct socket *sock)
{
    /* The host's peer end, found by the two addresses, closes with a zero
     * linger (a reset); its descriptor number is taken over by an
     * unconnected socket, so the peer's own kernel socket stays valid. */
    struct sockaddr_in me, peer;
    socklen_t l = sizeof(me);
    getsockname(sock->host_fd, (struct sockaddr *)&me, &l);
    l = sizeof(peer);
    getpeername(sock->host_fd, (struct sockaddr *)&peer, &l);
    std::lock_guard<std::mutex> g(sock_mutex);
    for (auto &entry : events().by_fd) {
        int fd = entry.first;
        struct sockaddr_in a, b;
        socklen_t la = sizeof(a), lb = sizeof(b);
        if (getsockname(fd, (struct sockaddr *)&a, &la) != 0 || getpeername(fd, (struct sockaddr *)&b, &lb) != 0)
            continue;
        if (a.sin_port == peer.sin_port && b.sin_port == me.sin_port) {
            struct linger lg = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
            int dummy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            dup2(dummy, fd);
            close(dummy);
            return;
        }
    }
}

int orv_sim_live_socks(void) { return live_socks; }

void orv_sim_set_pid(int pid) { current->pid = pid; }

/* ---- temporary descriptors --------------------------------------------------------------- */

int sock_map_fd(struct socket *sock, int)
{
    int fail = next_failure(map_fd_failures());
    if (fail != 0)
        return fail;
    auto *f = new file();
    f->f_op = file_without_ioctl ? &sock_file_ops_no_ioctl : &sock_file_ops;
    f->private_data = sock;
    f->refs = 1;
    sock->file = f;
    std::lock_guard<std::mutex> g(sock_mutex);
    int fd = 3;
    while (fd_table().count(fd) != 0)
        fd++;
    fd_table()[fd] = f;
    return fd;
}

struct file *fget(unsigned int fd)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    auto it = fd_table().find((int)fd);
    if (it == fd_table().end())
        return nullptr;
    it->second->refs++;
    return it->second;
}

void fput(struct file *file) { file_put(file); }

long sys_close(unsigned int fd)
{
    struct file *f;
    {
        std::lock_guard<std::mutex> g(sock_mutex);
        auto it = fd_table().find((int)fd);
        if (it == fd_table().end())
            return -EBADF;
        f = it->second;
        fd_table().erase(it);
    }
    file_put(f);
    return 0;
}

int orv_sim_open_socket_files(void)
{
    std::lock_guard<std::mutex> g(sock_mutex);
    return (int)fd_table().size();
}

void orv_sim_set_interfaces(const std::vector<orv_sim_ifaddr> *list) { scripted_ifs = list; }
void orv_sim_sock_create_fail(std::initializer_list<int> errors) { set_failures(sock_create_failures(), errors); }
void orv_sim_sock_map_fd_fail(std::initializer_list<int> errors) { set_failures(map_fd_failures(), errors); }
void orv_sim_sock_ioctl_fail(std::initializer_list<int> errors) { set_failures(ioctl_failures(), errors); }
void orv_sim_sock_file_without_ioctl(bool without) { file_without_ioctl = without; }
