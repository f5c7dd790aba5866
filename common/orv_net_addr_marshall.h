/*
 * Hand-written wire forms of the old (version 1) address records, which
 * older protocol versions still carry. Unlike the generated codecs they put
 * the type and weight in big-endian order; the address bytes and port are
 * copied as held (network order). Only the empty and IPv4 arms exist: an
 * IPv6 or unknown type fails with 2031 and a log line.
 *
 * Marshalling clears the whole wire record first; unmarshalling clears the
 * memory record first, so a failure leaves zeros behind.
 */
#pragma once

#include "common/orv_net_addr_types.h"

/* Status of a discriminant that selects no arm. */
inline constexpr orv_status_t ORV_NET_E_BAD_DISCRIMINATOR = 2031;

typedef orv_otw_t orv_net_addr_ipv4_v1_t_otw_t[8];
typedef orv_otw_t orv_net_addr_elem_v1_t_otw_t[72];
typedef orv_otw_t orv_net_addr_v1_t_otw_t[76];
typedef orv_otw_t orv_net_subnet_ipv4_v1_t_otw_t[8];
typedef orv_otw_t orv_net_subnet_v1_t_otw_t[12];
typedef orv_otw_t orv_net_addr_config_v1_t_otw_t[92];

/* 0-3 ipaddr, 4-5 ipport, 6-7 zero; both copied as held. */
void orv_net_addr_ipv4_v1_t_marshall(const orv_net_addr_ipv4_v1_t *in, orv_otw_t *out);
void orv_net_addr_ipv4_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_ipv4_v1_t *out);

/* 0-3 type (big-endian); 4-11 the empty arm (big-endian 64-bit) or the
 * IPv4 arm; the rest of the 72 bytes zero. */
orv_status_t orv_net_addr_elem_v1_t_marshall(const orv_net_addr_elem_v1_t *in, orv_otw_t *out);
orv_status_t orv_net_addr_elem_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_elem_v1_t *out);

/* 0-3 weight (big-endian), then the element form at 4; 76 bytes. */
orv_status_t orv_net_addr_v1_t_marshall(const orv_net_addr_v1_t *in, orv_otw_t *out);
orv_status_t orv_net_addr_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_v1_t *out);

/* 0-3 ipaddr, 4-7 netmask, copied as held. */
void orv_net_subnet_ipv4_v1_t_marshall(const orv_net_subnet_ipv4_v1_t *in, orv_otw_t *out);
void orv_net_subnet_ipv4_v1_t_unmarshall(const orv_otw_t *in, orv_net_subnet_ipv4_v1_t *out);

/* Native order, slotted: 0-3 type (0 or 1, else 2031), 4-11 the arm. */
orv_status_t orv_net_subnet_v1_t_marshall(const orv_net_subnet_v1_t *in, orv_otw_t *out);
orv_status_t orv_net_subnet_v1_t_unmarshall(const orv_otw_t *in, orv_net_subnet_v1_t *out);

/* 0-3 ifc (native), 4-79 the old address, 80-91 the old subnet; stops at
 * the first failing member. */
orv_status_t orv_net_addr_config_v1_t_marshall(const orv_net_addr_config_v1_t *in, orv_otw_t *out);
orv_status_t orv_net_addr_config_v1_t_unmarshall(const orv_otw_t *in, orv_net_addr_config_v1_t *out);
