/*
 * The bind cache's request engine: a get the tables cannot answer steps
 * through a realm fetch, an address fetch and a bind. Requests that need
 * work already under way wait on it and are re-run from the ready queue;
 * every request ends once, by completion, deadline or shutdown.
 */
#include <string.h>

#include "common/orv_log.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"

namespace {

auto &eng_g = orv_rm_bindcache_g;

// Runs from the dispatcher and fires the completion from the result's own copy, so it needs
// nothing of the request, which may already be freed. The two counters drop only after the
// callback has returned.
void deliver_cb(void *arg)
{
    auto *res = static_cast<orv_rm_bindcache_res_t *>(arg);
    /* Delivered even after a timed-out shutdown: it carries the 12030. The
     * shutdown waits until the caller's procedure has returned. */
    orv_completion_fire_once(&res->completion, res);
    eng_g.deliveries_out--;
    eng_g.items_out--;
}

// Hands the result to the caller by a dispatched callback instead of calling it here, under the
// mutex. A request with no completion set posts nothing; its caller learns the outcome from the
// condition variable.
void deliver_res(orv_rm_bindcache_req_t *req)
{
    orv_rm_bindcache_res_t *res = req->res;
    if (orv_completion_is_set(&req->completion)) {
        // The completion moves from the request into the result: the request can then be freed
        // before the callback runs, and a second call for the same request finds nothing to
        // deliver.
        res->completion = req->completion;
        orv_completion_clear(&req->completion);
        // Both counts rise before the dispatch, since the callback that lowers them may run before
        // the dispatch call returns. A failed dispatch takes them back.
        eng_g.items_out++;
        eng_g.deliveries_out++;
        if (orv_rm_bindcache_dispatch(&res->dispatch, deliver_cb, res, orv_rm_bindcache_dispatch_flags(req->mgr_id)) !=
            ORV_OK) {
            eng_g.deliveries_out--;
            eng_g.items_out--;
        }
    }
}

// The flag makes this harmless to repeat: completion and termination both call it, and the second
// call finds the flag cleared.
void leave_req_ht(orv_rm_bindcache_req_t *req)
{
    if (req->in_req_ht) {
        orv_hash_delete_nolock(eng_g.req_ht, req->index, req, 0);
        req->in_req_ht = ORV_FALSE;
    }
}

// Frees the request and everything it owns: its place in the in-flight list, timer, hash entry,
// condition and fetch output. Called with the mutex held, and the caller must not touch the
// request afterwards. A result still in the caller's hands is left alone.
void terminate_req(orv_rm_bindcache_req_t *req)
{
    if (req->res != nullptr)
        ORV_RM_BC_TRACE(TERM_REQ, req, req->mgr_id, 0);
    else
        ORV_RM_BC_TRACE(TERM_REQ_NO_RESP, req, req->mgr_id, 0);
    if (req->fl_prev != nullptr)
        req->fl_prev->fl_next = req->fl_next;
    else
        eng_g.in_flight = req->fl_next;
    if (req->fl_next != nullptr)
        req->fl_next->fl_prev = req->fl_prev;
    eng_g.reqs_in_flight--;
    if (req->timer.armed)
        eng_g.ops->timer_cancel(&req->timer);
    leave_req_ht(req);
    orv_cond_destroy(&req->cond);
    orv_rm_bindcache_delete(req->out);
    orv_rm_bindcache_fl_delete(orv_rm_bindcache_req_fl, req);
    // The last request to go during a shutdown wakes whoever waits on empty_cond for the in-flight
    // count to reach 0.
    if (eng_g.in_shutdown && eng_g.reqs_in_flight == 0)
        orv_cond_broadcast(&eng_g.empty_cond);
}

// The deadline's timer procedure. It is given an index and not a pointer, so a request that ended
// in the meantime is simply not found. It reports the timeout but does not free the request: an
// operation still under way may hold a pointer to it, and the engine frees it when that operation
// comes back.
void timeout_proc(orv_uint64_t index)
{
    if (eng_g.shutdown_timed_out)
        return;
    orv_mutex_lock(&eng_g.mutex);
    if (!eng_g.initialized) {
        /* A timer that fired as shutdown finished: its tables are gone. */
        orv_mutex_unlock(&eng_g.mutex);
        return;
    }
    orv_rm_bindcache_req_t *req = orv_rm_bindcache_req_find((orv_uint32_t)index);
    // A request already completed or already timed out is left alone, so the caller hears of only
    // one outcome.
    if (req != nullptr && !(req->flags & (ORV_RM_BC_REQ_DELIVERED | ORV_RM_BC_REQ_TIMED_OUT))) {
        ORV_RM_BC_TRACE(BIND_TIMEOUT, req, req->mgr_id, 0);
        /* The request may be freed before this procedure returns: the
         * timeout's dispatcher must not touch its element afterwards. */
        eng_g.ops->timer_cancel(&req->timer);
        req->timer.armed = ORV_FALSE;
        req->flags |= ORV_RM_BC_REQ_TIMED_OUT;
        if (req->res != nullptr) {
            req->res->status = ORV_RM_BINDCACHE_E_TIMEOUT;
            deliver_res(req);
            req->res = nullptr; /* the caller's again */
        }
        // A caller blocked in orv_rm_bindcache_req_wait is woken now, without waiting for the
        // fetch or bind still under way.
        if (!(req->flags & ORV_RM_BC_REQ_NO_WAITER)) {
            req->flags |= ORV_RM_BC_REQ_FINISHED;
            orv_cond_broadcast(&req->cond);
        }
        // BUSY on the request means that it has a bind under way, for which others may be waiting.
        if (req->flags & ORV_RM_BC_BUSY) {
            ORV_RM_BC_TRACE(BIND_TIMEOUT_LOADE, req, req->mgr_id, 0);
            orv_rm_bindcache_binding_hte_t *b = orv_rm_bindcache_binding_lookup(&req->key);
            // Only the binding this request is still creating is given up. ABANDONED in place of
            // BUSY lets a re-run waiter take the same entry over in state_bind, and creator 0
            // makes this request's own callback, when it comes, see that the entry is no longer
            // its own.
            if (b != nullptr && b->creator == req->index) {
                b->key.flags = (b->key.flags & ~ORV_RM_BC_BUSY) | ORV_RM_BC_ABANDONED;
                b->creator = 0;
                orv_rm_bindcache_wq_ready(&b->waiters);
            }
            orv_rm_bindcache_nuke_mgr_hte_after_failed_bind(req);
            orv_rm_bindcache_run_ready();
        }
    }
    orv_mutex_unlock(&eng_g.mutex);
}

// Only records the outcome and moves the request to DONE; nothing is delivered here. The engine's
// next pass over the request sees DONE and completes it.
orv_status_t finish(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    req->status = status;
    req->state = ORV_RM_BC_STATE_DONE;
    return status;
}

void native_bind_callback(orv_rpc_binding_t *binding, void *arg, orv_uint64_t value, orv_status_t status);

} // namespace

orv_status_t orv_rm_bindcache_dispatch(orv_sock_alt_dispatch_data_t *el, orv_rm_bindcache_work_t fn, void *arg,
                                       orv_uint32_t flags)
{
    return eng_g.ops->dispatch(el, fn, arg, flags);
}

// Makes a request and links it at the head of the in-flight list. It is not yet in req_ht; only
// orv_rm_bindcache_req_set_timeout puts it there. On failure *out is null and nothing stays linked
// or counted.
orv_status_t orv_rm_bindcache_req_new(orv_rm_bindcache_req_t **out)
{
    auto *req = orv_rm_bindcache_fl_new<orv_rm_bindcache_req_t>(orv_rm_bindcache_req_fl);
    *out = req;
    if (req == nullptr)
        return ORV_RM_BINDCACHE_E_NOMEM;
    req->out = orv_rm_bindcache_new<orv_rm_bindcache_fetch_out_t>();
    orv_status_t rc = req->out == nullptr ? (orv_status_t)ORV_RM_BINDCACHE_E_NOMEM : orv_cond_init(&req->cond);
    if (rc != ORV_OK) {
        orv_rm_bindcache_delete(req->out);
        orv_rm_bindcache_fl_delete(orv_rm_bindcache_req_fl, req);
        *out = nullptr;
        return rc;
    }
    // The increment comes first, so that from a counter of 0 the first index is 1. A binding's
    // creator of 0 can then stand for no creator.
    req->index = ++eng_g.next_req_index;
    // Until some step calls finish, the status reads as an internal error and not as success.
    req->status = ORV_RM_BINDCACHE_E_INTERNAL;
    req->fl_next = eng_g.in_flight;
    if (eng_g.in_flight != nullptr)
        eng_g.in_flight->fl_prev = req;
    eng_g.in_flight = req;
    eng_g.reqs_in_flight++;
    ORV_RM_BC_TRACE(NEW_REQ, req, 0, 0);
    return ORV_OK;
}

// Finds only requests that have a deadline, since only those are entered in req_ht. Null when
// there is none.
orv_rm_bindcache_req_t *orv_rm_bindcache_req_find(orv_uint32_t index)
{
    void *r = nullptr;
    orv_hash_query_nolock(eng_g.req_ht, &index, index, &r); /* the index is its own hash */
    return static_cast<orv_rm_bindcache_req_t *>(r);
}

// Walks the whole in-flight list, so it also finds requests without a deadline, at a cost that
// grows with their number. spacing_done needs this, as the request that waits for a realm fetch
// may have none.
orv_rm_bindcache_req_t *orv_rm_bindcache_req_in_flight(orv_uint32_t index)
{
    for (auto *r = eng_g.in_flight; r != nullptr; r = r->fl_next)
        if (r->index == index)
            return r;
    return nullptr;
}

// Takes an absolute time. A value of at most 86400 seconds, such as 30, is taken for a span and
// replaced by the current time, so the request times out at once instead of after 30 seconds.
void orv_rm_bindcache_req_set_timeout(orv_rm_bindcache_req_t *req, const orv_timespec_t *deadline)
{
    req->has_deadline = ORV_TRUE;
    req->deadline = *deadline;
    if (deadline->ts_sec <= 86400) {
        /* A span, not a time: the caller's mistake shows at once. */
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: req_set_timeout w/ relative time: ~S\n", 0u);
        orv_rm_bindcache_now(&req->deadline);
    }
    req->timer.armed = ORV_TRUE;
    // The request goes into the table before its timer is armed, because the timer procedure finds
    // it there by index.
    orv_hash_insert_nolock(eng_g.req_ht, req->index, req, 0);
    req->in_req_ht = ORV_TRUE;
    eng_g.ops->timer_arm(&req->timer, &req->deadline, timeout_proc, req->index);
}

// Called with the mutex held and returns with it released. The condition wait lets the mutex go
// meanwhile, so that callbacks and the timer can make progress.
orv_status_t orv_rm_bindcache_req_wait(orv_rm_bindcache_req_t *req)
{
    while (!(req->flags & ORV_RM_BC_REQ_FINISHED))
        orv_cond_wait(&req->cond, &eng_g.mutex);
    orv_status_t rc;
    // Who frees the request depends on how it ended. After a normal completion this waiter does,
    // below. After a timeout the engine does, but it first waits for NO_WAITER, so the flag and
    // the broadcast are what allow the free.
    if (req->flags & ORV_RM_BC_REQ_TIMED_OUT) {
        /* The engine still owns the request; it frees it later. */
        req->flags |= ORV_RM_BC_REQ_NO_WAITER;
        orv_cond_broadcast(&req->cond);
        rc = ORV_RM_BINDCACHE_E_TIMEOUT;
    } else {
        rc = req->status;
        terminate_req(req);
    }
    orv_mutex_unlock(&eng_g.mutex);
    return rc;
}

// After a failed or timed-out bind the manager's addresses are no longer relied on: its entry is
// dropped, and a later get fetches them anew. By-address requests are skipped, as their manager
// entry is their own and is freed on completion.
void orv_rm_bindcache_nuke_mgr_hte_after_failed_bind(orv_rm_bindcache_req_t *req)
{
    if (req->by_addr || req->realm == nullptr)
        return;
    ORV_RM_BC_TRACE(NUKE_MGR_HTE, req, req->mgr_id, 0);
    // Looked up again instead of taken from req->mgr, since the mutex was free while the bind ran
    // and the entry may have been replaced by then.
    auto *m = orv_rm_bindcache_mgr_lookup(req->realm, req->mgr_id, req->flags);
    if (m != nullptr)
        orv_rm_bindcache_mgr_delete_or_deprecate(m);
    req->mgr = nullptr;
}

/* ---- evaluation ----------------------------------------------------------- */

orv_rm_bindcache_binding_hte_t *orv_rm_bindcache_mgr_binding(const orv_rm_bindcache_mgr_hte_t *m, orv_uint32_t flags,
                                                             orv_int32_t hint)
{
    // Only bindings with hint 0 are attached to a manager's slots, so a request with another hint
    // can't be answered from them and must go by the key.
    if (hint != 0)
        return nullptr;
    if ((flags & ORV_RM_BC_REQ_PRI_OK) && m->pri != nullptr && orv_rm_bindcache_usable(m->pri))
        return m->pri;
    if ((flags & ORV_RM_BC_REQ_SEC_OK) && m->sec != nullptr && orv_rm_bindcache_usable(m->sec))
        return m->sec;
    return nullptr;
}

// Decides from the tables alone what the request needs next: a realm fetch, a manager address
// fetch, a bind, or nothing more. It starts no work itself. It is run afresh each time the request
// is resumed, because the tables may have changed while the mutex was free.
orv_status_t orv_rm_bindcache_evaluate_state(orv_rm_bindcache_req_t *req)
{
    req->binding = nullptr;
    if (req->flags & ORV_RM_BC_REQ_TIMED_OUT)
        return finish(req, ORV_RM_BINDCACHE_E_TIMEOUT);
    auto *realm = orv_rm_bindcache_realm_lookup(req->has_realm_name ? req->realm_name : nullptr);
    req->realm = realm;
    if (realm != nullptr && !req->has_realm_name)
        memcpy(req->realm_name, realm->name, ORV_REALM_NAME_LEN);
    // A president of 0 means not known. That sends any request here to the realm fetch, even one
    // that names its manager.
    if (realm == nullptr || realm->president == 0) {
        req->state = ORV_RM_BC_STATE_REALM;
        return ORV_OK;
    }
    // Resolved on each evaluation, so a request that waited through a realm fetch follows the
    // president now recorded.
    if (req->flags & ORV_RM_BINDCACHE_F_PRESIDENT)
        req->mgr_id = realm->president;
    auto *m = orv_rm_bindcache_mgr_lookup(realm, req->mgr_id, req->flags);
    req->mgr = m;
    if (m == nullptr || (m->flags & ORV_RM_BC_UNUSABLE)) {
        req->state = ORV_RM_BC_STATE_MGR;
        return ORV_OK;
    }
    /* The target addresses are the manager's; copied only when a bind
     * needs them (the fast path does not allocate). */
    orv_bool_t pri_ok = (req->flags & ORV_RM_BC_REQ_PRI_OK) != 0;
    orv_bool_t sec_ok = (req->flags & ORV_RM_BC_REQ_SEC_OK) != 0;
    // A request limited to one kind needs that slot filled: with a single address, a
    // secondary-only get fails here, as 1 < 2. One that accepts both kinds passes even with no
    // addresses, and state_bind then reports the same error.
    if ((pri_ok && !sec_ok && m->addrs.empty()) || (sec_ok && !pri_ok && m->addrs.size() < 2))
        return finish(req, ORV_RM_BINDCACHE_E_EMPTY_ADDRS);
    if (auto *own = orv_rm_bindcache_mgr_binding(m, req->flags, req->hint)) {
        req->binding = own;
        return finish(req, ORV_OK);
    }
    orv_rm_bindcache_key_t key{};
    key.flags = (req->flags & ORV_RM_BC_CLASS_MASK) | orv_rm_bindcache_transport_bit(req->mgr_id);
    key.hint = req->hint;
    // The manager has no binding of its own to offer, but one made for another manager or by
    // address may exist under the same key. Slot 0 is tried before slot 1, and later addresses are
    // not looked up.
    for (int slot = 0; slot < 2; slot++) {
        if ((slot == 0 && !pri_ok) || (slot == 1 && !sec_ok) || m->addrs.size() <= (size_t)slot)
            continue;
        key.addr = m->addrs[slot];
        auto *b = orv_rm_bindcache_binding_lookup(&key);
        if (b == nullptr)
            continue;
        // The entry exists but is still being bound or was abandoned. state_bind sorts that out:
        // it waits on a busy one and takes over an abandoned one.
        if (!orv_rm_bindcache_usable(b)) {
            req->binding = b;
            req->key = b->key;
            req->target = m->addrs;
            req->state = ORV_RM_BC_STATE_BIND;
            return ORV_OK;
        }
        // An unrestricted binding must not serve a restricted get. It is deprecated, and a new one
        // is bound in its place.
        if ((req->flags & ORV_RM_BINDCACHE_F_RESTRICTED) && !(b->key.flags & ORV_RM_BINDCACHE_F_RESTRICTED)) {
            orv_rm_bindcache_binding_deprecate(b, 0);
            req->target = m->addrs;
            req->state = ORV_RM_BC_STATE_BIND;
            return ORV_OK;
        }
        /* The binding's own flag names the chain it heads; a manager whose
         * slot of that kind holds another binding stays on that one's
         * chain (a get for its other address can meet a binding made for
         * another manager's, or by address). */
        orv_bool_t sec = (b->key.flags & ORV_RM_BC_BIND_SEC) != 0;
        if (req->hint == 0 && (sec ? m->sec : m->pri) == nullptr)
            orv_rm_bindcache_mgr_attach(m, b, sec);
        req->binding = b;
        return finish(req, ORV_OK);
    }
    req->target = m->addrs;
    req->state = ORV_RM_BC_STATE_BIND;
    return ORV_OK;
}

/* ---- the engine ------------------------------------------------------------ */

namespace {

void start_realm_fetch(orv_rm_bindcache_req_t *req);

// Timer procedure for a delayed realm fetch. The fetch starts only if the timer is still marked
// armed for this same request; otherwise the firing is stale and is ignored.
void spacing_done(orv_uint64_t index)
{
    if (eng_g.shutdown_timed_out)
        return;
    orv_mutex_lock(&eng_g.mutex);
    orv_rm_bindcache_req_t *req = orv_rm_bindcache_req_in_flight((orv_uint32_t)index);
    auto *realm = req != nullptr ? req->realm : nullptr;
    if (realm != nullptr && realm->spacing_timer.armed && realm->spacing_req == req) {
        /* A shutdown may free the realm once the mutex is let go, before
         * this procedure returns to the timeout's dispatcher. */
        eng_g.ops->timer_cancel(&realm->spacing_timer);
        realm->spacing_timer.armed = ORV_FALSE;
        realm->spacing_req = nullptr;
        eng_g.items_out--;
        start_realm_fetch(req);
    }
    orv_mutex_unlock(&eng_g.mutex);
}

// Records the time of the fetch, from which the next one is spaced, and starts it. ORV_OK means
// the request can be evaluated again right away; with any other return it is not touched here, and
// only the ready queue is run.
void start_realm_fetch(orv_rm_bindcache_req_t *req)
{
    orv_rm_bindcache_now(&eng_g.last_realm_fetch);
    req->rf_state = 1;
    if (orv_rm_bindcache_realm_fetch_engine(req, ORV_OK) == ORV_OK)
        orv_rm_bindcache_bind_engine(req);
    else
        orv_rm_bindcache_run_ready();
}

void state_realm(orv_rm_bindcache_req_t *req)
{
    auto *realm = req->realm;
    if (realm == nullptr) {
        finish(req, ORV_RM_BINDCACHE_E_NO_RMS);
        return;
    }
    if (realm->flags & ORV_RM_BC_REALM_FETCHING) {
        ORV_RM_BC_TRACE(FETCH_REALM_WAIT, req, req->mgr_id, 0);
        orv_rm_bindcache_wq_push(&realm->waiters, req);
        return;
    }
    ORV_RM_BC_TRACE(FETCH_REALM, req, req->mgr_id, 0);
    // Set before the spacing check, so that requests arriving while the timer runs queue on the
    // realm instead of starting a fetch of their own.
    realm->flags |= ORV_RM_BC_REALM_FETCHING;
    orv_timespec_t now, next = orv_rm_bindcache_ts_add(&eng_g.last_realm_fetch, &orv_rm_bindcache_realm_fetch_thresh);
    orv_rm_bindcache_now(&now);
    // A last fetch time of zero means there has been none, so the first fetch is never delayed.
    if ((eng_g.last_realm_fetch.ts_sec != 0 || eng_g.last_realm_fetch.ts_nsec != 0) &&
        orv_rm_bindcache_ts_cmp(&now, &next) < 0) {
        /* Too soon after the last fetch: a timer starts it, so that the
         * mutex is not held through the wait. */
        realm->spacing_timer.armed = ORV_TRUE;
        realm->spacing_req = req;
        eng_g.items_out++;
        eng_g.ops->timer_arm(&realm->spacing_timer, &next, spacing_done, req->index);
        return;
    }
    start_realm_fetch(req);
}

// Gets the manager's addresses. The first request marks the entry BUSY and dispatches the fetch;
// later ones queue on the entry and are re-run when it is done.
void state_mgr(orv_rm_bindcache_req_t *req)
{
    auto *m = req->mgr;
    if (m != nullptr && (m->flags & ORV_RM_BC_BUSY)) {
        ORV_RM_BC_TRACE(FETCH_MGR_WAIT, req, req->mgr_id, 0);
        orv_rm_bindcache_wq_push(&m->waiters, req);
        return;
    }
    ORV_RM_BC_TRACE(FETCH_MGR, req, req->mgr_id, 0);
    // A deprecated entry is not revived; a new one takes its place. An entry unusable for another
    // reason is kept and filled again.
    if (m == nullptr || (m->flags & ORV_RM_BC_DEPRECATED)) {
        orv_status_t rc = orv_rm_bindcache_new_mgr_hte(req->realm, req->mgr_id, req->flags & 0xffff, nullptr, &m);
        if (rc != ORV_OK) {
            finish(req, rc);
            orv_rm_bindcache_bind_engine(req);
            return;
        }
        req->mgr = m;
    }
    m->flags |= ORV_RM_BC_BUSY;
    // Bit 1 is set unless F_NO_ARG1 asks otherwise, and bits 4 and 8 only on request: with just
    // F_ARG8 given the result is 1 | 8 = 9.
    req->af_arg_flags = ((req->flags & ORV_RM_BINDCACHE_F_NO_ARG1) ? 0 : 1) |
                        ((req->flags & ORV_RM_BINDCACHE_F_ARG4) ? 4 : 0) |
                        ((req->flags & ORV_RM_BINDCACHE_F_ARG8) ? 8 : 0);
    eng_g.items_out++;
    req->af_out = ORV_TRUE;
    if (orv_rm_bindcache_dispatch(&req->dispatch, orv_rm_bindcache_get_mgr_addrs, req,
                                  orv_rm_bindcache_dispatch_flags(req->mgr_id)) != ORV_OK) {
        // The fetch will not run, so every mark it would have cleared is taken back here. An entry
        // left BUSY would make later requests wait for a fetch that never comes.
        eng_g.items_out--;
        req->af_out = ORV_FALSE;
        m->flags &= ~ORV_RM_BC_BUSY;
        finish(req, ORV_RM_BINDCACHE_E_NOMEM);
        orv_rm_bindcache_bind_engine(req);
    }
}

// Starts a bind, or joins one under way. The table entry is inserted as BUSY before the bind
// begins, so a second request for the same key finds it and waits instead of binding twice.
void state_bind(orv_rm_bindcache_req_t *req)
{
    auto *b = req->binding;
    if (b != nullptr && (b->key.flags & ORV_RM_BC_BUSY)) {
        ORV_RM_BC_TRACE(FETCH_BINDING_WAIT, req, req->mgr_id, (uintptr_t)b);
        orv_rm_bindcache_wq_push(&b->waiters, req);
        return;
    }
    req->flags |= ORV_RM_BC_BUSY;
    orv_uint32_t bflags = ORV_RM_BC_BUSY | ORV_RM_BC_BIND_PRI;
    req->binding_addrs.clear();
    // A specific request binds to just one slot: with F_SEC that is slot 1, otherwise slot 0. Any
    // other request offers the whole list and lets the platform choose, so its binding is
    // provisionally marked primary.
    if (req->flags & ORV_RM_BINDCACHE_F_SPECIFIC) {
        size_t slot = (req->flags & ORV_RM_BINDCACHE_F_SEC) ? 1 : 0;
        if (slot == 1)
            bflags = ORV_RM_BC_BUSY | ORV_RM_BC_BIND_SEC;
        if (req->target.size() > slot)
            req->binding_addrs.push_back(req->target[slot]);
    } else {
        req->binding_addrs = req->target;
    }
    if (req->binding_addrs.empty()) {
        req->flags &= ~ORV_RM_BC_BUSY;
        finish(req, ORV_RM_BINDCACHE_E_EMPTY_ADDRS);
        orv_rm_bindcache_bind_engine(req);
        return;
    }
    ORV_RM_BC_TRACE(FETCH_BINDING, req, req->mgr_id, 0);
    bflags |= (req->flags & (ORV_RM_BINDCACHE_F_STICKY | ORV_RM_BINDCACHE_F_LARGE_WINDOW |
                             ORV_RM_BINDCACHE_F_RESTRICTED)) |
              orv_rm_bindcache_transport_bit(req->mgr_id);
    // An abandoned entry is taken over in place: it is already in the table and counted. Naming
    // this request as creator shuts out the late callback of the one that gave it up.
    if (b != nullptr && (b->key.flags & ORV_RM_BC_ABANDONED)) {
        b->key.flags = (b->key.flags & ~ORV_RM_BC_ABANDONED) | ORV_RM_BC_BUSY;
        b->creator = req->index;
    } else {
        b = orv_rm_bindcache_fl_new<orv_rm_bindcache_binding_hte_t>(orv_rm_bindcache_desc_small_fl);
        if (b == nullptr) {
            req->flags &= ~ORV_RM_BC_BUSY;
            finish(req, ORV_RM_BINDCACHE_E_NOMEM);
            orv_rm_bindcache_bind_engine(req);
            return;
        }
        b->key.flags = bflags;
        // Filed under the first address for now. If the platform connects to another one,
        // native_bind_callback files the entry anew.
        b->key.addr = req->binding_addrs[0];
        b->key.hint = req->hint;
        b->data.pool = orv_rm_bindcache_binding_data_fl;
        orv_rm_bindcache_now(&b->last_use);
        b->creator = req->index;
        orv_rm_bindcache_binding_insert(b);
        eng_g.tot_bindings++;
        if (bflags & ORV_RM_BINDCACHE_F_STICKY)
            eng_g.tot_sticky++;
        orv_rm_bindcache_maybe_start_sweep();
    }
    req->binding = b;
    // The callback finds the binding by this key and not by pointer, as the entry may be gone by
    // then.
    req->key = b->key;
    // The manager's generation is remembered, so that on completion the binding is not attached to
    // an entry that has changed since.
    req->gen = req->mgr != nullptr ? req->mgr->gen : 0;
    /* The address list handed to the platform lives in the request. */
    orv_net_addr_list_t list[ORV_RM_BC_MAX_ADDRS];
    size_t nlist = req->binding_addrs.size();
    for (size_t i = 0; i < nlist; i++) {
        list[i].addr = req->binding_addrs[i];
        list[i].next = i + 1 < nlist ? &list[i + 1] : nullptr;
    }
    if (bflags & ORV_RM_BC_IPS) {
        /* Its end may come before the return: req is not touched after. */
        (void)orv_rm_bindcache_start_fetch_ips_binding(req, list);
        return;
    }
    orv_uint32_t bind_flags = ((req->flags & ORV_RM_BINDCACHE_F_RESTRICTED) ? 0x2 : 0) |
                              (orv_rm_bindcache_mgr_kind(req->mgr_id) == ORV_MGR_KIND_RM ? 0x1 : 0);
    orv_rpc_binding_t *handle = nullptr;
    // Counted before the call, because the callback that lowers the count may arrive on another
    // thread before bind returns.
    eng_g.items_out++;
    orv_status_t rc = eng_g.ops->bind(list, bind_flags, nullptr, native_bind_callback, req, 1, &handle);
    if (rc != ORV_RM_BINDCACHE_E_IN_PROGRESS) {
        eng_g.items_out--;
        /* Finished at once: the callback's path, under the mutex held. */
        native_bind_callback(handle, req, 0, rc);
    }
}

/* Which binding of the table the request's bind made (null: gone). */
orv_rm_bindcache_binding_hte_t *req_binding(orv_rm_bindcache_req_t *req)
{
    return orv_rm_bindcache_binding_lookup(&req->key);
}

// Common end of a failed bind: the manager entry and the binding are dropped and the request
// finishes with the error, without a retry. The request may be freed by the time this returns.
void bind_failed(orv_rm_bindcache_req_t *req, orv_rm_bindcache_binding_hte_t *b, orv_status_t status)
{
    orv_rm_bindcache_nuke_mgr_hte_after_failed_bind(req);
    // The failed manager was the recorded president. Forgetting it makes the next evaluation fetch
    // the realm again instead of trying the same manager.
    if (req->realm != nullptr && req->realm->president == req->mgr_id && req->mgr_id != 0)
        req->realm->president = 0;
    if (b != nullptr) {
        // Callers release the handle themselves or never had one, so it is cleared here to keep
        // the discard from releasing it a second time.
        b->handle = nullptr;
        orv_rm_bindcache_binding_discard(b);
    }
    req->binding = nullptr;
    req->flags &= ~ORV_RM_BC_BUSY;
    finish(req, status);
    orv_rm_bindcache_bind_engine(req);
}

} // namespace

// Ends a bind whose outcome is already in req->binding. Called with the mutex held. On success it
// wakes the binding's waiters, attaches the binding to its manager if that slot is still free and
// the generation unchanged, and completes the request; the request must not be used afterwards.
void orv_rm_bindcache_binding_complete(orv_rm_bindcache_req_t *req, orv_status_t status)
{
    orv_rm_bindcache_binding_hte_t *b = req->binding;
    if (status != ORV_OK) {
        bind_failed(req, b, status);
        return;
    }
    orv_rm_bindcache_wq_ready(&b->waiters);
    auto *m = req->mgr;
    if (m != nullptr && !req->by_addr && req->hint == 0 && req->realm != nullptr) {
        m = orv_rm_bindcache_mgr_lookup(req->realm, req->mgr_id, req->flags);
        orv_bool_t sec = (b->key.flags & ORV_RM_BC_BIND_SEC) != 0;
        if (m != nullptr && !(m->flags & ORV_RM_BC_UNUSABLE) && (sec ? m->sec : m->pri) == nullptr &&
            m->gen == req->gen) {
            req->target = m->addrs;
            orv_rm_bindcache_mgr_attach(m, b, sec);
        } else {
            req->mgr = nullptr;
        }
    }
    req->key = b->key;
    finish(req, ORV_OK);
    orv_rm_bindcache_bind_engine(req);
}

namespace {

/* value 1: from the platform (takes the mutex); 0: called locked. */
void native_bind_callback(orv_rpc_binding_t *binding, void *arg, orv_uint64_t value, orv_status_t status)
{
    auto *req = static_cast<orv_rm_bindcache_req_t *>(arg);
    orv_bool_t locked = value == 0;
    if (!locked) {
        if (eng_g.shutdown_timed_out) {
            /* Its request is not looked at; what it bound is let go. */
            if (binding != nullptr && status == ORV_OK)
                eng_g.ops->release(binding);
            eng_g.items_out--;
            return;
        }
        orv_mutex_lock(&eng_g.mutex);
        eng_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
    }
    orv_rm_bindcache_binding_hte_t *b = req_binding(req);
    // After a timeout the creator is 0, or the index of the request that took the entry over.
    // Neither matches this request, so it must not touch the entry.
    if (b != nullptr && b->creator != req->index && !orv_rm_bindcache_usable(b))
        b = nullptr; /* re-bound by another request since */
    if (b == nullptr || (b->key.flags & ORV_RM_BC_DEPRECATED)) {
        ORV_RM_BC_TRACE(BIND_CB_LATE, req, req->mgr_id, status);
        if (binding != nullptr && status == ORV_OK)
            eng_g.ops->release(binding);
        req->binding = nullptr;
        req->flags &= ~ORV_RM_BC_BUSY;
        finish(req, req->flags & ORV_RM_BC_REQ_TIMED_OUT ? req->status : ORV_RM_BINDCACHE_E_TIMEOUT);
        orv_rm_bindcache_bind_engine(req);
    } else if (orv_rm_bindcache_usable(b)) {
        ORV_RM_BC_TRACE(BIND_CB_LATE, req, req->mgr_id, status);
        if (binding != nullptr && status == ORV_OK)
            eng_g.ops->release(binding);
        req->flags &= ~ORV_RM_BC_BUSY;
        req->binding = b;
        finish(req, ORV_OK);
        orv_rm_bindcache_bind_engine(req);
    } else if (status != ORV_OK) {
        ORV_RM_BC_TRACE(BIND_CB, req, req->mgr_id, status);
        bind_failed(req, b, status);
    } else {
        ORV_RM_BC_TRACE(BIND_CB_BINDING, req, req->mgr_id, (uintptr_t)b);
        b->handle = binding;
        b->creator = 0;
        b->key.flags &= ~(ORV_RM_BC_BUSY | ORV_RM_BC_ABANDONED);
        req->flags &= ~ORV_RM_BC_BUSY;
        orv_net_addr_t peer{};
        orv_status_t rc = eng_g.ops->peeraddr(binding, &peer);
        if (rc != ORV_OK) {
            // BUSY goes back on before the entry is discarded, so that it does not pass for a
            // usable binding whose handle has just been released.
            b->key.flags |= ORV_RM_BC_BUSY;
            eng_g.ops->release(binding);
            bind_failed(req, b, rc);
            goto out;
        }
        // The platform may have connected to a later address of the list. With addresses A and B,
        // an entry filed under A whose peer is B must be filed under B, or lookups for A would
        // find a connection to B.
        if (!orv_rm_bindcache_addr_eq(&peer, &b->key.addr)) {
            orv_rm_bindcache_key_t k = b->key;
            k.addr = peer;
            // The real address already has an entry, and a key may be held only once, so the new
            // binding is given up and the existing one stays.
            if (orv_rm_bindcache_binding_lookup(&k) != nullptr) {
                b->key.flags |= ORV_RM_BC_BUSY;
                eng_g.ops->release(binding);
                bind_failed(req, b, ORV_RM_BINDCACHE_E_TIMEOUT);
                goto out;
            }
            // Unlinked before the address changes: the entry is found by its key, and changing
            // that while it is linked would leave it under the old one.
            orv_rm_bindcache_binding_unlink(b);
            b->key.addr = peer;
            orv_rm_bindcache_binding_insert(b);
        }
        req->key = b->key;
        auto *m = req->mgr;
        if (m != nullptr && !req->by_addr && req->hint == 0 && req->realm != nullptr) {
            m = orv_rm_bindcache_mgr_lookup(req->realm, req->mgr_id, req->flags);
            // The manager is looked up again and gets the binding only if it is usable, has no
            // binding yet and is of the same generation. Otherwise the request still succeeds,
            // with the binding left unattached.
            if (m != nullptr && !(m->flags & ORV_RM_BC_UNUSABLE) && m->pri == nullptr && m->sec == nullptr &&
                m->gen == req->gen) {
                req->target = m->addrs;
                // Only now is it known which address answered. If the request left the choice open
                // and the peer is not the first address, the provisional primary mark becomes
                // secondary before the binding joins a chain.
                if (m->addrs.size() >= 2 && !(req->flags & ORV_RM_BINDCACHE_F_SPECIFIC) &&
                    !orv_rm_bindcache_addr_eq(&m->addrs[0], &peer))
                    b->key.flags = (b->key.flags & ~ORV_RM_BC_BIND_PRI) | ORV_RM_BC_BIND_SEC;
                req->key = b->key;
                orv_rm_bindcache_mgr_attach(m, b, (b->key.flags & ORV_RM_BC_BIND_SEC) != 0);
            } else {
                req->mgr = nullptr;
            }
        }
        req->binding = b;
        orv_rm_bindcache_wq_ready(&b->waiters);
        finish(req, ORV_OK);
        orv_rm_bindcache_bind_engine(req);
    }
out:
    if (!locked)
        orv_mutex_unlock(&eng_g.mutex);
}

} // namespace

// Advances one request by a step; called with the mutex held. The step may wait, start work, or
// finish and call the engine again, and it may free the request. Callers must therefore not use
// the request after this returns.
void orv_rm_bindcache_bind_engine(orv_rm_bindcache_req_t *req)
{
    req->engine_due = ORV_FALSE;
    if (req->flags & ORV_RM_BC_REQ_DELIVERED)
        return; /* completed already; its waiter frees it */
    if (eng_g.in_shutdown && req->state != ORV_RM_BC_STATE_DONE)
        finish(req, ORV_RM_BINDCACHE_E_SHUTTING_DOWN); /* one the shutdown left to the engine */
    if (req->state != ORV_RM_BC_STATE_DONE) {
        if (!req->by_addr) {
            orv_rm_bindcache_evaluate_state(req);
        } else if (req->flags & ORV_RM_BC_REQ_TIMED_OUT) {
            finish(req, ORV_RM_BINDCACHE_E_TIMEOUT);
        } else {
            // A by-address request has no realm or manager to evaluate. The first usable binding
            // among its addresses wins: with X busy and Y usable it gets Y. If none is usable, the
            // first entry found is kept for state_bind to wait on or take over, and the state
            // stays as it was.
            req->binding = nullptr;
            orv_rm_bindcache_key_t key{};
            key.flags = (req->flags & ORV_RM_BC_CLASS_MASK) | orv_rm_bindcache_transport_bit(req->mgr_id);
            key.hint = req->hint;
            for (const auto &a : req->target) {
                key.addr = a;
                auto *b = orv_rm_bindcache_binding_lookup(&key);
                if (b != nullptr && orv_rm_bindcache_usable(b)) {
                    req->binding = b;
                    finish(req, ORV_OK);
                    break;
                }
                if (b != nullptr && req->binding == nullptr) {
                    req->binding = b;
                    req->key = b->key;
                }
            }
        }
        ORV_RM_BC_TRACE(EVAL_STATE, req, req->mgr_id, req->status);
    }
    switch (req->state) {
    case ORV_RM_BC_STATE_REALM:
        state_realm(req);
        break;
    case ORV_RM_BC_STATE_MGR:
        state_mgr(req);
        break;
    case ORV_RM_BC_STATE_BIND:
        state_bind(req);
        break;
    case ORV_RM_BC_STATE_DONE:
        orv_rm_bindcache_req_complete(req);
        break;
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "bindcache: internal error: invalid request state %u ~S\n", req->state, 0u);
        finish(req, ORV_RM_BINDCACHE_E_INTERNAL);
        orv_rm_bindcache_req_complete(req);
        break;
    }
    // The request may be gone by now, so only the shared ready queue is touched. Waiters that the
    // step made ready are sent on their way here.
    orv_rm_bindcache_run_ready();
}

// Dispatcher's entry to the engine, which takes the mutex itself. After a timed-out shutdown the
// request is not looked at; only the count is lowered.
void orv_rm_bindcache_bind_engine_wrapper(void *arg)
{
    if (eng_g.shutdown_timed_out) {
        eng_g.items_out--;
        return;
    }
    orv_mutex_lock(&eng_g.mutex);
    eng_g.items_out--; /* under the mutex, which the shutdown holds while it looks */
    orv_rm_bindcache_bind_engine(static_cast<orv_rm_bindcache_req_t *>(arg));
    orv_mutex_unlock(&eng_g.mutex);
}

// Sends each ready request to the dispatcher, so that it is re-evaluated apart from the caller's
// stack. If a dispatch fails, the request is run here instead of being lost, which can re-enter
// this function; each request is popped first, so none is run twice.
void orv_rm_bindcache_run_ready(void)
{
    while (orv_rm_bindcache_req_t *req = orv_rm_bindcache_wq_pop(&eng_g.ready)) {
        eng_g.items_out++;
        if (orv_rm_bindcache_dispatch(&req->dispatch, orv_rm_bindcache_bind_engine_wrapper, req,
                                      orv_rm_bindcache_dispatch_flags(req->mgr_id)) != ORV_OK) {
            eng_g.items_out--;
            orv_rm_bindcache_bind_engine(req);
        }
    }
}

// Ends a request, called with the mutex held. It takes the reference for the caller, fills the
// result, and then either delivers and frees the request or wakes the waiter, who frees it.
void orv_rm_bindcache_req_complete(orv_rm_bindcache_req_t *req)
{
    ORV_RM_BC_TRACE(COMPLETE, req, req->mgr_id, req->status);
    // A by-address request owns its manager entry, so it is freed with the request and not through
    // a realm.
    if (req->by_addr && req->mgr != nullptr) {
        orv_rm_bindcache_mgr_free(req->mgr, nullptr);
        req->mgr = nullptr;
    }
    if (req->timer.armed) {
        eng_g.ops->timer_cancel(&req->timer);
        req->timer.armed = ORV_FALSE;
    }
    // A timeout leaves the request in req_ht, so one with a deadline must still be there. Being
    // absent would mean that it was completed before.
    if (req->has_deadline && !req->in_req_ht)
        orv_panic("bindcache: Missing req in req_ht!\n");
    leave_req_ht(req);
    // The caller has been told of the timeout already and has its result back, so req->res must
    // not be touched. All that remains is to free the request, once a blocked waiter has stopped
    // using it.
    if (req->flags & ORV_RM_BC_REQ_TIMED_OUT) {
        /* The wait lets the mutex go: shutdown must not complete it again. */
        req->state = ORV_RM_BC_STATE_DONE;
        while (!(req->flags & ORV_RM_BC_REQ_NO_WAITER))
            orv_cond_wait(&req->cond, &eng_g.mutex);
        terminate_req(req);
        return;
    }
    req->flags |= ORV_RM_BC_REQ_DELIVERED;
    orv_status_t status = req->status;
    // To a caller that asked for the president, having no resource managers or a node that is not
    // ready amounts to having no president, and is reported so.
    if ((req->flags & ORV_RM_BINDCACHE_F_PRESIDENT) &&
        (status == ORV_RM_BINDCACHE_E_NO_RMS || status == ORV_RM_BINDCACHE_E_NODE_NOT_READY))
        status = ORV_RM_BINDCACHE_E_NO_PRESIDENT;
    if (status == ORV_OK && req->binding != nullptr) {
        // The reference is taken before the result is filled and while the mutex is held, so the
        // binding can't go away in between. If this fails, the result carries only the error.
        status = orv_rm_bindcache_register_and_ref(req->binding, req->mgr_id);
        if (status == ORV_OK) {
            orv_rm_bindcache_fill_res(req->res, req->binding, req->mgr_id);
            if (req->caller_mgr_id != nullptr && (req->flags & ORV_RM_BINDCACHE_F_PRESIDENT))
                *req->caller_mgr_id = req->mgr_id;
        }
    } else if (status == ORV_OK) {
        status = ORV_RM_BINDCACHE_E_INTERNAL;
    }
    // Written to both places: a blocked waiter returns the request's status, while the
    // completion's receiver reads the result's.
    req->status = status;
    req->res->status = status;
    if (req->flags & ORV_RM_BC_REQ_NO_WAITER) {
        // Delivery comes first, since it takes the completion out of the request that the next
        // call frees.
        deliver_res(req);
        terminate_req(req);
    } else {
        req->flags |= ORV_RM_BC_REQ_FINISHED;
        orv_cond_broadcast(&req->cond);
    }
}
