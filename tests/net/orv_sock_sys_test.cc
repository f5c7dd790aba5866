/* The platform layer: error mapping, addresses, options, reads and writes
 * against a closed peer, writes with more to follow, held waits for room
 * or data, restricted-port and fixed-port binding,
 * interrupted connect and accept, and the epoll set's noted and told
 * events. Loopback only. */
#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <vector>

#include "common/orv_error.h"
#include "net/generic/orv_sock_generic.h"
#include "net/orv_net_sys.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_thread.h"
#include "tests/support/orv_test_build.h"

namespace {

TEST(SockSys, SystemErrorsMapToSocketStatuses)
{
    ORV_TEST_USER_BUILD_ONLY("the system error table");
    const struct {
        int err;
        orv_status_t st;
    } table[] = {
        {0, ORV_OK},
        {EINTR, ORV_OK},
        {EPERM, ORV_E_SOCK_PERMISSION},
        {EBADF, ORV_E_SOCK_BAD_SOCKET},
        {EAGAIN, ORV_E_SOCK_WOULD_BLOCK},
        {ENOBUFS, ORV_E_NOMEM},
        {EINVAL, ORV_E_SOCK_INVALID_PROTOCOL},
        {EMFILE, ORV_E_SOCK_TOO_MANY},
        {EPIPE, ORV_E_SOCK_BROKEN_PIPE},
        {EADDRINUSE, ORV_E_SOCK_ADDR_IN_USE},
        {EHOSTUNREACH, ORV_E_SOCK_NET_UNREACHABLE},
        {ECONNRESET, ORV_E_SOCK_CONN_RESET},
        {EALREADY, ORV_E_SOCK_IS_CONNECTED},
        {ETIMEDOUT, ORV_E_SOCK_TIMEOUT},
        {ECONNREFUSED, ORV_E_SOCK_CONN_REFUSED},
        {EINPROGRESS, ORV_E_IN_PROGRESS},
    };
    for (const auto &row : table)
        EXPECT_EQ(row.st, orv_sock_err_linux_user_to_orv(row.err)) << row.err;
    std::string logged = orv_test_logged([] { EXPECT_EQ(ORV_E_SYSTEM, orv_sock_err_linux_user_to_orv(ENOENT)); });
    EXPECT_NE(std::string::npos, logged.find("Unknown linux user error code " + std::to_string(ENOENT)));
}

TEST(SockSys, AddressConversions)
{
    ORV_TEST_USER_BUILD_ONLY("IPv4 only");
    orv_net_addr_t a = orv_test_loopback(2049), back;
    struct sockaddr_storage ss;
    ASSERT_EQ(ORV_OK, orv_sock_sys_netaddr_to_sockaddr(&a, &ss));
    const struct sockaddr_in *sin = (const struct sockaddr_in *)&ss;
    EXPECT_EQ(AF_INET, sin->sin_family);
    EXPECT_EQ(htons(2049), sin->sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), sin->sin_addr.s_addr);
    memset(&back, 0xAA, sizeof(back));
    ASSERT_EQ(ORV_OK, orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&ss, &back));
    EXPECT_EQ(0, memcmp(&a, &back, sizeof(a)));

    orv_net_addr_t v6;
    memset(&v6, 0, sizeof(v6));
    v6.type = ORV_NET_ADDR_TYPE_IPV6;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_sock_sys_netaddr_to_sockaddr(&v6, &ss));
    v6.type = 7;
    EXPECT_EQ(ORV_E_SOCK_UNKNOWN_ADDR_TYPE, orv_sock_sys_netaddr_to_sockaddr(&v6, &ss));
    ss.ss_family = AF_INET6;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&ss, &back));
    EXPECT_EQ(ORV_NET_ADDR_TYPE_NONE, back.type); /* cleared first */
    ss.ss_family = AF_UNIX;
    EXPECT_EQ(ORV_E_SOCK_UNKNOWN_ADDR_TYPE, orv_sock_sys_sockaddr_to_netaddr((struct sockaddr *)&ss, &back));
}

TEST(SockSys, WildcardAndLoopbackForms)
{
    orv_net_addr_t a = orv_test_loopback(7);
    a.u.ipv4.addr = htonl(0x7F010203); /* 127.1.2.3: the whole /8 is loopback */
    EXPECT_TRUE(orv_sys_net_is_loopback_addr(&a));
    EXPECT_FALSE(orv_sys_net_is_wildcard_addr(&a));
    orv_sys_net_set_wildcard_addr(&a, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_TRUE(orv_sys_net_is_wildcard_addr(&a));
    EXPECT_EQ(htons(7), a.u.ipv4.port);
    orv_sys_net_set_loopback_addr(&a, ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a.u.ipv4.addr);
    EXPECT_EQ(htons(7), a.u.ipv4.port);
    orv_net_addr_t b;
    memset(&b, 0, sizeof(b));
    b.type = ORV_NET_ADDR_TYPE_IPV6;
    orv_sys_net_set_loopback_addr(&b, ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_TRUE(orv_sys_net_is_loopback_addr(&b));
    EXPECT_FALSE(orv_sys_net_is_wildcard_addr(&b));
}

using SockSysLive = orv_sock_started;

TEST_F(SockSysLive, OptionsAndTheirRefusals)
{
    ORV_TEST_USER_BUILD_ONLY("the option table");
    orv_socket_t s = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    const struct {
        orv_uint32_t optid;
        bool set;
        orv_status_t st;
    } refusals[] = {
        {ORV_SOCK_OPT_HIGHPRIORITY, true, ORV_E_SOCK_OPTION},
        {ORV_SOCK_OPT_HIGHPRIORITY, false, ORV_E_SOCK_OPTION},
        {12, true, ORV_E_SOCK_OPTION},
        {ORV_SOCK_OPT_ERROR, true, ORV_E_SOCK_OPTION},
        {ORV_SOCK_OPT_NONBLOCKING, false, ORV_E_INVAL},
        {ORV_SOCK_OPT_BROADCAST, false, ORV_E_SOCK_OPTION},
        {17, true, ORV_E_INVAL},
        {17, false, ORV_E_INVAL},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(r.st, r.set ? orv_sock_sys_setsockopt(&s, r.optid, &v) : orv_sock_sys_getsockopt(&s, r.optid, &v))
            << r.optid << (r.set ? " set" : " get");

    v.nodelay = 1;
    EXPECT_EQ(ORV_OK, orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_NODELAY, &v));
    memset(&v, 0, sizeof(v));
    EXPECT_EQ(ORV_OK, orv_sock_sys_getsockopt(&s, ORV_SOCK_OPT_NODELAY, &v));
    EXPECT_NE(0, v.nodelay);
    EXPECT_EQ(ORV_OK, orv_sock_sys_getsockopt(&s, ORV_SOCK_OPT_ERROR, &v));
    EXPECT_EQ(ORV_OK, v.error);

    /* The non-blocking and restricted-port options drive the socket's flags. */
    orv_uint32_t flags = 0;
    orv_test_set_nonblocking(&s);
    v.portrange = 1;
    EXPECT_EQ(ORV_OK, orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_RESTRICTED_PORT, &v));
    ASSERT_EQ(ORV_OK, orv_sock_generic_get_flags(&s, 0, &flags));
    EXPECT_EQ(ORV_SOCK_FLAG_NONBLOCK | ORV_SOCK_FLAG_RESTRICTED_PORT, flags);
    orv_test_set_nonblocking(&s, false);
    v.portrange = 0;
    EXPECT_EQ(ORV_OK, orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_RESTRICTED_PORT, &v));
    ASSERT_EQ(ORV_OK, orv_sock_generic_get_flags(&s, 0, &flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_E_SOCK_BAD_SOCKET, orv_sock_sys_socket_destroy(&s));
}

TEST_F(SockSysLive, ReadAfterPeerCloseAndNothingToRead)
{
    ORV_TEST_USER_BUILD_ONLY("9113 at the end of the stream");
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);
    char buf[16];
    orv_uint32_t n = 99;
    EXPECT_EQ(ORV_OK, orv_sock_sys_read(&c, buf, sizeof(buf), &n));
    EXPECT_EQ(0u, n);
    orv_uint32_t w = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_write(&s, "abc", 3, &w));
    ASSERT_EQ(3u, w);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    /* The data sent before the close still arrives, then the close. A
     * stream may hand the bytes over in pieces (the simulated network
     * does under load). */
    std::string got;
    ASSERT_TRUE(orv_test_wait_for([&] {
        if (orv_sock_sys_read(&c, buf, sizeof(buf), &n) != ORV_OK)
            return true;
        got.append(buf, n);
        return got.size() >= 3;
    }));
    EXPECT_EQ("abc", got);
    n = 99;
    ASSERT_TRUE(orv_test_wait_for([&] { return orv_sock_sys_read(&c, buf, sizeof(buf), &n) != ORV_OK; }));
    EXPECT_EQ(ORV_E_SOCK_CONN_RESET, orv_sock_sys_read(&c, buf, sizeof(buf), &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* Bytes the stack holds unsent on the socket. */
orv_uint32_t orv_test_unsent(orv_socket_t s)
{
    int n = -1;
    EXPECT_EQ(0, ioctl((int)s, SIOCOUTQNSD, &n));
    return (orv_uint32_t)n;
}

/* What a write with more to follow leaves held goes out with the next
 * plain write or the push, never later (held, it went only at the
 * stack's probe timer, some 200 ms on). */
TEST_F(SockSysLive, WriteWithMoreToFollowIsHeldUntilThePushOrThePlainWrite)
{
    ORV_TEST_USER_BUILD_ONLY("the stack's unsent bytes");
    ORV_TEST_SKIP_ON_SIM("the stack's unsent bytes");
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    v.nodelay = 1; /* as the transport sets it */
    ASSERT_EQ(ORV_OK, orv_sock_sys_setsockopt(&c, ORV_SOCK_OPT_NODELAY, &v));
    orv_test_set_nonblocking(&s);
    std::vector<char> data(4164, 'd'), in(8192);
    const struct {
        bool push; /* else a plain write of 68 bytes follows */
        orv_uint32_t arrives;
    } cases[] = {{true, 4164}, {false, 4164 + 68}};
    for (const auto &k : cases) {
        orv_sock_iovec_t iov = {data.data(), data.size()};
        orv_uint32_t w = 0;
        ASSERT_EQ(ORV_OK, orv_sock_sys_writev_more(&c, &iov, 1, &w));
        ASSERT_EQ(data.size(), w);
        EXPECT_EQ(data.size(), orv_test_unsent(c)) << "push " << k.push;
        if (k.push) {
            EXPECT_EQ(ORV_OK, orv_sock_sys_push(&c));
            /* Nothing held: a second push changes nothing. */
            EXPECT_EQ(ORV_OK, orv_sock_sys_push(&c));
        } else {
            ASSERT_EQ(ORV_OK, orv_sock_sys_write(&c, data.data(), 68, &w));
            ASSERT_EQ(68u, w);
        }
        EXPECT_EQ(0u, orv_test_unsent(c)) << "push " << k.push;
        orv_uint32_t got = 0;
        ASSERT_TRUE(orv_test_wait_for([&] {
            orv_uint32_t n = 0;
            if (orv_sock_sys_read(&s, in.data() + got, (orv_uint32_t)in.size() - got, &n) != ORV_OK)
                return true;
            got += n;
            return got >= k.arrives;
        }));
        EXPECT_EQ(k.arrives, got) << "push " << k.push;
    }
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

/* A held wait (a transfer's writer waiting for room, its reader for the
 * rest) sees what comes while it looks and after it has gone to sleep,
 * and answers false when nothing comes in its time. */
TEST_F(SockSysLive, HeldWaitSeesRoomOrDataWhenEitherComesAndFalseWhenNone)
{
    ORV_TEST_USER_BUILD_ONLY("held waits");
    ORV_TEST_SKIP_ON_SIM("a peer on a host thread");
    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    orv_test_set_nonblocking(&c);
    orv_test_set_nonblocking(&s);
    std::vector<char> buf(65536, 'h');
    auto drain = [&] {
        orv_uint32_t n = 0;
        while (orv_sock_sys_read(&s, buf.data(), (orv_uint32_t)buf.size(), &n) == ORV_OK && n != 0) {
        }
    };
    const struct {
        bool write;         /* wait for room on a full socket, else for data */
        int peer_after_us;  /* when the peer drains or writes; -1: never */
        orv_uint32_t timeout_us;
    } cases[] = {{false, 0, 2000000}, {false, 5000, 2000000}, {false, -1, 20000},
                 {true, 0, 2000000},  {true, 5000, 2000000},  {true, -1, 20000}};
    for (const auto &k : cases) {
        if (k.write) {
            orv_uint32_t w = 0;
            while (orv_sock_sys_write(&c, buf.data(), (orv_uint32_t)buf.size(), &w) == ORV_OK && w != 0) {
            }
        }
        std::atomic<bool> stop{false};
        orv_test_thread peer;
        if (k.peer_after_us >= 0)
            peer = orv_test_thread([&] {
                orv_test_sleep_us((unsigned)k.peer_after_us);
                if (!k.write) {
                    orv_uint32_t w = 0;
                    EXPECT_EQ(ORV_OK, orv_sock_sys_write(&s, "x", 1, &w));
                    return;
                }
                /* Room comes as the peer reads, in acknowledged steps. */
                while (!stop.load())
                    drain();
            });
        const bool came = orv_sock_sys_wait_held(&c, k.write ? ORV_SOCK_CB_WRITE : ORV_SOCK_CB_READ, k.timeout_us);
        stop = true;
        if (peer.joinable())
            peer.join();
        EXPECT_EQ(k.peer_after_us >= 0, came) << "write " << k.write << " after " << k.peer_after_us;
        if (k.write) {
            drain();
        } else if (came) {
            char one = 0;
            orv_uint32_t n = 0;
            EXPECT_EQ(ORV_OK, orv_sock_sys_read(&c, &one, 1, &n));
            EXPECT_EQ(1u, n);
        }
    }
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

std::atomic<int> orv_test_sigpipes{0};
void orv_test_count_sigpipe(int) { orv_test_sigpipes++; }

TEST_F(SockSysLive, WriteToClosedPeerIsBrokenPipeWithoutSignal)
{
    /* Even with a handler in place of the layer's ignore, no signal comes. */
    struct sigaction counting, saved;
    memset(&counting, 0, sizeof(counting));
    counting.sa_handler = orv_test_count_sigpipe;
    ASSERT_EQ(0, sigaction(SIGPIPE, &counting, &saved));
    orv_test_sigpipes = 0;

    orv_socket_t c = -1, s = -1;
    make_pair(&c, &s);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    char buf[4096] = {};
    orv_status_t st = ORV_OK;
    /* Written until the peer's reset has come back, however late a busy
     * machine handles it. */
    EXPECT_TRUE(orv_test_wait_for([&] {
        orv_uint32_t w = 0;
        st = orv_sock_sys_write(&c, buf, sizeof(buf), &w);
        return st != ORV_OK;
    }));
    EXPECT_TRUE(st == ORV_E_SOCK_BROKEN_PIPE || st == ORV_E_SOCK_CONN_RESET) << st;
    /* Once reset, writes report the broken pipe. */
    orv_uint32_t w = 7;
    EXPECT_EQ(ORV_E_SOCK_BROKEN_PIPE, orv_sock_sys_write(&c, buf, 1, &w));
    EXPECT_EQ(0u, w);
    EXPECT_EQ(0, orv_test_sigpipes.load());
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    sigaction(SIGPIPE, &saved, nullptr);
}

/* A scripted bind: each call records the port and takes the next outcome
 * (0 = success through a real ephemeral bind); the last outcome repeats. */
struct bind_script {
    std::vector<int> outcomes;
    std::vector<orv_uint16_t> ports;
};
bind_script *orv_test_bind_script;
int orv_test_pid_value;
/* The platform's own calls behind the seams (the system's in the user
 * build), taken before any test replaces them. */
const auto orv_test_platform_bind = orv_sock_linux_user_bind_proc;
const auto orv_test_platform_connect = orv_sock_linux_user_connect_proc;
const auto orv_test_platform_accept = orv_sock_linux_user_accept_proc;

int orv_test_scripted_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    bind_script *b = orv_test_bind_script;
    const struct sockaddr_in *sin = (const struct sockaddr_in *)addr;
    b->ports.push_back(ntohs(sin->sin_port));
    size_t i = b->ports.size() - 1;
    int outcome = b->outcomes[i < b->outcomes.size() ? i : b->outcomes.size() - 1];
    if (outcome == 0) {
        struct sockaddr_in any = *sin;
        any.sin_port = 0;
        return orv_test_platform_bind(fd, (const struct sockaddr *)&any, len);
    }
    errno = outcome;
    return -1;
}
int orv_test_fixed_pid(void) { return orv_test_pid_value; }

class SockBind : public orv_sock_started {
protected:
    void TearDown() override
    {
        orv_sock_linux_user_bind_proc = saved_bind_;
        orv_sock_linux_user_getpid_proc = saved_pid_;
        orv_sock_started::TearDown();
    }
    orv_status_t scripted(bool restricted, orv_uint16_t port, int pid, bind_script *script)
    {
        orv_socket_t s = -1;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));
        orv_sock_optval_t v;
        memset(&v, 0, sizeof(v));
        v.portrange = restricted ? 1 : 0;
        EXPECT_EQ(ORV_OK, orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_RESTRICTED_PORT, &v));
        orv_test_bind_script = script;
        orv_test_pid_value = pid;
        orv_sock_linux_user_bind_proc = orv_test_scripted_bind;
        orv_sock_linux_user_getpid_proc = orv_test_fixed_pid;
        orv_net_addr_t a = orv_test_loopback(port);
        orv_status_t st = orv_sock_sys_bind(&s, &a, 0);
        orv_sock_linux_user_bind_proc = saved_bind_;
        orv_sock_linux_user_getpid_proc = saved_pid_;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
        return st;
    }
    decltype(orv_sock_linux_user_bind_proc) saved_bind_ = orv_sock_linux_user_bind_proc;
    decltype(orv_sock_linux_user_getpid_proc) saved_pid_ = orv_sock_linux_user_getpid_proc;
};

TEST_F(SockBind, RestrictedPortIsBelow1023)
{
    ORV_TEST_USER_BUILD_ONLY("binding a reserved port for real");
    if (geteuid() != 0) {
        std::cout << "cannot bind privileged ports here (not root); the retry rule is checked through the "
                     "bind seam only\n";
        GTEST_SKIP();
    }
    orv_socket_t s = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    v.portrange = 1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_setsockopt(&s, ORV_SOCK_OPT_RESTRICTED_PORT, &v));
    orv_net_addr_t a = orv_test_loopback(0);
    a.u.ipv4.addr = 0; /* wildcard: the bound address and port come back */
    ASSERT_EQ(ORV_OK, orv_sock_sys_bind(&s, &a, 0));
    orv_uint16_t port = ntohs(a.u.ipv4.port);
    EXPECT_GE(port, 600);
    EXPECT_LE(port, 1022);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
}

TEST_F(SockBind, RestrictedPortSearch)
{
    ORV_TEST_USER_BUILD_ONLY("the bind seam");
    /* Every port busy: 425 tries over 600..1022 from 600 + pid % 424, then
     * the address-in-use status. */
    bind_script all_busy{{EADDRINUSE}, {}};
    EXPECT_EQ(ORV_E_SOCK_ADDR_IN_USE, scripted(true, 0, 424 * 5 + 17, &all_busy));
    ASSERT_EQ(425u, all_busy.ports.size());
    EXPECT_EQ(617, all_busy.ports[0]);
    for (orv_uint16_t p : all_busy.ports) {
        EXPECT_GE(p, 600);
        EXPECT_LE(p, 1022);
    }
    EXPECT_EQ(1022, all_busy.ports[1022 - 617]);
    EXPECT_EQ(600, all_busy.ports[1023 - 617]); /* 1023 is never tried */

    /* A start at 1023 wraps to 600; busy ports move on, interrupted
     * calls repeat the same port. */
    bind_script wrap{{EADDRINUSE, EINTR, EINTR, 0}, {}};
    EXPECT_EQ(ORV_OK, scripted(true, 0, 423, &wrap));
    EXPECT_EQ((std::vector<orv_uint16_t>{600, 601, 601, 601}), wrap.ports);

    /* Another failure ends the search at once. */
    bind_script denied{{EACCES}, {}};
    EXPECT_EQ(ORV_E_SOCK_PERMISSION, scripted(true, 0, 0, &denied));
    EXPECT_EQ(1u, denied.ports.size());

    /* Without the option a port of 0 is bound once, as given. */
    bind_script plain{{0}, {}};
    EXPECT_EQ(ORV_OK, scripted(false, 0, 0, &plain));
    EXPECT_EQ((std::vector<orv_uint16_t>{0}), plain.ports);
}

TEST_F(SockBind, FixedPortRetriesThreeTimes)
{
    ORV_TEST_USER_BUILD_ONLY("the bind seam");
    bind_script busy{{EADDRINUSE}, {}};
    EXPECT_EQ(ORV_E_SOCK_ADDR_IN_USE, scripted(false, 4000, 0, &busy));
    EXPECT_EQ((std::vector<orv_uint16_t>{4000, 4000, 4000}), busy.ports);

    bind_script freed{{EADDRINUSE, 0}, {}};
    EXPECT_EQ(ORV_OK, scripted(false, 4000, 0, &freed));
    EXPECT_EQ(2u, freed.ports.size());

    /* A restricted socket given a port binds that port like any other. */
    bind_script given{{EADDRINUSE}, {}};
    EXPECT_EQ(ORV_E_SOCK_ADDR_IN_USE, scripted(true, 4000, 0, &given));
    EXPECT_EQ(3u, given.ports.size());
}

TEST_F(SockBind, BusyRealPortGivesAddressInUse)
{
    orv_net_addr_t a;
    orv_socket_t l = make_listener(&a);
    orv_socket_t s = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));
    EXPECT_EQ(ORV_E_SOCK_ADDR_IN_USE, orv_sock_sys_bind(&s, &a, 0));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&l));
}

/* Interrupted system calls: the real call happens, then the caller is told
 * it was interrupted. */
int orv_test_interrupted_connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (orv_test_platform_connect(fd, addr, len) != 0 && errno != EINPROGRESS)
        return -1;
    errno = EINTR;
    return -1;
}
std::atomic<int> orv_test_accept_calls{0};
int orv_test_interrupted_once_accept(int fd, struct sockaddr *addr, socklen_t *len)
{
    if (orv_test_accept_calls++ == 0) {
        errno = EINTR;
        return -1;
    }
    return orv_test_platform_accept(fd, addr, len);
}

TEST_F(SockSysLive, InterruptedConnectIsInProgressAndInterruptedAcceptRetries)
{
    ORV_TEST_USER_BUILD_ONLY("the connect and accept seams");
    orv_net_addr_t addr;
    orv_socket_t l = make_listener(&addr);
    orv_socket_t c = -1, s = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &c));
    orv_test_set_nonblocking(&c);
    auto saved_connect = orv_sock_linux_user_connect_proc;
    orv_sock_linux_user_connect_proc = orv_test_interrupted_connect;
    orv_status_t st = orv_sock_sys_connect(&c, &addr);
    orv_sock_linux_user_connect_proc = saved_connect;
    EXPECT_EQ(ORV_E_IN_PROGRESS, st);

    orv_test_cb_log connected;
    ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_connect_done, &connected, nullptr,
                                                ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT));
    ASSERT_TRUE(connected.wait_calls(1));
    EXPECT_EQ(ORV_OK, connected.last_rc);

    auto saved_accept = orv_sock_linux_user_accept_proc;
    orv_sock_linux_user_accept_proc = orv_test_interrupted_once_accept;
    orv_test_accept_calls = 0;
    orv_test_set_nonblocking(&l, false);
    st = orv_sock_sys_accept(&l, &s, nullptr);
    orv_sock_linux_user_accept_proc = saved_accept;
    EXPECT_EQ(ORV_OK, st);
    EXPECT_EQ(2, orv_test_accept_calls.load());
    orv_uint32_t w = 0;
    char b = 0;
    EXPECT_EQ(ORV_OK, orv_sock_sys_write(&c, "x", 1, &w));
    EXPECT_EQ(ORV_OK, orv_sock_sys_read(&s, &b, 1, &w));
    EXPECT_EQ('x', b);
    for (orv_socket_t *p : {&c, &s, &l})
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(p));
}

TEST_F(SockSysLive, RefusedConnectEndsInFailure)
{
    ORV_TEST_USER_BUILD_ONLY("the socket table");
    /* A port nobody listens on: take one and let it go. */
    orv_net_addr_t addr;
    orv_socket_t l = make_listener(&addr);
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&l));
    ASSERT_TRUE(orv_test_wait_for([&] {
        orv_uint32_t n = 1;
        orv_sock_generic_count_sockets(&n);
        return n == 0;
    }));

    orv_socket_t c = -1;
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &c));
    orv_test_set_nonblocking(&c);
    orv_status_t st = orv_sock_sys_connect(&c, &addr);
    orv_uint32_t flags = 0;
    if (st == ORV_E_IN_PROGRESS) {
        /* The refusal is seen before any callback is set (the reset is a
         * hang-up); setting the callback afterwards still reports it. */
        ASSERT_TRUE(orv_test_wait_for([&] {
            orv_sock_generic_get_flags(&c, 0, &flags);
            return (flags & ORV_SOCK_FLAG_HUP) != 0;
        }));
        orv_test_cb_log done;
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&c, orv_test_connect_done, &done, nullptr,
                                                    ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT));
        ASSERT_TRUE(done.wait_calls(1));
        EXPECT_EQ(ORV_E_SOCK_CONN_REFUSED, done.last_rc);
        ASSERT_EQ(ORV_OK, orv_sock_generic_get_flags(&c, 0, &flags));
        EXPECT_TRUE(flags & ORV_SOCK_FLAG_CONN_FAIL);
    } else {
        /* Failed at once: mapped, and the socket stays connecting. */
        EXPECT_EQ(ORV_E_SOCK_CONN_REFUSED, st);
        ASSERT_EQ(ORV_OK, orv_sock_generic_get_flags(&c, 0, &flags));
        EXPECT_TRUE(flags & ORV_SOCK_FLAG_CONNECTING);
    }
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
}

/* The user build's descriptor set with a readable socket in slot 1,
 * registered (no events yet) by a wait. */
class SockSysFdset : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_TEST_USER_BUILD_ONLY("the user build's epoll set");
        ORV_TEST_SKIP_ON_SIM("an epoll set");
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        ASSERT_EQ(1, write(sv[0], "x", 1));
        memset(&info, 0, sizeof(info));
        memset(&global, 0, sizeof(global));
        ASSERT_EQ(ORV_OK, orv_sock_sys_fdset_init(&info.fdset));
        initted = true;
        ASSERT_EQ(ORV_OK, orv_sock_linux_user_insert_in_fdset(fs, 1, sv[1]));
        orv_mutex_lock(&global.mutex);
        const orv_status_t st = select();
        orv_mutex_unlock(&global.mutex);
        ASSERT_EQ(ORV_OK, st);
    }
    void TearDown() override
    {
        if (initted)
            orv_sock_sys_fdset_destroy(fs);
        for (int fd : sv)
            if (fd >= 0)
                close(fd);
    }
    /* The dispatch thread's pass (global mutex held). */
    orv_status_t select()
    {
        const orv_timespec_t now = {0, 0};
        orv_uint32_t ready = 0;
        return orv_sock_linux_user_select(&info, 2, &now, &ready, &global);
    }
    /* Whether the set reports slot 1 readable. The registrations are
     * one-shot: a reported slot is armed again as it was told, so that
     * looking changes nothing. */
    bool reported()
    {
        struct epoll_event ev[4];
        int n = epoll_wait(fs->epoll_fd, ev, 4, 0);
        bool in = false;
        for (int i = 0; i < n; i++) {
            const orv_uint32_t slot = ev[i].data.u32;
            in = in || (slot == 1 && (ev[i].events & EPOLLIN));
            struct epoll_event back = {};
            back.events = (orv_uint32_t)(orv_uint16_t)fs->armed[slot].events | EPOLLONESHOT;
            back.data.u32 = slot;
            if (fs->armed[slot].fd >= 0 && fs->armed[slot].events >= 0)
                (void)epoll_ctl(fs->epoll_fd, EPOLL_CTL_MOD, fs->armed[slot].fd, &back);
        }
        return in;
    }
    int sv[2] = {-1, -1};
    orv_sock_fdset_info_t info;
    orv_sock_global_info_t global;
    orv_sock_sys_fdset_t *fs = &info.fdset;
    bool initted = false;
};

/* A slot's events noted under the global mutex reach the epoll set only
 * when told; a late tell tells the latest events noted, not its own; a
 * slot that no longer holds the descriptor takes no tell (nor registers
 * the descriptor again). */
TEST_F(SockSysFdset, NotedEventsReachTheSetWhenTold)
{
    orv_mutex_lock(&global.mutex);
    EXPECT_FALSE(reported());

    orv_bool_t to_tell = ORV_FALSE;
    fs->fdset[1].events = ORV_SOCK_SYS_EV_READ;
    ASSERT_TRUE(orv_sock_linux_user_rearm_mark(fs, 1, &to_tell));
    EXPECT_TRUE(to_tell);
    EXPECT_FALSE(reported()) << "noted only";
    orv_sock_linux_user_rearm_tell(fs, 1, sv[1]);
    EXPECT_TRUE(reported());

    /* Off, then on again before the first tell: nothing new to tell, and
     * the stale tell leaves the event on. */
    fs->fdset[1].events = 0;
    ASSERT_TRUE(orv_sock_linux_user_rearm_mark(fs, 1, &to_tell));
    EXPECT_TRUE(to_tell);
    fs->fdset[1].events = ORV_SOCK_SYS_EV_READ;
    ASSERT_TRUE(orv_sock_linux_user_rearm_mark(fs, 1, &to_tell));
    EXPECT_FALSE(to_tell);
    orv_sock_linux_user_rearm_tell(fs, 1, sv[1]);
    EXPECT_TRUE(reported());
    fs->fdset[1].events = 0;
    ASSERT_TRUE(orv_sock_linux_user_rearm_mark(fs, 1, &to_tell));
    orv_sock_linux_user_rearm_tell(fs, 1, sv[1]);
    EXPECT_FALSE(reported());

    /* Noted, then the slot emptied and the set brought up to date before
     * the tell: the tell finds another descriptor's slot. */
    fs->fdset[1].events = ORV_SOCK_SYS_EV_READ;
    ASSERT_TRUE(orv_sock_linux_user_rearm_mark(fs, 1, &to_tell));
    fs->fdset[1] = {-1, 0, 0};
    ASSERT_EQ(ORV_OK, select());
    orv_sock_linux_user_rearm_tell(fs, 1, sv[1]);
    struct epoll_event ev = {};
    EXPECT_NE(0, epoll_ctl(fs->epoll_fd, EPOLL_CTL_MOD, sv[1], &ev)) << "registered again";
    EXPECT_EQ(ENOENT, errno);
    /* An unknown slot is refused as before. */
    EXPECT_FALSE(orv_sock_linux_user_rearm_mark(fs, 1, &to_tell));
    EXPECT_FALSE(to_tell);
    orv_mutex_unlock(&global.mutex);
}

/* Threads switching one slot's read event off and on, each noting its
 * change under the global mutex and telling it after: whatever order
 * their calls reach the set in, once all have told, the set holds the
 * event last noted (or, off under a report's mark, may report it once
 * more). With two tellers' calls made at once, a slower call
 * could land after a later one while its note of it came first: the set
 * kept the event off, `armed` said on, and the next note of "on" found
 * nothing to tell (the caller's read never came). */
TEST_F(SockSysFdset, ConcurrentTellsLeaveTheSetWithTheLastNotedEventsStress)
{
    /* One note (global mutex held) and its tell (after it). */
    bool last_on = false; /* the last note, under the global mutex */
    auto note_and_tell = [&](bool on) {
        orv_bool_t to_tell = ORV_FALSE;
        orv_mutex_lock(&global.mutex);
        fs->fdset[1].events = on ? ORV_SOCK_SYS_EV_READ : 0;
        last_on = on;
        const bool known = orv_sock_linux_user_rearm_mark(fs, 1, &to_tell) != ORV_FALSE;
        orv_mutex_unlock(&global.mutex);
        if (known && to_tell)
            orv_sock_linux_user_rearm_tell(fs, 1, sv[1]);
        return known;
    };
    /* Many short passes: each end is a chance for the last notes to meet
     * a tell in flight. */
    constexpr int kThreads = 4, kRounds = 400, kPasses = 300;
    std::atomic<int> unknown{0};
    /* Every other pass adds the dispatch thread's passes, whose sync meets
     * the slot while a toggler tells it and whose own tells race theirs. */
    for (int pass = 0; pass < kPasses; pass++) {
        std::vector<orv_test_thread> togglers;
        std::atomic<int> running{kThreads};
        for (int t = 0; t < kThreads; t++)
            togglers.emplace_back([&, t] {
                for (int r = 0; r < kRounds; r++)
                    if (!note_and_tell(((r + t) & 1) != 0))
                        unknown++;
                running--;
            });
        if (pass % 2 != 0)
            togglers.emplace_back([&] {
                while (running.load() != 0) {
                    orv_mutex_lock(&global.mutex);
                    (void)select();
                    orv_mutex_unlock(&global.mutex);
                }
            });
        for (orv_test_thread &t : togglers)
            t.join();
        /* Every tell is back: a note made while another thread told the
         * slot was told by that thread after its call. A dispatch pass
         * that took a report meanwhile left the slot marked off: the next
         * note of the event tells it, as the next sync would. A tell whose
         * call landed after the report but ended before the pass marked
         * it leaves the event on in the set under that mark, and a note
         * of "off" costs no call there: the set reports it once more, and
         * the dispatch filters it out. A note of "on" is never lost. */
        const bool marked_off = fs->armed[1].events < 0;
        if (marked_off) {
            ASSERT_TRUE(note_and_tell(last_on));
        }
        if (last_on || !marked_off) {
            EXPECT_EQ(last_on, reported()) << "pass " << pass << ": the set left behind the last note";
        }
        /* On, then off: the set follows each note at once. */
        ASSERT_TRUE(note_and_tell(true));
        EXPECT_TRUE(reported()) << "pass " << pass << ": on in the array, off in the set";
        ASSERT_TRUE(note_and_tell(false));
        EXPECT_FALSE(reported()) << "pass " << pass << ": off in the array, on in the set";
    }
    EXPECT_EQ(0, unknown.load());
}

} // namespace
