/* Manager ids and addresses (see the header). */
#include "common/orv_mgr_types_c.h"

#include <string.h>

#include "common/orv_log.h"

namespace {

constexpr orv_mgr_id_t ORV_MGR_ID_UNIQ_HIGH = 0x00FFFFFF00000000ull;

} // namespace

void orv_mgr_id_from_ipv4(orv_mgr_type_t type, orv_net_addr_bytes_ipv4_t address, orv_mgr_id_t *mgr_id)
{
    *mgr_id = orv_mgr_id_make(type, orv_net_swap32(address));
}

orv_status_t orv_mgr_id_to_ipv4(const orv_mgr_id_t *mgr_id, orv_net_addr_bytes_ipv4_t *address)
{
    orv_mgr_type_t type = orv_mgr_id_type(*mgr_id);
    if (type != ORV_MGR_TYPE_CLIENT && type != ORV_MGR_TYPE_GW_IP) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: orv_mgr_id_to_ipv4: bad mgr_id type ~M ~S\n", mgr_id, 0u);
        *address = 0;
        return ORV_E_MGR_INVALID_TYPE;
    }
    if ((*mgr_id & ORV_MGR_ID_UNIQ_HIGH) != 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: orv_mgr_id_to_ipv4: bad mgr_id uniq ~M ~S\n", mgr_id, 0u);
        *address = 0;
        return ORV_E_MGR_INVALID_UNIQ;
    }
    *address = orv_net_swap32((orv_uint32_t)*mgr_id);
    return ORV_OK;
}

orv_status_t orv_mgr_id_from_net_addr(orv_mgr_type_t type, const orv_net_addr_t *net_addr, orv_mgr_id_t *mgr_id)
{
    *mgr_id = 0;
    switch (net_addr->type) {
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_mgr_id_from_ipv4(type, net_addr->u.ipv4.addr, mgr_id);
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: orv_mgr_id_from_net_addr: IPv6 not yet implemented ~u ~S\n",
                net_addr->type, 0u);
        return ORV_E_SOCK_UNKNOWN_ADDRESSING;
    default:
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: orv_mgr_id_from_net_addr: bad addr type ~u ~S\n",
                net_addr->type, 0u);
        return ORV_E_SOCK_UNKNOWN_ADDRESSING;
    }
}

orv_status_t orv_mgr_id_to_net_addr(const orv_mgr_id_t *mgr_id, orv_uint16_t port, orv_net_addr_t *net_addr)
{
    memset(net_addr, 0, sizeof(*net_addr));
    net_addr->type = ORV_NET_ADDR_TYPE_IPV4;
    orv_status_t st = orv_mgr_id_to_ipv4(mgr_id, &net_addr->u.ipv4.addr);
    if (st == ORV_OK)
        net_addr->u.ipv4.port = orv_net_swap16(port);
    return st;
}

orv_bool_t orv_mgr_type_runs_with_realm_offline(orv_mgr_type_t type)
{
    switch (type) {
    case ORV_MGR_TYPE_SM:
    case ORV_MGR_TYPE_RECON_WORKER:
    case ORV_MGR_TYPE_FM:
    case ORV_MGR_TYPE_PM:
    case ORV_MGR_TYPE_NFS:
    case ORV_MGR_TYPE_CIFS:
    case ORV_MGR_TYPE_LM:
    case ORV_MGR_TYPE_CIFSM:
    case ORV_MGR_TYPE_GW_IP:
    case ORV_MGR_TYPE_NFSV4: return ORV_FALSE;
    default: return ORV_TRUE;
    }
}
