/*
 * The user-space client's realm-management operation set (11): its
 * registration procedure joins the bind cache's for realm managers right
 * after set 0's, so every realm-manager binding carries it from its first
 * use; the shutdown list takes it off again.
 */
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_mgr_ops_rpc.h"

namespace {

void deregister_rm_mgr_proc(void *)
{
    orv_status_t rc =
        orv_rm_client_deregister_registration_proc(ORV_MGR_KIND_RM, orv_rpc_opset_rm_mgr_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "rm_client: could not deregister rm_mgr RPC registration proc: ~E\n", rc);
}

} // namespace

orv_status_t orv_rm_client_sys_register_opsets(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_rm_client_set_registration_proc(ORV_MGR_KIND_RM, orv_rpc_opset_rm_mgr_registration);
    if (rc != ORV_OK)
        return rc;
    return orv_shutdown_proc(sl, nullptr, deregister_rm_mgr_proc, nullptr);
}
