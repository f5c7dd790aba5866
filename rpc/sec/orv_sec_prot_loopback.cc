/*
 * LOOPBACK: the protocol of callers on the same machine. The client sends
 * its identity; the server accepts it only from a loopback address and
 * checks the peer of every later request of the session again.
 */
#include "rpc/sec/orv_sec_prot.h"

#include "common/orv_error.h"
#include "net/orv_net_sys.h"
#include "rpc/api/orv_rpc_api.h"

namespace {

constexpr const char *OPNAME = "loopback_send_identity_rpc_v1";

/* 0 when the served request comes from a loopback address. */
orv_status_t check_loopback_peer(orv_rpc_request_t *request)
{
    orv_net_addr_t peer;
    orv_status_t rc = orv_rpc_svr_request_get_peeraddr(request, &peer);
    if (rc != ORV_OK)
        return rc;
    return orv_sys_net_is_loopback_addr(&peer) ? ORV_OK : ORV_SEC_E_CANNOT_AUTHENTICATE;
}

}  // namespace

orv_status_t orv_sec_initiate_context_loopback(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                               orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                               orv_rpc_request_t *request, orv_sec_context_t *ctx)
{
    orv_sec_internal_op_t *op = orv_sec_prot_op_get(ctx, creds, binding, request);
    if (op == nullptr)
        return ORV_E_NOMEM;
    op->u.loopback.in_args.caller = creds->identity;
    orv_sec_internal_op_loopback_t *lb = &op->u.loopback;
    orv_status_t rc = orv_sec_loopback_send_identity_rpc_v1_stub_core(
        binding, orv_sec_prot_op_timeout(request), 0, 0, 0, nullptr, nullptr, 0, nullptr,
        request->rpc_cb != nullptr ? orv_sec_loopback_send_identity_cb : nullptr, op, request, &lb->in_args,
        &lb->out_args, nullptr);
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    return orv_sec_loopback_send_identity_post(rc, op, &lb->out_args);
}

orv_status_t orv_sec_get_authn_loopback(orv_sec_context_t *ctx, orv_identity_t *target_id, orv_sec_creds_t *creds,
                                        orv_sec_flags_t sec_flags, orv_sec_authn_t *authn)
{
    return orv_sec_prot_get_authn(ctx, authn);
}

orv_status_t orv_sec_loopback_send_identity_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                                 orv_sec_loopback_send_identity_rpc_res_v1_t *res)
{
    orv_status_t outcome = rc == ORV_OK ? (orv_status_t)res->status : rc;
    if (outcome == ORV_OK)
        op->ctx_p->session_id = res->session_id;
    return orv_sec_prot_finish(outcome, op, nullptr, OPNAME);
}

void orv_sec_loopback_send_identity_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op_v, void *request,
                                       orv_sec_loopback_send_identity_rpc_res_v1_t *res)
{
    auto *op = (orv_sec_internal_op_t *)op_v;
    orv_sec_context_t *ctx = op->ctx_p;
    orv_status_t outcome = orv_sec_loopback_send_identity_post(status, op, res);
    orv_sec_prot_complete_async(outcome, ctx, (orv_rpc_request_t *)request);
}

void orv_sec_loopback_send_identity_rpc_v1_svr(orv_rpc_request_t *request,
                                               orv_sec_loopback_send_identity_rpc_args_v1_t *in_args,
                                               orv_sec_loopback_send_identity_rpc_res_v1_t *out_res)
{
    orv_status_t outcome = ORV_OK;
    if (!orv_sec_protocols[ORV_SEC_PROT_LOOPBACK].svr_supported)
        outcome = ORV_SEC_E_UNSUPPORTED_PROT;
    else
        outcome = check_loopback_peer(request);
    if (outcome == ORV_OK)
        outcome = orv_sec_prot_svr_accept(request, ORV_SEC_PROT_LOOPBACK, &in_args->caller, nullptr,
                                          &out_res->session_id);
    orv_sec_prot_svr_reply(request, outcome, &out_res->status, "loopback_send_identity", ORV_TRUE);
}

orv_status_t orv_sec_verify_authn_loopback(orv_sec_context_t *ctx, orv_rpc_request_t *request,
                                           orv_sec_authn_t *authn)
{
    return check_loopback_peer(request);
}
