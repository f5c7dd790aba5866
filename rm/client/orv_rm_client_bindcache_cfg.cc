/*
 * The bind cache's start from the configuration record of the mount, the
 * record's reader, and the shutdown that drains requests and bindings.
 */
#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_dns_config.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "rm/client/orv_rm_client_bindcache_int.h"
#include "rm/client/orv_rm_client_bindcache_trace.h"

orv_bool_t orv_rm_bindcache_realm_enable = ORV_TRUE;
orv_bool_t orv_rm_bindcache_warn_about_lingering_registration_procs = ORV_TRUE;

namespace {

auto &g = orv_rm_bindcache_g;

const orv_rm_bindcache_config_t *auto_config;
/* The record the last start took, kept by value: the caller's may be gone
 * by the next start. */
orv_rm_bindcache_config_t started_config;
orv_bool_t trace_started;

/* A stop (or a start that failed) leaves the record it took waiting again,
 * unless a newer one was handed over meanwhile: a start after a stop finds
 * the cache as the first start did. */
void give_back_record(void)
{
    if (auto_config == nullptr)
        auto_config = &started_config;
}

orv_status_t trace_start(void)
{
    orv_status_t rc = orv_trace_init();
    if (rc != ORV_OK)
        return rc;
    rc = orv_trace_module_control_create("bindcache", &orv_rm_bindcache_trace_ctrl);
    if (rc != ORV_OK) {
        orv_trace_shutdown();
        return rc;
    }
    trace_started = ORV_TRUE;
    return ORV_OK;
}

void trace_stop(void)
{
    if (!trace_started)
        return;
    trace_started = ORV_FALSE;
    orv_trace_module_control_destroy(&orv_rm_bindcache_trace_ctrl);
    orv_trace_shutdown();
}

constexpr orv_timespec_t shutdown_wait = {15, 0};

/* The shutdown's two bounded waits: their timer and what each fired. */
orv_rm_bindcache_timer_t shutdown_timeout_tmh;
orv_bool_t shutdown_waits_fired[2];
/* Under the mutex: the wait is still on. A firing that comes after its
 * wait ended (a cancel need not wait for it) touches nothing, not the
 * condition the stop destroys. */
orv_bool_t shutdown_waiting[2];

void shutdown_timeout_proc(orv_uint64_t which)
{
    orv_mutex_lock(&g.mutex);
    if (shutdown_waiting[which]) {
        shutdown_waits_fired[which] = ORV_TRUE;
        orv_cond_broadcast(&g.empty_cond);
    }
    orv_mutex_unlock(&g.mutex);
}

/* Wait `which` (0 or 1): waits on the empty condition while more() holds
 * and 15 s have not passed by the cache's clock (a timer ends the wait). */
template <typename More>
orv_bool_t wait_bounded(orv_uint32_t which, More more)
{
    shutdown_waits_fired[which] = ORV_FALSE;
    shutdown_waiting[which] = ORV_TRUE;
    orv_timespec_t now;
    orv_rm_bindcache_now(&now);
    orv_timespec_t when = orv_rm_bindcache_ts_add(&now, &shutdown_wait);
    g.ops->timer_arm(&shutdown_timeout_tmh, &when, shutdown_timeout_proc, which);
    while (more() && !shutdown_waits_fired[which])
        orv_cond_wait(&g.empty_cond, &g.mutex);
    shutdown_waiting[which] = ORV_FALSE;
    orv_mutex_unlock(&g.mutex);
    g.ops->timer_cancel(&shutdown_timeout_tmh); /* may still be running: it takes the mutex */
    orv_mutex_lock(&g.mutex);
    return shutdown_waits_fired[which];
}

/* Polls, with the mutex given up meanwhile, until done() holds or,
 * when polls is not 0, that many half milliseconds went by; whether it
 * holds. */
template <typename Done> orv_bool_t poll_until(Done done, orv_uint32_t polls = 0)
{
    for (orv_uint32_t n = 0; !done(); n++) {
        if (polls != 0 && n == polls)
            return ORV_FALSE;
        orv_mutex_unlock(&g.mutex);
        const orv_timespec_t half_ms = {0, 500000};
        orv_sys_ts_delay(&half_ms, ORV_FALSE);
        orv_mutex_lock(&g.mutex);
    }
    return ORV_TRUE;
}

/* Polls until nothing is counted. */
void wait_until_none(const std::atomic<orv_uint32_t> &out)
{
    poll_until([&] { return out.load() == 0; });
}

/* Fails what is still in flight: waiters and callbacks get 12030. A
 * completion may let the mutex go (a timed-out request waits for its
 * waiter) and the list change meanwhile, so the walk starts again after
 * each one; a completed request is DONE and passed over. One the engine
 * runs next is passed over too unless due_too: the engine fails it; so is
 * one whose fetch writes its reply into the request, until the reply is in
 * (due_too: nothing is out any more). A failed request leaves the queue it
 * waits on, so that no wake-up finds it once freed, and lets go of its
 * realm fetch's bindings. */
void fail_in_flight(orv_bool_t due_too)
{
    for (auto *req = g.in_flight; req != nullptr;) {
        if (!(req->flags & ORV_RM_BC_REQ_DELIVERED) && req->state != ORV_RM_BC_STATE_DONE &&
            (due_too || (!req->engine_due && !req->rf_asking && !req->af_out))) {
            orv_rm_bindcache_wq_unlink(req);
            if (req->out != nullptr)
                orv_rm_bindcache_realm_fetch_drop(req);
            req->rf_pending = ORV_FALSE;
            req->binding = nullptr;
            req->engine_due = ORV_FALSE;
            req->status = ORV_RM_BINDCACHE_E_SHUTTING_DOWN;
            req->state = ORV_RM_BC_STATE_DONE;
            orv_rm_bindcache_req_complete(req);
            req = g.in_flight;
            continue;
        }
        req = req->fl_next;
    }
}

} // namespace

orv_status_t orv_rm_bindcache_read_config(const orv_rm_bindcache_config_t *cfg)
{
    /* The counts come from outside the cache: more than the record holds
     * is a damaged record, refused before anything is read. */
    if (cfg->nrealms > ORV_RM_BINDCACHE_CFG_REALMS)
        return ORV_RM_BINDCACHE_E_INTERNAL;
    for (orv_uint32_t r = 0; r < cfg->nrealms; r++) {
        if (cfg->realms[r].nrms > ORV_RM_BINDCACHE_CFG_RMS)
            return ORV_RM_BINDCACHE_E_INTERNAL;
        for (orv_uint32_t i = 0; i < cfg->realms[r].nrms; i++)
            if (cfg->realms[r].rms[i].naddrs > ORV_RM_BINDCACHE_CFG_ADDRS)
                return ORV_RM_BINDCACHE_E_INTERNAL;
    }
    for (orv_uint32_t r = 0; r < cfg->nrealms; r++) {
        const auto &rc_realm = cfg->realms[r];
        orv_rm_bindcache_static_rms_t rms{};
        for (orv_uint32_t i = 0; i < rc_realm.nrms; i++) {
            const auto &rm = rc_realm.rms[i];
            orv_rm_bindcache_static_rm_t srm{};
            srm.mgr_id = rm.mgr_id;
            srm.addrs.assign(rm.addrs, rm.addrs + rm.naddrs);
            rms.push_back(srm);
        }
        if (!orv_rm_bindcache_lock_if_up())
            return ORV_RM_BINDCACHE_E_NOT_INIT;
        orv_status_t rc = orv_rm_bindcache_realm_add(rc_realm.name, &rms, nullptr);
        orv_mutex_unlock(&g.mutex);
        if (rc != ORV_OK)
            return rc; /* later realms of the record are not read */
    }
    return ORV_OK;
}

void orv_rm_bindcache_set_auto_config(const orv_rm_bindcache_config_t *cfg) { auto_config = cfg; }

orv_status_t orv_rm_client_bindcache_preinit(const orv_rm_bindcache_config_t *cfg)
{
    auto_config = cfg;
    if (cfg == nullptr || !g.initialized)
        return ORV_OK;
    orv_status_t rc = orv_rm_bindcache_read_config(cfg);
    if (rc != ORV_OK && rc != ORV_RM_BINDCACHE_E_DUP_REALM)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "bindcache: unable to perform read_config in bindcache_preinit: ~E\n", rc);
    return rc;
}

namespace {

const char *const dataset = "orvfs: bindcache";

struct fl_desc {
    orv_freelist_t **flp;
    const char *var_name;
    const char *name;
    size_t item_size;
};

constexpr size_t small_item =
    sizeof(orv_rm_bindcache_mgr_hte_t) > sizeof(orv_rm_bindcache_binding_hte_t) ? sizeof(orv_rm_bindcache_mgr_hte_t)
                                                                                 : sizeof(orv_rm_bindcache_binding_hte_t);

const fl_desc freelists[] = {
    {&orv_rm_bindcache_desc_small_fl, "&orv_rm_bindcache_desc_small_fl", "orv_rm_bindcache_desc_small_fl", small_item},
    {&orv_rm_bindcache_desc_large_fl, "&orv_rm_bindcache_desc_large_fl", "orv_rm_bindcache_desc_large_fl",
     sizeof(orv_rm_bindcache_realm_hte_t)},
    {&orv_rm_bindcache_req_fl, "&orv_rm_bindcache_req_fl", "orv_rm_bindcache_req_fl", sizeof(orv_rm_bindcache_req_t)},
    {&orv_rm_bindcache_binding_data_fl, "&orv_rm_bindcache_binding_data_fl", "orv_rm_bindcache_binding_data_fl",
     sizeof(orv_rm_bindcache_binding_data_t)},
};

struct table_desc {
    orv_hash_table_t **htp;
    const char *name;
    orv_uint32_t chains;
    orv_hash_matchfunc_t match;
    orv_hash_cleanfunc_t clean;
    orv_vmoffset_t next_offset;
};

const table_desc tables[] = {
    {&g.realm_ht, "&orv_rm_bindcache_realm_ht", ORV_RM_BC_REALM_CHAINS, orv_rm_bindcache_realm_match,
     orv_rm_bindcache_realm_free, offsetof(orv_rm_bindcache_realm_hte_t, next)},
    {&g.binding_ht, "&orv_rm_bindcache_binding_ht", ORV_RM_BC_BINDING_CHAINS, orv_rm_bindcache_binding_match,
     orv_rm_bindcache_binding_free, offsetof(orv_rm_bindcache_binding_hte_t, next)},
    {&g.req_ht, "&orv_rm_bindcache_req_ht", ORV_RM_BC_REQ_CHAINS, orv_rm_bindcache_req_match, nullptr,
     0 /* ht_next comes first; offsetof does not take a record with C++ members */},
};

/* Steps 4 to 8 of the start: tracing, the debug-data registry, the
 * freelists and the tables, each undone by the shutdown list. */
orv_status_t start_resources(orv_shutdown_list_t *sl)
{
    orv_status_t rc = trace_start();
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_proc(sl, nullptr, [](void *) { trace_stop(); }, nullptr)) != ORV_OK)
        return rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    g.fl_items = 0;
    for (const fl_desc &d : freelists) {
        rc = _orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, d.item_size, 256, 0, ORV_MEM_POOL_ID__ORV_MAIN, nullptr,
                                  nullptr, nullptr, 0, ORV_FILE_LINE, d.var_name, d.flp);
        if (rc != ORV_OK) {
            *d.flp = nullptr;
            return ORV_RM_BINDCACHE_E_NOMEM;
        }
        if ((rc = orv_shutdown_freelist(sl, nullptr, d.flp)) != ORV_OK)
            return rc;
        _orv_debug_data_freelist_stats_register_name_warn(dataset, ORV_FILE_LINE, *d.flp, d.name, sl);
    }
    for (const table_desc &t : tables) {
        rc = orv_hash_create(t.chains, t.match, nullptr, t.clean, nullptr, sizeof(void *), t.next_offset, 0, t.htp,
                             t.name);
        if (rc != ORV_OK)
            return ORV_RM_BINDCACHE_E_NOMEM;
        if ((rc = orv_shutdown_hash(sl, nullptr, t.htp)) != ORV_OK)
            return rc;
    }
    if ((rc = orv_rm_bindcache_ips_init(sl)) != ORV_OK)
        return rc;
    return orv_rm_bindcache_debug_register(sl);
}

orv_status_t purge(void *, void *) { return ORV_E_HASH_DELETE; }

} // namespace

orv_status_t orv_rm_client_bindcache_init(const orv_rm_bindcache_ops_t *ops)
{
    ORV_ASSERT(!g.initialized);
    g.ops = ops;
    g.in_shutdown = ORV_FALSE;
    g.shutdown_timed_out = ORV_FALSE;
    g.any_leaks = ORV_FALSE;
    g.def_realm = nullptr;
    g.ready = {};
    g.in_flight = nullptr;
    g.reqs_in_flight = g.next_req_index = g.next_mgr_gen = g.realm_bind_uniq = g.nrealms = 0;
    g.tot_bindings = g.tot_deprecated = g.tot_sticky = 0;
    g.gets = g.releases = g.deprecations = g.swept = 0;
    g.last_realm_fetch = {};
    g.items_out = 0;
    g.deliveries_out = 0;
    g.nbindings_per_target = 0;
    g.realm_ht = g.binding_ht = g.req_ht = nullptr;
    memset(g.reg_procs, 0, sizeof(g.reg_procs));
    /* Nothing handed over and no address given: the platform's record. */
    if (auto_config == nullptr && orv_rm_bindcache_direct_rmaddr[0] == 0 &&
        orv_rm_bindcache_sys_read_config(&started_config) == ORV_OK)
        auto_config = &started_config;
    if (auto_config == nullptr)
        return ORV_RM_BINDCACHE_E_INTERNAL;
    if (auto_config != &started_config)
        started_config = *auto_config;
    auto_config = nullptr;
    const orv_rm_bindcache_config_t *cfg = &started_config;
    orv_status_t rc = orv_shutdown_list_create(0, &g.sl);
    if (rc != ORV_OK) {
        give_back_record();
        return rc;
    }
    rc = orv_rm_bindcache_mutex_ready();
    if (rc != ORV_OK) {
        orv_shutdown_list_run(g.sl, 0);
        give_back_record();
        return rc;
    }
    rc = orv_cond_init(&g.empty_cond);
    if (rc != ORV_OK) {
        orv_shutdown_list_run(g.sl, 0);
        give_back_record();
        return rc;
    }
    g.initialized = ORV_TRUE;
    rc = start_resources(g.sl);
    if (rc == ORV_OK && orv_rm_bindcache_realm_enable) {
        rc = orv_rm_bindcache_read_config(cfg);
        if (rc == ORV_OK)
            rc = orv_rm_client_bindcache_set_default_realm_name(nullptr, cfg->default_realm);
        if (rc == ORV_OK)
            orv_rm_bindcache_sweep_start();
    } else if (rc == ORV_OK) {
        /* Without realms: one empty realm, no sweeps, no refreshes. */
        orv_realm_name_a no_realm{ORV_REALM_NAME_TAG_ASCII, 'n', 'o', '_', 'r', 'e', 'a', 'l', 'm'};
        orv_mutex_lock(&g.mutex);
        rc = orv_rm_bindcache_realm_add(no_realm, nullptr, &g.def_realm);
        orv_mutex_unlock(&g.mutex);
    }
    if (rc != ORV_OK)
        orv_rm_client_bindcache_shutdown();
    return rc;
}

void orv_rm_client_bindcache_shutdown(void)
{
    if (!g.initialized)
        return;
    orv_rm_bindcache_sweep_stop();
    orv_mutex_lock(&g.mutex);
    for (orv_uint16_t kind = 0; kind < ORV_RM_BC_REG_KINDS; kind++)
        while (auto *p = g.reg_procs[kind]) {
            g.reg_procs[kind] = p->next;
            if (orv_rm_bindcache_warn_about_lingering_registration_procs)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: proc ~p still registered on manager type ~hu\n",
                        (void *)p->proc, kind);
            orv_rm_bindcache_delete(p);
        }
    g.in_shutdown = ORV_TRUE;
    if (wait_bounded(0, [] { return g.reqs_in_flight > 0; })) {
        g.shutdown_timed_out = ORV_TRUE;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache WARNING: shutdown timeout with ~u requests outstanding\n",
                g.reqs_in_flight);
    }
    fail_in_flight(ORV_FALSE);
    orv_rm_bindcache_run_ready();
    /* A result already queued may hold a binding (the president refresh's
     * does): its caller releases it before the walk frees the bindings. */
    wait_until_none(g.deliveries_out);
    if (g.binding_ht != nullptr) {
        orv_status_t rc = orv_rm_bindcache_hash_deprecate_all();
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: deprecate-all failed at shutdown: ~E\n", rc);
        orv_rm_bindcache_run_ready();
    }
    wait_bounded(1, [] { return g.reqs_in_flight > 0 || g.tot_bindings > 0; });
    if (g.tot_bindings > 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: shutdown not clean with ~u bindings outstanding\n",
                g.tot_bindings);
    if (g.reqs_in_flight > 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: shutdown not clean with ~u requests outstanding\n",
                g.reqs_in_flight);
    /* The tables' clean procedures free what the walks remove. */
    if (g.binding_ht != nullptr) {
        orv_status_t rc = orv_hash_walk_table_nolock(g.binding_ht, purge, nullptr, 0);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: purge bindings failed at shutdown: ~E\n", rc);
    }
    if (g.realm_ht != nullptr) {
        orv_status_t rc = orv_hash_walk_table_nolock(g.realm_ht, purge, nullptr, 0);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: purge realms failed at shutdown: ~E\n", rc);
    }
    g.def_realm = nullptr;
    g.nrealms = 0;
    /* Work handed to other threads still comes back here (a callback
     * that returns at once, a late realm-fetch bind): wait for it. */
    wait_until_none(g.items_out);
    if (g.reqs_in_flight > 0) {
        /* Only after a timed-out wait: work that came back once the wait
         * had given up left its request alone (the dispatch of one the
         * walk passed over, a late callback), and with nothing out no one
         * runs it again. It fails here, before the freelists go; results
         * are delivered, and a waiter woken frees its own. One still on
         * the ready queue leaves it as it fails. */
        fail_in_flight(ORV_TRUE);
        wait_until_none(g.items_out);
        if (!poll_until([] { return g.reqs_in_flight == 0; }, 30000))
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: shutdown not clean with ~u requests outstanding\n",
                    g.reqs_in_flight);
    }
    if (g.fl_items.load() != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache: shutdown not clean with ~u records outstanding\n",
                g.fl_items.load());
    g.initialized = ORV_FALSE;
    orv_mutex_unlock(&g.mutex);
    orv_shutdown_list_run(g.sl, 0); /* freelists, tables, registrations, tracing */
    g.sl = nullptr;
    g.realm_ht = g.binding_ht = g.req_ht = nullptr;
    /* The mutex stays: a caller that saw the cache up just before the
     * flag fell takes it, finds the flag down and lets go. */
    orv_cond_destroy(&g.empty_cond);
    give_back_record();
}

namespace {

orv_status_t discard_stale(void *item, void *rock)
{
    auto *r = static_cast<orv_rm_bindcache_realm_hte_t *>(item);
    auto *stale = static_cast<const orv_timespec_t *>(rock);
    if (r->resolved.ts_sec == 0 && r->resolved.ts_nsec == 0)
        return ORV_OK;
    if (stale != nullptr && orv_rm_bindcache_ts_cmp(&r->resolved, stale) > 0)
        return ORV_OK;
    r->static_rms.clear();
    r->president = 0;
    r->resolved = {};
    return ORV_OK;
}

} // namespace

void orv_rm_client_bindcache_discard_stale_dns_resolutions(const orv_timespec_t *stale)
{
    orv_status_t rc = ORV_OK;
    if (orv_rm_bindcache_lock_if_up()) {
        rc = orv_hash_walk_table_nolock(g.realm_ht, discard_stale, const_cast<orv_timespec_t *>(stale), 0);
        orv_mutex_unlock(&g.mutex);
    }
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                "bindcache: realm_ht walk for discard_stale_dns failed (stale_time ~T): ~E at ~S\n", stale, rc, 0u);
    orv_dns_config_reset();
}

orv_status_t orv_rm_client_bindcache_set_resolution_time(const orv_uint8_t *realm_name, const orv_timespec_t *when)
{
    if (!orv_rm_bindcache_lock_if_up())
        return ORV_RM_BINDCACHE_E_NOT_INIT;
    auto *realm = orv_rm_bindcache_realm_lookup(realm_name);
    if (realm != nullptr)
        realm->resolved = *when;
    orv_mutex_unlock(&g.mutex);
    return realm != nullptr ? ORV_OK : ORV_RM_BINDCACHE_E_NO_RMS;
}
