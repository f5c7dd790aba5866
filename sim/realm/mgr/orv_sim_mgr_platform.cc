/* The bind cache's platform side over the real RPC layer (tests). */
#include "sim/realm/mgr/orv_sim_mgr_platform.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rm/client/orv_rm_client.h"
#include "rpc/api/orv_rpc_lock.h"

namespace {

struct timer_rec {
    orv_rm_bindcache_timer_t *tm;
    orv_rm_bindcache_timer_proc_t proc;
    void *arg;
    orv_uint64_t value;
};

struct state {
    std::mutex m;
    std::condition_variable cv;
    std::multimap<std::pair<orv_uint32_t, orv_uint32_t>, timer_rec> timers;
    std::deque<std::function<void()>> work;
    std::map<orv_rpc_binding_t *, orv_net_addr_t> peers;
    orv_sim_rm_realm *realm = nullptr;
    bool stopping = false;
    std::thread thread;
} st;

void now(orv_timespec_t *ts) { orv_gettime_no_unique(ts); }

void run_work(void *fn, void *arg) { reinterpret_cast<orv_rm_bindcache_work_t>(fn)(arg); }

orv_status_t dispatch(orv_sock_alt_dispatch_data_t *el, orv_rm_bindcache_work_t fn, void *arg, orv_uint32_t)
{
    orv_sock_alt_dispatch_noalloc(el, [](void *a, void *f) { run_work(f, a); }, arg, reinterpret_cast<void *>(fn));
    return ORV_OK;
}

void timer_cancel_locked(orv_rm_bindcache_timer_t *tm)
{
    for (auto it = st.timers.begin(); it != st.timers.end(); ++it)
        if (it->second.tm == tm) {
            st.timers.erase(it);
            break;
        }
    tm->armed = ORV_FALSE;
}

void timer_arm(orv_rm_bindcache_timer_t *tm, const orv_timespec_t *when, orv_rm_bindcache_timer_proc_t proc, void *arg,
               orv_uint64_t value)
{
    std::lock_guard<std::mutex> g(st.m);
    timer_cancel_locked(tm);
    st.timers.insert({{when->ts_sec, when->ts_nsec}, {tm, proc, arg, value}});
    tm->armed = ORV_TRUE;
    st.cv.notify_all();
}

void timer_cancel(orv_rm_bindcache_timer_t *tm)
{
    std::lock_guard<std::mutex> g(st.m);
    timer_cancel_locked(tm);
}

void unbind(orv_rpc_binding_t *b)
{
    orv_rpc_lock();
    orv_status_t rc = orv_rpc_unbind(b);
    orv_rpc_unlock();
    if (rc == ORV_OK)
        orv_rpc_release_binding_resources(b);
}

orv_status_t bind(const orv_net_addr_list_t *addrs, orv_uint32_t, const orv_timespec_t *, orv_rm_bindcache_bind_cb_t,
                  void *, orv_uint64_t, orv_rpc_binding_t **out)
{
    orv_status_t rc = ORV_RM_BINDCACHE_E_NO_ADDRS;
    for (const orv_net_addr_list_t *a = addrs; a != nullptr; a = a->next) {
        orv_rpc_address_t addr = {0, nullptr};
        if ((rc = orv_net_addr_list_append(&addr.data, &a->addr)) != ORV_OK)
            return rc;
        orv_rpc_binding_t *b = nullptr;
        rc = orv_rpc_cl_bind(orv_rm_rpc_native_sys, &addr, 0, nullptr, nullptr, nullptr, &b);
        orv_net_addr_list_free(addr.data);
        if (rc == ORV_OK) {
            std::lock_guard<std::mutex> g(st.m);
            st.peers[b] = a->addr;
            *out = b;
            return ORV_OK;
        }
    }
    return rc;
}

/* Unbinding can wait for the socket pool, whose threads may be waiting
 * for the cache's mutex: the timer thread does it. */
void release(orv_rpc_binding_t *b)
{
    std::lock_guard<std::mutex> g(st.m);
    st.peers.erase(b);
    st.work.push_back([b] { unbind(b); });
    st.cv.notify_all();
}

orv_status_t peeraddr(orv_rpc_binding_t *b, orv_net_addr_t *out)
{
    std::lock_guard<std::mutex> g(st.m);
    auto it = st.peers.find(b);
    if (it == st.peers.end())
        return ORV_E_NOT_FOUND;
    *out = it->second;
    return ORV_OK;
}

orv_status_t get_repset(orv_rpc_binding_t *, const orv_timespec_t *, orv_rm_bindcache_req_t *,
                        orv_rm_bindcache_repset_t *out)
{
    orv_sim_rm_realm *r = st.realm;
    std::lock_guard<std::mutex> g(r->m);
    r->repset_calls++;
    out->status = ORV_OK;
    out->nmembers = (orv_uint32_t)r->members.size();
    for (size_t i = 0; i < r->members.size() && i < ORV_RM_BINDCACHE_MAX_MEMBERS; i++)
        out->members[i] = r->members[i];
    out->president = r->president;
    return ORV_OK;
}

const orv_rm_bindcache_ops_t platform_ops = {now,     dispatch, timer_arm, timer_cancel, bind,
                                             release, peeraddr, get_repset, nullptr};

void timer_thread()
{
    std::unique_lock<std::mutex> g(st.m);
    while (!st.stopping || !st.work.empty()) {
        if (!st.work.empty()) {
            auto w = std::move(st.work.front());
            st.work.pop_front();
            g.unlock();
            w();
            g.lock();
            continue;
        }
        orv_timespec_t t;
        orv_gettime_no_unique(&t);
        auto it = st.timers.begin();
        if (it != st.timers.end() && it->first <= std::make_pair(t.ts_sec, t.ts_nsec)) {
            timer_rec rec = it->second;
            st.timers.erase(it);
            rec.tm->armed = ORV_FALSE;
            g.unlock();
            rec.proc(rec.arg, rec.value);
            g.lock();
            continue;
        }
        st.cv.wait_for(g, std::chrono::milliseconds(20));
    }
}

} // namespace

void orv_sim_mgr_platform::start(orv_sim_rm_realm *realm)
{
    st.realm = realm;
    st.stopping = false;
    st.thread = std::thread(timer_thread);
}

void orv_sim_mgr_platform::stop()
{
    {
        std::lock_guard<std::mutex> g(st.m);
        st.stopping = true;
        st.timers.clear();
        st.cv.notify_all();
    }
    st.thread.join();
}

const orv_rm_bindcache_ops_t *orv_sim_mgr_platform::ops() const { return &platform_ops; }
