/* The bind cache's platform side for the realm-manager client's tests:
 * the library's dispatch and timers, read by the timers' clock (which the
 * tests move), with binds of its own on the library platform's RPC
 * subsystem, made on a thread of their own. */
#include "sim/realm/mgr/orv_sim_mgr_platform.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_net_addr.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "rpc/api/orv_rpc_lock.h"
#include "tests/support/orv_test_thread.h"

namespace {

struct state {
    orv_sim_realm_mutex m;
    orv_sim_realm_cond cv;
    std::deque<std::function<void()>> work;
    std::map<orv_rpc_binding_t *, orv_net_addr_t> peers;
    orv_sim_rm_realm *realm = nullptr;
    std::vector<orv_sim_rm_realm *> others;
    orv_rm_bindcache_ops_t ops{};
    bool stopping = false;
    orv_test_thread thread;
} st;

orv_status_t bind_now(const orv_net_addr_list_t *addrs, orv_rpc_binding_t **out)
{
    orv_status_t rc = ORV_RM_BINDCACHE_E_NO_ADDRS;
    for (const orv_net_addr_list_t *a = addrs; a != nullptr; a = a->next) {
        orv_rpc_address_t addr = {0, nullptr};
        if ((rc = orv_net_addr_list_append(&addr.data, &a->addr)) != ORV_OK)
            return rc;
        orv_rpc_binding_t *b = nullptr;
        rc = orv_rpc_cl_bind(st.ops.rpc_sys, &addr, 0, nullptr, nullptr, nullptr, &b);
        orv_net_addr_list_free(addr.data);
        if (rc == ORV_OK) {
            std::lock_guard<orv_sim_realm_mutex> g(st.m);
            st.peers[b] = a->addr;
            *out = b;
            return ORV_OK;
        }
    }
    return rc;
}

/* The cache calls this under its mutex, and a connection completes on
 * the socket pool, whose threads may be waiting for that mutex: the bind
 * runs on a thread of its own and reports through the callback. */
orv_status_t bind(const orv_net_addr_list_t *addrs, orv_uint32_t, const orv_timespec_t *,
                  orv_rm_bindcache_bind_cb_t cb, void *arg, orv_uint64_t value, orv_rpc_binding_t **)
{
    std::vector<orv_net_addr_t> list;
    for (const orv_net_addr_list_t *a = addrs; a != nullptr; a = a->next)
        list.push_back(a->addr);
    std::lock_guard<orv_sim_realm_mutex> g(st.m);
    st.work.push_back([list, cb, arg, value] {
        orv_net_addr_list_t *chain = nullptr;
        std::vector<orv_net_addr_list_t> nodes(list.size());
        for (size_t i = list.size(); i-- > 0;) {
            nodes[i].addr = list[i];
            nodes[i].next = chain;
            chain = &nodes[i];
        }
        orv_rpc_binding_t *b = nullptr;
        orv_status_t rc = bind_now(chain, &b);
        cb(rc == ORV_OK ? b : nullptr, arg, value, rc);
    });
    st.cv.notify_all();
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

/* Unbinding can wait for the socket pool too: the same thread does it. */
void release(orv_rpc_binding_t *b)
{
    std::lock_guard<orv_sim_realm_mutex> g(st.m);
    st.peers.erase(b);
    st.work.push_back([b] { orv_sim_rpc_unbind(b); });
    st.cv.notify_all();
}

orv_status_t peeraddr(orv_rpc_binding_t *b, orv_net_addr_t *out)
{
    std::lock_guard<orv_sim_realm_mutex> g(st.m);
    auto it = st.peers.find(b);
    if (it == st.peers.end())
        return ORV_E_NOT_FOUND;
    *out = it->second;
    return ORV_OK;
}

bool has_member_at(orv_sim_rm_realm *r, const orv_net_addr_t &a)
{
    std::lock_guard<orv_sim_realm_mutex> g(r->m);
    for (const orv_rm_bindcache_member_t &m : r->members)
        for (orv_uint32_t i = 0; i < m.naddrs; i++)
            if (orv_net_addr_cmp_simple(&m.addrs[i], &a) == 0)
                return true;
    return false;
}

/* The realm whose realm managers listen where the binding leads. */
orv_sim_rm_realm *realm_of(orv_rpc_binding_t *b)
{
    orv_net_addr_t peer{};
    std::vector<orv_sim_rm_realm *> others;
    {
        std::lock_guard<orv_sim_realm_mutex> g(st.m);
        auto it = st.peers.find(b);
        if (it == st.peers.end())
            return st.realm;
        peer = it->second;
        others = st.others;
    }
    for (orv_sim_rm_realm *r : others)
        if (has_member_at(r, peer))
            return r;
    return st.realm;
}

orv_status_t get_repset(orv_rpc_binding_t *b, const orv_timespec_t *, orv_rm_bindcache_req_t *,
                        orv_rm_bindcache_repset_t *out)
{
    orv_sim_rm_realm *r = realm_of(b);
    std::lock_guard<orv_sim_realm_mutex> g(r->m);
    r->repset_calls++;
    out->status = ORV_OK;
    out->nmembers = (orv_uint32_t)r->members.size();
    for (size_t i = 0; i < r->members.size() && i < ORV_RM_BINDCACHE_MAX_MEMBERS; i++)
        out->members[i] = r->members[i];
    out->president = r->president;
    return ORV_OK;
}

void unbind_thread()
{
    std::unique_lock<orv_sim_realm_mutex> g(st.m);
    while (!st.stopping || !st.work.empty()) {
        if (!st.work.empty()) {
            auto w = std::move(st.work.front());
            st.work.pop_front();
            g.unlock();
            w();
            g.lock();
            continue;
        }
        st.cv.wait(g);
    }
}

} // namespace

void orv_sim_mgr_platform::start(orv_sim_rm_realm *realm, bool real_query)
{
    st.realm = realm;
    st.stopping = false;
    const orv_rm_bindcache_ops_t *lib = nullptr;
    orv_status_t rc =
        orv_rm_bindcache_platform_start(real_query ? orv_rm_bindcache_ptp_get_repset : get_repset, nullptr, &lib);
    ORV_ASSERT(rc == ORV_OK);
    st.ops = *lib;
    /* The cache's clock is the one its timers run on, which the tests
     * move (the library's reads the wall clock). */
    st.ops.now = orv_timeout_gettime;
    /* The real query runs over the library's table as it stands. */
    if (!real_query) {
        st.ops.bind = bind;
        st.ops.release = release;
        st.ops.peeraddr = peeraddr;
    }
    st.thread = orv_test_thread(unbind_thread);
}

void orv_sim_mgr_platform::add_realm(orv_sim_rm_realm *realm)
{
    std::lock_guard<orv_sim_realm_mutex> g(st.m);
    st.others.push_back(realm);
}

void orv_sim_mgr_platform::stop()
{
    {
        std::lock_guard<orv_sim_realm_mutex> g(st.m);
        st.stopping = true;
        st.others.clear();
        st.cv.notify_all();
    }
    st.thread.join();
    orv_rm_bindcache_platform_stop();
}

const orv_rm_bindcache_ops_t *orv_sim_mgr_platform::ops() const { return &st.ops; }
