/*
 * The loopback and wildcard tests and setters of the platform's network
 * part: the same in both builds (addresses are kept in network order, so
 * 127.0.0.1 is the bytes 127, 0, 0, 1 whatever the host's order).
 */
#include <string.h>

#include "net/orv_net_sys.h"

namespace {
constexpr orv_uint8_t ORV_NET_IPV6_ANY[16] = {};
constexpr orv_uint8_t ORV_NET_IPV6_LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr orv_uint8_t ORV_NET_IPV4_LOOPBACK[4] = {127, 0, 0, 1};

/* Type 2: the given IPv6 bytes; any other: the given IPv4 bytes, type 1,
 * the port kept when the address was IPv4 already. */
void orv_net_sys_set_addr(orv_net_addr_t *net_addr, orv_net_addr_type_t type, const orv_uint8_t *v6,
                          const orv_uint8_t *v4)
{
    if (type == ORV_NET_ADDR_TYPE_IPV6) {
        memcpy(net_addr->u.ipv6.addr.addr, v6, 16);
        return;
    }
    orv_net_port_t port = net_addr->type == ORV_NET_ADDR_TYPE_IPV4 ? net_addr->u.ipv4.port : 0;
    net_addr->type = ORV_NET_ADDR_TYPE_IPV4;
    memcpy(&net_addr->u.ipv4.addr, v4, 4);
    net_addr->u.ipv4.port = port;
}
} // namespace

orv_bool_t orv_sys_net_is_loopback_addr(const orv_net_addr_t *addr)
{
    if (addr == nullptr)
        return ORV_FALSE;
    if (addr->type == ORV_NET_ADDR_TYPE_IPV4)
        return ((const orv_uint8_t *)&addr->u.ipv4.addr)[0] == 127;
    if (addr->type == ORV_NET_ADDR_TYPE_IPV6)
        return memcmp(addr->u.ipv6.addr.addr, ORV_NET_IPV6_LOOPBACK, 16) == 0;
    return ORV_FALSE;
}

orv_bool_t orv_sys_net_is_wildcard_addr(const orv_net_addr_t *addr)
{
    if (addr->type == ORV_NET_ADDR_TYPE_IPV4)
        return addr->u.ipv4.addr == 0;
    if (addr->type == ORV_NET_ADDR_TYPE_IPV6)
        return memcmp(addr->u.ipv6.addr.addr, ORV_NET_IPV6_ANY, 16) == 0;
    return ORV_FALSE;
}

void orv_sys_net_set_wildcard_addr(orv_net_addr_t *net_addr, orv_net_addr_type_t type)
{
    static constexpr orv_uint8_t any4[4] = {};
    orv_net_sys_set_addr(net_addr, type, ORV_NET_IPV6_ANY, any4);
}

void orv_sys_net_set_loopback_addr(orv_net_addr_t *net_addr, orv_net_addr_type_t type)
{
    orv_net_sys_set_addr(net_addr, type, ORV_NET_IPV6_LOOPBACK, ORV_NET_IPV4_LOOPBACK);
}
