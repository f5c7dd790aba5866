/* The fault client's user-space platform side: the storage devices' base
 * port comes from ORV_OSD_RPC_BASE_PORT when it is set. */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "fault/orv_fault_rpc_cli.h"

orv_status_t orv_fault_rpc_cli_sys_base_port(orv_uint16_t *port)
{
    const char *text = nullptr;
    orv_status_t rc = orv_getenv("ORV_OSD_RPC_BASE_PORT", &text);
    if (rc == ORV_E_LOOKUP_NOTHING) {
        *port = ORV_FAULT_OSD_RPC_BASE_PORT_DEFAULT;
        return ORV_OK;
    }
    if (rc != ORV_OK) {
        orv_printf("Couldn't get OSD_RPC_BASE_PORT env var: ~E\n", rc);
        return rc;
    }
    orv_uint16_t value = 0;
    if ((rc = orv_sscanf(text, (orv_uint32_t)strlen(text), "~hu", &value)) != ORV_OK) {
        orv_printf("Couldn't convert env_var %s to uint16: ~E\n", text, rc);
        return rc;
    }
    *port = value;
    return ORV_OK;
}
