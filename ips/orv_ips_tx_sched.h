/*
 * The transmit scheduler of a connection: three queues of PDU units
 * (immediate: task management, served first; flow control: every other
 * command, held to the target's command window on an initiator; data:
 * data-out, data-in and target answers, served last), each with a ring of
 * I/O vectors written by gathered writes of at most 1024 vectors.
 *
 * A partly written unit goes before everything else. On an initiator a
 * command gets its number when it is written, so a command waiting in a
 * queue holds none; a write that took nothing gives the number back.
 * Window and status comparisons use serial-number order (they wrap).
 *
 * Locks: all queue state is changed with the session lock held; only the
 * holder of the socket's write lock writes; a queuing caller's command
 * lock is given up while it writes.
 */
#pragma once

#include "common/orv_queue.h"
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_tx_sched_types.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"
#include "net/orv_sock_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_ips_session_ctx_s orv_ips_session_ctx_t;
typedef struct orv_ips_connection_ctx_s orv_ips_connection_ctx_t;

/* Results of the write path. */
enum : orv_status_t {
    ORV_IPS_E_NOTHING_TO_SEND = 7752,
    ORV_IPS_E_SEND_BLOCKED = 7753,
    ORV_IPS_E_FLOW_CONTROL_BLOCKING = 7766,
    ORV_IPS_E_NOT_HANDLED = 7505,
    ORV_IPS_E_BAD_CMD_SEQUENCE = 7506,
    ORV_IPS_E_BAD_STAT_SEQUENCE = 7507,
};

enum : orv_uint32_t {
    ORV_IPS_TX_SCHED_RING_START = 1024, /* vectors of a fresh ring */
    ORV_IPS_TX_SCHED_WRITE_MAX = 1024,  /* vectors of one write */
};

typedef struct orv_ips_tx_sched_queue_s {
    orv_ips_tx_sched_data_unit_t *head, *tail; /* arrival order */
    orv_uint32_t send_iov_len;                 /* vectors given to the current write */
    orv_uint32_t add_offset;                   /* ring index of the next unit's vectors */
    orv_uint32_t send_offset;                  /* ring index of the first unwritten vector */
    orv_uint32_t send_adjust;                  /* empty vectors stepped over at the head */
    orv_uint32_t bytes;                        /* queued, not written */
    orv_uint32_t len;                          /* ring capacity; one slot stays free */
    orv_bool_t has_residual;                   /* the head is partly written */
    orv_sock_iovec_t *iovec_queue;
} orv_ips_tx_sched_queue_t;

typedef struct orv_ips_tx_sched_ctrl_s {
    orv_ips_tx_sched_queue_t immediate_queue;
    orv_ips_tx_sched_queue_t data_queue;
    orv_ips_tx_sched_queue_t flow_ctrl_queue;
    orv_mutex_t lock;
    orv_cond_t cond;
    orv_bool_t removing;  /* no new units; removal goes on when pending is 0 */
    orv_queue_t nop_queue; /* tags of NOP OUTs waiting for their NOP IN, oldest first */
    orv_uint32_t pending;  /* units queued, not yet written or removed */
    orv_bool_t more_follows; /* writes tell the stack another follows (orv_ips_tx_sched_more) */
    orv_bool_t more_owed;    /* the last write that took bytes was such a write */
} orv_ips_tx_sched_ctrl_t;

/* A target thread about to queue PDUs that one more of its own follows
 * at once (a read's data-ins, then the response) turns the hint on: the
 * connection's writes meanwhile tell the stack that more follows, which
 * may hold back their tail until the next plain write, so the initiator
 * takes the data and the response in one segment and one wake-up
 * (written apart, the data-in alone cost it a look or a sleep and two
 * reads more). The thread turns it off before it queues that last PDU,
 * and after that PDU (or instead of it: a plan that fails or waits)
 * pushes what a write with the hint left held, which costs nothing when
 * a plain write took it already. Both take the session lock. */
orv_status_t orv_ips_tx_sched_more(orv_ips_idref_t *sidref, orv_bool_t on);
orv_status_t orv_ips_tx_sched_push(orv_ips_idref_t *sidref);

/* Starts the queue module on sl. */
orv_status_t orv_ips_tx_sched_init(orv_shutdown_list_t *sl);
/* Zeroes ctrl and makes its lock, condition and three rings; 5 after
 * undoing the earlier steps. */
orv_status_t orv_ips_tx_sched_ctrl_ctx_init(orv_ips_tx_sched_ctrl_t *ctrl);
void orv_ips_tx_sched_ctrl_ctx_shutdown(orv_ips_tx_sched_ctrl_t *ctrl);
/* The session's scheduler; 7 when its connection has none. */
orv_status_t orv_ips_tx_sched_ctrl_get(orv_ips_idref_t *sidref, orv_ips_tx_sched_ctrl_t **ctrl);

/* Queues the command's PDU (task management on the immediate queue,
 * others on the flow-control queue) and writes at once when the
 * connection was idle. */
orv_status_t orv_ips_tx_sched_send_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);
orv_status_t orv_ips_tx_sched_send(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh, orv_ips_tx_sched_ctrl_t *ctrl,
                                   orv_ips_idref_t *cmdref, orv_ips_tx_sched_data_unit_t *du,
                                   orv_ips_tx_sched_cmd_type_t type);
orv_status_t orv_ips_tx_sched_send_queue(orv_ips_idref_t *sidref, orv_ips_connection_ctx_t *conn,
                                         orv_ips_socket_holder_t *sh, orv_ips_tx_sched_ctrl_t *ctrl,
                                         orv_ips_tx_sched_data_unit_t *du, orv_ips_tx_sched_cmd_type_t type,
                                         orv_bool_t *idle);
/* Links du and copies its vectors into the ring (doubling it as needed; 5
 * leaves nothing queued). */
orv_status_t orv_ips_tx_sched_enqueue(orv_ips_session_ctx_t *session, orv_ips_tx_sched_data_unit_t *du,
                                      orv_ips_tx_sched_queue_t *queue);
/* Writes until the socket is full or nothing is left, with the socket's
 * write lock held (*released says whether it is given back): 7752 nothing
 * left, 7766 only window-blocked work left, 7753 the socket took less. */
orv_status_t orv_ips_tx_sched_send_next(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh, orv_bool_t *released);
orv_status_t orv_ips_tx_sched_dequeue_and_send(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh,
                                               orv_ips_tx_sched_ctrl_t *ctrl, orv_ips_tx_sched_queue_t *queue,
                                               orv_bool_t *released);
/* Takes an aborted command's unit out of its queue; a partly written one
 * cannot be cut out of the byte stream, so the session is aborted with
 * 7544. Session and command locked by the caller. */
orv_status_t orv_ips_tx_sched_remove(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                     orv_ips_tx_sched_data_unit_t *du, orv_ips_tx_sched_ctrl_t *ctrl,
                                     orv_ips_tx_sched_queue_t *queue);

/* Checks and applies the numbers of a received header: 7505 wrong
 * direction, 7507 (initiator) status number behind, 7506 (target) command
 * number behind; an initiator's write callback is enabled when the window
 * may have opened. The session is locked by the caller. */
orv_status_t orv_ips_tx_sched_flow_check_ptr(orv_ips_idref_t *sidref, orv_ips_session_ctx_t *session,
                                             orv_ips_connection_ctx_t *conn, const orv_ips_cmd_common_t *common);

/* The NOP queue: a NOP OUT's tag waits there for its NOP IN. take gives
 * the oldest as a CMD_LOCAL reference (8 when none waits); cancel takes a
 * tag out again (a NOP that failed after it was queued). */
orv_status_t orv_ips_tx_sched_nop_put(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);
orv_status_t orv_ips_tx_sched_nop_take(orv_ips_idref_t *sidref, orv_ips_connection_ctx_t *conn,
                                       orv_ips_idref_t *cmdref);
orv_status_t orv_ips_tx_sched_nop_cancel(orv_ips_idref_t *cmdref);
/* Initiator, on every NOP IN: the oldest waiting NOP OUT completes with 0. */
orv_status_t orv_ips_tx_sched_handle_nop_in(orv_ips_idref_t *sidref);
/* Initiator: a PING RSP read into its ping's results, the ping completed
 * with 0 (its tag stays for the receive path to release). */
orv_status_t orv_ips_tx_sched_handle_ping_rsp(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                              const orv_ips_cmd_common_t *common, orv_ips_buffer_t *data);
/* Target: a NOP IN answering a NOP OUT, queued. */
orv_status_t orv_ips_tx_sched_nop_response(orv_ips_idref_t *sidref);
/* Target: the PING CMD read; answered with a PING RSP when it asks for
 * one, else ended. */
orv_status_t orv_ips_tx_sched_ping_response(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                            const orv_uint8_t *header, orv_ips_buffer_t *data);
/* The schedulers of all sessions, on standard output. */
void orv_ips_tx_sched_print_queues(void);

/* Numbers for the PDU writers; stat_rn_get also advances the target's
 * status number. */
orv_status_t orv_ips_tx_sched_max_cmd_get(orv_ips_idref_t *sidref, orv_uint32_t *value);
orv_status_t orv_ips_tx_sched_exp_cmd_get(orv_ips_idref_t *sidref, orv_uint32_t *value);
orv_status_t orv_ips_tx_sched_stat_rn_get(orv_ips_idref_t *sidref, orv_uint32_t *value);
orv_status_t orv_ips_tx_sched_exp_stat_get(orv_ips_idref_t *sidref, orv_uint32_t *value);
/* Whether the opcode consumes a command number (0x01, 0x02, 0x04, 0x06, 0x08). */
orv_bool_t orv_ips_tx_sched_has_cmdrn(orv_uint8_t opcode);
