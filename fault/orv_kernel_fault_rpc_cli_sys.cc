/* The fault client's module side: the fixed base port, and the kernel
 * hooks that the module's start does not call (nothing there starts the
 * fault client, so its remote calls answer 2). */
#include "common/orv_error.h"
#include "fault/orv_fault_rpc_cli.h"

orv_status_t orv_fault_rpc_cli_sys_base_port(orv_uint16_t *port)
{
    *port = ORV_FAULT_OSD_RPC_BASE_PORT_DEFAULT;
    return ORV_OK;
}

orv_status_t orv_kernel_fault_init(void) { return ORV_OK; }
void orv_kernel_fault_shutdown(void) {}
