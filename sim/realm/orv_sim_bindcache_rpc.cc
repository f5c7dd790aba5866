/*
 * The scriptable realm over the real RPC layer, for the bind cache: the
 * script's peers listen on 127.0.0.1 at ports the system picks, the cache
 * binds to them through the library's RPC layer, and the two calls whose
 * clients live elsewhere (the replication-set query, the address fetch)
 * answer from the script, found by the bound peer's port, on the socket
 * layer's thread pool.
 */
#include <new>
#include <string.h>

#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "sim/realm/orv_sim_realm.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_thread.h"

namespace {

// Real binds meet scripted answers here. start_rpc() starts the platform with the two query
// procedures below, then the RPC subsystem the script's peers listen on. listen() records which
// system port stands for a script port. A replication-set query goes back through that record from
// binding to scripted peer, an address fetch goes by manager id; both fill the caller's result
// under the realm's lock and let answer_later() complete the request.
orv_sim_realm &R() { return *orv_sim_realm_current; }

/* The script's port a bound peer stands for (0: none). */
orv_uint16_t script_port_of(orv_rpc_binding_t *binding)
{
    // Maps back from the system's port to the script's: if listen(7001) was bound to 41234, a
    // binding to 41234 gives 7001. This takes the realm's lock itself, so the caller must not hold
    // it.
    orv_net_addr_t peer{};
    if (orv_rpc_cl_binding_get_peeraddr(binding, &peer) != ORV_OK)
        return 0;
    orv_uint16_t bound = orv_sim_realm_port(&peer);
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    for (const auto &[port, lis] : R().listeners)
        if (lis.bound_port == bound)
            return port;
    return 0;
}

struct answer {
    orv_rm_bindcache_req_t *req;
    orv_status_t status;
};

// Done is a template argument so that the lambda captures nothing and converts to a plain function
// pointer. The caller must have filled its result by now, since Done may run before this returns.
template <void (*Done)(orv_rm_bindcache_req_t *, orv_status_t)>
orv_status_t answer_later(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    auto *a = new (std::nothrow) answer{req, status};
    if (a == nullptr)
        return ORV_RM_BINDCACHE_E_NOMEM;
    orv_status_t rc = orv_rm_bindcache_platform_run_later(
        [](void *p) {
            // Copied out and freed first, so the record is gone whatever Done goes on to do.
            answer x = *static_cast<answer *>(p);
            delete static_cast<answer *>(p);
            Done(x.req, x.status);
        },
        a);
    if (rc != ORV_OK) {
        delete a;
        return rc;
    }
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

orv_status_t rpc_get_repset(orv_rpc_binding_t *binding, const orv_timespec_t *, orv_rm_bindcache_req_t *req,
                            orv_rm_bindcache_repset_t *out)
{
    orv_uint16_t port = script_port_of(binding);
    // Kept when the bound port belongs to no scripted peer. A peer with a failing repset_status
    // gives that status and leaves out untouched.
    orv_status_t rc = 12013;
    {
        std::lock_guard<orv_sim_realm_mutex> l(R().lock);
        R().repset_calls++;
        auto it = R().peers.find(port);
        if (it != R().peers.end()) {
            const auto &p = it->second;
            rc = p.repset_status;
            if (rc == ORV_OK) {
                out->status = ORV_OK;
                out->nmembers = (orv_uint32_t)p.members.size();
                for (size_t i = 0; i < p.members.size() && i < ORV_RM_BINDCACHE_MAX_MEMBERS; i++)
                    out->members[i] = p.members[i];
                out->president = p.president;
            }
        }
    }
    return answer_later<orv_rm_bindcache_realm_got_repset>(req, rc);
}

orv_status_t rpc_get_mgr_addrs(orv_uint32_t, const orv_uint8_t *, const orv_timespec_t *, orv_uint64_t mgr_id,
                               orv_uint32_t, orv_rm_bindcache_req_t *req, orv_rm_bindcache_mgr_addrs_t *out)
{
    // Kept for a manager the script lacks, with out untouched. A scripted one fills out even when
    // its status is a failure.
    orv_status_t rc = 12002;
    {
        std::lock_guard<orv_sim_realm_mutex> l(R().lock);
        R().addr_fetches++;
        auto it = R().mgrs.find(mgr_id);
        if (it != R().mgrs.end()) {
            rc = it->second.status;
            out->version = it->second.version;
            out->flags = it->second.flags;
            out->naddrs = (orv_uint32_t)it->second.addrs.size();
            for (size_t i = 0; i < it->second.addrs.size() && i < ORV_RM_BINDCACHE_MAX_MGR_ADDRS; i++)
                out->addrs[i] = it->second.addrs[i];
        }
    }
    return answer_later<orv_rm_bindcache_mgr_got_addrs>(req, rc);
}

/* Whether 127.0.0.1:port still takes connections. */
bool accepting(orv_uint16_t port)
{
    int fd = orv_test_sock_stream(0);
    // Without a socket there is no proof of refusal, so stop_listening() keeps polling.
    if (fd < 0)
        return true;
    bool ok = orv_test_sock_connect(fd, port) == 0;
    orv_test_sock_close(fd);
    return ok;
}

void unbind_listener(orv_rpc_binding_t *b)
{
    orv_rpc_lock();
    orv_status_t rc = orv_rpc_unbind(b);
    orv_rpc_unlock();
    if (rc == ORV_OK)
        orv_rpc_release_binding_resources(b);
}

} // namespace

orv_status_t orv_sim_realm::start_rpc(const orv_rm_bindcache_ops_t **ops)
{
    orv_status_t rc = orv_rm_bindcache_platform_start(rpc_get_repset, rpc_get_mgr_addrs, ops);
    if (rc != ORV_OK)
        return rc;
    rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &server_sys);
    // Undoes the platform start, so a failed call does not leave it running.
    if (rc != ORV_OK)
        orv_rm_bindcache_platform_stop();
    return rc;
}

void orv_sim_realm::stop_rpc()
{
    // Listeners go before the subsystem they were bound on, and the platform goes last. A null
    // binding is a port stop_listening() has already unbound.
    for (auto &[port, lis] : listeners)
        if (lis.binding != nullptr)
            unbind_listener(lis.binding);
    listeners.clear();
    if (server_sys != nullptr)
        orv_rpc_shutdown_subsys(server_sys);
    server_sys = nullptr;
    orv_rm_bindcache_platform_stop();
}

orv_status_t orv_sim_realm::listen(orv_uint16_t port)
{
    // A port stopped earlier has an entry with a null binding and gets a new listener, perhaps on
    // another system port, so addr() must be asked again.
    if (listeners.count(port) != 0 && listeners[port].binding != nullptr)
        return ORV_OK;
    orv_net_addr_t a = orv_sim_realm_addr(0);
    orv_rpc_address_t addr = {0, nullptr};
    orv_status_t rc = orv_net_addr_list_append(&addr.data, &a);
    orv_rpc_binding_t *b = nullptr;
    if (rc == ORV_OK)
        rc = orv_rpc_svr_bind(server_sys, &addr, &b);
    orv_net_addr_list_free(addr.data);
    if (rc == ORV_OK)
        rc = orv_rpc_svr_activate(b);
    orv_net_addr_t bound{};
    if (rc == ORV_OK)
        rc = orv_rpc_get_bound_addr(b, &bound);
    // b is set when the bind worked but a later step failed. It is not in listeners yet, so it has
    // to be unbound here.
    if (rc != ORV_OK) {
        if (b != nullptr)
            unbind_listener(b);
        return rc;
    }
    std::lock_guard<orv_sim_realm_mutex> l(lock);
    listeners[port] = {b, orv_sim_realm_port(&bound)};
    return ORV_OK;
}

void orv_sim_realm::stop_listening(orv_uint16_t port)
{
    orv_rpc_binding_t *b = nullptr;
    orv_uint16_t bound = 0;
    {
        std::lock_guard<orv_sim_realm_mutex> l(lock);
        auto it = listeners.find(port);
        if (it == listeners.end())
            return;
        // Taken out under the lock, so a second stop finds null and does not unbind twice.
        b = it->second.binding;
        bound = it->second.bound_port;
        it->second.binding = nullptr; /* the port stays known: binds to it are refused */
    }
    if (b == nullptr)
        return;
    unbind_listener(b);
    /* The listening socket may close a little later (on a dispatch
     * thread): refused from the return on, within a bound. */
    const orv_uint64_t end = orv_test_now_ms() + 10000;
    while (accepting(bound) && orv_test_now_ms() < end)
        orv_test_sleep_ms(1);
}

orv_net_addr_t orv_sim_realm::addr(orv_uint16_t port)
{
    std::lock_guard<orv_sim_realm_mutex> l(lock);
    auto it = listeners.find(port);
    // A stopped listener still gives its old bound port, so a bind there meets the refusal.
    return orv_sim_realm_addr(it != listeners.end() ? it->second.bound_port : port);
}
