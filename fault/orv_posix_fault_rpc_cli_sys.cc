/* The fault client's user-space platform side: the storage devices' base
 * port comes from ORV_OSD_RPC_BASE_PORT when it is set (a number up to
 * 65535). */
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
    /* Read wider than a port: the scanner's ~hu keeps only the low 16
     * bits, so 70000 would come back as 4464. */
    orv_uint64_t value = 0;
    rc = orv_sscanf(text, (orv_uint32_t)strlen(text), "~lu", &value);
    if (rc == ORV_OK && value > 0xFFFF)
        rc = ORV_E_OVERFLOW;
    if (rc != ORV_OK) {
        orv_printf("Couldn't convert env_var %s to uint16: ~E\n", text, rc);
        return rc;
    }
    *port = (orv_uint16_t)value;
    return ORV_OK;
}
