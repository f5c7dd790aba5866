/*
 * The scriptable realm's platform procedures: binds, replication-set
 * queries and address fetches answer from the script, through the
 * dispatch queue so that they arrive later, on the pumping thread.
 */
#include "sim/realm/orv_sim_realm.h"
#include "sim/realm/orv_sim_realm_sync.h"

#include <string.h>

// Plays the bind cache's platform in memory: the procedures in sim_ops find the realm through this
// pointer and take its lock. Binds and queries queue their completion in work for pump() to run
// later, except that a hung bind waits for complete_hung(). advance() moves the clock and fires
// the timers that came due. Callbacks run with the lock released, because they may call back into
// procedures that take it.
orv_sim_realm *orv_sim_realm_current;

orv_net_addr_t orv_sim_realm_addr(orv_uint16_t port)
{
    orv_net_addr_t a{};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = orv_net_swap32(0x7f000001);
    a.u.ipv4.port = orv_net_swap16(port);
    return a;
}

// Reads the IPv4 member without looking at the type, so addr must be an IPv4 address.
orv_uint16_t orv_sim_realm_port(const orv_net_addr_t *addr) { return orv_net_swap16(addr->u.ipv4.port); }

namespace {

orv_sim_realm &R() { return *orv_sim_realm_current; }

bool before(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec < b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec < b.ts_nsec);
}

/* Without the sim's lock: the clock is one 8-byte word, stored whole. A
 * hook a test set runs first, with no lock of the sim held. */
void sim_now(orv_timespec_t *now)
{
    if (R().clock_hook_armed.load()) {
        std::function<void()> proc;
        {
            // The hook is taken out and disarmed before it runs, so it fires once and may itself
            // read the clock without starting over. If two readers both saw the flag, the later
            // one finds proc empty.
            std::lock_guard<orv_sim_realm_mutex> l(R().lock);
            proc.swap(R().clock_hook);
            R().clock_hook_armed = false;
        }
        if (proc)
            proc();
    }
    // Pairs with the release store in advance(), the clock's writer here.
    __atomic_load(&R().now, now, __ATOMIC_ACQUIRE);
}

orv_status_t sim_dispatch(orv_sock_alt_dispatch_data_t *, orv_rm_bindcache_work_t fn, void *arg, orv_uint32_t)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    R().work.push_back([fn, arg] { fn(arg); });
    return ORV_OK;
}

void sim_timer_arm(orv_rm_bindcache_timer_t *tm, const orv_timespec_t *when, orv_rm_bindcache_timer_proc_t proc,
                   orv_uint64_t word)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    R().timers_armed++;
    if (!before(R().now, *when)) { /* due already: fires at once, elsewhere */
        // Once in work, the procedure is out of reach of sim_timer_cancel(), which searches only
        // timers.
        R().work.push_back([proc, word] { proc(word); });
        return;
    }
    R().timers.push_back({tm, *when, proc, word});
}

void sim_timer_cancel(orv_rm_bindcache_timer_t *tm)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    auto &t = R().timers;
    for (size_t i = 0; i < t.size();)
        if (t[i].tm == tm)
            t.erase(t.begin() + (long)i);
        else
            i++;
}

/* Sim lock held: the outcome of a bind to the list. */
orv_status_t try_bind(const std::vector<orv_net_addr_t> &addrs, orv_rpc_binding_t **out)
{
    auto &r = R();
    // Returned for an empty list; otherwise the last refusal is.
    orv_status_t last = 2004;
    for (const auto &a : addrs) {
        auto it = r.peers.find(orv_sim_realm_port(&a));
        // A port the script does not mention accepts the bind.
        orv_status_t refuse = it != r.peers.end() ? it->second.refuse : ORV_OK;
        if (refuse != ORV_OK) {
            last = refuse;
            continue;
        }
        // A unique key that is never dereferenced here: the first is 0x1010, the next 0x1020.
        // Values are not reused, so sim_release() can tell a second release of a handle from the
        // first.
        auto *b = reinterpret_cast<orv_rpc_binding_t *>(r.next_binding += 0x10);
        r.live[b] = a;
        *out = b;
        return ORV_OK;
    }
    return last;
}

orv_status_t sim_bind(const orv_net_addr_list_t *list, orv_uint32_t, const orv_timespec_t *, orv_rm_bindcache_bind_cb_t cb,
                      void *arg, orv_uint64_t value, orv_rpc_binding_t **)
{
    std::vector<orv_net_addr_t> addrs;
    for (; list != nullptr; list = list->next)
        addrs.push_back(list->addr);
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    R().binds++;
    // Looks no further than the first address that would accept. A refusing peer followed by a
    // hanging one hangs; an accepting peer ahead of the hanging one is bound and the hang never
    // matters.
    for (const auto &a : addrs) {
        auto it = R().peers.find(orv_sim_realm_port(&a));
        if (it != R().peers.end() && it->second.hang) {
            R().hung_binds.push_back({addrs, cb, arg, value});
            return ORV_RM_BINDCACHE_E_IN_PROGRESS;
        }
        if (it == R().peers.end() || it->second.refuse == ORV_OK)
            break;
    }
    orv_rpc_binding_t *b = nullptr;
    orv_status_t rc = try_bind(addrs, &b);
    // A refusal arrives the same way, with b null and the reason in rc.
    R().work.push_back([cb, b, arg, value, rc] { cb(b, arg, value, rc); });
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

void sim_release(orv_rpc_binding_t *binding)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    if (R().live.erase(binding) == 1)
        R().releases++;
    else
        R().bad_releases++;
}

orv_status_t sim_peeraddr(orv_rpc_binding_t *binding, orv_net_addr_t *out)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    auto it = R().live.find(binding);
    if (it == R().live.end())
        return 12013;
    *out = it->second;
    return ORV_OK;
}

orv_status_t sim_get_repset(orv_rpc_binding_t *binding, const orv_timespec_t *, orv_rm_bindcache_req_t *req,
                            orv_rm_bindcache_repset_t *out)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    R().repset_calls++;
    auto it = R().live.find(binding);
    orv_status_t rc = 12013;
    if (it != R().live.end()) {
        // The lookup adds a default peer for a port the script lacks, so the answer is then ORV_OK
        // with no members and president 0.
        const auto &p = R().peers[orv_sim_realm_port(&it->second)];
        rc = p.repset_status;
        if (rc == ORV_OK) {
            out->status = ORV_OK;
            out->nmembers = (orv_uint32_t)p.members.size();
            for (size_t i = 0; i < p.members.size() && i < ORV_RM_BINDCACHE_MAX_MEMBERS; i++)
                out->members[i] = p.members[i];
            out->president = p.president;
        }
    }
    R().work.push_back([req, rc] { orv_rm_bindcache_realm_got_repset(req, rc); });
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

orv_status_t sim_get_mgr_addrs(orv_uint32_t, const orv_uint8_t *, const orv_timespec_t *, orv_uint64_t mgr_id,
                               orv_uint32_t, orv_rm_bindcache_req_t *req, orv_rm_bindcache_mgr_addrs_t *out)
{
    std::lock_guard<orv_sim_realm_mutex> l(R().lock);
    R().addr_fetches++;
    auto it = R().mgrs.find(mgr_id);
    orv_status_t rc = 12002;
    if (it != R().mgrs.end()) {
        // out is filled even when the status is a failure; an unknown manager leaves it untouched
        // and gives 12002.
        rc = it->second.status;
        out->version = it->second.version;
        out->flags = it->second.flags;
        out->naddrs = (orv_uint32_t)it->second.addrs.size();
        for (size_t i = 0; i < it->second.addrs.size() && i < ORV_RM_BINDCACHE_MAX_MGR_ADDRS; i++)
            out->addrs[i] = it->second.addrs[i];
    }
    R().work.push_back([req, rc] { orv_rm_bindcache_mgr_got_addrs(req, rc); });
    return ORV_RM_BINDCACHE_E_IN_PROGRESS;
}

const orv_rm_bindcache_ops_t sim_ops = {sim_now,     sim_dispatch, sim_timer_arm,  sim_timer_cancel, sim_bind,
                                        sim_release, sim_peeraddr, sim_get_repset, sim_get_mgr_addrs, nullptr};

} // namespace

orv_sim_realm::orv_sim_realm() { orv_sim_realm_current = this; }

orv_sim_realm::~orv_sim_realm()
{
    // A newer realm may have taken the pointer over, and then keeps it.
    if (orv_sim_realm_current == this)
        orv_sim_realm_current = nullptr;
}

const orv_rm_bindcache_ops_t *orv_sim_realm::ops() const { return &sim_ops; }

size_t orv_sim_realm::pump()
{
    size_t n = 0;
    for (;;) {
        // One item at a time, with the lock dropped for the call, so fn may queue more work; that
        // runs in this same call and is counted too.
        std::function<void()> fn;
        {
            std::lock_guard<orv_sim_realm_mutex> l(lock);
            if (work.empty())
                return n;
            fn = std::move(work.front());
            work.pop_front();
        }
        fn();
        n++;
    }
}

void orv_sim_realm::advance(orv_uint32_t sec, orv_uint32_t nsec)
{
    std::vector<timer> due;
    {
        std::lock_guard<orv_sim_realm_mutex> l(lock);
        orv_timespec_t t = now;
        t.ts_sec += sec;
        t.ts_nsec += nsec;
        // One carry is enough while both parts are below a second: 600000000 + 700000000 becomes
        // one more second and 300000000.
        if (t.ts_nsec >= 1000000000u) {
            t.ts_sec++;
            t.ts_nsec -= 1000000000u;
        }
        __atomic_store(&now, &t, __ATOMIC_RELEASE);
        for (size_t i = 0; i < timers.size();)
            if (!before(now, timers[i].when)) {
                // Collected under the lock and fired after it, in the order they were armed and
                // not by their times. A procedure that arms a timer again is measured against the
                // new time.
                due.push_back(timers[i]);
                timers.erase(timers.begin() + (long)i);
            } else {
                i++;
            }
    }
    for (auto &t : due)
        t.proc(t.word);
}

void orv_sim_realm::at_next_clock_read(std::function<void()> proc)
{
    std::lock_guard<orv_sim_realm_mutex> l(lock);
    clock_hook = std::move(proc);
    clock_hook_armed = clock_hook != nullptr;
}

void orv_sim_realm::complete_hung(orv_status_t status)
{
    std::vector<hung> h;
    {
        std::lock_guard<orv_sim_realm_mutex> l(lock);
        // Taken out whole, so a bind that hangs during one of the callbacks waits for the next
        // call.
        h.swap(hung_binds);
    }
    for (auto &x : h) {
        orv_rpc_binding_t *b = nullptr;
        orv_status_t rc = status;
        if (rc == ORV_OK) {
            std::lock_guard<orv_sim_realm_mutex> l(lock);
            b = reinterpret_cast<orv_rpc_binding_t *>(next_binding += 0x10);
            // There is a first address, since sim_bind() records a hang only while looking at one.
            // The binding stands for that address, whichever peer in the list hung.
            live[b] = x.addrs[0];
        }
        x.cb(b, x.arg, x.value, rc);
    }
}
