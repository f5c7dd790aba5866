/*
 * The bind engine's two phases that talk to the realm: the realm fetch
 * (the replication set and its president, from any configured realm
 * manager) and the manager-address fetch (one manager's addresses, from
 * the president).
 */
#include <string.h>

#include "common/orv_log.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"

namespace {

// Fetches what a bind request lacks: first the realm's replication set and president, then one
// manager's addresses. The realm fetch is a state machine kept in the request. It binds to the
// known realm managers in parallel, asks the bound ones one at a time, and replaces the realm's
// managers with the members it gets. Results come back either directly from the ops call or later
// through a callback that takes the mutex, steps the machine and reenters the bind engine. Work
// handed out is counted in items_out, and each path that ends a piece of work must give its count
// back, since the shutdown waits for it.
auto &fetch_g = orv_rm_bindcache_g;

// A fetch goes from START to ASK to ANSWER. A failed answer leads back to ASK for the next bound
// manager; a usable one, or nobody left to ask, leads to DONE.
enum : orv_uint32_t { RF_START = 1, RF_ASK = 2, RF_ANSWER = 3, RF_DONE = 4 };
// ITEM_BOUND means the item owns a binding that the drop must release. ITEM_ASKED keeps a manager
// from being asked twice in one fetch.
enum : orv_uint32_t { ITEM_BOUND = 1, ITEM_ASKED = 2 };
constexpr orv_uint32_t RF_MAX_ADDRS = 255;

void realm_bind_callback(orv_rpc_binding_t *binding, void *arg, orv_uint64_t value, orv_status_t status);

/* The request of a realm-fetch bind, if its fetch still runs. */
orv_rm_bindcache_req_t *pending_req(void *arg, orv_uint32_t tag)
{
    // arg is only compared, not dereferenced, until it is found in the in-flight list, because the
    // request may have ended while the bind was out. The tag catches a record that was reused, or
    // a later fetch of the same request.
    for (auto *r = fetch_g.in_flight; r != nullptr; r = r->fl_next)
        if (r == arg && r->rf_pending && r->rf_tag == tag)
            return r;
    return nullptr;
}

// Ends the fetch with a result. ORV_OK here means the bind engine may go on, not that the fetch
// succeeded; the outcome is in req->status.
orv_status_t rf_complete(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    req->status = status;
    req->state = ORV_RM_BC_STATE_DONE;
    req->rf_state = RF_DONE;
    // Comes after status and state are set: the end reads both and may turn DONE back into REALM
    // for a second try.
    orv_rm_bindcache_realm_fetch_end(req);
    return ORV_OK;
}

/* Realm managers leave the table (one whose address fetch runs is only
 * marked deprecated); the table's clean procedure frees them. */
orv_status_t purge_rms(void *item, void *)
{
    auto *m = static_cast<orv_rm_bindcache_mgr_hte_t *>(item);
    if (orv_rm_bindcache_mgr_kind(m->mgr_id) != ORV_MGR_KIND_RM)
        return ORV_OK;
    // The running address fetch still holds this entry through its request. mgr_got_addrs_locked
    // sees the mark and ends that fetch as failed.
    if (m->flags & ORV_RM_BC_BUSY) {
        m->flags |= ORV_RM_BC_DEPRECATED;
        return ORV_OK;
    }
    // Must precede the delete, or the bindings' sharing chains would keep pointing at a freed
    // entry.
    orv_rm_bindcache_mgr_detach(m);
    return ORV_E_HASH_DELETE;
}

orv_status_t rf_start(orv_rm_bindcache_req_t *req)
{
    ORV_RM_BC_TRACE(FETCH_REALM_BIND, req, req->mgr_id, 0);
    auto *realm = req->realm;
    /* Every manager's addresses, the last manager's first. */
    orv_rm_bindcache_list<orv_net_addr_t, ORV_RM_BC_RF_MAX_ITEMS> addrs{};
    // The test comes before the decrement, so the unsigned index stops at 0 and an empty list runs
    // no pass. Managers A(a1, a2) and B(b1) give b1, a1, a2.
    for (size_t r = realm->static_rms.size(); r-- > 0;)
        for (const auto &a : realm->static_rms[r].addrs)
            addrs.push_back(a);
    if (realm->static_rms.empty() || addrs.empty())
        return rf_complete(req, ORV_RM_BINDCACHE_E_NO_RMS);
    if (addrs.size() > RF_MAX_ADDRS) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "bindcache: too many total RM addrs: %u, max is 255\n",
                (unsigned)addrs.size());
        return rf_complete(req, ORV_RM_BINDCACHE_E_INTERNAL);
    }
    auto &items = req->out->rf_items;
    items.clear();
    // Ends because rf_items and addrs have the same bound; with a smaller rf_items the refused
    // pushes would loop forever. Each item starts with no flags and no binding.
    while (items.size() < addrs.size())
        items.push_back(orv_rm_bindcache_fetch_item_t{});
    req->flags |= ORV_RM_BC_REQ_FETCH_ITEMS;
    // The tag keeps 24 bits, so that the item index fits above it in the callback value. After
    // 0xffffff it wraps to 0.
    req->rf_tag = fetch_g.realm_bind_uniq = (fetch_g.realm_bind_uniq + 1) & 0xffffff;
    req->rf_pending = ORV_TRUE;
    req->rf_outstanding = 0;
    req->rf_last_status = ORV_RM_BINDCACHE_E_NO_RMS;
    orv_bool_t any_bound = ORV_FALSE;
    for (size_t i = 0; i < addrs.size(); i++) {
        auto &item = items[i];
        item.addr.addr = addrs[i];
        item.addr.next = nullptr;
        // Both counts are taken before the call, since a bind still in progress is given back by
        // realm_bind_callback. A bind that ends at once gives them back below.
        req->rf_outstanding++;
        fetch_g.items_out++;
        orv_rpc_binding_t *b = nullptr;
        // Item 3 with tag 0x12 passes 0x3000012; the callback takes the low 24 bits as tag 0x12
        // and the rest as index 3.
        orv_status_t rc = fetch_g.ops->bind(&item.addr, 0x1, &orv_rm_bindcache_static_rm_bind_timeout,
                                            realm_bind_callback, req, ((orv_uint64_t)i << 24) | req->rf_tag, &b);
        if (rc == ORV_RM_BINDCACHE_E_IN_PROGRESS)
            continue;
        req->rf_outstanding--;
        fetch_g.items_out--;
        if (rc == ORV_OK) {
            item.binding = b;
            item.flags |= ITEM_BOUND;
            any_bound = ORV_TRUE;
        } else {
            req->rf_last_status = rc;
        }
    }
    // With nothing bound yet the state stays RF_START, and the callbacks decide: the first success
    // starts the asking, the last failure ends the fetch.
    if (!any_bound) {
        if (req->rf_outstanding > 0)
            return ORV_RM_BINDCACHE_E_IN_PROGRESS;
        return rf_complete(req, req->rf_last_status);
    }
    req->rf_state = RF_ASK;
    return orv_rm_bindcache_realm_fetch_engine(req, ORV_OK);
}

orv_status_t rf_ask(orv_rm_bindcache_req_t *req)
{
    // One question at a time, because all answers are written to the same out->repset. Managers
    // bound meanwhile wait as spares.
    if (req->rf_asking)
        return ORV_RM_BINDCACHE_E_IN_PROGRESS;
    for (auto &item : req->out->rf_items) {
        if (!(item.flags & ITEM_BOUND) || (item.flags & ITEM_ASKED))
            continue;
        item.flags |= ITEM_ASKED;
        ORV_RM_BC_TRACE(REALM_GET_REPSET, req, req->mgr_id, (uintptr_t)item.binding);
        req->rf_asking = ORV_TRUE;
        // Clears what an earlier manager's failed answer may have left.
        memset(&req->out->repset, 0, sizeof(req->out->repset));
        fetch_g.items_out++;
        orv_status_t rc =
            fetch_g.ops->get_repset(item.binding, req->has_deadline ? &req->deadline : nullptr, req, &req->out->repset);
        // The count stays taken; orv_rm_bindcache_realm_got_repset gives it back.
        if (rc == ORV_RM_BINDCACHE_E_IN_PROGRESS)
            return rc;
        fetch_g.items_out--;
        req->rf_state = RF_ANSWER;
        return orv_rm_bindcache_realm_fetch_engine(req, rc);
    }
    // All bound managers have been asked, but a bind still out may bring another one. Its callback
    // runs this step again.
    if (req->rf_outstanding > 0)
        return ORV_RM_BINDCACHE_E_IN_PROGRESS;
    return rf_complete(req, ORV_RM_BINDCACHE_E_NO_RMS);
}

orv_status_t rf_answer(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    req->rf_asking = ORV_FALSE;
    // Two results are checked: that of the call, then the one the manager put in its reply.
    if (status == ORV_OK)
        status = req->out->repset.status;
    ORV_RM_BC_TRACE(REALM_GOT_REPSET, req, req->mgr_id, status);
    if (status != ORV_OK) {
        req->rf_last_status = status;
        // Goes on to the next bound manager. The recursion through the engine is bounded, as each
        // round marks one more item asked.
        req->rf_state = RF_ASK;
        return orv_rm_bindcache_realm_fetch_engine(req, ORV_OK);
    }
    if (req->out->repset.president == 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "bindcache: get_repset returned SUCCESS but no president\n");
        return rf_complete(req, ORV_RM_BINDCACHE_E_NO_RMS);
    }
    auto *realm = req->realm;
    /* The realm managers the realm knows make way for the members. */
    orv_hash_walk_table_nolock(&realm->mgr_ht, purge_rms, nullptr, 0);
    // Stays 0 unless the president proves to be among the members, so no failure below leaves the
    // old president in place.
    realm->president = 0;
    orv_bool_t pres_member = ORV_FALSE;
    orv_rm_bindcache_static_rms_t rms{};
    orv_uint32_t n = req->out->repset.nmembers < ORV_RM_BINDCACHE_MAX_MEMBERS ? req->out->repset.nmembers
                                                                          : (orv_uint32_t)ORV_RM_BINDCACHE_MAX_MEMBERS;
    for (orv_uint32_t i = 0; i < n; i++) {
        const auto &mem = req->out->repset.members[i];
        // A static manager record holds two addresses, so a member's further ones are dropped.
        orv_uint32_t na = mem.naddrs < 2 ? mem.naddrs : 2;
        orv_rm_bindcache_addrs_t addrs{};
        addrs.assign(mem.addrs, mem.addrs + na);
        orv_rm_bindcache_mgr_hte_t *m = nullptr;
        orv_status_t rc = orv_rm_bindcache_new_mgr_hte(realm, mem.mgr_id, 0, &addrs, &m);
        // The realm's static list is still the old one here, so a second try has managers to bind
        // to.
        if (rc != ORV_OK)
            return rf_complete(req, rc);
        orv_rm_bindcache_static_rm_t srm{};
        srm.mgr_id = mem.mgr_id;
        srm.addrs.assign(addrs.begin(), addrs.end());
        rms.push_back(srm);
        if (mem.mgr_id == req->out->repset.president)
            pres_member = ORV_TRUE;
    }
    // Replaced even when the president is not among the members: the second try then asks these
    // members instead of the managers known before.
    realm->static_rms = rms;
    if (!pres_member) {
        memset(&req->out->repset, 0, sizeof(req->out->repset));
        return rf_complete(req, ORV_RM_BINDCACHE_E_NOT_UP_TO_DATE);
    }
    realm->president = req->out->repset.president;
    // A request for the president learns here which manager that is; the engine goes on with this
    // id.
    if (req->flags & ORV_RM_BINDCACHE_F_PRESIDENT)
        req->mgr_id = realm->president;
    /* The entry the request found before may be gone (a failed address
     * fetch, the purge above): not read, evaluation finds them again. */
    req->mgr = nullptr;
    req->rf_state = RF_DONE;
    req->status = ORV_OK;
    orv_rm_bindcache_realm_fetch_end(req);
    return ORV_OK;
}

void realm_bind_callback(orv_rpc_binding_t *binding, void *arg, orv_uint64_t value, orv_status_t status)
{
    if (fetch_g.shutdown_timed_out) {
        /* Its request is not looked at; what it bound is let go. */
        if (status == ORV_OK && binding != nullptr)
            fetch_g.ops->release(binding);
        // Given back last, after the release, and without the mutex; the counter is atomic.
        fetch_g.items_out--;
        return;
    }
    orv_mutex_lock(&fetch_g.mutex);
    fetch_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
    orv_rm_bindcache_req_t *req = pending_req(arg, (orv_uint32_t)(value & 0xffffff));
    size_t idx = (size_t)(value >> 24);
    ORV_RM_BC_TRACE(REALM_BIND_CB, req, 0, status);
    // The fetch this bind belonged to is over, so nobody else will release its binding.
    if (req == nullptr || idx >= req->out->rf_items.size()) {
        if (status == ORV_OK && binding != nullptr)
            fetch_g.ops->release(binding);
        orv_mutex_unlock(&fetch_g.mutex);
        return;
    }
    req->rf_outstanding--;
    if (status != ORV_OK) {
        req->rf_last_status = status;
        // Other binds may still succeed. The last failure must go on to the engine: rf_ask may be
        // waiting with no manager left to ask, and the request would never end.
        if (req->rf_outstanding > 0) {
            orv_mutex_unlock(&fetch_g.mutex);
            return;
        }
    } else {
        req->out->rf_items[idx].binding = binding;
        req->out->rf_items[idx].flags |= ITEM_BOUND;
    }
    if (req->rf_state == RF_START || req->rf_state == RF_ASK) {
        orv_status_t rc;
        // In RF_START no bind has succeeded, and a failure gets here only as the last one out, so
        // there is nobody to ask.
        if (status != ORV_OK && req->rf_state == RF_START) {
            rc = rf_complete(req, req->rf_last_status); /* no bind left */
        } else {
            req->rf_state = RF_ASK;
            // While a question is out this returns in progress, and the new binding just waits in
            // its item.
            rc = orv_rm_bindcache_realm_fetch_engine(req, ORV_OK);
        }
        if (rc == ORV_OK)
            orv_rm_bindcache_bind_engine(req);
    }
    orv_mutex_unlock(&fetch_g.mutex);
}

} // namespace

// Runs one step with the mutex held. status matters only in RF_ANSWER, where it is the result of
// the get_repset call. RF_DONE has no step and is reported as an internal error.
orv_status_t orv_rm_bindcache_realm_fetch_engine(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    switch (req->rf_state) {
    case RF_START:
        return rf_start(req);
    case RF_ASK:
        return rf_ask(req);
    case RF_ANSWER:
        return rf_answer(req, status);
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "bindcache: INTERNAL ERROR: invalid realm fetch state %u at ~F\n",
                req->rf_state);
        return rf_complete(req, ORV_RM_BINDCACHE_E_INTERNAL);
    }
}

void orv_rm_bindcache_realm_fetch_end(orv_rm_bindcache_req_t *req)
{
    ORV_RM_BC_TRACE(FETCH_REALM_DONE, req, req->mgr_id, req->status);
    auto *realm = req->realm;
    if (realm != nullptr) {
        // Waiters are woken on failure too; each is evaluated again by the engine.
        orv_rm_bindcache_wq_ready(&realm->waiters);
        realm->flags &= ~ORV_RM_BC_REALM_FETCHING;
    }
    orv_rm_bindcache_realm_fetch_drop(req);
    if (req->state == ORV_RM_BC_STATE_DONE && req->status != ORV_OK && req->rf_retries == 0) {
        /* One more try from the start (the fetch spacing delays it). */
        req->rf_retries++;
        req->state = ORV_RM_BC_STATE_REALM;
        req->status = ORV_RM_BINDCACHE_E_INTERNAL;
    }
}

void orv_rm_bindcache_realm_fetch_drop(orv_rm_bindcache_req_t *req)
{
    // items_out is left alone here: binds still out give back their own counts when their
    // callbacks run.
    req->rf_pending = ORV_FALSE;
    for (auto &item : req->out->rf_items)
        if (item.flags & ITEM_BOUND)
            fetch_g.ops->release(item.binding);
    /* Binds still out find no pending request and release their binding. */
    req->out->rf_items.clear();
    req->rf_outstanding = 0;
    req->flags &= ~ORV_RM_BC_REQ_FETCH_ITEMS;
}

// Completion of a get_repset that was in progress. It uses req without looking it up, so the
// request must stay allocated until the answer has come.
void orv_rm_bindcache_realm_got_repset(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    if (fetch_g.shutdown_timed_out) {
        fetch_g.items_out--;
        return;
    }
    orv_mutex_lock(&fetch_g.mutex);
    fetch_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
    req->rf_state = RF_ANSWER;
    if (orv_rm_bindcache_realm_fetch_engine(req, status) == ORV_OK)
        orv_rm_bindcache_bind_engine(req);
    orv_mutex_unlock(&fetch_g.mutex);
}

/* ---- manager-address fetch ------------------------------------------------ */

namespace {

void mgr_fetch_failed(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    auto *m = req->mgr;
    // Forgets the president whose addresses could not be had, so that a later request does not
    // rely on the same id.
    if ((req->flags & ORV_RM_BINDCACHE_F_PRESIDENT) && req->realm != nullptr)
        req->realm->president = 0;
    if (m != nullptr) {
        m->flags &= ~ORV_RM_BC_BUSY;
        orv_rm_bindcache_mgr_delete(m);
        // The entry is gone after the delete, and the engine below must not follow the pointer.
        req->mgr = nullptr;
    }
    req->status = status;
    req->state = ORV_RM_BC_STATE_DONE;
    orv_rm_bindcache_bind_engine(req);
}

void mgr_got_addrs_locked(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    ORV_RM_BC_TRACE(GOT_MGR, req, req->mgr_id, status);
    auto *m = req->mgr;
    // A deprecated entry was purged by a realm fetch while this one ran, so even a good reply is
    // not used.
    if (m == nullptr || (m->flags & ORV_RM_BC_DEPRECATED)) {
        mgr_fetch_failed(req, ORV_RM_BINDCACHE_E_EMPTY_ADDRS);
        return;
    }
    if (status == ORV_OK)
        status = req->out->af_res.status;
    if (status != ORV_OK) {
        mgr_fetch_failed(req, status);
        return;
    }
    // Set before the key is built below, since the lookup key takes its flags from the request.
    if (req->out->af_res.version >= 2 && (req->out->af_res.flags & 1))
        req->flags |= ORV_RM_BINDCACHE_F_RESTRICTED;
    orv_uint32_t n = req->out->af_res.naddrs < ORV_RM_BINDCACHE_MAX_MGR_ADDRS ? req->out->af_res.naddrs
                                                                         : (orv_uint32_t)ORV_RM_BINDCACHE_MAX_MGR_ADDRS;
    if (n == 0) {
        mgr_fetch_failed(req, ORV_RM_BINDCACHE_E_EMPTY_ADDRS);
        return;
    }
    m->addrs.assign(req->out->af_res.addrs, req->out->af_res.addrs + n);
    orv_rm_bindcache_key_t key{};
    key.flags = req->flags;
    key.hint = req->hint;
    orv_uint32_t tbit = orv_rm_bindcache_transport_bit(req->mgr_id);
    for (const auto &a : m->addrs) {
        key.addr = a;
        auto *b = orv_rm_bindcache_binding_lookup(&key);
        // The address now belongs to a manager reached over the other transport: IPS for an OSD,
        // RPC for the rest. The old binding is retired so that it is not picked for this manager.
        if (b != nullptr && !(b->key.flags & tbit)) {
            orv_status_t rc = orv_rm_bindcache_binding_deprecate(b, 0);
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "bindcache: binding type clash on returned addrs ~N for ~M; deprecate status: ~E\n", &a,
                    &req->mgr_id, rc);
        }
    }
    req->target = m->addrs;
    // BUSY goes before the waiters are readied, so that they find the entry with its addresses and
    // no fetch running.
    m->flags &= ~ORV_RM_BC_BUSY;
    orv_rm_bindcache_wq_ready(&m->waiters);
    orv_rm_bindcache_bind_engine(req);
}

} // namespace

// Runs as dispatched work and enters with one items_out count of its own. The fetch takes a second
// one, because its reply may come on another thread before this function is done.
void orv_rm_bindcache_get_mgr_addrs(void *arg)
{
    auto *req = static_cast<orv_rm_bindcache_req_t *>(arg);
    if (fetch_g.shutdown_timed_out) {
        fetch_g.items_out--;
        return;
    }
    /* The request's flags and the cache's state are read under the mutex:
     * a deadline or a stop may change them on another thread meanwhile.
     * The fetch itself is made without it. */
    orv_mutex_lock(&fetch_g.mutex);
    // Each request flag maps to one bit of the call: NO_REBIND together with NO_XLATE gives 0x1 |
    // 0x40 = 0x41.
    const orv_uint32_t call_flags = ((req->flags & ORV_RM_BINDCACHE_F_CALL_NO_REBIND) ? 0x1 : 0) |
                                    ((req->flags & ORV_RM_BINDCACHE_F_CALL_NO_RETRY) ? 0x2 : 0) |
                                    ((req->flags & ORV_RM_BINDCACHE_F_CALL_NO_BIND_XLATE) ? 0x20 : 0) |
                                    ((req->flags & ORV_RM_BINDCACHE_F_CALL_NO_XLATE) ? 0x40 : 0);
    const bool up = !fetch_g.in_shutdown && fetch_g.initialized;
    if (up)
        fetch_g.items_out++;
    orv_mutex_unlock(&fetch_g.mutex);
    // Kept when the cache is stopping, so the request ends below as a failed fetch instead of
    // waiting for a reply.
    orv_status_t rc = ORV_RM_BINDCACHE_E_NOT_INIT;
    if (up) {
        memset(&req->out->af_res, 0, sizeof(req->out->af_res));
        rc = fetch_g.ops->get_mgr_addrs(call_flags, req->has_realm_name ? req->realm_name : nullptr,
                                        req->has_deadline ? &req->deadline : nullptr, req->mgr_id, req->af_arg_flags,
                                        req, &req->out->af_res);
        // No callback follows a result returned directly, so the fetch's count is given back here.
        if (rc != ORV_RM_BINDCACHE_E_IN_PROGRESS)
            fetch_g.items_out--;
    }
    // From here req must not be touched: the reply may already have completed it. Only this
    // function's own count is returned; orv_rm_bindcache_mgr_got_addrs returns the other.
    if (rc == ORV_RM_BINDCACHE_E_IN_PROGRESS) {
        fetch_g.items_out--;
        return;
    }
    orv_mutex_lock(&fetch_g.mutex);
    fetch_g.items_out--;
    req->af_out = ORV_FALSE;
    // ORV_OK only says that the call went through; the manager's own status in af_res is checked
    // next.
    if (rc == ORV_OK)
        mgr_got_addrs_locked(req, rc);
    else
        mgr_fetch_failed(req, rc);
    orv_mutex_unlock(&fetch_g.mutex);
}

void orv_rm_bindcache_mgr_got_addrs(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    if (fetch_g.shutdown_timed_out) {
        fetch_g.items_out--;
        return;
    }
    orv_mutex_lock(&fetch_g.mutex);
    fetch_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
    // The reply has been written, so the request's out record is no longer in use by the fetch.
    // This precedes the engine run, which may complete the request.
    req->af_out = ORV_FALSE;
    mgr_got_addrs_locked(req, status);
    orv_mutex_unlock(&fetch_g.mutex);
}
