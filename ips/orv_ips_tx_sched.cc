/*
 * The transmit scheduler: queues with vector rings, gathered writes,
 * numbering at write time within the command window, removal of aborted
 * units, and the sequence check of received headers.
 */
#include "ips/orv_ips_tx_sched.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_sock_sys.h"

namespace {

// Queues outgoing units per connection and writes them to the socket, and checks the sequence
// numbers of what comes in. orv_ips_tx_sched_send appends a unit to one of three queues and, on an
// idle connection, writes it at once; otherwise the write callback is switched on. Writing runs
// through orv_ips_tx_sched_send_next, which picks a queue, and orv_ips_tx_sched_dequeue_and_send,
// which numbers, writes and completes units. Received numbers move the command window and can make
// held-back commands writable again. Queue state is worked on with the session locked, and socket
// writes also need the socket's write lock.
orv_ips_id_table_t *sched_sessions() { return &orv_ips_ctx.nexus.session_table; }

// Equal offsets can only mean empty because orv_ips_tx_sched_enqueue always leaves one slot
// unused; a completely filled ring would look the same.
bool ring_empty(const orv_ips_tx_sched_queue_t *q)
{
    return q->add_offset == q->send_offset;
}

// Counts the vectors still to be written, also when they wrap round the end: with len 8,
// send_offset 6 and add_offset 2 the result is 8 - 6 + 2 = 4.
orv_uint32_t ring_live(const orv_ips_tx_sched_queue_t *q)
{
    return q->add_offset >= q->send_offset ? q->add_offset - q->send_offset
                                           : q->len - q->send_offset + q->add_offset;
}

// Sets only the array and its length. The offsets are the caller's business, which lets the
// enqueue path allocate into a copy of the queue.
orv_status_t ring_alloc(orv_ips_tx_sched_queue_t *q, orv_uint32_t len)
{
    q->iovec_queue = (orv_sock_iovec_t *)orv_malloc_zero(len * sizeof(orv_sock_iovec_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (q->iovec_queue == nullptr)
        return ORV_E_NOMEM;
    q->len = len;
    return ORV_OK;
}

// A ring that was not allocated is skipped, so a half-built control can be shut down. The size
// handed back is computed from len, which must therefore still be that of the allocation.
void ring_free(orv_ips_tx_sched_queue_t *q)
{
    if (q->iovec_queue != nullptr)
        orv_free(q->iovec_queue, q->len * sizeof(orv_sock_iovec_t), ORV_MEM_POOL_ID__ORV_MAIN);
    q->iovec_queue = nullptr;
}

// Touches the list only. The ring offsets, the byte count and the pending count have to be put
// right by the caller.
void unit_unlink(orv_ips_tx_sched_queue_t *q, orv_ips_tx_sched_data_unit_t *du)
{
    if (du->prev != nullptr)
        du->prev->next = du->next;
    else
        q->head = du->next;
    if (du->next != nullptr)
        du->next->prev = du->prev;
    else
        q->tail = du->prev;
    du->next = du->prev = nullptr;
}

/* Whether a flow-control queue is held back by the window on an initiator. */
bool window_blocked(const orv_ips_session_ctx_t *s, const orv_ips_tx_sched_queue_t *flow)
{
    // A unit that is partly written already has its number and must be finished, so it is never
    // held back. The window includes its upper end: with max_cmd_rn 20, number 20 may still go and
    // 21 waits.
    return s->device_type == ORV_IPS_DEVICE_INITIATOR && flow->head != nullptr && !flow->has_residual &&
           orv_ips_sn_gt(s->flow.initiator.cmd_rn, s->flow.initiator.max_cmd_rn);
}

/* Work the write callback has now: none, or only window-blocked commands. */
bool nothing_writable(const orv_ips_session_ctx_t *s, const orv_ips_tx_sched_ctrl_t *c)
{
    // The window applies to the flow-control queue alone; anything in the other two queues can be
    // written at any time.
    if (c->immediate_queue.head != nullptr || c->data_queue.head != nullptr)
        return false;
    return c->flow_ctrl_queue.head == nullptr || window_blocked(s, &c->flow_ctrl_queue);
}

/* The session's next command number; 0 is never given. */
orv_uint32_t next_cmd_rn(orv_ips_session_ctx_t *s)
{
    orv_uint32_t n = s->flow.initiator.cmd_rn;
    if (n == 0)
        n = 1;
    // The counter steps over 0 when it wraps: after giving 0xFFFFFFFF it stands at 1. A counter
    // still at 0 gives 1 and then stands at 2.
    s->flow.initiator.cmd_rn = n + 1 == 0 ? 1 : n + 1;
    return n;
}

// The exact reverse of next_cmd_rn, including the wrap: a counter at 6 goes back to 5, and one at
// 1 goes back to 0xFFFFFFFF. It undoes only the latest number, so the session must stay locked
// between the two calls.
void give_back_cmd_rn(orv_ips_session_ctx_t *s)
{
    orv_uint32_t n = s->flow.initiator.cmd_rn - 1;
    s->flow.initiator.cmd_rn = n == 0 ? n - 1 : n;
}

/* One unit fewer; the last one of a connection being removed finishes
 * the removal. */
void pending_down(orv_ips_idref_t *sidref, orv_ips_tx_sched_ctrl_t *ctrl)
{
    // Every unit counted in by orv_ips_tx_sched_send_queue has to pass here once after leaving its
    // queue, otherwise the count never reaches 0 and a removal would not complete.
    if (--ctrl->pending == 0 && ctrl->removing)
        (void)orv_ips_nexus_connection_remove_callback(sidref, ORV_FALSE, ORV_TRUE);
}

/* The command number goes into the header when the unit is written; a
 * header whose digest is computed (task management) gets it again, else
 * the device would find the digest of the header before numbering. */
void renumber(orv_ips_session_ctx_t *s, orv_ips_cmd_desc_t *cd, orv_uint32_t rn)
{
    cd->common.cmd_rn = rn;
    // The number must be in the header before the digest below is computed over it. This also
    // holds when the number is taken back by passing 0.
    orv_ips_wire_marshal_cmdrn(cd);
    orv_uint8_t op = ((const orv_uint8_t *)cd->wire_buf.header.ptr)[0];
    if (orv_ips_sec_opcode_digested(op) && cd->wire_buf.digest.ptr != nullptr && cd->wire_buf.digest.size != 0) {
        orv_bool_t has = ORV_FALSE;
        orv_status_t st = orv_ips_sec_digest_buffer_ptr(ORV_IPS_BUFFER_HEADER, s, &cd->wire_buf.header, &has,
                                                        &cd->wire_buf.digest, op);
        if (st != ORV_OK)
            ORV_IPS_LOG_FAILURE("tx sched renumber", st);
    }
}

void unit_done(orv_ips_idref_t *sidref, orv_ips_tx_sched_ctrl_t *ctrl, orv_ips_tx_sched_data_unit_t *du)
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)du->cmd_idref.ptr;
    // A copy is needed because du lies inside the descriptor that the last unreference may give
    // up. The reference dropped through it is the one taken when the unit was queued.
    orv_ips_idref_t ref = du->cmd_idref;
    ref.lock_count = 0;
    if (orv_ips_cmd_send_done(sidref, &ref) == ORV_OK)
        orv_gettime_mono(&cd->cmd_send_time);
    /* The unit lives in its descriptor: nothing of it is read after this. */
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &ref, ORV_FILE_LINE);
    pending_down(sidref, ctrl);
}

} // namespace

// Names the requests that use up a command number when written. The opcode decides this, not the
// queue: a task management command is sent through the immediate queue, past the window, and is
// numbered all the same. A login command is not in the list and goes out without being given a
// number here.
orv_bool_t orv_ips_tx_sched_has_cmdrn(orv_uint8_t opcode)
{
    return opcode == ORV_IPS_OP_SCSI_CMD || opcode == ORV_IPS_OP_TSK_CMD || opcode == ORV_IPS_OP_TXT_CMD ||
           opcode == ORV_IPS_OP_PING_CMD || opcode == ORV_IPS_OP_LOGOUT_CMD;
}

orv_status_t orv_ips_tx_sched_init(orv_shutdown_list_t *sl)
{
    // Each control holds an orv_queue for NOP tags, so the queue layer has to be started before
    // the first control is initialised.
    return orv_queue_init_on_shutdown_list(sl);
}

orv_status_t orv_ips_tx_sched_ctrl_ctx_init(orv_ips_tx_sched_ctrl_t *ctrl)
{
    // Clearing first gives all three rings a null array, which the cleanup further down relies on
    // when an allocation fails halfway.
    memset((void *)ctrl, 0, sizeof(*ctrl));
    orv_status_t st = orv_mutex_init(&ctrl->lock);
    if (st != ORV_OK)
        goto fail;
    if ((st = orv_cond_init(&ctrl->cond)) != ORV_OK) {
        orv_mutex_destroy(&ctrl->lock);
        goto fail;
    }
    if ((st = orv_queue_create_static(&ctrl->nop_queue)) != ORV_OK) {
        orv_cond_destroy(&ctrl->cond);
        orv_mutex_destroy(&ctrl->lock);
        goto fail;
    }
    if ((st = ring_alloc(&ctrl->immediate_queue, ORV_IPS_TX_SCHED_RING_START)) != ORV_OK ||
        (st = ring_alloc(&ctrl->data_queue, ORV_IPS_TX_SCHED_RING_START)) != ORV_OK ||
        (st = ring_alloc(&ctrl->flow_ctrl_queue, ORV_IPS_TX_SCHED_RING_START)) != ORV_OK) {
        // From here on the lock, condition and NOP queue all exist, so the ordinary shutdown can
        // do the cleanup; it skips rings that were not allocated. The earlier failures must undo
        // their steps one by one.
        orv_ips_tx_sched_ctrl_ctx_shutdown(ctrl);
        goto fail;
    }
    return ORV_OK;
fail:
    ORV_IPS_LOG_FAILURE("tx sched ctrl ctx init", st);
    return st;
}

// Needs a control whose lock, condition and NOP queue were created. It frees the rings but does
// not walk the lists: units still queued keep their command references, so the queues should be
// drained before.
void orv_ips_tx_sched_ctrl_ctx_shutdown(orv_ips_tx_sched_ctrl_t *ctrl)
{
    ring_free(&ctrl->immediate_queue);
    ring_free(&ctrl->data_queue);
    ring_free(&ctrl->flow_ctrl_queue);
    orv_queue_destroy_static(&ctrl->nop_queue);
    orv_cond_destroy(&ctrl->cond);
    orv_mutex_destroy(&ctrl->lock);
}

orv_status_t orv_ips_tx_sched_ctrl_get(orv_ips_idref_t *sidref, orv_ips_tx_sched_ctrl_t **ctrl)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "tx sched ctrl get, could not lock idref, ~E\n", st);
        return st;
    }
    *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    orv_ips_nexus_unlock_session(sidref);
    // A session whose connection has no control gives ORV_E_INVAL and a null *ctrl. When the
    // session could not be locked, *ctrl is not written at all.
    return *ctrl != nullptr ? ORV_OK : ORV_E_INVAL;
}

// While this is on, units are written with orv_sock_sys_writev_more. Turning it off does not send
// what the socket holds back; that takes a later plain write or orv_ips_tx_sched_push.
orv_status_t orv_ips_tx_sched_more(orv_ips_idref_t *sidref, orv_bool_t on)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    auto *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    if (ctrl != nullptr)
        ctrl->more_follows = on;
    orv_ips_nexus_unlock_session(sidref);
    return ctrl != nullptr ? ORV_OK : ORV_E_INVAL;
}

orv_status_t orv_ips_tx_sched_push(orv_ips_idref_t *sidref)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    auto *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    /* The socket is the session's while it is locked. */
    if (ctrl != nullptr && ctrl->more_owed && s->connection.sock_holder != nullptr) {
        // Cleared before the push, so a second call without a new held-back write in between does
        // nothing and returns ORV_OK.
        ctrl->more_owed = ORV_FALSE;
        st = orv_sock_sys_push(&s->connection.sock_holder->sock);
    }
    orv_ips_nexus_unlock_session(sidref);
    return st;
}

/* ---- queuing ------------------------------------------------------------------------ */

namespace {

/* Session locked: what a caller's own write left writable goes to the
 * write callback. A failure to switch it on is the connection's, whose
 * error callback ends the session. */
void write_callback_for_rest(orv_ips_idref_t *sidref, orv_ips_session_ctx_t *s, orv_ips_tx_sched_ctrl_t *ctrl)
{
    orv_ips_connection_ctx_t *conn = &s->connection;
    // With the callback already on, the rest is taken care of. Commands stopped by the window are
    // left alone too, since orv_ips_tx_sched_flow_check_ptr switches the callback on once a
    // received PDU opens it.
    if (conn->write_callback_enabled || nothing_writable(s, ctrl))
        return;
    orv_status_t st = orv_ips_nexus_write_callback_enable(sidref, conn->sock_holder, ORV_FALSE, ORV_FALSE);
    if (st == ORV_OK)
        conn->write_callback_enabled = ORV_TRUE;
    else if (st != ORV_E_SOCK_WOULD_BLOCK)
        ORV_IPS_LOG_FAILURE("tx sched send write callback", st);
}

} // namespace

// Links the unit at the tail and copies its vectors into the ring, so that vectors of neighbouring
// units can be written with one call. On ORV_E_NOMEM the queue is as it was before.
orv_status_t orv_ips_tx_sched_enqueue(orv_ips_session_ctx_t *session, orv_ips_tx_sched_data_unit_t *du,
                                      orv_ips_tx_sched_queue_t *q)
{
    du->next = nullptr;
    du->prev = q->tail;
    if (q->tail != nullptr)
        q->tail->next = du;
    else
        q->head = du;
    q->tail = du;

    orv_uint32_t n = du->iovec.len;
    // One slot is kept free. With len 8 and 5 live vectors there is room for 2, so a unit of 3
    // doubles the ring to 16; the loop goes on doubling for a unit that still does not fit.
    while (q->len - 1 - ring_live(q) < n) {
        orv_ips_tx_sched_queue_t bigger = *q;
        // Allocating into a copy leaves the queue's own ring in place when memory runs out, so
        // only the list entry has to be undone.
        if (ring_alloc(&bigger, q->len * 2) != ORV_OK) {
            unit_unlink(q, du);
            ORV_IPS_LOG_FAILURE("tx sched enqueue", ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
        orv_uint32_t live = ring_live(q);
        if (q->add_offset >= q->send_offset) {
            memcpy(bigger.iovec_queue, q->iovec_queue + q->send_offset, live * sizeof(orv_sock_iovec_t));
        } else {
            // A wrapped ring is straightened while it is copied: with len 8, send_offset 6 and
            // add_offset 2, slots 6 and 7 move to 0 and 1, slots 0 and 1 move to 2 and 3, and
            // add_offset becomes 4.
            orv_uint32_t first = q->len - q->send_offset;
            memcpy(bigger.iovec_queue, q->iovec_queue + q->send_offset, first * sizeof(orv_sock_iovec_t));
            memcpy(bigger.iovec_queue + first, q->iovec_queue, q->add_offset * sizeof(orv_sock_iovec_t));
        }
        ring_free(q);
        q->iovec_queue = bigger.iovec_queue;
        q->len = bigger.len;
        q->send_offset = 0;
        q->add_offset = live;
    }
    orv_uint64_t bytes = 0;
    for (orv_uint32_t i = 0; i < n; i++)
        bytes += du->iovec.vec[i].iov_len;
    du->byte_len = (orv_uint32_t)bytes;
    // Counts the vectors not yet written and falls as the unit goes out, while iovec.len keeps the
    // original number. orv_ips_tx_sched_remove compares the two to find out whether a unit was
    // begun.
    du->iovec_len = n;
    // The copy is split at the end of the ring: with len 8, add_offset 6 and 3 vectors, two go to
    // slots 6 and 7 and one to slot 0, and add_offset becomes 1.
    orv_uint32_t first = q->len - q->add_offset < n ? q->len - q->add_offset : n;
    memcpy(q->iovec_queue + q->add_offset, du->iovec.vec, first * sizeof(orv_sock_iovec_t));
    memcpy(q->iovec_queue, du->iovec.vec + first, (n - first) * sizeof(orv_sock_iovec_t));
    q->add_offset = (q->add_offset + n) % q->len;
    q->bytes += du->byte_len;
    return ORV_OK;
}

orv_status_t orv_ips_tx_sched_send_queue(orv_ips_idref_t *sidref, orv_ips_connection_ctx_t *conn,
                                         orv_ips_socket_holder_t *sh, orv_ips_tx_sched_ctrl_t *ctrl,
                                         orv_ips_tx_sched_data_unit_t *du, orv_ips_tx_sched_cmd_type_t type,
                                         orv_bool_t *idle)
{
    // The session must already be locked by the caller, because its context is taken straight from
    // the reference.
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    du->cmd_tx_type = type;
    // Refused before anything is counted, so that on a connection being removed the pending count
    // can only fall.
    if (ctrl->removing)
        return ORV_IPS_E_SESSION_ABORTING;
    orv_ips_idref_init(&du->cmd_idref, du->cmd_idref_type, orv_ips_nexus_session_half_id(s), du->cmd_itt, nullptr);
    // The queue holds its own reference to the command until the unit is written or removed. This
    // keeps the descriptor, and the unit inside it, in place after the caller drops its reference.
    orv_status_t st = orv_ips_idref_ref(orv_ips_cmd_table(), &du->cmd_idref);
    if (st != ORV_OK)
        return st;
    *idle = ring_empty(&ctrl->immediate_queue) && ring_empty(&ctrl->data_queue) &&
            ring_empty(&ctrl->flow_ctrl_queue);
    // Any type other than immediate or data goes to the flow-control queue. The idle state was
    // read just before, as the new unit itself would make the queues look busy.
    orv_ips_tx_sched_queue_t *q = type == ORV_IPS_TX_SCHED_IMMEDIATE ? &ctrl->immediate_queue
                                  : type == ORV_IPS_TX_SCHED_DATA   ? &ctrl->data_queue
                                                                    : &ctrl->flow_ctrl_queue;
    if ((st = orv_ips_tx_sched_enqueue(s, du, q)) != ORV_OK) {
        orv_ips_idref_unref(orv_ips_cmd_table(), &du->cmd_idref);
        return st;
    }
    ctrl->pending++;
    /* Window-blocked work waits for a received PDU to open the window.
     * On an idle connection the caller writes the unit itself and
     * switches the callback on only for what it leaves (see
     * orv_ips_tx_sched_send): switched on first, the callback cost a
     * dispatch and a worker's wake-up per command for nothing. */
    if (!*idle && !conn->write_callback_enabled && !nothing_writable(s, ctrl)) {
        st = orv_ips_nexus_write_callback_enable(sidref, sh, ORV_FALSE, ORV_FALSE);
        if (st == ORV_OK) {
            conn->write_callback_enabled = ORV_TRUE;
        } else if (st != ORV_E_SOCK_WOULD_BLOCK) {
            /* The caller unwinds a failed send: the unit, the last one in
             * and not begun, leaves its queue again (left there, it would
             * hold the connection's removal back for good). */
            unit_unlink(q, du);
            // Takes the unit's vectors off the tail again; len is added first so the subtraction
            // cannot go below zero. With len 8, add_offset 1 and 3 vectors the result is (1 + 8 -
            // 3) % 8 = 6.
            q->add_offset = (q->add_offset + q->len - du->iovec_len) % q->len;
            q->bytes -= du->byte_len;
            ctrl->pending--;
            orv_ips_idref_unref(orv_ips_cmd_table(), &du->cmd_idref);
            return st;
        }
    }
    return ORV_OK;
}

// Queues the unit and, if the connection had nothing else queued, writes it on the calling thread.
// A unit queued behind others is left to the write callback. ORV_OK therefore means accepted, not
// written.
orv_status_t orv_ips_tx_sched_send(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh, orv_ips_tx_sched_ctrl_t *ctrl,
                                   orv_ips_idref_t *cmdref, orv_ips_tx_sched_data_unit_t *du,
                                   orv_ips_tx_sched_cmd_type_t type)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("tx sched send", st);
        return st;
    }
    du->sh = sh;
    orv_bool_t idle = ORV_FALSE;
    if ((st = orv_ips_tx_sched_send_queue(sidref, &s->connection, sh, ctrl, du, type, &idle)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE("tx sched send", st);
        orv_ips_nexus_unlock_session(sidref);
        return st;
    }
    if (idle) {
        st = orv_sock_sys_socket_lock(&sh->sock, ORV_SOCK_CB_WRITE);
        if (st == ORV_E_SOCK_WOULD_BLOCK) {
            st = ORV_OK; /* the holder of the write lock writes it */
            write_callback_for_rest(sidref, s, ctrl);
        } else if (st == ORV_OK) {
            orv_uint32_t saved = 0;
            // The caller's hold on the command is put down during the write, since writing
            // completes units through orv_ips_cmd_send_done. The count is saved so that the same
            // hold can be restored afterwards.
            if (cmdref != nullptr)
                orv_ips_idref_release(orv_ips_cmd_table(), cmdref, &saved);
            // Tells who has the write lock: the dequeue code lets go of it to complete units, and
            // if it cannot get it back the flag stays true. This thread must then neither write on
            // nor release it.
            orv_bool_t released = ORV_FALSE;
            st = orv_ips_tx_sched_send_next(sidref, sh, &released);
            /* A data train (data-out answering R2Ts, a target's R2Ts and
             * data-in) that fills the socket is written on by this thread,
             * the write lock kept while it waits for room, as the write
             * callback does: handed to the callback, each time the socket
             * drained cost a dispatch and a worker's wake-up on both
             * sides. */
            while (type == ORV_IPS_TX_SCHED_DATA && st == ORV_IPS_E_SEND_BLOCKED && !released &&
                   orv_ips_worker_wait_held(&sh->sock, sidref, ORV_SOCK_CB_WRITE, ORV_IPS_WORKER_TRAIN_WAIT_US))
                st = orv_ips_tx_sched_send_next(sidref, sh, &released);
            // In these cases whatever is left stays queued for a later write, so they are no
            // failure for the caller.
            if (st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_SEND_BLOCKED ||
                st == ORV_IPS_E_FLOW_CONTROL_BLOCKING || st == ORV_E_SOCK_WOULD_BLOCK)
                st = ORV_OK;
            if (!released) {
                orv_status_t rst = orv_sock_sys_socket_release(&sh->sock, ORV_SOCK_CB_WRITE);
                if (rst != ORV_OK)
                    orv_ips_log_error_internal(5, "tx sched send sock_release: ~E, ~F\n", rst, ORV_FILE_LINE);
            }
            // Done after the write lock is given up and only on success; a failed unit is taken
            // out of its queue below instead.
            if (st == ORV_OK)
                write_callback_for_rest(sidref, s, ctrl);
            if (cmdref != nullptr && saved != 0) {
                orv_status_t rst = orv_ips_idref_restore(orv_ips_cmd_table(), cmdref, saved);
                if (rst != ORV_OK)
                    orv_ips_log_error_internal(5, "tx sched send cmd_restore: ~E, ~F\n", rst, ORV_FILE_LINE);
            }
        }
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE("tx sched send", st);
            orv_ips_tx_sched_queue_t *q = type == ORV_IPS_TX_SCHED_IMMEDIATE ? &ctrl->immediate_queue
                                          : type == ORV_IPS_TX_SCHED_DATA   ? &ctrl->data_queue
                                                                            : &ctrl->flow_ctrl_queue;
            // Also right when the unit has already been written: it is then no longer in the list,
            // and the removal returns ORV_OK without touching anything.
            orv_status_t rst = orv_ips_tx_sched_remove(sidref, cmdref, du, ctrl, q);
            if (rst != ORV_OK)
                ORV_IPS_LOG_FAILURE("tx_sched_send failed remove", rst);
        }
    }
    orv_ips_nexus_unlock_session(sidref);
    return st;
}

// Locks session and command together, traces the header and queues the descriptor's own unit. Both
// locks are held until the result is recorded, so callback_is_valid is set only for a command that
// was really accepted.
orv_status_t orv_ips_tx_sched_send_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    orv_status_t st = orv_ips_idref_s_cmd_lock(sidref, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("tx sched send cmd", st);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    if (cd->common.opcode == ORV_IPS_OP_LOGIN_CMD)
        orv_opstat_begin_op(&cd->request.login.timer, &orv_ips_opstats.login_cmd);
    const orv_uint8_t *h = (const orv_uint8_t *)cd->wire_buf.header.ptr;
    if (h != nullptr) {
        // Tracing comes before queuing, so the traced header of a numbered command does not show
        // the number it gets when it is written.
        if (orv_ips_trace_on(ORV_IPS_TRACE_BIT_HEADER))
            _orv_ips_trace_header_core(h, ORV_FALSE);
        if ((h[0] == ORV_IPS_OP_SCSI_CMD || h[0] == ORV_IPS_OP_SCSI_RSP) &&
            orv_ips_trace_on(ORV_IPS_TRACE_BIT_SCSI_CMD) && s->connection.sock_holder != nullptr)
            _orv_ips_trace_scsi_cmd_core(h, ORV_FALSE, &s->connection.sock_holder->sock);
    }
    // Numbers are given at write time only; a command that arrives with one has already been
    // through the scheduler.
    ORV_ASSERT(cd->common.cmd_rn == 0);
    if (ctrl == nullptr) {
        st = ORV_E_INVAL;
    } else {
        // Task management goes to the immediate queue so that it can overtake commands held back
        // by a closed window. Everything else sent through here waits for the window.
        st = orv_ips_tx_sched_send(sidref, s->connection.sock_holder, ctrl, cmdref, &cd->du,
                                   cd->type == ORV_IPS_CMD_DESC_TYPE_TASK_MGMT ? ORV_IPS_TX_SCHED_IMMEDIATE
                                                                                : ORV_IPS_TX_SCHED_FLOW_CONTROL);
        if (st == ORV_OK)
            cd->callback_is_valid = ORV_TRUE;
    }
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("tx sched send cmd", st);
    orv_ips_idref_s_cmd_unlock(sidref, cmdref);
    return st;
}

/* ---- writing ------------------------------------------------------------------------ */

orv_status_t orv_ips_tx_sched_dequeue_and_send(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh,
                                               orv_ips_tx_sched_ctrl_t *ctrl, orv_ips_tx_sched_queue_t *q,
                                               orv_bool_t *released)
{
    if (q->head == nullptr)
        return ORV_IPS_E_NOTHING_TO_SEND;
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK) {
        if (st != ORV_IPS_E_CMD_NOT_FOUND)
            ORV_IPS_LOG_FAILURE("tx sched dequeue and send mod", st);
        return st;
    }
    bool initiator = s->device_type == ORV_IPS_DEVICE_INITIATOR;
    orv_ips_tx_sched_data_unit_t *head = q->head;
    orv_ips_cmd_desc_t *head_cd = (orv_ips_cmd_desc_t *)head->cmd_idref.ptr;
    bool numbered_now = false;
    orv_uint32_t offer;
    // An initiator offers only the head unit per call, because each command needs its own window
    // check and number just before it is written. A target has neither and offers all vectors in
    // the queue at once.
    if (initiator) {
        if (q == &ctrl->flow_ctrl_queue && window_blocked(s, q)) {
            orv_ips_nexus_unlock_session(sidref);
            return ORV_IPS_E_FLOW_CONTROL_BLOCKING;
        }
        // A unit with a residual got its number when its first bytes went out, and that header
        // cannot be changed any more.
        if (!q->has_residual && orv_ips_tx_sched_has_cmdrn(head_cd->common.opcode)) {
            renumber(s, head_cd, next_cmd_rn(s));
            numbered_now = true;
        }
        offer = head->iovec_len;
    } else {
        offer = ring_live(q);
    }
    /* Empty vectors at the head carry nothing to write: step over them. */
    while (offer > 0 && head->iovec_len > 0 && q->iovec_queue[q->send_offset].iov_len == 0) {
        q->send_offset = (q->send_offset + 1) % q->len;
        // The skipped slots are remembered so that orv_ips_tx_sched_remove still sees an unbegun
        // unit: 3 vectors with 1 skipped leave iovec_len 2 and send_adjust 1, together again 3.
        q->send_adjust++;
        offer--;
        head->iovec_len--;
    }
    orv_uint32_t count = offer;
    // The socket call needs one unbroken array, so a write stops at the end of the ring: with len
    // 8, send_offset 6 and 4 vectors offered, 2 go now and the others in the next round.
    if (count > q->len - q->send_offset)
        count = q->len - q->send_offset;
    if (count > ORV_IPS_TX_SCHED_WRITE_MAX)
        count = ORV_IPS_TX_SCHED_WRITE_MAX;
    q->send_iov_len = count;
    orv_uint64_t want = 0;
    for (orv_uint32_t i = 0; i < count; i++)
        want += q->iovec_queue[q->send_offset + i].iov_len;
    orv_uint32_t written = 0;
    if (count > 0) {
        const orv_bool_t more = ctrl->more_follows;
        st = more ? orv_sock_sys_writev_more(&sh->sock, q->iovec_queue + q->send_offset, count, &written)
                  : orv_sock_sys_writev(&sh->sock, q->iovec_queue + q->send_offset, count, &written);
        /* A plain write that took bytes sends what earlier ones held. */
        if (written != 0)
            ctrl->more_owed = more;
        __atomic_add_fetch(&orv_ips_opstats.sock_write_calls, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&orv_ips_opstats.sock_write_bytes, written, __ATOMIC_RELAXED);
        // A short write means the socket is full. It is turned into the blocked status so that
        // callers stop instead of trying again at once.
        if (st == ORV_OK && written < want) {
            __atomic_add_fetch(&orv_ips_opstats.sock_write_blocking, 1, __ATOMIC_RELAXED);
            st = ORV_E_SOCK_WOULD_BLOCK;
        }
    }
    if (written == 0 && numbered_now) {
        /* A unit not yet begun never holds a number. */
        renumber(s, head_cd, 0);
        // The number goes back to the counter, so another unit written first, such as an immediate
        // one, can take it without leaving a gap in the sequence.
        give_back_cmd_rn(s);
    }

    /* Consume what was written from the head on. */
    q->bytes -= written;
    orv_uint32_t rem = written;
    orv_ips_tx_sched_data_unit_t *completed = nullptr;
    // Units without any vectors left are finished here as well, even when no bytes were written;
    // otherwise they would stay at the head for good.
    while (q->head != nullptr && (rem > 0 || q->head->iovec_len == 0)) {
        orv_ips_tx_sched_data_unit_t *du = q->head;
        while (du->iovec_len > 0 && rem > 0) {
            orv_sock_iovec_t *v = &q->iovec_queue[q->send_offset];
            if (v->iov_len <= rem) {
                rem -= (orv_uint32_t)v->iov_len;
                du->byte_len -= (orv_uint32_t)v->iov_len;
                du->iovec_len--;
                q->send_offset = (q->send_offset + 1) % q->len;
            } else {
                // A vector written in part is shortened in place. With vectors of 48 and 512 bytes
                // and 100 written, the first is consumed and the second starts 52 bytes further on
                // with 460 left.
                v->iov_base = (orv_uint8_t *)v->iov_base + rem;
                v->iov_len -= rem;
                du->byte_len -= rem;
                rem = 0;
            }
        }
        if (du->iovec_len > 0) {
            // Vectors are left although the written bytes are used up, so the unit is in the
            // middle of the stream. The flag makes orv_ips_tx_sched_send_next come back to this
            // queue before any other.
            q->has_residual = ORV_TRUE;
            break;
        }
        q->has_residual = ORV_FALSE;
        q->send_adjust = 0;
        unit_unlink(q, du);
        // The unlinked units are chained through next for completion after the loop. Each is put
        // in front, so the one written last is completed first.
        du->next = completed;
        completed = du;
    }
    if (rem > 0) {
        orv_ips_log_error_internal(5, "tx_sched_dequeue_and_send: queue 0x%x is empty but nb_written=~u\n",
                                   (unsigned)(uintptr_t)q, rem);
        // Bytes left over with an empty list would mean that the ring and the unit list no longer
        // agree.
        ORV_ASSERT(rem == 0);
    }

    bool released_here = false;
    if (completed != nullptr && !*released) {
        // Units are completed without the write lock, which is taken again further down. When
        // nothing was completed the lock is simply kept.
        if (orv_sock_sys_socket_release(&sh->sock, ORV_SOCK_CB_WRITE) == ORV_OK) {
            *released = ORV_TRUE;
            released_here = true;
        }
    }
    while (completed != nullptr) {
        // Read before unit_done, because the unit lies in a descriptor that may be gone when that
        // call returns.
        orv_ips_tx_sched_data_unit_t *next = completed->next;
        unit_done(sidref, ctrl, completed);
        completed = next;
    }
    orv_ips_nexus_unlock_session(sidref);
    if (released_here) {
        orv_status_t lst = orv_sock_sys_socket_lock(&sh->sock, ORV_SOCK_CB_WRITE);
        // Another thread may have taken the lock in the meantime. *released then stays true, and
        // the blocked status tells the caller to stop, as the new holder can write what is left.
        if (lst != ORV_OK)
            return lst == ORV_E_SOCK_WOULD_BLOCK ? ORV_IPS_E_SEND_BLOCKED : lst;
        *released = ORV_FALSE;
    }
    if (st == ORV_OK)
        return ORV_OK;
    if (st == ORV_E_SOCK_WOULD_BLOCK || st == ORV_IPS_E_SEND_BLOCKED)
        return ORV_IPS_E_SEND_BLOCKED;
    // Treated as an empty queue rather than a failure; orv_ips_tx_sched_send turns this status
    // into ORV_OK.
    if (st == ORV_E_SOCK_BROKEN_PIPE)
        return ORV_IPS_E_NOTHING_TO_SEND;
    ORV_IPS_LOG_FAILURE("tx sched dequeue and send mod", st);
    return st;
}

// Writes until the queues are empty, the window or the socket stops it, or an error occurs, so it
// never returns ORV_OK. The caller holds the socket's write lock on entry and must look at
// *released to know whether it still does.
orv_status_t orv_ips_tx_sched_send_next(orv_ips_idref_t *sidref, orv_ips_socket_holder_t *sh, orv_bool_t *released)
{
    orv_ips_stat_count(&orv_ips_stat_repository.tx_sched_send_next_called);
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    orv_ips_tx_sched_ctrl_t *c = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    if (c == nullptr) {
        orv_ips_nexus_unlock_session(sidref);
        return ORV_E_INVAL;
    }
    // The order is the priority: immediate units first, then commands under the window, then data.
    orv_ips_tx_sched_queue_t *order[3] = {&c->immediate_queue, &c->flow_ctrl_queue, &c->data_queue};
    for (;;) {
        orv_ips_tx_sched_queue_t *from = nullptr;
        bool flow_blocked = false;
        int r = 0;
        while (r < 3 && !order[r]->has_residual)
            r++;
        if (r < 3) {
            /* A partly written unit goes first; no other queue starts. */
            from = order[r];
            st = orv_ips_tx_sched_dequeue_and_send(sidref, sh, c, from, released);
            if (st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_FLOW_CONTROL_BLOCKING) {
                int later = r + 1;
                while (later < 3 && !order[later]->has_residual)
                    later++;
                if (later == 3) {
                    orv_ips_stat_count(&orv_ips_stat_repository.tx_sched_sends_exhausted);
                    orv_ips_nexus_unlock_session(sidref);
                    return st;
                }
                continue;
            }
        } else {
            from = order[0];
            st = orv_ips_tx_sched_dequeue_and_send(sidref, sh, c, from, released);
            if (st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_FLOW_CONTROL_BLOCKING) {
                from = order[1];
                st = orv_ips_tx_sched_dequeue_and_send(sidref, sh, c, from, released);
                if (st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_FLOW_CONTROL_BLOCKING) {
                    // Kept because the data queue's status overwrites st. With no data to send,
                    // the caller still learns that commands are waiting for the window and not
                    // that there are none.
                    flow_blocked = st == ORV_IPS_E_FLOW_CONTROL_BLOCKING;
                    orv_ips_stat_count(&orv_ips_stat_repository.tx_sched_send_next_iterations);
                    from = order[2];
                    st = orv_ips_tx_sched_dequeue_and_send(sidref, sh, c, from, released);
                    if (st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_FLOW_CONTROL_BLOCKING) {
                        orv_ips_stat_count(&orv_ips_stat_repository.tx_sched_sends_exhausted);
                        orv_ips_nexus_unlock_session(sidref);
                        return flow_blocked ? ORV_IPS_E_FLOW_CONTROL_BLOCKING : ORV_IPS_E_NOTHING_TO_SEND;
                    }
                }
            }
        }
        // Each successful write starts the choice afresh, so an immediate unit queued in the
        // meantime goes ahead of the next command or data unit.
        if (st == ORV_OK)
            continue;
        if (st == ORV_IPS_E_SEND_BLOCKED)
            orv_ips_stat_count(from == order[1] ? &orv_ips_stat_repository.tx_sched_cmd_sends
                                                : &orv_ips_stat_repository.tx_sched_fifo_sends);
        else if (st != ORV_E_NOT_FOUND && (st < ORV_IPS_E_CONNECTION_NOT_FOUND || st > ORV_IPS_E_CMD_NOT_FOUND))
            ORV_IPS_LOG_FAILURE("tx sched send next", st);
        orv_ips_nexus_unlock_session(sidref);
        return st;
    }
}

/* ---- removal ----------------------------------------------------------------------- */

orv_status_t orv_ips_tx_sched_remove(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                     orv_ips_tx_sched_data_unit_t *du, orv_ips_tx_sched_ctrl_t *ctrl,
                                     orv_ips_tx_sched_queue_t *q)
{
    orv_uint32_t before = 0;
    orv_ips_tx_sched_data_unit_t *it = q->head;
    while (it != nullptr && it != du) {
        // Counts the vectors lying in the ring ahead of this unit; that many have to be moved when
        // it is cut out.
        before += it->iovec_len;
        it = it->next;
    }
    if (it == nullptr)
        return ORV_OK; /* not queued */
    // A unit counts as begun when vectors are missing beyond the skipped empty ones: 3 originally
    // and 2 left with nothing skipped. A first vector written only in part leaves the count
    // unchanged, and has_residual catches that case.
    if (du->iovec_len + (du == q->head ? q->send_adjust : 0) != du->iovec.len ||
        (du == q->head && q->has_residual)) {
        /* Part of it is on the wire: the stream cannot go on without it. */
        while (q->head != nullptr) {
            orv_ips_tx_sched_data_unit_t *d = q->head;
            unit_unlink(q, d);
            orv_ips_idref_t ref = d->cmd_idref;
            ref.lock_count = 0;
            orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &ref, ORV_FILE_LINE);
            pending_down(sidref, ctrl);
        }
        // All units are gone, so the ring is emptied in one step instead of unit by unit.
        q->add_offset = q->send_offset = q->bytes = q->send_adjust = 0;
        q->has_residual = ORV_FALSE;
        orv_uint32_t saved_s = 0, saved_c = 0;
        if (cmdref != nullptr)
            orv_ips_idref_release(orv_ips_cmd_table(), cmdref, &saved_c);
        // The session is aborted without the locks of this thread: the command's hold is put down
        // first, then the session's, and they are restored the other way round, since callers
        // still expect to hold both.
        orv_ips_idref_release(sched_sessions(), sidref, &saved_s);
        orv_status_t st = orv_ips_nexus_session_abort(sidref, ORV_IPS_E_CMD_TIMED_OUT, ORV_FALSE);
        orv_status_t rst = orv_ips_idref_restore(sched_sessions(), sidref, saved_s);
        if (rst == ORV_OK && cmdref != nullptr && saved_c != 0)
            rst = orv_ips_idref_restore(orv_ips_cmd_table(), cmdref, saved_c);
        if (rst != ORV_OK) {
            ORV_IPS_LOG_FAILURE("tx sched remove", rst);
            return rst;
        }
        return st;
    }
    /* Close the gap: the vectors queued before it move forward over it. */
    orv_uint32_t n = du->iovec_len;
    // Works from the nearest vector backwards so that none is overwritten before it is moved. With
    // send_offset 0, 2 vectors before and 3 to remove, slot 1 goes to 4 and slot 0 to 3, and
    // send_offset becomes 3. Vectors behind the unit stay where they are.
    for (orv_uint32_t i = before; i > 0; i--) {
        orv_uint32_t from = (q->send_offset + i - 1) % q->len;
        orv_uint32_t to = (from + n) % q->len;
        q->iovec_queue[to] = q->iovec_queue[from];
    }
    q->send_offset = (q->send_offset + n) % q->len;
    q->bytes -= du->byte_len;
    unit_unlink(q, du);
    orv_ips_idref_t ref = du->cmd_idref;
    ref.lock_count = 0;
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &ref, ORV_FILE_LINE);
    pending_down(sidref, ctrl);
    return ORV_OK;
}

/* ---- received numbers -------------------------------------------------------------- */

orv_status_t orv_ips_tx_sched_flow_check_ptr(orv_ips_idref_t *sidref, orv_ips_session_ctx_t *s,
                                             orv_ips_connection_ctx_t *conn, const orv_ips_cmd_common_t *c)
{
    // Bit 0x40 of the opcode marks a response. An initiator accepts only responses and a target
    // only requests; anything else is refused before a number is looked at.
    bool response = (c->opcode & 0x40) != 0;
    bool initiator = s->device_type == ORV_IPS_DEVICE_INITIATOR;
    if (initiator != response) {
        ORV_IPS_LOG_FAILURE("tx sched flow check", ORV_IPS_E_NOT_HANDLED);
        return ORV_IPS_E_NOT_HANDLED;
    }
    if (initiator) {
        auto &f = s->flow.initiator;
        bool unnumbered = c->opcode == ORV_IPS_OP_NOP_IN || c->opcode == ORV_IPS_OP_DATA_READ ||
                          c->opcode == ORV_IPS_OP_LOGOUT_RSP || c->opcode == ORV_IPS_OP_R2T ||
                          c->opcode == ORV_IPS_OP_NOT_UNDERSTOOD;
        // Only a status number behind the expected one is an error. One that is ahead passes, but
        // does not move the expected number.
        if (orv_ips_sn_lt(c->stat_rn, f.exp_stat_rn) && !unnumbered) {
            orv_ips_log_error_internal(5, "flow.initiator.exp_stat_rn=~u, stat_rn=~u sid=~u:%p, opcode~u\n",
                                       f.exp_stat_rn, c->stat_rn, sidref->id_s, (void *)s, (orv_uint32_t)c->opcode);
            ORV_IPS_LOG_FAILURE("tx sched flow check", ORV_IPS_E_BAD_STAT_SEQUENCE);
            return ORV_IPS_E_BAD_STAT_SEQUENCE;
        }
        /* A logout answer and a not-understood PDU carry no command
         * numbers (read as 0): taking them would close the window until
         * some later answer, which a held-back command never gets. */
        if (c->opcode != ORV_IPS_OP_LOGOUT_RSP && c->opcode != ORV_IPS_OP_NOT_UNDERSTOOD) {
            f.exp_cmd_rn = c->exp_cmd_rn;
            f.max_cmd_rn = c->max_cmd_rn;
        }
        // Advances on an exact match only: with 7 expected, 7 moves it to 8 and 9 leaves it at 7.
        if (c->stat_rn == f.exp_stat_rn)
            f.exp_stat_rn = f.exp_stat_rn + 1;
        orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)conn->tx_sched_ctrl;
        // Must come after the window was updated above, because the new max_cmd_rn decides whether
        // waiting commands are writable now. This is the place where commands held back earlier
        // get the write callback again.
        if (ctrl == nullptr || nothing_writable(s, ctrl))
            return ORV_OK;
        if (!conn->write_callback_enabled) {
            orv_status_t st = orv_ips_nexus_write_callback_enable(sidref, conn->sock_holder, ORV_FALSE, ORV_FALSE);
            if (st == ORV_OK)
                conn->write_callback_enabled = ORV_TRUE;
            else if (st != ORV_E_SOCK_WOULD_BLOCK) {
                ORV_IPS_LOG_FAILURE("tx sched flow check", st);
                return st;
            }
        }
        return ORV_OK;
    }
    auto &f = s->flow.target;
    // A number ahead of the expected one is accepted without moving the window. NOP-out and
    // data-out pass whatever number they carry.
    if (orv_ips_sn_ge(c->cmd_rn, f.exp_cmd_rn) || c->opcode == ORV_IPS_OP_NOP_OUT ||
        c->opcode == ORV_IPS_OP_DATA_WRITE) {
        /* This transport's initiator never gives 0: after a wrap the
         * number expected as 0 comes as 1 (a peer that gives 0 is
         * followed as before). A login carries the session's first
         * number, not one of the counter's: its handler sets the window. */
        bool stepped_over_0 = f.exp_cmd_rn == 0 && c->cmd_rn == 1 && c->opcode != ORV_IPS_OP_LOGIN_CMD;
        bool next = c->cmd_rn == f.exp_cmd_rn || stepped_over_0;
        if (next) {
            f.exp_cmd_rn = c->cmd_rn + 1;
            // The window follows the expected number: command 5 with a window_size of 32 gives an
            // expected number of 6 and a maximum of 38.
            f.max_cmd_rn = f.exp_cmd_rn + f.window_size;
        }
        return ORV_OK;
    }
    orv_ips_log_error_internal(5, "tx_sched_flow_check: bad seq exp_cmd_rn=~u cmd_rn=~u\n", f.exp_cmd_rn, c->cmd_rn);
    ORV_IPS_LOG_FAILURE("tx sched flow check", ORV_IPS_E_BAD_CMD_SEQUENCE);
    return ORV_IPS_E_BAD_CMD_SEQUENCE;
}

/* ---- numbers for the writers ------------------------------------------------------- */

namespace {

// Runs f with the session locked. If the lock fails, f is not called, so the getters below leave
// *value unwritten and return the status.
template <typename F>
orv_status_t with_session(orv_ips_idref_t *sidref, F f)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    f(s);
    orv_ips_nexus_unlock_session(sidref);
    return ORV_OK;
}

} // namespace

orv_status_t orv_ips_tx_sched_max_cmd_get(orv_ips_idref_t *sidref, orv_uint32_t *value)
{
    ORV_ASSERT(sidref != nullptr && value != nullptr);
    return with_session(sidref, [&](orv_ips_session_ctx_t *s) { *value = s->flow.target.max_cmd_rn; });
}

orv_status_t orv_ips_tx_sched_exp_cmd_get(orv_ips_idref_t *sidref, orv_uint32_t *value)
{
    ORV_ASSERT(sidref != nullptr && value != nullptr);
    return with_session(sidref, [&](orv_ips_session_ctx_t *s) { *value = s->flow.target.exp_cmd_rn; });
}

// Takes a number instead of just reading it: the counter is read and advanced under one lock, so
// two writers cannot get the same status number. Call it once for each number that is used.
orv_status_t orv_ips_tx_sched_stat_rn_get(orv_ips_idref_t *sidref, orv_uint32_t *value)
{
    return with_session(sidref, [&](orv_ips_session_ctx_t *s) {
        *value = s->flow.target.stat_rn;
        s->flow.target.stat_rn = *value + 1;
    });
}

// Only looks at the number; it moves when a matching response passes
// orv_ips_tx_sched_flow_check_ptr.
orv_status_t orv_ips_tx_sched_exp_stat_get(orv_ips_idref_t *sidref, orv_uint32_t *value)
{
    return with_session(sidref, [&](orv_ips_session_ctx_t *s) { *value = s->flow.initiator.exp_stat_rn; });
}

/* ---- the NOP queue ------------------------------------------------------------------ */

orv_status_t orv_ips_tx_sched_nop_put(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st == ORV_OK) {
        orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
        // The command id itself is stored as the queue's pointer, so no reference to the command
        // is held. An id of 0 would read as a null tag, which orv_ips_tx_sched_nop_take treats as
        // not found.
        st = ctrl == nullptr ? ORV_E_INVAL : orv_queue_enqueue(&ctrl->nop_queue, (void *)(uintptr_t)cmdref->id_cmd);
        orv_ips_nexus_unlock_session(sidref);
    }
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("tx sched nop put", st);
    return st;
}

// Takes the oldest waiting tag without blocking and makes a command reference from it. The session
// must be locked, as its context is read through sidref. The new reference has a null pointer, so
// the command still has to be looked up.
orv_status_t orv_ips_tx_sched_nop_take(orv_ips_idref_t *sidref, orv_ips_connection_ctx_t *conn,
                                       orv_ips_idref_t *cmdref)
{
    orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)conn->tx_sched_ctrl;
    if (ctrl == nullptr)
        return ORV_E_INVAL;
    void *tag = nullptr;
    orv_status_t st = orv_queue_dequeue_dont_wait(&ctrl->nop_queue, &tag);
    if (st != ORV_OK)
        return st;
    if (tag == nullptr)
        return ORV_E_NOT_FOUND;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_idref_init(cmdref, ORV_IPS_IDREF_TYPE_CMD_LOCAL, orv_ips_nexus_session_half_id(s),
                       (orv_uint32_t)(uintptr_t)tag, nullptr);
    return ORV_OK;
}

// Takes one command's tag out of the queue, so that a later NOP-in is not matched to a command
// that is given up. A tag that is not queued changes nothing and still gives ORV_OK.
orv_status_t orv_ips_tx_sched_nop_cancel(orv_ips_idref_t *cmdref)
{
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, cmdref->id_s, 0, nullptr);
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(&sidref, &s);
    if (st != ORV_OK)
        return st;
    orv_ips_tx_sched_ctrl_t *ctrl = (orv_ips_tx_sched_ctrl_t *)s->connection.tx_sched_ctrl;
    if (ctrl != nullptr) {
        /* One turn of the queue keeps every other tag in its order. */
        orv_uint32_t n = ctrl->nop_queue.length;
        // The length is read beforehand because tags put back would otherwise be visited again.
        // With tags 5, 7 and 9 and 7 cancelled, three rounds leave 5 and 9 in that order.
        for (orv_uint32_t i = 0; i < n; i++) {
            void *tag = nullptr;
            if (orv_queue_dequeue_dont_wait(&ctrl->nop_queue, &tag) != ORV_OK || tag == nullptr)
                break;
            if ((orv_uint32_t)(uintptr_t)tag != cmdref->id_cmd)
                (void)orv_queue_enqueue(&ctrl->nop_queue, tag);
        }
    }
    orv_ips_nexus_unlock_session(&sidref);
    // The session reference was built here from the id and belongs to nobody else, so it is given
    // up after unlocking.
    orv_ips_idref_unref(sched_sessions(), &sidref);
    return ORV_OK;
}

// A NOP-in is matched to its request by order alone: the oldest queued tag is the one completed.
// If no tag is waiting, the status of the failed take is logged and returned.
orv_status_t orv_ips_tx_sched_handle_nop_in(orv_ips_idref_t *sidref)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("tx sched handle nop in", st);
        return st;
    }
    orv_ips_idref_t ref;
    st = orv_ips_tx_sched_nop_take(sidref, &s->connection, &ref);
    if (st == ORV_OK && (st = orv_ips_cmd_done(&ref, ORV_OK)) == ORV_OK) {
        // The tag is released only after the command was completed, and the command reference only
        // if one was obtained on the way.
        orv_ips_nexus_itt_release_ptr_impl(s, &s->connection, sidref, ORV_IPS_IDREF_TYPE_CMD_LOCAL, &ref);
        if (ref.ptr != nullptr)
            orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &ref, ORV_FILE_LINE);
    }
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("tx sched handle nop in", st);
    orv_ips_nexus_unlock_session(sidref);
    return st;
}

void orv_ips_tx_sched_print_queues(void)
{
    orv_printf("tx_sched_print_queues...\n");
    orv_uint32_t count = 0;
    orv_ips_idref_t *list = nullptr;
    // The list is a snapshot taken before any session is locked. A session that ends in the
    // meantime only produces a message for its entry, and the loop goes on.
    orv_status_t st = orv_ips_idref_list(sched_sessions(), &count, &list);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("tx sched print queues", st);
        return;
    }
    orv_printf("tx_sched_print_queues: found ~u sessions\n", count);
    for (orv_uint32_t i = 0; i < count; i++) {
        orv_ips_idref_t ref;
        orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, list[i].id_s, 0, nullptr);
        orv_printf("#~u SID=~u\n", i, list[i].id_s);
        orv_ips_tx_sched_ctrl_t *ctrl = nullptr;
        st = orv_ips_tx_sched_ctrl_get(&ref, &ctrl);
        if (st != ORV_OK) {
            orv_printf("tx_sched_print_queues: could not get tx sched ctrl for sid=~u, ~E\n", list[i].id_s, st);
        } else {
            orv_printf("ctrl = %p\n", (void *)ctrl);
            orv_ips_session_ctx_t *s;
            // Locked a second time because orv_ips_tx_sched_ctrl_get has already unlocked the
            // session when it returns.
            if ((st = orv_ips_nexus_lock_session(&ref, &s)) != ORV_OK) {
                orv_printf("tx_sched_print_queues: could not lock session, ~E\n", st);
            } else {
                orv_ips_connection_ctx_t *c = &s->connection;
                orv_printf("conn_ctx = %p\n", (void *)c);
                orv_printf("addr=~N\n", &c->addr);
                orv_printf("sock_holder=%p\n", (void *)c->sock_holder);
                orv_ips_print_tx_sched_read_stage("read_stage: ", c->read_stage);
                if (c->write_callback_enabled)
                    orv_printf("write_callback_enabled=TRUE\n");
                orv_printf("ctrl: pending=~u\n", ctrl->pending);
                orv_ips_nexus_unlock_session(&ref);
            }
        }
        // A non-null pointer shows that one of the calls above found the session, also where a
        // later step failed, so the reference must be dropped on every path.
        if (ref.ptr != nullptr)
            orv_ips_idref_unref(sched_sessions(), &ref);
    }
    if (list != nullptr)
        orv_ips_idref_list_put(sched_sessions(), count, list);
}

/* ---- NOP and ping answers ------------------------------------------------------------ */

orv_status_t orv_ips_tx_sched_handle_ping_rsp(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                              const orv_ips_cmd_common_t *common, orv_ips_buffer_t *data)
{
    (void)sidref;
    // Fills in cmdref for the request that the answer belongs to; the command is completed only if
    // that worked.
    orv_status_t st = orv_ips_wire_ping_rsp_in(common, data, cmdref);
    if (st == ORV_OK)
        st = orv_ips_cmd_done(cmdref, ORV_OK);
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("tx sched handle ping rsp", st);
    return st;
}

orv_status_t orv_ips_tx_sched_nop_response(orv_ips_idref_t *sidref)
{
    orv_ips_idref_t ref;
    orv_status_t st = orv_ips_wire_nop_rsp(sidref, &ref);
    if (st != ORV_OK)
        return st;
    // If sending fails, nothing will complete the command later, so its tag has to be given back
    // here.
    if ((st = orv_ips_tx_sched_send_cmd(sidref, &ref)) != ORV_OK)
        orv_ips_nexus_itt_release_impl(sidref, ref.type, &ref);
    // Dropped on success as well: a queued unit holds a reference of its own, taken in
    // orv_ips_tx_sched_send_queue.
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &ref, ORV_FILE_LINE);
    return st;
}

orv_status_t orv_ips_tx_sched_ping_response(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                            const orv_uint8_t *header, orv_ips_buffer_t *data)
{
    orv_ips_idref_t ref;
    // Set by the wire code when the peer expects an answer. Either way ref then names a command
    // that this method must finish or send.
    orv_bool_t wanted = ORV_FALSE;
    orv_status_t st = orv_ips_wire_ping_in(sidref, common, header, data, &ref, &wanted);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("tx sched ping response", st);
        return st;
    }
    if (wanted) {
        if ((st = orv_ips_wire_ping_rsp_out(sidref, &ref)) == ORV_OK)
            st = orv_ips_tx_sched_send_cmd(sidref, &ref);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE("tx sched ping response", st);
            orv_ips_nexus_itt_release_impl(sidref, ref.type, &ref);
        }
    } else {
        /* Nothing to answer: the request ends here. */
        (void)orv_ips_cmd_done(&ref, ORV_OK);
        // No answer is sent and so no completion follows; the tag is released right here, as it is
        // after a failed send.
        orv_ips_nexus_itt_release_impl(sidref, ref.type, &ref);
    }
    // Reached by the answered, failed and unanswered cases alike, so this method's reference is
    // dropped exactly once.
    orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, &ref, ORV_FILE_LINE);
    return st;
}
