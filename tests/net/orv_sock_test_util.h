/* A fixture that runs each test with the socket module started, and
 * loopback helpers: a listener, a connected pair, bounded waits. */
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "net/generic/orv_sock_generic.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "net/orv_sock_sys.h"
#include "tests/support/orv_test_thread.h"

inline orv_net_addr_t orv_test_loopback(orv_uint16_t port_host = 0)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    a.u.ipv4.port = htons(port_host);
    return a;
}

/* Polls cond every millisecond for at most `seconds`. */
inline bool orv_test_wait_for(const std::function<bool()> &cond, int seconds = 30)
{
    return orv_test_wait_until(cond, seconds);
}

inline int orv_test_open_fds(void)
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

inline void orv_test_set_nonblocking(orv_socket_t *s, bool on = true)
{
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    v.nonblocking = on ? 1 : 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_setsockopt(s, ORV_SOCK_OPT_NONBLOCKING, &v));
}

/* Records what callbacks saw; waitable. */
struct orv_test_cb_log {
    orv_test_mutex m;
    int calls = 0;
    orv_status_t last_rc = 0xFFFFFFFFu;
    orv_uint32_t last_type = 0;

    void note(orv_uint32_t type, orv_status_t rc)
    {
        std::lock_guard<orv_test_mutex> g(m);
        calls++;
        last_rc = rc;
        last_type = type;
    }
    bool wait_calls(int n, int seconds = 10)
    {
        return orv_test_wait_until([&] { return count() >= n; }, seconds);
    }
    int count()
    {
        std::lock_guard<orv_test_mutex> g(m);
        return calls;
    }
};

/* Releases the type (the lock is held for us), then notes the call: a
 * waiter woken by the note may destroy the socket at once. */
inline void orv_test_note_and_release(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(sock, type));
    ((orv_test_cb_log *)arg1)->note(type, rc);
}

/* A connect callback: clears itself (the lock is held), releases, notes. */
inline void orv_test_connect_done(orv_socket_t *sock, void *arg1, void *, orv_uint32_t type, orv_status_t rc)
{
    EXPECT_EQ(ORV_OK, orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, type | ORV_SOCK_CB_HAVE_LOCK));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_release(sock, type));
    ((orv_test_cb_log *)arg1)->note(type, rc);
}

class orv_sock_started : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_sock_set_thpool_size(4);
        ASSERT_EQ(ORV_OK, orv_sock_init());
    }
    void TearDown() override { orv_sock_shutdown(); }

    /* A listening non-blocking socket on 127.0.0.1 and an ephemeral port. */
    orv_socket_t make_listener(orv_net_addr_t *bound)
    {
        orv_socket_t l = -1;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &l));
        orv_test_set_nonblocking(&l);
        *bound = orv_test_loopback();
        EXPECT_EQ(ORV_OK, orv_sock_sys_bind(&l, bound, 0));
        EXPECT_EQ(ORV_OK, orv_sock_sys_listen(&l, 128));
        return l;
    }

    /* A connected pair through the layer: client connected, server
     * accepted, both registered (blocking unless asked otherwise). */
    void make_pair(orv_socket_t *client, orv_socket_t *server)
    {
        orv_net_addr_t addr;
        orv_socket_t l = make_listener(&addr);
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, client));
        orv_status_t st = orv_sock_sys_connect(client, &addr);
        ASSERT_TRUE(st == ORV_OK || st == ORV_E_IN_PROGRESS) << st;
        orv_status_t ast = ORV_E_SOCK_WOULD_BLOCK;
        ASSERT_TRUE(orv_test_wait_for([&] {
            ast = orv_sock_sys_accept(&l, server, nullptr);
            return ast != ORV_E_SOCK_WOULD_BLOCK;
        }));
        ASSERT_EQ(ORV_OK, ast);
        ASSERT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&l));
        orv_test_cb_log connected;
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(client, orv_test_connect_done, &connected, nullptr,
                                                    ORV_SOCK_CB_CONNECT | ORV_SOCK_CB_WAIT));
        ASSERT_TRUE(connected.wait_calls(1));
        ASSERT_EQ(ORV_OK, connected.last_rc);
    }
};

