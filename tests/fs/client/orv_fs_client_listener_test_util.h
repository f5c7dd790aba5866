/*
 * The file-manager client's callback listener on loopback for the client
 * core's suites that start it for real: its address list (127.0.0.1
 * alone), a port known before it binds, and a peer check source that can
 * pretend requests come from a host no manager has.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "net/orv_net_mem.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "tests/support/orv_test_sock.h"

namespace orv_fs_client_listener_test {

/* Spoofs the peer of callback requests while set. */
inline std::atomic<bool> spoof_peer{false};

inline orv_status_t peer_of(orv_rpc_request_t *request, orv_net_addr_t *addr)
{
    orv_status_t rc = orv_rpc_svr_request_get_peeraddr(request, addr);
    if (rc == ORV_OK && spoof_peer)
        addr->u.ipv4.addr = htonl(0xC0000201); /* 192.0.2.1: a host no manager has */
    return rc;
}

inline orv_status_t loopback_only(orv_net_addr_list_t **out)
{
    *out = nullptr;
    orv_net_addr_t a = orv_sim_loopback(0);
    return orv_net_addr_list_append(out, &a);
}

/* A port nobody listens on now. */
inline orv_uint16_t free_port() { return orv_test_sock_free_port(); }

} // namespace orv_fs_client_listener_test
