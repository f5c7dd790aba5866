/*
 * Conversions between the current address records and the old (version 1)
 * ones, which hold IPv4 only. Every conversion clears its destination
 * first and lets the source type decide: the empty arm and IPv4 convert,
 * anything else (IPv6 included) gives 102. Conversions to the old form
 * write weight 0. A null source or destination gives 7.
 */
#pragma once

#include "common/orv_net_addr_types.h"

orv_status_t orv_net_addr_v2_t_to_elem_v1_t(const orv_net_addr_v2_t *src, orv_net_addr_elem_v1_t *dst);
orv_status_t orv_net_addr_elem_v1_t_to_addr_v2_t(const orv_net_addr_elem_v1_t *src, orv_net_addr_v2_t *dst);
orv_status_t orv_net_addr_v2_t_to_v1_t(const orv_net_addr_v2_t *src, orv_net_addr_v1_t *dst);
orv_status_t orv_net_addr_v1_t_to_v2_t(const orv_net_addr_v1_t *src, orv_net_addr_v2_t *dst);
/* IPv4: the prefix length becomes a network-order netmask and back. */
orv_status_t orv_net_subnet_v2_t_to_v1_t(const orv_net_subnet_v2_t *src, orv_net_subnet_v1_t *dst);
orv_status_t orv_net_subnet_v1_t_to_v2_t(const orv_net_subnet_v1_t *src, orv_net_subnet_v2_t *dst);
/* ifc copied; the subnet converted first, then the address; the first
 * failure is returned. */
orv_status_t orv_net_addr_config_v2_t_to_v1_t(const orv_net_addr_config_v2_t *src, orv_net_addr_config_v1_t *dst);
orv_status_t orv_net_addr_config_v1_t_to_v2_t(const orv_net_addr_config_v1_t *src, orv_net_addr_config_v2_t *dst);

/* The prefix length of a host-order netmask: 0 for 0, otherwise 32 minus
 * the position of the lowest set bit (only that bit counts for a mask that
 * is not contiguous). */
orv_uint32_t orv_net_subnet_ipv4_v1_bitmask_to_prefix(orv_uint32_t mask_host_order);

/* The same conversions under their plain names. */
inline orv_status_t orv_net_addr_t_to_elem_v1_t(const orv_net_addr_t *src, orv_net_addr_elem_v1_t *dst)
{
    return orv_net_addr_v2_t_to_elem_v1_t(src, dst);
}
inline orv_status_t orv_net_addr_elem_v1_t_to_addr_t(const orv_net_addr_elem_v1_t *src, orv_net_addr_t *dst)
{
    return orv_net_addr_elem_v1_t_to_addr_v2_t(src, dst);
}
inline orv_status_t orv_net_addr_t_to_v1_t(const orv_net_addr_t *src, orv_net_addr_v1_t *dst)
{
    return orv_net_addr_v2_t_to_v1_t(src, dst);
}
inline orv_status_t orv_net_addr_v1_t_to_t(const orv_net_addr_v1_t *src, orv_net_addr_t *dst)
{
    return orv_net_addr_v1_t_to_v2_t(src, dst);
}
inline orv_status_t orv_net_subnet_t_to_v1_t(const orv_net_subnet_t *src, orv_net_subnet_v1_t *dst)
{
    return orv_net_subnet_v2_t_to_v1_t(src, dst);
}
inline orv_status_t orv_net_subnet_v1_t_to_t(const orv_net_subnet_v1_t *src, orv_net_subnet_t *dst)
{
    return orv_net_subnet_v1_t_to_v2_t(src, dst);
}
inline orv_status_t orv_net_addr_config_t_to_v1_t(const orv_net_addr_config_t *src, orv_net_addr_config_v1_t *dst)
{
    return orv_net_addr_config_v2_t_to_v1_t(src, dst);
}
inline orv_status_t orv_net_addr_config_v1_t_to_t(const orv_net_addr_config_v1_t *src, orv_net_addr_config_t *dst)
{
    return orv_net_addr_config_v1_t_to_v2_t(src, dst);
}
