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

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "rm/client/orv_rm_client_bindcache.h"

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

    std::mutex lock;
    orv_timespec_t now = {1000000, 0};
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
        void *arg;
        orv_uint64_t value;
    };
    struct hung {
        std::vector<orv_net_addr_t> addrs;
        orv_rm_bindcache_bind_cb_t cb;
        void *arg;
        orv_uint64_t value;
    };
    std::deque<std::function<void()>> work;
    std::vector<timer> timers;
    std::vector<hung> hung_binds;
    std::map<orv_rpc_binding_t *, orv_net_addr_t> live; /* binding -> peer */
    uintptr_t next_binding = 0x1000;
};

/* The realm the platform procedures serve (set by the constructor). */
extern orv_sim_realm *orv_sim_realm_current;
