/*
 * Conversions between the current and the old (version 1) address forms.
 */
#include "net/orv_net_addr_offrev.h"

#include <string.h>

#include "common/orv_error.h"

// Translates address, subnet and interface configuration records field by field, in both
// directions. The element converters carry the address arms; the plain address forms wrap them,
// and the configuration forms chain a subnet and an address conversion. The type is written only
// after an arm has converted, so a rejected source leaves that record's destination all zero.
// Because the destination is cleared before the source is read, the two must not overlap. Address
// and port words are copied as stored; only the netmask changes byte order.
orv_status_t orv_net_addr_v2_t_to_elem_v1_t(const orv_net_addr_v2_t *src, orv_net_addr_elem_v1_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    memset(dst, 0, sizeof(*dst));
    switch (src->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        dst->real_addr.invalid = src->u.invalid;
        break;
    case ORV_NET_ADDR_TYPE_IPV4:
        dst->real_addr.ipv4.ipaddr = src->u.ipv4.addr;
        dst->real_addr.ipv4.ipport = src->u.ipv4.port;
        break;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
    dst->type = src->type;
    return ORV_OK;
}

orv_status_t orv_net_addr_elem_v1_t_to_addr_v2_t(const orv_net_addr_elem_v1_t *src, orv_net_addr_v2_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    memset(dst, 0, sizeof(*dst));
    switch (src->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        dst->u.invalid = src->real_addr.invalid;
        break;
    case ORV_NET_ADDR_TYPE_IPV4:
        dst->u.ipv4.addr = src->real_addr.ipv4.ipaddr;
        dst->u.ipv4.port = src->real_addr.ipv4.ipport;
        break;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
    dst->type = src->type;
    return ORV_OK;
}

orv_status_t orv_net_addr_v2_t_to_v1_t(const orv_net_addr_v2_t *src, orv_net_addr_v1_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    // Clears the whole record, as the element converter clears only the addr part.
    memset(dst, 0, sizeof(*dst));
    return orv_net_addr_v2_t_to_elem_v1_t(src, &dst->addr);
}

orv_status_t orv_net_addr_v1_t_to_v2_t(const orv_net_addr_v1_t *src, orv_net_addr_v2_t *dst)
{
    // Only src is tested here, because its member's address is taken below; the element converter
    // tests dst.
    if (src == nullptr)
        return ORV_E_INVAL;
    return orv_net_addr_elem_v1_t_to_addr_v2_t(&src->addr, dst);
}

// Counts the trailing zero bits by halving a window. For 0xFFFFFF00 the low 16 bits are not zero,
// the low 8 are, so pos becomes 8; windows 4, 2 and 1 find a set bit, and the result is 32 - 8 =
// 24.
orv_uint32_t orv_net_subnet_ipv4_v1_bitmask_to_prefix(orv_uint32_t mask_host_order)
{
    // Zero has no set bit to find: the loop would stop at pos 31 and give 1.
    if (mask_host_order == 0)
        return 0;
    orv_uint32_t pos = 0;
    for (orv_uint32_t window = 16; window != 0; window /= 2) {
        if ((mask_host_order & ((1u << window) - 1)) == 0) {
            mask_host_order >>= window;
            pos += window;
        }
    }
    return 32 - pos;
}

orv_status_t orv_net_subnet_v2_t_to_v1_t(const orv_net_subnet_v2_t *src, orv_net_subnet_v1_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    memset(dst, 0, sizeof(*dst));
    switch (src->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        dst->real_subnet.invalid = src->u.invalid;
        break;
    case ORV_NET_ADDR_TYPE_IPV4: {
        orv_uint32_t length = src->u.ipv4.length;
        // Shifting a 32-bit value by 32 is undefined, so length 0 is taken apart. Length 20 gives
        // ~0u << 12 = 0xFFFFF000; lengths above 32 count as 32, so 40 comes back as 32.
        orv_uint32_t mask = length == 0 ? 0 : length >= 32 ? ~0u : ~0u << (32 - length);
        dst->real_subnet.ipv4.ipaddr = src->u.ipv4.addr;
        dst->real_subnet.ipv4.netmask = orv_net_swap32(mask);
        break;
    }
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
    dst->type = src->type;
    return ORV_OK;
}

orv_status_t orv_net_subnet_v1_t_to_v2_t(const orv_net_subnet_v1_t *src, orv_net_subnet_v2_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    memset(dst, 0, sizeof(*dst));
    switch (src->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        dst->u.invalid = src->real_subnet.invalid;
        break;
    case ORV_NET_ADDR_TYPE_IPV4:
        dst->u.ipv4.addr = src->real_subnet.ipv4.ipaddr;
        dst->u.ipv4.length = (orv_net_prefix_length_t)orv_net_subnet_ipv4_v1_bitmask_to_prefix(
            orv_net_swap32(src->real_subnet.ipv4.netmask));
        break;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
    dst->type = src->type;
    return ORV_OK;
}

orv_status_t orv_net_addr_config_v2_t_to_v1_t(const orv_net_addr_config_v2_t *src, orv_net_addr_config_v1_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    memset(dst, 0, sizeof(*dst));
    dst->ifc = src->ifc;
    // A failure here leaves ifc written and the address still zero.
    orv_status_t st = orv_net_subnet_v2_t_to_v1_t(&src->subnet, &dst->subnet);
    if (st != ORV_OK)
        return st;
    return orv_net_addr_v2_t_to_v1_t(&src->addr, &dst->addr);
}

orv_status_t orv_net_addr_config_v1_t_to_v2_t(const orv_net_addr_config_v1_t *src, orv_net_addr_config_v2_t *dst)
{
    if (src == nullptr || dst == nullptr)
        return ORV_E_INVAL;
    memset(dst, 0, sizeof(*dst));
    dst->ifc = src->ifc;
    orv_status_t st = orv_net_subnet_v1_t_to_v2_t(&src->subnet, &dst->subnet);
    if (st != ORV_OK)
        return st;
    return orv_net_addr_v1_t_to_v2_t(&src->addr, &dst->addr);
}
