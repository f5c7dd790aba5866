/*
 * What the security protocols share: their operation records, the copy of
 * the groups an operation sends, the end of a client operation, the
 * completion of an asynchronous one, and on the server the acceptance of a
 * caller into a new server context and the answer to the operation.
 *
 * Invariant: a server context is created locked and INITIALIZING and left
 * OK (caller accepted) or INVALID (its groups could not be kept) before it
 * is released; the answer is sent only after the release, since sending
 * takes the RPC lock.
 */
#include "rpc/sec/orv_sec_prot.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/sec/orv_sec_init.h"

orv_sec_internal_op_t *orv_sec_prot_op_get(orv_sec_context_t *ctx, orv_sec_creds_t *creds,
                                           orv_rpc_binding_t *binding, orv_rpc_request_t *request)
{
    if (orv_sec_internal_op_fl == nullptr)
        return nullptr;
    auto *op = (orv_sec_internal_op_t *)orv_freelist_get(orv_sec_internal_op_fl);
    if (op == nullptr)
        return nullptr;
    memset(op, 0, sizeof(*op));
    op->ctx_p = ctx;
    op->creds_p = creds;
    op->binding_p = binding;
    op->req_p = request;
    return op;
}

void orv_sec_prot_op_put(orv_sec_internal_op_t *op)
{
    orv_freelist_put(orv_sec_internal_op_fl, op);
}

orv_timespec_t *orv_sec_prot_op_timeout(orv_rpc_request_t *request)
{
    return request != nullptr && request->authn_p != nullptr ? request->authn_p->timeout_p : nullptr;
}

orv_uint32_t orv_sec_prot_version_get(const orv_uint32_t *version)
{
    orv_spinlock_lock(&orv_sec_rpc_downgrade_lock);
    orv_uint32_t v = *version;
    orv_spinlock_unlock(&orv_sec_rpc_downgrade_lock);
    return v;
}

void orv_sec_prot_version_downgrade(orv_uint32_t *version)
{
    orv_spinlock_lock(&orv_sec_rpc_downgrade_lock);
    *version = 1;
    orv_spinlock_unlock(&orv_sec_rpc_downgrade_lock);
}

orv_status_t orv_sec_prot_get_authn(orv_sec_context_t *ctx, orv_sec_authn_t *authn)
{
    authn->session_id = ctx->session_id;
    return ORV_OK;
}

orv_status_t orv_sec_prot_copy_groups(const orv_sec_creds_t *creds, orv_bool_t with_groups,
                                      orv_user_groups_t *groups)
{
    memset(groups, 0, sizeof(*groups));
    if (!with_groups || creds->user_groups.type == 0)
        return ORV_OK;
    orv_status_t rc = orv_user_groups_t_dup_simple(&creds->user_groups, groups);
    if (rc != ORV_OK)
        memset(groups, 0, sizeof(*groups));
    return rc;
}

void orv_sec_prot_free_groups(orv_user_groups_t *groups)
{
    if (groups->type != 0)
        orv_user_groups_t_free(groups);
    memset(groups, 0, sizeof(*groups));
}

orv_status_t orv_sec_prot_finish(orv_status_t outcome, orv_sec_internal_op_t *op, orv_user_groups_t *groups,
                                 const char *opname)
{
    if (outcome != ORV_OK && orv_sec_debug)
        orv_log(ORV_LOG_DEBUG, 0, "sec: failed %s. rc ~E. caller ~i\n", opname, outcome, &op->ctx_p->identity);
    if (groups != nullptr)
        orv_sec_prot_free_groups(groups);
    orv_sec_prot_op_put(op);
    return outcome;
}

void orv_sec_prot_complete_async(orv_status_t outcome, orv_sec_context_t *ctx, orv_rpc_request_t *request)
{
    orv_mutex_lock(&ctx->mutex);
    orv_sec_cl_get_context_cb(ORV_TRUE, outcome, request, ctx);
}

void orv_sec_prot_svr_reply(orv_rpc_request_t *request, orv_status_t outcome, orv_uint32_t *res_status,
                            const char *opname, orv_bool_t to_terminal)
{
    *res_status = outcome;
    orv_status_t rc = orv_rpc_send_reply(request, outcome);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, to_terminal ? ORV_LOG_PRINT : 0, "sec_rpc: Failed rpc_send_reply in %s: ~E\n", opname,
                rc);
}

orv_status_t orv_sec_prot_svr_check(orv_rpc_request_t *request, orv_sec_prot_t prot)
{
    if (!orv_sec_protocols[prot].svr_supported)
        return ORV_SEC_E_UNSUPPORTED_PROT;
    if (!orv_sec_svr_peer_restricted(prot))
        return ORV_OK;
    orv_net_addr_t peer;
    orv_status_t rc = orv_rpc_svr_request_get_peeraddr(request, &peer);
    return rc != ORV_OK ? rc : orv_sec_svr_peer_permitted(prot, &peer);
}

orv_status_t orv_sec_prot_svr_accept(orv_rpc_request_t *request, orv_sec_prot_t prot, const orv_identity_t *caller,
                                     const orv_user_groups_t *groups, orv_uint64_t *session_id)
{
    /* Sessions belong to the connection that established them. */
    orv_sec_context_t *ctx = nullptr;
    orv_status_t rc = orv_sec_svr_get_context(orv_sec_svr_request_conn_addr(request), 0, ORV_SEC_CONTEXT_NEW, &ctx);
    if (rc != ORV_OK)
        return rc;
    ctx->identity = *caller;
    if (groups != nullptr && groups->type != 0) {
        rc = orv_user_groups_t_dup_simple(groups, &ctx->user_groups);
        if (rc != ORV_OK) {
            memset(&ctx->user_groups, 0, sizeof(ctx->user_groups));
            ctx->state = ORV_SEC_CONTEXT_INVALID;
            orv_sec_svr_release_context(ctx);
            return rc;
        }
    }
    ctx->package_p = &orv_sec_protocols[prot];
    ctx->sec_level = orv_sec_module_sec_level;
    ctx->state = ORV_SEC_CONTEXT_OK;
    *session_id = ctx->session_id;
    orv_sec_svr_release_context(ctx);
    return ORV_OK;
}
