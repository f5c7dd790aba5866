/* The winbind client's connection and queue against the stand-in daemon:
 * partial writes, timeouts, dropped connections, shutdown with requests
 * queued, answers nobody asked for, malformed lengths, the daemon's
 * owner, connect retries and the interface version. */
#include <errno.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/orv_timeout_clock.h"
#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_sys.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/sec/wbd/orv_sec_wbd_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_sec_wbd_conn_test {

using namespace orv_wbd_test;
using sim = orv_sim_winbind;

/* Sends the uid request for uid with the waiter as its callback. */
struct async_uid {
    char name[50] = {};
    orv_uint32_t bidir = 0;
    orv_sid_t sid = {};
    // Points at the fields above, where the answer is written. The object must stay in place until
    // its callback has run, and a copy would still point into the original.
    orv_sec_wbd_uid_res_t res = {0, &bidir, &sid, name, nullptr};
    // Returns ORV_E_IN_PROGRESS once the request is queued; the final status arrives through the
    // waiter.
    orv_status_t send(orv_uint32_t uid, waiter *w)
    {
        return orv_sec_wbd_real_uid_to_name_rid_and_sid_async(0, uid, sizeof(name), waiter::cb<orv_sec_wbd_uid_res_t>,
                                                              w, nullptr, &res);
    }
};

void census(orv_uint32_t *queued, orv_uint32_t *written, orv_bool_t *connected)
{
    orv_sec_wbd_queue_census(queued, written, connected);
}

class orv_sec_wbd_conn : public wbd_fixture {
protected:
    /* Two requests the daemon has read and will never answer. */
    void queue_two_unanswered(waiter *w, async_uid *a, async_uid *b)
    {
        // The last number makes the fault cover two requests, one for each send below.
        daemon.add_fault({14, sim::fault_kind::silent, 0, 2});
        ASSERT_EQ(ORV_E_IN_PROGRESS, a->send(1000, w));
        ASSERT_EQ(ORV_E_IN_PROGRESS, b->send(1001, w));
        // Three, because the connection has sent a request of its own before these two.
        ASSERT_TRUE(daemon.wait_requests(3));
    }
};

/* A write seam: the first write stops after 700 bytes, then nothing goes
 * out while held. */
std::atomic<int> seam_calls{0};
// While set, each write after the first reports success with 0 bytes.
std::atomic<bool> seam_hold{false};
// Put in place of the socket write to leave a request half sent for as long as the test needs.
orv_status_t half_then_hold(orv_socket_t *sock, const void *buf, orv_uint32_t len, orv_uint32_t *written)
{
    // The post-increment lets just the first call in here. At most 700 bytes go out, which leaves
    // the rest of the request pending.
    if (seam_calls++ == 0)
        return orv_sock_sys_write(sock, buf, len < 700 ? len : 700, written);
    if (seam_hold.load()) {
        *written = 0;
        // Success with nothing written means that the socket takes no more for now, not that the
        // connection has failed.
        return ORV_OK;
    }
    return orv_sock_sys_write(sock, buf, len, written);
}

TEST_F(orv_sec_wbd_conn, ARequestBehindAHalfWrittenOneGoesOutAfterIt)
{
    // The seam's state is set before the seam is installed, so the first write it sees is the one
    // that gets cut.
    seam_calls = 0;
    seam_hold = true;
    orv_sec_wbd_write_proc = half_then_hold;
    waiter w;
    async_uid a, b;
    ASSERT_EQ(ORV_E_IN_PROGRESS, a.send(1000, &w));
    ASSERT_EQ(ORV_E_IN_PROGRESS, b.send(1001, &w));
    orv_uint32_t queued, written;
    orv_bool_t connected;
    census(&queued, &written, &connected);
    EXPECT_EQ(2u, queued);
    // A request counts as written only when all of it is out, so the first does not count either.
    EXPECT_EQ(0u, written) << "the second waits behind the first";
    // The test does not write again itself; the client has to resume the pending request and then
    // send the second.
    seam_hold = false;
    ASSERT_TRUE(w.wait(2));
    orv_sec_wbd_write_proc = orv_sock_sys_write;
    EXPECT_EQ(ORV_OK, w.statuses[0]);
    EXPECT_EQ(ORV_OK, w.statuses[1]);
    EXPECT_STREQ("alice", a.name);
    EXPECT_STREQ("bob", b.name);
    std::vector<std::vector<uint8_t>> seen = daemon.requests();
    // Index 0 is the connection's own request. The uid lies at byte 540 of the others, and finding
    // 1000 before 1001 shows that the bytes of the two were not mixed.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(1000u, *(const uint32_t *)&seen[1][540]);
    EXPECT_EQ(1001u, *(const uint32_t *)&seen[2][540]);
}

TEST_F(orv_sec_wbd_conn, ARequestOlderThan300SecondsFailsTheQueue)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    // Starts at the present time, so that times the client has already taken do not appear to
    // jump.
    orv_fake_clock clock(now.ts_sec, now.ts_nsec);
    daemon.add_fault({14, sim::fault_kind::silent, 0, 2});
    waiter w;
    async_uid a, b;
    ASSERT_EQ(ORV_E_IN_PROGRESS, a.send(1000, &w));
    // Makes the second request one second younger than the first.
    clock.advance_ms(1000);
    ASSERT_EQ(ORV_E_IN_PROGRESS, b.send(1001, &w));
    ASSERT_TRUE(daemon.wait_requests(3));

    // 1 + 298 puts the first request at 299 s and the second at 298.
    clock.advance_ms(298 * 1000);
    // Called directly, so the test does not depend on when a timer would run it.
    orv_sec_wbd_timeout_sweep_proc(nullptr, nullptr, nullptr);
    EXPECT_FALSE(w.wait(1, 0)) << "299 s is not too old";
    // Now the first is 300 s old and the second 299. The second fails too, although it has not
    // reached the limit itself.
    clock.advance_ms(1000);
    orv_sec_wbd_timeout_sweep_proc(nullptr, nullptr, nullptr);
    ASSERT_TRUE(w.wait(2));
    EXPECT_EQ(ORV_SEC_E_WBD_TIMED_OUT, w.statuses[0]);
    EXPECT_EQ(ORV_SEC_E_WBD_TIMED_OUT, w.statuses[1]) << "everything behind the oldest fails with it";

    /* The next request connects again (and loads the configuration). */
    EXPECT_EQ(ORV_OK, uid_to_sid(1000));
    EXPECT_EQ(2u, daemon.connections());
    // Requests 0 to 2 were the first connection's own and the two left unanswered, so index 3 is
    // the first one sent on the new connection.
    EXPECT_EQ(13u, *(const uint32_t *)&daemon.requests()[3][4]);
}

TEST_F(orv_sec_wbd_conn, AClosedConnectionFailsTheQueueAndTheNextRequestReconnects)
{
    waiter w;
    async_uid a, b;
    queue_two_unanswered(&w, &a, &b);
    daemon.drop_connections();
    ASSERT_TRUE(w.wait(2));
    // The exact status depends on how the close is noticed, so the test asks only for a failure
    // that is the same for both.
    EXPECT_NE(ORV_OK, w.statuses[0]);
    EXPECT_EQ(w.statuses[0], w.statuses[1]);
    EXPECT_EQ(ORV_OK, uid_to_sid(1001));
    EXPECT_EQ(2u, daemon.connections());
}

/* The daemon's close reaches the client as events of more than one type,
 * run on different workers: the ones after the first are stale and may
 * find the socket already destroyed by the worker it was handed to. There
 * is nothing to release then, and nothing to log. */
TEST_F(orv_sec_wbd_conn, LateCallbacksOfADroppedConnectionAreQuiet)
{
    std::string log = orv_test_logged([&] {
        // Which worker comes first varies from run to run, so the drop is repeated to meet the
        // late callbacks.
        for (int round = 0; round < 40; round++) {
            ASSERT_EQ(ORV_OK, uid_to_sid(1000 + round % 2));
            daemon.drop_connections();
            /* Until every callback of the dropped socket has returned: its
             * entry leaves the socket table only then. */
            ASSERT_TRUE(eventually([] {
                // The starting values describe a connection that is still up, so a count that was
                // not filled in cannot end the wait.
                orv_uint32_t queued = 0, written = 0, sockets = 1;
                orv_bool_t connected = ORV_TRUE;
                census(&queued, &written, &connected);
                orv_sock_generic_count_sockets(&sockets);
                return !connected && orv_sec_wbd_in_flight.load() == 0 && sockets == 0;
            })) << "round " << round;
        }
    });
    EXPECT_EQ(std::string::npos, log.find("failed to release socket")) << log;
}

TEST_F(orv_sec_wbd_conn, ShutdownCompletesQueuedRequestsFirst)
{
    waiter w;
    async_uid a, b;
    queue_two_unanswered(&w, &a, &b);
    orv_sec_wbd_shutdown();
    // Read without waiting, because shutdown must have run both callbacks by the time it returns.
    ASSERT_EQ(2u, w.statuses.size()) << "both completed before the stop returned";
    EXPECT_EQ(ORV_E_SOCK_SCHED_CLOSE, w.statuses[0]);
    EXPECT_EQ(ORV_E_SOCK_SCHED_CLOSE, w.statuses[1]);
    EXPECT_EQ(ORV_E_NOT_INITTED, uid_to_sid(1000));
}

TEST_F(orv_sec_wbd_conn, AnswersNobodyAskedForAreDropped)
{
    daemon.add_fault({14, sim::fault_kind::unsolicited, 2, 1});
    // The counter is not reset for each test, so the test compares against its value at the start.
    const orv_uint32_t dropped = orv_sec_wbd_answers_dropped.load();
    std::string name;
    ASSERT_EQ(ORV_OK, uid_to_sid(1000, &name));
    EXPECT_EQ("alice", name);
    /* The two stray answers are read and dropped before the next request
     * goes (one arriving behind it would be taken for its answer). */
    ASSERT_TRUE(eventually([&] { return orv_sec_wbd_answers_dropped.load() == dropped + 2; }));
    ASSERT_EQ(ORV_OK, uid_to_sid(1001, &name));
    EXPECT_EQ("bob", name);
    // Stray answers are no reason to give up the connection, unlike the malformed lengths below.
    EXPECT_EQ(1u, daemon.connections());
}

TEST_F(orv_sec_wbd_conn, MalformedLengthsDropTheConnection)
{
    const orv_uint32_t saved = orv_sec_wbd_max_answer_len;
    // Lowered so that 4001 is just past the limit.
    orv_sec_wbd_max_answer_len = 4000;
    // 500 and 799 are within the limit and so are refused as too short, 4001 is one too long, and
    // 0xFFFFFFF0 is close enough to the top of 32 bits that adding a small size to it would wrap.
    for (orv_uint32_t length : {500u, 799u, 4001u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(length);
        // Covers one request, so the second lookup of the round gets a proper answer.
        daemon.add_fault({14, sim::fault_kind::length, length, 1});
        std::string log = orv_test_logged([&] { EXPECT_EQ(ORV_SEC_E_WBD_BAD_RESULT, uid_to_sid(1000)); });
        EXPECT_NE(std::string::npos, log.find("sec_wbd: answer length")) << log;
        EXPECT_EQ(ORV_OK, uid_to_sid(1000)) << "a new connection serves the next request";
    }
    // The first connection and one more after each of the four bad lengths.
    EXPECT_EQ(5u, daemon.connections());
    orv_sec_wbd_max_answer_len = saved;
}

TEST_F(orv_sec_wbd_conn, AVersionChangeIsSeenOnTheNextConnection)
{
    sim::config c;
    c.version = "99999";
    daemon.set_config(c);
    // The version is checked when a connection is made, so the present one has to go before the
    // change can be seen.
    daemon.drop_connections();
    std::string log = orv_test_logged([&] {
        orv_status_t st;
        // The drop may not have been noticed yet, so a request can still succeed or fail with the
        // old connection. The loop goes on until a status comes from the new one.
        do
            st = uid_to_sid(1000);
        while (st == ORV_OK || st == ORV_E_SOCK_CONN_RESET || st == ORV_E_SOCK_BROKEN_PIPE);
        EXPECT_EQ(ORV_SEC_E_WBD_MISMATCH, st);
    });
    EXPECT_NE(std::string::npos, log.find("winbindd client/server mismatch. Wanted: 81186, got 99999")) << log;
}

class orv_sec_wbd_start : public wbd_fixture {
protected:
    // Leaves the client stopped, so each test can prepare the daemon or a seam first and then call
    // orv_sec_wbd_init itself.
    bool start_client() const override { return false; }
};

TEST_F(orv_sec_wbd_start, ADaemonOfAnotherUserIsRefused)
{
    orv_sec_wbd_daemon_uid = (orv_uint32_t)geteuid() + 1;
    std::string log = orv_test_logged([] { EXPECT_EQ(ORV_SEC_E_WBD_CONNECT, orv_sec_wbd_init()); });
    EXPECT_NE(std::string::npos, log.find("not the winbind daemon")) << log;
    EXPECT_NE(std::string::npos, log.find("orv_sec_wbd_connect() failed with")) << log;
    EXPECT_TRUE(daemon.requests().empty()) << "not a byte was sent to it";
}

TEST_F(orv_sec_wbd_start, InitFailsWhenTheDaemonIsAbsentOrSpeaksAnotherVersion)
{
    sim::config c;
    c.version = "4";
    daemon.set_config(c);
    std::string log = orv_test_logged([] { EXPECT_EQ(ORV_SEC_E_WBD_CONNECT, orv_sec_wbd_init()); });
    EXPECT_NE(std::string::npos, log.find("Wanted: 81186, got 4")) << log;
    // From here nothing listens, and init must report the same status as for a wrong version.
    daemon.stop();
    EXPECT_EQ(ORV_SEC_E_WBD_CONNECT, orv_sec_wbd_init());
}

// A positive value is the number of connects still to fail, a negative one fails them all, and 0
// lets them through.
std::atomic<int> busy_connects{0};
int connect_busy(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (busy_connects.load() != 0) {
        // A negative value is not counted down, so it keeps failing until the test sets it back.
        if (busy_connects > 0)
            busy_connects--;
        errno = EADDRINUSE;
        return -1;
    }
    return connect(fd, addr, len);
}

TEST_F(orv_sec_wbd_start, ConnectRetriesWhileTheAddressIsInUse)
{
    auto saved = orv_sock_linux_user_connect_proc;
    orv_sock_linux_user_connect_proc = connect_busy;
    // Connects one to three fail and the fourth goes through, so init succeeds only if it retries
    // at least three times.
    busy_connects = 3;
    ASSERT_EQ(ORV_OK, orv_sec_wbd_init());
    EXPECT_EQ(0, busy_connects.load());
    // Stops the client so that the next init has to connect anew.
    orv_sec_wbd_shutdown();

    // With no connect ever succeeding, init must give up after a bounded number of tries instead
    // of hanging.
    busy_connects = -1; /* always */
    std::string log = orv_test_logged([] { EXPECT_EQ(ORV_SEC_E_WBD_CONNECT, orv_sec_wbd_init()); });
    EXPECT_NE(std::string::npos, log.find("orv_sec_wbd_connect() failed with")) << log;
    busy_connects = 0;
    orv_sock_linux_user_connect_proc = saved;
}

} // namespace orv_sec_wbd_conn_test
