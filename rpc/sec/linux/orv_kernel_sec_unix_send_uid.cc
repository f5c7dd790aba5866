/*
 * NFS_AUTH_SYS send-uid procedures, module build: the kernel client never
 * accepts a peer's Unix-credential context, so both versions answer 49 and
 * keep nothing. The generated server stubs need them all the same.
 */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "rpc/sec/orv_sec_prot.h"

namespace {

void refuse(orv_rpc_request_t *request, const char *fmt)
{
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_IMPLEMENTED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, fmt, rc);
}

} // namespace

void orv_sec_unix_send_uid_rpc_v1_svr(orv_rpc_request_t *request, orv_sec_unix_send_uid_rpc_args_v1_t *,
                                      orv_sec_unix_send_uid_rpc_res_v1_t *)
{
    refuse(request, "sec_rpc: Failed rpc_send_reply in unix_send_uid_rpc_v1_svr: ~E\n");
}

void orv_sec_unix_send_uid_rpc_v2_svr(orv_rpc_request_t *request, orv_sec_unix_send_uid_rpc_args_v2_t *,
                                      orv_sec_unix_send_uid_rpc_res_v2_t *)
{
    refuse(request, "sec_rpc: Failed rpc_send_reply in unix_send_uid_rpc_v2_svr: ~E\n");
}
