/*
 * The simulation platform's own promises, on the real host: its in-memory
 * streams keep TCP's (order, nothing lost, end of stream after the last
 * byte, a reset when the closing side left bytes unread, refused connects,
 * a full pipe takes nothing), its ports are picked and refused as a
 * system's, and its locks, once blocks and per-task data behave as the
 * seam promises.
 */
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "common/orv_error.h"
#include "common/orv_sys_thread.h"
#include "sim/platform/orv_sim_net.h"
#include "sim/platform/orv_sim_platform.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_thread.h"

namespace {

int stream(int flags = 0)
{
    int fd = -1;
    EXPECT_EQ(0, orv_sim_net_socket(AF_INET, SOCK_STREAM | flags, &fd));
    return fd;
}

int listener(unsigned short *port)
{
    int l = stream();
    sockaddr_in any = orv_test_sock_loopback(0);
    EXPECT_EQ(0, orv_sim_net_bind(l, &any));
    EXPECT_EQ(0, orv_sim_net_listen(l, 16));
    sockaddr_in bound;
    EXPECT_EQ(0, orv_sim_net_name(l, false, &bound));
    *port = ntohs(bound.sin_port);
    return l;
}

/* A blocking connected pair; the listener is closed again. */
void pair(int *client, int *server)
{
    unsigned short port = 0;
    int l = listener(&port);
    *client = stream();
    sockaddr_in to = orv_test_sock_loopback(port);
    ASSERT_EQ(0, orv_sim_net_connect(*client, &to));
    ASSERT_EQ(0, orv_sim_net_accept(l, server, nullptr));
    EXPECT_EQ(0, orv_sim_net_close(l));
}

bool readable(int fd)
{
    orv_sim_net_lock();
    std::uint64_t next = UINT64_MAX;
    bool in = (orv_sim_net_ready_locked(fd, orv_sim_now_ns(), &next) & POLLIN) != 0;
    orv_sim_net_unlock();
    return in;
}

size_t send_all(int fd, const std::vector<unsigned char> &bytes, size_t off, size_t n)
{
    struct iovec iov = {(void *)(bytes.data() + off), n};
    size_t put = 0;
    EXPECT_EQ(0, orv_sim_net_send(fd, &iov, 1, &put));
    return put;
}

/* Reads into buf until `want` bytes or the end; returns the count and
 * whether the end was seen. */
size_t recv_some(int fd, unsigned char *buf, size_t want, bool *eof, int *err)
{
    struct iovec iov[2] = {{buf, want / 2}, {buf + want / 2, want - want / 2}};
    size_t got = 0;
    *err = orv_sim_net_recv(fd, iov, 2, &got, eof);
    return got;
}

TEST(SimNet, StreamKeepsOrderLosesNothingAndEndsAfterTheLastByte)
{
    int c = -1, s = -1;
    pair(&c, &s);
    std::vector<unsigned char> sent(300000);
    for (size_t i = 0; i < sent.size(); i++)
        sent[i] = (unsigned char)(i * 7 + i / 251);
    orv_test_thread writer([&] {
        const size_t chunks[] = {1, 17, 4096, 65537, 3};
        size_t off = 0;
        for (int k = 0; off < sent.size(); k++) {
            size_t n = std::min(chunks[k % 5], sent.size() - off);
            off += send_all(c, sent, off, n); /* blocking: waits for room */
        }
        EXPECT_EQ(0, orv_sim_net_close(c));
    });
    std::vector<unsigned char> got;
    unsigned char buf[7001];
    for (;;) {
        bool eof = false;
        int err = 0;
        size_t n = recv_some(s, buf, sizeof(buf), &eof, &err);
        ASSERT_EQ(0, err);
        if (eof)
            break;
        ASSERT_GT(n, 0u) << "a blocking read returns data or the end";
        got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    EXPECT_EQ(sent.size(), got.size());
    EXPECT_TRUE(sent == got);
    EXPECT_EQ(0, orv_sim_net_close(s));
}

TEST(SimNet, CloseWithUnreadBytesResetsThePeer)
{
    int c = -1, s = -1;
    pair(&c, &s);
    std::vector<unsigned char> b(10, 'x');
    ASSERT_EQ(10u, send_all(c, b, 0, 10));
    /* The bytes reach the server, which reads nothing and closes: the
     * client's end is reset. */
    ASSERT_TRUE(orv_test_wait_until([&] { return readable(s); }, 10));
    unsigned char one;
    bool eof = false;
    int err = 0;
    ASSERT_EQ(0, orv_sim_net_close(s));
    recv_some(c, &one, 1, &eof, &err); /* blocking: until the reset arrives */
    EXPECT_EQ(ECONNRESET, err);
    size_t put = 0;
    struct iovec iov = {b.data(), 1};
    EXPECT_EQ(EPIPE, orv_sim_net_send(c, &iov, 1, &put));
    EXPECT_EQ(0, orv_sim_net_close(c));
}

TEST(SimNet, ConnectNobodyListensOnIsRefused)
{
    unsigned short port = 0;
    int l = listener(&port);
    ASSERT_EQ(0, orv_sim_net_close(l));
    sockaddr_in to = orv_test_sock_loopback(port);

    int blocking = stream();
    EXPECT_EQ(ECONNREFUSED, orv_sim_net_connect(blocking, &to));
    int nb = stream(SOCK_NONBLOCK);
    EXPECT_EQ(EINPROGRESS, orv_sim_net_connect(nb, &to));
    int err = EINPROGRESS;
    ASSERT_TRUE(orv_test_wait_until(
        [&] {
            err = orv_sim_net_conn_error(nb, true);
            return err != EINPROGRESS;
        },
        10));
    EXPECT_EQ(ECONNREFUSED, err);
    EXPECT_EQ(0, orv_sim_net_conn_error(nb, true)) << "the error is reported once";
    for (int fd : {blocking, nb})
        EXPECT_EQ(0, orv_sim_net_close(fd));
}

TEST(SimNet, FullPipeTakesNothingUntilTheReaderReads)
{
    int c = -1, s = -1;
    pair(&c, &s);
    ASSERT_EQ(0, orv_sim_net_set_nonblock(c, true));
    std::vector<unsigned char> b(100000, 'y');
    size_t total = 0, put = 0;
    int err = 0;
    for (;;) {
        struct iovec iov = {b.data(), b.size()};
        err = orv_sim_net_send(c, &iov, 1, &put);
        if (err != 0)
            break;
        total += put;
    }
    EXPECT_EQ(EAGAIN, err);
    EXPECT_EQ(0u, put);
    EXPECT_GE(total, 16384u);
    EXPECT_LE(total, 262144u);
    std::vector<unsigned char> buf(total);
    bool eof = false;
    int rerr = 0;
    ASSERT_GT(recv_some(s, buf.data(), buf.size(), &eof, &rerr), 0u);
    struct iovec iov = {b.data(), 1};
    EXPECT_EQ(0, orv_sim_net_send(c, &iov, 1, &put));
    EXPECT_EQ(1u, put);
    for (int fd : {c, s})
        EXPECT_EQ(0, orv_sim_net_close(fd));
}

/* A set's poller polls again only what moved, and answers as a poll of
 * every descriptor would: after a send (a pipe two slots share), a re-arm,
 * a close and a new socket on the same number, and a kick. */
TEST(SimNet, APollerAnswersAsAPollOfEveryDescriptor)
{
    int c1 = -1, s1 = -1, c2 = -1, s2 = -1, kick = -1;
    pair(&c1, &s1);
    pair(&c2, &s2);
    ASSERT_EQ(0, orv_sim_net_kick_create(&kick));
    std::vector<struct pollfd> set = {{kick, POLLIN, 0}, {s1, POLLIN, 0}, {c1, POLLIN, 0}, {-1, 0, 0}, {s2, POLLIN, 0}};
    const short always = POLLERR | POLLHUP;
    /* The poller's look beside a poll of every one, at one time; how
     * many slots it polled again. */
    auto look = [&](const char *what) {
        orv_sim_net_lock();
        orv_sim_net_poller_t *p = orv_sim_net_poller_of_locked(kick);
        const std::uint64_t t = orv_sim_now_ns();
        std::uint64_t next = UINT64_MAX, each_next = UINT64_MAX;
        std::vector<std::uint32_t> looked;
        const bool any = orv_sim_net_poller_any_locked(p, set.data(), set.size(), always, t, &next, &looked);
        bool each_any = false;
        for (size_t i = 0; i < set.size(); i++) {
            if (set[i].fd < 0)
                continue;
            const short ev = orv_sim_net_ready_locked(set[i].fd, t, &each_next);
            each_any = each_any || (ev & (set[i].events | always)) != 0;
            EXPECT_EQ(ev, orv_sim_net_poller_events_locked(p, i)) << what << ", slot " << i;
        }
        /* A select's answer: the wanted events of each slot, none where
         * the armed copy's descriptor is another (slot 1 here). */
        std::vector<struct pollfd> out = set, armed = set;
        armed[1].fd = -7;
        std::uint32_t each_ready = 0;
        const std::uint32_t ready = orv_sim_net_poller_revents_locked(p, out.data(), armed.data(), out.size(), always);
        for (size_t i = 0; i < set.size(); i++) {
            const short want = set[i].fd < 0 || i == 1 ? 0
                               : (short)(orv_sim_net_poller_events_locked(p, i) & (set[i].events | always));
            EXPECT_EQ(want, out[i].revents) << what << ", slot " << i;
            each_ready += want != 0;
        }
        EXPECT_EQ(each_ready, ready) << what;
        orv_sim_net_unlock();
        EXPECT_EQ(each_any, any) << what;
        EXPECT_EQ(each_next, next) << what;
        return looked.size();
    };
    EXPECT_EQ(4u, look("first look"));
    EXPECT_EQ(0u, look("nothing moved"));

    std::vector<unsigned char> b(5, 'z');
    ASSERT_EQ(5u, send_all(c1, b, 0, 5));
    ASSERT_TRUE(orv_test_wait_until([&] { return readable(s1); }, 10));
    EXPECT_GE(look("after a send"), 2u);

    set[2].events = POLLOUT; /* re-armed in place */
    look("after a re-arm");

    ASSERT_EQ(0, orv_sim_net_close(s2));
    look("after a close");
    int again = stream();
    ASSERT_EQ(s2, again) << "the lowest free number is taken again";
    look("a new socket on the closed one's number");

    orv_sim_net_lock();
    orv_sim_net_kick_set_locked(kick, true);
    orv_sim_net_unlock();
    look("after a kick");

    for (int fd : {c1, s1, c2, again, kick})
        EXPECT_EQ(0, orv_sim_net_close(fd));
    orv_sim_net_lock();
    EXPECT_EQ(nullptr, orv_sim_net_poller_of_locked(kick)) << "closed with its wake-up descriptor";
    orv_sim_net_unlock();
}

/* Faults keep a stream's promise (held-back bytes stay in order, a
 * reset reaches both ends) and break a datagram's as asked. */
TEST(SimNet, FaultsDelayAndResetStreamsAndLoseDoubleAndReorderDatagrams)
{
    orv_sim_net_fault_counts_t before, after;
    orv_sim_net_fault_counts(&before);
    {
        int c = -1, s = -1;
        pair(&c, &s);
        orv_sim_net_faults_t f = {};
        f.delay_ppm = 1000000;
        f.delay_max_ns = 200000;
        orv_sim_net_faults_set(&f);
        std::vector<unsigned char> sent(2000);
        for (size_t i = 0; i < sent.size(); i++)
            sent[i] = (unsigned char)(i * 13 + i / 7);
        for (size_t off = 0; off < sent.size(); off += 100)
            ASSERT_EQ(100u, send_all(c, sent, off, 100));
        std::vector<unsigned char> got;
        unsigned char buf[512];
        while (got.size() < sent.size()) {
            bool eof = false;
            int err = 0;
            size_t n = recv_some(s, buf, sizeof buf, &eof, &err);
            ASSERT_EQ(0, err);
            ASSERT_FALSE(eof);
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_TRUE(sent == got) << "held-back segments keep their order";

        f = {};
        f.reset_ppm = 1000000;
        orv_sim_net_faults_set(&f);
        ASSERT_EQ(1u, send_all(c, sent, 0, 1));
        orv_sim_net_faults_set(nullptr);
        for (int fd : {s, c}) {
            /* blocking: what arrived before the reset, then the reset */
            bool eof = false;
            int err = 0;
            for (int i = 0; i < 3 && err == 0 && !eof; i++)
                recv_some(fd, buf, 1, &eof, &err);
            EXPECT_EQ(ECONNRESET, err) << "each end sees the reset";
        }
        for (int fd : {c, s})
            EXPECT_EQ(0, orv_sim_net_close(fd));
    }
    {
        /* A reset by port: only the connections with an end on it. */
        int c1 = -1, s1 = -1, c2 = -1, s2 = -1;
        pair(&c1, &s1);
        pair(&c2, &s2);
        sockaddr_in a;
        ASSERT_EQ(0, orv_sim_net_name(s1, false, &a));
        EXPECT_EQ(1, orv_sim_net_reset_port(ntohs(a.sin_port)));
        unsigned char one;
        bool eof = false;
        int err = 0;
        recv_some(c1, &one, 1, &eof, &err);
        EXPECT_EQ(ECONNRESET, err);
        std::vector<unsigned char> b(1, 'z');
        ASSERT_EQ(1u, send_all(c2, b, 0, 1));
        EXPECT_EQ(1u, recv_some(s2, &one, 1, &eof, &err));
        EXPECT_EQ(0, err) << "a connection on another port goes on";
        for (int fd : {c1, s1, c2, s2})
            EXPECT_EQ(0, orv_sim_net_close(fd));
    }
    {
        int rx = -1, tx = -1;
        ASSERT_EQ(0, orv_sim_net_socket(AF_INET, SOCK_DGRAM, &rx));
        ASSERT_EQ(0, orv_sim_net_socket(AF_INET, SOCK_DGRAM, &tx));
        sockaddr_in any = orv_test_sock_loopback(0), to;
        ASSERT_EQ(0, orv_sim_net_bind(rx, &any));
        ASSERT_EQ(0, orv_sim_net_name(rx, false, &to));
        auto send1 = [&](unsigned char v, const orv_sim_net_faults_t *f) {
            orv_sim_net_faults_set(f);
            size_t put = 0;
            EXPECT_EQ(0, orv_sim_net_sendto(tx, &v, 1, &to, &put));
            orv_sim_net_faults_set(nullptr);
        };
        auto recv1 = [&] {
            unsigned char v = 0;
            size_t got = 0;
            sockaddr_in from;
            EXPECT_EQ(0, orv_sim_net_recvfrom(rx, &v, 1, &from, &got)); /* blocking */
            return v;
        };
        orv_sim_net_faults_t drop = {}, dup = {}, reorder = {};
        drop.drop_ppm = dup.dup_ppm = reorder.reorder_ppm = 1000000;
        send1(1, &drop);
        send1(2, &dup);
        send1(3, &reorder);
        send1(4, nullptr);
        /* Datagrams keep no order by themselves (each has its own
         * latency); the reordered third only ever arrives behind the
         * fourth. */
        std::vector<int> got;
        for (int i = 0; i < 4; i++)
            got.push_back(recv1());
        std::vector<int> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{2, 2, 3, 4})) << "the first was lost, the second came twice";
        EXPECT_LT(std::find(got.begin(), got.end(), 4), std::find(got.begin(), got.end(), 3))
            << "the fourth passed the third";
        for (int fd : {rx, tx})
            EXPECT_EQ(0, orv_sim_net_close(fd));
    }
    orv_sim_net_fault_counts(&after);
    EXPECT_GT(after.delays, before.delays);
    EXPECT_EQ(after.resets - before.resets, 2u);
    EXPECT_EQ(after.drops - before.drops, 1u);
    EXPECT_EQ(after.dups - before.dups, 1u);
    EXPECT_EQ(after.reorders - before.reorders, 1u);
}

TEST(SimNet, PortsArePickedAndABusyOneIsRefused)
{
    struct {
        unsigned long first, second; /* host-order addresses; 0 the wildcard */
        int second_bind;
    } cases[] = {
        {INADDR_LOOPBACK, INADDR_LOOPBACK, EADDRINUSE},
        {0, INADDR_LOOPBACK, EADDRINUSE},
        {INADDR_LOOPBACK, 0, EADDRINUSE},
        {INADDR_LOOPBACK, 0x0a000001, 0},
    };
    for (const auto &k : cases) {
        int a = stream(), b = stream();
        sockaddr_in first = orv_test_sock_loopback(0);
        first.sin_addr.s_addr = htonl((uint32_t)k.first);
        ASSERT_EQ(0, orv_sim_net_bind(a, &first));
        sockaddr_in bound;
        ASSERT_EQ(0, orv_sim_net_name(a, false, &bound));
        EXPECT_GE(ntohs(bound.sin_port), 32768);
        EXPECT_LT(ntohs(bound.sin_port), 61000);
        sockaddr_in second = bound;
        second.sin_addr.s_addr = htonl((uint32_t)k.second);
        EXPECT_EQ(k.second_bind, orv_sim_net_bind(b, &second)) << k.first << " then " << k.second;
        for (int fd : {a, b})
            EXPECT_EQ(0, orv_sim_net_close(fd));
    }
}

TEST(SimThreads, LocksOnceAndPerTaskData)
{
    /* All-zero storage is a free lock; a held one is not destroyed. */
    static orv_sys_mutex_t m = ORV_SYS_MUTEX_INITIALIZER;
    orv_sys_mutex_lock(&m);
    EXPECT_EQ(0, _orv_sys_mutex_trylock(&m, ORV_FILE_LINE));
    EXPECT_EQ(ORV_E_BUSY, orv_sys_mutex_destroy(&m));
    orv_sys_mutex_unlock(&m);
    EXPECT_EQ(ORV_OK, orv_sys_mutex_destroy(&m));

    /* A once block runs its procedure once, whoever calls it. */
    static orv_sys_once_t once = ORV_SYS_ONCE_INIT;
    static std::atomic<int> runs{0};
    std::vector<orv_test_thread> callers;
    for (int i = 0; i < 4; i++)
        callers.emplace_back([] { EXPECT_EQ(ORV_OK, orv_sys_once(&once, [] { runs++; })); });
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(1, runs.load());

    /* Per-task data: each task sees its own value; a deleted key refuses. */
    orv_thread_data_key_t key;
    ASSERT_EQ(ORV_OK, orv_sys_thread_data_key_create(&key));
    int mine = 1, theirs = 2;
    ASSERT_EQ(ORV_OK, orv_sys_thread_data_set(key, &mine));
    orv_test_thread([&] {
        void *v = nullptr;
        EXPECT_EQ(ORV_E_NOT_FOUND, orv_sys_thread_data_get(key, &v));
        EXPECT_EQ(ORV_OK, orv_sys_thread_data_set(key, &theirs));
        EXPECT_EQ(ORV_OK, orv_sys_thread_data_get(key, &v));
        EXPECT_EQ(&theirs, v);
    }).join();
    void *v = nullptr;
    EXPECT_EQ(ORV_OK, orv_sys_thread_data_get(key, &v));
    EXPECT_EQ(&mine, v);
    orv_sys_thread_data_key_delete(key);
    EXPECT_EQ(ORV_E_THREAD_DATA_KEY, orv_sys_thread_data_set(key, &mine));
}

} // namespace
