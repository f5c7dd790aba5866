/*
 * NFS_AUTH_SYS send-uid procedures, user build: a client's UNIX user id and
 * groups become a server context. The identity is the client's own claim,
 * so the protocol is served only to the peers the security layer permits
 * for it, and only for a UNIX user id.
 */
#include "common/orv_error.h"
#include "rpc/sec/orv_sec_prot.h"

namespace {

void serve(orv_rpc_request_t *request, const orv_identity_t *user, const orv_user_groups_t *groups,
           orv_uint32_t *status, orv_uint64_t *session_id)
{
    orv_status_t outcome = orv_sec_prot_svr_check(request, ORV_SEC_PROT_NFS_AUTH_SYS);
    if (outcome == ORV_OK && user->type != ORV_IDENTITY_TYPE_UID)
        outcome = ORV_SEC_E_IDENTITY_CHECK;
    if (outcome == ORV_OK)
        outcome = orv_sec_prot_svr_accept(request, ORV_SEC_PROT_NFS_AUTH_SYS, user, groups, session_id);
    orv_sec_prot_svr_reply(request, outcome, status, "unix_send_uid", ORV_FALSE);
}

}  // namespace

void orv_sec_unix_send_uid_rpc_v1_svr(orv_rpc_request_t *request, orv_sec_unix_send_uid_rpc_args_v1_t *in_args,
                                      orv_sec_unix_send_uid_rpc_res_v1_t *out_res)
{
    serve(request, &in_args->user, &in_args->groups, &out_res->status, &out_res->session_id);
}

void orv_sec_unix_send_uid_rpc_v2_svr(orv_rpc_request_t *request, orv_sec_unix_send_uid_rpc_args_v2_t *in_args,
                                      orv_sec_unix_send_uid_rpc_res_v2_t *out_res)
{
    serve(request, &in_args->user, &in_args->groups, &out_res->status, &out_res->session_id);
}

