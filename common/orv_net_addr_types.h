/*
 * Network address types: a single address (IPv4, or IPv6 with scope), a
 * subnet, an address configuration, an address range, their counted arrays,
 * and the old (version 1) forms that only carry IPv4.
 *
 * Invariants:
 * - the value fields of an address (address bytes, port, scope id) are held
 *   in network byte order in memory; discriminants and every other integer
 *   are native;
 * - each current-form address, subnet and configuration type has a plain
 *   name and a _v2 name for the same record;
 * - memory layouts are pinned below: the codecs and the comparisons rely
 *   on them.
 *
 * The codec, sizing, memory and comparison families of the current forms
 * and of the arrays are generated from common/orv_net_addr.wire into
 * "common/orv_net_addr_wire.h"; the old records' codecs are hand-written in
 * common/orv_net_addr_marshall.h.
 */
#pragma once

#include <bit>
#include <stddef.h>

#include "common/orv_types.h"

static_assert(std::endian::native == std::endian::little, "network order is the reverse of the host's");

/* Conversions between host and network byte order of the value fields. */
constexpr orv_uint16_t orv_net_swap16(orv_uint16_t v) { return __builtin_bswap16(v); }
constexpr orv_uint32_t orv_net_swap32(orv_uint32_t v) { return __builtin_bswap32(v); }

/* The wire byte and the element count of every counted array. */
typedef orv_uint8_t orv_otw_t;
typedef orv_uint32_t orv_rpc_arrdim_t;

/* Address family and union discriminant. */
typedef orv_uint32_t orv_net_addr_type_t;
enum : orv_net_addr_type_t {
    ORV_NET_ADDR_TYPE_NONE = 0,
    ORV_NET_ADDR_TYPE_IPV4 = 1,
    ORV_NET_ADDR_TYPE_IPV6 = 2,
};
/* Copied by the duplicators like the empty arm. */
inline constexpr orv_net_addr_type_t ORV_NET_ADDR_TYPE_ALL_ONES = 0xFFFFFFFFu;

typedef orv_uint32_t orv_net_addr_bytes_ipv4_t; /* network order */
typedef orv_uint8_t orv_net_addr_bytes_ipv6_a[16];
typedef orv_uint16_t orv_net_port_t;            /* network order */
typedef orv_uint32_t orv_net_scope_id_t;        /* network order */
typedef orv_uint8_t orv_net_prefix_length_t;
typedef orv_uint32_t orv_net_ifc_type_t;
typedef orv_uint32_t orv_net_addr_weight_v1_t;

inline constexpr orv_net_prefix_length_t ORV_NET_IPV4_MAX_PREFIX = 32;
inline constexpr orv_net_prefix_length_t ORV_NET_IPV6_MAX_PREFIX = 128;

/* ---- current form ------------------------------------------------------ */

typedef struct orv_net_addr_ipv4_s {
    orv_net_addr_bytes_ipv4_t addr;
    orv_net_port_t port;
} orv_net_addr_ipv4_t;

typedef struct orv_net_addr_only_ipv6_s {
    orv_net_addr_bytes_ipv6_a addr;
} orv_net_addr_only_ipv6_t;

typedef struct orv_net_addr_ipv6_s {
    orv_net_addr_only_ipv6_t addr;
    orv_net_scope_id_t scope_id;
    orv_net_port_t port;
} orv_net_addr_ipv6_t;

typedef struct orv_net_addr_v2_s {
    orv_net_addr_type_t type;
    union orv_net_addr_v2_u {
        orv_uint64_t invalid;
        orv_net_addr_ipv4_t ipv4;
        orv_net_addr_ipv6_t ipv6;
    } u;
} orv_net_addr_v2_t;
typedef orv_net_addr_v2_t orv_net_addr_t;

typedef struct orv_net_subnet_ipv4_v2_s {
    orv_net_addr_bytes_ipv4_t addr;
    orv_net_prefix_length_t length;
} orv_net_subnet_ipv4_v2_t;

typedef struct orv_net_subnet_ipv6_s {
    orv_net_addr_only_ipv6_t addr;
    orv_net_prefix_length_t length;
} orv_net_subnet_ipv6_t;

typedef struct orv_net_subnet_v2_s {
    orv_net_addr_type_t type;
    union orv_net_subnet_v2_u {
        orv_uint64_t invalid;
        orv_net_subnet_ipv4_v2_t ipv4;
        orv_net_subnet_ipv6_t ipv6;
    } u;
} orv_net_subnet_v2_t;
typedef orv_net_subnet_v2_t orv_net_subnet_t;

/* An interface's address and subnet as a storage node reports it; ifc is
 * carried as an opaque number (orv_net_log.h names the known values). */
typedef struct orv_net_addr_config_v2_s {
    orv_net_ifc_type_t ifc;
    orv_net_addr_v2_t addr;
    orv_net_subnet_v2_t subnet;
} orv_net_addr_config_v2_t;
typedef orv_net_addr_config_v2_t orv_net_addr_config_t;

/* First and last address, both inclusive. */
typedef struct orv_net_addr_range_s {
    orv_net_addr_t addr1;
    orv_net_addr_t addr2;
} orv_net_addr_range_t;

typedef struct orv_net_addr_v2_a_s {
    orv_rpc_arrdim_t size;
    orv_net_addr_v2_t *data;
} orv_net_addr_v2_a;
typedef orv_net_addr_v2_a orv_net_addr_a;

typedef struct orv_net_addr_config_v2_a_s {
    orv_rpc_arrdim_t size;
    orv_net_addr_config_v2_t *data;
} orv_net_addr_config_v2_a;
typedef orv_net_addr_config_v2_a orv_net_addr_config_a;

typedef struct orv_net_addr_range_a_s {
    orv_rpc_arrdim_t size;
    orv_net_addr_range_t *data;
} orv_net_addr_range_a;

/* ---- old (version 1) form: IPv4 only ----------------------------------- */

typedef struct orv_net_addr_ipv4_v1_s {
    orv_uint32_t ipaddr; /* network order */
    orv_uint16_t ipport; /* network order */
} orv_net_addr_ipv4_v1_t;

typedef struct orv_net_addr_elem_v1_s {
    orv_net_addr_type_t type;
    union orv_net_addr_elem_v1_u {
        orv_uint64_t invalid;
        orv_net_addr_ipv4_v1_t ipv4;
    } real_addr;
} orv_net_addr_elem_v1_t;

typedef struct orv_net_addr_v1_s {
    orv_net_addr_elem_v1_t addr;
    orv_net_addr_weight_v1_t weight;
} orv_net_addr_v1_t;

typedef struct orv_net_subnet_ipv4_v1_s {
    orv_uint32_t ipaddr;  /* network order */
    orv_uint32_t netmask; /* network order */
} orv_net_subnet_ipv4_v1_t;

typedef struct orv_net_subnet_v1_s {
    orv_net_addr_type_t type;
    union orv_net_subnet_v1_u {
        orv_uint64_t invalid;
        orv_net_subnet_ipv4_v1_t ipv4;
    } real_subnet;
} orv_net_subnet_v1_t;

typedef struct orv_net_addr_config_v1_s {
    orv_net_ifc_type_t ifc;
    orv_net_addr_v1_t addr;
    orv_net_subnet_v1_t subnet;
} orv_net_addr_config_v1_t;

typedef struct orv_net_addr_v1_a_s {
    orv_rpc_arrdim_t size;
    orv_net_addr_v1_t *data;
} orv_net_addr_v1_a;

typedef struct orv_net_addr_config_v1_a_s {
    orv_rpc_arrdim_t size;
    orv_net_addr_config_v1_t *data;
} orv_net_addr_config_v1_a;

/* Memory layouts the codecs, duplicators and comparisons rely on. */
static_assert(sizeof(orv_net_addr_ipv4_t) == 8 && offsetof(orv_net_addr_ipv4_t, port) == 4);
static_assert(sizeof(orv_net_addr_only_ipv6_t) == 16);
static_assert(sizeof(orv_net_addr_ipv6_t) == 24 && offsetof(orv_net_addr_ipv6_t, scope_id) == 16 &&
              offsetof(orv_net_addr_ipv6_t, port) == 20);
static_assert(sizeof(orv_net_addr_t) == 32 && offsetof(orv_net_addr_t, u) == 8);
static_assert(sizeof(orv_net_subnet_ipv4_v2_t) == 8 && offsetof(orv_net_subnet_ipv4_v2_t, length) == 4);
static_assert(sizeof(orv_net_subnet_ipv6_t) == 17 && offsetof(orv_net_subnet_ipv6_t, length) == 16);
static_assert(sizeof(orv_net_subnet_t) == 32 && offsetof(orv_net_subnet_t, u) == 8);
static_assert(sizeof(orv_net_addr_config_t) == 72 && offsetof(orv_net_addr_config_t, addr) == 8 &&
              offsetof(orv_net_addr_config_t, subnet) == 40);
static_assert(sizeof(orv_net_addr_range_t) == 64);
static_assert(sizeof(orv_net_addr_elem_v1_t) == 16 && offsetof(orv_net_addr_elem_v1_t, real_addr) == 8);
static_assert(sizeof(orv_net_addr_v1_t) == 24 && offsetof(orv_net_addr_v1_t, weight) == 16);
static_assert(sizeof(orv_net_subnet_v1_t) == 16);
static_assert(sizeof(orv_net_addr_config_v1_t) == 48);
