/*
 * The old (version 1) address codecs: big-endian type and weight, address
 * bytes and port as held. The arm is read and written by one pair of
 * helpers; each public function logs its own line on a bad type.
 */
#include "common/orv_net_addr_marshall.h"

#include <string.h>

#include "common/orv_log.h"

namespace {

// Stores v most significant byte first whatever the alignment of p: the host is little-endian, so
// the swap reverses the bytes before memcpy lays them down. Type 1 goes out as 00 00 00 01.
void orv_net_put_be32(orv_otw_t *p, orv_uint32_t v)
{
    v = orv_net_swap32(v);
    memcpy(p, &v, 4);
}

// Mirror of orv_net_put_be32: copies first, because p may be unaligned, then swaps, so 00 00 00 01
// reads back as 1.
orv_uint32_t orv_net_get_be32(const orv_otw_t *p)
{
    orv_uint32_t v;
    memcpy(&v, p, 4);
    return orv_net_swap32(v);
}

/* Writes type and arm at out (out already zero); 2031 for a type the old
 * form does not know. */
orv_status_t orv_net_elem_v1_put(const orv_net_addr_elem_v1_t *in, orv_otw_t *out)
{
    switch (in->type) {
    case ORV_NET_ADDR_TYPE_NONE: {
        // The empty arm is one 64-bit number and goes out big-endian, unlike the IPv4 arm, whose
        // fields are already held in network order and are copied without a swap.
        orv_uint64_t v = __builtin_bswap64(in->real_addr.invalid);
        orv_net_put_be32(out, in->type);
        memcpy(out + 4, &v, 8);
        return ORV_OK;
    }
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_net_put_be32(out, in->type);
        orv_net_addr_ipv4_v1_t_marshall(&in->real_addr.ipv4, out + 4);
        return ORV_OK;
    // Nothing has been written at this point, so a caller that cleared out beforehand is left with
    // an all-zero record.
    default:
        return ORV_NET_E_BAD_DISCRIMINATOR;
    }
}

/* Reads type and arm into out (out already zero); the type is reported
 * even when it selects no arm. */
orv_status_t orv_net_elem_v1_get(const orv_otw_t *in, orv_net_addr_elem_v1_t *out, orv_uint32_t *type)
{
    *type = orv_net_get_be32(in);
    switch (*type) {
    case ORV_NET_ADDR_TYPE_NONE: {
        orv_uint64_t v;
        memcpy(&v, in + 4, 8);
        out->real_addr.invalid = __builtin_bswap64(v);
        break;
    }
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_net_addr_ipv4_v1_t_unmarshall(in + 4, &out->real_addr.ipv4);
        break;
    default:
        return ORV_NET_E_BAD_DISCRIMINATOR;
    }
    // The type is stored only once an arm has been decoded. On a bad type out keeps type 0 from
    // the caller's clearing, and the rejected value reaches the caller through *type alone, for
    // its log line.
    out->type = *type;
    return ORV_OK;
}

} // namespace

void orv_net_addr_ipv4_v1_t_marshall(const orv_net_addr_ipv4_v1_t *in, orv_otw_t *out)
{
    memcpy(out, &in->ipaddr, 4);
    memcpy(out + 4, &in->ipport, 2);
    // The wire form is 8 bytes but only 6 carry data. The last two are zeroed explicitly, so the
    // struct's padding never reaches the wire.
    memset(out + 6, 0, 2);
}

// Ignores wire bytes 6-7 and leaves the struct's padding as it was, so callers that want a fully
// defined record clear it first.
void orv_net_addr_ipv4_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_ipv4_v1_t *out)
{
    memcpy(&out->ipaddr, in, 4);
    memcpy(&out->ipport, in + 4, 2);
}

orv_status_t orv_net_addr_elem_v1_t_marshall(const orv_net_addr_elem_v1_t *in, orv_otw_t *out)
{
    // orv_net_elem_v1_put fills at most 12 of the 72 bytes (4 of type, 8 of arm). The clearing
    // supplies the zeros behind them, and the whole record when the type is refused.
    memset(out, 0, sizeof(orv_net_addr_elem_v1_t_otw_t));
    orv_status_t st = orv_net_elem_v1_put(in, out);
    if (st == ORV_OK)
        return ORV_OK;
    if (in->type == ORV_NET_ADDR_TYPE_IPV6)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: marshalled IPv6 orv_net_addr_elem_v1_t to legacy otw ~S\n", 1);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: marshalled orv_net_addr_elem_t with unknown type ~u ~S\n",
                in->type, 1);
    return st;
}

orv_status_t orv_net_addr_elem_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_elem_v1_t *out)
{
    memset(out, 0, sizeof(*out));
    orv_uint32_t type;
    orv_status_t st = orv_net_elem_v1_get(in, out, &type);
    if (st == ORV_OK)
        return ORV_OK;
    if (type == ORV_NET_ADDR_TYPE_IPV6)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: unmarshalled IPv6 orv_net_addr_elem_v1_t from legacy otw ~S\n", 1);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: unmarshalled orv_net_addr_elem_t with unknown type ~u ~S\n", type,
                1);
    return st;
}

// The wire order differs from memory: weight comes first on the wire but last in the struct. The
// element part is the same 12 bytes as in orv_net_addr_elem_v1_t_marshall, shifted by 4.
orv_status_t orv_net_addr_v1_t_marshall(const orv_net_addr_v1_t *in, orv_otw_t *out)
{
    memset(out, 0, sizeof(orv_net_addr_v1_t_otw_t));
    orv_status_t st = orv_net_elem_v1_put(&in->addr, out + 4);
    if (st == ORV_OK) {
        // The weight is written only after the element succeeded, so a refused type leaves all 76
        // bytes zero.
        orv_net_put_be32(out, in->weight);
        return ORV_OK;
    }
    if (in->addr.type == ORV_NET_ADDR_TYPE_IPV6)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: marshalled IPv6 orv_net_addr_v1_t to legacy otw ~S\n", 1);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: marshalled orv_net_addr_v1_t with unknown type ~u ~S\n",
                in->addr.type, 1);
    return st;
}

orv_status_t orv_net_addr_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_v1_t *out)
{
    memset(out, 0, sizeof(*out));
    orv_uint32_t type;
    orv_status_t st = orv_net_elem_v1_get(in + 4, &out->addr, &type);
    if (st == ORV_OK) {
        // Read only on success, so after a bad type the weight stays 0 along with the rest of the
        // record.
        out->weight = orv_net_get_be32(in);
        return ORV_OK;
    }
    if (type == ORV_NET_ADDR_TYPE_IPV6)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: unmarshalled IPv6 orv_net_addr_v1_t from legacy otw ~S\n", 1);
    else
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "net: unmarshalled orv_net_addr_t with unknown type ~u ~S\n", type, 1);
    return st;
}

void orv_net_subnet_ipv4_v1_t_marshall(const orv_net_subnet_ipv4_v1_t *in, orv_otw_t *out)
{
    memcpy(out, &in->ipaddr, 4);
    memcpy(out + 4, &in->netmask, 4);
}

void orv_net_subnet_ipv4_v1_t_unmarshall(const orv_otw_t *in, orv_net_subnet_ipv4_v1_t *out)
{
    memcpy(&out->ipaddr, in, 4);
    memcpy(&out->netmask, in + 4, 4);
}

// Both type and arm are copied in native order here, without the swaps of the address codecs. A
// bad type is returned without a log line.
orv_status_t orv_net_subnet_v1_t_marshall(const orv_net_subnet_v1_t *in, orv_otw_t *out)
{
    memset(out, 0, sizeof(orv_net_subnet_v1_t_otw_t));
    switch (in->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        memcpy(out + 4, &in->real_subnet.invalid, 8);
        break;
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_net_subnet_ipv4_v1_t_marshall(&in->real_subnet.ipv4, out + 4);
        break;
    default:
        return ORV_NET_E_BAD_DISCRIMINATOR;
    }
    // Written last, so a refused type leaves the 12 bytes zero. The wire form also closes the gap
    // the struct has after type: the arm sits at 4 here but at 8 in memory.
    memcpy(out, &in->type, 4);
    return ORV_OK;
}

orv_status_t orv_net_subnet_v1_t_unmarshall(const orv_otw_t *in, orv_net_subnet_v1_t *out)
{
    memset(out, 0, sizeof(*out));
    orv_uint32_t type;
    // The type is read into a local and reaches out->type only after its arm is decoded, so a
    // refused type leaves out zeroed.
    memcpy(&type, in, 4);
    switch (type) {
    case ORV_NET_ADDR_TYPE_NONE:
        memcpy(&out->real_subnet.invalid, in + 4, 8);
        break;
    case ORV_NET_ADDR_TYPE_IPV4:
        orv_net_subnet_ipv4_v1_t_unmarshall(in + 4, &out->real_subnet.ipv4);
        break;
    default:
        return ORV_NET_E_BAD_DISCRIMINATOR;
    }
    out->type = type;
    return ORV_OK;
}

orv_status_t orv_net_addr_config_v1_t_marshall(const orv_net_addr_config_v1_t *in, orv_otw_t *out)
{
    memcpy(out, &in->ifc, 4);
    orv_status_t st = orv_net_addr_v1_t_marshall(&in->addr, out + 4);
    if (st != ORV_OK)
        return st;
    // Offset 80 is 4 bytes of ifc plus the 76-byte address; the 12-byte subnet then ends the
    // record at 92. Each member's codec clears its own slot, which is why there is no memset here.
    return orv_net_subnet_v1_t_marshall(&in->subnet, out + 80);
}

orv_status_t orv_net_addr_config_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_config_v1_t *out)
{
    memset(out, 0, sizeof(*out));
    memcpy(&out->ifc, in, 4);
    orv_status_t st = orv_net_addr_v1_t_unmarshall(in + 4, &out->addr);
    if (st != ORV_OK)
        return st;
    // Reached only with a good address. If the subnet's type is refused, the address decoded above
    // stays in out and the subnet is zero.
    return orv_net_subnet_v1_t_unmarshall(in + 80, &out->subnet);
}
