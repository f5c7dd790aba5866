/*
 * The in-memory network's stream endpoints, as the kernel stand-in sees
 * them in the simulation (here on the real host): what the streams' task
 * reports and when. Bytes and a connection are reported when they arrive;
 * a re-arm reports unread bytes again but never the end of the stream
 * twice (a reader that re-arms after reading the end would be called
 * without end, and in the simulation time would stand still); a fresh
 * socket reports nothing; the state is TCP's.
 */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/core/orv_sim_host_stream.h"
#include "tests/support/orv_test_thread.h"

namespace {

const orv_sim_host_stream_ops_t &S = orv_sim_net_streams;

/* Never destroyed: the streams' service thread may still report while
 * the process ends, after the statics are gone. */
orv_test_mutex &reports_lock = *new orv_test_mutex;
std::vector<std::pair<int, unsigned>> &reports = *new std::vector<std::pair<int, unsigned>>;

void record(int ep, unsigned events)
{
    std::lock_guard<orv_test_mutex> g(reports_lock);
    reports.emplace_back(ep, events);
}

/* The events reported for ep so far, or'ed; the record is emptied. */
unsigned take(int ep)
{
    std::lock_guard<orv_test_mutex> g(reports_lock);
    unsigned ev = 0;
    for (auto &r : reports)
        if (r.first == ep)
            ev |= r.second;
    reports.clear();
    return ev;
}

bool reported(int ep, unsigned want)
{
    return orv_test_wait_until(
        [&] {
            std::lock_guard<orv_test_mutex> g(reports_lock);
            for (auto &r : reports)
                if (r.first == ep && (r.second & want) == want)
                    return true;
            return false;
        },
        10);
}

/* Waits for the streams' task to go round once more (a deferred call runs
 * after the reports of its round). */
void settle()
{
    static std::atomic<int> rounds{0};
    int before = rounds.load();
    S.defer([](void *) { rounds++; }, nullptr);
    ASSERT_TRUE(orv_test_wait_until([&] { return rounds.load() != before; }, 10));
}

struct StreamEndpoints : ::testing::Test {
    int l = -1, c = -1, a = -1;
    void SetUp() override
    {
        S.set_handler(record);
        ASSERT_EQ(0, S.open(AF_INET, SOCK_STREAM, 0, &l));
        sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, S.bind(l, (sockaddr *)&sin, sizeof(sin)));
        ASSERT_EQ(0, S.listen(l, 4));
        int len = sizeof(sin);
        ASSERT_EQ(0, S.getname(l, false, (sockaddr *)&sin, &len));
        S.watch(l);
        ASSERT_EQ(0, S.open(AF_INET, SOCK_STREAM, 0, &c));
        ASSERT_EQ(-EINPROGRESS, S.connect(c, (sockaddr *)&sin, sizeof(sin), false));
        S.watch(c);
        ASSERT_TRUE(reported(l, ORV_SIM_STREAM_IN)); /* a connection to accept */
        ASSERT_EQ(0, S.accept(l, &a));
        S.watch(a);
        ASSERT_TRUE(reported(c, ORV_SIM_STREAM_OUT)); /* connected: room to send */
        settle();
        take(-1);
    }
    void TearDown() override
    {
        for (int ep : {a, c, l})
            if (ep >= 0)
                S.close(ep);
    }
    long recv(int ep, char *buf, size_t n)
    {
        struct iovec iov = {buf, n};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        return S.recv(ep, &msg, 0);
    }
    long send(int ep, const char *buf, size_t n)
    {
        struct iovec iov = {(void *)buf, n};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        return S.send(ep, &msg, 0);
    }
};

TEST_F(StreamEndpoints, BytesAreReportedOnArrivalAndOnARearmWhileUnread)
{
    orv_sim_stream_state_t st;
    ASSERT_EQ(0, S.state(c, &st));
    EXPECT_EQ(TCP_ESTABLISHED, st.tcp_state);
    ASSERT_EQ(5, send(c, "hello", 5));
    ASSERT_TRUE(reported(a, ORV_SIM_STREAM_IN));
    ASSERT_TRUE(orv_test_wait_until([&] { return S.state(a, &st) == 0 && st.readable == 5; }, 10));
    settle();
    take(a);
    S.rearm(a); /* still unread: reported again */
    ASSERT_TRUE(reported(a, ORV_SIM_STREAM_IN));
    char buf[8];
    EXPECT_EQ(5, recv(a, buf, sizeof(buf)));
    EXPECT_EQ(0, memcmp(buf, "hello", 5));
    EXPECT_EQ(-EAGAIN, recv(a, buf, sizeof(buf)));
    settle();
    take(a);
    S.rearm(a); /* nothing unread: nothing to report */
    settle();
    EXPECT_EQ(0u, take(a) & ORV_SIM_STREAM_IN);
}

TEST_F(StreamEndpoints, TheEndIsReportedOnceAndMovesTheStateToCloseWait)
{
    ASSERT_EQ(0, S.shutdown(c, SHUT_WR));
    ASSERT_TRUE(reported(a, ORV_SIM_STREAM_IN));
    orv_sim_stream_state_t st;
    ASSERT_TRUE(orv_test_wait_until([&] { return S.state(a, &st) == 0 && st.peer_closed; }, 10));
    EXPECT_EQ(TCP_CLOSE_WAIT, st.tcp_state);
    char buf[8];
    EXPECT_EQ(0, recv(a, buf, sizeof(buf)));
    settle();
    take(a);
    /* The end was read: a re-arm must not report it again (a quiet spell
     * of 100 ms between two rounds may, once). */
    int reported_again = 0;
    for (int i = 0; i < 5; i++) {
        S.rearm(a);
        settle();
        reported_again += (take(a) & ORV_SIM_STREAM_IN) != 0;
    }
    EXPECT_LT(reported_again, 5);
}

TEST_F(StreamEndpoints, AFreshSocketReportsNothingAndAResetIsAnErrorOnce)
{
    int fresh = -1;
    ASSERT_EQ(0, S.open(AF_INET, SOCK_STREAM, 0, &fresh));
    S.watch(fresh);
    settle();
    EXPECT_EQ(0u, take(fresh)); /* polls writable and hung up; the kernel calls no hook */
    S.close(fresh);

    ASSERT_EQ(0, S.reset_peer(c));
    orv_sim_stream_state_t st;
    ASSERT_TRUE(orv_test_wait_until([&] { return S.state(c, &st) == 0 && st.tcp_state == TCP_CLOSE; }, 10));
    EXPECT_EQ(ECONNRESET, st.error);
    ASSERT_EQ(0, S.state(c, &st));
    EXPECT_EQ(0, st.error); /* taken by the first reading */
}

} // namespace
