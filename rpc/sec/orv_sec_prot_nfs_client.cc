/*
 * NFS_AUTH_SYS, client side: the protocol of ordinary clients. The client
 * sends its UNIX user id and groups, as an NFS client does with AUTH_SYS,
 * in version 2 of the operation, or in version 1 once a server has shown
 * it does not know version 2.
 */
#include "rpc/sec/orv_sec_prot.h"
#include "rpc/sec/orv_sec_prot_versions.h"

orv_uint32_t unix_send_uid_rpc__version_in_use = 2;

namespace {

struct unix_uid {
    static inline orv_uint32_t *const version = &unix_send_uid_rpc__version_in_use;
    static inline const char *const opname = "unix_send_uid_rpc_v1";

    static orv_bool_t with_groups(const orv_identity_t *) { return ORV_TRUE; }

    static orv_sec_prot_parts_t args(orv_sec_internal_op_t *op, orv_uint32_t v)
    {
        if (v == 2) {
            orv_sec_internal_op_nfs_v2_t *o = &op->u.nfs_v2;
            return {&o->in_args.user, &o->in_args.groups, &o->out_args.status, &o->out_args.session_id};
        }
        orv_sec_internal_op_nfs_v1_t *o = &op->u.nfs_v1;
        return {&o->in_args.user, &o->in_args.groups, &o->out_args.status, &o->out_args.session_id};
    }

    static orv_status_t send(orv_sec_internal_op_t *op, orv_uint32_t v, orv_bool_t async)
    {
        orv_timespec_t *timeout = orv_sec_prot_op_timeout(op->req_p);
        if (v == 2)
            return orv_sec_unix_send_uid_rpc_v2_stub_core(
                op->binding_p, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                async ? orv_sec_unix_send_uid_v2_cb : nullptr, op, op->req_p, &op->u.nfs_v2.in_args,
                &op->u.nfs_v2.out_args, nullptr);
        return orv_sec_unix_send_uid_rpc_v1_stub_core(op->binding_p, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                      async ? orv_sec_unix_send_uid_v1_cb : nullptr, op, op->req_p,
                                                      &op->u.nfs_v1.in_args, &op->u.nfs_v1.out_args, nullptr);
    }
};

using versions = orv_sec_prot_versions<unix_uid>;

}  // namespace

orv_status_t orv_sec_initiate_context_nfs_auth_sys(orv_rpc_binding_t *binding, orv_identity_t *target_id,
                                                   orv_sec_creds_t *creds, orv_timespec_t *timeout,
                                                   orv_rpc_request_t *request, orv_sec_context_t *ctx)
{
    return versions::initiate(binding, creds, request, ctx);
}

orv_status_t orv_sec_get_authn_nfs_auth_sys(orv_sec_context_t *ctx, orv_identity_t *target_id,
                                            orv_sec_creds_t *creds, orv_sec_flags_t sec_flags,
                                            orv_sec_authn_t *authn)
{
    return orv_sec_prot_get_authn(ctx, authn);
}

orv_status_t orv_sec_unix_send_uid_v1_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                           orv_sec_unix_send_uid_rpc_res_v1_t *res)
{
    if (rc == ORV_OK && res != nullptr && res != &op->u.nfs_v1.out_args)
        op->u.nfs_v1.out_args = *res;
    return versions::post(rc, op, 1);
}

orv_status_t orv_sec_unix_send_uid_v2_post(orv_status_t rc, orv_sec_internal_op_t *op,
                                           orv_sec_unix_send_uid_rpc_res_v2_t *res)
{
    if (rc == ORV_OK && res != nullptr && res != &op->u.nfs_v2.out_args)
        op->u.nfs_v2.out_args = *res;
    return versions::post(rc, op, 2);
}

void orv_sec_unix_send_uid_v1_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                 orv_sec_unix_send_uid_rpc_res_v1_t *res)
{
    if (status == ORV_OK && res != nullptr)
        ((orv_sec_internal_op_t *)op)->u.nfs_v1.out_args = *res;
    versions::callback(binding, status, op, request, 1);
}

void orv_sec_unix_send_uid_v2_cb(orv_rpc_binding_t *binding, orv_status_t status, void *op, void *request,
                                 orv_sec_unix_send_uid_rpc_res_v2_t *res)
{
    if (status == ORV_OK && res != nullptr)
        ((orv_sec_internal_op_t *)op)->u.nfs_v2.out_args = *res;
    versions::callback(binding, status, op, request, 2);
}
