/*
 * A scripted byte-level peer for the transport tests: a TCP pair on
 * 127.0.0.1 (port 0), the transport's end non-blocking, the peer's end
 * blocking and driven by the test byte by byte.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "net/orv_sock_types.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_bytes.h"

namespace orv_ips_test {

/* A listening socket on 127.0.0.1 and a port the system picks (in *a). */
inline int listen_loopback(struct sockaddr_in *a)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    *a = {};
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*a);
    EXPECT_EQ(0, bind(l, (struct sockaddr *)a, sizeof(*a)));
    EXPECT_EQ(0, listen(l, 1));
    EXPECT_EQ(0, getsockname(l, (struct sockaddr *)a, &len));
    return l;
}

struct loop_pair {
    orv_socket_t local = -1; /* the transport's end, non-blocking */
    int peer = -1;           /* the scripted peer's end */

    loop_pair()
    {
        struct sockaddr_in a;
        int l = listen_loopback(&a);
        local = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(local, (struct sockaddr *)&a, sizeof(a)));
        peer = accept(l, nullptr, nullptr);
        close(l);
        int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        fcntl(local, F_SETFL, fcntl(local, F_GETFL) | O_NONBLOCK);
    }
    ~loop_pair()
    {
        if (local >= 0)
            close(local);
        if (peer >= 0)
            close(peer);
    }
    /* Writes the bytes and waits until the transport's end can read them all. */
    void send(const std::vector<orv_uint8_t> &b)
    {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(peer, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += (size_t)n;
        }
        settle(b.size());
    }
    /* Waits until at least n bytes are readable at the transport's end. */
    void settle(size_t n)
    {
        std::vector<orv_uint8_t> tmp(n + 1);
        ASSERT_TRUE(eventually([&] { return recv(local, tmp.data(), tmp.size(), MSG_PEEK) >= (ssize_t)n; }))
            << "only part of " << n << " bytes arrived";
    }
    /* Reads exactly n bytes the transport wrote. */
    std::vector<orv_uint8_t> recv_exact(size_t n)
    {
        std::vector<orv_uint8_t> b(n);
        size_t off = 0;
        while (off < n) {
            ssize_t k = ::recv(peer, b.data() + off, n - off, 0);
            if (k <= 0)
                break;
            off += (size_t)k;
        }
        b.resize(off);
        return b;
    }
};

inline std::vector<orv_uint8_t> pattern(size_t n, orv_uint8_t seed = 1) { return orv_test_pattern(n, seed); }

}  // namespace orv_ips_test
