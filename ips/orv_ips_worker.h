/*
 * The socket callbacks of an initiator connection and the receive path.
 *
 * The read callback reads as many PDUs as the socket holds, resuming a PDU
 * cut short by the last callback at the exact byte (the read stages),
 * matches each to the command it answers and hands it to the reader of
 * its kind, then completes the command without the socket's read lock.
 * Data-in goes straight into the command's buffer or list; data nobody
 * wants (a command that is gone) is read and dropped in chunks of at most
 * 64 KiB while the session stays up. Any other failure aborts the session.
 *
 * The write callback drains the transmit scheduler and switches itself
 * off once nothing writable is left (a queued unit or an opened window
 * switches it on again). The error callback aborts the socket's session
 * with the socket's error.
 *
 * Module life: callbacks in progress are counted; the shutdown sets a
 * guard (later initiator callbacks only give their socket back) and waits
 * at most 30 seconds for the count to drain.
 *
 * Locks: a callback holds its socket type lock; the read callback holds
 * the session's lock for its whole run and nests command locks inside.
 */
#pragma once

#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_ips_session_ctx_s orv_ips_session_ctx_t;
typedef struct orv_ips_connection_ctx_s orv_ips_connection_ctx_t;
typedef struct orv_ips_socket_holder_s orv_ips_socket_holder_t;

/* The error callback's code for a socket that reports no error. */
enum : orv_status_t { ORV_IPS_E_UNKNOWN_ERROR_CALLBACK = 7550 };

/* Statuses of the receive path. */
enum : orv_status_t {
    ORV_IPS_E_NO_CALLBACK = 7530,
    ORV_IPS_E_R2T_BAD_TRANSFER_SIZE = 7537,
    ORV_IPS_E_WRONG_RESPONSE = 7751,
    ORV_IPS_E_STOP_SENDING = 7754,
};

/* The discard buffer of unwanted data, the bound of the shutdown wait,
 * and how long a callback waits for the rest of a PDU or for room itself
 * (orv_ips_worker_wait_held). */
enum : orv_uint32_t {
    ORV_IPS_WORKER_CONSUME_CHUNK = 65536,
    ORV_IPS_WORKER_SHUTDOWN_WAIT_SECS = 30,
    ORV_IPS_WORKER_HELD_WAIT_US = 20000,
    /* A thread that queued a data train and writes it on waits less: it
     * may be its connection's reader too, and so may the peer's writer,
     * so two full sockets each wait for the other's reading. */
    ORV_IPS_WORKER_TRAIN_WAIT_US = 2000,
};

/* ---- socket entry points (installed by the connection code) ---------------------- */

/* Each counts itself, then (unless the module's guard is set: then it only
 * gives the socket back) runs its body with the callback count raised. */
void orv_ips_worker_initiator_sock_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                 orv_status_t rc);
void orv_ips_worker_initiator_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc);
/* The socket's pending error (0: 7550; a failed query: its status) is the
 * code of the error callback's abort. */
void orv_ips_worker_initiator_sock_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc);
/* The target's entry points: read (the receive loop of an accepted
 * connection), write and error (the initiator's bodies: a failed write or
 * a socket error aborts the session, the socket is given back once), and
 * the connect callback of a listening socket (no guard). */
void orv_ips_worker_target_sock_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                              orv_status_t rc);
void orv_ips_worker_target_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc);
void orv_ips_worker_target_sock_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc);
void orv_ips_worker_target_sock_connect_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                 orv_status_t rc);

/* ---- bodies ------------------------------------------------------------------------- */

/* The receive loop; called with the socket's read lock held, returns with
 * it given back. */
void orv_ips_worker_initiator_read_callback(orv_socket_t *sock);
/* The send loop; called with the socket's write lock, returns without. */
void orv_ips_worker_initiator_write_callback(orv_socket_t *sock, orv_ips_socket_holder_t *sh);
/* Aborts the socket's session with failure_code unless it logs out or
 * aborts already; the socket's type lock is given back. */
void orv_ips_worker_initiator_error_callback(orv_socket_t *sock, orv_status_t failure_code, orv_uint32_t type);

/* The target's receive loop: requests to the server skeleton, NOPs and
 * pings answered, data-out into its R2T's destination; called with the
 * socket's read lock held, returns with it given back. */
void orv_ips_worker_target_read_callback(orv_socket_t *sock);
void orv_ips_worker_target_write_callback(orv_socket_t *sock, orv_ips_socket_holder_t *sh);
void orv_ips_worker_target_error_callback(orv_socket_t *sock, orv_status_t failure_code, orv_uint32_t type);
/* Accepts one connection of the listening socket (its owner's, the
 * callback's first argument) and gives it back. */
void orv_ips_worker_target_connect_callback(orv_socket_t *sock, void *owner, orv_uint32_t type);

/* ---- read stages ---------------------------------------------------------------------- */

/* A read callback in the middle of a data PDU whose rest is on its way,
 * or a write callback with a PDU begun and the socket full (type
 * ORV_SOCK_CB_READ or ORV_SOCK_CB_WRITE, the socket's lock of that type
 * and the session of sidref locked, held): gives the session's lock up,
 * waits for the socket on this thread (orv_sock_sys_wait_held) and takes
 * the lock again. A 1 MiB transfer then costs one sleep for each time
 * the socket runs dry or full instead of a dispatch and a worker's
 * wake-up. False when it did not turn ready in time (the event goes back
 * to the dispatch thread as before) or the session is being aborted. */
bool orv_ips_worker_wait_held(orv_socket_t *sock, orv_ips_idref_t *sidref, orv_uint32_t type,
                              orv_uint32_t timeout_us = ORV_IPS_WORKER_HELD_WAIT_US);

/* The connection between PDUs: got bytes of the next PDU's header (and
 * digest, hd bytes) are already in its static buffers
 * (orv_ips_sock_read_data_and_header); the next read goes on after them.
 * Nothing to do for none. */
void orv_ips_worker_read_header_begun(orv_ips_connection_ctx_t *c, orv_uint32_t hd, orv_uint32_t got);

/* Advances the connection from between PDUs to a PDU ready for dispatch:
 * 0 with the decoded fields and the header, data-digest and read-ahead
 * buffers (the latter two the caller's to give back); 9110 when the socket
 * ran dry (the position stays in the connection); any other status with
 * nothing allocated and the connection back in stage 0. Session locked by
 * the caller. */
orv_status_t orv_ips_worker_read_common_ptr(orv_socket_t *sock, orv_ips_idref_t *sidref, orv_ips_session_ctx_t *s,
                                            orv_ips_connection_ctx_t *c, orv_ips_cmd_common_t *common,
                                            orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_digest_buffer,
                                            orv_ips_buffer_t *preread_buffer);
/* The same, locking the session of sidref around it. */
orv_status_t orv_ips_worker_read_common(orv_socket_t *sock, orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                        orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_digest_buffer,
                                        orv_ips_buffer_t *preread_buffer);

/* ---- services to the command code ------------------------------------------------------ */

/* Installs cb as the command's system callback; the lock status. */
orv_status_t orv_ips_worker_callback_set(orv_ips_idref_t *cmd_idref, const orv_ips_callback_t *cb);
/* Installs cb (null: clears) as its user callback under the caller's
 * context id. */
orv_status_t orv_ips_worker_user_callback_set(orv_ips_idref_t *cmd_idref, const orv_ips_callback_t *cb);
/* The completion of a data-out answering an R2T: arg1 is the R2T
 * descriptor's tag, which is completed, released and dropped (0: nothing). */
void orv_ips_worker_initiator_i2t_callback(orv_ips_cmd_desc_t *cmd_desc, void *arg1, void *arg2);

/* ---- module life ----------------------------------------------------------------------- */

/* Guard clear, count 0; the count's mutex and condition and the shutdown
 * on sl. */
orv_status_t orv_ips_worker_init(orv_shutdown_list_t *sl);
/* Sets the guard and waits at most 30 s for callbacks in progress. */
void orv_ips_worker_shutdown(void *ignored);
void orv_ips_worker_ref_count_inc(void);
void orv_ips_worker_ref_count_dec(void);
void orv_ips_worker_ref_count_wait_timeout_proc(orv_timeout_t *tm, void *arg1, void *arg2);
orv_bool_t orv_ips_worker_is_guarded(void);
/* Locks and unlocks the session at once (a session gone is silent). */
void orv_ips_worker_connection_check_remove(orv_ips_idref_t *sidref);

/* Counters that never return 0: the value before, then one up (down). */
orv_uint32_t orv_ips_inc_u32_counter(orv_uint32_t *counter);
orv_uint32_t orv_ips_dec_u32_counter(orv_uint32_t *counter);
