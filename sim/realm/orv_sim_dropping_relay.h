/*
 * A scriptable peer in front of a node on 127.0.0.1: it drops its first
 * `drops` connections once their request has come (the caller sees the
 * connection lost) and relays the later ones to the node's port.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_thread.h"

/* Over the tests' sockets and threads: the system's over the user build,
 * the in-memory network's and a task of the simulation over its host. */
class orv_sim_dropping_relay {
public:
    explicit orv_sim_dropping_relay(uint16_t node_port, int drops = 1) : node_port_(node_port), drops_(drops)
    {
        fd_ = orv_test_sock_stream(0);
        if (fd_ >= 0 && orv_test_sock_bind(fd_, 0) == 0 && orv_test_sock_listen(fd_, 4) == 0)
            port_ = orv_test_sock_port(fd_);
        thread_ = orv_test_thread([this] { run(); });
    }
    ~orv_sim_dropping_relay()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0)
            orv_test_sock_close(fd_);
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    static bool readable(int fd, int ms) { return orv_test_sock_wait_readable(fd, ms) > 0; }
    void relay(int a, int b)
    {
        /* On the heap: the library's threads have small stacks. */
        std::vector<char> buf(65536);
        const int fds[2] = {a, b};
        while (!stop_) {
            for (int i = 0; i < 2; i++) {
                if (!readable(fds[i], 25))
                    continue;
                ssize_t n = orv_test_sock_recv(fds[i], buf.data(), buf.size());
                if (n <= 0 || orv_test_sock_send(fds[1 - i], buf.data(), (size_t)n) != n)
                    return;
            }
        }
    }
    void run()
    {
        while (!stop_) {
            if (fd_ < 0 || !readable(fd_, 50))
                continue;
            int c = orv_test_sock_accept(fd_);
            if (c < 0)
                continue;
            if (accepted_++ < drops_) {
                readable(c, 5000);
                orv_test_sock_close(c);
                continue;
            }
            int up = orv_test_sock_stream(0);
            if (up >= 0 && orv_test_sock_connect(up, node_port_) == 0)
                relay(c, up);
            if (up >= 0)
                orv_test_sock_close(up);
            orv_test_sock_close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0, node_port_;
    int drops_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    orv_test_thread thread_;
};
