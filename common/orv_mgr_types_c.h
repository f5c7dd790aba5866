/*
 * Manager ids and addresses: a CLIENT (7) or GW_IP (30) id carries an IPv4
 * address as a number in bits 31-0 (the first octet in 31-24) with bits
 * 55-32 zero; the type is in bits 63-56. Addresses here are in network
 * order, as the network address record holds them.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_types.h"

enum : orv_status_t {
    ORV_E_MGR_INVALID_TYPE = 6034,
    ORV_E_MGR_INVALID_UNIQ = 6066,
    ORV_E_SOCK_UNKNOWN_ADDRESSING = 9109,
};

void orv_mgr_id_from_ipv4(orv_mgr_type_t type, orv_net_addr_bytes_ipv4_t address, orv_mgr_id_t *mgr_id);
/* 6034 for a type other than 7 or 30, 6066 when bits 55-32 are not zero
 * (each logged; the address is then 0). */
orv_status_t orv_mgr_id_to_ipv4(const orv_mgr_id_t *mgr_id, orv_net_addr_bytes_ipv4_t *address);
/* 9109 (logged) for anything but IPv4; the id is then 0. */
orv_status_t orv_mgr_id_from_net_addr(orv_mgr_type_t type, const orv_net_addr_t *net_addr, orv_mgr_id_t *mgr_id);
/* An IPv4 address with the port (host order in, network order stored);
 * on failure IPv4 address 0, port 0. */
orv_status_t orv_mgr_id_to_net_addr(const orv_mgr_id_t *mgr_id, orv_uint16_t port, orv_net_addr_t *net_addr);
/* Whether managers of this type keep running while their realm is
 * offline: not SM, RECON_WORKER, FM, PM, NFS, CIFS, LM, CIFSM, GW_IP and
 * NFSv4; every other value, unknown ones included, does. */
orv_bool_t orv_mgr_type_runs_with_realm_offline(orv_mgr_type_t type);
