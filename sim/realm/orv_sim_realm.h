/*
 * A scriptable realm for the bind cache's tests and benchmarks: realm
 * managers with their replication set and president, other managers with
 * their addresses, per-address refusals and hung binds, and the platform
 * side of the cache (a clock the test moves, timers that fire when it
 * does, and a dispatch queue the test pumps). One realm at a time: the
 * cache's platform procedures are plain functions.
 *
 * Nothing here is called with the sim's own lock held across a call into
 * the bind cache.
 */
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/realm/orv_sim_realm_sync.h"

typedef struct orv_rpc_sys_s orv_rpc_sys_t;

/* 127.0.0.1:port */
orv_net_addr_t orv_sim_realm_addr(orv_uint16_t port);
orv_uint16_t orv_sim_realm_port(const orv_net_addr_t *addr);

struct orv_sim_realm_peer {
    orv_status_t refuse = ORV_OK;  /* a bind to it fails with this */
    bool hang = false;             /* a bind to it waits for complete_hung() */
    orv_status_t repset_status = ORV_OK;
    std::vector<orv_rm_bindcache_member_t> members;
    orv_uint64_t president = 0;
};

struct orv_sim_realm_mgr {
    orv_status_t status = ORV_OK;
    orv_uint32_t version = 3;
    orv_uint32_t flags = 0;
    std::vector<orv_net_addr_t> addrs;
};

struct orv_sim_realm {
    orv_sim_realm();
    ~orv_sim_realm();

    /* The cache's platform side. */
    const orv_rm_bindcache_ops_t *ops() const;

    /* Runs queued work until none is left; returns how many ran. */
    size_t pump();
    /* Moves the clock and fires due timers (their procedures run here). */
    void advance(orv_uint32_t sec, orv_uint32_t nsec = 0);
    /* Completes every hung bind with status (0: bound). */
    void complete_hung(orv_status_t status);
    /* Runs proc at the next read of the clock, once, on the reading
     * thread (before the read): a test's way to act at the point where a
     * caller reads the time. Set it while nothing else reads the clock. */
    void at_next_clock_read(std::function<void()> proc);

    /* ---- over the real RPC layer (orv_sim_bindcache_rpc.cc) ----
     * The script's peers as RPC servers on 127.0.0.1, on ports the system
     * picks; the cache binds to them through the library's RPC layer,
     * while the replication-set query and the address fetch answer from
     * the script (by the bound peer's address). Time, timers and dispatch
     * are then the library's own, not the ones above. */
    /* The cache's procedure table over the real RPC layer. */
    orv_status_t start_rpc(const orv_rm_bindcache_ops_t **ops);
    /* After the cache's shutdown; stops every listener. */
    void stop_rpc();
    /* A listener standing for the script's port (a second call: 0). */
    orv_status_t listen(orv_uint16_t port);
    /* Connections to it are refused from now on. */
    void stop_listening(orv_uint16_t port);
    /* Where the script's port answers: its listener's address, or
     * 127.0.0.1:port without one. */
    orv_net_addr_t addr(orv_uint16_t port);
    struct listener {
        orv_rpc_binding_t *binding;
        orv_uint16_t bound_port;
    };
    std::map<orv_uint16_t, listener> listeners;
    orv_rpc_sys_t *server_sys = nullptr;

    orv_sim_realm_mutex lock;
    alignas(8) orv_timespec_t now = {1000000, 0}; /* written whole, read without the lock */
    std::map<orv_uint16_t, orv_sim_realm_peer> peers;
    std::map<orv_uint64_t, orv_sim_realm_mgr> mgrs;
    /* Counters. */
    unsigned binds = 0, repset_calls = 0, addr_fetches = 0, releases = 0, bad_releases = 0;
    unsigned timers_armed = 0;

    /* Internals shared with the platform procedures. */
    struct timer {
        orv_rm_bindcache_timer_t *tm;
        orv_timespec_t when;
        orv_rm_bindcache_timer_proc_t proc;
        orv_uint64_t word;
    };
    struct hung {
        std::vector<orv_net_addr_t> addrs;
        orv_rm_bindcache_bind_cb_t cb;
        void *arg;
        orv_uint64_t value;
    };
    std::deque<std::function<void()>> work;
    std::function<void()> clock_hook;
    std::atomic<bool> clock_hook_armed{false};
    std::vector<timer> timers;
    std::vector<hung> hung_binds;
    std::map<orv_rpc_binding_t *, orv_net_addr_t> live; /* binding -> peer */
    uintptr_t next_binding = 0x1000;
};

/* The realm the platform procedures serve (set by the constructor). */
extern orv_sim_realm *orv_sim_realm_current;
