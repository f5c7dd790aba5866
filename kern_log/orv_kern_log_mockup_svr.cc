/*
 * The backup's side of mirroring: set 63 on every manager binding, behind
 * an admission check that admits only a verified manager (a forged batch
 * would corrupt or failstop the backup's log), and its two handlers. A
 * handler holds a use of the mock-up until it has replied, and the global
 * lock for the whole of a batch.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "kern_log/orv_kern_log_mockup_ops_rpc.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "rpc/sec/orv_sec_rpc.h"

namespace {

// Answers the primary's two calls against the local copy of the log. The open handler compares the
// primary's view of a stream with the local one and changes no record; the batch handler applies
// updates in order and then moves the group's sequence number and batch time forward. Both bracket
// their work with reinit and shutdown. A refusal travels in the result's status while the call
// itself replies ORV_OK, so a failed call status from here means that reinit failed.
constexpr orv_status_t NOT_AUTHENTICATED = 10003;

orv_status_t admit_manager(orv_rpc_request_t *request)
{
    orv_status_t rc = orv_sec_svr_request_verified(request);
    if (rc != ORV_OK)
        return rc;
    // The identity is looked at after verification has succeeded; a verified caller of another
    // type still gets 10003.
    return request->identity.type == ORV_IDENTITY_TYPE_MGR_ID ? ORV_OK : NOT_AUTHENTICATED;
}

orv_kern_log_stream_id_t from_wire(const orv_kern_log_mockup_rpc_stream_id_t &w)
{
    orv_kern_log_stream_id_t id;
    // Ids are compared with memcmp in apply_batch, so bytes not set below, padding included, must
    // be zero or equal ids would differ.
    memset(&id, 0, sizeof(id));
    id.mgr_id = w.mgr_id;
    id.log_group = w.log_group;
    id.stream_tag = w.stream_tag;
    return id;
}

void mismatch(const orv_kern_log_stream_id_t &id, const char *what, orv_uint64_t remote, orv_uint64_t local,
              orv_status_t rc)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
            "orv_kern_log_mockup: remote_open {~M,~M,0x%02x} mismatch %s remote ~lu local ~lu: ~E\n", &id.mgr_id,
            &id.log_group, (unsigned)id.stream_tag, what, remote, local, rc);
    orv_kern_log_mockup_trace_stream_val2(ORV_KLM_LINE, ORV_KLM_EV_ERR, &id, remote, local, rc);
}

/* Brings the stream in hand's header up to its sequence number (when asked)
 * and drops it. */
orv_status_t catch_up(orv_kern_log_mockup_log_group_t *g, orv_kern_log_mockup_log_stream_t *&s, bool write)
{
    if (s == nullptr)
        return ORV_OK;
    orv_status_t rc = ORV_OK;
    if (write && s->ms_file != nullptr) {
        s->ms_stream_header.sh_seqno = s->ms_seqno;
        if ((rc = orv_kern_log_mockup_write_header(g, s, "/fi/kern_log_mockup/update_local/set_recovery_word")) !=
            ORV_OK)
            orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_REMOTE_BATCH_ERR, g->mg_id, rc);
    }
    // The reference is dropped even when the write failed or was not asked for. Clearing s through
    // the reference makes a second catch_up on the same variable do nothing.
    orv_kern_log_mockup_stream_put(s);
    s = nullptr;
    return rc;
}

/* One update of a batch on the stream in hand. */
orv_status_t apply_update(orv_kern_log_mockup_log_group_t *g, orv_kern_log_mockup_log_stream_t *s,
                          const orv_kern_log_mockup_rpc_op_t &u)
{
    if (s->ms_stream_id.log_group != g->mg_id)
        return ORV_KERN_LOG_E_PROTOCOL;
    if (g->mg_failstop_status != ORV_OK) {
        orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_REMOTE_BATCH_FAILSTOP, g->mg_id,
                                        g->mg_failstop_status);
        return g->mg_failstop_status;
    }
    if (s->ms_state != ORV_KERN_LOG_MOCKUP_OPEN)
        return ORV_KERN_LOG_E_NOT_OPEN;
    // Numbers within a stream must rise but may skip: at 10, an update numbered 10 is refused and
    // one numbered 12 is accepted.
    if (u.seqno <= s->ms_seqno)
        return ORV_KERN_LOG_E_PROTOCOL;
    orv_status_t rc = ORV_OK;
    orv_kern_log_mockup_record_t *rec;
    switch (u.op_type) {
    case ORV_KERN_LOG_MOCKUP_RPC_APPEND:
        // A shorter payload is allowed; a longer one would run past the record's buffer in the
        // memcpy below.
        if (u.data.size > s->ms_record_size)
            return ORV_KERN_LOG_E_PROTOCOL;
        // The value is the key that replace and delete later look the record up by, and zero is
        // not accepted as one.
        if (u.value == 0)
            return ORV_KERN_LOG_E_PROTOCOL;
        if ((rec = orv_kern_log_mockup_record_alloc(s)) == nullptr)
            return ORV_E_NOMEM;
        rec->hdr = {u.value, u.seqno};
        if (u.data.size != 0)
            memcpy(orv_kern_log_mockup_record_data(rec), u.data.data, u.data.size);
        rc = orv_kern_log_mockup_append_local(g, s, rec);
        break;
    case ORV_KERN_LOG_MOCKUP_RPC_REPLACE:
        if (u.data.size > s->ms_record_size)
            return ORV_KERN_LOG_E_PROTOCOL;
        /* A record the backup lacks means the copies differ: a protocol
         * error, not a success. */
        if ((rec = orv_kern_log_mockup_record_find(s, u.value)) == nullptr)
            return ORV_KERN_LOG_E_PROTOCOL;
        rec->hdr.rech_seqno = u.seqno;
        // Clears the old contents first, so a shorter new payload leaves no tail of the previous
        // record.
        memset(orv_kern_log_mockup_record_data(rec), 0, s->ms_record_size);
        if (u.data.size != 0)
            memcpy(orv_kern_log_mockup_record_data(rec), u.data.data, u.data.size);
        rc = orv_kern_log_mockup_write_record(g, s, rec, "/fi/kern_log_mockup/update_local/replace");
        break;
    case ORV_KERN_LOG_MOCKUP_RPC_DELETE:
        if ((rec = orv_kern_log_mockup_record_find(s, u.value)) == nullptr)
            return ORV_KERN_LOG_E_PROTOCOL;
        rc = orv_kern_log_mockup_delete_local(g, s, u.seqno, rec);
        break;
    // Changes the header in memory; catch_up writes it out when the batch leaves this stream, if
    // the stream has a file.
    case ORV_KERN_LOG_MOCKUP_RPC_SET_RECOVERY_WORD: s->ms_stream_header.sh_recovery_word = (orv_uint32_t)u.value; break;
    default: return ORV_KERN_LOG_E_PROTOCOL;
    }
    // The check above let in only a higher u.seqno, so the second arm is reached when the local
    // operation has already advanced ms_seqno itself. A failure leaves both numbers as they stand.
    if (rc == ORV_OK && u.seqno > s->ms_seqno)
        s->ms_seqno = s->ms_stream_header.sh_seqno = u.seqno;
    else if (rc == ORV_OK)
        s->ms_stream_header.sh_seqno = s->ms_seqno;
    return rc;
}

/* Applies batch a to group g (lock held). */
orv_status_t apply_batch(orv_kern_log_mockup_log_group_t *g, const orv_kern_log_mockup_remote_batch_args_t *a)
{
    // Seconds go in the high 32 bits and nanoseconds in the low: 2 s and 5 ns give 8589934597.
    orv_uint64_t t = ((orv_uint64_t)a->batch_time.ts_sec << 32) | a->batch_time.ts_nsec;
    // With the group at 7, batch 6 is refused as old, 7 is taken as a repeat, 8 is applied and 9
    // is refused because 8 is missing.
    if (a->seqno < g->mg_seqno)
        return ORV_KERN_LOG_E_BAD_GROUP_SEQNO;
    if (t == 0)
        return ORV_KERN_LOG_E_PROTOCOL;
    // The batch time tells a repeat of the last batch, answered ORV_OK without applying it again,
    // from a different batch under the same number.
    if (a->seqno == g->mg_seqno)
        return t == g->mg_batch_time ? ORV_OK : ORV_KERN_LOG_E_SEQNO_MISMATCH;
    if (a->seqno > g->mg_seqno + 1)
        return ORV_KERN_LOG_E_BAD_GROUP_SEQNO;
    orv_kern_log_mockup_log_stream_t *s = nullptr;
    orv_status_t rc = ORV_OK;
    for (orv_uint32_t i = 0; i < a->updates.size && rc == ORV_OK; i++) {
        const orv_kern_log_mockup_rpc_op_t &u = a->updates.data[i];
        orv_kern_log_stream_id_t id = from_wire(u.stream_id);
        // Neighbouring updates of one stream share a reference and a header write: streams A, A,
        // B, A cause three catch-ups, not four.
        if (s == nullptr || memcmp(&s->ms_stream_id, &id, sizeof(id)) != 0) {
            if ((rc = catch_up(g, s, true)) != ORV_OK)
                break;
            if (id.log_group != g->mg_id) {
                rc = ORV_KERN_LOG_E_PROTOCOL;
                break;
            }
            if ((rc = orv_kern_log_mockup_stream_get(g, &id, ORV_FALSE, &s)) != ORV_OK) {
                // Keeps the final catch_up from putting a stream that was not obtained.
                s = nullptr;
                break;
            }
        }
        if ((rc = apply_update(g, s, u)) != ORV_OK)
            orv_kern_log_mockup_trace_group_val(ORV_KLM_LINE, ORV_KLM_EV_REMOTE_BATCH_ERR, g->mg_id, u.seqno, rc);
    }
    // Reached with ORV_OK once the updates have all been applied; after a failure the group keeps
    // its old number and time.
    if (rc == ORV_OK) {
        g->mg_seqno = a->seqno;
        g->mg_batch_time = t;
    }
    // Releases the last stream in either case but writes its header only on success. The first
    // failure takes precedence over one from this write.
    orv_status_t crc = catch_up(g, s, rc == ORV_OK);
    return rc != ORV_OK ? rc : crc;
}

} // namespace

orv_status_t orv_kern_log_mockup_svr_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    /* The check is in place before the set is. */
    orv_status_t rc = orv_rpc_svr_set_admission(binding, orv_rpc_opset_kern_log_mockup, admit_manager);
    // Stopping here leaves the binding without the set rather than with one that has no check.
    if (rc != ORV_OK)
        return rc;
    return orv_rpc_opset_kern_log_mockup_svr_registration(sys, binding);
}

void orv_kern_log_mockup_remote_open_rpc_v1_svr(orv_rpc_request_t *request,
                                                orv_kern_log_mockup_remote_open_args_t *in_args,
                                                orv_kern_log_mockup_remote_open_res_t *out_res)
{
    *out_res = {ORV_E_RESULT_NOT_SET, 0};
    orv_status_t rc = orv_kern_log_mockup_reinit();
    // No use of the mock-up was gained, so this path replies without calling shutdown.
    if (rc != ORV_OK) {
        orv_rpc_send_reply(request, rc);
        return;
    }
    orv_kern_log_stream_id_t id = from_wire(in_args->stream_id);
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_log_group_t *g = nullptr;
    orv_kern_log_mockup_log_stream_t *s = nullptr;
    // A failed lookup and a stream that fails the open check give the same answer. The comparisons
    // below run in order, and the first difference decides the status.
    if (orv_kern_log_mockup_lookup(&id, &g, &s) != ORV_OK || orv_kern_log_mockup_check_open(g, s) != ORV_OK) {
        rc = ORV_KERN_LOG_E_NOT_BACKUP;
    } else if (in_args->record_size != s->ms_record_size) {
        mismatch(id, "record_size", in_args->record_size, s->ms_record_size, rc = ORV_KERN_LOG_E_ENTRY_SIZE);
    } else if (in_args->record_count != orv_aatree_nelem(&s->ms_records)) {
        mismatch(id, "record_count", in_args->record_count, orv_aatree_nelem(&s->ms_records),
                 rc = ORV_KERN_LOG_E_SIZE_MISMATCH);
    } else if (in_args->seqno != s->ms_seqno) {
        mismatch(id, "seqno", in_args->seqno, s->ms_seqno, rc = ORV_KERN_LOG_E_SEQNO_MISMATCH);
    } else if (in_args->recovery_word != s->ms_stream_header.sh_recovery_word) {
        mismatch(id, "recovery_word", in_args->recovery_word, s->ms_stream_header.sh_recovery_word,
                 rc = ORV_KERN_LOG_E_SEQNO_MISMATCH);
    } else {
        // Filled in only on a full match; otherwise the caller sees the 0 set at the start.
        out_res->mg_seqno = g->mg_seqno;
    }
    // Tested separately, so whichever of the two the lookup did set is released.
    if (s != nullptr)
        orv_kern_log_mockup_stream_put(s);
    if (g != nullptr)
        orv_kern_log_mockup_group_put(g);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    out_res->status = rc;
    orv_rpc_send_reply(request, ORV_OK);
    orv_kern_log_mockup_shutdown();
}

void orv_kern_log_mockup_remote_batch_rpc_v1_svr(orv_rpc_request_t *request,
                                                 orv_kern_log_mockup_remote_batch_args_t *in_args,
                                                 orv_kern_log_mockup_remote_batch_res_t *out_res)
{
    out_res->status = ORV_E_RESULT_NOT_SET;
    orv_status_t rc = orv_kern_log_mockup_reinit();
    if (rc != ORV_OK) {
        orv_rpc_send_reply(request, rc);
        return;
    }
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_trace_group_val(ORV_KLM_LINE, ORV_KLM_EV_REMOTE_BATCH_BEGIN, in_args->group_id, in_args->seqno,
                                        0);
    orv_kern_log_mockup_log_group_t *g = orv_kern_log_mockup_group_find(in_args->group_id);
    if (g == nullptr) {
        rc = ORV_KERN_LOG_E_NOT_OPEN;
        orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_REMOTE_BATCH_ERR, in_args->group_id, rc);
    } else {
        // Holds the group through apply_batch and a possible failstop; the put below balances it.
        g->mg_refcnt++;
        rc = apply_batch(g, in_args);
        // These three statuses mean the two copies have diverged, so the group stops. Others, such
        // as ORV_E_NOMEM, are just returned, and a group already failstopped keeps its first
        // status.
        if ((rc == ORV_KERN_LOG_E_BAD_GROUP_SEQNO || rc == ORV_KERN_LOG_E_SEQNO_MISMATCH ||
             rc == ORV_KERN_LOG_E_PROTOCOL) &&
            g->mg_failstop_status == ORV_OK)
            orv_kern_log_mockup_failstop(ORV_KLM_LINE, g, rc);
        orv_kern_log_mockup_group_put(g);
    }
    orv_kern_log_mockup_trace_group(ORV_KLM_LINE, ORV_KLM_EV_REMOTE_BATCH_END, in_args->group_id, rc);
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    // The sender gets this status as the batch's outcome, and anything but ORV_OK makes it
    // failstop its own group.
    out_res->status = rc;
    orv_rpc_send_reply(request, ORV_OK);
    orv_kern_log_mockup_shutdown();
}
