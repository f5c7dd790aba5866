/*
 * Writers and readers of the control PDUs. Every writer runs in one frame:
 * a descriptor obtained with the session locked, both locked while the
 * header is built, and one unwinding for every failure after that. A
 * reader that copies received fields names the PDU's own opcode in the
 * descriptor: retirement decides by it who owns the data.
 */
#include "ips/orv_ips_wire_ctl.h"

#include <string.h>

#include "common/orv_assert.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire.h"

namespace {

// Builds and reads the login, text, logout, NOP, ping, task management, event and not-understood
// PDUs. A new request gets its own descriptor; an answer reuses the descriptor of its request, so
// tag and request fields are at hand. A writer zeroes a header, fills it, sets the length, and has
// the digests and I/O vector prepared before it unlocks. A reader moves the received data into the
// descriptor and stores the decoded fields there. Pointers for results are kept in the descriptor
// by the request writer and filled later by the matching response reader.
constexpr orv_uint32_t CTL_U = ORV_TRACE_ARG_UINT32;

/* One writer or reader: its references, its label and what it holds. */
struct ctl_frame {
    orv_ips_idref_t *sidref;
    orv_ips_idref_t *cmdref;
    const char *label;
    // True in the functions that create a descriptor with begin(), false in those that lock() one
    // that already exists, whose reference belongs to the caller.
    bool own_ref; /* the reference is the frame's to drop on failure */
    // Set, like cd, by a successful begin() or lock(), and to be used only until end() gives the
    // locks up.
    orv_ips_session_ctx_t *s = nullptr;
    orv_ips_cmd_desc_t *cd = nullptr;
    // Lets end() run twice without unlocking twice, and keeps it harmless before any lock was
    // taken.
    bool locked = false;

    /* A new descriptor (tag 0: a new tag) under the session lock, then
     * session and command locked. */
    orv_status_t begin(orv_ips_cmd_desc_type_t type, orv_ips_idref_type_t ref_type, orv_ips_tag_t tag)
    {
        ORV_ASSERT(sidref != nullptr && cmdref != nullptr);
        // The session comes first and the command second, the order used throughout. When begin()
        // fails it has already undone its own work, so callers return the status directly and must
        // not go through fail().
        orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE(label, st);
            return st;
        }
        // Writers pass tag 0; readers of requests pass the tag from the received header, so that
        // the answer can later carry it back.
        orv_ips_idref_init(cmdref, ref_type, 0, tag, nullptr);
        st = orv_ips_cmd_get_ptr_impl(s, &s->connection, type, ref_type, cmdref, nullptr, ORV_FILE_LINE);
        if (st == ORV_OK)
            st = orv_ips_idref_lock(orv_ips_cmd_table(), cmdref);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE(label, st);
            // A set ptr means that the descriptor was created and only its locking failed. Its tag
            // and reference are given back while the session is still locked; with a null ptr
            // there is just the session to unlock.
            if (cmdref->ptr != nullptr) {
                /* Locking our own fresh descriptor cannot fail; undo it whole. */
                orv_ips_nexus_itt_release_ptr_impl(s, &s->connection, sidref, cmdref->type, cmdref);
                orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, cmdref, ORV_FILE_LINE);
            }
            orv_ips_nexus_unlock_session(sidref);
            return st;
        }
        cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
        locked = true;
        return ORV_OK;
    }

    /* Both locked on an existing descriptor. */
    orv_status_t lock()
    {
        // Takes both locks in one call; on failure neither is left for the caller to release. The
        // session and descriptor pointers are picked up from the references only after that.
        orv_status_t st = orv_ips_idref_s_cmd_lock(sidref, cmdref);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE(label, st);
            return st;
        }
        s = (orv_ips_session_ctx_t *)sidref->ptr;
        cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
        locked = true;
        return ORV_OK;
    }

    void end()
    {
        if (locked)
            orv_ips_idref_s_cmd_unlock(sidref, cmdref);
        locked = false;
    }

    /* The unwinding of a failure once the descriptor exists: completed
     * with st, its tag released, and the frame's own reference dropped. */
    orv_status_t fail(orv_status_t st, const char *file, int line)
    {
        // file and line are those of the failing call, handed in by the macro, so the log points
        // at the step and not at this method.
        orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", label, st, file, line);
        // The locks are given up before the command is completed, its tag released and its
        // reference dropped; those three steps take the references, not the locked pointers.
        end();
        (void)orv_ips_cmd_done(cmdref, st);
        orv_ips_nexus_itt_release_impl(sidref, cmdref->type, cmdref);
        // After a failed writer or reader that used begin(), cmdref no longer holds a reference
        // for the caller. With lock() the caller still has its own to drop.
        if (own_ref)
            orv_ips_idref_cmd_unref_impl(orv_ips_cmd_table(), sidref, cmdref, ORV_FILE_LINE);
        return st;
    }

    /* A reader's failure before it touched the descriptor: unlocked only. */
    orv_status_t refuse(orv_status_t st, const char *file, int line)
    {
        // The command is not completed and keeps its tag, so the caller decides what becomes of
        // it.
        orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", label, st, file, line);
        end();
        return st;
    }
};

// Use after begin() or lock() has succeeded, when the command itself must end with this status.
#define CTL_FAIL(f, st) (f).fail((st), ORV_FILE_LINE)
// Used by response readers: the waiting command stays as it is and only the status is reported.
#define CTL_REFUSE(f, st) (f).refuse((st), ORV_FILE_LINE)

// A session without an active context counts as having no header digest. Called with the session
// locked, since the context is the session's.
orv_uint32_t header_digest_len(const orv_ips_session_ctx_t *s)
{
    return s->active_ctx != nullptr ? s->active_ctx->header_digest_sz : 0;
}

/* cd's own header, zeroed with the framing marker, carrying opcode. */
orv_uint8_t *fresh_header(orv_ips_cmd_desc_t *cd, orv_uint8_t opcode)
{
    // From here on the descriptor's header is the outgoing one. Answer writers take what they
    // still need from the request before calling this.
    orv_ips_mem_use_static_header(cd);
    orv_uint8_t *h = (orv_uint8_t *)cd->wire_buf.header.ptr;
    // The opcode is kept twice: byte 0 is read when the command number is written at send time,
    // common.opcode is the descriptor's own record.
    h[0] = opcode;
    cd->common.opcode = opcode;
    /* A target's answer is built in the request's descriptor: the
     * request's command number is not the answer's (it carries none). */
    if (opcode & 0x40)
        cd->common.cmd_rn = 0;
    return h;
}

/* The length field (data bytes + the header digest), summed in 64 bits:
 * 7529 when it leaves 32. common.length counts it only with data, so a
 * PDU without data has no data vector. */
orv_status_t set_length(orv_ips_cmd_desc_t *cd, orv_uint8_t *h, orv_uint32_t data_len, orv_uint32_t hd)
{
    // With 100 data bytes and a 4-byte digest, field and common.length are both 104. Without data
    // the field is 4 and common.length 0. 0xFFFFFFFE bytes plus 4 would wrap to 2 in 32 bits; the
    // wide sum shows the overflow.
    orv_uint64_t total = (orv_uint64_t)data_len + hd;
    if (total > 0xFFFFFFFFull)
        return ORV_IPS_E_BUFFER_OVERFLOW;
    orv_ips_put32(h + 4, (orv_uint32_t)total);
    cd->common.length = data_len != 0 ? (orv_uint32_t)total : 0;
    return ORV_OK;
}

/* Replaces cd's data buffer (freeing the one it owned). */
void replace_data(orv_ips_cmd_desc_t *cd, void *ptr, orv_uint32_t size)
{
    orv_ips_buffer_t *d = &cd->wire_buf.data;
    // The buffer is returned with the size in its record, so d->size must remain the size it was
    // obtained with. ptr must not be the buffer already held here, since that one is freed first.
    if (d->ptr != nullptr)
        orv_ips_mem_generic_buf_put(d);
    d->ptr = ptr;
    d->size = size;
}

/* Takes a received segment of len bytes into cd: the buffer must hold
 * them (7508 otherwise); it becomes cd's and the caller's record empty. */
orv_status_t take_segment(orv_ips_cmd_desc_t *cd, orv_ips_buffer_t *data, orv_uint32_t len)
{
    // Even with no bytes announced, a buffer that did arrive is taken over, so the caller never
    // has to free it after success.
    if (len == 0) {
        if (data != nullptr && data->ptr != nullptr) {
            replace_data(cd, data->ptr, data->size);
            data->ptr = nullptr;
            data->size = 0;
        }
        return ORV_OK;
    }
    // Checked before anything changes hands: on this failure the caller still owns the data and
    // the descriptor keeps its old buffer.
    if (data == nullptr || data->ptr == nullptr || data->size < len)
        return ORV_IPS_E_BAD_HEADER;
    // The full buffer size is recorded, not len, because the buffer is freed by that size. Users
    // of the segment must go by the length and not by data.size.
    replace_data(cd, data->ptr, data->size);
    // Emptying the caller's record leaves the buffer with one owner and prevents a second free.
    data->ptr = nullptr;
    data->size = 0;
    return ORV_OK;
}

/* The parameters as text, owned by cd as its data buffer. */
orv_status_t params_to_data(orv_ips_cmd_desc_t *cd, const orv_ips_txt_param_holder_t *params, orv_uint32_t *len)
{
    *len = 0;
    // No parameters means length 0, and the descriptor's present buffer stays. Answer writers
    // therefore drop the request's data before they call this.
    if (params == nullptr)
        return ORV_OK;
    char *text = nullptr;
    orv_status_t st = orv_ips_txt_param_holder_to_utf8(params, &text, len);
    if (st != ORV_OK)
        return st;
    replace_data(cd, text, *len);
    return ORV_OK;
}

/* The kept header of a response: exactly 48 bytes. */
const orv_uint8_t *kept_header(const orv_ips_cmd_desc_t *cd)
{
    // A null pointer or any other size yields nullptr. The check lets response readers use fixed
    // offsets up to byte 36 without testing each one.
    if (cd->wire_buf.header.ptr == nullptr || cd->wire_buf.header.size != ORV_IPS_HEADER_SIZE)
        return nullptr;
    return (const orv_uint8_t *)cd->wire_buf.header.ptr;
}

/* Status, expected and highest command numbers of a target's answer. */
orv_status_t put_target_numbers(orv_ips_idref_t *sidref, orv_uint8_t *h, bool with_stat_rn)
{
    orv_uint32_t stat_rn = 0, exp_cmd = 0, max_cmd = 0;
    orv_status_t st = ORV_OK;
    // All numbers are fetched before the first is written, so a failure leaves these header bytes
    // untouched. NOP IN asks for no status number and keeps bytes 24-27 zero.
    if (with_stat_rn && (st = orv_ips_tx_sched_stat_rn_get(sidref, &stat_rn)) != ORV_OK)
        return st;
    if ((st = orv_ips_tx_sched_exp_cmd_get(sidref, &exp_cmd)) != ORV_OK ||
        (st = orv_ips_tx_sched_max_cmd_get(sidref, &max_cmd)) != ORV_OK)
        return st;
    if (with_stat_rn)
        orv_ips_put32(h + 24, stat_rn);
    orv_ips_put32(h + 28, exp_cmd);
    orv_ips_put32(h + 32, max_cmd);
    return ORV_OK;
}

// Writes bytes 28-31, where initiator requests carry the expected status number. Text requests do
// not use this: they have the expected command number at that place.
orv_status_t put_exp_stat_rn(orv_ips_idref_t *sidref, orv_uint8_t *h)
{
    orv_uint32_t v = 0;
    orv_status_t st = orv_ips_tx_sched_exp_stat_get(sidref, &v);
    if (st == ORV_OK)
        orv_ips_put32(h + 28, v);
    return st;
}

void put64(orv_uint8_t *p, orv_uint64_t v)
{
    // High word first: 0x0000000100000002 puts 1 at p and 2 at p + 4.
    orv_ips_put32(p, (orv_uint32_t)(v >> 32));
    orv_ips_put32(p + 4, (orv_uint32_t)v);
}

/* Copies src (or nothing) into cd's own data buffer. */
orv_status_t copy_to_data(orv_ips_cmd_desc_t *cd, const orv_ips_buffer_t *src, orv_uint32_t *len)
{
    *len = src != nullptr && src->ptr != nullptr ? src->size : 0;
    // An empty or missing source is not an error; the length is 0 and the descriptor's buffer is
    // left alone.
    if (*len == 0)
        return ORV_OK;
    orv_ips_buffer_t b;
    orv_status_t st = orv_ips_mem_generic_buf_get(*len, &b);
    if (st != ORV_OK)
        return st;
    // The copy must come before the replacement: src may point into the descriptor's own buffer,
    // as it does for a ping answer, and replace_data frees that buffer.
    memcpy(b.ptr, src->ptr, *len);
    replace_data(cd, b.ptr, b.size);
    return ORV_OK;
}

} // namespace

/* ---- login ------------------------------------------------------------------------------ */

orv_status_t orv_ips_wire_login_out(orv_ips_idref_t *sidref, const orv_ips_txt_param_holder_t *params,
                                    orv_status_t *login_status, orv_ips_txt_param_holder_t *rsp,
                                    orv_ips_idref_t *cmdref)
{
    ORV_ASSERT(sidref != nullptr);
    ORV_IPS_DEBUG_TRACE(13, 54, orv_trace_printf_format(CTL_U), sidref->id_s);
    ctl_frame f{sidref, cmdref, "wire login out", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_LOGIN, ORV_IPS_IDREF_TYPE_CMD, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_LOGIN_CMD);
    cd->request_opcode = ORV_IPS_OP_LOGIN_CMD;
    // Both pointers are only stored here; the login response reader writes through them, so they
    // must stay valid until the login has completed.
    cd->results.login.login_status = login_status;
    cd->results.login.txt = rsp;
    h[2] = cd->request.login.major = ORV_IPS_LOGIN_VERSION_MAJOR;
    h[3] = cd->request.login.minor = ORV_IPS_LOGIN_VERSION_MINOR;
    orv_uint32_t len = 0;
    if ((st = params_to_data(cd, params, &len)) != ORV_OK)
        return CTL_FAIL(f, st);
    /* A login carries no digest, so its length counts none: a length
     * promising digest bytes that never come would desynchronise the
     * target's reads. */
    if ((st = set_length(cd, h, len, 0)) != ORV_OK)
        return CTL_FAIL(f, st);
    // The session's id, narrowed to the ISID type, identifies the login. The response reader makes
    // the same conversion before it compares, so ids that differ only in the dropped bits look
    // equal.
    cd->request.login.isid = (orv_ips_isid_t)sidref->id_s;
    orv_ips_put16(h + 12, cd->request.login.isid);
    orv_ips_put32(h + 16, cd->itt);
    // The login sends its own starting command number from the configuration. The later
    // command-number writer skips this opcode, so the value stays.
    cd->request.login.init_cmdrn = (orv_uint32_t)orv_ips_cfg_repository.cmd_login_init_cmdrn;
    orv_ips_put32(h + 24, cd->request.login.init_cmdrn);
    // Comes after the last header field, and runs with the locks still held so that the descriptor
    // cannot change in between.
    if ((st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_login_in(orv_ips_idref_t *sidref, const orv_uint8_t *header, orv_ips_buffer_t *data,
                                   orv_ips_idref_t *cmdref)
{
    ORV_IPS_DEBUG_TRACE(13, 55, orv_trace_printf_format(CTL_U), sidref->id_s);
    ctl_frame f{sidref, cmdref, "wire login in", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_LOGIN, ORV_IPS_IDREF_TYPE_CMD, orv_ips_get32(header + 16));
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    cd->request_opcode = ORV_IPS_OP_LOGIN_CMD;
    // Both version bytes must match exactly. The descriptor exists by now, so a mismatch completes
    // it with the version error instead of merely returning.
    if (header[2] != ORV_IPS_LOGIN_VERSION_MAJOR || header[3] != ORV_IPS_LOGIN_VERSION_MINOR)
        return CTL_FAIL(f, ORV_IPS_E_WRONG_VERSION);
    orv_ips_cmd_login_request_t *r = &cd->request.login;
    r->major = 0;
    r->minor = header[3];
    r->isid = orv_ips_get16(header + 12);
    r->tsid = orv_ips_get16(header + 14);
    r->init_cmdrn = orv_ips_get32(header + 24);
    // The text length is taken from the buffer size, not from the header's length field, so the
    // buffer must hold exactly the login text.
    orv_uint32_t len = data != nullptr && data->ptr != nullptr ? data->size : 0;
    if (len != 0) {
        cd->common.length = len;
        (void)take_segment(cd, data, len);
        // Parsed from the descriptor's buffer, since the caller's record is empty after the move.
        // If parsing fails, the buffer already belongs to the descriptor and is not the caller's
        // to free.
        if ((st = orv_ips_txt_parse((const orv_uint8_t *)cd->wire_buf.data.ptr, len, ORV_FALSE, &r->txt_args)) !=
            ORV_OK)
            return CTL_FAIL(f, st);
    }
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_login_rsp_out(orv_ips_idref_t *sidref, orv_status_t login_status,
                                        const orv_ips_txt_param_holder_t *params, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire login rsp out", false};
    // Locks the descriptor that the login request created; its tag and ISID are echoed below.
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_ips_tsid_t tsid = f.s->tsid;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_LOGIN_RSP);
    orv_uint32_t len = 0;
    if (params != nullptr) {
        // Removes the request's text first. Otherwise a response without text of its own would
        // still have the request's buffer attached.
        replace_data(cd, nullptr, 0);
        if ((st = params_to_data(cd, params, &len)) != ORV_OK)
            return CTL_FAIL(f, st);
    } else {
        replace_data(cd, nullptr, 0);
    }
    /* The response's length carries no header digest. */
    orv_ips_put32(h + 4, len);
    // Here the length is the plain data length, so it is 0 exactly when there is no text and no
    // data entry enters the vector.
    cd->common.length = len;
    h[2] = ORV_IPS_LOGIN_RSP_VERSION_MAJOR;
    h[3] = ORV_IPS_LOGIN_RSP_VERSION_MINOR;
    orv_ips_put16(h + 14, tsid);
    cd->response.login.tsid = tsid;
    orv_ips_put16(h + 12, cd->request.login.isid);
    orv_ips_put32(h + 16, cd->itt);
    if ((st = put_target_numbers(sidref, h, true)) != ORV_OK)
        return CTL_FAIL(f, st);
    // Three outcomes reach the wire: success accepts, the more-work status asks for another round,
    // and any other status, a wrong version for one, becomes a plain reject. The exact error does
    // not reach the initiator.
    h[36] = login_status == ORV_OK                     ? ORV_IPS_LOGIN_STATUS_ACCEPT
            : login_status == ORV_IPS_E_LOGIN_MORE_WORK ? ORV_IPS_LOGIN_STATUS_MORE_WORK
                                                         : ORV_IPS_LOGIN_STATUS_REJECT;
    if ((st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_login_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_ips_buffer_t *data)
{
    ORV_IPS_DEBUG_TRACE(3, 56, orv_trace_printf_format(CTL_U, CTL_U), sidref->id_s, cmdref->id_cmd);
    ctl_frame f{sidref, cmdref, "wire login rsp in", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_ips_session_ctx_t *s = f.s;
    // Uses the header kept in the descriptor. The checks on header, ISID and session state all
    // come before the data is taken, so an answer refused by them leaves the buffer with the
    // caller and the session unchanged.
    const orv_uint8_t *h = kept_header(cd);
    if (h == nullptr)
        return CTL_REFUSE(f, ORV_IPS_E_BAD_HEADER);
    /* An answer naming another session's ISID is not this login's. */
    orv_ips_isid_t isid = orv_ips_get16(h + 12);
    if (isid != (orv_ips_isid_t)sidref->id_s)
        return CTL_REFUSE(f, ORV_IPS_E_BAD_HEADER);
    orv_uint8_t status = h[36];
    orv_uint32_t len = orv_ips_get32(h + 4);
    /* A response that accepts must find the session connected and not yet
     * logged in: a second acceptance is the peer's error. */
    if (status == ORV_IPS_LOGIN_STATUS_ACCEPT && s->state != ORV_IPS_SESSION_CONNECTED)
        return CTL_REFUSE(f, ORV_IPS_E_SESSION_BAD_STATE);
    // The announced length has to fit in the received buffer. From here on a refusal finds the
    // data already owned by the descriptor.
    if ((st = take_segment(cd, data, len)) != ORV_OK)
        return CTL_REFUSE(f, st);
    cd->response.login.isid = isid;
    cd->response.login.tsid = orv_ips_get16(h + 14);
    cd->response.login.status = status;
    orv_uint32_t init_stat_rn = orv_ips_get32(h + 24);
    if (len != 0) {
        /* The text is traced only when it holds a NUL to stop at. */
        const char *text = (const char *)cd->wire_buf.data.ptr;
        ORV_IPS_DEBUG_TRACE(3, 57, orv_trace_printf_format(ORV_TRACE_ARG_STRING, CTL_U),
                            memchr(text, 0, len) != nullptr ? text : "", len);
        if ((st = orv_ips_txt_parse((const orv_uint8_t *)cd->wire_buf.data.ptr, len, ORV_TRUE,
                                    &cd->response.login.txt)) != ORV_OK)
            return CTL_REFUSE(f, st);
    }
    // The caller learns only whether the status byte was zero; the byte itself stays in
    // response.login.status.
    if (cd->results.login.login_status != nullptr)
        *cd->results.login.login_status = status != 0 ? ORV_IPS_E_CONNECTION_REJECTED : ORV_OK;
    if (cd->results.login.txt != nullptr) {
        *cd->results.login.txt = cd->response.login.txt;
        // The parameter list has moved to the caller's holder. Clearing the descriptor's copy
        // keeps the list from having two owners.
        cd->response.login.txt.num_param = 0;
        cd->response.login.txt.params = nullptr;
    }
    if (status == ORV_IPS_LOGIN_STATUS_ACCEPT) {
        // Only an accepting answer moves the session on. The tag stored next is what the header
        // reader compares to recognise text responses whose length carries no header digest.
        s->state = ORV_IPS_SESSION_LOGIN;
        s->login_itt = cd->itt;
    }
    orv_ips_nexus_session_login(s, cd->response.login.tsid);
    // The target's numbers seed the initiator's counters: its expected command number becomes the
    // command number, and its initial status number the one expected next.
    s->flow.initiator.cmd_rn = orv_ips_get32(h + 28);
    s->flow.initiator.exp_stat_rn = init_stat_rn;
    f.end();
    ORV_IPS_DEBUG_TRACE(3, 58, orv_trace_printf_format(CTL_U), sidref->id_s);
    return ORV_OK;
}

/* ---- text ------------------------------------------------------------------------------------ */

orv_status_t orv_ips_wire_txt_cmd_out(orv_ips_idref_t *sidref, orv_ips_txt_type_t type,
                                      const orv_ips_txt_param_holder_t *params, orv_ips_txt_param_holder_t *rsp,
                                      orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire txt cmd out", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_TXT, ORV_IPS_IDREF_TYPE_CMD, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_TXT_CMD);
    cd->request_opcode = ORV_IPS_OP_TXT_CMD;
    cd->request.text.type = type;
    orv_uint32_t len = 0;
    if ((st = params_to_data(cd, params, &len)) != ORV_OK)
        return CTL_FAIL(f, st);
    // Unlike a login, a text request counts the session's header digest. 60 bytes of text with a
    // 4-byte digest give a length of 64.
    if ((st = set_length(cd, h, len, header_digest_len(f.s))) != ORV_OK)
        return CTL_FAIL(f, st);
    // An assignment, so the marker set by fresh_header has to be put back. Type 1 becomes 0x81.
    h[1] = (orv_uint8_t)((type & 0x7F) | ORV_IPS_FRAMING_MARKER);
    orv_ips_put32(h + 16, cd->itt);
    // The response reader parses straight into this holder, so it must outlive the command. A null
    // rsp means the answer's text is not parsed.
    cd->results.text.txt_rsp = rsp;
    if (rsp != nullptr)
        *rsp = cd->response.text.txt_args; /* still empty */
    // A text request has the expected command number at offset 28, matching its row in the offset
    // table. Its own number at 24 is filled in at send time.
    orv_uint32_t exp = 0;
    if ((st = orv_ips_tx_sched_exp_cmd_get(sidref, &exp)) != ORV_OK)
        return CTL_FAIL(f, st);
    orv_ips_put32(h + 28, exp);
    if ((st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_txt_cmd_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                     const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref)
{
    // A text request without text is refused. As this runs before a descriptor exists, there is
    // nothing to unwind, and the later move of the data cannot fail.
    if (common->length == 0 || data == nullptr || data->ptr == nullptr || data->size < common->length) {
        ORV_IPS_LOG_FAILURE("wire txt cmd in", ORV_IPS_E_TXT_BAD_COMMAND);
        return ORV_IPS_E_TXT_BAD_COMMAND;
    }
    ctl_frame f{sidref, cmdref, "wire txt cmd in", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_TXT, ORV_IPS_IDREF_TYPE_CMD, common->itt);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    // Copies all numbering fields of the received header; both opcode fields are then set by name.
    cd->common = *common;
    cd->common.opcode = cd->request_opcode = ORV_IPS_OP_TXT_CMD;
    cd->request.text.type = (orv_ips_txt_type_t)(header[1] & 0x7F);
    (void)take_segment(cd, data, common->length);
    // Only the announced bytes are parsed, even when the buffer is larger.
    if ((st = orv_ips_txt_parse((const orv_uint8_t *)cd->wire_buf.data.ptr, common->length, ORV_FALSE,
                                &cd->request.text.txt_args)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_txt_cmd_rsp_out(orv_ips_idref_t *sidref, const orv_ips_txt_param_holder_t *params,
                                          orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire txt rsp cmd out", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_TXT_RSP);
    orv_uint32_t len = 0;
    // The descriptor still holds the request's text. It is dropped here, so null parameters
    // produce an answer without data.
    replace_data(cd, nullptr, 0);
    if ((st = params_to_data(cd, params, &len)) != ORV_OK)
        return CTL_FAIL(f, st);
    // Assigned, not or-ed, leaving the marker as the only bit of byte 1.
    h[1] = ORV_IPS_FRAMING_MARKER; /* the request's type is not echoed */
    if ((st = set_length(cd, h, len, header_digest_len(f.s))) != ORV_OK)
        return CTL_FAIL(f, st);
    orv_ips_put32(h + 16, cd->itt);
    // The steps stop at the first failure, whose status is left in st, so nothing is prepared for
    // sending with numbers missing.
    if ((st = put_target_numbers(sidref, h, true)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_txt_cmd_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                         const orv_ips_cmd_common_t *common, orv_ips_buffer_t *data)
{
    ctl_frame f{sidref, cmdref, "wire text cmd rsp in", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    const orv_uint8_t *h = kept_header(cd);
    if (h == nullptr)
        return CTL_REFUSE(f, ORV_IPS_E_BAD_HEADER);
    cd->response.text.type = (orv_ips_txt_type_t)(h[1] & 0x7F);
    // Without data the caller's holder stays as the request writer left it, empty.
    if (common->length != 0) {
        if ((st = take_segment(cd, data, common->length)) != ORV_OK)
            return CTL_REFUSE(f, st);
        orv_ips_txt_param_holder_t *out = cd->results.text.txt_rsp;
        // Parses directly into the caller's holder. Without a holder the raw text is still kept in
        // the descriptor, but not parsed.
        if (out != nullptr && (st = orv_ips_txt_parse((const orv_uint8_t *)cd->wire_buf.data.ptr, common->length,
                                                      ORV_TRUE, out)) != ORV_OK)
            return CTL_REFUSE(f, st);
    }
    f.end();
    return ORV_OK;
}

/* ---- logout ------------------------------------------------------------------------------------ */

orv_status_t orv_ips_wire_logout_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                     orv_ips_cmd_logout_args_t *args)
{
    ctl_frame f{sidref, cmdref, "wire logout out", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_LOGOUT, ORV_IPS_IDREF_TYPE_CMD, 0);
    if (st != ORV_OK)
        return st;
    ORV_IPS_DEBUG_TRACE(3, 59, orv_trace_printf_format(CTL_U, CTL_U), sidref->id_s, cmdref->id_cmd);
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_LOGOUT_CMD);
    cd->request_opcode = ORV_IPS_OP_LOGOUT_CMD;
    orv_ips_put16(h + 8, ORV_IPS_LOGOUT_CID);
    orv_ips_put32(h + 16, cd->itt);
    // There is no data, so the length field holds just the header digest while common.length
    // becomes 0 and the vector gets no data entry.
    if ((st = set_length(cd, h, 0, header_digest_len(f.s))) != ORV_OK || (st = put_exp_stat_rn(sidref, h)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    /* Last: a failure above leaves the arguments with the caller. */
    cd->request.logout.args = args;
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_logout_in(orv_ips_idref_t *sidref, const orv_uint8_t *header, orv_ips_buffer_t *data,
                                    orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire logout in", true};
    // Keeps the received tag, which the logout response sends back.
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_LOGOUT, ORV_IPS_IDREF_TYPE_CMD, orv_ips_get32(header + 16));
    if (st != ORV_OK)
        return st;
    // The next step passes length 0: a logout needs no data, but a buffer that came along is still
    // taken over and goes with the descriptor.
    f.cd->request_opcode = ORV_IPS_OP_LOGOUT_CMD;
    (void)take_segment(f.cd, data, 0);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_logout_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_status_t status)
{
    ctl_frame f{sidref, cmdref, "wire logout rsp out", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_LOGOUT_RSP);
    replace_data(cd, nullptr, 0);
    orv_ips_put32(h + 16, cd->itt);
    // Any failure is sent as 1; the particular status is not passed to the initiator.
    cd->response.logout.status = status != ORV_OK ? 1 : 0;
    h[36] = cd->response.logout.status;
    orv_uint32_t stat_rn = 0;
    // Fetches the status number alone rather than using the shared helper, because a logout
    // response has no expected or highest command number to fill.
    if ((st = set_length(cd, h, 0, header_digest_len(f.s))) != ORV_OK ||
        (st = orv_ips_tx_sched_stat_rn_get(sidref, &stat_rn)) != ORV_OK)
        return CTL_FAIL(f, st);
    orv_ips_put32(h + 24, stat_rn);
    if ((st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_logout_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    ORV_IPS_DEBUG_TRACE(3, 60, orv_trace_printf_format(CTL_U, CTL_U), sidref->id_s, cmdref->id_cmd);
    ctl_frame f{sidref, cmdref, "wire logout rsp in", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    const orv_uint8_t *h = kept_header(f.cd);
    if (h == nullptr)
        return CTL_REFUSE(f, ORV_IPS_E_BAD_HEADER);
    // Stored as received, without being turned into a status; the caller's return value only says
    // that the response could be read.
    f.cd->response.logout.status = h[36];
    f.end();
    return ORV_OK;
}

/* ---- NOP and ping --------------------------------------------------------------------------------- */

orv_status_t orv_ips_wire_nop_out(orv_ips_idref_t *sidref, orv_bool_t response, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire nop out", true};
    // A local reference type is used, and the tag is not written: bytes 16-19 of the header stay
    // zero.
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_NOP, ORV_IPS_IDREF_TYPE_CMD_LOCAL, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_NOP_OUT);
    cd->request_opcode = ORV_IPS_OP_NOP_OUT;
    if (response) {
        cd->request.nop.response = ORV_TRUE;
        // Or-ed in to keep the framing marker that is already in byte 1.
        h[1] |= ORV_IPS_NOP_FLAG_RESPONSE;
    }
    if ((st = set_length(cd, h, 0, header_digest_len(f.s))) != ORV_OK || (st = put_exp_stat_rn(sidref, h)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_nop_rsp(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire nop rsp", true};
    // Needs no request descriptor: the NOP IN gets a local one of its own, and a failure drops it
    // again.
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_NOP, ORV_IPS_IDREF_TYPE_CMD_LOCAL, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_NOP_IN);
    cd->request_opcode = ORV_IPS_OP_NOP_IN;
    // The false leaves out the status number, which this opcode does not carry; the two command
    // numbers are still sent.
    if ((st = set_length(cd, h, 0, header_digest_len(f.s))) != ORV_OK ||
        (st = put_target_numbers(sidref, h, false)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_ping_out(orv_ips_idref_t *sidref, orv_bool_t response, const orv_ips_buffer_t *inbuf,
                                   orv_ips_buffer_t *outbuf, orv_uint32_t *bytes_returned, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire ping out", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_PING, ORV_IPS_IDREF_TYPE_CMD, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_PING_CMD);
    cd->request_opcode = ORV_IPS_OP_PING_CMD;
    // Kept for the response reader, which refuses reply data when none was asked for.
    cd->request.ping.response_needed = response;
    if (response)
        h[1] |= ORV_IPS_PING_FLAG_RESPONSE;
    orv_uint32_t len = 0;
    // The payload is copied, so sending does not depend on inbuf remaining unchanged.
    if ((st = copy_to_data(cd, inbuf, &len)) != ORV_OK ||
        (st = set_length(cd, h, len, header_digest_len(f.s))) != ORV_OK)
        return CTL_FAIL(f, st);
    orv_ips_put32(h + 16, cd->itt);
    if ((st = put_exp_stat_rn(sidref, h)) != ORV_OK || (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    // Where the reply goes: outbuf if given, otherwise back into inbuf. The chosen memory must
    // stay valid until the reply is in. It is set after the last step that can fail.
    if (response) {
        if (outbuf != nullptr)
            cd->request.ping.outbuf = *outbuf;
        else if (inbuf != nullptr)
            cd->request.ping.outbuf = *inbuf;
    }
    // Only stored here and filled in when the reply arrives; null is allowed.
    cd->results.ping.bytes_returned = bytes_returned;
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_ping_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                  const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref,
                                  orv_bool_t *response)
{
    // Tested before a descriptor is made. Once it passes, moving the segment below cannot fail,
    // which is why that result is not looked at.
    if (common->length != 0 && (data == nullptr || data->ptr == nullptr || data->size < common->length)) {
        ORV_IPS_LOG_FAILURE("wire ping in", ORV_IPS_E_BAD_HEADER);
        return ORV_IPS_E_BAD_HEADER;
    }
    ctl_frame f{sidref, cmdref, "wire ping in", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_PING, ORV_IPS_IDREF_TYPE_CMD, common->itt);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    cd->common = *common;
    cd->common.opcode = cd->request_opcode = ORV_IPS_OP_PING_CMD;
    // Reduces the flag bit to a plain truth value; the same value is handed to the caller if it
    // wants it.
    cd->request.ping.response_needed = (header[1] & ORV_IPS_PING_FLAG_RESPONSE) != 0;
    if (response != nullptr)
        *response = cd->request.ping.response_needed;
    (void)take_segment(cd, data, common->length);
    /* Only the announced bytes are echoed. */
    if (cd->wire_buf.data.ptr != nullptr && common->length == 0)
        replace_data(cd, nullptr, 0);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_ping_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire ping rsp out", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    // Read now because set_length overwrites common.length with the total. At this point it is
    // still the request's data length, without header digest.
    orv_uint32_t len = cd->wire_buf.data.ptr != nullptr ? cd->common.length : 0;
    /* Only the segment goes back: a larger kept buffer is cut to an exact
     * copy (a buffer is freed with the size it was taken with). */
    if (len != 0 && cd->wire_buf.data.size != len) {
        // For a 512-byte buffer with 100 announced bytes, seg covers the first 100. They are
        // copied into a new buffer of that size, and the old one is freed with its own 512.
        orv_ips_buffer_t seg = {cd->wire_buf.data.ptr, len};
        orv_uint32_t n = 0;
        if ((st = copy_to_data(cd, &seg, &n)) != ORV_OK)
            return CTL_FAIL(f, st);
    }
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_PING_RSP);
    orv_ips_put32(h + 16, cd->itt);
    // Both lengths are set anew for the answer: the 100 echoed bytes go out with a length of 104
    // when the header digest has 4 bytes.
    if ((st = set_length(cd, h, len, header_digest_len(f.s))) != ORV_OK ||
        (st = put_target_numbers(sidref, h, true)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_ping_rsp_in(const orv_ips_cmd_common_t *common, orv_ips_buffer_t *data,
                                      orv_ips_idref_t *cmdref)
{
    // Works without a frame because it takes no session reference; only the command is locked, and
    // the single exit at the end unlocks it.
    orv_ips_id_table_t *tab = orv_ips_cmd_table();
    orv_status_t st = orv_ips_idref_lock(tab, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("wire ping rsp in", st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_uint32_t len = common->length;
    // A reply with data to a ping that wanted none is an error, and the data then stays with the
    // caller.
    if (!cd->request.ping.response_needed && len != 0)
        st = ORV_IPS_E_PING_BAD_LENGTH;
    else
        st = take_segment(cd, data, len);
    if (st == ORV_OK && cd->request.ping.response_needed) {
        orv_ips_buffer_t *out = &cd->request.ping.outbuf;
        // Copies no more than the output buffer holds: for a reply of 100 bytes and room for 64,
        // 64 are copied and 64 reported. Without an output buffer the count is 0.
        orv_uint32_t n = out->ptr != nullptr && out->size < len ? out->size : len;
        if (out->ptr == nullptr)
            n = 0;
        if (n != 0)
            memcpy(out->ptr, cd->wire_buf.data.ptr, n);
        // Kept in the descriptor too, where the getter below can read it once the reader has
        // returned.
        cd->response.ping.bytes_returned = n;
        if (cd->results.ping.bytes_returned != nullptr)
            *cd->results.ping.bytes_returned = n;
    }
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("wire ping rsp in", st);
    orv_ips_idref_unlock(tab, cmdref);
    return st;
}

orv_status_t orv_ips_cmd_desc_ping_bytes_returned_get(orv_ips_idref_t *cmdref, orv_uint32_t *bytes)
{
    // Meaningful after the ping response has been read; only the read itself needs the lock.
    orv_ips_id_table_t *tab = orv_ips_cmd_table();
    orv_status_t st = orv_ips_idref_lock(tab, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("cmd desc ping bytes returned get", st);
        return st;
    }
    *bytes = ((orv_ips_cmd_desc_t *)cmdref->ptr)->response.ping.bytes_returned;
    orv_ips_idref_unlock(tab, cmdref);
    return ORV_OK;
}

/* ---- task management ---------------------------------------------------------------------------- */

orv_status_t orv_ips_wire_taskmgmt_cmd_out(orv_ips_idref_t *sidref, orv_uint32_t function, orv_uint64_t lun,
                                           orv_ips_tag_t ref_task_tag, orv_ips_idref_t *cmdref, void *response)
{
    (void)response;
    ctl_frame f{sidref, cmdref, "wire taskmgmt cmd out", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_TASK_MGMT, ORV_IPS_IDREF_TYPE_CMD, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_TSK_CMD);
    cd->request_opcode = ORV_IPS_OP_TSK_CMD;
    cd->request.task.function = function;
    cd->request.task.lun = lun;
    cd->request.task.ref_task_tag = ref_task_tag;
    // The function shares byte 1 with the marker: function 1 is sent as 0x81. It is not masked, so
    // it has to fit in the low seven bits.
    h[1] = (orv_uint8_t)(function | ORV_IPS_FRAMING_MARKER);
    put64(h + 8, lun);
    orv_ips_put32(h + 16, cd->itt);
    // Names the task the function acts on; the request's own tag is the one at offset 16.
    orv_ips_put32(h + 20, ref_task_tag);
    if ((st = set_length(cd, h, 0, header_digest_len(f.s))) != ORV_OK || (st = put_exp_stat_rn(sidref, h)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_taskmgmt_cmd_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                          const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref)
{
    /* A task-management request carries no data. */
    if (common->length != 0 || (data != nullptr && data->ptr != nullptr && data->size != 0)) {
        ORV_IPS_LOG_FAILURE("wire taskmgmt cmd in", ORV_IPS_E_BAD_HEADER);
        return ORV_IPS_E_BAD_HEADER;
    }
    ctl_frame f{sidref, cmdref, "wire taskmgmt cmd in", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_TASK_MGMT, ORV_IPS_IDREF_TYPE_CMD, orv_ips_get32(header + 16));
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    // The tag given to the descriptor is saved across the copy of the received fields, so that it
    // stays the one the descriptor is known by.
    orv_ips_tag_t tag = cd->common.itt;
    cd->common = *common;
    cd->common.itt = tag;
    cd->common.length = 0;
    cd->common.opcode = cd->request_opcode = ORV_IPS_OP_TSK_CMD;
    // Masks off the framing marker, so 0x81 is function 1 again.
    cd->request.task.function = header[1] & 0x7F;
    cd->request.task.lun = orv_ips_get64(header + 8);
    cd->request.task.ref_task_tag = orv_ips_get32(header + 20);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_taskmgmt_cmd_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire taskmgmt cmd rsp out", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    // The result must have been stored in common.status beforehand, along with the LUN and
    // referenced tag in response.task. It is read before the header and common fields are reused
    // for the answer.
    orv_uint8_t response = cd->common.status;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_TSK_RSP);
    orv_ips_put32(h + 16, cd->itt);
    h[36] = response;
    put64(h + 8, cd->response.task.lun);
    orv_ips_put32(h + 20, cd->response.task.ref_task_tag);
    if ((st = set_length(cd, h, 0, header_digest_len(f.s))) != ORV_OK ||
        (st = put_target_numbers(sidref, h, true)) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_taskmgmt_cmd_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire taskmgmt cmd rsp in", false};
    orv_status_t st = f.lock();
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    const orv_uint8_t *h = kept_header(cd);
    // The tag must be the descriptor's own. An answer to another task is refused before any field
    // is stored.
    if (h == nullptr || orv_ips_get32(h + 16) != cd->itt)
        return CTL_REFUSE(f, ORV_IPS_E_BAD_HEADER);
    cd->common.status = h[36];
    cd->response.task.lun = orv_ips_get64(h + 8);
    cd->response.task.ref_task_tag = orv_ips_get32(h + 20);
    f.end();
    return ORV_OK;
}

/* ---- asynchronous event and not understood ------------------------------------------------------------ */

orv_status_t orv_ips_wire_async_event_out(orv_ips_idref_t *sidref, orv_uint64_t lun, orv_uint8_t iscsi_event,
                                          orv_uint8_t scsi_event, const orv_ips_buffer_t *sense,
                                          orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire async event out", true};
    // The target starts this PDU itself, so there is no request to answer: it uses a local
    // reference and leaves the tag bytes zero.
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_ASYNC_EVENT, ORV_IPS_IDREF_TYPE_CMD_LOCAL, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_ASYNC_EVENT);
    cd->request_opcode = ORV_IPS_OP_ASYNC_EVENT;
    orv_uint32_t len = sense != nullptr && sense->ptr != nullptr ? sense->size : 0;
    if ((st = set_length(cd, h, len, header_digest_len(f.s))) != ORV_OK)
        return CTL_FAIL(f, st);
    cd->request.async.lun = lun;
    put64(h + 8, lun);
    if ((st = put_target_numbers(sidref, h, true)) != ORV_OK)
        return CTL_FAIL(f, st);
    cd->request.async.scsi_event = scsi_event;
    cd->request.async.iscsi_event = iscsi_event;
    // The SCSI event is byte 36 and the protocol event byte 37, while the parameters come in the
    // opposite order.
    h[36] = scsi_event;
    h[37] = iscsi_event;
    /* The sense data stays the caller's: never freed with the descriptor. */
    if (len != 0) {
        // Set directly and not copied, so the sense buffer must remain valid until the PDU has
        // been sent. Going through replace_data is for buffers the descriptor owns.
        cd->wire_buf.data.ptr = sense->ptr;
        cd->wire_buf.data.size = len;
    }
    if ((st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_async_event_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                         const orv_uint8_t *header, orv_ips_buffer_t *data, orv_ips_idref_t *cmdref)
{
    ORV_IPS_DEBUG_TRACE(4, 53, orv_trace_printf_format(CTL_U), sidref->id_s);
    // Sense data is optional, but announced bytes must all be present. The check precedes the
    // descriptor, so a refusal leaves the buffer with the caller.
    if (common->length != 0 && (data == nullptr || data->ptr == nullptr || data->size < common->length)) {
        ORV_IPS_LOG_FAILURE("wire async event in", ORV_IPS_E_BAD_HEADER);
        return ORV_IPS_E_BAD_HEADER;
    }
    ctl_frame f{sidref, cmdref, "wire async event in", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_ASYNC_EVENT, ORV_IPS_IDREF_TYPE_CMD, common->itt);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    // Only opcode and length are copied from the received common fields. The opcode has to be
    // right because it decides at retirement who owns the data: received sense data is the
    // descriptor's, sent sense data is not.
    cd->common.opcode = ORV_IPS_OP_ASYNC_EVENT;
    cd->common.length = common->length;
    cd->response.async.lun = orv_ips_get64(header + 8);
    cd->response.async.scsi_event = header[36];
    cd->response.async.iscsi_event = header[37];
    (void)take_segment(cd, data, common->length);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_not_understood_out(orv_ips_idref_t *sidref, const orv_ips_buffer_t *bad_header,
                                             orv_ips_idref_t *cmdref)
{
    ctl_frame f{sidref, cmdref, "wire not understood out", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_NOT_UNDERSTOOD, ORV_IPS_IDREF_TYPE_CMD, 0);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    orv_uint8_t *h = fresh_header(cd, ORV_IPS_OP_NOT_UNDERSTOOD);
    cd->request_opcode = ORV_IPS_OP_NOT_UNDERSTOOD;
    orv_uint32_t len = 0;
    // The rejected header travels back as data and is copied first, so the caller's buffer is free
    // after this call. 48 bytes with a 4-byte digest give a length of 52; a null header gives a
    // PDU without data.
    if ((st = copy_to_data(cd, bad_header, &len)) != ORV_OK ||
        (st = set_length(cd, h, len, header_digest_len(f.s))) != ORV_OK ||
        (st = orv_ips_wire_prepare_send(sidref, cmdref)) != ORV_OK)
        return CTL_FAIL(f, st);
    f.end();
    return ORV_OK;
}

orv_status_t orv_ips_wire_not_understood_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                            const orv_uint8_t *header, orv_ips_buffer_t *data,
                                            orv_ips_idref_t *cmdref)
{
    (void)header;
    ORV_IPS_DEBUG_TRACE(13, 61, orv_trace_printf_format(CTL_U, CTL_U), sidref->id_s, cmdref->id_cmd);
    // As in the other readers of optional data, a short or missing buffer is refused before a
    // descriptor exists.
    if (common->length != 0 && (data == nullptr || data->ptr == nullptr || data->size < common->length)) {
        ORV_IPS_LOG_FAILURE("wire not understood in", ORV_IPS_E_BAD_HEADER);
        return ORV_IPS_E_BAD_HEADER;
    }
    ctl_frame f{sidref, cmdref, "wire not understood in", true};
    orv_status_t st = f.begin(ORV_IPS_CMD_DESC_TYPE_NOT_UNDERSTOOD, ORV_IPS_IDREF_TYPE_CMD, common->itt);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd = f.cd;
    // Saved and put back around the copy, so the descriptor keeps its own tag in common.itt.
    orv_ips_tag_t tag = cd->common.itt;
    cd->common = *common;
    cd->common.itt = tag;
    cd->common.opcode = ORV_IPS_OP_NOT_UNDERSTOOD;
    (void)take_segment(cd, data, common->length);
    // Refers to the descriptor's data buffer and does not own it: it must not be freed separately,
    // and it ends with that buffer. The size is the announced length, which may be less than the
    // buffer.
    cd->request.not_understood.bad_header.ptr = cd->wire_buf.data.ptr;
    cd->request.not_understood.bad_header.size = common->length;
    f.end();
    return ORV_OK;
}
