/*
 * The socket callbacks of a connection. The write callback drains the
 * transmit scheduler and switches itself off once nothing writable is
 * left (a queued unit or an opened window switches it on again).
 */
#pragma once

#include "common/orv_types.h"
#include "net/orv_sock_types.h"

/* The socket's write callback; arg1 is the connection's socket holder.
 * Runs with the socket's write lock held and gives it back. */
void orv_ips_worker_initiator_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc);
void orv_ips_worker_target_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc);
