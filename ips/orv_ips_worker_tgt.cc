/*
 * The target's socket callbacks: the connect callback of a listening
 * socket (one target session per accepted connection), and the receive
 * loop of an accepted connection, which reads requests through the same
 * read stages as the initiator, hands each to the server skeleton, answers
 * NOPs and pings itself and places data-out straight where its R2T asked
 * for it. The write and error sides are the initiator's.
 *
 * The receive loop holds the session for its whole run; it gives the
 * socket's read lock up while a SCSI command is dispatched (another
 * dispatch thread may read meanwhile: if it took the lock, this callback
 * ends). Every way out gives back exactly what was taken.
 */
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_sys_thread.h"
#include "common/orv_thread.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_aevh.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_skel.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_wire_data.h"
#include "ips/orv_ips_worker.h"
#include "ips/orv_ips_worker_rx.h"
#include "net/orv_sock_sys.h"

namespace {

orv_ips_id_table_t *tgt_sessions() { return &orv_ips_ctx.nexus.session_table; }

orv_ips_id_table_t *tgt_cmds() { return orv_ips_cmd_table(); }

orv_ips_id_table_t *r2ts()
{
    return &orv_ips_ctx.nexus.r2t_table;
}

bool orv_ips_worker_tgt_quiet(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND || st == ORV_E_SOCK_CONN_RESET;
}

void orv_ips_worker_tgt_nothing(orv_ips_cmd_desc_t *, void *, void *) {}

enum : orv_uint8_t {
    TRX_HOLD_SESSION = 0x01,
    TRX_SOCK_RELEASED = 0x02,
    TRX_TORN_DOWN = 0x04,
};

enum trx_next { TRX_GO_ON, TRX_LEAVE, TRX_ERROR };

struct trx : orv_ips_rx_pass<trx_next, TRX_ERROR> {
    void buffers_free()
    {
        if (preread.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&preread);
        if (data_digest_buffer.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&data_digest_buffer);
        preread = data_digest_buffer = {nullptr, 0};
    }

    trx_next next_pdu();
    trx_next dispatch();
    trx_next unhandled();
    trx_next data_out();
    trx_next data_out_continue();
    trx_next data_out_read(orv_ips_idref_t *dataref);
    void data_drop(orv_ips_idref_t *dataref, orv_status_t st);
    void error_path();
    /* Data-out is on its way: a write command took more than its
     * immediate data, or an R2T was answered with more still to come.
     * The callback then waits for it here, as in the middle of a PDU. */
    bool out_expected = false;
    void leave();
};

#define TRX_FAIL(st) fail((st), __LINE__)

/* The receive loop's session reference while it holds the session
 * (orv_ips_skel_held_session), found through a thread-data key, not a C++
 * thread-local: the seeded simulation runs its simulated threads on shared
 * host threads, where one loop's record outlived its frame under another's
 * look-up. Only its owner clears it. */
orv_thread_data_key_t held_key;
orv_once_t held_key_once = ORV_ONCE_INIT;
std::atomic<bool> held_key_made{false}; /* read without the once by look-ups */

void held_key_make()
{
    if (orv_thread_data_key_create(&held_key) == ORV_OK)
        held_key_made.store(true, std::memory_order_release);
}

bool held_key_ready()
{
    (void)orv_thread_once(&held_key_once, held_key_make);
    return held_key_made.load(std::memory_order_acquire);
}

orv_ips_idref_t *held_current()
{
    void *p = nullptr;
    if (!held_key_made.load(std::memory_order_acquire) || orv_thread_data_get(held_key, &p) != ORV_OK)
        return nullptr;
    return (orv_ips_idref_t *)p;
}

void held_set(orv_ips_idref_t *mine)
{
    if (held_key_ready())
        (void)orv_thread_data_set(held_key, mine);
}

void held_clear(orv_ips_idref_t *mine)
{
    if (held_current() == mine)
        (void)orv_thread_data_set(held_key, nullptr);
}

/* A command whose data-in fits a socket's send buffer: its handler's
 * writes do not wait for the peer to read (the loopback device answers
 * such a command on this thread). Giving the read lock up around it
 * switched the read event on and the staying worker's next claim off
 * again, two epoll_ctl a command. Bidirectional commands, whose read
 * length is in an extra header, always give it up. */
constexpr orv_uint32_t ORV_IPS_WORKER_TGT_SHORT_ANSWER = 65536;

bool orv_ips_worker_tgt_short_answer(const orv_uint8_t *in)
{
    if (in == nullptr)
        return false;
    const orv_uint8_t rw = in[1] & (ORV_IPS_SCSI_HDR_READ | ORV_IPS_SCSI_HDR_WRITE);
    if (rw == (ORV_IPS_SCSI_HDR_READ | ORV_IPS_SCSI_HDR_WRITE))
        return false;
    return !(rw & ORV_IPS_SCSI_HDR_READ) || orv_ips_wire_scsi_cmd_edtl(in) <= ORV_IPS_WORKER_TGT_SHORT_ANSWER;
}

trx_next trx::next_pdu()
{
    header_buffer = data_digest_buffer = preread = {nullptr, 0};
    orv_status_t st = orv_ips_worker_read_common_ptr(sock, &sidref, session, conn, &common, &header_buffer,
                                                     &data_digest_buffer, &preread);
    if (st == ORV_E_SOCK_WOULD_BLOCK)
        return TRX_LEAVE;
    if (st != ORV_OK)
        return TRX_FAIL(st);
    /* The PDU's buffers are this call's now. */
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    pr->preread_buffer = pr->data_digest_buffer = {nullptr, 0};
    if (conn->read_stage == ORV_IPS_TX_SCHED_RX_PREREAD)
        stage0();
    trx_next next = common.opcode == ORV_IPS_OP_DATA_WRITE ? data_out() : dispatch();
    buffers_free();
    return next;
}

trx_next trx::dispatch()
{
    if (conn->read_stage == ORV_IPS_TX_SCHED_RX_DATA) {
        /* Data left on the socket that no reader of this opcode takes
         * (a NOP-OUT or task request with a segment): the stream cannot
         * be followed further. */
        stage0();
        return TRX_FAIL(ORV_IPS_E_BAD_HEADER);
    }
    stage0();
    orv_status_t st;
    if (common.opcode == ORV_IPS_OP_SCSI_CMD) {
        const orv_uint8_t *in = (const orv_uint8_t *)header_buffer.ptr;
        out_expected =
            in != nullptr && (in[1] & ORV_IPS_SCSI_HDR_WRITE) && orv_ips_wire_scsi_cmd_edtl(in) > common.length;
        /* Other PDUs of the connection may be read while a command that
         * sends much is handled (its data-in may wait for room while the
         * peer waits to write to us); a short one keeps the read lock. */
        const bool release = !orv_ips_worker_tgt_short_answer(in);
        if (release) {
            if ((st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ)) != ORV_OK)
                return TRX_FAIL(st);
            flags |= TRX_SOCK_RELEASED;
        }
        st = orv_ips_skel_cmd(&sidref, &common, &header_buffer, &preread, &data_digest_buffer);
        if (st != ORV_OK)
            orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "worker target read callback", st, __FILE__,
                                       __LINE__);
        if (release && orv_sock_sys_socket_lock(sock, ORV_SOCK_CB_READ) != ORV_OK)
            return TRX_LEAVE; /* another thread reads the socket now */
        flags &= ~TRX_SOCK_RELEASED;
        /* A command's failure is its own; the connection goes on unless
         * the session went. */
        return orv_ips_worker_tgt_quiet(st) ? TRX_FAIL(st) : TRX_GO_ON;
    }
    st = orv_ips_skel_cmd(&sidref, &common, &header_buffer, &preread, &data_digest_buffer);
    if (st == ORV_IPS_E_NOT_HANDLED_BY_SKEL)
        return unhandled();
    return st == ORV_OK ? TRX_GO_ON : TRX_FAIL(st);
}

/* NOP-OUT, ping, not-understood and anything a target never receives. */
trx_next trx::unhandled()
{
    orv_status_t st = ORV_OK;
    const orv_uint8_t *h = (const orv_uint8_t *)header_buffer.ptr;
    switch (common.opcode) {
    case ORV_IPS_OP_NOP_OUT:
        if (h[1] & ORV_IPS_NOP_FLAG_RESPONSE)
            st = orv_ips_tx_sched_nop_response(&sidref);
        break;
    case ORV_IPS_OP_PING_CMD:
        st = orv_ips_tx_sched_ping_response(&sidref, &common, h, &preread);
        break;
    case ORV_IPS_OP_NOT_UNDERSTOOD: {
        orv_printf("IPS: NOT UNDERSOOD OPCODE (0x7F) message received\n");
        orv_ips_idref_t ref;
        if ((st = orv_ips_wire_not_understood_in(&sidref, &common, h, &preread, &ref)) == ORV_OK) {
            (void)orv_ips_cmd_done(&ref, ORV_OK);
            orv_ips_nexus_itt_release_impl(&sidref, ref.type, &ref);
            orv_ips_idref_cmd_unref_impl(tgt_cmds(), &sidref, &ref, ORV_FILE_LINE);
        }
        break;
    }
    default: {
        orv_printf("IPS: BAD OPCODE (0x~x) message received\n", (orv_uint32_t)common.opcode);
        orv_ips_callback_t cb;
        orv_ips_callback_set(&cb, orv_ips_worker_tgt_nothing, nullptr, nullptr);
        orv_ips_buffer_t quoted = {(void *)h, ORV_IPS_HEADER_SIZE};
        st = orv_ips_cmd_not_understood(&sidref, &quoted, &cb, nullptr);
        if (st == ORV_IPS_E_CMD_PENDING)
            st = ORV_OK;
        break;
    }
    }
    return st == ORV_OK ? TRX_GO_ON : TRX_FAIL(st);
}

/* A data PDU ended: completed with st, its tag released while our
 * reference still holds it, then that reference. */
void trx::data_drop(orv_ips_idref_t *dataref, orv_status_t st)
{
    (void)orv_ips_cmd_done(dataref, st);
    orv_ips_nexus_itt_release_impl(&sidref, dataref->type, dataref);
    orv_ips_idref_cmd_unref_impl(tgt_cmds(), &sidref, dataref, ORV_FILE_LINE);
}

/* A data-out PDU: its data goes where the R2T it answers asked for it. */
trx_next trx::data_out()
{
    orv_ips_idref_t dataref;
    orv_status_t st = orv_ips_wire_data_i2t_in(&sidref, &common, &header_buffer, nullptr, &dataref);
    if (st != ORV_OK) {
        stage0();
        return TRX_FAIL(st);
    }
    orv_ips_cmd_desc_t *dd = (orv_ips_cmd_desc_t *)dataref.ptr;
    if (dd->request.i2t.target_tag == 0 || common.length == 0) {
        /* Only data asked for by an R2T is taken. */
        stage0();
        data_drop(&dataref, ORV_IPS_E_BAD_HEADER);
        return TRX_FAIL(ORV_IPS_E_BAD_HEADER);
    }
    orv_ips_idref_t r2tref;
    orv_ips_idref_init(&r2tref, ORV_IPS_IDREF_TYPE_CMD, sidref.id_s, dd->request.i2t.target_tag, nullptr);
    if ((st = orv_ips_idref_lock(r2ts(), &r2tref)) != ORV_OK) {
        stage0();
        data_drop(&dataref, st);
        return TRX_FAIL(ORV_IPS_E_BAD_HEADER);
    }
    orv_ips_cmd_desc_t *r2t = (orv_ips_cmd_desc_t *)r2tref.ptr;
    orv_ips_cmd_r2t_request_t *r = &r2t->request.r2t;
    orv_uint64_t off = dd->request.i2t.buffer_offset;
    /* The peer's offset and length must stay inside what the R2T asked for. */
    bool fits = r2t->cmd_idref.id_cmd == common.itt && off >= r->buffer_offset &&
                off - r->buffer_offset + common.length <= r->transfer_len && r->dst_buffer != nullptr;
    if (fits)
        r2t->wire_buf.data = {(orv_uint8_t *)r->dst_buffer + (off - r->buffer_offset), common.length};
    orv_ips_idref_unlock(r2ts(), &r2tref);
    orv_ips_idref_unref(r2ts(), &r2tref);
    if (!fits) {
        stage0();
        data_drop(&dataref, ORV_IPS_E_BAD_HEADER);
        return TRX_FAIL(ORV_IPS_E_BAD_HEADER);
    }
    orv_ips_worker_partial_read_t *pr = &conn->partial_read;
    pr->data_buffer_read = 0;
    return data_out_read(&dataref);
}

/* Stage 8: the rest of a data-out PDU cut short. */
trx_next trx::data_out_continue()
{
    orv_ips_idref_t dataref = conn->partial_read.data_cmd_idref;
    memset(&conn->partial_read.data_cmd_idref, 0, sizeof(conn->partial_read.data_cmd_idref));
    return data_out_read(&dataref);
}

/* Reads into the R2T's destination; short: the data descriptor waits in
 * the partial-read reference for the next callback. Complete: the
 * command counts the bytes, the R2T (retiring: its issuer's callback
 * runs) and the data descriptor end. */
trx_next trx::data_out_read(orv_ips_idref_t *dataref)
{
    orv_ips_cmd_desc_t *dd = (orv_ips_cmd_desc_t *)dataref->ptr;
    orv_ips_tag_t ttt = dd->request.i2t.target_tag;
    orv_ips_idref_t r2tref;
    orv_ips_idref_init(&r2tref, ORV_IPS_IDREF_TYPE_CMD, sidref.id_s, ttt, nullptr);
    orv_status_t st = orv_ips_idref_lock(r2ts(), &r2tref);
    if (st != ORV_OK) {
        /* The R2T went with an abort: so does the command. */
        stage0();
        data_drop(dataref, st);
        return TRX_FAIL(st);
    }
    orv_ips_cmd_desc_t *r2t = (orv_ips_cmd_desc_t *)r2tref.ptr;
    st = orv_ips_sock_r2t_read(sock, conn, r2t, dd);
    orv_uint32_t len = r2t->wire_buf.data.size;
    if (st == ORV_E_SOCK_WOULD_BLOCK) {
        orv_ips_idref_unlock(r2ts(), &r2tref);
        orv_ips_idref_unref(r2ts(), &r2tref);
        conn->read_stage = ORV_IPS_TX_SCHED_RX_DATA;
        conn->partial_read.data_cmd_idref = *dataref;
        conn->partial_read.data_cmd_idref.lock_count = 0;
        return TRX_LEAVE;
    }
    /* The destination is the R2T issuer's memory: never freed with it. */
    r2t->wire_buf.data = {nullptr, 0};
    stage0();
    if (st != ORV_OK) {
        orv_ips_idref_unlock(r2ts(), &r2tref);
        orv_ips_idref_unref(r2ts(), &r2tref);
        data_drop(dataref, st);
        return TRX_FAIL(st);
    }
    orv_ips_idref_t scsi, own;
    orv_ips_idref_init(&scsi, ORV_IPS_IDREF_TYPE_CMD, r2t->cmd_idref.id_s, r2t->cmd_idref.id_cmd, nullptr);
    /* The R2T's own entry in the command table (its task tag, not its
     * transfer tag). */
    orv_ips_idref_init(&own, ORV_IPS_IDREF_TYPE_CMD, sidref.id_s, r2t->itt, nullptr);
    orv_status_t own_st = orv_ips_idref_ref_ptr(tgt_cmds(), &own, r2t);
    orv_ips_idref_unlock(r2ts(), &r2tref);
    if (orv_ips_idref_lock(tgt_cmds(), &scsi) == ORV_OK) {
        orv_ips_cmd_scsi_request_t *sr = &((orv_ips_cmd_desc_t *)scsi.ptr)->request.scsi;
        sr->edtl_done += len;
        out_expected = sr->edtl_done < sr->edtl;
        orv_ips_idref_unlock(tgt_cmds(), &scsi);
        orv_ips_idref_unref(tgt_cmds(), &scsi);
    }
    st = orv_ips_nexus_trid_put(ttt);
    if (st == ORV_OK)
        st = orv_ips_idref_remove(r2ts(), sidref.id_s, ttt, ORV_IPS_IDREF_TYPE_CMD);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker target read callback, failed, ~E\n", st);
    if (own_st == ORV_OK) {
        (void)orv_ips_cmd_done(&own, ORV_OK);
        orv_ips_nexus_itt_release_impl(&sidref, own.type, &own);
    }
    /* Our look-up's count goes last: the R2T retires now and its issuer's
     * callback runs. */
    orv_ips_idref_unref(r2ts(), &r2tref);
    if (own_st == ORV_OK)
        orv_ips_idref_cmd_unref_impl(tgt_cmds(), &sidref, &own, ORV_FILE_LINE);
    data_drop(dataref, ORV_OK);
    return TRX_GO_ON;
}

void trx::error_path()
{
    held_clear(&sidref);
    if (!orv_ips_worker_tgt_quiet(err_rc) && err_rc != ORV_IPS_E_BAD_HEADER)
        orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "worker target read callback", err_rc, __FILE__,
                                   err_line);
    if (err_rc == ORV_IPS_E_BAD_FRAMING || err_rc == ORV_IPS_E_BAD_OPCODE) {
        orv_ips_callback_t cb;
        orv_ips_callback_set(&cb, orv_ips_worker_tgt_nothing, nullptr, nullptr);
        orv_status_t st = orv_ips_cmd_not_understood(&sidref, nullptr, &cb, nullptr);
        if (st != ORV_OK && st != ORV_IPS_E_CMD_PENDING)
            orv_ips_log_error_internal(5, "worker target read callback, msg send failed, ~E\n", st);
    }
    orv_ips_idref_t abort_ref;
    orv_ips_idref_init(&abort_ref, ORV_IPS_IDREF_TYPE_SESSION, sidref.id_s, 0, nullptr);
    bool logging_out = session->logout_in_progress;
    bool held = (flags & TRX_HOLD_SESSION) != 0;
    if (held) {
        /* The abort runs the removal callbacks without the session lock;
         * the reference stays until the socket is given back (the session
         * owns the socket). */
        orv_uint32_t saved = 0;
        orv_ips_idref_release(tgt_sessions(), &sidref, &saved);
        flags &= ~TRX_HOLD_SESSION;
    }
    if (err_rc != ORV_IPS_E_SESSION_NOT_FOUND && !logging_out) {
        orv_status_t st = orv_ips_nexus_session_abort(&abort_ref, err_rc, ORV_TRUE);
        if (st != ORV_OK)
            orv_ips_log_error_internal(5, "worker target read callback,  failed to abort session cleanly, ~E\n",
                                       st);
    }
    orv_status_t st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ);
    if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
        orv_ips_log_error_internal(5, "worker target read callback,could not release, ~E\n", st);
    if (held)
        orv_ips_idref_unref(tgt_sessions(), &sidref);
    flags |= TRX_TORN_DOWN | TRX_SOCK_RELEASED;
}

void trx::leave()
{
    held_clear(&sidref);
    if (!(flags & TRX_SOCK_RELEASED)) {
        /* The callback's last release: a worker that stays with the
         * socket claims the event again without the set being told. */
        orv_status_t st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ | ORV_SOCK_CB_LAST);
        if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
            orv_ips_log_error_internal(5, "worker target read callback, socket release, ~E\n", st);
    }
    if (flags & TRX_HOLD_SESSION) {
        orv_uint32_t saved = 0;
        orv_ips_idref_release(tgt_sessions(), &sidref, &saved);
        orv_ips_idref_unref(tgt_sessions(), &sidref);
    }
}

} // namespace

void orv_ips_worker_target_read_callback(orv_socket_t *sock)
{
    trx k;
    k.sock = sock;
    orv_ips_idref_init(&k.sidref, ORV_IPS_IDREF_TYPE_SESSION, 0, 0, nullptr);
    orv_status_t st = orv_ips_nexus_socket_to_session(sock, &k.sidref);
    bool owned = st == ORV_OK && k.sidref.id_s != 0 && orv_ips_idref_lock(tgt_sessions(), &k.sidref) == ORV_OK;
    if (owned && (((orv_ips_session_ctx_t *)k.sidref.ptr)->aborting ||
                  ((orv_ips_session_ctx_t *)k.sidref.ptr)->logout_in_progress)) {
        orv_ips_idref_unlock(tgt_sessions(), &k.sidref);
        owned = false;
    }
    if (!owned) {
        /* Nobody owns the socket any more: it is not read again. */
        if (k.sidref.ptr != nullptr)
            orv_ips_idref_unref(tgt_sessions(), &k.sidref);
        st = orv_sock_sys_set_callback(sock, nullptr, nullptr, nullptr, ORV_SOCK_CB_READ | ORV_SOCK_CB_HAVE_LOCK);
        if (st != ORV_OK && st != ORV_E_SOCK_WOULD_BLOCK && st != ORV_E_SOCK_BAD_SOCKET)
            orv_ips_log_error_internal(5, "worker target read callback, could not clear callback., ~E\n", st);
        st = orv_sock_sys_socket_release(sock, ORV_SOCK_CB_READ);
        if (st != ORV_OK && st != ORV_E_SOCK_BAD_SOCKET)
            orv_ips_log_error_internal(5, "worker target read callback, socket release, ~E\n", st);
        return;
    }
    ORV_ASSERT(k.sidref.id_cmd == 0);
    ORV_ASSERT(k.sidref.lock_count > 0);
    k.flags |= TRX_HOLD_SESSION;
    k.session = (orv_ips_session_ctx_t *)k.sidref.ptr;
    k.conn = &k.session->connection;
    held_set(&k.sidref);
    for (;;) {
        trx_next next;
        if (k.conn->read_stage == ORV_IPS_TX_SCHED_RX_DATA && k.conn->partial_read.data_cmd_idref.ptr != nullptr)
            next = k.data_out_continue();
        else
            next = k.next_pdu();
        if (next == TRX_ERROR)
            k.error_path();
        /* Read once: the next PDU sets it again. The connection is looked
         * at only while the session is still held (a teardown frees it). */
        const bool out_expected = k.out_expected;
        k.out_expected = false;
        if (next == TRX_LEAVE && !(k.flags & (TRX_TORN_DOWN | TRX_SOCK_RELEASED)) &&
            (k.mid_data() || out_expected) && !k.session->logout_in_progress &&
            orv_ips_worker_wait_held(sock, &k.sidref, ORV_SOCK_CB_READ))
            continue;
        if (next != TRX_GO_ON || (k.flags & (TRX_TORN_DOWN | TRX_SOCK_RELEASED)))
            break;
        /* A logout or an abort ends the reading of this connection. */
        if (k.session->logout_in_progress || k.session->aborting)
            break;
    }
    k.leave();
}

orv_ips_idref_t *orv_ips_skel_held_session(orv_ips_session_id_t sid)
{
    orv_ips_idref_t *held = held_current();
    return held != nullptr && held->id_s == sid && held->lock_count != 0 ? held : nullptr;
}

bool orv_ips_skel_held_session_given_up(orv_ips_session_id_t sid)
{
    orv_ips_idref_t *held = held_current();
    return held != nullptr && held->id_s == sid && held->ptr != nullptr && held->lock_count == 0;
}

void orv_ips_worker_target_connect_callback(orv_socket_t *sock, void *owner, orv_uint32_t type)
{
    orv_status_t st = orv_ips_nexus_connection_accept(sock, owner);
    if (st != ORV_OK && st != ORV_IPS_E_CONNECTION_REJECTED)
        orv_ips_log_info_internal(5, "could not accept connection, ~E\n", st);
    st = orv_sock_sys_socket_release(sock, type);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "worker target connect callback, could not release  socket cleanly, ~E\n", st);
}
