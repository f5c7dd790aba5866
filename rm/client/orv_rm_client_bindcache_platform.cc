/*
 * The bind cache's procedure table over the library's services (see the
 * header). Timers carry their one word by value through the timeout
 * engine, so a cancelled element can go while its procedure still runs;
 * a bind's completion travels in a small record of its own.
 */
#include "rm/client/orv_rm_client_bindcache_platform.h"


#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

namespace {

struct platform {
    orv_rpc_sys_t *sys;
    orv_bool_t timeout_started;
    orv_bool_t rpc_started;
    orv_rm_bindcache_ops_t ops;
};
platform P;

void now(orv_timespec_t *t) { orv_sys_gettime(t); }

void run_work(void *fn, void *arg) { reinterpret_cast<orv_rm_bindcache_work_t>(fn)(arg); }

orv_status_t dispatch(orv_sock_alt_dispatch_data_t *el, orv_rm_bindcache_work_t fn, void *arg, orv_uint32_t)
{
    orv_sock_alt_dispatch_noalloc(el, run_work, reinterpret_cast<void *>(fn), arg);
    return ORV_OK;
}

void timer_fire(orv_timeout_t *, void *proc, void *word)
{
    reinterpret_cast<orv_rm_bindcache_timer_proc_t>(proc)((orv_uint64_t)(uintptr_t)word);
}

void timer_arm(orv_rm_bindcache_timer_t *t, const orv_timespec_t *when, orv_rm_bindcache_timer_proc_t proc,
               orv_uint64_t word)
{
    const orv_timespec_t none = {0, 0};
    orv_timeout_elem_init(&t->tm);
    orv_timeout_add_fine_grain(timer_fire, reinterpret_cast<void *>(proc), (void *)(uintptr_t)word, *when, none,
                               ORV_TIMEOUT_FLAG_ABSOLUTE, &t->tm);
}

void timer_cancel(orv_rm_bindcache_timer_t *t)
{
    orv_timeout_cancel_noblock(&t->tm);
    /* A procedure still running is told to leave the element alone. */
    orv_timeout_elem_uninit(&t->tm);
}

struct bind_ctx {
    orv_rm_bindcache_bind_cb_t cb;
    void *arg;
    orv_uint64_t value;
};

void bind_done(orv_rpc_binding_t *binding, void *ctx_p, void *, orv_status_t status)
{
    bind_ctx c = *static_cast<bind_ctx *>(ctx_p);
    orv_rm_bindcache_delete(static_cast<bind_ctx *>(ctx_p));
    c.cb(status == ORV_OK ? binding : nullptr, c.arg, c.value, status);
}

orv_status_t bind(const orv_net_addr_list_t *list, orv_uint32_t bind_flags, const orv_timespec_t *timeout,
                  orv_rm_bindcache_bind_cb_t cb, void *arg, orv_uint64_t value, orv_rpc_binding_t **out)
{
    orv_rpc_address_t addr = {0, nullptr};
    orv_status_t rc = ORV_OK;
    for (; list != nullptr && rc == ORV_OK; list = list->next)
        rc = orv_net_addr_list_append(&addr.data, &list->addr);
    auto *ctx = rc == ORV_OK ? orv_rm_bindcache_new<bind_ctx>(cb, arg, value) : nullptr;
    if (rc == ORV_OK && ctx == nullptr)
        rc = ORV_RM_BINDCACHE_E_NOMEM;
    orv_rpc_binding_t *b = nullptr;
    if (rc == ORV_OK) {
        void *handle = nullptr;
        rc = orv_rpc_cl_bind_to(P.sys, &addr, bind_flags, bind_done, ctx, nullptr, timeout, &handle, &b);
    }
    orv_net_addr_list_free(addr.data);
    if (rc != ORV_RM_BINDCACHE_E_IN_PROGRESS)
        orv_rm_bindcache_delete(ctx);
    if (rc == ORV_OK)
        *out = b;
    return rc;
}

void release(orv_rpc_binding_t *binding) { (void)orv_rpc_binding_release(binding); }

orv_status_t peeraddr(orv_rpc_binding_t *binding, orv_net_addr_t *out)
{
    return orv_rpc_cl_binding_get_peeraddr(binding, out);
}

struct later {
    orv_sock_alt_dispatch_data_t el;
    orv_rm_bindcache_work_t fn;
    void *arg;
};

void run_later(void *l_p, void *)
{
    later l = *static_cast<later *>(l_p);
    orv_rm_bindcache_delete(static_cast<later *>(l_p));
    l.fn(l.arg);
}

} // namespace

orv_status_t orv_rm_bindcache_platform_run_later(orv_rm_bindcache_work_t fn, void *arg)
{
    auto *l = orv_rm_bindcache_new<later>();
    if (l == nullptr)
        return ORV_RM_BINDCACHE_E_NOMEM;
    l->fn = fn;
    l->arg = arg;
    orv_sock_alt_dispatch_noalloc(&l->el, run_later, l, nullptr);
    return ORV_OK;
}

orv_status_t orv_rm_bindcache_platform_start(orv_rm_bindcache_get_repset_t get_repset,
                                             orv_rm_bindcache_get_mgr_addrs_t get_mgr_addrs,
                                             const orv_rm_bindcache_ops_t **ops_out)
{
    P = platform{};
    orv_status_t rc = orv_timeout_init();
    P.timeout_started = rc == ORV_OK;
    if (rc == ORV_OK) {
        rc = orv_rpc_init();
        P.rpc_started = rc == ORV_OK;
    }
    if (rc == ORV_OK)
        rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, &P.sys);
    if (rc != ORV_OK) {
        orv_rm_bindcache_platform_stop();
        return rc;
    }
    P.ops = {now, dispatch, timer_arm, timer_cancel, bind, release, peeraddr, get_repset, get_mgr_addrs, P.sys};
    *ops_out = &P.ops;
    return ORV_OK;
}

void orv_rm_bindcache_platform_stop(void)
{
    if (P.sys != nullptr)
        orv_rpc_shutdown_subsys(P.sys);
    if (P.rpc_started)
        orv_rpc_shutdown();
    if (P.timeout_started)
        orv_timeout_shutdown();
    P = platform{};
}

orv_rpc_sys_t *orv_rm_bindcache_platform_rpc_sys(void) { return P.sys; }
