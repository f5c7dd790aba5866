/*
 * RPC security, client side and common parts: the package table,
 * credentials, the client context table with its waiting rules, request
 * authenticators, the security fields of the headers and the payload
 * rules, and the cleaning of client contexts.
 *
 * Lock order: the client table lock, then a context's mutex. A thread that
 * holds a context's mutex and needs the table releases the context first.
 * Continuations (rpc_cb) are called with the RPC lock taken just before,
 * and never while this file holds a table lock or a context mutex.
 */
#include "rpc/sec/orv_sec_rpc.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_prot.h"

/* ---- packages ---- */

orv_sec_package_t orv_sec_protocols[ORV_SEC_PROT_MAX] = {
    {.cl_supported = ORV_TRUE, .svr_supported = ORV_TRUE, .sec_prot = ORV_SEC_PROT_NONE},
    {.sec_prot = ORV_SEC_PROT_LOOPBACK,
     .initiate_context_fn = orv_sec_initiate_context_loopback,
     .get_authn_fn = orv_sec_get_authn_loopback,
     .verify_authn_fn = orv_sec_verify_authn_loopback},
    {.sec_prot = ORV_SEC_PROT_NT_USER_AUTHN},
    {.sec_prot = ORV_SEC_PROT_NFS_AUTH_SYS,
     .svr_init_package_fn = orv_sec_svr_init_package_nfs_auth_sys,
     .svr_destroy_package_fn = orv_sec_svr_destroy_package_nfs_auth_sys,
     .initiate_context_fn = orv_sec_initiate_context_nfs_auth_sys,
     .get_authn_fn = orv_sec_get_authn_nfs_auth_sys,
     .verify_authn_fn = orv_sec_verify_authn_nfs_auth_sys},
    {.sec_prot = ORV_SEC_PROT_NOKRB5,
     .initiate_context_fn = orv_sec_initiate_context_nokrb5,
     .get_authn_fn = orv_sec_get_authn_nokrb5},
};
orv_sec_prot_t orv_sec_prot_as_client;
orv_uint32_t orv_sec_module_sec_level;
orv_bool_t orv_sec_debug;

namespace {

constexpr orv_uint32_t round4(orv_uint32_t n) { return (n + 3u) & ~3u; }

void put_le32(orv_uint8_t *p, orv_uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (orv_uint8_t)(v >> (8 * i));
}
void put_le64(orv_uint8_t *p, orv_uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = (orv_uint8_t)(v >> (8 * i));
}
orv_uint32_t get_le32(const orv_uint8_t *p)
{
    return (orv_uint32_t)p[0] | (orv_uint32_t)p[1] << 8 | (orv_uint32_t)p[2] << 16 | (orv_uint32_t)p[3] << 24;
}

/* Request header offsets of the security fields and the payload length. */
constexpr size_t PKTHDR_PAYLOAD_LEN = 8, PKTHDR_AUTHN_LEN = 24, PKTHDR_SEC_FLAGS = 28, PKTHDR_SESSION_ID = 32;
/* Reply header offsets. */
constexpr size_t REPLHDR_AUTHN_LEN = 32, REPLHDR_SEC_FLAGS = 36;

const char *state_name(orv_sec_context_state_t s)
{
    static const char *const names[] = {"invalid", "new", "initializing", "cancelled", "ok"};
    return s <= ORV_SEC_CONTEXT_OK ? names[s] : "?";
}

const char *mode_name(const orv_rpc_request_t *request)
{
    return request->rpc_cb != nullptr ? "async" : "sync";
}

}  // namespace

orv_status_t orv_sec_get_package_by_prot(orv_sec_prot_t prot, orv_sec_package_t **package_out)
{
    *package_out = nullptr;
    if (prot >= ORV_SEC_PROT_MAX || !orv_sec_protocols[prot].cl_supported)
        return ORV_SEC_E_UNSUPPORTED_PROT;
    *package_out = &orv_sec_protocols[prot];
    return ORV_OK;
}

orv_status_t orv_sec_cl_get_package(orv_sec_package_t **package_out)
{
    return orv_sec_get_package_by_prot(orv_sec_prot_as_client, package_out);
}

void orv_sec_release_package_auto(void *package_pp)
{
    *(orv_sec_package_t **)package_pp = nullptr;
}

orv_status_t orv_sec_cl_nego_prot(orv_rpc_binding_t *binding)
{
    orv_sec_package_t *pkg = nullptr;
    orv_status_t rc = orv_sec_cl_get_package(&pkg);
    binding->sec_package_p = pkg;
    return rc;
}

/* ---- credentials ---- */

orv_status_t orv_sec_get_creds_core(orv_bool_t mem_reclaim_ok, orv_sec_package_t *package,
                                    const orv_identity_t *identity, const orv_user_groups_t *groups,
                                    orv_sec_creds_t **creds_out)
{
    orv_sec_percpu_t *percpu = orv_sec_percpu_get();
    if (orv_sec_creds_fl == nullptr || percpu == nullptr)
        return ORV_RPC_E_SEC_NOT_INITTED;
    auto *c = (orv_sec_creds_t *)(mem_reclaim_ok ? orv_freelist_get(orv_sec_creds_fl)
                                                 : orv_freelist_get_noreclaim(orv_sec_creds_fl));
    if (c == nullptr)
        return mem_reclaim_ok ? ORV_E_NOMEM : ORV_E_NOMEM_NO_RECLAIM;
    memset(c, 0, sizeof(*c));
    c->sec_creds_percpu = percpu;
    c->sec_creds_refcount = 1;
    c->package_p = package;
    c->identity = *identity;
    if (groups != nullptr && groups->type != 0) {
        orv_status_t rc;
        if (mem_reclaim_ok) {
            rc = orv_user_groups_t_dup_simple(groups, &c->user_groups);
        } else {
            size_t core = 0;
            rc = orv_user_groups_t_get_size_core(groups, &core);
            void *block = nullptr;
            if (rc == ORV_OK && core != 0 && (block = orv_malloc_noreclaim(core, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr)
                rc = ORV_E_NOMEM;
            if (rc == ORV_OK) {
                orv_user_groups_t *dst = &c->user_groups;
                rc = orv_user_groups_t_dup_noalloc(groups, &dst, block);
                if (rc != ORV_OK && block != nullptr)
                    orv_free(block, core, ORV_MEM_POOL_ID__ORV_MAIN);
            }
        }
        if (rc != ORV_OK) {
            memset(&c->user_groups, 0, sizeof(c->user_groups));
            orv_freelist_put(orv_sec_creds_fl, c);
            return rc;
        }
    }
    orv_mutex_lock(&percpu->sec_percpu_mutex);
    orv_sec_creds_t *head = &percpu->sec_percpu_creds_ring;
    c->sec_creds_next = head;
    c->sec_creds_prev = head->sec_creds_prev;
    head->sec_creds_prev->sec_creds_next = c;
    head->sec_creds_prev = c;
    orv_mutex_unlock(&percpu->sec_percpu_mutex);
    *creds_out = c;
    return ORV_OK;
}

orv_status_t orv_sec_get_creds(orv_sec_package_t *package, const orv_identity_t *identity,
                               const orv_user_groups_t *groups, orv_sec_creds_t **creds_out)
{
    return orv_sec_get_creds_core(ORV_TRUE, package, identity, groups, creds_out);
}

orv_status_t orv_sec_get_creds_no_reclaim(orv_sec_package_t *package, const orv_identity_t *identity,
                                          const orv_user_groups_t *groups, orv_sec_creds_t **creds_out)
{
    return orv_sec_get_creds_core(ORV_FALSE, package, identity, groups, creds_out);
}

orv_status_t orv_sec_get_creds_auto(orv_sec_package_t *package, const orv_identity_t *identity,
                                    const orv_user_groups_t *groups, orv_shutdown_list_t *sl,
                                    orv_sec_creds_t **creds_out)
{
    orv_status_t rc = orv_sec_get_creds(package, identity, groups, creds_out);
    if (rc != ORV_OK || sl == nullptr)
        return rc;
    return orv_shutdown_proc(sl, nullptr, orv_sec_release_creds_auto, creds_out);
}

void orv_sec_addref_creds_lock_held(orv_sec_creds_t *creds)
{
    creds->sec_creds_refcount++;
}

void orv_sec_addref_creds(orv_sec_creds_t *creds)
{
    orv_mutex_lock(&creds->sec_creds_percpu->sec_percpu_mutex);
    orv_sec_addref_creds_lock_held(creds);
    orv_mutex_unlock(&creds->sec_creds_percpu->sec_percpu_mutex);
}

void orv_sec_release_creds_lock_held(orv_sec_creds_t *creds)
{
    if (creds == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "sec_rpc:release_creds: creds ~p is NULL ~S\n", (void *)creds, 1);
        return;
    }
    if (creds->sec_creds_refcount == 0) {
        orv_log(ORV_LOG_ERR, 0, "sec_rpc:release_creds: creds ~p has sec_creds_refcount ~u ~S\n", (void *)creds,
                creds->sec_creds_refcount, 1);
        return;
    }
    if (--creds->sec_creds_refcount != 0)
        return;
    creds->sec_creds_prev->sec_creds_next = creds->sec_creds_next;
    creds->sec_creds_next->sec_creds_prev = creds->sec_creds_prev;
    if (creds->user_groups.type != 0)
        orv_user_groups_t_free(&creds->user_groups);
    orv_freelist_put(orv_sec_creds_fl, creds);
}

void orv_sec_release_creds(orv_sec_creds_t *creds)
{
    if (creds == nullptr) {
        orv_sec_release_creds_lock_held(creds);
        return;
    }
    orv_mutex_t *m = &creds->sec_creds_percpu->sec_percpu_mutex;
    orv_mutex_lock(m);
    orv_sec_release_creds_lock_held(creds);
    orv_mutex_unlock(m);
}

void orv_sec_release_creds_auto(void *creds_pp)
{
    auto **pp = (orv_sec_creds_t **)creds_pp;
    orv_sec_creds_t *c = *pp;
    *pp = nullptr;
    if (c != nullptr)
        orv_sec_release_creds(c);
}

/* ---- authenticators ---- */

orv_status_t orv_sec_cl_get_authn_pre(orv_rpc_binding_t *binding, const orv_identity_t *target,
                                      orv_sec_creds_t *creds, orv_uint32_t sec_flags, const orv_timespec_t *timeout,
                                      orv_rpc_request_t *request)
{
    request->authn_p = nullptr;
    if (creds == nullptr || creds->package_p == nullptr || creds->package_p->sec_prot == ORV_SEC_PROT_NONE)
        return ORV_OK;
    /* Calls to a client's callback listener carry no security context. */
    if (target != nullptr && target->type == ORV_IDENTITY_TYPE_MGR_ID && (target->u.mgr_id >> 56) == 7)
        return ORV_OK;
    orv_net_addr_t peer;
    orv_status_t rc = orv_rpc_cl_binding_get_peeraddr(binding, &peer);
    if (rc != ORV_OK)
        return rc;
    orv_sec_authn_t *a = &request->authn;
    orv_sec_package_t *pkg = creds->package_p;
    a->package_p = pkg;
    orv_sec_addref_creds(creds);
    a->creds_p = creds;
    a->target_id_p = nullptr;
    if (target != nullptr) {
        a->target_id = *target;
        a->target_id_p = &a->target_id;
    }
    a->timeout_p = nullptr;
    if (timeout != nullptr) {
        a->timeout = *timeout;
        a->timeout_p = &a->timeout;
    }
    orv_sec_flags_t level = sec_flags & ORV_SEC_FLAGS_LEVEL_MASK;
    if (level < (pkg->sec_flags & ORV_SEC_FLAGS_LEVEL_MASK)) {
        orv_sec_destroy_authn(a);
        return ORV_SEC_E_LEVEL_TOO_WEAK;
    }
    a->session_id = 0;
    a->sec_flags = ((sec_flags | pkg->sec_flags) & ~ORV_SEC_FLAGS_LEVEL_MASK) | level;
    a->authn_data_len = pkg->max_authn_len;
    request->authn_p = a;
    return ORV_OK;
}

void orv_sec_destroy_authn(orv_sec_authn_t *authn)
{
    if (authn == nullptr)
        return;
    if (authn->package_p != nullptr && authn->package_p->destroy_authn_fn != nullptr)
        authn->package_p->destroy_authn_fn(authn);
    authn->package_p = nullptr;
    if (authn->creds_p != nullptr)
        orv_sec_release_creds(authn->creds_p);
    authn->creds_p = nullptr;
}

orv_status_t orv_sec_set_sec_flags(orv_sec_authn_t *, orv_sec_flags_t, orv_sec_flags_t)
{
    return ORV_SEC_E_UNSUPPORTED_PROT;
}

/* ---- client context table ---- */

void orv_sec_free_context(orv_sec_context_t *ctx)
{
    if (orv_sec_debug)
        orv_log(ORV_LOG_WARNING, 0, "sec: free context 0x%x, refcount %d, first_waiter 0x%x\n",
                (unsigned)(uintptr_t)ctx, (int)ctx->refcount, (unsigned)(uintptr_t)ctx->first_waiter);
    if (ctx->user_groups.type != 0)
        orv_user_groups_t_free(&ctx->user_groups);
    memset(&ctx->user_groups, 0, sizeof(ctx->user_groups));
    orv_freelist_put(orv_sec_context_fl, ctx);
}

void orv_sec_trace_deleted(const orv_sec_context_t *ctx, const orv_uint32_t *counter)
{
    ORV_SEC_TRACE(counter == &orv_sec_svr_ctx_count ? 0x0C070006 : 0x0C070005, 0x8822, orv_sec_ctx_word(ctx),
                  ctx->state, ctx->idle_scans, __atomic_load_n(counter, __ATOMIC_RELAXED));
}

/* The clean procedure of both tables, with that table's counter. */
static void context_clean(orv_sec_context_t *ctx, orv_uint32_t *counter)
{
    __atomic_sub_fetch(counter, 1, __ATOMIC_RELAXED);
    if (ctx->state != ORV_SEC_CONTEXT_INITIALIZING && ctx->state != ORV_SEC_CONTEXT_INVALID &&
        ctx->package_p != nullptr && ctx->package_p->destroy_context_fn != nullptr)
        ctx->package_p->destroy_context_fn(ctx);
    orv_sec_free_context(ctx);
}

void orv_sec_cl_context_clean_fn(void *item, void *)
{
    context_clean((orv_sec_context_t *)item, &orv_sec_cl_ctx_count);
}

void orv_sec_svr_context_clean_fn(void *item, void *)
{
    context_clean((orv_sec_context_t *)item, &orv_sec_svr_ctx_count);
}

orv_uint32_t orv_sec_cl_context_hash_fn(void *item)
{
    orv_uint32_t h = 0;
    if (orv_identity_hash(&((orv_sec_context_t *)item)->identity, &h) != ORV_OK)
        return 0;
    return h;
}

orv_status_t orv_sec_cl_context_match_fn(void *keyp, void *item)
{
    constexpr orv_status_t NO_MATCH = 28;
    auto *key = (const orv_sec_cl_context_key_t *)keyp;
    auto *ctx = (const orv_sec_context_t *)item;
    int cmp = 0;
    if (ctx->package_p == nullptr || ctx->package_p->sec_prot != key->sec_prot || ctx->binding_id != key->binding_id)
        return NO_MATCH;
    if (orv_identity_cmp(&ctx->identity, key->caller_id, &cmp) != ORV_OK || cmp != 0)
        return NO_MATCH;
    if (orv_user_groups_cmp(&ctx->user_groups, key->user_groups, &cmp) != ORV_OK || cmp != 0)
        return NO_MATCH;
    if (key->target_id != nullptr &&
        (!ctx->has_target_id || orv_identity_cmp(&ctx->target_id, key->target_id, &cmp) != ORV_OK || cmp != 0))
        return NO_MATCH;
    return ORV_OK;
}

namespace {

void debug_done(orv_bool_t is_update, orv_status_t status, orv_rpc_request_t *request, orv_sec_context_t *ctx)
{
    if (!orv_sec_debug)
        return;
    if (ctx->state > ORV_SEC_CONTEXT_OK)
        orv_panic("unreconganized security context state\n");
    const char *who = is_update ? "builder" : "user";
    if (ctx->has_target_id)
        orv_log(ORV_LOG_DEBUG, 0,
                "sec: done getting (%s,%s) context 0x%x. caller ~i, target ~i, binding ~lu, refcount %d, state %s, "
                "status ~E\n",
                mode_name(request), who, (unsigned)(uintptr_t)ctx, &ctx->identity, &ctx->target_id,
                (unsigned long)ctx->binding_id, (int)ctx->refcount, state_name(ctx->state), status);
    else
        orv_log(ORV_LOG_DEBUG, 0,
                "sec: done getting (%s,%s) context 0x%x. caller ~i, binding ~lu, refcount %d, state %s, status ~E\n",
                mode_name(request), who, (unsigned)(uintptr_t)ctx, &ctx->identity, (unsigned long)ctx->binding_id,
                (int)ctx->refcount, state_name(ctx->state), status);
}

/* The status of a request's context step (context locked). */
orv_status_t cl_set_context_status(orv_bool_t is_update, orv_status_t status, orv_rpc_request_t *request,
                                   orv_sec_context_t *ctx)
{
    if (is_update) {
        if (ctx->state == ORV_SEC_CONTEXT_INITIALIZING) {
            ctx->state = status == ORV_OK ? ORV_SEC_CONTEXT_OK : ORV_SEC_CONTEXT_INVALID;
        } else if (ctx->state == ORV_SEC_CONTEXT_CANCELLED) {
            if (status == ORV_OK)
                status = ORV_SEC_E_CONTEXT_CANCELLED;
        } else {
            orv_log(ORV_LOG_ERR, 0, "orv_sec_cl_set_context_status: unexpected context state, %d\n", (int)ctx->state);
            orv_panic("secure rpc context update case in unexpected state\n");
        }
    } else if (ctx->state == ORV_SEC_CONTEXT_CANCELLED) {
        status = ORV_SEC_E_CONTEXT_CANCELLED;
    } else if (ctx->state == ORV_SEC_CONTEXT_INVALID) {
        status = ORV_SEC_E_CONTEXT_INVALID;
    } else if (ctx->state != ORV_SEC_CONTEXT_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_sec_cl_set_context_status: unexpected context state, %d\n", (int)ctx->state);
        orv_panic("secure rpc context in unexpected state\n");
    }
    if (ctx->state == ORV_SEC_CONTEXT_OK && status == ORV_OK) {
        ctx->idle_scans = 0;
        orv_sec_authn_t *a = request->authn_p;
        orv_sec_get_authn_fn_t get = ctx->package_p->get_authn_fn;
        if (get != nullptr)
            status = get(ctx, a->target_id_p, a->creds_p, a->sec_flags, a);
        else
            a->session_id = ctx->session_id;
    }
    return status;
}

/* Drops the request's reference (context locked on entry, unlocked on
 * exit). The last reference of a failed or cancelled context takes it out
 * of the table; the table lock comes first, so the context is let go
 * while the table is taken. */
orv_status_t cl_release_context(orv_sec_context_t *ctx, orv_status_t status)
{
    if (ctx->refcount > 1 || ctx->state == ORV_SEC_CONTEXT_OK) {
        ctx->refcount--;
        orv_mutex_unlock(&ctx->mutex);
        return status;
    }
    orv_uint32_t hv = 0;
    orv_status_t rc = orv_identity_hash(&ctx->identity, &hv);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, 0, "sec_client: failed to hash cl context.  Error ~E\n", rc);
        ctx->refcount--;
        orv_mutex_unlock(&ctx->mutex);
        return rc;
    }
    orv_mutex_unlock(&ctx->mutex);
    orv_mutex_lock(&orv_sec_cl_ctx_hash_lock);
    orv_mutex_lock(&ctx->mutex);
    bool last = --ctx->refcount == 0;
    orv_mutex_unlock(&ctx->mutex);
    if (last && orv_hash_delete_nolock(orv_sec_cl_ctx_hash, hv, ctx, 0) == ORV_OK) {
        orv_sec_trace_deleted(ctx, &orv_sec_cl_ctx_count);
        orv_sec_cl_context_clean_fn(ctx, nullptr);
    }
    orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
    return status;
}

/* The post step: context locked on entry, unlocked on exit. */
orv_status_t cl_get_context_post(orv_bool_t is_update, orv_status_t status, orv_rpc_request_t *request,
                                 orv_sec_context_t *ctx)
{
    ORV_SEC_TRACE(0x0C070002, 0x1C46, mode_name(request), orv_sec_ctx_word(ctx), status);
    debug_done(is_update, status, request, ctx);
    status = cl_set_context_status(is_update, status, request, ctx);
    if (ctx->sync_waiter_count != 0) {
        ctx->sync_waiter_count = 0;
        orv_cond_broadcast(&ctx->cond);
    }
    orv_rpc_request_t *w = ctx->first_waiter;
    ctx->first_waiter = ctx->last_waiter = nullptr;
    while (w != nullptr) {
        orv_rpc_request_t *next = w->next_ctx_waiter;
        w->next_ctx_waiter = nullptr;
        orv_sec_cl_get_context_cb(ORV_FALSE, ORV_OK, w, ctx);
        orv_mutex_lock(&ctx->mutex);
        w = next;
    }
    return cl_release_context(ctx, status);
}

}  // namespace

void orv_sec_cl_get_context_cb(orv_bool_t is_update, orv_status_t status, orv_rpc_request_t *request,
                               orv_sec_context_t *ctx)
{
    status = cl_get_context_post(is_update, status, request, ctx);
    orv_rpc_lock();
    request->rpc_cb(status, request);
}

orv_status_t orv_sec_cl_get_context_and_authn(orv_rpc_request_t *request)
{
    orv_sec_authn_t *a = request->authn_p;
    if (a == nullptr)
        return ORV_OK;
    if (orv_sec_cl_ctx_hash == nullptr)
        return ORV_RPC_E_SEC_NOT_INITTED;
    orv_sec_creds_t *creds = a->creds_p;
    orv_uint32_t hv = 0;
    orv_status_t rc = orv_identity_hash(&creds->identity, &hv);
    if (rc != ORV_OK)
        return rc;
    orv_sec_cl_context_key_t key = {request->binding->unique_id, a->target_id_p, &creds->identity,
                                    &creds->user_groups, a->package_p->sec_prot};

    orv_mutex_lock(&orv_sec_cl_ctx_hash_lock);
    void *item = nullptr;
    if (orv_hash_query_nolock(orv_sec_cl_ctx_hash, &key, hv, &item) == ORV_OK) {
        auto *ctx = (orv_sec_context_t *)item;
        orv_mutex_lock(&ctx->mutex);
        ctx->refcount++;
        orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
        if (ctx->state == ORV_SEC_CONTEXT_INITIALIZING) {
            ORV_SEC_TRACE(0x0C070001, 0x0046, mode_name(request), orv_sec_ctx_word(ctx));
            if (orv_sec_debug) {
                if (ctx->has_target_id)
                    orv_log(ORV_LOG_DEBUG, 0, "sec: waiting (%s) on context 0x%x. caller ~i, target ~i, binding ~lu\n",
                            mode_name(request), (unsigned)(uintptr_t)ctx, &ctx->identity, &ctx->target_id,
                            (unsigned long)ctx->binding_id);
                else
                    orv_log(ORV_LOG_DEBUG, 0, "sec: waiting (%s) on context 0x%x. caller ~i, binding ~lu\n",
                            mode_name(request), (unsigned)(uintptr_t)ctx, &ctx->identity,
                            (unsigned long)ctx->binding_id);
            }
            if (request->rpc_cb != nullptr) {
                request->next_ctx_waiter = nullptr;
                if (ctx->last_waiter != nullptr)
                    ctx->last_waiter->next_ctx_waiter = request;
                else
                    ctx->first_waiter = request;
                ctx->last_waiter = request;
                orv_mutex_unlock(&ctx->mutex);
                return ORV_E_IN_PROGRESS;
            }
            ctx->sync_waiter_count++;
            while (ctx->state == ORV_SEC_CONTEXT_INITIALIZING)
                orv_cond_wait(&ctx->cond, &ctx->mutex);
        }
        return cl_get_context_post(ORV_FALSE, ORV_OK, request, ctx);
    }

    auto *ctx = (orv_sec_context_t *)orv_freelist_get(orv_sec_context_fl);
    if (ctx == nullptr) {
        orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
        return ORV_E_NOMEM;
    }
    memset(&ctx->state, 0, sizeof(*ctx) - offsetof(orv_sec_context_t, state));
    ctx->state = ORV_SEC_CONTEXT_INITIALIZING;
    ctx->refcount = 1;
    ctx->sec_level = orv_sec_module_sec_level;
    ctx->binding_id = request->binding->unique_id;
    ctx->creds_p = creds;
    ctx->package_p = a->package_p;
    ctx->identity = creds->identity;
    if (creds->user_groups.type != 0 && (rc = orv_user_groups_t_dup_simple(&creds->user_groups, &ctx->user_groups)) !=
                                            ORV_OK) {
        memset(&ctx->user_groups, 0, sizeof(ctx->user_groups));
        orv_freelist_put(orv_sec_context_fl, ctx);
        orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
        return rc;
    }
    if (a->target_id_p != nullptr) {
        ctx->target_id = *a->target_id_p;
        ctx->has_target_id = ORV_TRUE;
    }
    orv_hash_insert_nolock(orv_sec_cl_ctx_hash, hv, ctx, 0);
    orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
    ORV_SEC_TRACE(0x0C070003, 0x1C22, orv_sec_ctx_word(ctx), __atomic_load_n(&orv_sec_cl_ctx_count, __ATOMIC_RELAXED),
                  0);
    __atomic_add_fetch(&orv_sec_cl_ctx_count, 1, __ATOMIC_RELAXED);

    orv_sec_initiate_context_fn_t initiate = ctx->package_p->initiate_context_fn;
    rc = initiate != nullptr ? initiate(request->binding, a->target_id_p, creds, a->timeout_p, request, ctx)
                             : ORV_SEC_E_UNSUPPORTED_PROT;
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    orv_mutex_lock(&ctx->mutex);
    return cl_get_context_post(ORV_TRUE, rc, request, ctx);
}

/* ---- client cleaning ---- */

orv_status_t orv_sec_cl_context_match_binding_fn(void *item, void *rock)
{
    auto *ctx = (orv_sec_context_t *)item;
    if (ctx->binding_id != *(const orv_uint64_t *)rock)
        return ORV_OK;
    orv_mutex_lock(&ctx->mutex);
    if (ctx->refcount > 0) {
        ctx->state = ORV_SEC_CONTEXT_CANCELLED;
        orv_mutex_unlock(&ctx->mutex);
        return ORV_OK;
    }
    orv_mutex_unlock(&ctx->mutex);
    orv_sec_trace_deleted(ctx, &orv_sec_cl_ctx_count);
    return ORV_E_HASH_DELETE;
}

void orv_sec_cl_clean_context_for_binding(orv_uint64_t binding_id)
{
    if (orv_sec_cl_ctx_hash == nullptr)
        return;
    orv_mutex_lock(&orv_sec_cl_ctx_hash_lock);
    orv_status_t rc =
        orv_hash_walk_table_nolock(orv_sec_cl_ctx_hash, orv_sec_cl_context_match_binding_fn, &binding_id, 0);
    orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "sec_cl: failed to clean context for binding id ~lu.  Error ~E\n",
                (unsigned long)binding_id, rc);
}

orv_status_t orv_sec_context_idle_step(orv_sec_context_t *ctx, orv_uint32_t max_idle, const char *side,
                                       const orv_uint32_t *counter)
{
    orv_mutex_lock(&ctx->mutex);
    ctx->idle_scans++;
    bool del = ctx->refcount == 0 && (ctx->idle_scans > max_idle || ctx->state == ORV_SEC_CONTEXT_INVALID ||
                                      ctx->state == ORV_SEC_CONTEXT_CANCELLED);
    orv_mutex_unlock(&ctx->mutex);
    if (!del)
        return ORV_OK;
    if (orv_sec_debug)
        orv_log(ORV_LOG_DEBUG, 0, "%s: delete context state %d, idle_scans ~u\n", side, (int)ctx->state,
                ctx->idle_scans);
    orv_sec_trace_deleted(ctx, counter);
    return ORV_E_HASH_DELETE;
}

orv_status_t orv_sec_cl_context_timed_scan_fn(void *item, void *)
{
    return orv_sec_context_idle_step((orv_sec_context_t *)item, 3, "sec_cl", &orv_sec_cl_ctx_count);
}

void orv_sec_cl_ctx_timed_scan(void)
{
    if (orv_sec_cl_ctx_hash == nullptr)
        return;
    orv_mutex_lock(&orv_sec_cl_ctx_hash_lock);
    orv_status_t rc = orv_hash_walk_table_nolock(orv_sec_cl_ctx_hash, orv_sec_cl_context_timed_scan_fn, nullptr, 0);
    orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "sec_cl: failed to clean idle context.  Error ~E\n", rc);
}

/* ---- payload and headers ---- */

orv_status_t orv_sec_compute_payload_len(orv_sec_authn_t *authn, orv_uint32_t, orv_uint32_t data_len,
                                         orv_uint32_t *hdr_mac_len_out, orv_uint32_t *treated_data_len_out,
                                         orv_uint32_t *payload_len_out)
{
    orv_uint32_t mac = 0;
    if (hdr_mac_len_out != nullptr)
        *hdr_mac_len_out = mac;
    if (treated_data_len_out != nullptr)
        *treated_data_len_out = data_len;
    *payload_len_out = authn == nullptr ? data_len : round4(data_len + authn->authn_data_len + mac);
    return ORV_OK;
}

orv_status_t orv_sec_cl_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *,
                                     orv_rpc_native_pkthdr_otw_t *hdr, orv_uint32_t data_len, void *data_buf,
                                     orv_uint32_t *payload_len_out, void **payload_buf_out)
{
    *payload_buf_out = data_buf;
    if (authn == nullptr) {
        put_le32(hdr->b + PKTHDR_AUTHN_LEN, 0);
        put_le32(hdr->b + PKTHDR_SEC_FLAGS, 0);
        put_le64(hdr->b + PKTHDR_SESSION_ID, 0);
        *payload_len_out = data_len;
        return ORV_OK;
    }
    put_le32(hdr->b + PKTHDR_AUTHN_LEN, authn->authn_data_len);
    put_le64(hdr->b + PKTHDR_SESSION_ID, authn->session_id);
    put_le32(hdr->b + PKTHDR_SEC_FLAGS, authn->sec_flags);
    orv_uint32_t len = round4(data_len + authn->authn_data_len);
    if (authn->authn_data_len != 0) {
        /* The argument buffer was sized by orv_sec_compute_payload_len. */
        put_le32(hdr->b + PKTHDR_PAYLOAD_LEN, len);
        auto *p = (orv_uint8_t *)data_buf;
        memcpy(p + data_len, authn->authn_data_buf, authn->authn_data_len);
        memset(p + data_len + authn->authn_data_len, 0, len - data_len - authn->authn_data_len);
    }
    *payload_len_out = len;
    return ORV_OK;
}

orv_status_t orv_sec_cl_unpack_payload(orv_sec_authn_t *, orv_rpc_native_request_t *, orv_rpc_native_replhdr_otw_t *,
                                       orv_uint32_t payload_len, void *payload_buf, orv_uint32_t *data_len_out,
                                       void **data_buf_out)
{
    *data_buf_out = payload_buf;
    *data_len_out = payload_len >= ORV_RPC_NATIVE_HDR_SIZE ? payload_len - (orv_uint32_t)ORV_RPC_NATIVE_HDR_SIZE : 0;
    return ORV_OK;
}

orv_status_t orv_sec_svr_pack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *,
                                      orv_rpc_native_replhdr_otw_t *, orv_uint32_t data_len, void *data_buf,
                                      orv_uint32_t *payload_len_out, void **payload_buf_out)
{
    *payload_buf_out = data_buf;
    *payload_len_out = authn == nullptr ? data_len : round4(data_len + authn->authn_data_len);
    return ORV_OK;
}

orv_status_t orv_sec_svr_unpack_payload(orv_sec_authn_t *authn, orv_rpc_native_request_t *, orv_rpc_native_pkthdr_t *,
                                        orv_uint32_t payload_len, void *payload_buf, orv_uint32_t *data_len_out,
                                        void **data_buf_out)
{
    *data_buf_out = payload_buf;
    *data_len_out = payload_len;
    if (authn != nullptr) {
        orv_uint32_t tail = round4(authn->authn_data_len);
        *data_len_out = payload_len >= tail ? payload_len - tail : 0;
        authn->authn_data_len = 0;
    }
    return ORV_OK;
}

orv_status_t orv_sec_unpack_payload_core(orv_sec_authn_t *authn, orv_bool_t has_authn_data, orv_uint32_t *,
                                         void **, orv_uint32_t, void *, orv_uint32_t payload_len, void *payload_buf,
                                         orv_uint32_t *data_len_out, void **data_buf_out)
{
    *data_buf_out = payload_buf;
    *data_len_out = payload_len;
    if (authn != nullptr && has_authn_data) {
        orv_uint32_t tail = round4(authn->authn_data_len);
        *data_len_out = payload_len >= tail ? payload_len - tail : 0;
    }
    return ORV_OK;
}

orv_status_t orv_sec_marshal_rpc_pkthdr(orv_sec_authn_t *authn, orv_uint32_t payload_len,
                                        orv_rpc_native_pkthdr_otw_t *hdr)
{
    put_le32(hdr->b + PKTHDR_AUTHN_LEN, authn != nullptr ? authn->authn_data_len : 0);
    put_le64(hdr->b + PKTHDR_SESSION_ID, authn != nullptr ? authn->session_id : 0);
    put_le32(hdr->b + PKTHDR_SEC_FLAGS, authn != nullptr ? authn->sec_flags : 0);
    if (authn != nullptr && authn->authn_data_len != 0)
        put_le32(hdr->b + PKTHDR_PAYLOAD_LEN, payload_len);
    return ORV_OK;
}

orv_status_t orv_sec_marshal_rpc_replhdr(orv_sec_authn_t *authn, orv_rpc_native_replhdr_otw_t *hdr)
{
    put_le32(hdr->b + REPLHDR_AUTHN_LEN, 0);
    put_le32(hdr->b + REPLHDR_SEC_FLAGS, authn != nullptr ? authn->sec_flags : 0);
    return ORV_OK;
}

orv_status_t orv_sec_unmarshal_rpc_replhdr(const orv_rpc_native_replhdr_otw_t *hdr, orv_sec_authn_t *authn)
{
    if (authn != nullptr)
        authn->sec_flags = get_le32(hdr->b + REPLHDR_SEC_FLAGS);
    return ORV_OK;
}
