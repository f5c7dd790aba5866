/* The kernel stand-in's sockets: hooks run from the streams' task in
 * softirq context as the endpoints change, data moves only through buffers
 * the address limit lets through, destructors run after the last
 * reference, and the knobs for low ports and resets. The same cases run
 * on the machine's TCP (test_module) and in the simulation over its
 * in-memory network (test_net_rpc_module_seeded). */
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "sim/core/orv_sim_host_stream.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace {

/* What the hooks saw, per socket (sk_user_data points here). */
struct Seen {
    struct completion data, space, state, gone;
    std::atomic<int> last_state{0};
    std::atomic<bool> all_in_softirq{true};
    /* Data-ready calls made by this task (a sender's own softirq). */
    std::atomic<struct task_struct *> sender{nullptr};
    std::atomic<int> data_from_sender{0};
    std::atomic<int> data_calls{0};
    Seen()
    {
        init_completion(&data);
        init_completion(&space);
        init_completion(&state);
        init_completion(&gone);
    }
};

Seen *seen_of(struct sock *sk) { return (Seen *)sk->sk_user_data.load(); }
void note_context(Seen *s)
{
    if (!in_interrupt())
        s->all_in_softirq = false;
}
void on_data(struct sock *sk, int)
{
    note_context(seen_of(sk));
    seen_of(sk)->data_calls++;
    if (current == seen_of(sk)->sender.load())
        seen_of(sk)->data_from_sender++;
    complete(&seen_of(sk)->data);
}
void on_space(struct sock *sk)
{
    note_context(seen_of(sk));
    complete(&seen_of(sk)->space);
}
void on_state(struct sock *sk)
{
    note_context(seen_of(sk));
    seen_of(sk)->last_state = sk->sk_state.load();
    complete(&seen_of(sk)->state);
}
void on_destruct(struct sock *sk) { complete(&seen_of(sk)->gone); }

void hook(struct socket *s, Seen *seen)
{
    s->sk->sk_user_data = seen;
    s->sk->sk_data_ready = on_data;
    s->sk->sk_write_space = on_space;
    s->sk->sk_state_change = on_state;
    s->sk->sk_destruct = on_destruct;
}

constexpr unsigned long LONG_WAIT = 60 * HZ; /* ends only a broken test */

struct sockaddr_in loopback(unsigned short port)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    return sin;
}

class SimKernelNet : public KernelLayer {
protected:
    void TearDown() override
    {
        orv_sim_low_port_binds_clear();
        KernelLayer::TearDown();
    }

    /* A listener, a client connected to it and the accepted end. */
    void connect_pair(Seen *ls, Seen *cs, Seen *as, struct socket **l, struct socket **c, struct socket **a)
    {
        ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, l), 0);
        hook(*l, ls);
        struct sockaddr_in sin = loopback(0);
        ASSERT_EQ((*l)->ops->bind(*l, (struct sockaddr *)&sin, sizeof(sin)), 0);
        ASSERT_EQ((*l)->ops->listen(*l, 8), 0);
        int len = sizeof(sin);
        ASSERT_EQ((*l)->ops->getname(*l, (struct sockaddr *)&sin, &len, 0), 0);
        ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, c), 0);
        hook(*c, cs);
        int rc = (*c)->ops->connect(*c, (struct sockaddr *)&sin, sizeof(sin), O_NONBLOCK);
        ASSERT_TRUE(rc == 0 || rc == -EINPROGRESS) << rc;
        ASSERT_NE(wait_for_completion_timeout(&ls->data, LONG_WAIT), 0u); /* a connection to accept */
        EXPECT_FALSE(orv_sim_accept_queue_empty((*l)->sk));
        ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, a), 0);
        hook(*a, as);
        ASSERT_EQ((*l)->ops->accept(*l, *a, O_NONBLOCK), 0);
        while (cs->last_state != TCP_ESTABLISHED) /* as the state hook saw it */
            ASSERT_NE(wait_for_completion_timeout(&cs->state, LONG_WAIT), 0u);
        EXPECT_EQ((*a)->sk->sk_state, TCP_ESTABLISHED);
    }

    /* Releases the three and waits for their destructors (the hooks'
     * records live on the test's stack). */
    void release_pair(Seen *ls, Seen *cs, Seen *as, struct socket *l, struct socket *c, struct socket *a)
    {
        sock_release(a);
        sock_release(c);
        sock_release(l);
        for (Seen *s : {as, cs, ls})
            ASSERT_NE(wait_for_completion_timeout(&s->gone, LONG_WAIT), 0u);
    }
};

TEST_F(SimKernelNet, HooksRunInSoftirqAsDataAndStateChange)
{
    Seen ls, cs, as;
    struct socket *l, *c, *a;
    connect_pair(&ls, &cs, &as, &l, &c, &a);
    EXPECT_EQ(cs.last_state.load(), TCP_ESTABLISHED);

    /* Data from the client reaches the accepted end, which is told. */
    char out[] = "hello";
    struct iovec iov = {out, 5};
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    mm_segment_t old = get_fs();
    set_fs(KERNEL_DS);
    as.sender = current;
    EXPECT_EQ(sock_sendmsg(c, &msg, 5), 5);
    /* As on the kernel's loopback: in the sender's softirq, before the
     * send returns, when the bytes are there (the simulation's network
     * delivers after a latency). */
    if (!orv_sim_host_streams()->delivers_at_once) {
        EXPECT_EQ(as.data_from_sender.load(), 0);
    } else if (a->sk->rx_told.load() != 0) {
        EXPECT_GE(as.data_from_sender.load(), 1);
    }
    set_fs(old);
    ASSERT_NE(wait_for_completion_timeout(&as.data, LONG_WAIT), 0u);
    EXPECT_FALSE(skb_queue_empty(&a->sk->sk_receive_queue));

    /* Kernel buffers pass only under the kernel's address limit. */
    char in[8] = {};
    iov = {in, sizeof(in)};
    EXPECT_EQ(sock_recvmsg(a, &msg, sizeof(in), 0), -EFAULT);
    set_fs(KERNEL_DS);
    /* A stream: the simulation's network may deliver the bytes in pieces,
     * each with its data-ready. */
    int got = 0;
    while (got < 5) {
        iov = {in + got, sizeof(in) - got};
        int n = sock_recvmsg(a, &msg, sizeof(in) - got, 0);
        if (n == -EAGAIN)
            ASSERT_NE(wait_for_completion_timeout(&as.data, LONG_WAIT), 0u);
        else
            ASSERT_GT(n, 0);
        got += std::max(n, 0);
    }
    EXPECT_EQ(got, 5);
    EXPECT_EQ(sock_recvmsg(a, &msg, sizeof(in), 0), -EAGAIN);
    set_fs(old);
    EXPECT_EQ(memcmp(in, "hello", 5), 0);
    EXPECT_TRUE(skb_queue_empty(&a->sk->sk_receive_queue));
    EXPECT_GT(sk_stream_wspace(c->sk), 0);

    /* The peer's close: data-ready, the receive side shut, SOCK_DONE. */
    sock_release(c);
    ASSERT_NE(wait_for_completion_timeout(&cs.gone, LONG_WAIT), 0u);
    while (!(a->sk->sk_shutdown & RCV_SHUTDOWN))
        ASSERT_NE(wait_for_completion_timeout(&as.data, LONG_WAIT), 0u);
    EXPECT_TRUE(sock_flag(a->sk, SOCK_DONE));
    set_fs(KERNEL_DS);
    EXPECT_EQ(sock_recvmsg(a, &msg, sizeof(in), 0), 0);
    set_fs(old);

    EXPECT_TRUE(ls.all_in_softirq && cs.all_in_softirq && as.all_in_softirq);
    sock_release(a);
    sock_release(l);
    ASSERT_NE(wait_for_completion_timeout(&as.gone, LONG_WAIT), 0u);
    ASSERT_NE(wait_for_completion_timeout(&ls.gone, LONG_WAIT), 0u);
}

/* Moves bytes through a stand-in socket under the kernel's address limit:
 * the count moved, or a negative errno. */
int send_bytes(struct socket *s, const char *p, size_t n)
{
    struct iovec iov = {(void *)p, n};
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    mm_segment_t old = get_fs();
    set_fs(KERNEL_DS);
    int rc = sock_sendmsg(s, &msg, n);
    set_fs(old);
    return rc;
}
int recv_bytes(struct socket *s, char *p, size_t n)
{
    struct iovec iov = {p, n};
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    mm_segment_t old = get_fs();
    set_fs(KERNEL_DS);
    int rc = sock_recvmsg(s, &msg, n, 0);
    set_fs(old);
    return rc;
}

/* Returns once the streams' task has run the reports of what it saw so
 * far (deferred work runs after a round's reports). */
void streams_settle(void)
{
    struct completion done;
    init_completion(&done);
    orv_sim_host_streams()->defer([](void *c) { complete((struct completion *)c); }, &done);
    ASSERT_NE(wait_for_completion_timeout(&done, LONG_WAIT), 0u);
}

/* One data-ready for each arrival, as in the kernel: a loopback sender's
 * softirq tells the receiver, and the streams' task's report of the same
 * bytes runs none, while earlier bytes are unread and after a read. */
TEST_F(SimKernelNet, EachArrivalHasOneDataReady)
{
    if (!orv_sim_host_streams()->delivers_at_once)
        GTEST_SKIP() << "the simulation's network reports what is unread again";
    Seen ls, cs, as;
    struct socket *l, *c, *a;
    connect_pair(&ls, &cs, &as, &l, &c, &a);
    streams_settle();
    const int before = as.data_calls.load();
    for (int round = 1; round <= 3; round++) {
        ASSERT_EQ(send_bytes(c, "hello", 5), 5);
        ASSERT_NE(wait_for_completion_timeout(&as.data, LONG_WAIT), 0u);
        streams_settle();
        EXPECT_EQ(as.data_calls.load() - before, round) << "bytes left unread";
    }
    char in[16];
    int got = 0;
    while (got < 15) {
        int n = recv_bytes(a, in + got, sizeof(in) - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    ASSERT_EQ(send_bytes(c, "again", 5), 5);
    ASSERT_NE(wait_for_completion_timeout(&as.data, LONG_WAIT), 0u);
    streams_settle();
    EXPECT_EQ(as.data_calls.load() - before, 4) << "after a read";
    ASSERT_EQ(recv_bytes(a, in, sizeof(in)), 5);
    release_pair(&ls, &cs, &as, l, c, a);
}

/* Whether the queue reads empty, checked against the endpoint: once the
 * streams' task has run its reports (twice, for bytes that came just
 * after the first), an empty look with bytes in the endpoint is a
 * data-ready that will not come. */
bool queue_reads_empty(struct socket *s)
{
    if (!skb_queue_empty(&s->sk->sk_receive_queue))
        return false;
    for (int settled = 0; settled < 2; settled++) {
        streams_settle();
        if (!skb_queue_empty(&s->sk->sk_receive_queue))
            return false; /* a report came meanwhile */
        orv_sim_stream_state_t st;
        if (orv_sim_host_streams()->state(s->sk->host_fd, &st) != 0 || st.readable == 0)
            return true;
    }
    ADD_FAILURE() << "the queue reads empty with bytes in the endpoint";
    return false;
}

/* Bytes the sender's TCP holds back until the reader makes room arrive
 * without a send: each such arrival still has its data-ready, so a reader
 * that waits for one when it finds nothing reads every byte sent. Two
 * readers: one that reads until a read finds nothing, and one that looks
 * at the queue first, as the kernel sockets' release does after a
 * callback (after a read that took every byte told, that look answers
 * without the host until the next report). */
TEST_F(SimKernelNet, BytesHeldBackByAFullReceiverHaveTheirDataReady)
{
    for (bool looks_first : {false, true}) {
        SCOPED_TRACE(looks_first ? "looks at the queue first" : "reads until nothing");
        Seen ls, cs, as;
        struct socket *l, *c, *a;
        connect_pair(&ls, &cs, &as, &l, &c, &a);
        static char chunk[65536];
        memset(chunk, 0x5c, sizeof(chunk));
        long sent = 0;
        for (;;) {
            int n = send_bytes(c, chunk, sizeof(chunk));
            if (n == -EAGAIN)
                break;
            ASSERT_GT(n, 0);
            sent += n;
        }
        ASSERT_GT(sent, 0);
        static char in[65536];
        long got = 0;
        while (got < sent) {
            int n = looks_first && queue_reads_empty(a) ? -EAGAIN : recv_bytes(a, in, sizeof(in));
            if (n == -EAGAIN) {
                ASSERT_NE(wait_for_completion_timeout(&as.data, LONG_WAIT), 0u) << got << " of " << sent;
                continue;
            }
            ASSERT_GT(n, 0);
            got += n;
        }
        EXPECT_EQ(got, sent);
        release_pair(&ls, &cs, &as, l, c, a);
    }
}

/* A release while a hook of the sock runs (on the streams' task or in a
 * loopback sender's softirq) orphans the sock only once the hook has
 * returned, as the kernel's callback lock orders them: the hook's
 * sk_socket stays the live socket to its end. The hook holds on a while
 * after the releaser is told to go, so that a release that does not wait
 * for it ends meanwhile. */
struct HeldHook : Seen {
    struct socket *sock = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<bool> release_done{false};
    std::atomic<bool> socket_kept{false};
    struct completion in_hook, released;
    HeldHook()
    {
        init_completion(&in_hook);
        init_completion(&released);
    }
};

void on_data_held(struct sock *sk, int n)
{
    auto *h = static_cast<HeldHook *>(seen_of(sk));
    if (h->armed.exchange(false)) {
        struct socket *at_start = sk->sk_socket;
        complete(&h->in_hook);
        const unsigned long start = jiffies;
        while (!h->release_done && (long)(jiffies - start) < HZ / 10)
            msleep(1);
        h->socket_kept = at_start == h->sock && sk->sk_socket == at_start && !h->release_done;
    }
    on_data(sk, n);
}

TEST_F(SimKernelNet, AReleaseWaitsForTheHookUnderWay)
{
    Seen ls, cs;
    HeldHook as;
    struct socket *l, *c, *a;
    connect_pair(&ls, &cs, &as, &l, &c, &a);
    streams_settle();
    as.sock = a;
    a->sk->sk_data_ready = on_data_held;
    ASSERT_GT(kernel_thread(
                  [](void *p) {
                      auto *h = (HeldHook *)p;
                      wait_for_completion(&h->in_hook);
                      sock_release(h->sock);
                      h->release_done = true;
                      complete(&h->released);
                      return 0;
                  },
                  &as, 0),
              0);
    as.armed = true;
    ASSERT_EQ(send_bytes(c, "x", 1), 1);
    ASSERT_NE(wait_for_completion_timeout(&as.released, LONG_WAIT), 0u);
    EXPECT_TRUE(as.socket_kept) << "the sock was orphaned while its hook ran";
    ASSERT_NE(wait_for_completion_timeout(&as.gone, LONG_WAIT), 0u);
    sock_release(c);
    sock_release(l);
    for (Seen *s : {&cs, &ls})
        ASSERT_NE(wait_for_completion_timeout(&s->gone, LONG_WAIT), 0u);
}

/* A held reference keeps the sock (and its destructor) after the release;
 * a destructor cleared meanwhile (an owner that stopped waiting for it) is
 * skipped, as the kernel skips it, and the sock still goes. */
TEST_F(SimKernelNet, TheDestructorWaitsForTheLastReference)
{
    /* The count drops after the destructor has run: each part waits for
     * it to come back to what it was before the part. */
    const auto back_to = [](int live) {
        const unsigned long start = jiffies;
        while (orv_sim_live_socks() != live && (long)(jiffies - start) < (long)LONG_WAIT)
            msleep(1);
        return orv_sim_live_socks();
    };
    /* The earlier tests' socks may still be on their way out. */
    const int live = back_to(0);
    Seen s;
    struct socket *sock;
    ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock), 0);
    hook(sock, &s);
    struct sock *sk = sock->sk;
    sock_hold(sk);
    sock_release(sock);
    EXPECT_EQ(s.gone.done, 0u);
    sock_put(sk);
    ASSERT_NE(wait_for_completion_timeout(&s.gone, LONG_WAIT), 0u);
    ASSERT_EQ(back_to(live), live);

    ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock), 0);
    sk = sock->sk;
    sock_hold(sk);
    sock_release(sock);
    sk->sk_destruct = nullptr;
    sock_put(sk);
    EXPECT_EQ(back_to(live), live);
}

TEST_F(SimKernelNet, LowPortsAreRecordedAndMayBeMarkedInUse)
{
    struct socket *sock;
    ASSERT_EQ(sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock), 0);
    orv_sim_mark_port_in_use(700, true);
    struct sockaddr_in sin = loopback(700);
    EXPECT_EQ(sock->ops->bind(sock, (struct sockaddr *)&sin, sizeof(sin)), -EADDRINUSE);
    sin = loopback(701);
    EXPECT_EQ(sock->ops->bind(sock, (struct sockaddr *)&sin, sizeof(sin)), 0);
    EXPECT_EQ(orv_sim_low_port_binds(), (std::vector<unsigned>{700, 701}));
    orv_sim_mark_port_in_use(700, false);
    sock_release(sock);
}

TEST_F(SimKernelNet, AResetPeerGivesConnReset)
{
    Seen ls, cs, as;
    struct socket *l, *c, *a;
    connect_pair(&ls, &cs, &as, &l, &c, &a);
    orv_sim_sock_reset(c);
    while (cs.last_state == TCP_ESTABLISHED)
        ASSERT_NE(wait_for_completion_timeout(&cs.state, LONG_WAIT), 0u);
    EXPECT_EQ(c->sk->sk_state, TCP_CLOSE);
    char in[8];
    struct iovec iov = {in, sizeof(in)};
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    mm_segment_t old = get_fs();
    set_fs(KERNEL_DS);
    EXPECT_EQ(sock_recvmsg(c, &msg, sizeof(in), 0), -ECONNRESET);
    set_fs(old);
    sock_release(a);
    sock_release(c);
    sock_release(l);
    /* The hooks' record lives on this stack: the destructors must have run. */
    for (Seen *s : {&as, &cs, &ls})
        ASSERT_NE(wait_for_completion_timeout(&s->gone, LONG_WAIT), 0u);
}

} // namespace
