/*
 * The mock-up's operations: open, close, append, delete, replace and the
 * set mode of recovery_word as op state machines (each case stores its
 * successor before it acts, so a resumed step lands in the right place);
 * read_record, stream_status and the get mode of recovery_word directly
 * under the global lock.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "net/orv_net_addr.h"

namespace {

// The last number a stream can reach. Adding 1 would wrap to 0, which marks a free slot in the
// file.
constexpr orv_uint64_t SEQNO_MAX = ~(orv_uint64_t)0;

// Both bits are required. On an unmirrored or backup group this is false, and the update steps
// then queue nothing for a peer.
bool primary(const orv_kern_log_mockup_log_group_t *g)
{
    return (g->mg_txo_flags & (ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_PRIMARY)) ==
           (ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_PRIMARY);
}

// A mirrored open needs exactly one role and an unmirrored one none: MIRRORED with PRIMARY passes,
// MIRRORED alone, MIRRORED with both roles, and PRIMARY alone are refused.
bool bad_open_flags(orv_uint32_t f)
{
    bool p = (f & ORV_KERN_LOG_PRIMARY) != 0, b = (f & ORV_KERN_LOG_BACKUP) != 0;
    return (f & ORV_KERN_LOG_MIRRORED) ? p == b : (p || b);
}

// Compares whole values, not bits, so a mode with anything added to one of the two constants is
// refused.
bool bad_update_flags(orv_uint32_t f) { return f != ORV_KERN_LOG_UPDATE_LOCAL && f != ORV_KERN_LOG_UPDATE_MIRRORED; }

/* The next sequence number of the op's stream (13001 past the largest). */
orv_status_t next_seqno(orv_kern_log_mockup_op_t *op)
{
    if (op->log_stream->ms_seqno == SEQNO_MAX)
        return ORV_KERN_LOG_E_INTERNAL;
    // Only the op gets the number. The stream's ms_seqno moves on when the change is applied, so
    // an op that fails before that, for example on its size, does not use a number up.
    op->seqno = op->log_stream->ms_seqno + 1;
    return ORV_OK;
}

/* A flush step: with first, flush (55 waits); else the status waited for. */
orv_status_t flush_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    // The result may be ORV_E_IN_PROGRESS. The op is then stepped again with first false and the
    // outcome in status, so the waiting state must still be the current one at that point.
    return first ? orv_kern_log_mockup_flush(op) : status;
}

/* ---- open ---- */

/* A failed open turns its own opening stream into a failed one. */
orv_status_t open_failed(orv_kern_log_mockup_op_t *op, orv_status_t rc, bool stream_ours)
{
    // Called both with and without the op's lock held, so it relies on orv_kern_log_mockup_lock_op
    // accepting a lock the op already has.
    orv_kern_log_mockup_lock_op(op);
    // Only a stream still in OPENING is changed. In FAILED, a further open of it gets
    // ORV_KERN_LOG_E_CLOSING and a close gets ORV_KERN_LOG_E_BAD_STATE.
    if (stream_ours && op->log_stream != nullptr && op->log_stream->ms_state == ORV_KERN_LOG_MOCKUP_OPENING)
        op->log_stream->ms_state = ORV_KERN_LOG_MOCKUP_FAILED;
    orv_kern_log_mockup_unlock_op(op);
    return rc;
}

// Checks the flags, joins the group, flushes, claims the stream and loads its file, opens it on
// the backup, then marks it open. Two states can wait, 3 for the flush and 5 for remote_open. They
// move op->state on only after the wait, so that the resumed step comes back to them.
orv_status_t open_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    auto &a = op->args.open;
    for (;;) {
        switch (op->state) {
        case 1:
            op->state = 2;
            if (bad_open_flags(a.flags)) {
                orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_ERR, &op->stream_id, a.flags,
                                                     ORV_KERN_LOG_E_BAD_FLAGS);
                return ORV_KERN_LOG_E_BAD_FLAGS;
            }
            break;
        case 2: {
            op->state = 3;
            orv_kern_log_mockup_lock_op(op);
            orv_status_t rc = orv_kern_log_mockup_group_get(op->stream_id.log_group, &op->log_group);
            orv_kern_log_mockup_log_group_t *g = op->log_group;
            // The first stream of a group decides its flags and, on a primary, its peer address.
            // Opens that find streams in the group leave both alone and are compared with them in
            // state 4.
            if (rc == ORV_OK && orv_aatree_is_empty(&g->mg_streams)) {
                if (a.flags & ORV_KERN_LOG_PRIMARY) {
                    // A primary must name its backup. Type 0 is what an address left unset has,
                    // and it is refused without asking the network layer.
                    if (a.peer_addr.type == 0)
                        rc = ORV_E_ADDR_TYPE_NOT_SUPPORTED;
                    else
                        rc = orv_net_addr_type_supported(a.peer_addr.type);
                    if (rc == ORV_OK)
                        g->mg_peer_addr = a.peer_addr;
                }
                // Set only when the address was accepted, so a refused open does not change the
                // group's role.
                if (rc == ORV_OK)
                    g->mg_txo_flags = a.flags;
            }
            orv_kern_log_mockup_unlock_op(op);
            if (rc != ORV_OK)
                return rc;
            // State 3 then starts its own flush rather than taking status for the result of one.
            first = ORV_TRUE;
            break;
        }
        case 3: /* a waiting flush resumes here */
            // A waiting flush leaves through this return with the state still 3; a failed one ends
            // the open before any stream has been claimed.
            if ((status = flush_step(op, status, first)) != ORV_OK)
                return status;
            op->state = 4;
            first = ORV_TRUE;
            break;
        case 4: {
            op->state = 5;
            orv_kern_log_mockup_lock_op(op);
            orv_kern_log_mockup_log_group_t *g = op->log_group;
            orv_status_t rc = orv_kern_log_mockup_stream_get(g, &op->stream_id, ORV_TRUE, &op->log_stream);
            if (rc != ORV_OK) {
                orv_kern_log_mockup_unlock_op(op);
                return rc;
            }
            orv_kern_log_mockup_log_stream_t *s = op->log_stream;
            // Only a NEW stream can be opened. In the other states it belongs to another op, so
            // the error path below returns directly and does not go through open_failed, which
            // could mark another open's stream FAILED.
            switch (s->ms_state) {
            case ORV_KERN_LOG_MOCKUP_NEW: break;
            case ORV_KERN_LOG_MOCKUP_OPENING:
            case ORV_KERN_LOG_MOCKUP_OPEN: rc = ORV_KERN_LOG_E_ALREADY_OPEN; break;
            case ORV_KERN_LOG_MOCKUP_FAILED:
            case ORV_KERN_LOG_MOCKUP_CLOSING: rc = ORV_KERN_LOG_E_CLOSING; break;
            default: rc = ORV_KERN_LOG_E_BAD_STATE; break;
            }
            if (rc != ORV_OK) {
                orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_ERR, &op->stream_id, s->ms_state, rc);
                orv_kern_log_mockup_unlock_op(op);
                return rc;
            }
            // Claims the stream while the lock is held. A second open that arrives during the
            // unlocked scan or the remote call sees OPENING and gets ORV_KERN_LOG_E_ALREADY_OPEN.
            s->ms_state = ORV_KERN_LOG_MOCKUP_OPENING;
            // State 2 set the group's values only if it had no streams, and the lock has been
            // released since, so they may come from another open. The peer address matters on a
            // primary alone.
            if (g->mg_txo_flags != a.flags ||
                (primary(g) && orv_net_addr_cmp_simple(&g->mg_peer_addr, &a.peer_addr) != 0)) {
                orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_ERR, &op->stream_id, a.flags,
                                                     ORV_KERN_LOG_E_OPEN_CONFLICT);
                return open_failed(op, ORV_KERN_LOG_E_OPEN_CONFLICT, true);
            }
            orv_kern_log_mockup_stream_geometry(s, a.record_size, a.max_records, a.file);
            // The scan takes orv_kern_log_mockup_lock itself to write the header of an empty file,
            // so the lock must be given up first; the OPENING state guards the stream meanwhile.
            orv_kern_log_mockup_unlock_op(op);
            if ((rc = orv_kern_log_mockup_file_open_scan(g, s)) != ORV_OK)
                return open_failed(op, rc, true);
            first = ORV_TRUE;
            break;
        }
        case 5: { /* the remote_open completion resumes here */
            // Unmirrored groups and backups have no peer to ask and go straight to the last state.
            if (!primary(op->log_group)) {
                op->state = 6;
                break;
            }
            // The state stays 5 while the call is out. open_done steps the op again with first
            // false, which skips the send. A call that ends at once, or could not be allocated,
            // falls through to the same result handling.
            if (first && (status = orv_kern_log_mockup_remote_open_start(op)) == ORV_E_IN_PROGRESS)
                return status;
            op->state = 6;
            orv_uint64_t backup_seqno = 0;
            // Needed on failure as well, because it also frees the call's block.
            orv_status_t rc = orv_kern_log_mockup_remote_open_result(op, &backup_seqno);
            orv_kern_log_mockup_log_group_t *g = op->log_group;
            if (rc != ORV_OK) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_kern_log_mockup: remote_open {~M,~M,0x%02x} ~N failed: ~E\n",
                        &op->stream_id.mgr_id, &op->stream_id.log_group, (unsigned)op->stream_id.stream_tag,
                        &g->mg_peer_addr, rc);
                // Without a reachable backup the whole group is stopped. Any other error from the
                // remote open fails this stream's open alone.
                if (rc == ORV_KERN_LOG_E_NO_BACKUP) {
                    orv_kern_log_mockup_lock_op(op);
                    orv_kern_log_mockup_failstop(ORV_KLM_LINE, g, rc);
                    orv_kern_log_mockup_unlock_op(op);
                }
                return open_failed(op, rc, true);
            }
            orv_kern_log_mockup_lock_op(op);
            // A group that has no number yet takes over the backup's; after that the two must
            // agree. If the first open brings 41, the group starts at 41, and a later open whose
            // backup answers 40 fails as a mismatch.
            if (g->mg_seqno == 0)
                g->mg_seqno = backup_seqno;
            if (g->mg_seqno != backup_seqno) {
                rc = ORV_KERN_LOG_E_SEQNO_MISMATCH;
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "orv_kern_log_mockup: remote_open {~M,~M,0x%02x} group seqno backup ~lu local ~lu: ~E\n",
                        &op->stream_id.mgr_id, &op->stream_id.log_group, (unsigned)op->stream_id.stream_tag,
                        backup_seqno, g->mg_seqno, rc);
                orv_kern_log_mockup_trace_stream_val2(ORV_KLM_LINE, ORV_KLM_EV_ERR, &op->stream_id, backup_seqno,
                                                      g->mg_seqno, rc);
                // The lock is still held here and open_failed releases it.
                return open_failed(op, rc, true);
            }
            orv_kern_log_mockup_unlock_op(op);
            break;
        }
        case 6:
            orv_kern_log_mockup_lock_op(op);
            // The stream counts as open only now, with its file loaded and, on a primary, the
            // backup's agreement in hand.
            op->log_stream->ms_state = ORV_KERN_LOG_MOCKUP_OPEN;
            orv_kern_log_mockup_unlock_op(op);
            return ORV_OK;
        default: orv_panic("orv_kern_log_mockup:open: bad state");
        }
    }
}

/* ---- close ---- */

void close_warn(const orv_kern_log_stream_id_t *id, const char *what, orv_status_t rc)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_kern_log_mockup:close: warning: {~M,~M,0x%02x} could not %s: ~E\n",
            &id->mgr_id, &id->log_group, (unsigned)id->stream_tag, what, rc);
}

// Two states: the first claims the stream by moving it from OPEN to CLOSING, the second writes out
// and flushes. After the claim, failures are logged and do not stop the close.
orv_status_t close_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    for (;;) {
        switch (op->state) {
        case 1: {
            op->state = 2;
            orv_kern_log_mockup_lock_op(op);
            orv_status_t rc = orv_kern_log_mockup_group_get(op->stream_id.log_group, &op->log_group);
            if (rc == ORV_OK)
                rc = orv_kern_log_mockup_stream_get(op->log_group, &op->stream_id, ORV_FALSE, &op->log_stream);
            // A second close gets ORV_KERN_LOG_E_CLOSING; a stream still opening, or whose open
            // failed, gets ORV_KERN_LOG_E_BAD_STATE.
            if (rc == ORV_OK && op->log_stream->ms_state != ORV_KERN_LOG_MOCKUP_OPEN)
                rc = op->log_stream->ms_state == ORV_KERN_LOG_MOCKUP_CLOSING ? ORV_KERN_LOG_E_CLOSING
                                                                             : ORV_KERN_LOG_E_BAD_STATE;
            if (rc != ORV_OK) {
                orv_kern_log_mockup_unlock_op(op);
                return rc;
            }
            // The lock is kept into state 2, so no other op can change the stream between this
            // mark and the local flush.
            op->log_stream->ms_state = ORV_KERN_LOG_MOCKUP_CLOSING;
            first = ORV_TRUE;
            break;
        }
        case 2: /* the flush resumes here */
            if (first) {
                orv_kern_log_mockup_lock_op(op);
                orv_kern_log_mockup_log_stream_t *s = op->log_stream;
                orv_status_t rc = orv_kern_log_mockup_flush_local(op);
                if (rc != ORV_OK)
                    close_warn(&op->stream_id, "flush_local", rc);
                if (s->ms_file != nullptr && (rc = orv_fileio_fsync(s->ms_file)) != ORV_OK)
                    close_warn(&op->stream_id, "fileio_fsync", rc);
                // Cleared after the fsync, since the handle may be closed by its owner as soon as
                // the close is answered, which can happen before the op itself ends.
                s->ms_file = nullptr; /* the caller's to close */
                if ((status = orv_kern_log_mockup_flush(op)) == ORV_E_IN_PROGRESS) {
                    /* The caller does not wait for the batches. */
                    orv_kern_log_mockup_op_answer(op, ORV_OK);
                    // The op goes on after its answer. The flush's end steps it again in state 2
                    // with first false, and the block above is skipped.
                    return status;
                }
            }
            if (status != ORV_OK) {
                orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, &op->stream_id, status);
                close_warn(&op->stream_id, "flush", status);
            }
            // If the flush ended at once the caller has no answer yet and gets ORV_OK, with a
            // flush error only logged. On a resumption the answer has gone out already, so the
            // real status is the op's own.
            return first ? ORV_OK : status;
        default: orv_panic("orv_kern_log_mockup:close: bad state");
        }
    }
}

/* ---- append, delete, replace ---- */

/* The start of an update step: the lock, the update flags (append and
 * delete), the stream looked up and checked. */
orv_status_t update_begin(orv_kern_log_mockup_op_t *op, bool check_flags)
{
    // Set before anything can wait, so that a finished flush resumes the op in state 2 and the
    // update is not applied a second time.
    op->state = 2;
    orv_kern_log_mockup_lock_op(op);
    // The lock is taken before this check, so a bad mode returns with the op still holding it,
    // like an error from the lookup.
    if (check_flags && bad_update_flags(op->args.update.flags))
        return ORV_KERN_LOG_E_BAD_UPDATE_FLAGS;
    return orv_kern_log_mockup_op_lookup(op);
}

/* The op's record (13003, traced, when it is not in core). */
orv_status_t update_record(orv_kern_log_mockup_op_t *op, orv_kern_log_mockup_record_t **rec)
{
    orv_kern_log_record_id_t id = op->args.update.record_id;
    if ((*rec = orv_kern_log_mockup_record_find(op->log_stream, id)) != nullptr)
        return ORV_OK;
    orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_ERR, &op->stream_id, id,
                                         ORV_KERN_LOG_E_RECORD_NOT_FOUND);
    return ORV_KERN_LOG_E_RECORD_NOT_FOUND;
}

/* The end of an update step: done on the local file, or after a flush. */
orv_status_t update_end(orv_kern_log_mockup_op_t *op, orv_status_t status)
{
    // LOCAL mode means not waiting. On a primary the change has been queued for the backup all the
    // same; the op just ends without starting a flush for it.
    if (op->args.update.flags == ORV_KERN_LOG_UPDATE_LOCAL) {
        orv_kern_log_mockup_unlock_op(op);
        return ORV_OK;
    }
    return flush_step(op, status, ORV_TRUE);
}

// Stores the record locally first, then queues it for the backup, then waits for the flush unless
// the mode is LOCAL. Full, oversized and similar failures come before the in-core state changes.
orv_status_t append_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    auto &a = op->args.update;
    switch (op->state) {
    case 1: {
        orv_status_t rc = update_begin(op, true);
        if (rc != ORV_OK)
            return rc;
        orv_kern_log_mockup_log_group_t *g = op->log_group;
        orv_kern_log_mockup_log_stream_t *s = op->log_stream;
        // Counts live records, so deleting one makes room again and its id can be given out anew.
        if (orv_aatree_nelem(&s->ms_records) >= s->ms_max_records)
            return ORV_KERN_LOG_E_FULL;
        orv_uint64_t id = 0;
        // Cannot fail while ms_recids matches the tree: with fewer than ms_max_records records,
        // some id from 1 to ms_max_records is unused. A failure therefore means broken
        // bookkeeping, and the process stops.
        if (orv_extent_list_find_free(&s->ms_recids, 1, s->ms_max_records, 1, &id) != ORV_OK)
            orv_panic("orv_kern_log_mockup:append_record: log is not full but cannot get a free recid");
        orv_kern_log_mockup_record_t *rec = orv_kern_log_mockup_record_alloc(s);
        if (rec == nullptr) {
            orv_kern_log_mockup_failstop(ORV_KLM_LINE, g, ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
        if ((rc = next_seqno(op)) != ORV_OK ||
            (rc = orv_kern_log_mockup_iov_copy(s, rec, a.nvec, a.iov)) != ORV_OK) {
            // rec is not in the tree yet, so it is still this step's to free. After append_local
            // it no longer is, which is why the error path below only returns.
            orv_kern_log_mockup_record_free(s, rec);
            return rc;
        }
        // The header has to be complete before append_local, which takes the id for ms_recids, the
        // sequence number for ms_seqno and the slot position from it.
        rec->hdr = {id, op->seqno};
        if ((rc = orv_kern_log_mockup_append_local(g, s, rec)) != ORV_OK)
            return rc;
        orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_APPEND_RECORD_RECID, &op->stream_id, id, 0);
        a.record_id = id;
        // The caller's id is filled in as soon as the local file has the record, before the flush,
        // so it can be set even if the mirrored part fails later.
        if (a.record_id_out != nullptr)
            *a.record_id_out = id;
        // Sends the full record size, including the zeros iov_copy added, so the backup gets the
        // same bytes as the local slot.
        if (primary(g) && (rc = orv_kern_log_mockup_queue_remote_op(g, s, ORV_KERN_LOG_MOCKUP_RPC_APPEND, op->seqno,
                                                                    id, orv_kern_log_mockup_record_data(rec),
                                                                    s->ms_record_size)) != ORV_OK)
            return rc;
        return update_end(op, status);
    }
    // The flush was started at the end of state 1; this only passes its result on.
    case 2: return flush_step(op, status, first);
    default: orv_panic("orv_kern_log_mockup:append_record: bad state");
    }
}

orv_status_t delete_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    auto &a = op->args.update;
    switch (op->state) {
    case 1: {
        orv_kern_log_mockup_record_t *rec = nullptr;
        orv_status_t rc = update_begin(op, true);
        if (rc != ORV_OK || (rc = update_record(op, &rec)) != ORV_OK)
            return rc;
        orv_kern_log_mockup_log_group_t *g = op->log_group;
        orv_kern_log_mockup_log_stream_t *s = op->log_stream;
        // delete_local frees rec, so the code after it takes the id from the op's arguments.
        if ((rc = next_seqno(op)) != ORV_OK || (rc = orv_kern_log_mockup_delete_local(g, s, op->seqno, rec)) != ORV_OK)
            return rc;
        // A delete needs just the id and its sequence number, so it carries no data.
        if (primary(g) && (rc = orv_kern_log_mockup_queue_remote_op(g, s, ORV_KERN_LOG_MOCKUP_RPC_DELETE, op->seqno,
                                                                    a.record_id, nullptr, 0)) != ORV_OK)
            return rc;
        return update_end(op, status);
    }
    case 2: return flush_step(op, status, first);
    default: orv_panic("orv_kern_log_mockup:delete_record: bad state");
    }
}

// Overwrites a record in place: it keeps its id and slot, so the tree and ms_recids do not change,
// while the data and sequence number do.
orv_status_t replace_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    auto &a = op->args.update;
    switch (op->state) {
    case 1: {
        orv_kern_log_mockup_record_t *rec = nullptr;
        // Replace has no mode argument, so there are no update flags to check; it always ends with
        // a flush.
        orv_status_t rc = update_begin(op, false);
        if (rc != ORV_OK || (rc = update_record(op, &rec)) != ORV_OK)
            return rc;
        orv_kern_log_mockup_log_group_t *g = op->log_group;
        orv_kern_log_mockup_log_stream_t *s = op->log_stream;
        /* The size is checked before anything changes. */
        if ((rc = next_seqno(op)) != ORV_OK || (rc = orv_kern_log_mockup_iov_copy(s, rec, a.nvec, a.iov)) != ORV_OK)
            return rc;
        // The record and the stream take the new number together, keeping ms_seqno at the largest
        // number in use.
        s->ms_seqno = rec->hdr.rech_seqno = op->seqno;
        if ((rc = orv_kern_log_mockup_write_record(g, s, rec, "/fi/kern_log_mockup/update_local/replace")) != ORV_OK)
            return rc;
        if (primary(g) && (rc = orv_kern_log_mockup_queue_remote_op(g, s, ORV_KERN_LOG_MOCKUP_RPC_REPLACE, op->seqno,
                                                                    a.record_id, orv_kern_log_mockup_record_data(rec),
                                                                    s->ms_record_size)) != ORV_OK)
            return rc;
        return flush_step(op, status, ORV_TRUE);
    }
    case 2: return flush_step(op, status, first);
    default: orv_panic("orv_kern_log_mockup:replace_record: bad state");
    }
}

/* ---- recovery word ---- */

orv_status_t set_recovery_word_step(orv_kern_log_mockup_op_t *op, orv_status_t status, orv_bool_t first)
{
    for (;;) {
        switch (op->state) {
        case 1: /* the first flush resumes here */
            // The state is still 1 while this flush waits, and the resumed step returns here with
            // its result.
            if ((status = flush_step(op, status, first)) != ORV_OK)
                return status;
            op->state = 2;
            first = ORV_TRUE;
            break;
        case 2: {
            op->state = 3;
            orv_kern_log_mockup_lock_op(op);
            orv_kern_log_mockup_log_group_t *g = op->log_group;
            orv_kern_log_mockup_log_stream_t *s = op->log_stream;
            // Checked again although the entry function did so, because the lock was free since
            // then and the stream may have been closed or the group stopped.
            orv_status_t rc = orv_kern_log_mockup_check_open(g, s);
            if (rc != ORV_OK || (rc = next_seqno(op)) != ORV_OK)
                return rc;
            // The number goes into the header as well: no record carries it, and the scan of the
            // next open starts ms_seqno from sh_seqno.
            s->ms_seqno = s->ms_stream_header.sh_seqno = op->seqno;
            s->ms_stream_header.sh_recovery_word = op->args.recovery.word;
            rc = orv_kern_log_mockup_write_header(g, s, "/fi/kern_log_mockup/update_local/set_recovery_word");
            if (rc != ORV_OK)
                return rc;
            if (!primary(g)) {
                orv_kern_log_mockup_unlock_op(op);
                return ORV_OK;
            }
            // The word travels in the argument where append and replace put the record id, with no
            // data attached.
            if ((rc = orv_kern_log_mockup_queue_remote_op(g, s, ORV_KERN_LOG_MOCKUP_RPC_SET_RECOVERY_WORD, op->seqno,
                                                          op->args.recovery.word, nullptr, 0)) != ORV_OK)
                return rc;
            // Makes state 3 start the second flush instead of returning the first one's status.
            first = ORV_TRUE;
            break;
        }
        case 3: return flush_step(op, status, first);
        default: orv_panic("orv_kern_log_mockup:set_recovery_word: bad state");
        }
    }
}

/* Looks the stream up under the lock (taken when live); the references
 * are dropped by release. */
orv_status_t direct_lookup(const orv_kern_log_stream_id_t *id, orv_kern_log_mockup_log_group_t **g,
                           orv_kern_log_mockup_log_stream_t **s)
{
    // This is the one failure that leaves the lock untaken and g and s unset, so callers return on
    // ORV_KERN_LOG_E_NOT_INITTED at once. After any other result they must call release.
    if (!orv_kern_log_mockup_lock_live())
        return ORV_KERN_LOG_E_NOT_INITTED;
    orv_status_t rc = orv_kern_log_mockup_lookup(id, g, s);
    return rc;
}

// Needs the lock held and gives it up at the end, after both references are dropped. Either
// pointer may be null, as after a lookup that found nothing.
void release(orv_kern_log_mockup_log_group_t *g, orv_kern_log_mockup_log_stream_t *s)
{
    if (s != nullptr)
        orv_kern_log_mockup_stream_put(s);
    if (g != nullptr)
        orv_kern_log_mockup_group_put(g);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
}

} // namespace

orv_status_t orv_kern_log_mockup_open(orv_fileio_handle_t *file, orv_uint32_t record_size, orv_uint32_t record_count,
                                      const orv_kern_log_open_params_t *options, orv_kern_log_stream_id_t *stream_id,
                                      orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx)
{
    orv_kern_log_mockup_op_t *op;
    orv_status_t rc = orv_kern_log_mockup_op_create(ORV_KLM_LINE, done, done_arg, done_ctx, ORV_KLM_EV_OPEN_BEGIN,
                                                    ORV_KLM_EV_OPEN_END, open_step, stream_id, &op);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
        return rc;
    }
    // The caller's id is also remembered by pointer, so it has to stay valid while the op may use
    // it.
    op->caller_stream_id = stream_id;
    op->args.open.file = file;
    op->args.open.record_size = record_size;
    op->args.open.max_records = record_count;
    // Without options the flags and peer address stay as op_create left them.
    if (options != nullptr) {
        op->args.open.flags = options->flags;
        op->args.open.peer_addr = options->peer_addr;
    }
    // All arguments are set before this call, since the op may run to its end inside it; op is not
    // touched afterwards.
    return orv_kern_log_mockup_op_run(op);
}

orv_status_t orv_kern_log_mockup_close(const orv_kern_log_stream_id_t *stream_id, orv_kern_log_done_fn_t done,
                                       void *done_arg, void *done_ctx)
{
    orv_kern_log_mockup_op_t *op;
    orv_status_t rc = orv_kern_log_mockup_op_create(ORV_KLM_LINE, done, done_arg, done_ctx, ORV_KLM_EV_CLOSE_BEGIN,
                                                    ORV_KLM_EV_CLOSE_END, close_step, stream_id, &op);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
        return rc;
    }
    // close_step looks up the group and stream itself, so the op needs nothing beyond the id.
    return orv_kern_log_mockup_op_run(op);
}

orv_status_t orv_kern_log_mockup_append_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                               const orv_kern_log_iov_t *iov, orv_uint32_t mode,
                                               orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx,
                                               orv_kern_log_record_id_t *record_id)
{
    // Zero is no valid record id, so the caller can tell that no record was stored.
    if (record_id != nullptr)
        *record_id = 0;
    orv_kern_log_mockup_op_t *op;
    orv_status_t rc =
        orv_kern_log_mockup_op_create(ORV_KLM_LINE, done, done_arg, done_ctx, ORV_KLM_EV_APPEND_RECORD_BEGIN,
                                      ORV_KLM_EV_APPEND_RECORD_END, append_step, stream_id, &op);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
        return rc;
    }
    // The vector goes into the op's own argument storage, which is where append_step reads it.
    orv_kern_log_mockup_iov_clone(nvec, iov, &op->args.update.nvec, op->args.update.iov);
    op->args.update.flags = mode;
    op->args.update.record_id_out = record_id;
    return orv_kern_log_mockup_op_run(op);
}

orv_status_t orv_kern_log_mockup_delete_record(const orv_kern_log_stream_id_t *stream_id,
                                               orv_kern_log_record_id_t record_id, orv_uint32_t mode,
                                               orv_kern_log_done_fn_t done, void *done_arg, void *done_ctx)
{
    // Traced before the op exists, so the arguments are on record even when creating it fails.
    orv_kern_log_mockup_trace_stream_val2(ORV_KLM_LINE, ORV_KLM_EV_DELETE_RECORD_ARGS, stream_id, record_id, mode, 0);
    orv_kern_log_mockup_op_t *op;
    orv_status_t rc =
        orv_kern_log_mockup_op_create(ORV_KLM_LINE, done, done_arg, done_ctx, ORV_KLM_EV_DELETE_RECORD_BEGIN,
                                      ORV_KLM_EV_DELETE_RECORD_END, delete_step, stream_id, &op);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
        return rc;
    }
    op->args.update.record_id = record_id;
    op->args.update.flags = mode;
    return orv_kern_log_mockup_op_run(op);
}

orv_status_t orv_kern_log_mockup_replace_record(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t nvec,
                                                const orv_kern_log_iov_t *iov, orv_kern_log_done_fn_t done,
                                                void *done_arg, void *done_ctx,
                                                const orv_kern_log_record_id_t *record_id)
{
    orv_kern_log_mockup_op_t *op;
    orv_status_t rc =
        orv_kern_log_mockup_op_create(ORV_KLM_LINE, done, done_arg, done_ctx, ORV_KLM_EV_REPLACE_RECORD_BEGIN,
                                      ORV_KLM_EV_REPLACE_RECORD_END, replace_step, stream_id, &op);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
        return rc;
    }
    orv_kern_log_mockup_iov_clone(nvec, iov, &op->args.update.nvec, op->args.update.iov);
    // A null pointer becomes id 0. As ids start at 1, replace_step then ends with
    // ORV_KERN_LOG_E_RECORD_NOT_FOUND.
    op->args.update.record_id = record_id != nullptr ? *record_id : 0;
    return orv_kern_log_mockup_op_run(op);
}

// A get is answered directly under the lock. A set uses the same lookup and open check, then hands
// over to an op, because it has to write the file and may wait for the backup. word is output for
// a get and input for a set.
orv_status_t orv_kern_log_mockup_recovery_word(const orv_kern_log_stream_id_t *stream_id, orv_uint16_t info_spec,
                                               orv_uint16_t mode, orv_uint32_t *word, orv_kern_log_done_fn_t done,
                                               void *done_arg, void *done_ctx)
{
    if (mode != ORV_KERN_LOG_RECOVERY_WORD_GET && mode != ORV_KERN_LOG_RECOVERY_WORD_SET)
        return ORV_KERN_LOG_E_BAD_OP;
    if (info_spec != ORV_KERN_LOG_INFO_RECOVERY_WORD)
        return ORV_KERN_LOG_E_BAD_INFO_SPEC;
    orv_kern_log_mockup_log_group_t *g;
    orv_kern_log_mockup_log_stream_t *s;
    orv_status_t rc = direct_lookup(stream_id, &g, &s);
    if (rc == ORV_KERN_LOG_E_NOT_INITTED)
        return rc;
    if (rc == ORV_OK)
        rc = orv_kern_log_mockup_check_open(g, s);
    if (rc != ORV_OK || mode == ORV_KERN_LOG_RECOVERY_WORD_GET) {
        if (rc == ORV_OK)
            *word = s->ms_stream_header.sh_recovery_word;
        release(g, s);
        return rc;
    }
    // The lock is dropped but the references are kept, so g and s stay valid until the op takes
    // them over.
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_op_t *op;
    rc = orv_kern_log_mockup_op_create(ORV_KLM_LINE, done, done_arg, done_ctx, ORV_KLM_EV_SET_RECOVERY_WORD_BEGIN,
                                       ORV_KLM_EV_SET_RECOVERY_WORD_END, set_recovery_word_step, stream_id, &op);
    if (rc != ORV_OK) {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
        // release expects the lock to be held, so it is taken again just to give the references
        // back.
        orv_mutex_lock(&orv_kern_log_mockup_lock);
        release(g, s);
        return rc;
    }
    op->log_group = g; /* the lookup's references pass to the op */
    op->log_stream = s;
    // Copied before the op runs, so the caller's variable is no longer needed when the op has to
    // wait.
    op->args.recovery.word = *word;
    return orv_kern_log_mockup_op_run(op);
}

// Works as a cursor: 0 asks for the first record, and passing each returned id back gives the one
// after it until ORV_KERN_LOG_E_NO_MORE_RECORDS. The record named by after_id must still exist, so
// deleting it between two reads ends the walk with ORV_KERN_LOG_E_RECORD_NOT_FOUND.
orv_status_t orv_kern_log_mockup_read_record(const orv_kern_log_stream_id_t *stream_id,
                                             orv_kern_log_record_id_t after_id, orv_kern_log_record_id_t *next_id,
                                             void *buffer)
{
    if (next_id != nullptr)
        *next_id = 0;
    orv_kern_log_mockup_log_group_t *g;
    orv_kern_log_mockup_log_stream_t *s;
    orv_status_t rc = direct_lookup(stream_id, &g, &s);
    if (rc == ORV_KERN_LOG_E_NOT_INITTED)
        return rc;
    if (rc == ORV_OK)
        rc = orv_kern_log_mockup_check_open(g, s);
    orv_kern_log_mockup_record_t *r = nullptr;
    if (rc == ORV_OK) {
        if (after_id == 0) {
            r = (orv_kern_log_mockup_record_t *)orv_aatree_first(&s->ms_records);
        } else if ((r = orv_kern_log_mockup_record_find(s, after_id)) == nullptr) {
            rc = ORV_KERN_LOG_E_RECORD_NOT_FOUND;
            orv_kern_log_mockup_trace_stream_val(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, after_id, rc);
        } else {
            r = (orv_kern_log_mockup_record_t *)orv_aatree_next(&s->ms_records, r);
        }
        // Reached for an empty stream as well as after the last record.
        if (rc == ORV_OK && r == nullptr)
            rc = ORV_KERN_LOG_E_NO_MORE_RECORDS;
    }
    if (rc == ORV_OK) {
        // Both outputs are optional. A buffer must have room for the stream's full record size, as
        // the padding is copied too, and the copy is made under the lock so that no replace can
        // mix with it.
        if (next_id != nullptr)
            *next_id = r->hdr.rech_recid;
        if (buffer != nullptr)
            memcpy(buffer, orv_kern_log_mockup_record_data(r), s->ms_record_size);
    }
    release(g, s);
    return rc;
}

// Reports state 0 for a stream that is not there, 1 for one that is new, opening or open, and 2
// for one that failed or is closing. The mode is 0 unmirrored, 1 primary, 2 backup.
orv_status_t orv_kern_log_mockup_stream_status(const orv_kern_log_stream_id_t *stream_id, orv_uint32_t *state,
                                               orv_uint32_t *mode)
{
    *state = 0;
    *mode = 0;
    orv_kern_log_mockup_log_group_t *g;
    orv_kern_log_mockup_log_stream_t *s;
    orv_status_t rc = direct_lookup(stream_id, &g, &s);
    if (rc == ORV_KERN_LOG_E_NOT_INITTED)
        return rc;
    // Not being open is an answer here, not an error: both outputs stay 0 and the call succeeds.
    // The lock and any references must still be given back.
    if (rc == ORV_KERN_LOG_E_NOT_OPEN) {
        release(g, s);
        return ORV_OK;
    }
    if (rc == ORV_OK) {
        switch (s->ms_state) {
        case ORV_KERN_LOG_MOCKUP_NEW:
        case ORV_KERN_LOG_MOCKUP_OPENING:
        case ORV_KERN_LOG_MOCKUP_OPEN: *state = 1; break;
        case ORV_KERN_LOG_MOCKUP_FAILED:
        case ORV_KERN_LOG_MOCKUP_CLOSING: *state = 2; break;
        default: break;
        }
        // The mirrored bit is tested first: MIRRORED with PRIMARY gives 1, MIRRORED with BACKUP
        // gives 2, and no flags give 0.
        if (*state != 0)
            *mode = !(g->mg_txo_flags & ORV_KERN_LOG_MIRRORED) ? 0 : (g->mg_txo_flags & ORV_KERN_LOG_PRIMARY) ? 1 : 2;
    } else {
        orv_kern_log_mockup_trace_stream(ORV_KLM_LINE, ORV_KLM_EV_ERR, stream_id, rc);
    }
    release(g, s);
    return rc;
}
