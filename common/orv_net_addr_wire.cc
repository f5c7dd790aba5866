/*
 * Memory and comparison families of the address types that the network
 * layer needs: element blocks sized from the elements' discriminants, and
 * field-by-field comparisons naming the first difference.
 */
#include "common/orv_net_addr_wire.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

// Three-way result by comparison rather than subtraction: the fields are unsigned, and a
// difference such as 1 - 2 would wrap instead of turning negative.
template <typename T>
int orv_net_order(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Makes the difference text optional: a null buffer or zero length is skipped, and a path too long
// for the buffer is cut and terminated by snprintf.
void orv_net_diff(char *diffbuf, size_t len, const char *path)
{
    if (diffbuf != nullptr && len != 0)
        snprintf(diffbuf, len, "%s", path);
}

// The values 0, 1 and 2 pass. ORV_NET_ADDR_TYPE_ALL_ONES does not, so the comparison and the array
// allocators refuse it.
bool orv_net_addr_type_known(orv_net_addr_type_t type) { return type <= ORV_NET_ADDR_TYPE_IPV6; }

// Builds a counted array in two blocks, header and elements. If *the_struct is null a header is
// allocated; otherwise the caller's header is reused and its old data pointer is overwritten
// without being freed, so it must not own a block.
template <typename A>
orv_status_t orv_net_array_alloc(orv_rpc_arrdim_t size, orv_rpc_arrdim_t max, A **the_struct, size_t elem_size)
{
    if (the_struct == nullptr)
        return ORV_E_INVAL;
    // Checked before anything is allocated or changed, so an oversized request leaves *the_struct
    // as it was.
    if (size > max)
        return 2030;
    bool allocated = false;
    if (*the_struct == nullptr) {
        *the_struct = (A *)orv_malloc(sizeof(A), ORV_MEM_POOL_ID__ORV_MAIN);
        if (*the_struct == nullptr)
            return ORV_E_NOMEM;
        allocated = true;
    }
    (*the_struct)->size = size;
    (*the_struct)->data = nullptr;
    // An empty array is a valid header with null data; no element block exists, and
    // orv_net_array_free relies on size 0 to skip it.
    if (size == 0)
        return ORV_OK;
    (*the_struct)->data = (decltype((*the_struct)->data))orv_malloc(size * elem_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if ((*the_struct)->data == nullptr) {
        // Undoes only what this call did: a header allocated above is freed and the pointer reset
        // to null, while a caller's own header stays and is made empty.
        if (allocated) {
            orv_free(*the_struct, sizeof(A), ORV_MEM_POOL_ID__ORV_MAIN);
            *the_struct = nullptr;
        } else {
            (*the_struct)->size = 0;
        }
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

// Releases the element block only; the header remains, even one that the allocator created. The
// byte count is rebuilt from size, so size must still be the value set at allocation.
template <typename A>
void orv_net_array_free(A *array, size_t elem_size)
{
    if (array->size != 0)
        orv_free(array->data, array->size * elem_size, ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace

void orv_net_addr_only_ipv6_t_cmp_full(const orv_net_addr_only_ipv6_t *item1, const orv_net_addr_only_ipv6_t *item2,
                                       int *cmp, char *diffbuf, size_t diffbuf_len)
{
    *cmp = 0;
    orv_net_diff(diffbuf, diffbuf_len, "");
    // The bytes are in network order, so the first differing byte decides the numeric order. For
    // fe80::1 and fe80::2 that is byte 15, giving -1 and "addr[15]".
    for (unsigned i = 0; i < 16; i++) {
        if (item1->addr[i] != item2->addr[i]) {
            *cmp = orv_net_order(item1->addr[i], item2->addr[i]);
            if (diffbuf != nullptr && diffbuf_len != 0)
                snprintf(diffbuf, diffbuf_len, "addr[%u]", i);
            return;
        }
    }
}

orv_status_t orv_net_addr_t_cmp_full(const orv_net_addr_t *item1, const orv_net_addr_t *item2, int *cmp,
                                     char *diffbuf, size_t diffbuf_len)
{
    *cmp = 0;
    orv_net_diff(diffbuf, diffbuf_len, "");
    // Handles different types and unknown ones, so the switch below sees two equal, known types.
    // Differing known types order by value (empty, IPv4, IPv6) and succeed. An unknown type on
    // either side returns 2031; two equal unknown types still report "type" although *cmp is 0.
    if (item1->type != item2->type || !orv_net_addr_type_known(item1->type)) {
        *cmp = orv_net_order(item1->type, item2->type);
        if (*cmp != 0 || !orv_net_addr_type_known(item1->type))
            orv_net_diff(diffbuf, diffbuf_len, "type");
        if (!orv_net_addr_type_known(item1->type) || !orv_net_addr_type_known(item2->type))
            return 2031;
        return ORV_OK;
    }
    switch (item1->type) {
    case ORV_NET_ADDR_TYPE_NONE:
        if ((*cmp = orv_net_order(item1->u.invalid, item2->u.invalid)) != 0)
            orv_net_diff(diffbuf, diffbuf_len, "u.invalid");
        break;
    case ORV_NET_ADDR_TYPE_IPV4:
        if ((*cmp = orv_net_order(item1->u.ipv4.addr, item2->u.ipv4.addr)) != 0)
            orv_net_diff(diffbuf, diffbuf_len, "u.ipv4.addr");
        else if ((*cmp = orv_net_order(item1->u.ipv4.port, item2->u.ipv4.port)) != 0)
            orv_net_diff(diffbuf, diffbuf_len, "u.ipv4.port");
        break;
    // Only IPv6 gets here, since unknown types returned above.
    default: {
        // The longest inner path is "addr[15]", so 32 bytes are ample. The outer path then reads
        // "u.ipv6.addr.addr[15]".
        char sub[32];
        orv_net_addr_only_ipv6_t_cmp_full(&item1->u.ipv6.addr, &item2->u.ipv6.addr, cmp, sub, sizeof(sub));
        if (*cmp != 0) {
            if (diffbuf != nullptr && diffbuf_len != 0)
                snprintf(diffbuf, diffbuf_len, "u.ipv6.addr.%s", sub);
        } else if ((*cmp = orv_net_order(item1->u.ipv6.scope_id, item2->u.ipv6.scope_id)) != 0) {
            orv_net_diff(diffbuf, diffbuf_len, "u.ipv6.scope_id");
        } else if ((*cmp = orv_net_order(item1->u.ipv6.port, item2->u.ipv6.port)) != 0) {
            orv_net_diff(diffbuf, diffbuf_len, "u.ipv6.port");
        }
        break;
    }
    }
    return ORV_OK;
}

orv_status_t orv_net_addr_a_alloc(orv_rpc_arrdim_t _size, const orv_net_addr_t *_data, orv_net_addr_a **the_struct)
{
    // Checks every discriminant before allocating. Testing the limit inside the loop condition
    // keeps an oversized request from reading _data at all, so it gets 2030 instead of a panic.
    for (orv_rpc_arrdim_t i = 0; i < _size && _size <= ORV_NET_ADDR_A_MAX_COUNT; i++)
        if (!orv_net_addr_type_known(_data[i].type))
            orv_panic("invalid type code for union orv_net_addr_v2_u");
    orv_status_t st = orv_net_array_alloc(_size, ORV_NET_ADDR_A_MAX_COUNT, the_struct, sizeof(orv_net_addr_t));
    // Only the types are taken from _data; addresses and ports are not copied and remain for the
    // caller to fill.
    if (st == ORV_OK)
        for (orv_rpc_arrdim_t i = 0; i < _size; i++)
            (*the_struct)->data[i].type = _data[i].type;
    return st;
}

void orv_net_addr_a_free(orv_net_addr_a *type) { orv_net_array_free(type, sizeof(orv_net_addr_t)); }

orv_status_t orv_net_addr_range_a_alloc(orv_rpc_arrdim_t _size, const orv_net_addr_range_t *_data,
                                        orv_net_addr_range_a **the_struct)
{
    // Both ends of each range carry their own discriminant, so both must be known; the limit test
    // works as in orv_net_addr_a_alloc.
    for (orv_rpc_arrdim_t i = 0; i < _size && _size <= ORV_NET_ADDR_RANGE_A_MAX_COUNT; i++)
        if (!orv_net_addr_type_known(_data[i].addr1.type) || !orv_net_addr_type_known(_data[i].addr2.type))
            orv_panic("invalid type code for union orv_net_addr_v2_u");
    orv_status_t st =
        orv_net_array_alloc(_size, ORV_NET_ADDR_RANGE_A_MAX_COUNT, the_struct, sizeof(orv_net_addr_range_t));
    if (st == ORV_OK) {
        for (orv_rpc_arrdim_t i = 0; i < _size; i++) {
            (*the_struct)->data[i].addr1.type = _data[i].addr1.type;
            (*the_struct)->data[i].addr2.type = _data[i].addr2.type;
        }
    }
    return st;
}

void orv_net_addr_range_a_free(orv_net_addr_range_a *type) { orv_net_array_free(type, sizeof(orv_net_addr_range_t)); }

// Takes no source elements, so neither types nor values are set here; the caller fills the
// elements.
orv_status_t orv_net_addr_v1_a_alloc(orv_rpc_arrdim_t _size, orv_net_addr_v1_a **the_struct)
{
    return orv_net_array_alloc(_size, ORV_NET_ADDR_V1_A_MAX_COUNT, the_struct, sizeof(orv_net_addr_v1_t));
}

void orv_net_addr_v1_a_free(orv_net_addr_v1_a *type) { orv_net_array_free(type, sizeof(orv_net_addr_v1_t)); }
