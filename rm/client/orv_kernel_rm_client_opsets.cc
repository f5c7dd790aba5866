/*
 * The module's realm-manager client speaks set 0 alone: no management set
 * joins the bind cache, and set 0's call table holds the fourteen versions
 * the module calls, realm_get_root v1 at pair 0 (the user build puts the
 * three configuration-database versions first).
 */
#include <cstddef>

#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_ops_rpc.h"

static_assert(offsetof(orv_rpc_opset_rm_call_table_t, orv_rm_realm_get_root_rpc_v1) == 0,
              "the module's set 0 table starts with realm_get_root v1");
static_assert(offsetof(orv_rpc_opset_rm_call_table_t, orv_rm_realm_clientmode_get_rpc_v1) == 13 * 2 * sizeof(void *),
              "the module's set 0 table ends with realm_clientmode_get v1");
static_assert(offsetof(orv_rpc_opset_rm_call_table_t, dummy) == 14 * 2 * sizeof(void *),
              "the module's set 0 table holds fourteen pairs");

orv_status_t orv_rm_client_sys_register_opsets(orv_shutdown_list_t *) { return ORV_OK; }
