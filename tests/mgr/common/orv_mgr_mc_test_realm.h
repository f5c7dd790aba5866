/*
 * A realm manager that answers the controller's calls at once, and the
 * loopback address the controller's server binding gets, for the tests of
 * the controller type and the front end.
 */
#pragma once

#include <arpa/inet.h>

#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_mc_heartbeat.h"
#include "net/orv_net_mem.h"

namespace orv_test_mgr {

/* system_available answers this (configdb serial 5, heartbeats every
 * 5 s); obtain counts. */
inline orv_status_t realm_available_answer = ORV_OK;
inline orv_timespec_t realm_hb_period = {10, 0}, realm_hb_grace = {10, 0};
inline size_t realm_obtains = 0, realm_stops = 0;

inline orv_status_t realm_obtain(orv_timespec_t *, orv_rm_control_obtain_mgr_id_args_t *,
                                 orv_rm_control_obtain_mgr_id_res_t *r)
{
    realm_obtains++;
    r->mgr_id = ((orv_mgr_id_t)11 << 56) | 9;
    r->realm_state.realm_clientmode_current = 1;
    return r->status = ORV_OK;
}
inline orv_status_t realm_flags(orv_timespec_t *, orv_rm_control_set_mgr_flags_args_t *,
                                orv_rm_control_set_mgr_flags_res_t *r)
{
    return r->status = ORV_OK;
}
inline orv_status_t realm_stop(orv_uint32_t, orv_timespec_t *, orv_rm_control_system_stop_args_t *,
                               orv_rm_control_system_stop_res_t *r)
{
    realm_stops++;
    return r->status = ORV_OK;
}
/* The server addresses the last system_available carried. */
inline size_t realm_available_addrs = 0;
inline orv_status_t realm_available(orv_mgr_unit_t *, orv_timespec_t *, orv_rm_control_system_available_args_t *a,
                                    orv_rm_control_system_available_res_t *r)
{
    realm_available_addrs = 0;
    for (const orv_net_addr_list_t *l = a->mc_addrs; l != nullptr; l = l->next)
        realm_available_addrs++;
    r->configdb_serial = {0, 5};
    r->heartbeat_period = realm_hb_period;
    r->heartbeat_grace = realm_hb_grace;
    return r->status = realm_available_answer;
}
inline orv_status_t realm_grant(orv_timespec_t *, orv_rm_brick_grant_addr_args_t *, orv_rm_brick_grant_addr_res_t *r)
{
    return r->status = ORV_OK;
}
inline const orv_mgr_mc_rm_calls_t realm_calls = {realm_obtain, realm_flags, realm_stop, realm_available,
                                                  realm_grant};

inline orv_status_t loopback_addr(orv_net_addr_list_t **out)
{
    *out = nullptr;
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    return orv_net_addr_list_append(out, &a);
}

inline orv_status_t rm_client_started_already(orv_shutdown_list_t *) { return ORV_OK; }

/* A heartbeat answered at once, the next an hour away, and a
 * configuration fetch answered at once with serial 5. */
inline orv_status_t hb_answer(orv_mgr_unit_t *, orv_timespec_t *, orv_rm_control_heartbeat_args_t *, void *, void *,
                              orv_gen_cli_chunk_cb_t, orv_rm_control_heartbeat_res_t *res)
{
    res->heartbeat_period = {3600, 0};
    res->heartbeat_grace = {3600, 0};
    res->hb_serial = {0, 5};
    return res->status = ORV_OK;
}
inline orv_status_t configdb_answer(orv_mgr_unit_t *, const orv_rm_configdb_list_t *, void *, void *,
                                    orv_mgr_mc_configdb_done_t, orv_rm_configdb_get_res_t *res)
{
    res->configdb_serial = {0, 5};
    return res->status = ORV_OK;
}


} // namespace orv_test_mgr
