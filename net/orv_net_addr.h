/*
 * Operations on network addresses, subnets and ranges: byte-order aware
 * accessors, validity, comparison, increment, prefix masks, subnet
 * membership, range walks and nesting, and the gathering of the host's own
 * addresses. Callers never touch the union inside an address directly.
 *
 * Only IPv4 is a valid, supported address; IPv6 records are carried,
 * compared and printed but refused where support is asked (101). IPv4
 * arithmetic and ordering work on the host-order value of the address.
 * Nothing here logs; nothing allocates except the local-address gathering.
 */
#pragma once

#include "common/orv_net_addr_types.h"

typedef struct orv_net_addr_list_s orv_net_addr_list_t;

/* ---- accessors (a null record reads as 0; setters give 7) --------------- */

orv_net_port_t orv_net_addr_get_port_net_order(const orv_net_addr_t *addr);
orv_net_port_t orv_net_addr_get_port_host_order(const orv_net_addr_t *addr);
/* The sum of the address's 32-bit words in host order (one for IPv4, four
 * for IPv6; 0 for other types): what the tables keyed by address hash. */
orv_uint32_t orv_net_addr_word_sum_host_order(const orv_net_addr_t *addr);
/* Nothing to store for type 0 (0); 102 for an unknown type. */
orv_status_t orv_net_addr_set_port_net_order(orv_net_addr_t *addr, orv_net_port_t port);
orv_status_t orv_net_addr_set_port_host_order(orv_net_addr_t *addr, orv_net_port_t port);
/* 0 for anything but IPv6. */
orv_net_scope_id_t orv_net_addr_get_scope_id_host_order(const orv_net_addr_t *addr);
/* Stores only for IPv6; 0 for IPv4 and type 0; 102 for an unknown type. */
orv_status_t orv_net_addr_set_scope_id_host_order(orv_net_addr_t *addr, orv_net_scope_id_t scope);

orv_net_prefix_length_t orv_net_subnet_get_prefix(const orv_net_subnet_t *subnet);
/* At most 32 (IPv4) or 128 (IPv6), else 7; 102 for type 0 and unknown. */
orv_status_t orv_net_subnet_set_prefix(orv_net_subnet_t *subnet, orv_net_prefix_length_t length);
/* True for a full-length IPv4 or IPv6 prefix. */
orv_bool_t orv_net_subnet_single_addr(const orv_net_subnet_t *subnet);

/* ---- validity ------------------------------------------------------------ */

/* 0 for types 0 and 1, 101 for IPv6, 102 above. */
orv_status_t orv_net_addr_type_supported(orv_net_addr_type_t type);
/* Non-null, supported and not type 0: only IPv4. */
orv_bool_t orv_net_addr_valid(const orv_net_addr_t *addr);
orv_bool_t orv_net_addr_v1_valid(const orv_net_addr_v1_t *addr_v1);
/* The first unsupported element decides: 102 unknown, 101 IPv6. */
orv_status_t orv_net_addr_a_types_supported(const orv_net_addr_a *array);
/* Non-null IPv4 subnet of at most 32 bits. */
orv_bool_t orv_net_subnet_valid(const orv_net_subnet_t *subnet);

/* ---- comparison ---------------------------------------------------------- */

/* Same type and address (ports, scopes ignored); false for unknown types. */
orv_bool_t orv_net_addr_only_equals(const orv_net_addr_t *a, const orv_net_addr_t *b);
/* -1, 0, 1 by the full field comparison; unknown types fall back to the
 * raw bytes of the records, so the order is total. */
int orv_net_addr_cmp_simple(const orv_net_addr_t *a, const orv_net_addr_t *b);
int orv_net_addr_cmp_simple_fromvoid(const void *a, const void *b);
/* Orders by element count alone. */
int orv_net_addr_a_cmp_simple(const orv_net_addr_a *a, const orv_net_addr_a *b);

/* ---- arithmetic ---------------------------------------------------------- */

/* The address plus one, wrapping; port and scope kept. 102 unknown type. */
orv_status_t orv_net_addr_increment(orv_net_addr_t *addr);
orv_status_t orv_net_addr_only_ipv6_increment(orv_net_addr_only_ipv6_t *ipv6_bytes);
/* end - start modulo 2^128, most significant byte first. */
orv_status_t orv_net_addr_only_ipv6_range_count(const orv_net_addr_only_ipv6_t *start,
                                                const orv_net_addr_only_ipv6_t *end,
                                                orv_net_addr_only_ipv6_t *result);
/* The address cut to its first length bits; port and scope zero. 7 for a
 * length above the family's width, 102 for type 0 and unknown types. */
orv_status_t orv_net_addr_prefix_mask(const orv_net_addr_t *addr, orv_uint32_t length, orv_net_addr_t *masked);

/* ---- subnets ------------------------------------------------------------- */

/* 7 unless the address is valid (IPv4) and the length fits; not masked. */
orv_status_t orv_net_addr_to_subnet(const orv_net_addr_t *addr, orv_uint32_t length, orv_net_subnet_t *subnet);
/* Writes type and address bytes only (port and scope untouched). */
orv_status_t orv_net_subnet_to_addr(const orv_net_subnet_t *subnet, orv_net_addr_t *addr);
/* *in_subnet 1 when the address lies in the subnet; a family mismatch is
 * success with 0. */
orv_status_t orv_net_addr_in_subnet(const orv_net_addr_t *addr, const orv_net_subnet_t *subnet,
                                    orv_uint32_t *in_subnet);

/* ---- ranges -------------------------------------------------------------- */

/* *in_range 1 when start <= addr <= end (ports and scopes ignored); 7 when
 * the bounds are not of the address's family, 102 for other types. */
orv_status_t orv_net_is_addr_in_range(const orv_net_addr_t *addr, const orv_net_addr_t *start,
                                      const orv_net_addr_t *end, orv_uint32_t *in_range);
/* start when last is null, else last + 1, port 0 (an IPv6 next keeps the
 * scope already in *next). Does not stop at end: test each result. */
orv_status_t orv_net_get_next_addr_in_range(const orv_net_addr_t *start, const orv_net_addr_t *end,
                                            const orv_net_addr_t *last, orv_net_addr_t *next);
orv_bool_t orv_net_addr_range_subset(const orv_net_addr_range_t *r1, const orv_net_addr_range_t *r2);
orv_bool_t orv_net_addr_range_in_ranges(const orv_net_addr_range_t *range, const orv_net_addr_range_a *ranges);
orv_bool_t orv_net_addr_ranges_in_ranges(const orv_net_addr_range_a *ranges1, const orv_net_addr_range_a *ranges2);

/* ---- the host's own addresses -------------------------------------------- */

/* The host's interface addresses without loopback addresses and without
 * repeats (first occurrence kept, order kept); the caller frees the list
 * with orv_net_addr_list_free. 2 before the net layer's start. */
orv_status_t _orv_net_get_local_host_addrs(orv_bool_t allow_ipv6_link_local, orv_net_addr_list_t **list_out);
#define orv_net_get_local_host_addrs(allow, list_out) _orv_net_get_local_host_addrs((allow), (list_out))
/* Sets the host-order port on every address; the first failure returns. */
orv_status_t orv_net_set_local_host_ports(orv_net_addr_list_t *list_in_out, orv_net_port_t port);

/* Drops loopback addresses and repeats from a gathered list in place,
 * freeing what it drops; on a comparison failure frees the whole list and
 * returns the status with *list empty. */
orv_status_t orv_net_local_host_addrs_prune(orv_net_addr_list_t **list);
