/*
 * The socket callbacks of a connection. The write callback drains the
 * transmit scheduler and switches itself off once nothing writable is
 * left (a queued unit or an opened window switches it on again). The
 * error callback aborts the socket's session with the socket's error.
 *
 * The initiator's receive path is not built yet: its read callback keeps
 * the socket's read lock, so a socket with data waiting is not dispatched
 * for reading again (and nothing spins on it) until that path exists.
 */
#pragma once

#include "common/orv_types.h"
#include "net/orv_sock_types.h"

/* The error callback's code for a socket that reports no error. */
enum : orv_status_t { ORV_IPS_E_UNKNOWN_ERROR_CALLBACK = 7550 };

/* The socket's write callback; arg1 is the connection's socket holder.
 * Runs with the socket's write lock held and gives it back. */
void orv_ips_worker_initiator_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc);
void orv_ips_worker_target_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc);

/* Counts itself and keeps the socket's read lock (see above). */
void orv_ips_worker_initiator_sock_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                 orv_status_t rc);
/* The socket's pending error (0: 7550; a failed query: its status) aborts
 * its session unless the session logs out or aborts already; the socket
 * is given back. */
void orv_ips_worker_initiator_sock_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc);
void orv_ips_worker_initiator_error_callback(orv_socket_t *sock, orv_status_t failure_code, orv_uint32_t type);
