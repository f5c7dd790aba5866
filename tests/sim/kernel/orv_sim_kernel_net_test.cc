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
     * send returns (the simulation's network delivers after a latency). */
    if (orv_sim_host_streams()->delivers_at_once)
        EXPECT_GE(as.data_from_sender.load(), 1);
    else
        EXPECT_EQ(as.data_from_sender.load(), 0);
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

/* A held reference keeps the sock (and its destructor) after the release. */
TEST_F(SimKernelNet, TheDestructorWaitsForTheLastReference)
{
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
