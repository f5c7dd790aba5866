/*
 * A scriptable peer in front of a node on 127.0.0.1: it drops its first
 * `drops` connections once their request has come (the caller sees the
 * connection lost) and relays the later ones to the node's port.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

class orv_sim_dropping_relay {
public:
    explicit orv_sim_dropping_relay(uint16_t node_port, int drops = 1) : node_port_(node_port), drops_(drops)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof(a);
        if (fd_ >= 0 && bind(fd_, (sockaddr *)&a, sizeof(a)) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, (sockaddr *)&a, &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~orv_sim_dropping_relay()
    {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    static bool readable(int fd, int ms)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    void relay(int a, int b)
    {
        char buf[65536];
        while (!stop_) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = recv(p[i].fd, buf, sizeof(buf), 0);
                if (n <= 0 || send(p[1 - i].fd, buf, (size_t)n, MSG_NOSIGNAL) != n)
                    return;
            }
        }
    }
    void run()
    {
        while (!stop_) {
            if (fd_ < 0 || !readable(fd_, 50))
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            if (accepted_++ < drops_) {
                readable(c, 5000);
                close(c);
                continue;
            }
            int up = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in node = loopback(node_port_);
            if (up >= 0 && connect(up, (sockaddr *)&node, sizeof(node)) == 0)
                relay(c, up);
            if (up >= 0)
                close(up);
            close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0, node_port_;
    int drops_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};
