/*
 * What every loopback manager of the tests starts with: the RPC layer, a
 * native subsystem of its own and a listener on 127.0.0.1 at a port the
 * system picks, serving the operation set its registration procedure
 * names; and the way back.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_pkthdr.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"

inline orv_net_addr_t orv_sim_loopback(orv_uint16_t port)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    a.u.ipv4.port = htons(port);
    return a;
}

/* A client binding of sys to 127.0.0.1:port. */
inline orv_status_t orv_sim_rpc_bind_loopback(orv_rpc_sys_t *sys, orv_uint16_t port, orv_rpc_binding_t **binding_out)
{
    *binding_out = nullptr;
    orv_net_addr_t a = orv_sim_loopback(port);
    orv_rpc_address_t addr = {0, nullptr};
    orv_status_t rc = orv_net_addr_list_append(&addr.data, &a);
    if (rc != ORV_OK)
        return rc;
    rc = orv_rpc_cl_bind(sys, &addr, 0, nullptr, nullptr, nullptr, binding_out);
    orv_net_addr_list_free(addr.data);
    return rc;
}

inline void orv_sim_rpc_unbind(orv_rpc_binding_t *b)
{
    orv_rpc_lock();
    orv_status_t rc = orv_rpc_unbind(b);
    orv_rpc_unlock();
    if (rc == ORV_OK)
        orv_rpc_release_binding_resources(b);
}

/* A served request's argument bytes, and the header version and sequence
 * number of the copy of its request header that ends the received block
 * (left as they are when there is none). */
inline void orv_sim_rpc_request_bytes(orv_rpc_request_t *request, std::vector<std::uint8_t> *bytes,
                                      orv_uint8_t *rpc_version, orv_rpc_sequence_number_t *seq)
{
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(request);
    if (nreq->inargs_buf == nullptr)
        return;
    const auto *p = (const std::uint8_t *)nreq->inargs_buf;
    bytes->assign(p, p + nreq->real_inargs_size);
    if (nreq->inargs_size >= ORV_RPC_NATIVE_HDR_SIZE) {
        orv_rpc_native_pkthdr_t h;
        orv_rpc_native_unmarshal_pkthdr(
            (const orv_rpc_native_pkthdr_otw_t *)(p + nreq->inargs_size - ORV_RPC_NATIVE_HDR_SIZE), &h);
        *rpc_version = h.rpc_version;
        *seq = h.rpc_seq_nonce;
    }
}

/* Ends a served request without an answer (its records freed, nothing
 * sent); with drop the caller's connection is shut down first, so the
 * caller sees its stream end. */
inline void orv_sim_rpc_end_unanswered(orv_rpc_request_t *request, bool drop)
{
    if (drop)
        shutdown((int)orv_rpc_native_request_of(request)->request.svr.svrconn->live.conn.data_sock, SHUT_RDWR);
    request->req_flags |= ORV_RPC_REQ_FLAG_NO_REPLY;
    orv_rpc_send_reply(request, ORV_OK);
}

/* The reply goes out as any other (the reply cache keeps it) over a
 * connection already shut down: the client never sees it. */
inline void orv_sim_rpc_reply_lost(orv_rpc_request_t *request)
{
    shutdown((int)orv_rpc_native_request_of(request)->request.svr.svrconn->live.conn.data_sock, SHUT_RDWR);
    orv_rpc_send_reply(request, ORV_OK);
}

/* Whatever was started is left in the out-parameters, also on failure,
 * for orv_sim_rpc_unlisten. On want_port, or on one the system picks when
 * it is 0. */
inline orv_status_t orv_sim_rpc_listen(orv_status_t (*reg)(orv_rpc_sys_t *, orv_rpc_binding_t *), bool *rpc_started,
                                       orv_rpc_sys_t **sys, orv_rpc_binding_t **binding, orv_uint16_t *port,
                                       orv_uint16_t want_port = 0)
{
    orv_status_t rc = orv_rpc_init();
    if (rc != ORV_OK)
        return rc;
    *rpc_started = true;
    if ((rc = orv_rpc_init_subsys(ORV_RPC_NATIVE_SUBSYSTEM, nullptr, sys)) != ORV_OK)
        return rc;
    orv_net_addr_t a = orv_sim_loopback(want_port);
    orv_rpc_address_t addr = {0, nullptr};
    if ((rc = orv_net_addr_list_append(&addr.data, &a)) != ORV_OK)
        return rc;
    rc = orv_rpc_svr_bind(*sys, &addr, binding);
    orv_net_addr_list_free(addr.data);
    if (rc != ORV_OK)
        return rc;
    if ((rc = reg(*sys, *binding)) != ORV_OK || (rc = orv_rpc_svr_activate(*binding)) != ORV_OK)
        return rc;
    orv_net_addr_t bound;
    if ((rc = orv_rpc_get_bound_addr(*binding, &bound)) != ORV_OK)
        return rc;
    *port = orv_net_addr_get_port_host_order(&bound);
    return ORV_OK;
}

inline void orv_sim_rpc_unlisten(bool *rpc_started, orv_rpc_sys_t **sys, orv_rpc_binding_t **binding)
{
    if (*binding != nullptr) {
        orv_sim_rpc_unbind(*binding);
        *binding = nullptr;
    }
    if (*sys != nullptr) {
        orv_rpc_shutdown_subsys(*sys);
        *sys = nullptr;
    }
    if (*rpc_started) {
        orv_rpc_shutdown();
        *rpc_started = false;
    }
}
