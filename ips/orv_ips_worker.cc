/*
 * The socket callbacks of a connection: the initiator's receive loop with
 * its per-opcode dispatch, data-in, R2T and discard handling; the write
 * and error sides; the callback count and the shutdown guard.
 *
 * The receive loop keeps its state in one per-call record (rx below); the
 * flags say what it holds, so every way out gives back exactly what was
 * taken: a command reference, the session reference, the socket's read
 * lock (given up while a completion runs).
 */
#include "ips/orv_ips_worker.h"
#include "ips/orv_ips_worker_rx.h"

#include <stdint.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_histo.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_time.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_claim.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_wire_data.h"
#include "net/orv_sock_sys.h"

/* The asynchronous-event handlers run for every received event. */
void orv_ips_aevh_call_handler(orv_ips_idref_t *cmdref);

namespace {

orv_ips_id_table_t *worker_sessions() { return &orv_ips_ctx.nexus.session_table; }

orv_ips_id_table_t *worker_cmds() { return orv_ips_cmd_table(); }

/* A session, connection or command already gone, or the peer's reset. */
bool orv_ips_worker_quiet(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND || st == ORV_E_SOCK_CONN_RESET;
}

bool orv_ips_worker_gone(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND;
}

/* Whether a decoded SCSI response claims data-in that did not come: status
 * GOOD (0) with neither residual bit for the read half (the bidirectional
 * ones when the command has a bidirectional length, as the data-in count
 * goes), with fewer bytes placed than the read asked. A residual or
 * another status is the device's account of a short transfer; this one
 * would hand the caller a buffer whose tail the device never sent. */
bool orv_ips_worker_read_short_of_good(const orv_ips_cmd_desc_t *cd, orv_uint32_t *asked, orv_uint32_t *got)
{
    const orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    const orv_ips_cmd_scsi_response_t *p = &cd->response.scsi;
    if (!r->read || p->status != 0)
        return false;
    const bool bidi = r->bdtl != 0;
    const orv_uint32_t residual = bidi ? ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW | ORV_IPS_SCSI_XFER_BIDI_OVERFLOW
                                       : ORV_IPS_SCSI_XFER_UNDERFLOW | ORV_IPS_SCSI_XFER_OVERFLOW;
    if (p->flags & residual)
        return false;
    *asked = bidi ? r->bdtl : r->edtl;
    *got = bidi ? r->bdtl_done : r->edtl_done;
    return *got < *asked;
}

/* ---- module state ----------------------------------------------------------------- */

volatile orv_bool_t orv_ips_worker_guard = ORV_FALSE;
orv_int32_t orv_ips_worker_ref_count = 0;
orv_mutex_t orv_ips_worker_ref_count_mutex;
orv_cond_t orv_ips_worker_ref_count_cond;
orv_bool_t orv_ips_worker_ref_count_is_waiting = ORV_FALSE;
orv_bool_t orv_ips_worker_ref_count_timed_out = ORV_FALSE;

/* ---- the receive loop ------------------------------------------------------------- */

enum : orv_uint8_t {
    RX_HOLD_CMD = 0x01,
    RX_TORN_DOWN = 0x02,
    RX_HOLD_SESSION = 0x04,
    RX_NO_SESSION = 0x08,
    RX_LOGGED_OUT = 0x10,
    RX_SOCK_RELEASED = 0x20,
};

/* What one step of the loop tells it. */
enum rx_next { RX_GO_ON, RX_LEAVE, RX_ERROR };

struct rx : orv_ips_rx_pass<rx_next, RX_ERROR> {
    orv_ips_idref_t cmd_idref, data_ref;

    void preread_free()
    {
        if (preread.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&preread);
        preread = {nullptr, 0};
    }
    void cmd_drop()
    {
        if (flags & RX_HOLD_CMD) {
            orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &cmd_idref, ORV_FILE_LINE);
            flags &= ~RX_HOLD_CMD;
        }
    }
    /* Task tag released, then the worker's reference: the last one runs
     * the command's completion (the session's lock is given up for it). */
    void cmd_finish()
    {
        orv_ips_nexus_itt_release_impl(&sidref, cmd_idref.type, &cmd_idref);
        cmd_drop();
    }
    orv_uint32_t *done_count(orv_ips_cmd_desc_t *scsi)
    {
        orv_ips_cmd_scsi_request_t *r = &scsi->request.scsi;
        return r->bdtl != 0 ? &r->bdtl_done : &r->edtl_done;
    }

    rx_next consume_start(orv_uint32_t len);
    rx_next consume();
    rx_next next_pdu();
    rx_next dispatch();
    rx_next answer();
    rx_next response();
    rx_next r2t();
    rx_next t2i();
    rx_next t2i_failed(orv_status_t st, int line);
    rx_next t2i_finish();
    rx_next t2i_continue();
    rx_next unsolicited();
    void error_path();
    void leave();
    /* An R2T was answered: the next R2T or the response is on its way.
     * The callback then waits for it here, once, when the socket runs
     * dry, instead of handing the event to the dispatch thread and a
     * worker (or its claimant claiming again) for it. */
    bool answer_expected = false;
};

#define RX_FAIL(st) fail((st), __LINE__)

rx_next rx::consume_start(orv_uint32_t len)
{
    stage0();
    if (len == 0)
        return RX_GO_ON;
    if (conn->consume_buf == nullptr) {
        conn->consume_buf = (orv_uint8_t *)orv_malloc(ORV_IPS_WORKER_CONSUME_CHUNK, ORV_MEM_POOL_ID__ORV_MAIN);
        if (conn->consume_buf == nullptr)
            return RX_FAIL(ORV_E_NOMEM);
    }
    conn->consume_bytes = conn->consume_bytes_left = len;
    conn->read_stage = ORV_IPS_TX_SCHED_RX_CONSUME_DATA;
    return RX_GO_ON;
}

/* Stage 9: the unwanted data, at most 64 KiB a read, as long as the socket
 * has some. */
rx_next rx::consume()
{
    while (conn->consume_bytes_left != 0) {
        orv_uint32_t want = conn->consume_bytes_left < ORV_IPS_WORKER_CONSUME_CHUNK ? conn->consume_bytes_left
                                                                                   : ORV_IPS_WORKER_CONSUME_CHUNK;
        orv_uint32_t n = 0;
        orv_status_t st = orv_ips_sock_read(sock, conn->consume_buf, want, &n);
        conn->consume_bytes_left -= n;
        if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
            return RX_FAIL(st);
        if (n < want && conn->consume_bytes_left != 0)
            return RX_LEAVE;
    }
    orv_free(conn->consume_buf, ORV_IPS_WORKER_CONSUME_CHUNK, ORV_MEM_POOL_ID__ORV_MAIN);
    conn->consume_buf = nullptr;
    conn->consume_bytes = conn->consume_bytes_left = 0;
    stage0();
    return RX_GO_ON;
}

rx_next rx::next_pdu()
{
    header_buffer = data_digest_buffer = preread = {nullptr, 0};
    orv_status_t st = orv_ips_worker_read_common_ptr(sock, &sidref, session, conn, &common, &header_buffer,
                                                     &data_digest_buffer, &preread);
    if (st == ORV_E_SOCK_WOULD_BLOCK)
        return RX_LEAVE;
    if (st != ORV_OK) {
        preread_free();
        return RX_FAIL(st);
    }
    /* The PDU's buffers are this call's now: the connection keeps nothing
     * that a later callback could take for a PDU still to dispatch. */
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    pr->preread_buffer = pr->data_digest_buffer = {nullptr, 0};
    if (conn->read_stage == ORV_IPS_TX_SCHED_RX_PREREAD)
        stage0();
    rx_next next = dispatch();
    if (next == RX_ERROR && conn->partial_read.data_cmd_idref.ptr == nullptr)
        stage0();
    preread_free();
    if (data_digest_buffer.ptr != nullptr)
        orv_ips_mem_generic_buf_put(&data_digest_buffer);
    data_digest_buffer = {nullptr, 0};
    return next;
}

rx_next rx::dispatch()
{
    switch (common.opcode) {
    case ORV_IPS_OP_SCSI_RSP:
    case ORV_IPS_OP_TSK_RSP:
    case ORV_IPS_OP_LOGIN_RSP:
    case ORV_IPS_OP_TXT_RSP:
    case ORV_IPS_OP_PING_RSP:
    case ORV_IPS_OP_LOGOUT_RSP:
    case ORV_IPS_OP_R2T:
    case ORV_IPS_OP_DATA_READ: {
        orv_ips_idref_init(&cmd_idref, ORV_IPS_IDREF_TYPE_CMD, sidref.id_s, common.itt, nullptr);
        orv_status_t st = orv_ips_idref_lock(worker_cmds(), &cmd_idref);
        if (orv_ips_worker_gone(st)) {
            /* Answered too late: the PDU is read whole and dropped. */
            cmd_idref.ptr = nullptr;
            preread_free();
            bool on_socket = common.length != 0 && conn->read_stage == ORV_IPS_TX_SCHED_RX_DATA;
            return consume_start(on_socket ? common.length : 0);
        }
        if (st != ORV_OK)
            return RX_FAIL(st);
        flags |= RX_HOLD_CMD;
        /* Data and R2Ts are for SCSI commands, a ping's answer for a ping:
         * any other descriptor's request is not one to read buffers from
         * (a tag may name a data-out on its way, whose slice of the output
         * list would be taken for an input list) nor to complete. The
         * other answers are checked against their requests below. */
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd_idref.ptr;
        orv_uint8_t want = 0;
        if (common.opcode == ORV_IPS_OP_DATA_READ || common.opcode == ORV_IPS_OP_R2T)
            want = ORV_IPS_OP_SCSI_CMD;
        else if (common.opcode == ORV_IPS_OP_PING_RSP)
            want = ORV_IPS_OP_PING_CMD;
        bool kind = want != ORV_IPS_OP_SCSI_CMD || cd->type == ORV_IPS_CMD_DESC_TYPE_SCSI;
        if (want != 0 && (cd->request_opcode != want || !kind)) {
            orv_ips_log_error_internal(5, "worker initiator read callback, opcode=~x request_opcode=~x expect=~x\n",
                                       (orv_uint32_t)common.opcode, (orv_uint32_t)cd->request_opcode,
                                       (orv_uint32_t)want);
            return RX_FAIL(ORV_IPS_E_WRONG_RESPONSE);
        }
        return common.opcode == ORV_IPS_OP_DATA_READ ? t2i() : answer();
    }
    case ORV_IPS_OP_NOP_IN:
    case ORV_IPS_OP_ASYNC_EVENT:
    case ORV_IPS_OP_NOT_UNDERSTOOD:
        return unsolicited();
    default:
        return RX_FAIL(ORV_IPS_E_BAD_OPCODE);
    }
}

/* A PDU answering a command of ours, the command locked. */
rx_next rx::answer()
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd_idref.ptr;
    if (common.opcode == ORV_IPS_OP_TXT_RSP && common.itt == session->login_itt) {
        /* Read whole (its digest bytes replayed as data) and dropped. */
        stage0();
        preread_free();
        cmd_drop();
        return RX_GO_ON;
    }
    if (common.opcode == ORV_IPS_OP_R2T)
        return r2t();
    cd->common = common;
    if (common.opcode == ORV_IPS_OP_PING_RSP) {
        orv_status_t st = orv_ips_tx_sched_handle_ping_rsp(&sidref, &cmd_idref, &common, &preread);
        if (st != ORV_OK)
            return RX_FAIL(st);
        stage0();
        cmd_finish();
        return RX_GO_ON;
    }
    return response();
}

rx_next rx::response()
{
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd_idref.ptr;
    orv_uint8_t expect = (orv_uint8_t)(cd->request_opcode | 0x40);
    if (common.opcode != expect) {
        orv_ips_log_error_internal(5, "worker initiator read callback, opcode=~x request_opcode=~x expect=~x\n",
                                   (orv_uint32_t)common.opcode, (orv_uint32_t)cd->request_opcode,
                                   (orv_uint32_t)expect);
        return RX_FAIL(ORV_IPS_E_WRONG_RESPONSE);
    }
    /* The connection's header buffer is the next PDU's: the descriptor
     * keeps a copy. */
    memcpy(cd->static_header, header_buffer.ptr, ORV_IPS_HEADER_SIZE);
    cd->wire_buf.header = {cd->static_header, ORV_IPS_HEADER_SIZE};
    orv_bool_t logged_out = ORV_FALSE;
    orv_status_t st = orv_ips_wire_rsp_in(&sidref, &cmd_idref, &common, &preread, &logged_out);
    if (logged_out)
        flags |= RX_LOGGED_OUT;
    else
        flags &= ~RX_LOGGED_OUT;
    if (st != ORV_OK)
        return RX_FAIL(st);
    /* Every data-in of the command was read before its response (one
     * connection, in order): the count is final here. */
    orv_uint32_t asked = 0, got = 0;
    if (common.opcode == ORV_IPS_OP_SCSI_RSP && orv_ips_worker_read_short_of_good(cd, &asked, &got)) {
        orv_ips_log_error_internal(5, "worker initiator read callback, good response with ~u of ~u data-in bytes\n",
                                   got, asked);
        return RX_FAIL(ORV_IPS_E_WRONG_RESPONSE);
    }
    bool data_left = common.length != 0 && conn->read_stage == ORV_IPS_TX_SCHED_RX_DATA;
    /* A task-management answer's data is nobody's: marked for discarding
     * before the socket is given up, so whoever reads next skips it. */
    if (data_left) {
        if (consume_start(common.length) == RX_ERROR)
            return RX_ERROR;
    } else {
        stage0();
    }

    /* Read before the completion: its caller's wait lets it go after. */
    const bool claimant = orv_ips_cmd_claimant_of(cd);
    /* A reader that will end after this answer (below) releases for the
     * last time: a staying worker then claims the event again without the
     * set being told, where the release's switching on and the next
     * claim's switching off cost an epoll_ctl each. Counted before the
     * release; a command issued meanwhile only ends the read sooner. */
    const bool last = !data_left && (claimant || orv_ips_nexus_tags_live_besides(session, cd) == 0);
    /* The completion runs without the socket's read lock. */
    st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ | (last ? ORV_SOCK_CB_LAST : 0));
    if (st != ORV_OK)
        return RX_FAIL(st);
    flags |= RX_SOCK_RELEASED;
    st = orv_ips_cmd_done(&cmd_idref, ORV_OK);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker initiator read callback, cmd done,~E\n", st);
    orv_ips_nexus_itt_release_impl(&sidref, cmd_idref.type, &cmd_idref);
    /* Counted before the completion, which may issue the next command. */
    const bool awaited = orv_ips_nexus_tags_live(session) != 0;
    cmd_drop();
    /* Its caller's answer ends a claimed read. A reader that stays with
     * the socket ends too once no other answer is awaited: the socket
     * layer's stay looks for the next PDU itself (a read ahead or a wait),
     * so the read here would only find the socket empty while holding the
     * session lock, which the caller just woken needs for its next
     * command. With answers awaited the loop reads on: they are often in
     * already, and each stay's pass would cost more than the read. */
    if (last || (!data_left && !awaited)) /* last holds the claimant's case */
        return RX_LEAVE;
    if (orv_sock_sys_socket_lock(sock, ORV_SOCK_CB_READ) != ORV_OK)
        return RX_LEAVE; /* another thread reads the socket now */
    flags &= ~RX_SOCK_RELEASED;
    return RX_GO_ON;
}

rx_next rx::r2t()
{
    orv_ips_idref_t r2t_ref;
    orv_status_t st = orv_ips_wire_r2t_in(&sidref, &cmd_idref, &common, &header_buffer, &r2t_ref);
    if (st != ORV_OK)
        return RX_FAIL(st);
    session->r2t_in++;
    if ((st = orv_ips_idref_lock(worker_cmds(), &r2t_ref)) != ORV_OK) {
        orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &r2t_ref, ORV_FILE_LINE);
        return RX_FAIL(st);
    }
    orv_ips_cmd_desc_t *scsi = (orv_ips_cmd_desc_t *)cmd_idref.ptr;
    orv_ips_cmd_desc_t *rd = (orv_ips_cmd_desc_t *)r2t_ref.ptr;
    orv_ips_cmd_r2t_request_t req = rd->request.r2t;
    orv_ips_cmd_scsi_request_t *r = &scsi->request.scsi;
    bool vector = r->sg_out_iovec.vec != nullptr && r->sg_out_iovec.len != 0;
    orv_uint64_t avail = vector ? r->sg_out_length : (r->data_out.ptr != nullptr ? r->data_out.size : 0);
    if ((orv_uint64_t)req.buffer_offset + req.transfer_len > avail) {
        /* The R2T descriptor goes with the session's other commands. */
        orv_ips_idref_unlock(worker_cmds(), &r2t_ref);
        orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &r2t_ref, ORV_FILE_LINE);
        return RX_FAIL(ORV_IPS_E_R2T_BAD_TRANSFER_SIZE);
    }
    stage0();
    orv_ips_callback_t cb;
    orv_ips_callback_set(&cb, orv_ips_worker_initiator_i2t_callback, (void *)(uintptr_t)r2t_ref.id_cmd, nullptr);
    orv_timespec_t now;
    orv_gettime_mono(&now);
    orv_int64_t usec = ((orv_int64_t)now.ts_sec - (orv_int64_t)rd->start_time.ts_sec) * 1000000 +
                       ((orv_int64_t)now.ts_nsec - (orv_int64_t)rd->start_time.ts_nsec) / 1000;
    orv_histo_add_relaxed(&orv_ips_opstats.r2t_to_data_usec_histo, usec > 0 ? (orv_uint32_t)usec : 0);
    orv_ips_idref_unlock(worker_cmds(), &r2t_ref);
    orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &r2t_ref, ORV_FILE_LINE);

    orv_ips_buffer_t part = {nullptr, 0};
    if (!vector)
        part = {(orv_uint8_t *)r->data_out.ptr + req.buffer_offset, req.transfer_len};
    orv_ips_tag_t tag = 0;
    st = orv_ips_cmd_data_i2t(&sidref, &cmd_idref, r->lun, vector ? nullptr : &part,
                              vector ? &r->sg_out_iovec : nullptr, r->sg_out_index, r->uniform_iovec,
                              req.buffer_offset, req.transfer_len, req.target_transfer_tag, nullptr, &cb, &tag);
    if (st != ORV_OK && st != ORV_IPS_E_CMD_PENDING)
        return RX_FAIL(st);
    cmd_drop();
    answer_expected = true;
    return RX_GO_ON;
}

/* Data-in for the SCSI command held: straight into its buffer or list. */
rx_next rx::t2i()
{
    orv_ips_cmd_desc_t *scsi = (orv_ips_cmd_desc_t *)cmd_idref.ptr;
    orv_uint32_t len = 0, off = 0;
    orv_ips_idref_init(&data_ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st =
        orv_ips_wire_data_t2i_in(session, conn, scsi, &common, &header_buffer, &len, &off, &data_ref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("worker handle t2i", st);
        stage0();
        cmd_drop();
        return RX_FAIL(st);
    }
    if (len == 0) {
        orv_net_addr_t local, peer;
        orv_status_t ast = orv_ips_nexus_session_to_socknames(session, &local, &peer);
        if (ast == ORV_OK)
            orv_ips_log_error_internal(5, "target-OSD ~N sent a zero length data unit to initiator ~N\n", &peer,
                                       &local);
        else
            orv_ips_log_error_internal(5, "OSD (address unknown ~E) sent a zero length data unit to initiator\n",
                                       ast);
        __atomic_add_fetch(&orv_ips_opstats.t2i_zero_length_received, 1, __ATOMIC_RELAXED);
        return t2i_finish();
    }
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_ips_cmd_scsi_request_t *r = &scsi->request.scsi;
    /* Without data numbers the offsets keep the order: bytes placed
     * again would be counted again, making up for bytes never sent. */
    if (off < r->t2i_end) {
        orv_ips_log_error_internal(5, "worker initiator read callback, data-in at ~u before the end ~lu of the last\n",
                                   off, r->t2i_end);
        return t2i_failed(ORV_IPS_E_WRONG_RESPONSE, __LINE__);
    }
    r->t2i_end = (orv_uint64_t)off + len;
    bool list = scsi->wire_buf.sg_iovec.vec != nullptr && scsi->wire_buf.sg_iovec.len != 0;
    orv_uint32_t n = 0;
    orv_ips_buffer_t dst = {nullptr, 0};
    /* Without a data digest the next PDU's header follows the data: read
     * with it, a command's response costs no read of its own. */
    const orv_uint32_t hd = session->active_ctx->header_digest_sz;
    const bool with_header = !list && session->active_ctx->data_digest_sz == 0 && hd <= ORV_IPS_STATIC_DIGEST_SIZE &&
                             conn->saved_digest.ptr == nullptr;
    if (list) {
        st = orv_ips_sock_readv(sock, &scsi->wire_buf.sg_iovec, off, len, &n);
    } else if (r->data_in.ptr != nullptr) {
        dst = {(orv_uint8_t *)r->data_in.ptr + off, len};
        st = with_header ? orv_ips_sock_read_data_and_header(sock, conn, dst.ptr, len, hd, &n)
                         : orv_ips_sock_read(sock, dst.ptr, len, &n);
    } else {
        return t2i_failed(ORV_IPS_E_NO_CALLBACK, __LINE__);
    }
    if (st == ORV_OK && n >= len) {
        *done_count(scsi) += len;
        rx_next next = t2i_finish();
        if (next == RX_GO_ON)
            orv_ips_worker_read_header_begun(conn, hd, n - len);
        return next;
    }
    if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK)
        return t2i_failed(st, __LINE__);

    /* Short: the rest comes with later callbacks, the data descriptor
     * kept by the partial-read reference. */
    conn->read_stage = ORV_IPS_TX_SCHED_RX_DATA;
    if (list) {
        pr->data_buffer = {nullptr, 0};
        pr->iovec = scsi->wire_buf.sg_iovec;
        pr->iovec_byte_len = len;
        pr->use_iovec = ORV_TRUE;
        pr->use_data_buffer = ORV_FALSE;
    } else {
        pr->data_buffer = pr->orig_data_buffer = dst;
        pr->use_data_buffer = ORV_TRUE;
        pr->use_iovec = ORV_FALSE;
    }
    pr->offset = pr->t2i_offset = off;
    pr->t2i_length = len;
    orv_ips_idref_init(&pr->data_cmd_idref, ORV_IPS_IDREF_TYPE_CMD, session->isid, data_ref.id_cmd, nullptr);
    if ((st = orv_ips_idref_ref_ptr(worker_cmds(), &pr->data_cmd_idref, data_ref.ptr)) != ORV_OK) {
        conn->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
        return t2i_failed(st, __LINE__);
    }
    pr->data_buffer_read = n;
    *done_count(scsi) += n;
    orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &data_ref, ORV_FILE_LINE);
    return RX_LEAVE;
}

/* The data PDU complete: done and its tag released while the handler's
 * reference still holds it, then that reference, with the SCSI command's
 * mutex given up (retiring the data descriptor drops its hold on the
 * command). */
rx_next rx::t2i_finish()
{
    ORV_ASSERT(data_ref.ptr != nullptr);
    orv_ips_cmd_desc_t *dd = (orv_ips_cmd_desc_t *)data_ref.ptr;
    orv_status_t st = orv_ips_cmd_done(&data_ref, ORV_OK);
    if (st != ORV_OK)
        return t2i_failed(st, __LINE__);
    orv_ips_nexus_itt_release_ptr_impl(session, conn, &sidref, data_ref.type, &data_ref);
    ORV_ASSERT(dd->cmd_idref.lock_count == 0);
    orv_uint32_t saved = 0;
    orv_ips_idref_release(worker_cmds(), &cmd_idref, &saved);
    orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &data_ref, ORV_FILE_LINE);
    st = orv_ips_idref_restore(worker_cmds(), &cmd_idref, saved);
    stage0();
    if (st != ORV_OK) {
        cmd_idref.lock_count = 0;
        cmd_drop();
        return RX_FAIL(st);
    }
    cmd_drop();
    return RX_GO_ON;
}

/* A data PDU that cannot be placed: completed with the failure and its
 * tag released before its last reference goes; the session is aborted. */
rx_next rx::t2i_failed(orv_status_t st, int line)
{
    orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "worker handle t2i", st, __FILE__, line);
    if (data_ref.ptr != nullptr) {
        (void)orv_ips_cmd_done(&data_ref, st);
        orv_ips_nexus_itt_release_ptr_impl(session, conn, &sidref, data_ref.type, &data_ref);
        orv_uint32_t saved = 0;
        orv_ips_idref_release(worker_cmds(), &cmd_idref, &saved);
        orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &data_ref, ORV_FILE_LINE);
        (void)orv_ips_idref_restore(worker_cmds(), &cmd_idref, saved);
    }
    stage0();
    cmd_drop();
    return fail(st, line);
}

/* Stage 8: the rest of a data-in PDU cut short earlier. */
rx_next rx::t2i_continue()
{
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    orv_uint32_t n = 0;
    orv_status_t rst = orv_ips_sock_read_conn_data(conn, &n);
    if (rst != ORV_OK && rst != ORV_E_SOCK_WOULD_BLOCK)
        return RX_FAIL(rst);
    /* The SCSI command before its data descriptor, as when the data PDU
     * began (the data descriptor's hold on its command is fixed at its
     * creation and kept by the partial-read reference). */
    orv_ips_cmd_desc_t *dd = (orv_ips_cmd_desc_t *)pr->data_cmd_idref.ptr;
    orv_status_t st = orv_ips_idref_lock(worker_cmds(), &dd->cmd_idref);
    if (st != ORV_OK)
        return RX_FAIL(st);
    st = orv_ips_idref_lock(worker_cmds(), &pr->data_cmd_idref);
    if (st != ORV_OK) {
        orv_ips_idref_unlock(worker_cmds(), &dd->cmd_idref);
        return RX_FAIL(st);
    }
    *done_count((orv_ips_cmd_desc_t *)dd->cmd_idref.ptr) += n;
    orv_ips_idref_unlock(worker_cmds(), &pr->data_cmd_idref);
    orv_ips_idref_unlock(worker_cmds(), &dd->cmd_idref);
    if (rst == ORV_E_SOCK_WOULD_BLOCK)
        return RX_LEAVE;
    st = orv_ips_cmd_done(&pr->data_cmd_idref, ORV_OK);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker initiator read callback, cmd done,~E\n", st);
    orv_ips_nexus_itt_release_ptr_impl(session, conn, &sidref, pr->data_cmd_idref.type, &pr->data_cmd_idref);
    orv_ips_idref_cmd_unref_impl(worker_cmds(), &sidref, &pr->data_cmd_idref, ORV_FILE_LINE);
    memset(&pr->data_cmd_idref, 0, sizeof(pr->data_cmd_idref));
    stage0();
    return RX_GO_ON;
}

/* NOP IN, asynchronous event and not-understood: no command of ours. */
rx_next rx::unsolicited()
{
    ORV_ASSERT(sidref.lock_count > 0);
    orv_status_t st;
    switch (common.opcode) {
    case ORV_IPS_OP_ASYNC_EVENT:
        if ((st = orv_ips_wire_async_event_in(&sidref, &common, (const orv_uint8_t *)header_buffer.ptr, &preread,
                                              &cmd_idref)) != ORV_OK)
            return RX_FAIL(st);
        flags |= RX_HOLD_CMD;
        orv_ips_aevh_call_handler(&cmd_idref);
        (void)orv_ips_cmd_done(&cmd_idref, ORV_OK);
        cmd_finish();
        stage0();
        return RX_GO_ON;
    case ORV_IPS_OP_NOP_IN: {
        st = orv_ips_tx_sched_handle_nop_in(&sidref);
        if (st != ORV_OK)
            orv_ips_log_error_internal(5, "worker initiator read callback, tx sched handle nop in, ~E\n", st);
        /* A NOP IN's data, if any, is still on the socket. */
        bool data_left = common.length != 0 && conn->read_stage == ORV_IPS_TX_SCHED_RX_DATA;
        return consume_start(data_left ? common.length : 0);
    }
    default: { /* not understood */
        if ((st = orv_ips_wire_not_understood_in(&sidref, &common, (const orv_uint8_t *)header_buffer.ptr, &preread,
                                                 &cmd_idref)) != ORV_OK)
            return RX_FAIL(st);
        flags |= RX_HOLD_CMD;
        orv_net_addr_t local, peer;
        orv_status_t ast = orv_ips_nexus_session_to_socknames(session, &local, &peer);
        if (ast == ORV_OK)
            orv_ips_log_error_internal(5,
                                       "initiator received not understood pdu on session=%p session_id=~u "
                                       "(initiator:~N <-> target-OSD:~N)\n",
                                       (void *)session, sidref.id_s, &local, &peer);
        else
            orv_ips_log_error_internal(5,
                                       "initiator received not understood pdu on session=%p session_id=~u "
                                       "(could not get ipaddrs for session ~E)\n",
                                       (void *)session, sidref.id_s, ast);
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd_idref.ptr;
        cd->cmd_rc = ORV_OK;
        if ((st = orv_ips_idref_lock(worker_cmds(), &cmd_idref)) != ORV_OK)
            return RX_FAIL(st);
        __atomic_add_fetch(&orv_ips_opstats.not_understood_pdus_rx, 1, __ATOMIC_RELAXED);
        orv_sys_gettime(&orv_ips_opstats.last_not_understood_pdu_time);
        orv_ips_idref_unlock(worker_cmds(), &cmd_idref);
        cmd_finish();
        stage0();
        return RX_GO_ON;
    }
    }
}

void rx::error_path()
{
    ORV_ASSERT((flags & RX_SOCK_RELEASED) == 0);
    if (!orv_ips_worker_quiet(err_rc))
        orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "worker initiator read callback", err_rc, __FILE__,
                                   err_line);
    cmd_drop();
    orv_ips_idref_t abort_ref;
    orv_ips_idref_init(&abort_ref, ORV_IPS_IDREF_TYPE_SESSION, sidref.id_s, 0, nullptr);
    bool held = (flags & RX_HOLD_SESSION) != 0;
    if (held) {
        /* The abort runs the removal callbacks without the session lock;
         * the reference stays until the socket is given back (the session
         * owns the socket). */
        orv_uint32_t saved = 0;
        orv_ips_idref_release(worker_sessions(), &sidref, &saved);
        flags &= ~RX_HOLD_SESSION;
    }
    orv_status_t st = orv_ips_nexus_session_abort(&abort_ref, err_rc, ORV_TRUE);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker init read callback,  failed to abort session cleanly, ~E\n", st);
    st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ);
    if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
        orv_ips_log_error_internal(5, "worker initiator read callback,could not release, ~E\n", st);
    if (held)
        orv_ips_idref_unref(worker_sessions(), &sidref);
    flags |= RX_TORN_DOWN | RX_SOCK_RELEASED;
}

void rx::leave()
{
    if (flags & RX_HOLD_SESSION)
        orv_ips_worker_connection_check_remove(&sidref);
    cmd_drop();
    if (!(flags & RX_SOCK_RELEASED)) {
        orv_status_t st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ);
        if (st != ORV_OK)
            orv_ips_log_error_internal(5, "worker init read callback, err releasing sock,~E\n", st);
    }
    if (flags & RX_HOLD_SESSION) {
        orv_uint32_t saved = 0;
        orv_ips_idref_release(worker_sessions(), &sidref, &saved);
        orv_ips_idref_unref(worker_sessions(), &sidref);
    }
}

} // namespace

void orv_ips_worker_initiator_read_callback(orv_socket_t *sock)
{
    rx k;
    k.sock = sock;
    orv_ips_idref_init(&k.sidref, ORV_IPS_IDREF_TYPE_SESSION, 0, 0, nullptr);
    orv_ips_idref_init(&k.cmd_idref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_ips_idref_init(&k.data_ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_nexus_socket_to_session(sock, &k.sidref);
    bool owned = st == ORV_OK && k.sidref.id_s != 0 && orv_ips_idref_lock(worker_sessions(), &k.sidref) == ORV_OK;
    if (owned && ((orv_ips_session_ctx_t *)k.sidref.ptr)->aborting) {
        orv_ips_idref_unlock(worker_sessions(), &k.sidref);
        owned = false;
    }
    if (!owned) {
        /* Nobody owns the socket any more: it is not read again. */
        if (k.sidref.ptr != nullptr)
            orv_ips_idref_unref(worker_sessions(), &k.sidref);
        (void)orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_HAVE_LOCK);
        (void)orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ);
        return;
    }
    k.flags |= RX_HOLD_SESSION;
    k.session = (orv_ips_session_ctx_t *)k.sidref.ptr;
    k.conn = &k.session->connection;
    for (;;) {
        rx_next next;
        switch (k.conn->read_stage) {
        case ORV_IPS_TX_SCHED_RX_DATA:
            next = k.conn->partial_read.data_cmd_idref.ptr != nullptr ? k.t2i_continue() : k.next_pdu();
            break;
        case ORV_IPS_TX_SCHED_RX_CONSUME_DATA:
            next = k.consume();
            break;
        default:
            next = k.next_pdu();
            break;
        }
        if (next == RX_ERROR)
            k.error_path();
        /* Taken by the first read that finds the socket dry after it. */
        const bool expected = next == RX_LEAVE && k.answer_expected;
        if (next == RX_LEAVE)
            k.answer_expected = false;
        if (next == RX_LEAVE && !(k.flags & (RX_TORN_DOWN | RX_LOGGED_OUT | RX_SOCK_RELEASED)) &&
            (k.mid_data() || expected)) {
            /* The command of the PDU begun goes as at the end of the
             * callback: its rest continues under the partial read's
             * reference. */
            k.cmd_drop();
            if (orv_ips_worker_wait_held(sock, &k.sidref, ORV_SOCK_CB_READ))
                continue;
        }
        if (next != RX_GO_ON || (k.flags & (RX_TORN_DOWN | RX_LOGGED_OUT | RX_SOCK_RELEASED)))
            break;
    }
    k.leave();
}

/* ---- the send side ----------------------------------------------------------------------- */

void orv_ips_worker_initiator_write_callback(orv_socket_t *sock, orv_ips_socket_holder_t *sh)
{
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sh != nullptr ? sh->sid : 0, 0, nullptr);
    orv_bool_t released = ORV_FALSE;
    bool abort = false;
    orv_status_t st = sidref.id_s != 0 ? orv_ips_idref_lock(worker_sessions(), &sidref) : ORV_E_NOT_FOUND;
    if (st == ORV_OK) {
        orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
        st = s->aborting ? ORV_IPS_E_SESSION_ABORTING : orv_ips_tx_sched_send_next(&sidref, sh, &released);
        /* A full socket: room is waited for here while the write lock is
         * ours; units queued meanwhile find it taken and leave their
         * writing to this loop. */
        while (st == ORV_IPS_E_SEND_BLOCKED && !released && orv_ips_worker_wait_held(sock, &sidref, ORV_SOCK_CB_WRITE))
            st = orv_ips_tx_sched_send_next(&sidref, sh, &released);
        /* A write that failed otherwise leaves the stream unusable. */
        abort = st != ORV_OK && st != ORV_IPS_E_NOTHING_TO_SEND && st != ORV_IPS_E_FLOW_CONTROL_BLOCKING &&
                st != ORV_IPS_E_SEND_BLOCKED && st != ORV_IPS_E_STOP_SENDING && st != ORV_IPS_E_SESSION_ABORTING &&
                st != ORV_E_INVAL /* no scheduler: the connection goes */ && !orv_ips_worker_gone(st);
        /* Under the session lock, so a unit queued meanwhile sees the
         * callback off and switches it on again. */
        if ((st == ORV_IPS_E_NOTHING_TO_SEND || st == ORV_IPS_E_FLOW_CONTROL_BLOCKING) && !released &&
            orv_ips_nexus_write_callback_disable(sh, ORV_TRUE) == ORV_OK)
            s->connection.write_callback_enabled = ORV_FALSE;
        /* The socket's write lock goes back before the session's: a unit
         * queued next must find it free to switch the callback on again
         * (a busy lock would leave the unit unsent). */
        if (!released) {
            (void)orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
            released = ORV_TRUE;
        }
        orv_ips_idref_unlock(worker_sessions(), &sidref);
        orv_ips_idref_unref(worker_sessions(), &sidref);
        if (abort) {
            orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "worker initiator write callback", st, ORV_FILE_LINE);
            orv_ips_idref_t ref;
            orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sh->sid, 0, nullptr);
            st = orv_ips_nexus_session_abort(&ref, st, ORV_FALSE);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, "worker init write callback,  failed to abort cleanly, ~E\n", st);
        }
        return;
    } else {
        /* The session is gone: nothing will write this socket again. */
        __atomic_add_fetch(&orv_ips_opstats.initiator_write_callback_no_session, 1, __ATOMIC_RELAXED);
        if (sh != nullptr)
            (void)orv_ips_nexus_write_callback_disable(sh, ORV_TRUE);
        else
            (void)orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr,
                                            ORV_SOCK_CB_WRITE | ORV_SOCK_CB_HAVE_LOCK);
    }
    if (!released)
        (void)orv_sock_sys_socket_release(sock, ORV_SOCK_CB_WRITE);
}

void orv_ips_worker_initiator_error_callback(orv_socket_t *sock, orv_status_t failure_code, orv_uint32_t type)
{
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, 0, 0, nullptr);
    orv_status_t st = orv_ips_nexus_socket_to_session(sock, &sidref);
    if (st == ORV_OK && sidref.id_s == 0) {
        orv_ips_log_info_internal(5, "worker init error callback, no session for socket\n");
    } else if (st != ORV_OK) {
        if (!orv_ips_worker_gone(st))
            orv_ips_log_error_internal(5, "worker init error callback, couldn't get sessionfrom socket, ~E\n", st);
    } else if ((st = orv_ips_idref_lock(worker_sessions(), &sidref)) != ORV_OK) {
        if (!orv_ips_worker_gone(st))
            orv_ips_log_error_internal(5, "worker init error callback, could not lock session, ~E\n", st);
    } else {
        orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
        bool leave = s->logout_in_progress || s->aborting;
        orv_ips_idref_unlock(worker_sessions(), &sidref);
        if (!leave) {
            /* Our reference outlives the abort: the session (and with it
             * the socket) cannot go before the socket is given back. */
            st = orv_ips_nexus_session_abort(&sidref, failure_code, ORV_TRUE);
            if (st != ORV_OK)
                orv_ips_log_error_internal(5, "worker init error callback,  failed to abort session cleanly, ~E\n",
                                           st);
        }
    }
    st = orv_sock_sys_socket_release(sock, type);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker init error callback, err releasing sock, ~E\n", st);
    if (sidref.ptr != nullptr)
        orv_ips_idref_unref(worker_sessions(), &sidref);
}

/* ---- socket entry points ------------------------------------------------------------------ */

namespace {

/* Counts the call; after the shutdown's guard only gives the socket back. */
template <typename Body>
void orv_ips_worker_entry(orv_socket_t *sock, orv_uint32_t type, orv_uint32_t *guarded, Body body)
{
    if (orv_ips_worker_guard) {
        (void)orv_sock_sys_socket_release(sock, type);
        __atomic_add_fetch(guarded, 1, __ATOMIC_RELAXED);
        return;
    }
    orv_ips_worker_ref_count_inc();
    body();
    orv_ips_worker_ref_count_dec();
}

} // namespace

void orv_ips_worker_initiator_sock_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                 orv_status_t rc)
{
    __atomic_add_fetch(&orv_ips_opstats.initiator_sock_read_callbacks, 1, __ATOMIC_RELAXED);
    orv_ips_worker_entry(sock, ORV_SOCK_CB_READ, &orv_ips_opstats.worker_init_read_guarded,
                         [&] { orv_ips_worker_initiator_read_callback(sock); });
}

void orv_ips_worker_initiator_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc)
{
    __atomic_add_fetch(&orv_ips_opstats.initiator_sock_write_callbacks, 1, __ATOMIC_RELAXED);
    orv_ips_worker_entry(sock, ORV_SOCK_CB_WRITE, &orv_ips_opstats.worker_init_write_guarded,
                         [&] { orv_ips_worker_initiator_write_callback(sock, (orv_ips_socket_holder_t *)arg1); });
}

/* The target's write side is the initiator's: a failed write aborts the
 * session (the stream is unusable), a session already gone does not, and
 * the socket's write lock is given back exactly once. */
void orv_ips_worker_target_sock_write_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc)
{
    orv_ips_worker_entry(sock, ORV_SOCK_CB_WRITE, &orv_ips_opstats.worker_tgt_write_guarded,
                         [&] { orv_ips_worker_target_write_callback(sock, (orv_ips_socket_holder_t *)arg1); });
}

void orv_ips_worker_target_sock_read_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                              orv_status_t rc)
{
    orv_ips_worker_entry(sock, ORV_SOCK_CB_READ, &orv_ips_opstats.worker_tgt_read_guarded,
                         [&] { orv_ips_worker_target_read_callback(sock); });
}

void orv_ips_worker_target_sock_connect_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                 orv_status_t rc)
{
    orv_ips_worker_target_connect_callback(sock, arg1, type & ORV_SOCK_CB_TYPE_MASK);
}

void orv_ips_worker_target_write_callback(orv_socket_t *sock, orv_ips_socket_holder_t *sh)
{
    orv_ips_worker_initiator_write_callback(sock, sh);
}

void orv_ips_worker_target_error_callback(orv_socket_t *sock, orv_status_t failure_code, orv_uint32_t type)
{
    orv_ips_worker_initiator_error_callback(sock, failure_code, type);
}

namespace {

/* The socket's pending error: 7550 when it reports none, the query's
 * status when that fails. */
orv_status_t orv_ips_worker_sock_error(orv_socket_t *sock)
{
    orv_sock_optval_t v;
    memset(&v, 0, sizeof(v));
    orv_status_t code = orv_sock_sys_getsockopt(sock, ORV_SOCK_OPT_ERROR, &v);
    if (code == ORV_OK)
        code = v.error != 0 ? v.error : ORV_IPS_E_UNKNOWN_ERROR_CALLBACK;
    else if (code != ORV_E_SOCK_BAD_SOCKET && code != ORV_E_SOCK_OPTION)
        orv_ips_log_error_internal(5, "ips worker sock error callback, could not get error, ~E\n", code);
    return code;
}

} // namespace

void orv_ips_worker_initiator_sock_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                                  orv_status_t rc)
{
    __atomic_add_fetch(&orv_ips_opstats.initiator_sock_error_callbacks, 1, __ATOMIC_RELAXED);
    orv_ips_worker_entry(sock, ORV_SOCK_CB_ERROR, &orv_ips_opstats.worker_init_error_guarded, [&] {
        orv_ips_worker_initiator_error_callback(sock, orv_ips_worker_sock_error(sock), ORV_SOCK_CB_ERROR);
    });
}

void orv_ips_worker_target_sock_error_callback(orv_socket_t *sock, void *arg1, void *arg2, orv_uint32_t type,
                                               orv_status_t rc)
{
    orv_ips_worker_entry(sock, ORV_SOCK_CB_ERROR, &orv_ips_opstats.worker_tgt_error_guarded, [&] {
        orv_ips_worker_target_error_callback(sock, orv_ips_worker_sock_error(sock), ORV_SOCK_CB_ERROR);
    });
}

/* ---- services to the command code ----------------------------------------------------------- */

orv_status_t orv_ips_worker_callback_set(orv_ips_idref_t *cmd_idref, const orv_ips_callback_t *cb)
{
    ORV_ASSERT(cmd_idref != nullptr);
    ORV_ASSERT(cb != nullptr);
    orv_status_t st = orv_ips_idref_lock(worker_cmds(), cmd_idref);
    if (st != ORV_OK)
        return st;
    ((orv_ips_cmd_desc_t *)cmd_idref->ptr)->callbacks.sys = *cb;
    orv_ips_idref_unlock(worker_cmds(), cmd_idref);
    return ORV_OK;
}

orv_status_t orv_ips_worker_user_callback_set(orv_ips_idref_t *cmd_idref, const orv_ips_callback_t *cb)
{
    orv_status_t st = orv_ips_idref_lock(worker_cmds(), cmd_idref);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd_idref->ptr;
    orv_thread_ctxid_get(&cd->ctxid);
    if (cb != nullptr)
        cd->callbacks.user = *cb;
    else
        orv_completion_clear(&cd->callbacks.user);
    orv_ips_idref_unlock(worker_cmds(), cmd_idref);
    return ORV_OK;
}

void orv_ips_worker_initiator_i2t_callback(orv_ips_cmd_desc_t *cmd_desc, void *arg1, void *arg2)
{
    (void)arg2;
    orv_ips_tag_t tag = (orv_ips_tag_t)(uintptr_t)arg1;
    if (tag == 0)
        return;
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_CMD, cmd_desc->sidref.id_s, tag, nullptr);
    (void)orv_ips_cmd_done(&ref, ORV_OK);
    orv_ips_nexus_itt_release_by_tag_impl(cmd_desc->sidref.id_s, ORV_IPS_IDREF_TYPE_CMD, &ref);
    orv_ips_idref_cmd_unref_impl(worker_cmds(), nullptr, &ref, ORV_FILE_LINE);
}

void orv_ips_worker_connection_check_remove(orv_ips_idref_t *sidref)
{
    orv_status_t st = orv_ips_idref_lock(worker_sessions(), sidref);
    if (st == ORV_OK) {
        orv_ips_idref_unlock(worker_sessions(), sidref);
        return;
    }
    if (!orv_ips_worker_gone(st))
        orv_ips_log_error_internal(5, "worker connection check remove, ~E\n", st);
}

/* ---- module life ------------------------------------------------------------------------------- */

void orv_ips_worker_ref_count_inc(void)
{
    orv_mutex_lock(&orv_ips_worker_ref_count_mutex);
    orv_ips_worker_ref_count++;
    orv_mutex_unlock(&orv_ips_worker_ref_count_mutex);
}

void orv_ips_worker_ref_count_dec(void)
{
    orv_mutex_lock(&orv_ips_worker_ref_count_mutex);
    if (--orv_ips_worker_ref_count == 0 && orv_ips_worker_ref_count_is_waiting)
        orv_cond_signal(&orv_ips_worker_ref_count_cond);
    orv_mutex_unlock(&orv_ips_worker_ref_count_mutex);
}

void orv_ips_worker_ref_count_wait_timeout_proc(orv_timeout_t *tm, void *arg1, void *arg2)
{
    orv_mutex_lock(&orv_ips_worker_ref_count_mutex);
    orv_ips_worker_ref_count_timed_out = ORV_TRUE;
    orv_cond_signal(&orv_ips_worker_ref_count_cond);
    orv_mutex_unlock(&orv_ips_worker_ref_count_mutex);
}

orv_bool_t orv_ips_worker_is_guarded(void)
{
    return orv_ips_worker_guard;
}

void orv_ips_worker_shutdown(void *ignored)
{
    orv_ips_worker_guard = ORV_TRUE;
    orv_timeout_t tm;
    orv_timeout_elem_init(&tm);
    orv_mutex_lock(&orv_ips_worker_ref_count_mutex);
    orv_ips_worker_ref_count_timed_out = ORV_FALSE;
    orv_mutex_unlock(&orv_ips_worker_ref_count_mutex);
    orv_timespec_t period = {ORV_IPS_WORKER_SHUTDOWN_WAIT_SECS, 0};
    orv_timeout_add(orv_ips_worker_ref_count_wait_timeout_proc, nullptr, nullptr, period, period,
                    ORV_TIMEOUT_FLAG_PERIODIC, &tm);
    orv_mutex_lock(&orv_ips_worker_ref_count_mutex);
    orv_ips_worker_ref_count_is_waiting = ORV_TRUE;
    while (orv_ips_worker_ref_count > 0 && !orv_ips_worker_ref_count_timed_out)
        orv_cond_wait(&orv_ips_worker_ref_count_cond, &orv_ips_worker_ref_count_mutex);
    orv_ips_worker_ref_count_is_waiting = ORV_FALSE;
    bool stuck = orv_ips_worker_ref_count_timed_out && orv_ips_worker_ref_count != 0;
    orv_int32_t left = orv_ips_worker_ref_count;
    orv_mutex_unlock(&orv_ips_worker_ref_count_mutex);
    if (stuck)
        orv_ips_log_error_internal(5,
                                   "worker_ref_count_wait_timeout_proc: waited for ~u seconds for refcount=~u to "
                                   "drop to zero, exitting...\n",
                                   (orv_uint32_t)ORV_IPS_WORKER_SHUTDOWN_WAIT_SECS, (orv_uint32_t)left);
    orv_timeout_cancel(&tm);
    orv_timeout_elem_uninit(&tm);
}

orv_status_t orv_ips_worker_init(orv_shutdown_list_t *sl)
{
    orv_ips_worker_guard = ORV_FALSE;
    orv_ips_worker_ref_count = 0;
    orv_ips_worker_ref_count_is_waiting = ORV_FALSE;
    orv_ips_worker_ref_count_timed_out = ORV_FALSE;
    orv_status_t st = orv_mutex_init_on_shutdown_list(&orv_ips_worker_ref_count_mutex, sl);
    if (st == ORV_OK)
        st = orv_cond_init_on_shutdown_list(&orv_ips_worker_ref_count_cond, sl);
    if (st == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_ips_worker_shutdown, nullptr);
    return st;
}

/* ---- counters ------------------------------------------------------------------------------------ */

orv_uint32_t orv_ips_inc_u32_counter(orv_uint32_t *counter)
{
    orv_uint32_t v = *counter != 0 ? *counter : 1;
    *counter = v + 1;
    return v;
}

orv_uint32_t orv_ips_dec_u32_counter(orv_uint32_t *counter)
{
    orv_uint32_t v = *counter != 0 ? *counter : 0xFFFFFFFFu;
    *counter = v - 1;
    return v;
}
