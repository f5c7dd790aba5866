/*
 * A stand-in for the local identity daemon that the winbind client talks
 * to: a loopback TCP server on a port the system picks, answering the
 * client's 1320-byte requests with 800-byte answers (and extra data) from
 * a script of users, groups, SIDs, group lists and configuration. Tests
 * make it misbehave: delay, close the connection, stay silent, answer in
 * small pieces, lie about lengths and counts, or answer unasked.
 *
 * The record offsets here are written from the documented layouts on
 * their own, not taken from the client, so that the two cannot agree on a
 * wrong byte. One thread serves every connection, requests in order.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class orv_sim_winbind {
public:
    /* A SID in the daemon's form, built from its parts. */
    struct sid {
        uint8_t rev = 1;
        uint8_t auth[6] = {0, 0, 0, 0, 0, 5};
        std::vector<uint32_t> subs;
        std::vector<uint8_t> bytes() const; /* 68 bytes */
        bool operator==(const sid &o) const;
    };
    static sid make_sid(uint8_t auth_last, std::vector<uint32_t> subs);
    static sid unix_group_sid(uint32_t gid) { return make_sid(22, {2, gid}); }

    struct user {
        uint32_t uid;
        std::string name;
        sid user_sid;
        uint32_t bidir = 1;
        std::vector<sid> groups; /* command 23 */
    };
    struct group {
        uint32_t gid;
        std::string name;
        sid group_sid;
    };
    struct config {
        uint32_t unix_only = 0;
        std::string domain = "EXAMPLE.LOCAL";
        std::string version = "81186";
        sid domain_sid = make_sid(5, {21, 1, 2, 3});
    };

    /* Misbehaviour for requests of one command (0: any), `times` times
     * (-1: always). */
    enum class fault_kind {
        delay_ms,      /* value: milliseconds before the answer */
        close,         /* close the connection instead of answering */
        silent,        /* never answer */
        chunked,       /* write the answer in pieces of value bytes */
        length,        /* answer with this length word (extra filled up to it, at most 4096) */
        num_sids,      /* command 23's count word */
        unsolicited,   /* after the answer, send value more answers nobody asked for */
        long_name,     /* the name field filled to all 256 bytes, no terminator */
    };
    struct fault {
        uint32_t cmd;
        fault_kind kind;
        uint32_t value = 0;
        int times = -1;
    };

    orv_sim_winbind();
    ~orv_sim_winbind();

    void add_user(const user &u);
    void add_group(const group &g);
    void set_config(const config &c);
    void set_list(uint32_t cmd, std::vector<uint8_t> extra); /* commands 1, 2 */
    void add_fault(const fault &f);
    void clear_faults();

    /* Listens on 127.0.0.1 and a port the system picks; returns it. */
    uint16_t start();
    void stop();
    /* Closes the connections being served (the listener stays). */
    void drop_connections();

    /* What the daemon saw: every complete request, in order. */
    std::vector<std::vector<uint8_t>> requests() const;
    uint32_t connections() const { return connections_.load(); }
    /* Waits (bounded) until n requests have arrived. */
    bool wait_requests(size_t n, int seconds = 10) const;

private:
    struct conn {
        int fd;
        std::vector<uint8_t> in;
    };
    void serve();
    bool handle(conn &c, const std::vector<uint8_t> &req);
    std::vector<uint8_t> answer(const std::vector<uint8_t> &req);
    bool take_fault(uint32_t cmd, fault_kind kind, uint32_t *value);
    bool take_fault_locked(uint32_t cmd, fault_kind kind, uint32_t *value);
    static bool write_all(int fd, const uint8_t *p, size_t n, size_t chunk);

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<user> users_;
    std::vector<group> groups_;
    config config_;
    std::map<uint32_t, std::vector<uint8_t>> lists_;
    std::vector<fault> faults_;
    std::vector<std::vector<uint8_t>> requests_;
    std::vector<conn> conns_;
    std::atomic<bool> drop_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> connections_{0};
    int listen_fd_ = -1;
    std::thread thread_;
};
