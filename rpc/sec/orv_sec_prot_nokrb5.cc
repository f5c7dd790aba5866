/*
 * NOKRB5: the protocol of managers, storage nodes and field tools. The
 * client sends its caller identity (any type) and, for a user, its groups;
 * the server records the caller as given, so it accepts the protocol only
 * from the peers the security layer permits for it. The operation exists
 * in versions 2 and 1, negotiated as for the UNIX uid.
 */
#include "rpc/sec/orv_sec_prot.h"
#include "rpc/sec/orv_sec_prot_versions.h"

orv_uint32_t send_caller_rpc__version_in_use = 2;

namespace {

/* Users (UNIX uid, user SID, system uid) carry their groups. */
orv_bool_t is_user(const orv_identity_t *id)
{
    return id->type >= ORV_IDENTITY_TYPE_UID && id->type <= ORV_IDENTITY_TYPE_ORV_UID;
}

struct send_caller {
    static inline orv_uint32_t *const version = &send_caller_rpc__version_in_use;
    static inline const char *const opname = "nokrb5_send_caller_rpc_v1";

    static orv_bool_t with_groups(const orv_identity_t *id) { return is_user(id); }

    static orv_sec_prot_parts_t args(orv_sec_internal_op_t *op, orv_uint32_t v)
    {
        if (v == 2) {
            orv_sec_internal_op_nokrb5_v2_t *o = &op->u.nokrb5_v2;
            return {&o->in_args.caller, &o->in_args.groups, &o->out_args.status, &o->out_args.session_id};
        }
        orv_sec_internal_op_nokrb5_v1_t *o = &op->u.nokrb5_v1;
        return {&o->in_args.caller, &o->in_args.groups, &o->out_args.status, &o->out_args.session_id};
    }

    static orv_status_t send(orv_sec_internal_op_t *op, orv_uint32_t v, orv_bool_t async)
    {
        orv_timespec_t *timeout = orv_sec_prot_op_timeout(op->req_p);
        if (v == 2)
            return orv_sec_nokrb5_send_caller_rpc_v2_stub_core(
                op->binding_p, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                async ? orv_sec_nokrb5_send_caller_v2_cb : nullptr, op, op->req_p, &op->u.nokrb5_v2.in_args,
                &op->u.nokrb5_v2.out_args, nullptr);
        return orv_sec_nokrb5_send_caller_rpc_v1_stub_core(
            op->binding_p, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr,
            async ? orv_sec_nokrb5_send_caller_v1_cb : nullptr, op, op->req_p, &op->u.nokrb5_v1.in_args,
            &op->u.nokrb5_v1.out_args, nullptr);
    }
};

using nokrb5_versions = orv_sec_prot_versions<send_caller>;

void serve(orv_rpc_request_t *request, const orv_identity_t *caller, const orv_user_groups_t *groups,
           orv_uint32_t *status, orv_uint64_t *session_id)
{
    orv_status_t outcome = orv_sec_prot_svr_check(request, ORV_SEC_PROT_NOKRB5);
    if (outcome == ORV_OK)
        outcome = orv_sec_prot_svr_accept(request, ORV_SEC_PROT_NOKRB5, caller, is_user(caller) ? groups : nullptr,
                                          session_id);
    orv_sec_prot_svr_reply(request, outcome, status, "nokrb5_send_caller", ORV_TRUE);
}

}  // namespace

orv_status_t orv_sec_initiate_context_nokrb5(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                             orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                             orv_rpc_request_t *request, orv_sec_context_t *ctx)
{
    return nokrb5_versions::initiate(binding, creds, request, ctx);
}

orv_status_t orv_sec_get_authn_nokrb5(orv_sec_context_t *ctx, orv_identity_t *target_id, orv_sec_creds_t *creds,
                                      orv_sec_flags_t sec_flags, orv_sec_authn_t *authn)
{
    return orv_sec_prot_get_authn(ctx, authn);
}

orv_status_t orv_sec_nokrb5_send_caller_v1_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                                orv_sec_nokrb5_send_caller_rpc_res_v1_t *res)
{
    if (rc == ORV_OK && res != nullptr && res != &op->u.nokrb5_v1.out_args)
        op->u.nokrb5_v1.out_args = *res;
    return nokrb5_versions::post(rc, op, 1);
}

orv_status_t orv_sec_nokrb5_send_caller_v2_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                                orv_sec_nokrb5_send_caller_rpc_res_v2_t *res)
{
    if (rc == ORV_OK && res != nullptr && res != &op->u.nokrb5_v2.out_args)
        op->u.nokrb5_v2.out_args = *res;
    return nokrb5_versions::post(rc, op, 2);
}

void orv_sec_nokrb5_send_caller_v1_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                      orv_sec_nokrb5_send_caller_rpc_res_v1_t *res)
{
    if (status == ORV_OK && res != nullptr)
        ((orv_sec_internal_op_t *)op)->u.nokrb5_v1.out_args = *res;
    nokrb5_versions::callback(binding, status, op, request, 1);
}

void orv_sec_nokrb5_send_caller_v2_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                      orv_sec_nokrb5_send_caller_rpc_res_v2_t *res)
{
    if (status == ORV_OK && res != nullptr)
        ((orv_sec_internal_op_t *)op)->u.nokrb5_v2.out_args = *res;
    nokrb5_versions::callback(binding, status, op, request, 2);
}

void orv_sec_nokrb5_send_caller_rpc_v1_svr(orv_rpc_request_t *request,
                                           orv_sec_nokrb5_send_caller_rpc_args_v1_t *in_args,
                                           orv_sec_nokrb5_send_caller_rpc_res_v1_t *out_res)
{
    serve(request, &in_args->caller, &in_args->groups, &out_res->status, &out_res->session_id);
}

void orv_sec_nokrb5_send_caller_rpc_v2_svr(orv_rpc_request_t *request,
                                           orv_sec_nokrb5_send_caller_rpc_args_v2_t *in_args,
                                           orv_sec_nokrb5_send_caller_rpc_res_v2_t *out_res)
{
    serve(request, &in_args->caller, &in_args->groups, &out_res->status, &out_res->session_id);
}
