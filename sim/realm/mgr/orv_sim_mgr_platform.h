/*
 * The bind cache's platform side over the real RPC layer, for the
 * realm-manager client's tests: the library's clock, dispatch and timers
 * (the cache's own platform table), RPC binds to loopback listeners on the
 * realm-manager client's subsystem (synchronous), binding releases on a
 * thread of their own, and the
 * replication-set query answered from a loopback realm's members and
 * president (the consensus protocol is not part of these tests), of one
 * realm or several. The
 * address fetch is left to the realm-manager client (null).
 */
#pragma once

#include "rm/client/orv_rm_client_bindcache.h"
#include "sim/realm/mgr/orv_sim_rm_server.h"

struct orv_sim_mgr_platform {
    /* Starts the library's platform side; realm answers get_repset, or
     * with real_query the consensus client asks the realm managers. */
    void start(orv_sim_rm_realm *realm, bool real_query = false);
    void stop();
    /* Another realm served beside the first: the replication-set query
     * answers from the realm whose members include the asked address. */
    void add_realm(orv_sim_rm_realm *realm);
    const orv_rm_bindcache_ops_t *ops() const;
};
