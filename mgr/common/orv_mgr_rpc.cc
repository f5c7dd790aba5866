/*
 * The manager RPC module (see the header): its layer, options, binding sets
 * and registration procedures.
 */
#include "mgr/common/orv_mgr_rpc.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_timeout_clock.h"
#include "debug/orv_debug_ops_rpc.h"
#include "debug/orv_debug_rpc_svr.h"
#include "net/orv_net.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_init.h"

namespace {

// Native RPC server bindings are kept in sets, chosen by port and wildcard setting and shared by
// the opsets registered on them. A registration finds or creates a set, runs the listed
// registration procedures on a new one, registers its opset on each binding and takes a reference.
// The caller's shutdown list later deregisters the opset and drops the reference, and the last
// release destroys the set. One mutex guards the list of sets and the list of procedures. Start-up
// creates that mutex and native_sys, so it must come before any registration.
constexpr orv_mem_pool_id_t RPC_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr int LOG_FLAGS = ORV_LOG_PRINT;
constexpr orv_status_t ORV_RPC_E_OPSET_ALREADY_REGISTERED = 2029;

orv_shutdown_list_t *mgr_rpc_sl;
orv_mutex_t orv_mgr_rpc_mutex;
orv_rpc_sys_t *native_sys;
orv_mgr_rpc_reg_fn_t mc_hook;
orv_uint16_t host_port;
orv_uint32_t rpc_thread_count;
orv_mgr_rpc_svr_binding_t *set_list;     /* newest first */
orv_mgr_rpc_reg_proc_t *reg_proc_list;   /* newest first */
orv_mgr_rpc_addr_source_t addr_source;
orv_mgr_rpc_sleep_fn_t sleep_fn;

// An opset already on the binding counts as success, because sets are shared and the same opset
// may be registered on one again.
bool reg_ok(orv_status_t rc) { return rc == ORV_OK || rc == ORV_RPC_E_OPSET_ALREADY_REGISTERED; }

orv_status_t host_addrs(orv_net_addr_list_t **list_out) { return _orv_net_get_local_host_addrs(ORV_FALSE, list_out); }

void default_sleep(orv_uint32_t seconds)
{
    orv_timespec_t ts = {seconds, 0};
    orv_sys_ts_delay(&ts, ORV_TRUE);
}

/* ---- the layer ---- */

void subsys_shutdown(void *sys)
{
    orv_status_t rc = orv_rpc_shutdown_subsys((orv_rpc_sys_t *)sys);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr: cannot shutdown RPC subsystem ~p: ~E\n", sys, rc);
    native_sys = nullptr;
}

void report_open_bindings(void *)
{
    for (orv_mgr_rpc_svr_binding_t *s = set_list; s != nullptr; s = s->next)
        orv_log(ORV_LOG_WARNING, LOG_FLAGS, "mgr_rpc: svr binding ~p still open at shutdown\n", s);
}

// Each step puts its own undoing on mgr_rpc_sl, so a failure at any point can run the list and
// undo just what was done. The RPC layer has to be up before its native subsystem is created.
orv_status_t rpc_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &mgr_rpc_sl);
    if (rc != ORV_OK)
        return rc;
    host_port = 0;
    reg_proc_list = nullptr;
    orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER);
    if ((rc = orv_mutex_init_on_shutdown_list(&orv_mgr_rpc_mutex, mgr_rpc_sl)) != ORV_OK ||
        (rc = orv_net_init_on_shutdown_list(mgr_rpc_sl)) != ORV_OK ||
        (rc = orv_sec_init_on_shutdown_list(mgr_rpc_sl)) != ORV_OK ||
        (rc = orv_rpc_init_on_shutdown_list(mgr_rpc_sl)) != ORV_OK)
        goto fail;
    if ((rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &native_sys)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: unable to init native RPC subsystem: ~E\n", rc);
        goto fail;
    }
    // If the shutdown step cannot be listed, the list will not stop the subsystem, so it is
    // stopped by hand before the failure path runs.
    if ((rc = orv_shutdown_proc(mgr_rpc_sl, nullptr, subsys_shutdown, native_sys)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: could not auto-shutdown native RPC subsystem: ~E\n", rc);
        orv_rpc_shutdown_subsys(native_sys);
        native_sys = nullptr;
        goto fail;
    }
    if ((rc = orv_debug_rpc_svr_init_on_shutdown_list(mgr_rpc_sl)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: unable to init debug_svr module: ~E\n", rc);
        goto fail;
    }
    orv_sock_get_thpool_size(&rpc_thread_count);
    if (rpc_thread_count == 0) {
        rc = ORV_MGR_E_STATE_DAMAGED;
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: RPC reports ~u threads: ~E\n", 0u, rc);
        goto fail;
    }
    set_list = nullptr;
    if ((rc = orv_shutdown_proc(mgr_rpc_sl, nullptr, report_open_bindings, nullptr)) != ORV_OK)
        goto fail;
    return ORV_OK;
fail : {
    // The global is cleared before the list runs, so a failed start-up leaves mgr_rpc_sl null,
    // just as a shutdown does. The assertion in rpc_real_shutdown relies on this.
    orv_shutdown_list_t *sl = mgr_rpc_sl;
    mgr_rpc_sl = nullptr;
    orv_shutdown_list_run(sl, 0);
    return rc;
}
}

void rpc_real_shutdown(void)
{
    orv_shutdown_list_t *sl = mgr_rpc_sl;
    ORV_ASSERT(sl != nullptr);
    mgr_rpc_sl = nullptr;
    orv_shutdown_list_run(sl, 0);
}

orv_layer_t mgr_rpc_layer = ORV_LAYER_INITIALIZER("orv_mgr_rpc_init", "orv_mgr_rpc_shutdown", rpc_real_init,
                                                  rpc_real_shutdown, orv_mgr_rpc_shutdown_auto);

/* ---- registration procedures ---- */

orv_status_t apply_registration_proc(orv_mgr_rpc_reg_fn_t proc, orv_mgr_rpc_svr_binding_t *set)
{
    // One failing binding does not stop the others: all are tried and the first error is returned.
    // With errors on bindings 1 and 3, the caller gets that of 1. Nothing is undone.
    orv_status_t first = ORV_OK;
    for (orv_rpc_binding_t *b : set->bindings) {
        if (b == nullptr)
            continue;
        orv_status_t rc = proc(native_sys, b);
        if (reg_ok(rc))
            continue;
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: could not register proc ~p for native binding ~p: ~E at line %u\n",
                (void *)proc, b, rc, (unsigned)__LINE__);
        if (first == ORV_OK)
            first = rc;
    }
    return first;
}

// Drops one caller's count on a procedure and frees the node with the last. What the procedure
// registered on existing bindings stays; only sets made later go without it.
void remove_registration_proc(void *arg)
{
    orv_mgr_rpc_reg_fn_t proc = (orv_mgr_rpc_reg_fn_t)arg;
    orv_mutex_lock(&orv_mgr_rpc_mutex);
    for (orv_mgr_rpc_reg_proc_t **pp = &reg_proc_list; *pp != nullptr; pp = &(*pp)->next) {
        orv_mgr_rpc_reg_proc_t *n = *pp;
        if (n->proc != proc)
            continue;
        if (--n->count == 0) {
            *pp = n->next;
            orv_free(n, sizeof(*n), RPC_POOL);
        }
        break;
    }
    orv_mutex_unlock(&orv_mgr_rpc_mutex);
}

/* ---- binding sets ---- */

/* Deactivates (when asked) and releases every binding of a set, then frees
 * its addresses and the set. */
void destroy_set(orv_mgr_rpc_svr_binding_t *set, bool deactivate)
{
    // b is a reference into the array, so clearing it empties the slot itself. Errors are logged
    // and the loop goes on, so one bad binding does not keep the rest. The set must be off
    // set_list by now, as it is freed below.
    for (orv_rpc_binding_t *&b : set->bindings) {
        if (b == nullptr)
            continue;
        orv_status_t rc;
        if (deactivate && (rc = orv_rpc_svr_deactivate(b)) != ORV_OK)
            orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: unable to deactivate svr native binding: ~E\n", rc);
        if ((rc = orv_rpc_binding_release(b)) != ORV_OK)
            orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: unable to release svr native binding: ~E\n", rc);
        b = nullptr;
    }
    // Registrations point at this same list through reg->addrs, so it may go only when the last
    // reference has gone.
    orv_net_addr_list_free(set->addrs);
    orv_free(set, sizeof(*set), RPC_POOL);
}

// Fills set->addrs and sets the port on it. On failure, a list already attached stays with the
// set, and destroy_set frees it.
orv_status_t set_addresses(orv_mgr_rpc_svr_binding_t *set)
{
    orv_status_t rc;
    if (set->wildcard) {
        orv_net_addr_list_t *e = nullptr;
        if ((rc = orv_net_addr_list_elem_get(&e)) != ORV_OK) {
            orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: could not allocate host address: ~E\n", rc);
            return rc;
        }
        memset(e, 0, sizeof(*e));
        orv_sys_net_set_wildcard_addr(&e->addr, ORV_NET_ADDR_TYPE_IPV4);
        set->addrs = e;
        if ((rc = orv_net_set_local_host_ports(e, set->port)) != ORV_OK)
            orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: failed to set host port: ~E\n", rc);
        return rc;
    }
    if ((rc = (addr_source != nullptr ? addr_source : host_addrs)(&set->addrs)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: could not get host addresses: ~E\n", rc);
        return rc;
    }
    // An empty list gets its own code, since find_or_create_set waits and tries again only for
    // this one.
    if (set->addrs == nullptr)
        return ORV_MGR_RPC_E_NO_ADDRS;
    if ((rc = orv_net_set_local_host_ports(set->addrs, set->port)) != ORV_OK)
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: could not set host port: ~E\n", rc);
    return rc;
}

/* Makes binding i on the single address e: bind, debug set, MC set,
 * activate. */
orv_status_t bind_one(orv_mgr_rpc_svr_binding_t *set, int i, orv_net_addr_list_t *e)
{
    // e is cut from its list so that the binding gets one address, not this one and all that
    // follow. The link is put back before the result is checked, so the list is whole on failure
    // too.
    orv_net_addr_list_t *rest = e->next;
    e->next = nullptr;
    orv_rpc_address_t address = {0, e};
    orv_status_t rc = orv_rpc_svr_bind(native_sys, &address, &set->bindings[i]);
    e->next = rest;
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: could not create native server binding %d address ~N: ~E at ~F\n", i,
                &e->addr, rc);
        // An empty slot tells destroy_set that there is nothing to release. On the failures
        // further down the slot stays filled, and destroy_set releases the binding.
        set->bindings[i] = nullptr;
        return rc;
    }
    orv_rpc_binding_t *b = set->bindings[i];
    if (!reg_ok(rc = orv_rpc_opset_debug_svr_registration(native_sys, b))) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot register debug opset on native binding ~p: ~E\n", b, rc);
        return rc;
    }
    if (mc_hook != nullptr && !reg_ok(rc = mc_hook(native_sys, b))) {
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot register MC opset on native binding ~p: ~E\n", b, rc);
        return rc;
    }
    // Activation comes last, so the debug and MC opsets are in place when the binding starts to
    // serve.
    if ((rc = orv_rpc_svr_activate(b)) != ORV_OK)
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot activate native server binding ~p: ~E\n", b, rc);
    return rc;
}

/* With the mutex held. */
orv_status_t svr_binding_create(orv_uint16_t port, orv_bool_t wildcard, orv_mgr_rpc_svr_binding_t **out)
{
    orv_mgr_rpc_svr_binding_t *set = (orv_mgr_rpc_svr_binding_t *)orv_malloc_zero(sizeof(*set), RPC_POOL);
    if (set == nullptr)
        return ORV_E_NOMEM;
    // The caller's port wins, then orv_mgr_rpc_ipv4_zero_port, then host_port. For port 0, with
    // those two at 0 and 7000, the set gets 7000. If all are 0 it asks for port 0, and the bound
    // addresses are read back below.
    set->port = port != 0 ? port : orv_mgr_rpc_ipv4_zero_port != 0 ? orv_mgr_rpc_ipv4_zero_port : host_port;
    set->wildcard = wildcard ? 1 : 0;
    orv_status_t rc = set_addresses(set);
    if (rc == ORV_OK) {
        orv_net_addr_list_t *prev = nullptr;
        int i = 0;
        for (orv_net_addr_list_t *e = set->addrs; e != nullptr; i++) {
            orv_net_addr_list_t *next = e->next;
            if (i >= (int)ORV_RPC_MAX_ADDRS) {
                orv_log(ORV_LOG_WARNING, LOG_FLAGS,
                        "mgr_rpc: ignoring local addr #%d (~N) - ORV_RPC_MAX_ADDRS() exceeded\n", i, &e->addr);
                // Surplus addresses leave the list, so that element i belongs to bindings[i], as
                // the loop over bound addresses expects. Were the limit 4, six addresses would
                // keep 0 to 3 and drop 4 and 5, with prev staying at 3 for both.
                prev->next = next;
                orv_net_addr_list_elem_free(e);
            } else {
                if ((rc = bind_one(set, i, e)) != ORV_OK)
                    break;
                prev = e;
            }
            e = next;
        }
    }
    if (rc == ORV_OK) {
        orv_net_addr_list_t *e = set->addrs;
        for (orv_rpc_binding_t *b : set->bindings) {
            if (b == nullptr || e == nullptr)
                break;
            if ((rc = orv_rpc_get_bound_addr(b, &e->addr)) != ORV_OK) {
                orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot get bound addr for new svr binding ~p: ~E\n", b, rc);
                break;
            }
            e = e->next;
        }
    }
    if (rc != ORV_OK) {
        /* Bindings may be active already: deactivate before the release. */
        destroy_set(set, true);
        return rc;
    }
    // Listed only when complete, so a search never finds a half-built set. Its refcount is still
    // 0; orv_mgr_rpc_register_opset takes the first reference.
    set->next = set_list;
    set_list = set;
    *out = set;
    return ORV_OK;
}

void svr_binding_release(void *arg)
{
    orv_mgr_rpc_opset_reg_t *reg = (orv_mgr_rpc_opset_reg_t *)arg;
    orv_mutex_lock(&orv_mgr_rpc_mutex);
    // reg keeps copies of the binding pointers but no pointer to the set, so the set is recognised
    // by its first binding.
    orv_mgr_rpc_svr_binding_t **pp = &set_list;
    while (*pp != nullptr && (*pp)->bindings[0] != reg->bindings[0])
        pp = &(*pp)->next;
    orv_mgr_rpc_svr_binding_t *set = *pp;
    if (set == nullptr) {
        orv_mutex_unlock(&orv_mgr_rpc_mutex);
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: binding not found at deregistration\n");
        return;
    }
    ORV_ASSERT(set->refcount > 0);
    // The count and the unlinking change under one hold of the mutex, so no registration can find
    // a set that is about to go. The set can then be destroyed after the mutex is released.
    bool last = --set->refcount == 0;
    if (last)
        *pp = set->next;
    orv_mutex_unlock(&orv_mgr_rpc_mutex);
    if (last)
        destroy_set(set, true);
}

// Works from reg's copies of the binding pointers, so it must run while reg still holds its
// reference on the set. With a null deregister_fn it does nothing.
void opset_deregister_all(void *arg)
{
    orv_mgr_rpc_opset_reg_t *reg = (orv_mgr_rpc_opset_reg_t *)arg;
    if (reg->deregister_fn == nullptr)
        return;
    for (orv_rpc_binding_t *b : reg->bindings) {
        if (b == nullptr)
            continue;
        orv_status_t rc = reg->deregister_fn(native_sys, b);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot deregister opset on native binding ~p: ~E at ~S / ~F\n",
                    b, rc, 0u);
    }
}

/* Registers reg on every binding of set, undoing a partial success. With
 * the mutex held. */
orv_status_t register_on_set(orv_mgr_rpc_opset_reg_t *reg, orv_mgr_rpc_svr_binding_t *set)
{
    // The highest slot registered so far. If slots 0 and 1 succeed and 2 fails, it is 1, and the
    // undo loop covers 0 and 1 but not the failed slot. Without a deregister_fn nothing is undone.
    int last_ok = -1;
    for (int i = 0; i < (int)ORV_RPC_MAX_ADDRS; i++) {
        orv_rpc_binding_t *b = set->bindings[i];
        if (b == nullptr)
            continue;
        orv_status_t rc = reg->register_fn(native_sys, b);
        if (reg_ok(rc)) {
            last_ok = i;
            continue;
        }
        orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot register opset on native binding ~p: ~E at ~F\n", b, rc);
        for (int j = 0; reg->deregister_fn != nullptr && j <= last_ok; j++) {
            orv_rpc_binding_t *d = set->bindings[j];
            orv_status_t drc;
            if (d != nullptr && (drc = reg->deregister_fn(native_sys, d)) != ORV_OK)
                orv_log(ORV_LOG_ERR, LOG_FLAGS, "mgr_rpc: cannot deregister opset on native binding ~p: ~E at ~F\n",
                        d, drc);
        }
        return rc;
    }
    set->type_count[reg->type]++;
    return ORV_OK;
}

/* The set for (port, wildcard): found, created, or after the wait for
 * addresses. With the mutex held; *created tells a new set. */
orv_status_t find_or_create_set(orv_uint16_t port, orv_bool_t wait, orv_bool_t wildcard,
                                orv_mgr_rpc_svr_binding_t **out, bool *created)
{
    *created = false;
    // Port 0 accepts any set with the same wildcard setting and so gets the newest, as new sets go
    // to the front. Port 8000 takes only a set whose port is 8000.
    for (orv_mgr_rpc_svr_binding_t *s = set_list; s != nullptr; s = s->next) {
        if ((port == 0 || port == s->port) && s->wildcard == (wildcard ? 1u : 0u)) {
            *out = s;
            return ORV_OK;
        }
    }
    orv_status_t rc = svr_binding_create(port, wildcard, out);
    if (rc == ORV_MGR_RPC_E_NO_ADDRS && wait) {
        orv_timespec_t start, now;
        orv_timeout_gettime(&start);
        orv_log(ORV_LOG_WARNING, LOG_FLAGS,
                "mgr_rpc: no network addresses available for binding, will wait starting at ~T for up to ~u seconds\n",
                &start, ORV_MGR_RPC_ADDR_WAIT_SECS);
        orv_timespec_t elapsed = {0, 0};
        // Sleeps, then tries a full creation, until one succeeds, fails in another way or the
        // limit has passed. The time is checked after the try, so the last try can come later than
        // the limit. The mutex stays held throughout, so other registrations wait as well.
        do {
            (sleep_fn != nullptr ? sleep_fn : default_sleep)(ORV_MGR_RPC_ADDR_WAIT_STEP_SECS);
            rc = svr_binding_create(port, wildcard, out);
            orv_timeout_gettime(&now);
            elapsed = {0, 0};
            if (now.ts_sec > start.ts_sec || (now.ts_sec == start.ts_sec && now.ts_nsec > start.ts_nsec)) {
                elapsed.ts_sec = now.ts_sec - start.ts_sec;
                if (now.ts_nsec >= start.ts_nsec) {
                    elapsed.ts_nsec = now.ts_nsec - start.ts_nsec;
                } else {
                    // Borrows a second when the nanoseconds are smaller. From 10 s 900000000 ns to
                    // 12 s 200000000 ns, the 2 seconds become 1 and the nanoseconds 300000000.
                    elapsed.ts_sec--;
                    elapsed.ts_nsec = now.ts_nsec + 1000000000u - start.ts_nsec;
                }
            }
        } while (rc == ORV_MGR_RPC_E_NO_ADDRS &&
                 (elapsed.ts_sec < ORV_MGR_RPC_ADDR_WAIT_SECS ||
                  (elapsed.ts_sec == ORV_MGR_RPC_ADDR_WAIT_SECS && elapsed.ts_nsec == 0)));
        orv_log(ORV_LOG_WARNING, LOG_FLAGS, "mgr_rpc: waited ~T, status is now ~E\n", &elapsed, rc);
    }
    if (rc == ORV_OK)
        *created = true;
    return rc;
}

} // namespace

orv_status_t orv_mgr_rpc_init(void) { return orv_layer_init(&mgr_rpc_layer); }
void orv_mgr_rpc_shutdown(void) { orv_layer_shutdown(&mgr_rpc_layer); }
void orv_mgr_rpc_shutdown_auto(void *) { orv_mgr_rpc_shutdown(); }
orv_bool_t orv_mgr_rpc_check_initted(void) { return orv_layer_check_initted(&mgr_rpc_layer); }
orv_status_t orv_mgr_rpc_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&mgr_rpc_layer, sl);
}

// Start-up sets host_port to 0, so a value given before it is lost. Sets that already exist keep
// their port.
void orv_mgr_rpc_set_host_port(orv_uint16_t port) { host_port = port; }
void orv_mgr_rpc_set_mc_hook(orv_mgr_rpc_reg_fn_t hook) { mc_hook = hook; }
void orv_mgr_rpc_set_addr_source(orv_mgr_rpc_addr_source_t source) { addr_source = source; }
void orv_mgr_rpc_set_sleep_fn(orv_mgr_rpc_sleep_fn_t fn) { sleep_fn = fn; }

orv_mgr_rpc_svr_binding_t *orv_mgr_rpc_svr_binding_list(void)
{
    orv_mutex_lock(&orv_mgr_rpc_mutex);
    orv_mgr_rpc_svr_binding_t *s = set_list;
    orv_mutex_unlock(&orv_mgr_rpc_mutex);
    return s;
}

// Applies proc to the bindings that exist and lists it for sets made later. A proc already listed
// only has its count raised: after three successful adds, three shutdown entries must run before
// the node is freed.
orv_status_t orv_mgr_rpc_add_registration_proc(orv_mgr_rpc_reg_fn_t proc, orv_shutdown_list_t *sl)
{
    orv_mutex_lock(&orv_mgr_rpc_mutex);
    for (orv_mgr_rpc_reg_proc_t *n = reg_proc_list; n != nullptr; n = n->next) {
        if (n->proc == proc) {
            /* Not applied again, but this caller's list must drop its
             * count too, or the node outlives every caller. */
            orv_status_t rc = orv_shutdown_proc(sl, nullptr, remove_registration_proc, (void *)proc);
            if (rc == ORV_OK)
                n->count++;
            orv_mutex_unlock(&orv_mgr_rpc_mutex);
            return rc;
        }
    }
    orv_mgr_rpc_reg_proc_t *n = (orv_mgr_rpc_reg_proc_t *)orv_malloc_zero(sizeof(*n), RPC_POOL);
    if (n == nullptr) {
        orv_mutex_unlock(&orv_mgr_rpc_mutex);
        return ORV_E_NOMEM;
    }
    n->proc = proc;
    n->count = 1;
    n->next = reg_proc_list;
    reg_proc_list = n;
    orv_status_t rc = orv_shutdown_proc(sl, nullptr, remove_registration_proc, (void *)proc);
    if (rc != ORV_OK) {
        orv_mutex_unlock(&orv_mgr_rpc_mutex);
        return rc;
    }
    // An error is passed on but does not take proc off the list: sets made later still get it, and
    // its shutdown entry still stands.
    orv_status_t first = ORV_OK;
    for (orv_mgr_rpc_svr_binding_t *s = set_list; s != nullptr; s = s->next) {
        orv_status_t src = apply_registration_proc(proc, s);
        if (src != ORV_OK && first == ORV_OK)
            first = src;
    }
    orv_mutex_unlock(&orv_mgr_rpc_mutex);
    if (first != ORV_OK)
        orv_log(ORV_LOG_WARNING, LOG_FLAGS,
                "orv_mgr_rpc_add_registration_proc: proc ~p not added to all existing bindings: ~E\n", (void *)proc,
                first);
    return first;
}

// Registers reg on the set for port and wildcard and puts the undoing on sl. The shutdown
// procedures get reg by pointer, so it has to stay in place until sl has run.
orv_status_t orv_mgr_rpc_register_opset(orv_mgr_rpc_opset_reg_t *reg, orv_shutdown_list_t *sl, orv_uint16_t port,
                                        orv_bool_t wait, orv_bool_t wildcard)
{
    /* type indexes type_count: refuse what lies beyond it. */
    if (reg == nullptr || reg->type >= ORV_MGR_RPC_REG_TYPES)
        return ORV_E_INVAL;
    orv_mutex_lock(&orv_mgr_rpc_mutex);
    orv_mgr_rpc_svr_binding_t *set = nullptr;
    bool created = false;
    orv_status_t rc = find_or_create_set(port, wait, wildcard, &set, &created);
    if (rc == ORV_OK && created) {
        // Sets that were already listed had each procedure applied when they were made or when the
        // procedure was added, so only a new one needs this.
        for (orv_mgr_rpc_reg_proc_t *n = reg_proc_list; n != nullptr; n = n->next) {
            orv_status_t prc = apply_registration_proc(n->proc, set);
            if (prc != ORV_OK && rc == ORV_OK)
                rc = prc;
        }
    }
    if (rc == ORV_OK && reg->register_fn != nullptr)
        rc = register_on_set(reg, set);
    if (rc != ORV_OK) {
        orv_mutex_unlock(&orv_mgr_rpc_mutex);
        return rc;
    }
    // Taken only after every registration has succeeded, so the failure return above has no
    // reference to give back.
    set->refcount++;
    orv_mutex_unlock(&orv_mgr_rpc_mutex);
    // The binding pointers are copied, but addrs is the set's own list, good only while the
    // reference is held.
    memcpy(reg->bindings, set->bindings, sizeof(reg->bindings));
    reg->addrs = set->addrs;
    if ((rc = orv_shutdown_proc(sl, nullptr, svr_binding_release, reg)) != ORV_OK)
        return rc;
    return orv_shutdown_proc(sl, nullptr, opset_deregister_all, reg);
}
