/*
 * Codec, memory and comparison families of the network address types that
 * the operations, lists and arrays use.
 */
#pragma once

#include "common/orv_net_addr_marshall.h"
#include "common/orv_net_addr_types.h"

void orv_net_addr_only_ipv6_t_cmp_full(const orv_net_addr_only_ipv6_t *item1, const orv_net_addr_only_ipv6_t *item2,
                                       int *cmp, char *diffbuf, size_t diffbuf_len);
/* *cmp becomes -1, 0 or 1. Check the status as well: two equal unknown types give 0 together with
   2031. */
orv_status_t orv_net_addr_t_cmp_full(const orv_net_addr_t *item1, const orv_net_addr_t *item2, int *cmp,
                                     char *diffbuf, size_t diffbuf_len);

/* _data must hold _size elements, and an unknown type among them panics. *the_struct must be
   initialised: null asks for a new header. */
orv_status_t orv_net_addr_a_alloc(orv_rpc_arrdim_t _size, const orv_net_addr_t *_data, orv_net_addr_a **the_struct);
/* Frees the elements but not the header. */
void orv_net_addr_a_free(orv_net_addr_a *type);
orv_status_t orv_net_addr_range_a_alloc(orv_rpc_arrdim_t _size, const orv_net_addr_range_t *_data,
                                        orv_net_addr_range_a **the_struct);
void orv_net_addr_range_a_free(orv_net_addr_range_a *type);
orv_status_t orv_net_addr_v1_a_alloc(orv_rpc_arrdim_t _size, orv_net_addr_v1_a **the_struct);
void orv_net_addr_v1_a_free(orv_net_addr_v1_a *type);
