/* The kernel stand-in's sockets (see orv_sim_kernel.h): kernel sockets on
 * the host's stream endpoints (sim/core/orv_sim_host_stream.h), whose
 * readiness reports run their hooks, temporary socket descriptors and the
 * interface ioctls. */
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "sim/core/orv_sim_host.h"
#include "sim/core/orv_sim_host_stream.h"
#include "sim/kernel/orv_sim_kernel_host.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

namespace {

orv_sim_leaf_lock sock_mutex;

template <typename T> T &leaked(void)
{
    static auto *v = new T; /* made on first use, never destroyed */
    return *v;
}
template <int> struct failures_t : orv_sim_fail_queue {};
orv_sim_fail_queue &sock_create_failures(void) { return leaked<failures_t<0>>(); }
orv_sim_fail_queue &map_fd_failures(void) { return leaked<failures_t<1>>(); }
orv_sim_fail_queue &ioctl_failures(void) { return leaked<failures_t<2>>(); }
struct ports_t : std::set<unsigned> {};
ports_t &ports_in_use(void) { return leaked<ports_t>(); }
struct low_binds_t : std::vector<unsigned> {};
low_binds_t &low_binds(void) { return leaked<low_binds_t>(); }
const std::vector<orv_sim_ifaddr> *scripted_ifs = nullptr;
std::atomic<bool> file_without_ioctl{false};
std::atomic<int> live_socks{0};
std::atomic<int> live_sock_files{0};

int next_failure(orv_sim_fail_queue &q)
{
    orv_sim_leaf_guard g(sock_mutex);
    return q.take();
}

void set_failures(orv_sim_fail_queue &q, std::initializer_list<int> errors)
{
    orv_sim_leaf_guard g(sock_mutex);
    q.set(errors.begin(), errors.end());
}

/* ---- endpoint state ------------------------------------------------------------------- */

const orv_sim_host_stream_ops_t *streams(void) { return orv_sim_host_streams(); }

constexpr unsigned all_parts = ORV_SIM_STREAM_STATE_RECV | ORV_SIM_STREAM_STATE_SEND;

/* Reads the endpoint's state (the parts asked for: a field reads only the
 * part it needs, where the streams can read less than all); its pending
 * error becomes sk_err (a positive errno), where it stays until SO_ERROR
 * reads it, as in the kernel. False when the sock has no endpoint any
 * more. */
bool read_state(struct sock *sk, orv_sim_stream_state_t *st, unsigned parts = ~0u)
{
    /* A release or an accept closes the endpoint only after taking it
     * from the sock under fd_mutex, so the number is never a newer one's. */
    orv_sim_kmutex_guard g(&sk->fd_mutex);
    int ep = sk->host_fd;
    const orv_sim_host_stream_ops_t *ops = streams();
    if (ep < 0)
        return false;
    int rc = parts == ~0u || ops->state_of == nullptr ? ops->state(ep, st) : ops->state_of(ep, st, parts);
    if (rc != 0)
        return false;
    int none = 0;
    if (st->error != 0)
        sk->sk_err.compare_exchange_strong(none, st->error);
    return true;
}

/* Brings the fields of the parts read up to date; the TCP state moves only
 * in sync_state, together with its hook. */
void apply(struct sock *sk, const orv_sim_stream_state_t &st, unsigned parts)
{
    if (parts & ORV_SIM_STREAM_STATE_SEND) {
        sk->sk_wmem_queued = st.unsent;
        sk->sk_sndbuf = st.sndbuf;
    }
    if ((parts & ORV_SIM_STREAM_STATE_RECV) && st.peer_closed && sk->sk_state != TCP_LISTEN) {
        sk->sk_shutdown |= RCV_SHUTDOWN;
        sk->sk_flags |= 1ul << SOCK_DONE;
    }
}

void refresh(struct sock *sk, unsigned parts)
{
    orv_sim_stream_state_t st;
    if (read_state(sk, &st, parts))
        apply(sk, st, parts);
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

/* Enters sk under its connection to peer (null: the endpoint's peer). */
void note_conn(struct sock *sk, const struct sockaddr *peer)
{
    struct sockaddr_in local, remote;
    int len = sizeof(local);
    if (streams()->getname(sk->host_fd, false, (struct sockaddr *)&local, &len) != 0 || local.sin_family != AF_INET)
        return;
    if (peer != nullptr) {
        if (peer->sa_family != AF_INET)
            return;
        memcpy(&remote, peer, sizeof(remote));
    } else {
        len = sizeof(remote);
        if (streams()->getname(sk->host_fd, true, (struct sockaddr *)&remote, &len) != 0 ||
            remote.sin_family != AF_INET)
            return;
    }
    orv_sim_leaf_guard g(sock_mutex);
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

/* ---- readiness ------------------------------------------------------------------------ */

/* The watched socks by endpoint. */
struct by_ep_t : std::map<int, struct sock *> {};
by_ep_t &by_ep(void) { return leaked<by_ep_t>(); }

/* Brings the sock up to date from its endpoint: the fields, and the TCP
 * state, running the state hook in softirq context when it moved, as the
 * kernel does in the same step. */
void sync_state(struct sock *sk)
{
    orv_sim_kmutex_guard g(&sk->state_mutex, true);
    orv_sim_stream_state_t st;
    if (!read_state(sk, &st))
        return;
    apply(sk, st, all_parts);
    sk->sk_state = st.tcp_state;
    if (sk->sk_state == sk->last_state)
        return;
    sk->last_state = sk->sk_state.load();
    orv_sim_set_preempt_count(preempt_count() + 0x100); /* SOFTIRQ_OFFSET */
    read_lock(&sk->sk_callback_lock);
    sk->sk_state_change.load()(sk);
    read_unlock(&sk->sk_callback_lock);
    orv_sim_set_preempt_count(preempt_count() - 0x100);
}

/* A round of hooks for events ev. Bytes or room alone (EDGE) on an
 * established connection leave the state as it was: nothing is read, as
 * the kernel's softirq reads nothing to run them (the fields a hook looks
 * at read their own part). Anything else may have moved the state. The
 * hooks run under the callback lock, so a release orphans the sock
 * between rounds, never during one. */
void run_hooks(struct sock *sk, unsigned ev)
{
    if (!(ev & ORV_SIM_STREAM_EDGE) || sk->sk_state.load() != TCP_ESTABLISHED)
        sync_state(sk);
    orv_sim_set_preempt_count(preempt_count() + 0x100); /* SOFTIRQ_OFFSET */
    read_lock(&sk->sk_callback_lock);
    if (ev & (ORV_SIM_STREAM_IN | ORV_SIM_STREAM_HUP | ORV_SIM_STREAM_ERR)) {
        sk->rx_gen++; /* in the queue before its data-ready runs */
        sk->sk_data_ready.load()(sk, 0);
    }
    if (ev & ORV_SIM_STREAM_OUT)
        sk->sk_write_space.load()(sk);
    read_unlock(&sk->sk_callback_lock);
    orv_sim_set_preempt_count(preempt_count() - 0x100);
}

/* A look at a sock's receive queue for a tell: the bytes read before it
 * and the endpoint's state then (parts asked for; taken: it answered).
 * The look that decides whether the streams watch the bytes serves the
 * tell after it too: one host call where there were two. */
struct rx_look {
    bool taken = false;
    unsigned long long read = 0;
    orv_sim_stream_state_t st{};
};

void look_rx(struct sock *sk, rx_look *look, unsigned parts)
{
    look->read = sk->rx_read.load();
    look->taken = read_state(sk, &look->st, parts);
}

/* Tells sk of the bytes in its queue now, for a data-ready about to run in
 * a loopback sender's softirq or on the streams' task: true when some are
 * new (or a read under way leaves it open), false when every one was told
 * before (the kernel had not queued the sender's bytes yet, or the task
 * reports bytes a sender told: they had their data-ready). Whoever tells
 * first runs the data-ready; the task leaves the bytes it finds to a
 * sender about to tell (by_task), as the kernel's loopback runs the
 * data-ready in the sender's softirq. The count starts from the read
 * bytes, so a read meanwhile makes it smaller, never larger. *st: the
 * receive side looked at (readable -1 when the endpoint could not be
 * asked). */
bool note_told(struct sock *sk, orv_sim_stream_state_t *st, bool by_task, const rx_look &seen)
{
    const unsigned long long read = seen.read;
    if (!seen.taken) {
        *st = {};
        st->readable = -1;
        return true;
    }
    *st = seen.st;
    if (by_task && sk->rx_telling.load() != 0)
        return false;
    const unsigned long long told = read + (unsigned long long)st->readable;
    unsigned long long was = sk->rx_told.load();
    bool more = false;
    while (was < told && !(more = sk->rx_told.compare_exchange_weak(was, told))) {
    }
    return more || sk->rx_read.load() != read || sk->rx_reading.load() != 0;
}

/* sk's loopback peer, held (sock_put), or null when the other end is not
 * one of the stand-in's socks. */
struct sock *loopback_peer(struct sock *sk)
{
    orv_sim_leaf_guard g(sock_mutex);
    auto it = sk->conn_local == 0 ? by_conn().end() : by_conn().find({sk->conn_peer, sk->conn_local});
    if (it == by_conn().end())
        return nullptr;
    sock_hold(it->second);
    return it->second;
}

/* Whether the streams report sk's arrivals: not while its loopback peer
 * tells each of them in its send (as the kernel's loopback runs the
 * receiver's data-ready in the sender's softirq, with no other thread
 * woken), so the streams' task wakes for none of them; again while some
 * bytes the peer sent are neither read nor in sk's queue yet (the host
 * delivered them after the send returned, and the sender's tell missed
 * them), so that their arrival is reported. A reader under way looks
 * like bytes on their way: reported too, harmlessly. Under bytes_mutex,
 * so the last look sees the last send (each send counts its bytes
 * before it looks). Runs before the tell that follows it: bytes that
 * arrived by then are told. */
void settle_bytes_watch(struct sock *sk, struct sock *peer, rx_look *look, unsigned parts)
{
    const orv_sim_host_stream_ops_t *ops = streams();
    if (ops->watch_bytes == nullptr || !ops->delivers_at_once) {
        look_rx(sk, look, parts);
        return;
    }
    orv_sim_kmutex_guard g(&sk->bytes_mutex);
    const unsigned long long sent = peer->tx_sent.load();
    look_rx(sk, look, parts);
    if (!look->taken)
        return;
    const unsigned long long read = look->read;
    const bool on_the_way = read + (unsigned long long)look->st.readable < sent || sk->rx_reading.load() != 0 ||
                            sk->rx_read.load() != read;
    if (on_the_way == !sk->bytes_quiet)
        return;
    sk->bytes_quiet = !on_the_way;
    /* The number stays this sock's while it is used (see read_state). */
    orv_sim_kmutex_guard f(&sk->fd_mutex);
    if (sk->host_fd >= 0)
        ops->watch_bytes(sk->host_fd, on_the_way);
}

/* A report of the streams' task: send room comes only when it came back,
 * as write-space comes only when room is freed. Bytes are reported once
 * more by the task after a loopback sender's softirq told them (see
 * sock_sendmsg): such a report, or one of bytes a reader took since, runs
 * no data-ready, so there is one for each arrival, as in the kernel. */
void on_ready(int ep, unsigned events)
{
    struct sock *sk;
    {
        orv_sim_leaf_guard g(sock_mutex);
        auto it = by_ep().find(ep);
        if (it == by_ep().end())
            return;
        sk = it->second;
        sock_hold(sk);
    }
    if ((events & ORV_SIM_STREAM_IN) && sk->sk_state.load() == TCP_ESTABLISHED) {
        orv_sim_stream_state_t st;
        constexpr unsigned parts = ORV_SIM_STREAM_STATE_RECV | ORV_SIM_STREAM_STATE_COUNT;
        rx_look look;
        if (struct sock *peer = streams()->delivers_at_once ? loopback_peer(sk) : nullptr) {
            settle_bytes_watch(sk, peer, &look, parts);
            sock_put(peer);
        }
        if (!streams()->delivers_at_once) {
            /* An edge's bytes may be read already. */
            if ((events & ORV_SIM_STREAM_EDGE) && read_state(sk, &st, ORV_SIM_STREAM_STATE_RECV) &&
                st.readable == 0 && !st.peer_closed)
                events &= ~ORV_SIM_STREAM_IN;
        } else {
            /* An edge or a quiet spell's level of bytes told or read. */
            if (!look.taken)
                look_rx(sk, &look, parts);
            const bool fresh = note_told(sk, &st, true, look);
            if (st.readable >= 0 && !st.peer_closed && (st.readable == 0 || !fresh))
                events &= ~ORV_SIM_STREAM_IN;
        }
    }
    if (events & (ORV_SIM_STREAM_IN | ORV_SIM_STREAM_HUP | ORV_SIM_STREAM_ERR))
        sk->rx_end_gen++; /* may bring the peer's end: before the report's data-ready */
    if (events & (ORV_SIM_STREAM_IN | ORV_SIM_STREAM_OUT | ORV_SIM_STREAM_HUP | ORV_SIM_STREAM_ERR) ||
        !(events & ORV_SIM_STREAM_EDGE))
        run_hooks(sk, events);
    sock_put(sk);
}

/* Runs on the streams' task once the last reference is gone; a cleared
 * hook is skipped, as the kernel skips it (an owner that gave up waiting
 * for the destruct clears it). */
void destruct(void *arg)
{
    auto *sk = (struct sock *)arg;
    orv_sim_set_preempt_count(preempt_count() + 0x100);
    if (orv_sim_sk_hook_t hook = sk->sk_destruct.load())
        hook(sk);
    orv_sim_set_preempt_count(preempt_count() - 0x100);
    delete sk;
    live_socks--;
}

/* The handler is set once, before the first watch: 0 not yet, 1 being
 * set, 2 set. */
std::atomic<int> handler_state{0};

void watch(struct sock *sk)
{
    int none = 0;
    if (handler_state.compare_exchange_strong(none, 1)) {
        streams()->set_handler(on_ready);
        handler_state = 2;
    }
    while (handler_state.load() != 2)
        orv_sim_host()->yield();
    {
        orv_sim_leaf_guard g(sock_mutex);
        by_ep()[sk->host_fd] = sk;
    }
    streams()->watch(sk->host_fd);
}

/* Reports what is pending now once more (a state the hooks must see
 * after a change of theirs). */
void rewatch(struct sock *sk)
{
    int ep = sk->host_fd;
    if (ep >= 0)
        streams()->rearm(ep);
}

void unwatch(int ep)
{
    {
        orv_sim_leaf_guard g(sock_mutex);
        by_ep().erase(ep);
    }
    streams()->unwatch(ep);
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
    rwlock_init(&sk->sk_callback_lock);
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

int op_bind(struct socket *sock, struct sockaddr *addr, int len)
{
    if (addr->sa_family == AF_INET) {
        struct sockaddr_in sin;
        memcpy(&sin, addr, sizeof(sin));
        unsigned port = ntohs(sin.sin_port);
        if (port != 0 && port < 1024) {
            {
                orv_sim_leaf_guard g(sock_mutex);
                low_binds().push_back(port);
                if (ports_in_use().count(port) != 0)
                    return -EADDRINUSE;
            }
            sin.sin_port = 0; /* a free port stands in for it */
            return streams()->bind(sock->host_fd, (struct sockaddr *)&sin, sizeof(sin));
        }
    }
    return streams()->bind(sock->host_fd, addr, len);
}

int op_connect(struct socket *sock, struct sockaddr *addr, int len, int flags)
{
    int rc = streams()->connect(sock->host_fd, addr, len, !(flags & O_NONBLOCK));
    if (rc == 0 || rc == -EINPROGRESS)
        note_conn(sock->sk, addr);
    /* The kernel moves the state (and runs its hook) in the call itself. */
    sync_state(sock->sk);
    rewatch(sock->sk);
    return rc;
}

int op_listen(struct socket *sock, int backlog)
{
    int rc = streams()->listen(sock->host_fd, backlog);
    if (rc == 0) {
        orv_sim_kmutex_guard g(&sock->sk->state_mutex, true);
        sock->sk->sk_state = sock->sk->last_state = TCP_LISTEN; /* no hook: the kernel calls none */
    }
    return rc;
}

int op_accept(struct socket *sock, struct socket *newsock, int flags)
{
    int ep = -1, rc;
    for (;;) {
        rc = streams()->accept(sock->host_fd, &ep);
        if (rc != -EAGAIN || (flags & O_NONBLOCK))
            break;
        streams()->wait(sock->host_fd, ORV_SIM_STREAM_IN, 0);
    }
    rewatch(sock->sk);
    if (rc != 0)
        return rc;
    /* The new socket takes the accepted connection in place of its own. */
    int old_ep = newsock->host_fd;
    unwatch(old_ep);
    {
        orv_sim_kmutex_guard g(&newsock->sk->state_mutex, true);
        orv_sim_kmutex_guard f(&newsock->sk->fd_mutex);
        newsock->host_fd = ep;
        newsock->sk->host_fd = ep;
        newsock->sk->sk_state = newsock->sk->last_state = TCP_ESTABLISHED;
    }
    streams()->close(old_ep);
    refresh(newsock->sk, all_parts);
    note_conn(newsock->sk, nullptr);
    watch(newsock->sk);
    return 0;
}

int op_getname(struct socket *sock, struct sockaddr *addr, int *len, int peer)
{
    *len = (int)sizeof(struct sockaddr_in6);
    return streams()->getname(sock->host_fd, peer != 0, addr, len);
}

int op_shutdown(struct socket *sock, int how)
{
    int rc = streams()->shutdown(sock->host_fd, how);
    /* The kernel moves the state (and runs its hook) in the call itself;
     * the reports after it may look like bytes or room alone. */
    sync_state(sock->sk);
    return rc;
}

/* Option values are user memory: copied in and out under the address limit. */
int op_setsockopt(struct socket *sock, int level, int optname, char *optval, unsigned int optlen)
{
    char buf[64];
    if (optlen > sizeof(buf) || copy_from_user(buf, optval, optlen) != 0)
        return -EFAULT;
    return streams()->setopt(sock->host_fd, level, optname, buf, (int)optlen);
}

int op_getsockopt(struct socket *sock, int level, int optname, char *optval, int *optlen)
{
    if (level == SOL_SOCKET && optname == SO_ERROR && *optlen >= (int)sizeof(int)) {
        orv_sim_stream_state_t st;
        read_state(sock->sk, &st);
        int v = sock->sk->sk_err.exchange(0);
        if (copy_to_user(optval, &v, sizeof(v)) != 0)
            return -EFAULT;
        *optlen = (int)sizeof(v);
        return 0;
    }
    char buf[64];
    int l = std::min(*optlen, (int)sizeof(buf));
    int rc = streams()->getopt(sock->host_fd, level, optname, buf, &l);
    if (rc < 0)
        return rc;
    if (copy_to_user(optval, buf, (unsigned long)l) != 0)
        return -EFAULT;
    *optlen = l;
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
    orv_sim_stream_if_t ifs[64];
    int n = streams()->interfaces(ifs, 64);
    for (int i = 0; i < n && i < 64; i++)
        out.push_back({ifs[i].name, ifs[i].family, ifs[i].addr, ifs[i].up});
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

/* The socket goes with the file's last reference. */
int sock_file_release(struct inode *, struct file *file)
{
    sock_release((struct socket *)file->private_data);
    live_sock_files--;
    return 0;
}

const struct file_operations sock_file_ops = {.release = sock_file_release, .unlocked_ioctl = sock_file_ioctl};
const struct file_operations sock_file_ops_no_ioctl = {.release = sock_file_release};

} // namespace

/* ---- kernel sockets -------------------------------------------------------------------- */

/* Bytes told and not read yet are in the queue: no host call for them, as
 * the kernel's look at its queue is a load (a read under way, or one that
 * ended between the loads, may have taken them: the host is asked then).
 * Otherwise the report generation is read before the endpoint is asked,
 * so a report during the look makes the next look ask again; the answer
 * holds the peer's end too, so SOCK_DONE asks nothing more for it. */
int skb_queue_empty(const struct sk_buff_head *list)
{
    struct sock *sk = list->owner;
    const unsigned long long read = sk->rx_read.load();
    if (sk->rx_reading.load() == 0 && sk->rx_told.load() > read && sk->rx_read.load() == read)
        return 0;
    const unsigned gen = sk->rx_gen.load();
    if (sk->rx_empty_gen.load() == gen)
        return 1;
    const unsigned end_gen = sk->rx_end_gen.load();
    orv_sim_stream_state_t st;
    const bool asked = read_state(sk, &st, ORV_SIM_STREAM_STATE_RECV);
    const bool empty = !asked || st.readable == 0;
    if (asked) {
        apply(sk, st, ORV_SIM_STREAM_STATE_RECV);
        sk->rx_live_gen.store(end_gen);
    }
    if (empty)
        sk->rx_empty_gen.store(gen);
    return empty;
}

int sock_flag(struct sock *sk, enum sock_flags flag)
{
    if (flag == SOCK_DONE && !((sk->sk_flags.load() >> SOCK_DONE) & 1)) {
        const unsigned end_gen = sk->rx_end_gen.load();
        if (sk->rx_live_gen.load() != end_gen) {
            refresh(sk, ORV_SIM_STREAM_STATE_RECV);
            sk->rx_live_gen.store(end_gen);
        }
    }
    return (sk->sk_flags.load() >> flag) & 1;
}
void sock_set_flag(struct sock *sk, enum sock_flags flag) { sk->sk_flags |= 1ul << flag; }
void sock_reset_flag(struct sock *sk, enum sock_flags flag) { sk->sk_flags &= ~(1ul << flag); }

int sk_stream_wspace(struct sock *sk)
{
    refresh(sk, ORV_SIM_STREAM_STATE_SEND);
    return sk->sk_sndbuf - sk->sk_wmem_queued;
}

int orv_sim_accept_queue_empty(struct sock *sk)
{
    orv_sim_stream_state_t st;
    return !read_state(sk, &st, ORV_SIM_STREAM_STATE_RECV) || !st.acceptable;
}

void sock_hold(struct sock *sk) { sk->sk_refcnt++; }

void sock_put(struct sock *sk)
{
    if (--sk->sk_refcnt == 0)
        streams()->defer(destruct, sk);
}

int waitqueue_active(wait_queue_head_t *q)
{
    return __atomic_load_n(&q->first, __ATOMIC_SEQ_CST) != nullptr || __atomic_load_n(&q->waiters, __ATOMIC_SEQ_CST) != 0;
}

int sock_create(int family, int type, int protocol, struct socket **res)
{
    *res = nullptr;
    int fail = next_failure(sock_create_failures());
    if (fail != 0)
        return fail;
    int fd = -1;
    if (int err = streams()->open(family, type, protocol, &fd))
        return err;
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
        orv_sim_leaf_guard g(sock_mutex);
        forget_conn(sk);
    }
    unwatch(sock->host_fd);
    /* Taken from the sock before it is closed: the streams' task may still
     * hold the sock, and the number may be handed out again at once. */
    {
        orv_sim_kmutex_guard g(&sk->state_mutex, true);
        orv_sim_kmutex_guard f(&sk->fd_mutex);
        sk->host_fd = -1;
        sk->sk_state = TCP_CLOSE;
    }
    streams()->close(sock->host_fd);
    /* Orphaned as the kernel does, under the callback lock: a hook under
     * way on the streams' task or a loopback sender still uses sock. */
    write_lock_bh(&sk->sk_callback_lock);
    sk->sk_socket = nullptr;
    sock_set_flag(sk, SOCK_DEAD);
    write_unlock_bh(&sk->sk_callback_lock);
    delete sock;
    sock_put(sk);
}

int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t, int flags)
{
    if (!iov_ok(msg))
        return -EFAULT;
    struct sock *sk = sock->sk;
    /* While the streams leave this sock's arrivals to its loopback peer's
     * sends (bytes_quiet: every byte the peer sent is read or queued, and
     * each send tells its own), a read that took every byte told leaves
     * in the queue only bytes whose tell is still to come, and each tell
     * moves rx_gen: until then a look at the queue answers empty without
     * the host, as one that asked it would. The generation is read before
     * the read, so a tell meanwhile makes the next look ask. Such a look
     * came after every read (a callback's release), between a request and
     * its reply. Not while bytes are watched (a sender's TCP holding some
     * back): their reports come from the streams' task, which may have
     * looked before the read. */
    const unsigned gen = sk->rx_gen.load();
    const bool alone = sk->rx_reading++ == 0;
    int rc = (int)streams()->recv(sock->host_fd, msg, flags);
    if (rc > 0) {
        const unsigned long long read = sk->rx_read += (unsigned long long)rc;
        if (alone && sk->rx_reading.load() == 1 && streams()->delivers_at_once && !(flags & MSG_PEEK) &&
            sk->bytes_quiet.load() && read >= sk->rx_told.load())
            sk->rx_empty_gen.store(gen);
    }
    sk->rx_reading--;
    /* With nothing to read, a pending error is reported once (the streams'
     * task may have taken it from the endpoint already). */
    if (rc <= 0 && rc != -ECONNRESET && sock->sk->sk_err != 0)
        rc = -sock->sk->sk_err.exchange(0);
    else if (rc == -ECONNRESET)
        sock->sk->sk_err = 0;
    /* The kernel moves the state (and runs its hook) on a peer's FIN or
     * reset before a reader can see the end or the reset: the endpoint may
     * show them before the streams' task has, so the reader catches up
     * here. */
    if (rc == 0 || (rc < 0 && rc != -EAGAIN))
        sync_state(sock->sk);
    /* No re-arm of the watch: bytes left behind are the reader's to see
     * (as in the kernel, a data-ready comes only when more arrive). */
    return rc;
}

int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t)
{
    if (!iov_ok(msg))
        return -EFAULT;
    /* On loopback the kernel runs the receiver's data-ready in the
     * sender's own softirq, before the send returns: so does the stand-in
     * when the receiving end is one of its socks and the bytes are there
     * already (the streams' task's report of them runs none). */
    struct sock *sk = sock->sk;
    struct sock *peer = streams()->delivers_at_once ? loopback_peer(sk) : nullptr;
    if (peer != nullptr)
        peer->rx_telling++;
    int rc = (int)streams()->send(sock->host_fd, msg, msg->msg_flags);
    if (rc > 0)
        sk->tx_sent += (unsigned long long)rc;
    if (peer != nullptr) {
        /* The byte count alone: the kernel's softirq knows it, the host
         * tells it in one call. */
        rx_look look;
        settle_bytes_watch(peer, sk, &look, ORV_SIM_STREAM_STATE_COUNT);
        /* Also after a failed send: what the streams' task left to it
         * meanwhile is told here. */
        orv_sim_stream_state_t st;
        if (note_told(peer, &st, false, look))
            run_hooks(peer, ORV_SIM_STREAM_IN | ORV_SIM_STREAM_EDGE);
        peer->rx_telling--;
        sock_put(peer);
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
    orv_sim_leaf_guard g(sock_mutex);
    if (in_use)
        ports_in_use().insert(port);
    else
        ports_in_use().erase(port);
}

std::vector<unsigned> orv_sim_low_port_binds(void)
{
    orv_sim_leaf_guard g(sock_mutex);
    return low_binds();
}

void orv_sim_low_port_binds_clear(void)
{
    orv_sim_leaf_guard g(sock_mutex);
    low_binds().clear();
}

void orv_sim_sock_reset(struct socket *sock) { streams()->reset_peer(sock->host_fd); }

int orv_sim_live_socks(void) { return live_socks; }

void orv_sim_set_pid(int pid) { current->pid = pid; }

/* ---- temporary descriptors --------------------------------------------------------------- */

int sock_map_fd(struct socket *sock, int flags)
{
    int fail = next_failure(map_fd_failures());
    if (fail != 0)
        return fail;
    int fd = get_unused_fd_flags(flags);
    if (fd < 0)
        return fd;
    struct file *f = get_empty_filp();
    if (f == nullptr) {
        put_unused_fd((unsigned)fd);
        return -ENFILE;
    }
    f->f_op = file_without_ioctl ? &sock_file_ops_no_ioctl : &sock_file_ops;
    f->f_mode = FMODE_READ | FMODE_WRITE;
    f->f_flags = O_RDWR;
    f->private_data = sock;
    sock->file = f;
    live_sock_files++;
    fd_install((unsigned)fd, f);
    return fd;
}

int orv_sim_open_socket_files(void) { return live_sock_files; }

void orv_sim_set_interfaces(const std::vector<orv_sim_ifaddr> *list) { scripted_ifs = list; }
void orv_sim_sock_create_fail(std::initializer_list<int> errors) { set_failures(sock_create_failures(), errors); }
void orv_sim_sock_map_fd_fail(std::initializer_list<int> errors) { set_failures(map_fd_failures(), errors); }
void orv_sim_sock_ioctl_fail(std::initializer_list<int> errors) { set_failures(ioctl_failures(), errors); }
void orv_sim_sock_file_without_ioctl(bool without) { file_without_ioctl = without; }
