/* Loopback echo through the layer on both ends: 64 connections, 10,000
 * messages each way on each, every byte checked in order, no callback of
 * one type of one socket running twice at once, then a stop with every
 * connection still open. Also: writers outside callbacks, serialised by
 * the W lock, never interleave. */
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace {

constexpr int kConns = 64;
constexpr orv_uint32_t kMsgs = 10000;
constexpr orv_uint32_t kMsgSize = 32;
constexpr orv_uint32_t kWindow = 16;

/* Message i as its four words (little-endian): its sequence number, the
 * connection, then byte j (8..31) (seq * 31 + conn + j) mod 256. */
constexpr orv_uint32_t kMsgWords = kMsgSize / 8;
static_assert(kMsgSize == 32, "a message is four words");
void orv_test_message(orv_uint64_t w[kMsgWords], orv_uint32_t conn, orv_uint32_t seq)
{
    const orv_uint64_t lo7 = 0x7f7f7f7f7f7f7f7full;
    const orv_uint64_t b = (orv_uint64_t)(orv_uint8_t)(seq * 31 + conn) * 0x0101010101010101ull;
    /* Byte j of word k is b + 8k + j: added a byte at a time without a
     * carry between bytes (each step is below 0x80). */
    static const orv_uint64_t step[3] = {0x0f0e0d0c0b0a0908ull, 0x1716151413121110ull, 0x1f1e1d1c1b1a1918ull};
    w[0] = (orv_uint64_t)seq | (orv_uint64_t)conn << 32;
    for (orv_uint32_t k = 1; k < kMsgWords; k++)
        w[k] = ((b & lo7) + step[k - 1]) ^ (b & ~lo7);
}

/* The test's own bytes are built at -O0 under the sanitizer: a word at a
 * time, not a byte store or a memcpy or memcmp call (the interceptors'). */
void orv_test_fill(orv_uint8_t *m, orv_uint32_t conn, orv_uint32_t seq)
{
    orv_test_message(reinterpret_cast<orv_uint64_t *>(m), conn, seq);
}

bool orv_test_message_is(const orv_uint8_t *m, orv_uint32_t conn, orv_uint32_t seq)
{
    orv_uint64_t w[kMsgWords];
    orv_test_message(w, conn, seq);
    const orv_uint64_t *got = reinterpret_cast<const orv_uint64_t *>(m);
    return ((w[0] ^ got[0]) | (w[1] ^ got[1]) | (w[2] ^ got[2]) | (w[3] ^ got[3])) == 0;
}

/* Whole messages are handled; the rest waits for more bytes. Word
 * aligned: messages are read as words at multiples of their size. */
struct reassembly {
    alignas(8) orv_uint8_t buf[4096];
    orv_uint32_t have = 0;
};

struct echo_conn {
    orv_uint32_t id = 0;
    orv_socket_t client = -1;
    orv_socket_t server = -1;
    reassembly client_in, server_in;
    orv_uint32_t sent = 0;     /* by the client */
    orv_uint32_t received = 0; /* echoes back at the client */
    orv_uint32_t echoed = 0;   /* messages the server has seen */
    std::atomic<int> in_client_r{0}, in_server_r{0};
    std::atomic<int> overlaps{0}, errors{0};
    std::atomic<bool> done{false};
};

/* Writes everything, taking W; the buffers are far below the socket
 * buffers, so a short write is rare and retried a bounded number of times. */
void orv_test_write_all(echo_conn *c, orv_socket_t *sock, const orv_uint8_t *p, orv_uint32_t len)
{
    orv_sock_sys_socket_lock(sock, ORV_SOCK_CB_WRITE | ORV_SOCK_CB_WAIT);
    for (int tries = 0; len > 0 && tries < 100000; tries++) {
        orv_uint32_t w = 0;
        if (orv_sock_sys_write(sock, p, len, &w) != ORV_OK) {
            c->errors++;
            break;
        }
        p += w;
        len -= w;
        if (w == 0)
            orv_test_sleep_us(100);
    }
    if (len != 0)
        c->errors++;
    orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
}

/* Reads what is there; false at the end of the stream or on an error. */
bool orv_test_read_some(orv_socket_t *sock, reassembly *in)
{
    orv_uint32_t n = 0;
    orv_status_t st = orv_sock_sys_read(sock, in->buf + in->have, sizeof(in->buf) - in->have, &n);
    in->have += n;
    return st == ORV_OK;
}

void orv_test_consume(reassembly *in, orv_uint32_t used)
{
    memmove(in->buf, in->buf + used, in->have - used);
    in->have -= used;
}

/* Checks the whole messages waiting in `in` against the next numbers of
 * *next; their byte count. */
orv_uint32_t orv_test_check_messages(echo_conn *c, reassembly *in, orv_uint32_t *next)
{
    orv_uint32_t whole = in->have / kMsgSize * kMsgSize;
    for (orv_uint32_t off = 0; off < whole; off += kMsgSize)
        if (!orv_test_message_is(in->buf + off, c->id, (*next)++))
            c->errors++;
    return whole;
}

void orv_test_server_read(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    echo_conn *c = (echo_conn *)arg1;
    if (c->in_server_r++ != 0)
        c->overlaps++;
    if (orv_test_read_some(sock, &c->server_in)) {
        orv_uint32_t whole = orv_test_check_messages(c, &c->server_in, &c->echoed);
        if (whole != 0)
            orv_test_write_all(c, sock, c->server_in.buf, whole);
        orv_test_consume(&c->server_in, whole);
    }
    c->in_server_r--;
    orv_sock_sys_socket_release(sock, type);
}

void orv_test_client_send(echo_conn *c, orv_uint32_t upto)
{
    alignas(8) orv_uint8_t out[kWindow * kMsgSize];
    orv_uint32_t n = 0;
    while (c->sent < upto && c->sent < kMsgs)
        orv_test_fill(out + kMsgSize * n++, c->id, c->sent++);
    if (n != 0)
        orv_test_write_all(c, &c->client, out, n * kMsgSize);
}

void orv_test_client_read(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    echo_conn *c = (echo_conn *)arg1;
    if (c->in_client_r++ != 0)
        c->overlaps++;
    if (orv_test_read_some(sock, &c->client_in)) {
        orv_uint32_t whole = orv_test_check_messages(c, &c->client_in, &c->received);
        orv_test_consume(&c->client_in, whole);
        orv_test_client_send(c, c->received + kWindow);
        if (c->received == kMsgs)
            c->done = true;
    }
    c->in_client_r--;
    orv_sock_sys_socket_release(sock, type);
}

void orv_test_accept_cb(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t)
{
    auto *accepted = (std::vector<orv_socket_t> *)arg1;
    for (;;) {
        orv_socket_t s = -1;
        if (orv_sock_sys_accept(sock, &s, nullptr) != ORV_OK)
            break;
        accepted->push_back(s); /* the C lock serialises this callback */
    }
    orv_sock_sys_socket_release(sock, type);
}

class SockEchoStress : public orv_sock_started {};

TEST_F(SockEchoStress, SixtyFourConnectionsTenThousandMessagesEachWay)
{
    /* Descriptors open without the layer; one socket made and destroyed
     * first, so that what lives as long as the process (the module build's
     * kernel stand-in) is not counted. */
    orv_socket_t once = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &once));
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&once));
    orv_sock_shutdown();
    int fds_before = orv_test_open_fds();
    ASSERT_EQ(ORV_OK, orv_sock_init());
    orv_net_addr_t addr;
    orv_socket_t l = make_listener(&addr);
    std::vector<orv_socket_t> accepted;
    accepted.reserve(kConns);
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&l, orv_test_accept_cb, &accepted, nullptr,
                                                ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT));

    std::vector<std::unique_ptr<echo_conn>> conns;
    for (int i = 0; i < kConns; i++) {
        auto c = std::make_unique<echo_conn>();
        c->id = (orv_uint32_t)i;
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &c->client));
        orv_test_set_nonblocking(&c->client);
        orv_status_t st = orv_sock_sys_connect(&c->client, &addr);
        ASSERT_TRUE(st == ORV_OK || st == ORV_E_IN_PROGRESS) << st;
        orv_test_cb_log connected;
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c->client, orv_test_connect_done, &connected, nullptr,
                                                    ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT));
        ASSERT_TRUE(connected.wait_calls(1));
        ASSERT_EQ(ORV_OK, connected.last_rc);
        /* The accept callback has taken this one when the count moves. */
        ASSERT_TRUE(orv_test_wait_for([&] {
            orv_sock_sys_socket_lock(&l, ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT);
            bool got = accepted.size() == (size_t)i + 1;
            orv_sock_sys_socket_release(&l, ORV_SOCK_CB_CONNECT);
            return got;
        }));
        c->server = accepted[i];
        orv_test_set_nonblocking(&c->server);
        conns.push_back(std::move(c));
    }
    /* Accepted sockets are matched to clients by the order of connects. */
    for (auto &c : conns) {
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c->server, orv_test_server_read, c.get(), nullptr,
                                                    ORV_SOCK_CB_READ));
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c->client, orv_test_client_read, c.get(), nullptr,
                                                    ORV_SOCK_CB_READ));
    }
    for (auto &c : conns) {
        /* The first window goes out under the client's R lock so that the
         * read callback never races the test for `sent`. */
        orv_sock_sys_socket_lock(&c->client, ORV_SOCK_CB_READ | ORV_SOCK_CB_WAIT);
        orv_test_client_send(c.get(), kWindow);
        orv_sock_sys_socket_release(&c->client, ORV_SOCK_CB_READ);
    }
    ASSERT_TRUE(orv_test_wait_for(
        [&] {
            bool all_done = true;
            for (auto &c : conns) {
                if (c->errors != 0)
                    return true; /* fail fast; the checks below report it */
                all_done = all_done && c->done;
            }
            return all_done;
        },
        300));
    for (auto &c : conns) {
        EXPECT_TRUE(c->done) << c->id;
        EXPECT_EQ(kMsgs, c->received) << c->id;
        EXPECT_EQ(kMsgs, c->echoed) << c->id;
        EXPECT_EQ(0, c->errors.load()) << c->id;
        EXPECT_EQ(0, c->overlaps.load()) << c->id;
    }
    /* Stop with every connection open: the user build's layer closes and
     * frees them. The module build's stop waits for the sockets' owners
     * instead, so there they go first. */
    if (orv_test_module_build()) {
        for (auto &c : conns) {
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c->client));
            EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c->server));
        }
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&l));
    }
    orv_sock_shutdown();
    EXPECT_EQ(fds_before, orv_test_open_fds());
    ASSERT_EQ(ORV_OK, orv_sock_init()); /* for the fixture's stop */
}

TEST_F(SockEchoStress, WritersOutsideCallbacksNeverInterleave)
{
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    constexpr int kWriters = 4, kEach = 500;
    constexpr orv_uint32_t kLen = 3000; /* large enough to be written in pieces */
    std::vector<orv_test_thread> writers;
    std::atomic<int> errors{0};
    orv_test_set_nonblocking(&c);
    for (int w = 0; w < kWriters; w++) {
        writers.emplace_back([&, w] {
            std::vector<orv_uint8_t> msg(kLen, (orv_uint8_t)('a' + w));
            echo_conn dummy;
            for (int i = 0; i < kEach; i++)
                orv_test_write_all(&dummy, &c, msg.data(), kLen);
            errors += dummy.errors.load();
        });
    }
    std::vector<orv_uint8_t> got(kLen);
    for (int i = 0; i < kWriters * kEach; i++) {
        orv_uint32_t have = 0;
        while (have < kLen) {
            orv_uint32_t n = 0;
            /* Nothing there yet: 0 bytes (user build) or 9110 (module build). */
            orv_status_t st = orv_sock_sys_read(&s, got.data() + have, kLen - have, &n);
            if (st == ORV_E_SOCK_WOULD_BLOCK)
                orv_test_sleep_us(10); /* a poll: in the simulation, time moves only while every task waits */
            else
                ASSERT_EQ(ORV_OK, st);
            have += n;
        }
        for (orv_uint32_t k = 1; k < kLen; k++)
            ASSERT_EQ(got[0], got[k]) << "message " << i << " interleaved at byte " << k;
    }
    for (auto &t : writers)
        t.join();
    EXPECT_EQ(0, errors.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

} // namespace
