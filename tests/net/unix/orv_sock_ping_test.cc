/*
 * Socket ping. The logic runs over a raw-socket stand-in that records what
 * is sent and hands the read callback crafted datagrams; the real raw
 * socket pings loopback only (a timeout is the stand-in's to show) when
 * the process may open one, and reports itself skipped otherwise.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "net/orv_net.h"
#include "net/orv_net_addr.h"
#include "net/unix/orv_sock_ping.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_log.h"

namespace {

// The text must be a dotted IPv4 literal, since inet_pton's result is not looked at. The address
// is stored in network byte order; the memset leaves the port and the unused bytes of the union
// zero.
orv_net_addr_t ipv4(const char *text)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    inet_pton(AF_INET, text, &a.u.ipv4.addr);
    return a;
}

/* ---- the stand-in ------------------------------------------------------------ */

struct datagram {
    std::vector<orv_uint8_t> bytes;
    orv_net_addr_t from;
};
// One global record shared by the s_ functions below. SetUp and PingRefused assign a fresh one
// before the module starts, so neither messages nor queued datagrams pass from one test to the
// next.
struct standin_state {
    orv_status_t create_rc = ORV_OK;
    // Whole messages in sending order, beginning at the ICMP header: no IP header is in front,
    // which is why reply_to has to build one.
    std::vector<std::vector<orv_uint8_t>> sent;
    std::deque<datagram> inbox;
} standin;

orv_status_t s_create(orv_socket_t *s, int, int, int)
{
    *s = 1;
    return standin.create_rc;
}
// Refuses the priority option and grants the rest. SetUp still requires the module to start, so a
// refusal of this option must not make orv_sock_ping_init fail.
orv_status_t s_setsockopt(orv_socket_t *, orv_uint32_t id, const orv_sock_optval_t *)
{
    return id == ORV_SOCK_OPT_HIGHPRIORITY ? ORV_E_SOCK_OPTION : ORV_OK;
}
orv_status_t s_set_callback(orv_socket_t *, orv_sock_callback_fun_t, void *, void *, orv_uint32_t) { return ORV_OK; }
orv_status_t s_destroy(orv_socket_t *) { return ORV_OK; }
orv_status_t s_release(orv_socket_t *, orv_uint32_t) { return ORV_OK; }
// Takes the front of the inbox without looking whether there is one, and front() of an empty deque
// is undefined. A datagram must therefore be queued before each receive; feed() queues one for one
// call of the read callback.
orv_status_t s_recvfrom(orv_socket_t *, void *data, orv_uint32_t size, int, orv_net_addr_t *from, orv_uint32_t *got)
{
    datagram d = standin.inbox.front();
    standin.inbox.pop_front();
    *got = (orv_uint32_t)std::min<size_t>(size, d.bytes.size());
    // Cut to the room the caller gave, as a datagram socket does; the excess is lost with the
    // popped entry.
    memcpy(data, d.bytes.data(), *got);
    *from = d.from;
    return ORV_OK;
}
orv_status_t s_sendto(orv_socket_t *, const void *data, orv_uint32_t size, int, const orv_net_addr_t *,
                      orv_uint32_t *sent)
{
    auto *p = static_cast<const orv_uint8_t *>(data);
    // A copy, because the tests read the message after its ping has completed, when the
    // descriptor's packet pointer is already null.
    standin.sent.emplace_back(p, p + size);
    *sent = size;
    return ORV_OK;
}
orv_status_t s_bind(orv_socket_t *, orv_net_addr_t *, orv_uint32_t) { return ORV_OK; }
orv_status_t s_getname(orv_socket_t *, orv_net_addr_t *a, orv_bool_t)
{
    *a = ipv4("127.0.0.1");
    return ORV_OK;
}
// The initialisers are positional, so their order has to follow the members of
// orv_sock_ping_sys_t.
const orv_sock_ping_sys_t standin_sys = {s_create, s_setsockopt, s_set_callback, s_destroy, s_release,
                                         s_recvfrom, s_sendto, s_bind, s_getname};

/* RFC 1071 as the RFC writes it: big-endian 16-bit words. */
orv_uint16_t rfc1071(const std::vector<orv_uint8_t> &m)
{
    orv_uint32_t sum = 0;
    for (size_t i = 0; i + 1 < m.size(); i += 2)
        sum += (orv_uint32_t)(m[i] << 8 | m[i + 1]);
    // A last odd byte counts as the high half of a word padded with zero. The 1001-byte message in
    // the checksum test comes through here.
    if (m.size() % 2)
        sum += (orv_uint32_t)(m.back() << 8);
    // A loop and not one step, as folding can carry again: 0x2fffe gives 0xfffe + 2 = 0x10000,
    // which gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (orv_uint16_t)~sum;
}

/* An IPv4 datagram carrying an echo reply to the message sent. */
std::vector<orv_uint8_t> reply_to(const std::vector<orv_uint8_t> &sent, const char *src, const char *dst,
                                  orv_uint8_t icmp_type = 0, orv_uint16_t frag = 0)
{
    std::vector<orv_uint8_t> d(20, 0);
    // Version 4 and a header of five 32-bit words, that is the 20 bytes allocated above. Bytes 6
    // and 7 hold the fragment flags and offset, byte 9 the protocol, 1 for ICMP. Total length and
    // header checksum stay zero; a receive path that came to check them would need them filled in
    // here.
    d[0] = 0x45;
    d[6] = (orv_uint8_t)(frag >> 8);
    d[7] = (orv_uint8_t)frag;
    d[9] = 1;
    inet_pton(AF_INET, src, &d[12]);
    inet_pton(AF_INET, dst, &d[16]);
    // The message must have at least 64 bytes, which the module's minimum of 96 ensures. The copy
    // keeps the request's identifier, timestamp and descriptor id, by which a reply is matched and
    // timed. It also keeps the request's checksum, which no longer fits once the type is changed
    // and the tail is cut.
    d.insert(d.end(), sent.begin(), sent.begin() + 64);
    d[20] = icmp_type;
    return d;
}

struct completion {
    std::atomic<int> calls{0};
    std::atomic<orv_status_t> status{0};
};
void on_done(void *user, uintptr_t, orv_status_t st)
{
    auto *c = static_cast<completion *>(user);
    // Stored before the count goes up, so a reader that sees the new count sees the status that
    // belongs to it.
    c->status = st;
    c->calls++;
}

class PingLogic : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        standin = standin_state();
        // The table has to be in place before orv_sock_ping_init, which creates the socket through
        // it. TearDown goes the other way round: it shuts the module down while the table is still
        // set, so the socket is released through the functions that made it.
        orv_sock_ping_set_sys(&standin_sys);
        ASSERT_EQ(ORV_OK, orv_sock_ping_init());
    }
    void TearDown() override
    {
        orv_sock_ping_shutdown();
        orv_sock_ping_set_sys(nullptr);
        orv_test_runtime_stop();
    }
    /* An asynchronous ping of dst waiting a minute. */
    orv_status_t ping_async(orv_sock_ping_desc_t *d, completion *c, const char *dst = "127.0.0.1")
    {
        // The descriptor and the completion belong to the caller and must outlive the ping. The
        // tests see to that by feeding the matching reply before the two go out of scope; the
        // minute's timeout is far too long to get in first.
        memset(d, 0, sizeof(*d));
        d->destination = ipv4(dst);
        d->timeout = {60, 0};
        d->callback = on_done;
        d->user_data = c;
        return orv_sock_ping(d);
    }
    // Delivers one datagram as if the socket had become readable: it is queued, then the module's
    // read callback is run on the test's own thread. The tests check the completion count right
    // after feed returns, so they rely on the callback completing a ping before it returns. Socket
    // 1 is the number s_create hands out.
    void feed(std::vector<orv_uint8_t> bytes, const char *from)
    {
        standin.inbox.push_back({std::move(bytes), ipv4(from)});
        orv_socket_t s = 1;
        orv_sock_ping_recv_cb(&s, nullptr, nullptr, ORV_SOCK_CB_READ, ORV_OK);
    }
};

TEST_F(PingLogic, MessagesAreClampedAndCarryTheInternetChecksum)
{
    // Sizes below 96 are raised to it and sizes above 8112 cut to it; 1001 lies between them and
    // goes out unchanged.
    struct {
        orv_uint64_t size, sent;
    } cases[] = {{0, 96}, {95, 96}, {1001, 1001}, {100000, 8112}};
    for (auto &tc : cases) {
        orv_sock_ping_desc_t d;
        completion c;
        memset(&d, 0, sizeof(d));
        d.destination = ipv4("127.0.0.1");
        d.size = tc.size;
        d.timeout = {60, 0};
        d.callback = on_done;
        d.user_data = &c;
        // With a callback set the call does not wait: 55 is its answer for a ping that was sent
        // and is still out.
        ASSERT_EQ(55u, orv_sock_ping(&d));
        std::vector<orv_uint8_t> m = standin.sent.back();
        ASSERT_EQ(tc.sent, m.size()) << tc.size;
        EXPECT_EQ(8, m[0]);
        EXPECT_EQ(0, m[1]);
        orv_uint16_t stored = (orv_uint16_t)(m[2] << 8 | m[3]);
        // The sender sums the message with the checksum field zero, so the field is cleared before
        // the sum is repeated.
        m[2] = m[3] = 0;
        EXPECT_EQ(rfc1071(m), stored) << tc.size;
        orv_uint32_t id;
        // The descriptor id travels at offset 16 of the ICMP message in host byte order. It is
        // what leads a reply back to its descriptor.
        memcpy(&id, &m[16], 4);
        EXPECT_EQ(d.desc_id, id);
        feed(reply_to(standin.sent.back(), "127.0.0.1", "127.0.0.1"), "127.0.0.1");
        EXPECT_EQ(1, c.calls.load());
    }
}

TEST_F(PingLogic, IdsDifferSkipZeroAndATakenIdIsRefused)
{
    orv_sock_ping_set_counter(5, 5); /* 5 ^ 5 = 0 is skipped: 5 ^ 6 = 3 */
    orv_sock_ping_desc_t a, b, c3;
    completion ca, cb, cc;
    ASSERT_EQ(55u, ping_async(&a, &ca));
    EXPECT_EQ(3u, a.desc_id);
    ASSERT_EQ(55u, ping_async(&b, &cb));
    EXPECT_NE(a.desc_id, b.desc_id);
    // 5 ^ 6 is 3 again while a still holds that id. Letting c3 take it would make a reply to 3
    // ambiguous, so the ping is refused and no packet stays attached to c3.
    orv_sock_ping_set_counter(5, 6); /* 3 again, still out */
    EXPECT_EQ(ORV_E_SOCK_PING_DUPLICATE, ping_async(&c3, &cc));
    EXPECT_EQ(nullptr, c3.packet);
    /* Outstanding pings keep the binding. */
    EXPECT_EQ(ORV_E_BUSY, orv_sock_ping_unbind_local());
    // Answered in reverse order, which shows that replies are matched by id and not by age.
    feed(reply_to(standin.sent[1], "127.0.0.1", "127.0.0.1"), "127.0.0.1");
    feed(reply_to(standin.sent[0], "127.0.0.1", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(1, ca.calls.load());
    EXPECT_EQ(1, cb.calls.load());
    EXPECT_EQ(ORV_OK, orv_sock_ping_unbind_local());
    orv_sock_ping_desc_t v6;
    memset(&v6, 0, sizeof(v6));
    v6.destination.type = ORV_NET_ADDR_TYPE_IPV6;
    v6.timeout = {1, 0};
    EXPECT_EQ(ORV_E_INVAL, orv_sock_ping(&v6));
}

TEST_F(PingLogic, DatagramsThatMatchNothingCompleteNothing)
{
    orv_sock_ping_desc_t d;
    completion c;
    ASSERT_EQ(55u, ping_async(&d, &c, "127.0.0.2"));
    const std::vector<orv_uint8_t> sent = standin.sent.back();
    orv_test_log_capture log;
    feed(reply_to(sent, "127.0.0.3", "127.0.0.1"), "127.0.0.3");        /* another sender */
    feed(reply_to(sent, "127.0.0.2", "127.0.0.1", 8), "127.0.0.2");     /* an echo request */
    feed(reply_to(sent, "127.0.0.2", "127.0.0.1", 0, 0x2000), "127.0.0.2"); /* a fragment */
    auto shorter = reply_to(sent, "127.0.0.2", "127.0.0.1");
    // Twelve ICMP bytes end before the id, which takes bytes 16 to 19. The datagram has to be
    // dropped on its length, before the id is read.
    shorter.resize(20 + 12);                                             /* no descriptor id */
    feed(shorter, "127.0.0.2");
    auto wrong_id = reply_to(sent, "127.0.0.2", "127.0.0.1");
    wrong_id[20 + 16] ^= 0xff;
    feed(wrong_id, "127.0.0.2");
    feed({0x45, 0, 0}, "127.0.0.2");                                    /* shorter than a header */
    EXPECT_EQ(0, c.calls.load());
    bool warned = false;
    for (auto &e : log.entries())
        warned |= e.text.find("sock:ping: unexpected ipv4 fragment from") != std::string::npos;
    EXPECT_TRUE(warned);
    /* The right one; the reply reached local address 127.0.0.1. */
    feed(reply_to(sent, "127.0.0.2", "127.0.0.1"), "127.0.0.2");
    ASSERT_EQ(1, c.calls.load());
    EXPECT_EQ(ORV_OK, c.status.load());
    EXPECT_TRUE(orv_net_addr_only_equals(&d.responder, &d.destination));
    orv_net_addr_t lo = ipv4("127.0.0.1");
    EXPECT_TRUE(orv_net_addr_only_equals(&d.local_addr, &lo));
    /* A second reply finds no descriptor. */
    feed(reply_to(sent, "127.0.0.2", "127.0.0.1"), "127.0.0.2");
    EXPECT_EQ(1, c.calls.load());
}

TEST_F(PingLogic, ATimeoutCompletesOnceAndALateReplyIsDropped)
{
    orv_sock_ping_desc_t d;
    memset(&d, 0, sizeof(d));
    d.destination = ipv4("127.0.0.1");
    d.timeout = {0, 100000000};
    // Without a callback the call blocks until the reply or the timeout, here 100 ms. By its
    // return the descriptor must be out of the hash, because it lives on the caller's stack and a
    // late reply must not find it.
    EXPECT_EQ(ORV_E_SOCK_TIMEOUT, orv_sock_ping(&d));
    EXPECT_EQ(0u, d.in_hash);
    EXPECT_EQ(nullptr, d.packet);
    feed(reply_to(standin.sent.back(), "127.0.0.1", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ORV_E_SOCK_TIMEOUT, d.status);
}

/* The round trip comes from the timestamp the reply carries back; one
 * whose nanoseconds are no time is measured from the descriptor's own
 * send time, and one ahead of the clock is 0. */
TEST_F(PingLogic, TheRoundTripOfAReplyWithAnyTimestampIsATime)
{
    struct {
        const char *name;
        orv_uint32_t add_sec, nsec; /* seconds added to the one sent, nanoseconds stored */
        bool zero;
    } cases[] = {
        {"as sent", 0, 0, false},
        {"nanoseconds out of range", 0, 0xFFFFFFFFu, false},
        {"a billion nanoseconds", 0, 1000000000u, false},
        {"an hour ahead", 3600, 0, true},
    };
    // Switched off for the loop, which looks for assertion failures in the captured log instead.
    // The flag is global, so its old value is put back after the loop.
    const orv_bool_t saved_core = orv_assert_core_enabled;
    orv_assert_core_enabled = ORV_FALSE;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        orv_sock_ping_desc_t d;
        completion c;
        ASSERT_EQ(55u, ping_async(&d, &c));
        auto r = reply_to(standin.sent.back(), "127.0.0.1", "127.0.0.1");
        orv_uint32_t sec, nsec;
        // In the ICMP message the seconds stand at offset 8 and the nanoseconds at 12, in host
        // byte order; the 20 skips the IP header.
        memcpy(&sec, &r[20 + 8], 4);
        memcpy(&nsec, &r[20 + 12], 4);
        sec += k.add_sec;
        // Zero in the table means that the nanoseconds stay as they were sent.
        if (k.nsec != 0)
            nsec = k.nsec;
        memcpy(&r[20 + 8], &sec, 4);
        memcpy(&r[20 + 12], &nsec, 4);
        orv_test_log_capture log;
        feed(r, "127.0.0.1");
        ASSERT_EQ(1, c.calls.load());
        EXPECT_EQ(ORV_OK, c.status.load());
        EXPECT_LT(d.elapsed.ts_nsec, 1000000000u);
        EXPECT_LT(d.elapsed.ts_sec, 60u);
        // A send time in the future would make an unsigned difference wrap to a huge value; it has
        // to come out as exactly zero.
        if (k.zero) {
            EXPECT_EQ(0u, d.elapsed.ts_sec);
            EXPECT_EQ(0u, d.elapsed.ts_nsec);
        }
        for (auto &e : log.entries())
            EXPECT_EQ(std::string::npos, e.text.find("ORV_ASSERT")) << e.text;
    }
    orv_assert_core_enabled = saved_core;
}

TEST(PingRefused, WithoutTheRawSocketTheModuleDoesNotStartAndPingsGive9138)
{
    orv_test_runtime_start();
    standin = standin_state();
    standin.create_rc = ORV_E_SOCK_PERMISSION;
    orv_sock_ping_set_sys(&standin_sys);
    EXPECT_EQ(ORV_E_SOCK_PERMISSION, orv_sock_ping_init());
    EXPECT_FALSE(orv_sock_ping_is_initted());
    orv_sock_ping_desc_t d;
    memset(&d, 0, sizeof(d));
    d.destination = ipv4("127.0.0.1");
    d.timeout = {1, 0};
    // A module that did not start answers with a status of its own, not with the one its init
    // returned, and sends nothing.
    EXPECT_EQ(ORV_E_SOCK_PING_NO_PRIV, orv_sock_ping(&d));
    EXPECT_TRUE(standin.sent.empty());
    orv_sock_ping_set_sys(nullptr);
    orv_test_runtime_stop();
}

TEST(PingHost, NumericTextsAreTakenAsTheyAreAndUnknownNamesGive12)
{
    orv_test_runtime_start();
    ASSERT_EQ(ORV_OK, orv_net_init());
    orv_net_addr_list_t *l = nullptr;
    ASSERT_EQ(ORV_OK, orv_net_host_to_addr_list("10.0.0.5", &l));
    ASSERT_NE(nullptr, l);
    orv_net_addr_t want = ipv4("10.0.0.5");
    EXPECT_TRUE(orv_net_addr_only_equals(&l->addr, &want));
    EXPECT_EQ(nullptr, l->next);
    orv_net_addr_list_free(l);
    ASSERT_EQ(ORV_OK, orv_net_host_to_addr_list("::1", &l));
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV6, l->addr.type);
    EXPECT_EQ(1, l->addr.u.ipv6.addr.addr[15]);
    orv_net_addr_list_free(l);
    // The name ends in .invalid, a domain reserved so that it does not resolve. l still holds the
    // pointer freed above, so the null check after this call shows that a failure clears the
    // output.
    EXPECT_EQ(ORV_E_HOSTNAME, orv_net_host_to_addr_list("no-such-host.invalid", &l));
    EXPECT_EQ(nullptr, l);
    orv_net_shutdown();
    orv_test_runtime_stop();
}

/* ---- the real raw socket --------------------------------------------------------- */

class PingRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        orv_status_t rc = orv_sock_ping_init();
        if (rc != ORV_OK) {
            // gtest runs TearDown even after a skip in SetUp. The runtime is therefore stopped
            // here and started_ left false, which keeps TearDown from shutting down a module that
            // did not start.
            orv_test_runtime_stop();
            GTEST_SKIP() << "no raw ICMP socket (status " << rc << "): needs root or CAP_NET_RAW";
        }
        started_ = true;
    }
    void TearDown() override
    {
        if (started_) {
            orv_sock_ping_shutdown();
            orv_test_runtime_stop();
        }
    }
    bool started_ = false;
};

TEST_F(PingRaw, LoopbackAnswersFromLoopbackAndTheBindingShows)
{
    orv_net_addr_t lo = ipv4("127.0.0.1");
    ASSERT_EQ(ORV_OK, orv_sock_ping_bind_local(&lo));
    orv_net_addr_t bound;
    ASSERT_EQ(ORV_OK, orv_sock_ping_getsockname(AF_INET, &bound));
    EXPECT_TRUE(orv_net_addr_only_equals(&bound, &lo));
    EXPECT_EQ(ORV_E_INVAL, orv_sock_ping_getsockname(AF_INET6, &bound));
    orv_sock_ping_desc_t d;
    memset(&d, 0, sizeof(d));
    d.destination = lo;
    d.timeout = {5, 0};
    ASSERT_EQ(ORV_OK, orv_sock_ping(&d));
    EXPECT_TRUE(orv_net_addr_only_equals(&d.responder, &lo));
    EXPECT_TRUE(orv_net_addr_only_equals(&d.local_addr, &lo));
    EXPECT_EQ(ORV_OK, orv_sock_ping_unbind_local());
    // The same ping once more without the binding: the descriptor is cleared first, since it still
    // carries the results of the first run.
    memset(&d, 0, sizeof(d));
    d.destination = lo;
    d.timeout = {5, 0};
    EXPECT_EQ(ORV_OK, orv_sock_ping(&d));
}

} // namespace
