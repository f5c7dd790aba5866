/*
 * The nexus: sessions and their one embedded connection, the identifier
 * spaces (ISIDs, TSIDs, task tags, transfer ids; none is ever 0), the map
 * from sockets to sessions, the counters the transport waits on at
 * shutdown, per-session digest settings, and the entry of commands into
 * the command table.
 *
 * Ownership: the session table owns each session record (freed by its
 * free callback when the last reference goes, which is also when the
 * session's ids are returned); a session owns its active context and its
 * connection, the connection its socket holder. The command table owns the
 * command descriptors.
 *
 * Locks: a session's lock is its id-reference mutex (taken through the
 * session table); the digest and address operations take it themselves,
 * the *_ptr operations expect the caller to hold it. Session before
 * command. The id hashes and the socket map have their own table locks;
 * each counter its mutex and condition.
 */
#pragma once

#include "common/orv_hash.h"
#include "common/orv_list_dl.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"
#include "ips/orv_ips_worker_types.h"
#include "sec/orv_sec_cipher_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef enum orv_ips_session_state_e : orv_uint32_t {
    ORV_IPS_SESSION_NONE = 0,
    ORV_IPS_SESSION_CONNECTED = 1,
    ORV_IPS_SESSION_LOGIN = 2,
    ORV_IPS_SESSION_ERROR = 3,
    ORV_IPS_SESSION_LOGOUT = 4,
    ORV_IPS_SESSION_CLOSED = 5,
} orv_ips_session_state_t;

typedef enum orv_ips_nexus_conn_state_e : orv_uint32_t {
    ORV_IPS_NEXUS_CONN_STATE_NEW = 0,
    ORV_IPS_NEXUS_CONN_STATE_INITTED = 1,
    ORV_IPS_NEXUS_CONN_STATE_CONNECTED = 2,
    ORV_IPS_NEXUS_CONN_STATE_ABORTED = 3,
    ORV_IPS_NEXUS_CONN_STATE_TIMEOUT = 4,
    ORV_IPS_NEXUS_CONN_STATE_CLOSED = 5,
} orv_ips_nexus_conn_state_t;

typedef enum orv_ips_device_type_e : orv_uint32_t {
    ORV_IPS_DEVICE_TARGET = 0,
    ORV_IPS_DEVICE_INITIATOR = 1,
} orv_ips_device_type_t;

/* First value of the ISID and TSID counters. */
enum : orv_uint32_t { ORV_IPS_NEXUS_SID_COUNTER_START = 65525 };

typedef struct orv_ips_nexus_isid_holder_s {
    orv_ips_isid_t id;
    struct orv_ips_nexus_isid_holder_s *next;
} orv_ips_nexus_isid_holder_t;

typedef struct orv_ips_tsid_holder_s {
    orv_ips_tsid_t id;
    struct orv_ips_tsid_holder_s *hash_next;
} orv_ips_tsid_holder_t;

typedef struct orv_ips_transfer_id_holder_s {
    orv_ips_tag_t id;
    orv_ips_session_id_t sid;
    orv_ips_tag_t cmd_id;
    struct orv_ips_transfer_id_holder_s *hash_next;
} orv_ips_transfer_id_holder_t;

/* A counter the transport waits on until it drains (at most 30 s). */
typedef struct orv_ips_nexus_counter_s {
    orv_uint32_t counter;
    orv_bool_t has_waiter;
    orv_mutex_t mutex;
    orv_cond_t cond;
    orv_timeout_t timeout;
} orv_ips_nexus_counter_t;

/* The command window registers: a target's or an initiator's, read and
 * written without locks by the transmit scheduler and the PDU layers. */
typedef union orv_ips_session_flow_u {
    struct {
        volatile orv_uint32_t stat_rn, exp_cmd_rn, max_cmd_rn, window_size;
    } target;
    struct {
        volatile orv_uint32_t cmd_rn, exp_stat_rn, exp_cmd_rn, max_cmd_rn;
    } initiator;
} orv_ips_session_flow_t;
static_assert(sizeof(orv_ips_session_flow_t) == 16);

typedef struct orv_ips_session_active_ctx_s {
    orv_uint32_t itt_counter; /* the next task tag */
    orv_ips_sec_digest_type_t header_digest_type, data_digest_type;
    orv_uint32_t header_digest_sz, data_digest_sz;
    orv_sec_cipher_key_t header_digest_key, data_digest_key;
    orv_uint32_t imm_data_large, imm_data_normal;
    orv_bool_t support_task_abort;
} orv_ips_session_active_ctx_t;

typedef struct orv_ips_callback_list_s {
    orv_ips_callback_t cb;
    orv_list_dl_t list;
} orv_ips_callback_list_t;

struct orv_ips_connection_ctx_s {
    orv_ips_idref_internal_t idref; /* connections are in no table */
    orv_net_addr_t addr;            /* peer */
    orv_net_addr_t listen_addr;     /* target: the listening socket's local address */
    orv_ips_idref_t sidref;         /* the owning session */
    orv_ips_socket_holder_t *sock_holder;
    orv_ips_sock_options_t socket_options;
    orv_ips_nexus_conn_state_t state;
    orv_ips_tx_sched_read_stage_t read_stage;
    orv_ips_worker_partial_read_t partial_read;
    orv_bool_t write_callback_enabled;
    orv_mutex_t lock;
    orv_cond_t cond;
    void *tx_sched_ctrl; /* the transmit scheduler's control while connected */
    orv_bool_t remove_init;
    orv_cond_t remove_cond;
    orv_mutex_t remove_lock;
    orv_bool_t remove_in_progress;
    orv_list_dl_holder_t conn_remove_callbacks; /* of orv_ips_callback_list_t */
    void *connection_pending_op;
    orv_uint8_t *consume_buf; /* 65536 bytes for discarding unwanted data */
    orv_uint32_t consume_bytes, consume_bytes_left;
    orv_uint8_t static_digest[ORV_IPS_STATIC_DIGEST_SIZE];
    orv_ips_buffer_t saved_digest;
    orv_uint32_t saved_digest_read;
    orv_uint8_t static_header[ORV_IPS_HEADER_SIZE];
    struct orv_ips_connection_ctx_s *next;
};

typedef struct orv_ips_session_ctx_s {
    orv_ips_device_type_t device_type;
    orv_ips_isid_t isid;
    orv_ips_tsid_t tsid; /* 0 until known */
    orv_ips_idref_internal_t idref;
    orv_ips_session_flow_t flow;
    orv_ips_session_active_ctx_t *active_ctx;
    orv_ips_session_state_t state;
    orv_bool_t logout_in_progress;
    orv_bool_t aborting;
    orv_bool_t removing;
    orv_bool_t data_cmd_timed_out;
    orv_uint32_t login_itt;
    orv_ips_connection_ctx_t connection;
    orv_uint32_t r2t_in;
    orv_uint32_t i2t_out;
    /* The session's entries in the command table that await an answer
     * (not data PDUs or R2Ts; atomic): on an initiator, tasks whose
     * answers may still come. A staying reader that completed a command
     * goes on reading only while some are left. */
    orv_uint32_t tags_live;
    orv_timespec_t last_successful_timeout_task_query;
    void *target_owner; /* a target session's: its listening socket's owner */
} orv_ips_session_ctx_t;

/* Completion of a connection create: (status, session reference, argument). */
typedef void (*orv_ips_nexus_connection_cb_t)(orv_status_t status, orv_ips_idref_t *sidref, void *arg);

typedef struct orv_ips_nexus_connection_create_op_s {
    orv_ips_session_id_t sid;
    orv_status_t connect_rc;
    orv_ips_socket_holder_t *sock_holder;
    orv_net_addr_t *local_address;
    orv_ips_nexus_connection_cb_t cb;
    void *cb_arg;
    orv_bool_t sync;
    orv_ips_idref_t *sidref;
} orv_ips_nexus_connection_create_op_t;
static_assert(sizeof(orv_ips_nexus_connection_create_op_t) == 56);

enum : orv_uint32_t {
    orv_ips_nexus_connection_create_op_freelist_max = 16,
    orv_ips_nexus_connection_create_op_freelist_initial = 4,
    orv_ips_nexus_connection_create_op_freelist_growth = 4,
};

typedef struct orv_ips_nexus_port_holder_s {
    orv_uint16_t port;
    orv_list_dl_t list;
} orv_ips_nexus_port_holder_t;

typedef struct orv_ips_nexus_ctx_s {
    orv_uint32_t initiator_sid; /* atomic */
    orv_uint32_t target_sid;    /* atomic */
    orv_hash_table_t *isid_hash;
    orv_hash_table_t *tsid_hash;
    orv_hash_table_t *transfer_id_hash;
    orv_bool_t shutdown_in_progress; /* atomic */
    orv_ips_id_table_t session_table;
    orv_ips_id_table_t cmd_table;
    orv_ips_id_table_t r2t_table;
    orv_hash_table_t *socket_hash;
    orv_ips_nexus_counter_t cmd_counter;
    orv_ips_nexus_counter_t session_counter;
    orv_uint32_t transfer_id_counter; /* atomic */
    orv_list_dl_holder_t port_list;   /* of orv_ips_nexus_port_holder_t */
    orv_list_dl_holder_t listening_sockets;
    orv_mutex_t listening_mutex; /* the list's, held only to change or walk it */
} orv_ips_nexus_ctx_t;

extern orv_freelist_t *orv_ips_nexus_connection_create_op_freelist;

/* ---- start and ids ------------------------------------------------------------- */

orv_status_t orv_ips_nexus_init(orv_shutdown_list_t *sl);

/* An unused ISID; a candidate still in use is skipped. */
orv_status_t orv_ips_nexus_isid_get(orv_ips_isid_t *isid);
orv_status_t orv_ips_nexus_isid_put(orv_ips_isid_t isid);
/* An unused TSID; a candidate still in use is skipped as for an ISID. */
orv_status_t orv_ips_nexus_tsid_get(orv_ips_tsid_t *tsid);
orv_status_t orv_ips_nexus_tsid_put(orv_ips_tsid_t tsid);
/* A transfer id bound to session sid and command tag cmd_id. */
orv_status_t orv_ips_nexus_trid_get(orv_ips_session_id_t sid, orv_ips_tag_t cmd_id, orv_ips_tag_t *trid);
orv_status_t orv_ips_nexus_trid_put(orv_ips_tag_t trid);

/* ---- sessions ------------------------------------------------------------------ */

/* Locks the session sidref refers to (its table's lock and count) and gives
 * its record; the idref table's status (and no record) when it is gone. */
orv_status_t orv_ips_nexus_lock_session(orv_ips_idref_t *sidref, orv_ips_session_ctx_t **session);
void orv_ips_nexus_unlock_session(orv_ips_idref_t *sidref);

/* ISID << 16 | TSID, also stored in *id when given. */
orv_uint32_t orv_ips_nexus_session_whole_id_get(const orv_ips_session_ctx_t *session, orv_uint32_t *id);
void orv_ips_nexus_session_login(orv_ips_session_ctx_t *session, orv_ips_tsid_t tsid);
/* Initialises a caller-allocated record and counts it; 7548 once shutdown
 * has begun (nothing changed), 5. */
orv_status_t orv_ips_nexus_session_create(orv_ips_session_ctx_t *session, orv_ips_device_type_t type);
/* Tears the session down (connection, active context, its id); the record
 * stays. */
void orv_ips_nexus_session_destroy(orv_ips_session_ctx_t *session);
/* The session table's free callback: destroy, then free the record; the
 * sessions' count drops only after that. */
void orv_ips_nexus_session_ctx_free(void *session);
orv_status_t orv_ips_nexus_session_is_target(orv_ips_idref_t *sidref, orv_bool_t *is_target);

/* ---- connections and sockets ------------------------------------------------------ */

orv_status_t orv_ips_nexus_connctx_init(orv_ips_connection_ctx_t *conn, const orv_net_addr_t *addr,
                                        orv_ips_socket_holder_t *holder, const orv_ips_sock_options_t *options,
                                        orv_ips_session_id_t sid);
orv_status_t orv_ips_nexus_connection_add(orv_ips_session_ctx_t *session, orv_ips_session_id_t sid,
                                          const orv_net_addr_t *addr, orv_ips_socket_holder_t *holder,
                                          const orv_ips_sock_options_t *options);
/* Undoes connctx init (locks and conditions); the socket is the
 * connection lifecycle's. */
void orv_ips_nexus_connctx_destroy(orv_ips_connection_ctx_t *conn);
/* The socket map's key and match, one form per build (ips/linux/): the
 * hash of a holder's socket, and 0 when two holders hold the same socket
 * (28 otherwise). */
orv_uint32_t orv_ips_nexus_socket_hash(void *item);
orv_status_t orv_ips_nexus_socket_match(void *key, void *item);
/* Completes a holder's identity from its socket before it enters the map
 * or keys a lookup (the user build: the socket's generation, so that a
 * holder awaiting clean-up is not found through a later socket of the same
 * descriptor number). */
void orv_ips_nexus_socket_identify(orv_ips_socket_holder_t *holder);
/* Keeps the holder's hash in first_hval, for its removal. */
orv_status_t orv_ips_nexus_socket_add(orv_ips_socket_holder_t *holder);
orv_status_t orv_ips_nexus_socket_del(orv_ips_socket_holder_t *holder);
/* A fresh reference to sock's session; 8 (reference untouched) when the
 * socket is not mapped. */
orv_status_t orv_ips_nexus_socket_to_session(orv_socket_t *sock, orv_ips_idref_t *sidref);
orv_status_t orv_ips_nexus_session_to_socknames(orv_ips_session_ctx_t *session, orv_net_addr_t *local,
                                                orv_net_addr_t *peer);
orv_status_t orv_ips_nexus_sid_to_socknames(orv_ips_session_id_t sid, orv_net_addr_t *local, orv_net_addr_t *remote);
orv_status_t orv_ips_nexus_sid_get_listen_addr(orv_ips_idref_t *sidref, orv_net_addr_t *addr);

/* ---- digests ------------------------------------------------------------------------ */

/* Sets the header (header true) or data digest of the session: type, size
 * and, when key is null, the cipher suite and a copy of the key bytes of
 * key_buf (at most the key area); a prepared key is copied whole. */
orv_status_t orv_ips_nexus_set_digest(orv_ips_idref_t *sidref, orv_bool_t header, orv_ips_sec_digest_type_t type,
                                      orv_uint32_t size, orv_uint32_t cipher_suite, const orv_sec_buffer_t *key_buf,
                                      const orv_sec_cipher_key_t *key);
orv_status_t orv_ips_nexus_get_digest(orv_ips_idref_t *sidref, orv_bool_t header, orv_ips_sec_digest_type_t *type,
                                      orv_uint32_t *size, orv_sec_cipher_key_t **key);
void orv_ips_nexus_get_digest_ptr(orv_ips_session_ctx_t *session, orv_bool_t header, orv_ips_sec_digest_type_t *type,
                                  orv_uint32_t *size, orv_sec_cipher_key_t **key);

/* ---- command table ----------------------------------------------------------------- */

/* The session's next task tag (never 0), with the command entered under it. */
orv_status_t orv_ips_nexus_itt_get_ptr(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                       orv_ips_cmd_desc_t *cd, orv_ips_idref_type_t type, orv_ips_tag_t *itt);
/* Enters cd under (the session's half id, itt) without allocating; 7767
 * when it is in the table already. */
orv_status_t orv_ips_nexus_cmd_add_ptr(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                       orv_ips_cmd_desc_t *cd, orv_ips_idref_type_t type, orv_ips_tag_t itt);
void orv_ips_nexus_itt_release_impl(orv_ips_idref_t *sidref, orv_ips_idref_type_t type, orv_ips_idref_t *cmdref);
/* The session's entries in the command table now (see tags_live). */
orv_uint32_t orv_ips_nexus_tags_live(const orv_ips_session_ctx_t *session);
/* The same less cd's own entry, while cd is in the table. */
orv_uint32_t orv_ips_nexus_tags_live_besides(const orv_ips_session_ctx_t *session, const orv_ips_cmd_desc_t *cd);
void orv_ips_nexus_itt_release_ptr_impl(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                        orv_ips_idref_t *sidref, orv_ips_idref_type_t type, orv_ips_idref_t *cmdref);
void orv_ips_nexus_itt_release_by_tag_impl(orv_uint32_t half_id, orv_ips_idref_type_t type, orv_ips_idref_t *cmdref);
/* The command table's free callback. */
void orv_ips_nexus_cmd_desc_free(void *cd);
/* The session's half of a command key: its ISID on an initiator, its TSID
 * on a target. */
orv_uint32_t orv_ips_nexus_session_half_id(const orv_ips_session_ctx_t *session);

/* Destroys a retired descriptor (the command lifecycle installs the full
 * form; by default the descriptor goes back to its freelist). */
extern void (*orv_ips_nexus_cmd_desc_destroy_proc)(orv_ips_cmd_desc_t *cd);

/* ---- counters ------------------------------------------------------------------------ */

orv_status_t orv_ips_nexus_counter_init(orv_ips_nexus_counter_t *c, orv_shutdown_list_t *sl);
void orv_ips_nexus_counter_increment(orv_ips_nexus_counter_t *c);
void orv_ips_nexus_counter_decrement(orv_ips_nexus_counter_t *c);
orv_uint32_t orv_ips_nexus_counter_get(orv_ips_nexus_counter_t *c);
/* Until the counter is 0, at most 30 seconds (then it is forced to 0). */
void orv_ips_nexus_counter_wait(orv_ips_nexus_counter_t *c);
void orv_ips_nexus_counter_timeout_proc(orv_timeout_t *tm, void *counter, void *unused);

/* Hashes of the three id tables. */
orv_uint32_t orv_ips_nexus_session_hash(void *ref);
orv_uint32_t orv_ips_nexus_cmd_desc_hash_global(void *ref);
orv_uint32_t orv_ips_nexus_cmd_desc_hash(void *ref);

/* ---- connection lifecycle ------------------------------------------------------------ */

/* Installs the initiator's or the target's write callback on sh's socket
 * (have_lock: the caller holds the socket's write lock; wait: wait for
 * it); 9110 when another thread holds it. */
orv_status_t orv_ips_nexus_write_callback_enable(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh,
                                                 orv_bool_t have_lock, orv_bool_t wait);
orv_status_t orv_ips_nexus_write_callback_disable(orv_ips_socket_holder_t *sh, orv_bool_t have_lock);
/* Marks the session aborting and ends every command it has with code
 * (once; an unknown session is 0). */
orv_status_t orv_ips_nexus_session_abort(orv_ips_idref_t *sidref, orv_status_t code, orv_bool_t have_lock);
/* Clears the socket's read callback (the caller holds the socket lock). */
orv_status_t orv_ips_nexus_connection_read_cb_disable(orv_ips_idref_t *sidref);
/* Removes the session's connection and the session from the session
 * table; deferred (0) while the transmit scheduler has units pending, 55
 * when a removal already runs, the not-found statuses silently. */
orv_status_t orv_ips_nexus_connection_remove(orv_ips_idref_t *sidref, orv_bool_t have_lock);
/* Second half of removal: callbacks cleared, removal callbacks run (newest
 * first, without the session lock), waiters woken. */
orv_status_t orv_ips_nexus_connection_remove_callback(orv_ips_idref_t *sidref, orv_bool_t have_lock,
                                                      orv_bool_t remove_session);
/* Releases the connection's socket, scheduler and holder (within session
 * destruction). */
void orv_ips_nexus_connection_destroy(orv_ips_connection_ctx_t *conn);
/* Aborts every session with code. */
void orv_ips_nexus_abort_all_sessions(orv_status_t code);
/* Aborts session sid with code; a failure is logged under what. */
void orv_ips_nexus_session_abort_logged(orv_ips_session_id_t sid, orv_status_t code, const char *what);

/* Opens the initiator connection of sidref's session (in the session
 * table) to peer (port 0: the rendezvous port), bound to local_addr when
 * given, and builds its LOGIN CMD (cmdref, referenced; its tag in *tag and
 * *op_tag). 0: connected at once (the login is the caller's to queue); 55:
 * the connect goes on and cb(status, session reference, cb_arg) follows
 * from the socket layer, exactly once. A failure undoes every step. */
orv_status_t orv_ips_nexus_connection_create(orv_ips_idref_t *sidref, orv_net_addr_t *local_addr,
                                             const orv_net_addr_t *peer,
                                             const orv_ips_txt_param_holder_t *login_params,
                                             orv_ips_txt_param_holder_t *login_rsp, orv_status_t *login_status,
                                             orv_ips_nexus_connection_cb_t cb, void *cb_arg, orv_ips_tag_t *tag,
                                             orv_ips_tag_t *op_tag, orv_ips_idref_t *cmdref);
/* The connect's completion: arms the receive and error callbacks and the
 * transmit scheduler, or reports the failure. Called directly (arg1 the
 * operation, in sync mode) or by the socket layer (arg1 null, arg2 the
 * session id: the operation is found through the session, so a removal
 * that completed it first leaves nothing dangling). */
void orv_ips_nexus_initiator_connect_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                              orv_status_t rc);

/* ---- target side --------------------------------------------------------------------- */

enum : orv_status_t { ORV_IPS_E_TARGET_CLOSED = 7540 };

/* Opens a listening socket on every IPv4 target address with a port
 * (and one more per port of the port list); a failure closes every one
 * opened and is returned. No addresses: 0. */
orv_status_t orv_ips_nexus_target_open(void);
/* One more listening socket on addr and port (0: the system picks one,
 * given in *bound when asked); target_close closes it with the others.
 * The list must exist (target_open made it). */
orv_status_t orv_ips_nexus_target_listen(const orv_net_addr_t *addr, orv_uint16_t port, orv_uint16_t *bound);
/* Aborts every session with 7540, then closes the listening sockets. */
void orv_ips_nexus_target_close(void);

/* Several targets in one process (storage devices side by side): a
 * listening socket of an owner (a device's record; never null), whose
 * accepted sessions carry it, so the handlers, which every target of
 * the process shares, find whose session a request came on. */
orv_status_t orv_ips_nexus_target_listen_owned(const orv_net_addr_t *addr, orv_uint16_t port, void *owner,
                                               orv_uint16_t *bound);
/* The owner of target session sid (null for one of a socket without an
 * owner, or an initiator's session); 7542 when there is no such session. */
orv_status_t orv_ips_nexus_target_owner(orv_ips_session_id_t sid, void **owner);
/* Aborts with code every session accepted on owner's listening sockets;
 * other targets' and initiators' sessions stay. */
void orv_ips_nexus_abort_owned_sessions(void *owner, orv_status_t code);
/* Closes owner's listening sockets (a connect callback still running
 * finishes first), then aborts its sessions with 7540. */
void orv_ips_nexus_target_close_owned(void *owner);

/* The target session of one incoming connection on the listening socket
 * lsock (its connect lock held by the socket layer), carrying the
 * listener's owner; a failure undoes every step. */
orv_status_t orv_ips_nexus_connection_accept(orv_socket_t *lsock, void *owner);
