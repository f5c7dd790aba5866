/*
 * NFS_AUTH_SYS, server side, what both builds share: the package and the
 * verification of a request under a context. The send-uid procedures that
 * make the context differ by build (orv_sec_unix_send_uid_svr_user.cc,
 * linux/orv_kernel_sec_unix_send_uid.cc).
 */
#include "rpc/sec/orv_sec_prot.h"

#include "common/orv_error.h"

orv_status_t orv_sec_verify_authn_nfs_auth_sys(orv_sec_context_t *ctx, orv_rpc_request_t *request,
                                               orv_sec_authn_t *authn)
{
    return ORV_OK;
}

orv_status_t orv_sec_svr_init_package_nfs_auth_sys(orv_sec_package_t *package)
{
    return ORV_OK;
}

void orv_sec_svr_destroy_package_nfs_auth_sys(orv_sec_package_t *package) {}
