/*
 * Address operations. The IPv4 arithmetic works on the host-order value of
 * the stored network-order word; the IPv6 arithmetic treats the sixteen
 * bytes as one big-endian 128-bit number.
 */
#include "net/orv_net_addr.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_wire.h"
#include "net/orv_net.h"
#include "net/orv_net_mem.h"
#include "net/orv_net_sys.h"

namespace {

orv_uint32_t orv_net_ipv4_host(const orv_net_addr_t *addr) { return orv_net_swap32(addr->u.ipv4.addr); }

/* The mask of length leading one bits in host order (0 for length 0). */
orv_uint32_t orv_net_ipv4_mask(orv_uint32_t length)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so length 0 is answered separately. The
    // caller must keep length at 32 or below. Length 24 shifts by 8 and gives 0xFFFFFF00.
    return length == 0 ? 0 : ~(orv_uint32_t)0 << (32 - length);
}

int orv_net_ipv6_bytes_cmp(const orv_net_addr_only_ipv6_t *a, const orv_net_addr_only_ipv6_t *b)
{
    int cmp;
    orv_net_addr_only_ipv6_t_cmp_full(a, b, &cmp, nullptr, 0);
    return cmp;
}

} // namespace

/* ---- accessors ----------------------------------------------------------- */

orv_net_port_t orv_net_addr_get_port_net_order(const orv_net_addr_t *addr)
{
    if (addr == nullptr)
        return 0;
    switch (addr->type) {
    case ORV_NET_ADDR_TYPE_IPV4:
        return addr->u.ipv4.port;
    case ORV_NET_ADDR_TYPE_IPV6:
        return addr->u.ipv6.port;
    default:
        return 0;
    }
}

orv_net_port_t orv_net_addr_get_port_host_order(const orv_net_addr_t *addr)
{
    // A null or unknown record gives 0 from the call, and 0 swapped is still 0, so both forms
    // share the same "no port" answer.
    return orv_net_swap16(orv_net_addr_get_port_net_order(addr));
}

orv_uint32_t orv_net_addr_word_sum_host_order(const orv_net_addr_t *addr)
{
    if (addr == nullptr)
        return 0;
    // Port and scope stay out of the sum, so records that differ only in those land on the same
    // key.
    if (addr->type == ORV_NET_ADDR_TYPE_IPV4)
        return orv_net_swap32(addr->u.ipv4.addr);
    if (addr->type != ORV_NET_ADDR_TYPE_IPV6)
        return 0;
    orv_uint32_t sum = 0;
    for (int i = 0; i < 4; i++) {
        orv_uint32_t w;
        // memcpy reads the word without asking for 4-byte alignment of the byte array. The sum may
        // wrap modulo 2^32, which does no harm to a hash key. 2001:db8::1 gives 0x20010db8 + 0 + 0
        // + 1 = 0x20010db9.
        memcpy(&w, addr->u.ipv6.addr.addr + 4 * i, 4);
        sum += orv_net_swap32(w);
    }
    return sum;
}

orv_status_t orv_net_addr_set_port_net_order(orv_net_addr_t *addr, orv_net_port_t port)
{
    if (addr == nullptr)
        return ORV_E_INVAL;
    switch (addr->type) {
    // An empty record counts as success, so orv_net_set_local_host_ports does not stop its walk at
    // one.
    case ORV_NET_ADDR_TYPE_NONE:
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV4:
        addr->u.ipv4.port = port;
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        addr->u.ipv6.port = port;
        return ORV_OK;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_status_t orv_net_addr_set_port_host_order(orv_net_addr_t *addr, orv_net_port_t port)
{
    return orv_net_addr_set_port_net_order(addr, orv_net_swap16(port));
}

orv_net_scope_id_t orv_net_addr_get_scope_id_host_order(const orv_net_addr_t *addr)
{
    if (addr == nullptr || addr->type != ORV_NET_ADDR_TYPE_IPV6)
        return 0;
    return orv_net_swap32(addr->u.ipv6.scope_id);
}

orv_status_t orv_net_addr_set_scope_id_host_order(orv_net_addr_t *addr, orv_net_scope_id_t scope)
{
    if (addr == nullptr)
        return ORV_E_INVAL;
    if (addr->type == ORV_NET_ADDR_TYPE_IPV6)
        addr->u.ipv6.scope_id = orv_net_swap32(scope);
    // IPv6 is the highest known type, so one comparison separates the known types, stored to or
    // not, from the unknown ones.
    return addr->type <= ORV_NET_ADDR_TYPE_IPV6 ? ORV_OK : ORV_E_ADDR_TYPE_NOT_SUPPORTED;
}

orv_net_prefix_length_t orv_net_subnet_get_prefix(const orv_net_subnet_t *subnet)
{
    // 0 is also a legal prefix length, so a caller cannot tell a null or unknown subnet from a
    // real /0 by this result alone.
    if (subnet == nullptr)
        return 0;
    switch (subnet->type) {
    case ORV_NET_ADDR_TYPE_IPV4:
        return subnet->u.ipv4.length;
    case ORV_NET_ADDR_TYPE_IPV6:
        return subnet->u.ipv6.length;
    default:
        return 0;
    }
}

orv_status_t orv_net_subnet_set_prefix(orv_net_subnet_t *subnet, orv_net_prefix_length_t length)
{
    if (subnet == nullptr)
        return ORV_E_INVAL;
    switch (subnet->type) {
    case ORV_NET_ADDR_TYPE_IPV4:
        // The bound is tested before the store, so a refused length leaves the old one in place.
        if (length > ORV_NET_IPV4_MAX_PREFIX)
            return ORV_E_INVAL;
        subnet->u.ipv4.length = length;
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        if (length > ORV_NET_IPV6_MAX_PREFIX)
            return ORV_E_INVAL;
        subnet->u.ipv6.length = length;
        return ORV_OK;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_bool_t orv_net_subnet_single_addr(const orv_net_subnet_t *subnet)
{
    if (subnet == nullptr)
        return ORV_FALSE;
    if (subnet->type == ORV_NET_ADDR_TYPE_IPV4)
        return subnet->u.ipv4.length == ORV_NET_IPV4_MAX_PREFIX;
    if (subnet->type == ORV_NET_ADDR_TYPE_IPV6)
        return subnet->u.ipv6.length == ORV_NET_IPV6_MAX_PREFIX;
    return ORV_FALSE;
}

/* ---- validity ------------------------------------------------------------ */

orv_status_t orv_net_addr_type_supported(orv_net_addr_type_t type)
{
    // orv_net_addr_valid and orv_net_addr_a_types_supported both take their answer from this
    // switch, so a change here changes them too. orv_net_addr_v1_valid and orv_net_subnet_valid
    // test for IPv4 themselves and would need their own change.
    switch (type) {
    case ORV_NET_ADDR_TYPE_NONE:
    case ORV_NET_ADDR_TYPE_IPV4:
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        return ORV_E_IPV6_NOT_SUPPORTED;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_bool_t orv_net_addr_valid(const orv_net_addr_t *addr)
{
    // Type 0 passes the support test, so it has to be ruled out separately.
    return addr != nullptr && orv_net_addr_type_supported(addr->type) == ORV_OK &&
           addr->type != ORV_NET_ADDR_TYPE_NONE;
}

orv_bool_t orv_net_addr_v1_valid(const orv_net_addr_v1_t *addr_v1)
{
    return addr_v1 != nullptr && addr_v1->addr.type == ORV_NET_ADDR_TYPE_IPV4;
}

orv_status_t orv_net_addr_a_types_supported(const orv_net_addr_a *array)
{
    // A null array is treated like an empty one: it holds no unsupported element.
    if (array == nullptr)
        return ORV_OK;
    for (orv_rpc_arrdim_t i = 0; i < array->size; i++) {
        orv_status_t st = orv_net_addr_type_supported(array->data[i].type);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

orv_bool_t orv_net_subnet_valid(const orv_net_subnet_t *subnet)
{
    return subnet != nullptr && subnet->type == ORV_NET_ADDR_TYPE_IPV4 &&
           subnet->u.ipv4.length <= ORV_NET_IPV4_MAX_PREFIX;
}

/* ---- comparison ---------------------------------------------------------- */

orv_bool_t orv_net_addr_only_equals(const orv_net_addr_t *a, const orv_net_addr_t *b)
{
    if (a == nullptr || b == nullptr || a->type != b->type)
        return ORV_FALSE;
    switch (a->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        // Two type 0 records are equal here only if their invalid words match, whereas
        // orv_net_addr_cmp_simple calls them equal regardless. orv_net_addr_increment changes that
        // word.
        return a->u.invalid == b->u.invalid;
    case ORV_NET_ADDR_TYPE_IPV4:
        return a->u.ipv4.addr == b->u.ipv4.addr;
    case ORV_NET_ADDR_TYPE_IPV6:
        return memcmp(&a->u.ipv6.addr, &b->u.ipv6.addr, sizeof(a->u.ipv6.addr)) == 0;
    default:
        return ORV_FALSE;
    }
}

int orv_net_addr_cmp_simple(const orv_net_addr_t *a, const orv_net_addr_t *b)
{
    // Both pointers must be non-null, since they are read at once. Two type 0 records are settled
    // here, before the full comparison can look at their contents.
    if (a->type == ORV_NET_ADDR_TYPE_NONE && b->type == ORV_NET_ADDR_TYPE_NONE)
        return 0;
    int cmp;
    if (orv_net_addr_t_cmp_full(a, b, &cmp, nullptr, 0) == ORV_OK)
        return cmp;
    /* An unknown type: the type word first, then the union's bytes, so two
     * records only compare equal when they hold the same bytes. */
    const orv_uint8_t *pa = (const orv_uint8_t *)a, *pb = (const orv_uint8_t *)b;
    // memcmp follows the bytes as they lie in memory, so on a little-endian machine the order of
    // unknown types is consistent but not numeric. Type and union are compared separately, which
    // keeps padding between them out of the result.
    int r = memcmp(pa, pb, sizeof(a->type));
    if (r == 0)
        r = memcmp(pa + offsetof(orv_net_addr_t, u), pb + offsetof(orv_net_addr_t, u), sizeof(a->u));
    // memcmp promises only the sign of its result, so it is reduced to the -1, 0, 1 that callers
    // are told to expect.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int orv_net_addr_cmp_simple_fromvoid(const void *a, const void *b)
{
    return orv_net_addr_cmp_simple((const orv_net_addr_t *)a, (const orv_net_addr_t *)b);
}

int orv_net_addr_a_cmp_simple(const orv_net_addr_a *a, const orv_net_addr_a *b)
{
    return a->size < b->size ? -1 : a->size > b->size ? 1 : 0;
}

/* ---- arithmetic ---------------------------------------------------------- */

orv_status_t orv_net_addr_only_ipv6_increment(orv_net_addr_only_ipv6_t *ipv6_bytes)
{
    if (ipv6_bytes == nullptr)
        return ORV_E_INVAL;
    // A byte that wraps to 0 carries into the byte on its left; the first one that does not wrap
    // ends the loop. ::ff becomes ::100: byte 15 goes to 0, byte 14 goes to 1. All sixteen bytes
    // at 0xFF wrap to ::.
    for (int i = 15; i >= 0; i--)
        if (++ipv6_bytes->addr[i] != 0)
            break;
    return ORV_OK;
}

orv_status_t orv_net_addr_increment(orv_net_addr_t *addr)
{
    if (addr == nullptr)
        return ORV_E_INVAL;
    switch (addr->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        addr->u.invalid++;
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV4:
        addr->u.ipv4.addr = orv_net_swap32(orv_net_ipv4_host(addr) + 1);
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        return orv_net_addr_only_ipv6_increment(&addr->u.ipv6.addr);
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_status_t orv_net_addr_only_ipv6_range_count(const orv_net_addr_only_ipv6_t *start,
                                                const orv_net_addr_only_ipv6_t *end,
                                                orv_net_addr_only_ipv6_t *result)
{
    if (start == nullptr || end == nullptr || result == nullptr)
        return ORV_E_INVAL;
    // Schoolbook subtraction from the last byte. For end ::100 and start ::ff, byte 15 gives 0 -
    // 255 = -255, stored as 1 with a borrow, and byte 14 gives 1 - 0 - 1 = 0, so the result is
    // ::1. This is a difference, not an inclusive count: equal ends give 0. Each byte is read
    // before the same index is written, so result may be the same object as start or end.
    unsigned borrow = 0;
    for (int i = 15; i >= 0; i--) {
        int d = (int)end->addr[i] - (int)start->addr[i] - (int)borrow;
        borrow = d < 0;
        result->addr[i] = (orv_uint8_t)(d + (borrow ? 256 : 0));
    }
    return ORV_OK;
}

orv_status_t orv_net_addr_prefix_mask(const orv_net_addr_t *addr, orv_uint32_t length, orv_net_addr_t *masked)
{
    if (addr == nullptr || masked == nullptr)
        return ORV_E_INVAL;
    switch (addr->type) {
    case ORV_NET_ADDR_TYPE_IPV4: {
        if (length > ORV_NET_IPV4_MAX_PREFIX)
            return ORV_E_INVAL;
        // The value is taken before masked is cleared, so addr and masked may be the same record.
        orv_uint32_t host = orv_net_ipv4_host(addr) & orv_net_ipv4_mask(length);
        memset(masked, 0, sizeof(*masked));
        masked->type = ORV_NET_ADDR_TYPE_IPV4;
        masked->u.ipv4.addr = orv_net_swap32(host);
        return ORV_OK;
    }
    case ORV_NET_ADDR_TYPE_IPV6: {
        if (length > ORV_NET_IPV6_MAX_PREFIX)
            return ORV_E_INVAL;
        // Copied out first for the same reason as the IPv4 value above: the memset would wipe the
        // source if both pointers name one record.
        orv_net_addr_only_ipv6_t bytes = addr->u.ipv6.addr;
        memset(masked, 0, sizeof(*masked));
        masked->type = ORV_NET_ADDR_TYPE_IPV6;
        masked->u.ipv6.addr = bytes;
        // whole counts the bytes kept untouched and bits the leading bits kept in the next one.
        // Length 20 gives 2 and 4: byte 2 is masked with 0xF0, whole moves on to 3, and bytes 3 to
        // 15 are cleared. Length 128 gives 16 and 0, so nothing is changed and byte 16 is never
        // touched.
        orv_uint32_t whole = length / 8, bits = length % 8;
        if (bits != 0)
            masked->u.ipv6.addr.addr[whole++] &= (orv_uint8_t)(0xFF << (8 - bits));
        for (orv_uint32_t i = whole; i < 16; i++)
            masked->u.ipv6.addr.addr[i] = 0;
        return ORV_OK;
    }
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

/* ---- subnets ------------------------------------------------------------- */

orv_status_t orv_net_addr_to_subnet(const orv_net_addr_t *addr, orv_uint32_t length, orv_net_subnet_t *subnet)
{
    if (addr == nullptr || subnet == nullptr || !orv_net_addr_valid(addr))
        return ORV_E_INVAL;
    memset(subnet, 0, sizeof(*subnet));
    subnet->type = addr->type;
    if (addr->type == ORV_NET_ADDR_TYPE_IPV4) {
        // The address is stored as given, host bits included. The length is tested after this, so
        // a refused length leaves the type and address written and the prefix length 0.
        subnet->u.ipv4.addr = addr->u.ipv4.addr;
        if (length > ORV_NET_IPV4_MAX_PREFIX)
            return ORV_E_INVAL;
        subnet->u.ipv4.length = (orv_net_prefix_length_t)length;
    } else {
        subnet->u.ipv6.addr = addr->u.ipv6.addr;
        if (length > ORV_NET_IPV6_MAX_PREFIX)
            return ORV_E_INVAL;
        subnet->u.ipv6.length = (orv_net_prefix_length_t)length;
    }
    return ORV_OK;
}

orv_status_t orv_net_subnet_to_addr(const orv_net_subnet_t *subnet, orv_net_addr_t *addr)
{
    if (subnet == nullptr || addr == nullptr)
        return ORV_E_INVAL;
    switch (subnet->type) {
    case ORV_NET_ADDR_TYPE_IPV4:
        addr->type = ORV_NET_ADDR_TYPE_IPV4;
        addr->u.ipv4.addr = subnet->u.ipv4.addr;
        return ORV_OK;
    case ORV_NET_ADDR_TYPE_IPV6:
        addr->type = ORV_NET_ADDR_TYPE_IPV6;
        addr->u.ipv6.addr = subnet->u.ipv6.addr;
        return ORV_OK;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_status_t orv_net_addr_in_subnet(const orv_net_addr_t *addr, const orv_net_subnet_t *subnet,
                                    orv_uint32_t *in_subnet)
{
    if (addr == nullptr || subnet == nullptr || in_subnet == nullptr)
        return ORV_E_INVAL;
    // This comes before the type test, so a known type against an unknown one is a plain "not in
    // subnet". Only two equal types that are neither IPv4 nor IPv6 reach the error below.
    if (addr->type != subnet->type) {
        *in_subnet = 0;
        return ORV_OK;
    }
    if (addr->type != ORV_NET_ADDR_TYPE_IPV4 && addr->type != ORV_NET_ADDR_TYPE_IPV6)
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    orv_net_addr_t net = {}, masked_addr, masked_net;
    orv_status_t st = orv_net_subnet_to_addr(subnet, &net);
    if (st == ORV_OK)
        st = orv_net_addr_prefix_mask(addr, orv_net_subnet_get_prefix(subnet), &masked_addr);
    if (st == ORV_OK)
        st = orv_net_addr_prefix_mask(&net, orv_net_subnet_get_prefix(subnet), &masked_net);
    // On failure *in_subnet is left as it was. On success both masked records have zero port and
    // scope, so the full comparison that follows comes down to the address bits.
    if (st != ORV_OK)
        return st;
    *in_subnet = orv_net_addr_cmp_simple(&masked_addr, &masked_net) == 0;
    return ORV_OK;
}

/* ---- ranges -------------------------------------------------------------- */

orv_status_t orv_net_is_addr_in_range(const orv_net_addr_t *addr, const orv_net_addr_t *start,
                                      const orv_net_addr_t *end, orv_uint32_t *in_range)
{
    if (addr == nullptr || start == nullptr || end == nullptr || in_range == nullptr)
        return ORV_E_INVAL;
    switch (addr->type) {
    case ORV_NET_ADDR_TYPE_IPV4: {
        // Bounds of another family are an error here, unlike in orv_net_addr_in_subnet, where a
        // mismatch is success with 0.
        if (start->type != ORV_NET_ADDR_TYPE_IPV4 || end->type != ORV_NET_ADDR_TYPE_IPV4)
            return ORV_E_INVAL;
        orv_uint32_t a = orv_net_ipv4_host(addr);
        *in_range = orv_net_ipv4_host(start) <= a && a <= orv_net_ipv4_host(end);
        return ORV_OK;
    }
    case ORV_NET_ADDR_TYPE_IPV6:
        if (start->type != ORV_NET_ADDR_TYPE_IPV6 || end->type != ORV_NET_ADDR_TYPE_IPV6)
            return ORV_E_INVAL;
        *in_range = orv_net_ipv6_bytes_cmp(&start->u.ipv6.addr, &addr->u.ipv6.addr) <= 0 &&
                    orv_net_ipv6_bytes_cmp(&addr->u.ipv6.addr, &end->u.ipv6.addr) <= 0;
        return ORV_OK;
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_status_t orv_net_get_next_addr_in_range(const orv_net_addr_t *start, const orv_net_addr_t *end,
                                            const orv_net_addr_t *last, orv_net_addr_t *next)
{
    if (start == nullptr || end == nullptr || next == nullptr)
        return ORV_E_INVAL;
    switch (start->type) {
    case ORV_NET_ADDR_TYPE_IPV4: {
        // Only the type of end is used; its value plays no part in the result.
        if (end->type != ORV_NET_ADDR_TYPE_IPV4 || (last != nullptr && last->type != ORV_NET_ADDR_TYPE_IPV4))
            return ORV_E_INVAL;
        orv_uint32_t host = last != nullptr ? orv_net_ipv4_host(last) + 1 : orv_net_ipv4_host(start);
        next->type = ORV_NET_ADDR_TYPE_IPV4;
        next->u.ipv4.addr = orv_net_swap32(host);
        next->u.ipv4.port = 0;
        return ORV_OK;
    }
    case ORV_NET_ADDR_TYPE_IPV6: {
        if (end->type != ORV_NET_ADDR_TYPE_IPV6 || (last != nullptr && last->type != ORV_NET_ADDR_TYPE_IPV6))
            return ORV_E_INVAL;
        // Working on a copy leaves last unchanged and lets next be the same record as last.
        orv_net_addr_only_ipv6_t bytes = last != nullptr ? last->u.ipv6.addr : start->u.ipv6.addr;
        if (last != nullptr)
            orv_net_addr_only_ipv6_increment(&bytes);
        next->type = ORV_NET_ADDR_TYPE_IPV6;
        next->u.ipv6.addr = bytes;
        next->u.ipv6.port = 0;
        return ORV_OK;
    }
    default:
        return ORV_E_ADDR_TYPE_NOT_SUPPORTED;
    }
}

orv_bool_t orv_net_addr_range_subset(const orv_net_addr_range_t *r1, const orv_net_addr_range_t *r2)
{
    if (r1 == nullptr || r2 == nullptr)
        return ORV_FALSE;
    orv_uint32_t in1 = 0, in2 = 0;
    return orv_net_is_addr_in_range(&r1->addr1, &r2->addr1, &r2->addr2, &in1) == ORV_OK && in1 &&
           orv_net_is_addr_in_range(&r1->addr2, &r2->addr1, &r2->addr2, &in2) == ORV_OK && in2;
}

orv_bool_t orv_net_addr_range_in_ranges(const orv_net_addr_range_t *range, const orv_net_addr_range_a *ranges)
{
    if (ranges == nullptr)
        return ORV_FALSE;
    for (orv_rpc_arrdim_t i = 0; i < ranges->size; i++)
        if (orv_net_addr_range_subset(range, &ranges->data[i]))
            return ORV_TRUE;
    return ORV_FALSE;
}

orv_bool_t orv_net_addr_ranges_in_ranges(const orv_net_addr_range_a *ranges1, const orv_net_addr_range_a *ranges2)
{
    // A null or empty ranges1 is contained in anything, even a null ranges2. Once ranges1 has an
    // element, a null ranges2 gives false.
    if (ranges1 == nullptr)
        return ORV_TRUE;
    for (orv_rpc_arrdim_t i = 0; i < ranges1->size; i++)
        if (!orv_net_addr_range_in_ranges(&ranges1->data[i], ranges2))
            return ORV_FALSE;
    return ORV_TRUE;
}

/* ---- the host's own addresses -------------------------------------------- */

orv_status_t orv_net_local_host_addrs_prune(orv_net_addr_list_t **list)
{
    orv_net_addr_list_t *dropped = nullptr, **dropped_tail = &dropped;
    // pp points at the link that leads to the current element, so unlinking is one store and the
    // head needs no special case.
    for (orv_net_addr_list_t **pp = list; *pp != nullptr;) {
        orv_net_addr_list_t *e = *pp;
        bool drop = orv_sys_net_is_loopback_addr(&e->addr);
        // Dropped elements are already unlinked, so this walk from the head meets only kept ones
        // before it reaches e. That is what keeps the first occurrence. For the head itself it
        // ends at once.
        for (orv_net_addr_list_t *prev = *list; !drop && prev != e; prev = prev->next) {
            int cmp;
            orv_status_t st = orv_net_addr_t_cmp_full(&prev->addr, &e->addr, &cmp, nullptr, 0);
            // On failure the dropped list must be ended before it is freed: its last element still
            // points into the live list, and the two frees would otherwise overlap.
            if (st != ORV_OK) {
                *dropped_tail = nullptr;
                orv_net_addr_list_free(dropped);
                orv_net_addr_list_free(*list);
                *list = nullptr;
                return st;
            }
            drop = cmp == 0;
        }
        if (drop) {
            *pp = e->next;
            *dropped_tail = e;
            // e->next still holds the link into the live list until another drop overwrites it or
            // the loop ends, hence the null store before the final free. pp stays put, because its
            // link already leads to the next element to examine.
            dropped_tail = &e->next;
        } else {
            pp = &e->next;
        }
    }
    *dropped_tail = nullptr;
    orv_net_addr_list_free(dropped);
    return ORV_OK;
}

orv_status_t _orv_net_get_local_host_addrs(orv_bool_t allow_ipv6_link_local, orv_net_addr_list_t **list_out)
{
    // *list_out is cleared before the layer test, so the failures after this one leave the caller
    // with a null list.
    if (list_out == nullptr)
        return ORV_E_INVAL;
    *list_out = nullptr;
    if (!orv_net_is_initted)
        return ORV_E_NOT_INITTED;
    orv_net_addr_list_t *list = nullptr;
    orv_status_t st = orv_sys_net_get_local_host_addrs(allow_ipv6_link_local, &list);
    if (st != ORV_OK)
        return st;
    // A failed prune has already freed the list and emptied the pointer, so only the status is
    // left to return.
    st = orv_net_local_host_addrs_prune(&list);
    if (st == ORV_OK)
        *list_out = list;
    return st;
}

orv_status_t orv_net_set_local_host_ports(orv_net_addr_list_t *list_in_out, orv_net_port_t port)
{
    for (orv_net_addr_list_t *e = list_in_out; e != nullptr; e = e->next) {
        // Elements before a failing one keep their new port; nothing is rolled back. A null list
        // is success.
        orv_status_t st = orv_net_addr_set_port_host_order(&e->addr, port);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}
