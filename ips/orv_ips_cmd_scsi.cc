/*
 * SCSI commands on an initiator and the data transfers of both sides:
 * issuing with immediate data, data-out for R2Ts, and on a target R2Ts and
 * data-in clipped to the command's announced lengths.
 */
#include "ips/orv_ips_cmd_scsi.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_issue.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"

namespace {

orv_ips_id_table_t *cmds()
{
    return orv_ips_cmd_table();
}

orv_ips_id_table_t *sessions()
{
    return &orv_ips_ctx.nexus.session_table;
}

// Judged by the pointer alone: a buffer with an address and size 0 counts as given, and so still
// sets the read or write flag in orv_ips_cmd_scsi_ext.
bool orv_ips_buf_given(const orv_ips_buffer_t *b)
{
    return b != nullptr && b->ptr != nullptr;
}

/* A missing session before the hand-over: the caller rebinds. */
orv_status_t orv_ips_cmd_scsi_status(orv_status_t st)
{
    // Used only for locking the session and building the PDU, both before the command can have
    // gone out. Failures after that are translated by the issuing functions, so a session lost
    // later is not reported as nothing sent.
    return st == ORV_IPS_E_SESSION_NOT_FOUND ? ORV_IPS_E_NO_SESSION_NO_SEND : orv_ips_cmd_translate_error(st);
}

/* The data sources and destinations of a command that moves data. */
orv_status_t orv_ips_cmd_scsi_data_setup(orv_ips_cmd_desc_t *cd, const orv_ips_buffer_t *dob,
                                         const orv_ips_buffer_t *dib, const orv_sg_entry_t *sgin,
                                         const orv_sg_entry_t *sgout)
{
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    // The address and size are copied, not the bytes, so the caller's memory has to last as long
    // as the command uses it. A missing buffer is stored as null with size 0.
    r->data_out = dob != nullptr ? *dob : orv_ips_buffer_t{nullptr, 0};
    r->data_in = dib != nullptr ? *dib : orv_ips_buffer_t{nullptr, 0};
    orv_status_t st = ORV_OK;
    if (sgin != nullptr) {
        (void)orv_ips_sg_get_iovlen_and_measure(sgin, &r->sg_in_length);
        st = orv_ips_sg_to_iovec(cd, sgin, &cd->wire_buf.sg_iovec, nullptr);
    }
    // Skipped when the incoming list failed. The index is made from the vector built just before
    // it, hence the order; an error at any step is returned and leads the caller to unwind the
    // command.
    if (st == ORV_OK && sgout != nullptr) {
        (void)orv_ips_sg_get_iovlen_and_measure(sgout, &r->sg_out_length);
        st = orv_ips_sg_to_iovec(cd, sgout, &r->sg_out_iovec, &r->uniform_iovec);
        if (st == ORV_OK)
            st = orv_ips_sg_iovec_index(cd, &r->sg_out_iovec, &r->sg_out_index);
    }
    return st;
}

} // namespace

/* ---- issuing ---------------------------------------------------------------------- */

orv_status_t orv_ips_cmd_scsi_ext(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                                  orv_uint32_t cmd_flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                                  const orv_ips_buffer_t *imm_buf, const orv_sg_entry_t *imm_sg,
                                  const orv_ips_callback_t *ucb, const orv_ips_buffer_t *dob,
                                  const orv_ips_buffer_t *dib, const orv_sg_entry_t *sgin,
                                  const orv_sg_entry_t *sgout, orv_ips_cmd_desc_t *cd,
                                  orv_ips_scsi_cmd_results_t *results, orv_ips_tag_t *cmd_tag,
                                  orv_ips_tag_t *cmd_tag_local, const orv_timespec_t *expire_time)
{
    static const char label[] = "cmd scsi";
    // Zeroed before anything can fail, so a caller that gets an error does not find old values in
    // it.
    if (results != nullptr)
        memset(results, 0, sizeof(*results));
    // The direction follows from what is given, on top of the caller's flags. Immediate data
    // counts as writing. A command given both dob and sgin ends with both flags and is
    // bidirectional.
    if (orv_ips_buf_given(dob) || orv_ips_buf_given(imm_buf) || sgout != nullptr || imm_sg != nullptr)
        cmd_flags |= ORV_IPS_SCSI_CMD_FLAG_WRITE;
    if (orv_ips_buf_given(dib) || sgin != nullptr)
        cmd_flags |= ORV_IPS_SCSI_CMD_FLAG_READ;
    // Clears the fields placed before cmd_send_time; the id record, condition, lock and timeout
    // lie after it and keep their state. The order of fields in the descriptor therefore matters,
    // and whatever is to survive must be set after this line. cd has to be given: it is written to
    // unconditionally.
    memset((void *)cd, 0, offsetof(orv_ips_cmd_desc_t, cmd_send_time));
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    r->lun = lun;
    r->attr = ORV_IPS_CMD_ATTR_SIMPLE;
    r->edtl = edtl;
    r->bdtl = bdtl;
    // Only the pointer is kept, so results must stay valid until the command has completed.
    cd->results.scsi = results;

    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(sessions(), &sidref);
    if (st != ORV_OK) {
        // Not logged: a session that is gone is an ordinary answer here, on which the caller
        // rebinds.
        if (st != ORV_IPS_E_SESSION_NOT_FOUND)
            ORV_IPS_LOG_FAILURE(label, st);
        return orv_ips_cmd_scsi_status(st);
    }
    // Stored before the PDU is built; zero stands for no expiry asked for by the caller.
    cd->caller_expire_time = expire_time != nullptr ? *expire_time : orv_timespec_t{0, 0};
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref.ptr;
    orv_ips_idref_t cmdref;
    orv_ips_idref_init(&cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    // Builds the PDU under the session's lock and fills in cmdref. On failure there is no command
    // to unwind, so the error path gives back only the session.
    st = orv_ips_wire_scsi_cmd_out(s, &s->connection, cdb, cmd_flags, imm_buf, imm_sg, &cmdref, cd);
    if (st != ORV_OK) {
        if (st != ORV_IPS_E_SESSION_NOT_FOUND && st != ORV_IPS_E_CMD_TIMED_OUT)
            ORV_IPS_LOG_FAILURE(label, st);
        orv_ips_idref_unlock(sessions(), &sidref);
        orv_ips_idref_unref(sessions(), &sidref);
        return orv_ips_cmd_scsi_status(st);
    }
    // Both tags are written before the command is sent, so a completion that runs at once already
    // finds them. That is why orv_ips_cmd_issue_send below gets a null cmd_tag.
    if (cmd_tag != nullptr)
        *cmd_tag = cmdref.id_cmd;
    if (cmd_tag_local != nullptr)
        *cmd_tag_local = cmdref.id_cmd;

    // The callbacks, start time and data destinations are all in place under the command's lock
    // before the send, since an answer may arrive as soon as the command is out.
    orv_ips_idref_lock(cmds(), &cmdref);
    orv_gettime_mono(&cd->start_time);
    orv_ips_cmd_issue_callbacks_set(cd, ucb);
    // With both lengths 0 the buffers and lists are not recorded, even when given.
    if (edtl != 0 || bdtl != 0)
        st = orv_ips_cmd_scsi_data_setup(cd, dob, dib, sgin, sgout);
    // Given up before either branch: both consume the command reference, and the send may wait for
    // the command to complete.
    orv_ips_idref_unlock(cmds(), &cmdref);
    if (st != ORV_OK)
        st = orv_ips_cmd_issue_unwind(&sidref, &cmdref, st, label);
    else
        st = orv_ips_cmd_issue_send(&sidref, &cmdref, ORV_FALSE, ucb, nullptr, label);
    // The session is locked again even after a wait, which gave the lock up and took it back, so
    // one unlock and one unref fit every path.
    orv_ips_idref_unlock(sessions(), &sidref);
    orv_ips_idref_unref(sessions(), &sidref);
    return st;
}

// The form for contiguous buffers without an expiry time: no scatter lists are passed, and
// caller_expire_time ends up as zero.
orv_status_t orv_ips_cmd_scsi(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                              orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                              const orv_ips_buffer_t *imm_buf, const orv_ips_callback_t *ucb,
                              const orv_ips_buffer_t *dob, const orv_ips_buffer_t *dib,
                              orv_ips_cmd_desc_t *cmd_desc_buf, orv_ips_scsi_cmd_results_t *results,
                              orv_ips_tag_t *cmd_tag)
{
    return orv_ips_cmd_scsi_ext(sid, lun, cdb, flags, edtl, bdtl, imm_buf, nullptr, ucb, dob, dib, nullptr, nullptr,
                                cmd_desc_buf, results, cmd_tag, nullptr, nullptr);
}

orv_status_t orv_ips_cmd_scsi_timeout(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                                      orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                                      const orv_ips_buffer_t *imm_buf, const orv_ips_callback_t *ucb,
                                      const orv_ips_buffer_t *dob, const orv_ips_buffer_t *dib,
                                      orv_ips_cmd_desc_t *cmd_desc_buf, orv_ips_scsi_cmd_results_t *results,
                                      orv_ips_tag_t *cmd_tag, const orv_timespec_t *expire_time)
{
    return orv_ips_cmd_scsi_ext(sid, lun, cdb, flags, edtl, bdtl, imm_buf, nullptr, ucb, dob, dib, nullptr, nullptr,
                                cmd_desc_buf, results, cmd_tag, nullptr, expire_time);
}

// Returns 0 also when the session cannot be locked, so 0 does not tell a missing session from one
// that takes no immediate data. The value is a copy, read under the session's lock, and may be out
// of date once that is dropped.
orv_uint32_t orv_ips_cmd_get_max_imm_data(orv_ips_session_id_t sid, orv_bool_t large_imm_data)
{
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    if (orv_ips_idref_lock(sessions(), &ref) != ORV_OK)
        return 0;
    orv_ips_session_active_ctx_t *a = ((orv_ips_session_ctx_t *)ref.ptr)->active_ctx;
    orv_uint32_t v = large_imm_data ? a->imm_data_large : a->imm_data_normal;
    orv_ips_idref_unlock(sessions(), &ref);
    orv_ips_idref_unref(sessions(), &ref);
    return v;
}

// Sorts by opcode whether a PDU's data is read ahead of its handling. A new opcode needs a case
// here, as one that is not listed panics.
orv_bool_t orv_ips_cmd_should_preread(const orv_ips_cmd_common_t *common)
{
    switch (common->opcode) {
    case ORV_IPS_OP_NOP_OUT:
    case ORV_IPS_OP_TSK_CMD:
    case ORV_IPS_OP_DATA_WRITE:
    case ORV_IPS_OP_NOP_IN:
    case ORV_IPS_OP_TSK_RSP:
    case ORV_IPS_OP_DATA_READ:
    case ORV_IPS_OP_R2T:
        return ORV_FALSE; /* straight to its destination, or nothing */
    case ORV_IPS_OP_SCSI_CMD:
    case ORV_IPS_OP_LOGIN_CMD:
    case ORV_IPS_OP_TXT_CMD:
    case ORV_IPS_OP_PING_CMD:
    case ORV_IPS_OP_LOGOUT_CMD:
    case ORV_IPS_OP_SCSI_RSP:
    case ORV_IPS_OP_LOGIN_RSP:
    case ORV_IPS_OP_TXT_RSP:
    case ORV_IPS_OP_PING_RSP:
    case ORV_IPS_OP_LOGOUT_RSP:
    case ORV_IPS_OP_ASYNC_EVENT:
    case ORV_IPS_OP_NOT_UNDERSTOOD:
        return ORV_TRUE;
    default:
        orv_panic("Invalid OrvIPS opcode in cmd_should_preread");
    }
}

/* ---- data-out for an R2T ----------------------------------------------------------- */

orv_status_t orv_ips_cmd_data_i2t(orv_ips_idref_t *sidref, orv_ips_idref_t *assoc, orv_uint64_t lun,
                                  const orv_ips_buffer_t *data, const orv_ips_iovec_t *iovec,
                                  const orv_uint64_t *iovec_index, orv_bool_t uniform_iovec,
                                  orv_uint32_t buffer_offset, orv_uint32_t buffer_len, orv_ips_tag_t target_tag,
                                  const void *identity, const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag)
{
    static const char label[] = "cmd data i2t";
    // A flat buffer and a vector exclude each other. Checked before any lock is touched, so the
    // caller's lock on assoc is as it was.
    if (orv_ips_buf_given(data) && iovec != nullptr && iovec->vec != nullptr && iovec->len != 0)
        return ORV_E_INVAL;
    /* Session before command: the command's lock is given up while the
     * session's is taken. */
    orv_uint32_t saved = 0;
    orv_ips_idref_release(cmds(), assoc, &saved);
    orv_status_t st = orv_ips_idref_lock(sessions(), sidref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        // The caller's hold on assoc is put back on failure too, since the caller goes on to
        // release it itself.
        if (orv_ips_idref_restore(cmds(), assoc, saved) != ORV_OK)
            orv_ips_log_error_internal(5, "cmd data i2t, could not restore cmd lock ~E\n", st);
        return st;
    }
    // Restoring brings back what the caller held; the lock after it is this function's own, undone
    // by the unlock at the end. So the command is locked here even if the caller held no lock on
    // it.
    if ((st = orv_ips_idref_restore(cmds(), assoc, saved)) == ORV_OK)
        st = orv_ips_idref_lock(cmds(), assoc);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "cmd data i2t, could not restore cmd lock ~E\n", st);
        orv_ips_idref_unlock(sessions(), sidref);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_cmd_desc_t *scsi = (orv_ips_cmd_desc_t *)assoc->ptr;
    orv_ips_idref_t dataref;
    st = orv_ips_wire_data_i2t_out(sidref, assoc, lun, data, iovec, iovec_index, uniform_iovec, buffer_offset,
                                   buffer_len, target_tag, &dataref);
    orv_uint32_t sent = 0;
    if (st == ORV_OK) {
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)dataref.ptr;
        orv_ips_cmd_issue_callbacks_set(cd, ucb);
        // The PDU's length includes the header digest, which is not command data: a length of 8196
        // with a 4-byte digest counts as 8192. Worked out before the send, which consumes dataref,
        // so cd must not be used afterwards.
        sent = cd->common.length - s->active_ctx->header_digest_sz;
        /* Queued and written with no command lock but the new one's. */
        orv_uint32_t held = 0;
        orv_ips_idref_release(cmds(), assoc, &held);
        st = orv_ips_cmd_issue_send(sidref, &dataref, ORV_TRUE, ucb, cmd_tag, label);
        orv_status_t rst = orv_ips_idref_restore(cmds(), assoc, held);
        // Without its lock the SCSI command must not be touched, so the counts are left alone and
        // only the session is unlocked.
        if (rst != ORV_OK) {
            orv_ips_log_error_internal(5, "cmd data i2t, could not restore cmd lock ~E\n", rst);
            orv_ips_idref_unlock(sessions(), sidref);
            return rst;
        }
        // Counted on hand-over, pending included, and not on completion. With an edtl of 131072
        // answered in two pieces of 65536, edtl_done goes from 0 to 65536 to 131072. The session's
        // lock covers i2t_out and the command's covers edtl_done.
        if (st == ORV_OK || st == ORV_IPS_E_CMD_PENDING) {
            s->i2t_out++;
            scsi->request.scsi.edtl_done += sent;
        }
    } else {
        ORV_IPS_LOG_FAILURE(label, st);
    }
    // Only the locks taken here are given back; both references stay the caller's.
    orv_ips_idref_unlock(cmds(), assoc);
    orv_ips_idref_unlock(sessions(), sidref);
    return orv_ips_cmd_translate_error(st);
}

/* ---- the target's R2T and data-in -------------------------------------------------- */

orv_status_t orv_ips_cmd_r2t(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_uint32_t xfer_length,
                             orv_uint32_t buf_offset, void *dst_buffer, const orv_ips_callback_t *ucb,
                             orv_ips_tag_t *cmd_tag, orv_uint32_t *bytes_transferred)
{
    static const char label[] = "cmd r2t";
    // Refused before the lock, with bytes_transferred not written.
    if (xfer_length == 0)
        return ORV_E_INVAL;
    orv_status_t st = orv_ips_idref_lock(cmds(), cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    orv_ips_cmd_scsi_response_t *rsp = &cd->response.scsi;
    // Summed in 64 bits so that it cannot wrap: 0xFFFFF000 done plus 0x2000 more would come out as
    // 0x1000 in 32 bits and pass the check below.
    orv_uint64_t done = r->edtl_done, want = done + xfer_length;
    // Clips the transfer to what the command announced. With edtl 8192, 6144 done and 4096 asked,
    // want is 10240: 2048 is added to the residual count and 2048 is requested. With 8192 already
    // done nothing is left, so no R2T is made and the overflow is returned. A partial clip is not
    // a failure; the caller sees it in bytes_transferred.
    if (want > r->edtl) {
        rsp->flags |= ORV_IPS_SCSI_XFER_OVERFLOW;
        rsp->ro = ORV_TRUE;
        rsp->brc += (orv_uint32_t)(want - r->edtl);
        if (done >= r->edtl) {
            *bytes_transferred = 0;
            orv_ips_idref_unlock(cmds(), cmdref);
            return ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW;
        }
        xfer_length = (orv_uint32_t)(r->edtl - done);
    }
    *bytes_transferred = xfer_length;
    orv_ips_idref_t own;
    // The session id is copied while the command is locked, because cd is not to be read after the
    // unlock below.
    orv_ips_idref_init(&own, ORV_IPS_IDREF_TYPE_SESSION, cd->sidref.id_s, 0, nullptr);
    orv_ips_idref_unlock(cmds(), cmdref);

    // Without a session from the caller, the command's own is used, and only then is it asked
    // whether it is a target's. The reference taken this way is dropped on every path out.
    bool took_session = sidref == nullptr || sidref->type == ORV_IPS_IDREF_TYPE_NONE;
    if (took_session) {
        sidref = &own;
        orv_bool_t target = ORV_FALSE;
        st = orv_ips_nexus_session_is_target(sidref, &target);
        if (st == ORV_OK && !target)
            st = ORV_IPS_E_WRONG_DEVICE_TYPE;
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE(label, st);
            orv_ips_idref_unref(sessions(), &own);
            return st;
        }
    }
    /* Made and entered under one session lock, which a session abort
     * holds across its sweep of the R2T table and of the commands: the
     * abort either refuses the R2T (the session is aborting) or finds it
     * in both. Entered after the sweep of the R2T table, it would stay
     * there, holding its descriptor and its issuer's callback for good. */
    orv_status_t lst = orv_ips_idref_lock(sessions(), sidref);
    if (lst != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, lst);
        if (took_session)
            orv_ips_idref_unref(sessions(), &own);
        return orv_ips_cmd_translate_error(lst);
    }
    orv_ips_idref_t r2tref;
    st = orv_ips_wire_r2t_out(sidref, cmdref, xfer_length, buf_offset, dst_buffer, &r2tref);
    orv_ips_cmd_desc_t *r2t = st == ORV_OK ? (orv_ips_cmd_desc_t *)r2tref.ptr : nullptr;
    // The tag and session id are kept in locals because the send consumes r2tref; taking the entry
    // out after a failed send must not go through the descriptor.
    orv_ips_tag_t trid = r2t != nullptr ? r2t->request.r2t.target_transfer_tag : 0;
    orv_uint32_t sid = sidref->id_s;
    if (st == ORV_OK) {
        /* Entered under its transfer tag, so the data-out answering it
         * finds where its data goes. */
        st = orv_ips_idref_insert_noalloc_impl(&orv_ips_ctx.nexus.r2t_table, ORV_IPS_IDREF_TYPE_CMD, sid, trid, r2t,
                                               ORV_TRUE, &r2t->request.r2t.table_idref);
        // With no entry in the table, the later removal would not find the tag, so it is given
        // back at once.
        if (st != ORV_OK)
            (void)orv_ips_nexus_trid_put(trid);
    }
    orv_ips_idref_unlock(sessions(), sidref);
    if (r2t != nullptr) {
        // The descriptor exists but could not be entered: it has not been queued, and only the
        // unwinding is left to do.
        if (st != ORV_OK) {
            st = orv_ips_cmd_issue_unwind(sidref, &r2tref, st, label);
        } else {
            orv_ips_cmd_issue_callbacks_set(r2t, ucb);
            st = orv_ips_cmd_issue_send(sidref, &r2tref, ORV_TRUE, ucb, cmd_tag, label);
            if (st != ORV_OK && st != ORV_IPS_E_CMD_PENDING) {
                /* Not sent: its transfer id goes back with its entry (a
                 * session abort already running may have taken both). */
                orv_status_t rst = orv_ips_idref_remove(&orv_ips_ctx.nexus.r2t_table, sid, trid,
                                                        ORV_IPS_IDREF_TYPE_CMD);
                // Whoever removes the entry gives the tag back. A removal that finds nothing means
                // the other side has done both, and a second return would free a tag that may
                // already be in use again.
                if (rst == ORV_OK)
                    (void)orv_ips_nexus_trid_put(trid);
                else if (rst != ORV_IPS_E_CMD_NOT_FOUND)
                    orv_ips_log_error_internal(5, "cmd r2t, idref remove, ~E\n", rst);
            }
        }
    }
    if (took_session)
        orv_ips_idref_unref(sessions(), &own);
    return orv_ips_cmd_translate_error(st);
}

orv_status_t orv_ips_cmd_data_t2i(orv_ips_idref_t *sidref, orv_ips_idref_t *assoc, orv_ips_buffer_t *data,
                                  orv_uint32_t buffer_offset, orv_uint32_t flags, orv_uint32_t residual_count,
                                  orv_uint8_t status, orv_uint8_t protocol_status, const orv_ips_callback_t *ucb,
                                  orv_ips_tag_t *cmd_tag, orv_uint32_t *bytes_xfer)
{
    static const char label[] = "cmd_data_t2i";
    orv_status_t st = orv_ips_idref_lock(cmds(), assoc);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)assoc->ptr;
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    orv_ips_cmd_scsi_response_t *rsp = &cd->response.scsi;
    // A command with a bidirectional length counts its data-in against bdtl; a plain read counts
    // against edtl. orv_ips_cmd_data_t2i_callback makes the same choice and must keep to it.
    bool bidi = r->bdtl != 0;
    orv_uint64_t limit = bidi ? r->bdtl : r->edtl;
    orv_uint64_t done = bidi ? r->bdtl_done : r->edtl_done;
    orv_uint64_t want = done + data->size;
    // data->size is lowered for the PDU builder when the transfer is clipped, so the caller's
    // value is kept here and put back before returning.
    orv_uint32_t size = data->size;
    orv_status_t clipped = ORV_OK;
    // With edtl 4096, 3072 done and 2048 offered, want is 5120: the residual grows by 1024 and
    // 1024 bytes are sent. The overflow is recorded in the response even when nothing is left to
    // send.
    if (want > limit) {
        orv_uint32_t excess = (orv_uint32_t)(want - limit);
        if (bidi) {
            rsp->flags |= ORV_IPS_SCSI_XFER_BIDI_OVERFLOW;
            rsp->bidi_ro = ORV_TRUE;
            rsp->bidi_residual_count += excess;
            clipped = ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW;
        } else {
            rsp->flags |= ORV_IPS_SCSI_XFER_OVERFLOW;
            rsp->ro = ORV_TRUE;
            rsp->brc += excess;
            clipped = ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW;
        }
        if (done >= limit) {
            *bytes_xfer = 0;
            orv_ips_idref_unlock(cmds(), assoc);
            return clipped;
        }
        data->size = (orv_uint32_t)(limit - done);
    }
    // The done count is not advanced here; the callback does that, so it holds only data-ins whose
    // callback has run.
    orv_ips_idref_unlock(cmds(), assoc);
    *bytes_xfer = data->size;

    orv_ips_idref_t dataref;
    st = orv_ips_wire_data_t2i_out(sidref, assoc, data, buffer_offset, flags, residual_count, status,
                                   protocol_status, &dataref);
    if (st == ORV_OK) {
        orv_ips_cmd_desc_t *dd = (orv_ips_cmd_desc_t *)dataref.ptr;
        // Takes the place of the standard callback, which is why orv_ips_cmd_issue_callbacks_set
        // is not used. This one runs the user's callback itself after counting.
        orv_ips_cmd_callback_set(dd, orv_ips_cmd_data_t2i_callback, nullptr, nullptr);
        orv_ips_cmd_user_callback_set(dd, ucb);
        st = orv_ips_cmd_issue_send(sidref, &dataref, ORV_TRUE, ucb, cmd_tag, label);
    } else {
        ORV_IPS_LOG_FAILURE(label, st);
        st = orv_ips_cmd_translate_error(st);
    }
    data->size = size;
    // Replaces only a plain success. A pending status is kept, as the caller must know that its
    // callback will run; it then learns of the clipping from bytes_xfer.
    if (st == ORV_OK && clipped != ORV_OK)
        st = clipped;
    return st;
}

void orv_ips_cmd_data_t2i_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2)
{
    orv_ips_idref_t assoc;
    // The SCSI command is looked up anew by its ids, since it may have gone before its data-in
    // completed. In that case the bytes are not counted, but the user's callback below still runs.
    orv_ips_idref_init(&assoc, ORV_IPS_IDREF_TYPE_CMD, cd->cmd_idref.id_s, cd->cmd_idref.id_cmd, nullptr);
    orv_status_t st = orv_ips_idref_lock(cmds(), &assoc);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "cmd_data_t2i_callback, command (%u:%u) not counted, ~E\n",
                                   (unsigned)assoc.id_s, (unsigned)assoc.id_cmd, st);
    } else {
        orv_ips_cmd_scsi_request_t *r = &((orv_ips_cmd_desc_t *)assoc.ptr)->request.scsi;
        if (r->bdtl != 0)
            r->bdtl_done += cd->request.t2i.data.size;
        else
            r->edtl_done += cd->request.t2i.data.size;
        orv_ips_idref_unlock(cmds(), &assoc);
        orv_ips_idref_unref(cmds(), &assoc);
    }
    // Run after the SCSI command's lock and reference are given back, so the user's callback does
    // not run under that lock.
    orv_ips_cmd_user_callback_run(cd, ORV_FALSE, "cmd_data_t2i_callback: command ~p not complete @ ~S\n");
}
