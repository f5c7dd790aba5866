/*
 * The request engine: where a command's block, parameter and response
 * buffers live (the record's 1536-byte inline area, 12 KiB data blocks,
 * or an allocation), the caller's lists copied and cut, the transport call
 * and its completion with the retries it decides on.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "ips/orv_ips_mem.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_trace.h"
#include "obsd/common/orv_obsd_be.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

// Carries a command from its computed block length to its final status. The lengths and flags set
// by the setup functions decide where _orv_obsd_mem_get places the buffers, and _orv_obsd_mem_put
// later tells inline memory from pooled memory by address. orv_obsd_internal_ips_call sends the
// command; orv_obsd_internal_ips_call_done then judges the result, directly or through the
// callback. That step never resends by itself: it sets ORV_OBSD_F_RESEND and its caller sends
// again. ORV_E_IN_PROGRESS means a later callback continues the command.
constexpr orv_uint32_t IPS_FROM_USER = 0x10000;
// Pending means the transport will finish through the callback. The two timeouts are both logged
// but end differently: the user timeout is turned into ORV_OBSD_E_CAP_WINDOW, the other is passed
// on as it is.
constexpr orv_status_t IPS_E_PENDING = 7509, IPS_E_TIMEOUT = 7544, IPS_E_USER_TIMEOUT = 7552;
constexpr orv_int64_t REQ_NSEC = 1000000000;

bool in_inline(const orv_obsd_command_t *w, const void *p)
{
    // Ownership is decided by address, so no flag has to record where a buffer came from.
    const orv_uint8_t *b = static_cast<const orv_uint8_t *>(p);
    return b >= w->inline_buf && b < w->inline_buf + sizeof w->inline_buf;
}

bool in_inline_sge(const orv_obsd_command_t *w, const orv_sg_entry_t *e)
{
    // The two inline arrays lie one after the other and are tested as a single range.
    const orv_sg_entry_t *first = &w->inline_sge[0][0];
    return e >= first && e < first + 2 * ORV_OBSD_INLINE_SGES;
}

bool is_local_sge(const orv_obsd_command_t *w, const orv_sg_entry_t *e)
{
    return e >= &w->local_sge[0] && e < &w->local_sge[3];
}

/* One buffer of size bytes: in what is left of the inline area, else a
 * data block or an allocation. */
orv_uint8_t *place(orv_obsd_command_t *w, orv_uint32_t size, orv_uint32_t *used)
{
    // used grows only when the piece fits, so the subtraction cannot wrap. Assuming a 100-byte
    // block and 600 parameter bytes, 836 of 1536 bytes are left: a 900-byte response then goes to
    // a data block.
    if (size <= ORV_OBSD_INLINE_BUF - *used) {
        orv_uint8_t *p = w->inline_buf + *used;
        *used += size;
        return p;
    }
    return static_cast<orv_uint8_t *>(orv_obsd_data_block_get(size));
}

// size must be the one the buffer was requested with, because orv_obsd_data_block_put chooses
// between pool and heap by it.
void release(orv_obsd_command_t *w, void **p, orv_uint32_t size)
{
    if (*p == nullptr)
        return;
    if (in_inline(w, *p)) {
        *p = nullptr;
        return;
    }
    orv_obsd_data_block_put(p, size);
}

orv_uint32_t trace_action(const orv_obsd_command_t *w)
{
    const orv_obsd_op_info_t *op = orv_obsd_op_info_get(w->cdb.action_code);
    // A code past the table is traced as 0, the same number the REINITIALIZE row has.
    return op != nullptr ? op->trace_action : 0;
}

/* The request record's byte range: READ, WRITE, XOR_WRITE and WRX only. */
void trace_range(const orv_obsd_command_t *w, orv_uint64_t *off, orv_uint64_t *len)
{
    const orv_obsd_cmd_args_t &a = w->cdb.args;
    *off = *len = 0;
    switch (w->cdb.action_code) {
    case ORV_OBSD_READ:
        *off = a.read.starting_byte, *len = a.read.length;
        break;
    case ORV_OBSD_WRITE:
        *off = a.write.starting_byte, *len = a.write.length;
        break;
    case ORV_OBSD_XOR_WRITE:
        *off = a.xor_write.starting_byte, *len = a.xor_write.length;
        break;
    case ORV_OBSD_WRX:
        *off = a.wrx.starting_byte, *len = a.wrx.length;
        break;
    default:
        break;
    }
}

} // namespace

// The engine sends through this pointer and not by a direct call, so another function with the
// same signature can be put in its place.
orv_status_t (*orv_obsd_ips_cmd_scsi_ext)(orv_ips_session_id_t, orv_ips_lun_t, const orv_ips_buffer_t *, orv_uint32_t,
                                          orv_uint32_t, orv_uint32_t, const orv_ips_buffer_t *, const orv_sg_entry_t *,
                                          const orv_ips_callback_t *, const orv_ips_buffer_t *,
                                          const orv_ips_buffer_t *, const orv_sg_entry_t *, const orv_sg_entry_t *,
                                          orv_ips_cmd_desc_t *, orv_ips_scsi_cmd_results_t *, orv_ips_tag_t *,
                                          orv_ips_tag_t *, const orv_timespec_t *) = orv_ips_cmd_scsi_ext;
orv_uint32_t (*orv_obsd_ips_max_imm_data)(orv_ips_session_id_t, orv_bool_t) = orv_ips_cmd_get_max_imm_data;

orv_bool_t orv_obsd_sent_once_only(orv_uint16_t action)
{
    // These commands may not be repeated when it is unknown whether the first send took effect: a
    // second XOR of the same data, for instance, would undo the first.
    return action == ORV_OBSD_CREATE_GROUP || action == ORV_OBSD_CREATE || action == ORV_OBSD_CLONE_GROUP ||
           action == ORV_OBSD_XOR_WRITE || action == ORV_OBSD_WRX;
}

/* ---- request setup and buffers ---- */

void orv_obsd_internal_setup_req(orv_obsd_command_t *wire_data)
{
    // Summed in 64 bits so that a huge capability length fails the assertion instead of wrapping.
    // With a fixed length of 52 and a capability of 101 bytes the sum is 181, the pad 3 and the
    // block 184 bytes.
    orv_uint64_t len = (orv_uint64_t)wire_data->fixed_command_length + wire_data->cap_otw_length + 28;
    ORV_ASSERT(len < ORV_OBSD_CDB_MAX);
    wire_data->pad_length = (orv_uint32_t)((4 - len % 4) % 4);
    wire_data->cdb_length = (orv_uint32_t)len + wire_data->pad_length;
    // The sum is stored in the single byte h[7] below, so the fixed length may be at most 247.
    ORV_ASSERT(wire_data->fixed_command_length + 8 < 256);
    orv_uint8_t *h = wire_data->cdb.cdb_header.bytes;
    h[0] = ORV_OBSD_VARLEN_OPCODE;
    h[5] = 0;
    h[7] = (orv_uint8_t)(wire_data->fixed_command_length + 8);
}

void *orv_obsd_data_block_get(orv_uint32_t size)
{
    if (size > ORV_OBSD_DATA_BLOCK)
        return orv_obsd_client_malloc(size, 0, ORV_FILE_LINE);
    // Even a small request takes a whole block from the freelist.
    return orv_obsd_client_freelist_get(orv_obsd_list_of_data_blocks, 0, ORV_FILE_LINE);
}

void orv_obsd_data_block_put(void **p, orv_uint32_t size)
{
    // The caller's pointer is cleared after a put, so putting it a second time does nothing.
    if (*p == nullptr)
        return;
    if (size > ORV_OBSD_DATA_BLOCK)
        orv_obsd_client_free(*p, size, 0, ORV_FILE_LINE);
    else
        orv_obsd_client_freelist_put(orv_obsd_list_of_data_blocks, *p, 0, ORV_FILE_LINE);
    *p = nullptr;
}

// Places the command block, then the parameters, then the response, so earlier pieces get the
// inline area first. On failure the pieces already placed stay in the record, where
// _orv_obsd_mem_put finds them.
orv_status_t _orv_obsd_mem_get(orv_obsd_command_t *w, const char *, int)
{
    orv_uint32_t used = 0;
    w->cdb_otw = place(w, w->cdb_length, &used);
    if (w->cdb_otw == nullptr)
        return ORV_E_NOMEM;
    if (w->param_len != 0) {
        // Rounded up to a multiple of 4: 10 becomes 12, 12 stays 12.
        w->param_buf_size = (w->param_len + 3) & ~3u;
        w->param_buf = place(w, w->param_buf_size, &used);
        if (w->param_buf == nullptr) {
            w->param_buf_size = 0;
            return ORV_E_NOMEM;
        }
    }
    // With a response buffer supplied by the caller nothing is placed;
    // orv_obsd_internal_calls_setup_retattr has pointed data_in at it.
    if (w->data_in_len != 0 && w->res_buffer == nullptr) {
        w->data_in.ptr = place(w, w->data_in_len, &used);
        if (w->data_in.ptr == nullptr)
            return ORV_E_NOMEM;
        w->data_in.size = w->data_in_len;
    }
    return ORV_OK;
}

void _orv_obsd_mem_put(orv_obsd_command_t *w, const char *, int)
{
    void *p = w->cdb_otw;
    release(w, &p, w->cdb_length);
    w->cdb_otw = nullptr;
    p = w->param_buf;
    release(w, &p, w->param_buf_size);
    w->param_buf = nullptr;
    w->param_buf_size = 0;
    // The caller owns this buffer. Dropping the pointer first keeps the release below from putting
    // foreign memory into the pool.
    if (w->res_buffer != nullptr && w->data_in.ptr == w->res_buffer)
        w->data_in.ptr = nullptr;
    release(w, &w->data_in.ptr, w->data_in.size);
    w->data_in.size = 0;
    orv_obsd_mem_put_sges(w);
}

/* ---- lists ---- */

orv_status_t orv_obsd_sg_dup(orv_obsd_command_t *w, const orv_sg_entry_t *src, orv_sg_entry_t **out,
                             orv_uint32_t *count)
{
    orv_uint32_t n = 0;
    for (const orv_sg_entry_t *e = src; e != nullptr; e = e->next)
        n++;
    *count = 0;
    *out = nullptr;
    // An empty list is a success with a null copy and a count of 0.
    if (n == 0)
        return ORV_OK;
    if (n <= ORV_OBSD_INLINE_SGES) {
        // inline_sge_used is a flag, not a count: the first short list takes array 0 and later
        // ones array 1, so a command can hold at most two inline copies at a time.
        orv_sg_entry_t *a = w->inline_sge[w->inline_sge_used ? 1 : 0];
        w->inline_sge_used = 1;
        orv_uint32_t i = 0;
        for (const orv_sg_entry_t *e = src; e != nullptr; e = e->next, i++) {
            a[i] = *e;
            // The copied next still points into the caller's list and must be redirected into the
            // array.
            a[i].next = e->next != nullptr ? &a[i + 1] : nullptr;
        }
        *out = a;
        return ORV_OK;
    }
    orv_status_t st = orv_sg_dup(orv_obsd_list_of_sges, src, out);
    if (st != ORV_OK) {
        *out = nullptr;
        return st;
    }
    *count = n;
    return ORV_OK;
}

// Copies the list and cuts the copy to length, leaving the caller's list as it was. With three
// chunks of 4096 and a length of 6000, the second becomes 6000 - 4096 = 1904 and the third is
// dropped. A list shorter than length is kept whole.
orv_status_t orv_obsd_dup_and_trim_sge(const orv_sg_entry_t *src, orv_uint64_t length, orv_obsd_command_t *w,
                                       orv_sg_entry_t **head, orv_sg_entry_t **last)
{
    orv_uint32_t n;
    orv_status_t st = orv_obsd_sg_dup(w, src, head, &n);
    *last = nullptr;
    if (st != ORV_OK || *head == nullptr)
        return st;
    orv_uint64_t sum = 0;
    orv_sg_entry_t *e = *head;
    for (;; e = e->next) {
        // When length ends exactly on a chunk boundary and more chunks follow, the next chunk is
        // kept as the last entry with size 0.
        if (sum + e->chunk_size > length)
            break;
        sum += e->chunk_size;
        if (e->next == nullptr) {
            *last = e;
            return ORV_OK;
        }
    }
    orv_sg_entry_t *cut = e->next;
    e->next = nullptr;
    e->chunk_size = length - sum;
    // A copy is either wholly inline or wholly from the freelist, so testing one entry decides for
    // the entire tail.
    if (!in_inline_sge(w, e))
        for (orv_sg_entry_t *c = cut; c != nullptr;) {
            orv_sg_entry_t *next = c->next;
            orv_obsd_client_freelist_put(orv_obsd_list_of_sges, c, 0, ORV_FILE_LINE);
            c = next;
        }
    *last = e;
    return ORV_OK;
}

void orv_obsd_mem_free_sg_list(orv_obsd_command_t *w, orv_sg_entry_t **list)
{
    orv_sg_entry_t *e = *list;
    if (e == nullptr || in_inline_sge(w, e))
        return;
    // Entries of local_sge are part of the command record, so the walk stops at the first of them
    // and must not put it on the freelist.
    while (e != nullptr && !is_local_sge(w, e)) {
        orv_sg_entry_t *next = e->next;
        orv_obsd_client_freelist_put(orv_obsd_list_of_sges, e, 0, ORV_FILE_LINE);
        e = next;
    }
    *list = nullptr;
}

void orv_obsd_mem_put_sges(orv_obsd_command_t *w)
{
    switch (w->cdb.action_code) {
    case ORV_OBSD_CREATE:
    case ORV_OBSD_WRITE:
    case ORV_OBSD_APPEND:
    case ORV_OBSD_XOR_WRITE:
    case ORV_OBSD_WRX:
        // The outgoing list is held by one of the two fields; a rejected immediate send moves it
        // from imm_sge to data_out_sge.
        orv_obsd_mem_free_sg_list(w, w->data_out_sge != nullptr ? &w->data_out_sge : &w->imm_sge);
        break;
    default:
        break;
    }
    // WRX has a list in each direction and is therefore handled in both places.
    if (w->cdb.action_code == ORV_OBSD_READ || w->cdb.action_code == ORV_OBSD_WRX)
        orv_obsd_mem_free_sg_list(w, &w->data_in_sge);
}

// Must run before _orv_obsd_mem_get, which uses data_in_len to place the response. When the caller
// supplies a buffer, its full size counts and fixed_bytes is ignored.
orv_status_t orv_obsd_internal_calls_setup_retattr(orv_obsd_command_t *w, orv_uint32_t fixed_bytes)
{
    if (w->res_buffer != nullptr) {
        w->data_in.ptr = w->res_buffer;
        w->data_in.size = w->res_buffer_size;
        w->data_in_len = w->res_buffer_size;
        return ORV_OK;
    }
    w->data_in_len = fixed_bytes + w->resid_extra;
    return ORV_OK;
}

/* ---- the transport call and its completion ---- */

orv_status_t orv_obsd_internal_set_deadline(orv_obsd_command_t *w)
{
    /* A capability with an expiry for one object bounds the command. */
    orv_uint64_t exp;
    // The length test has to come before the read of byte 41. An expiry of 5250000000 ns becomes 5
    // s and 250000000 ns. A deadline already set is kept, so a resend skips this block.
    if (w->deadline.ts_sec == 0 && w->deadline.ts_nsec == 0 && w->cap_otw_length > 41 && orv_obsd_cap_expiry(w, &exp) &&
        w->cap_otw[41] == 1) {
        /* An expiry past the clock's last second cannot come before now:
         * it is held at that second instead of cut to an early one. */
        if (exp / REQ_NSEC > ORV_TIMESPEC_LAST_SEC)
            w->deadline = orv_timespec_t{ORV_TIMESPEC_LAST_SEC, ORV_TIMESPEC_LAST_NSEC};
        else
            w->deadline = orv_timespec_t{(orv_timespec_sec_t)(exp / REQ_NSEC), (orv_timespec_nsec_t)(exp % REQ_NSEC)};
        orv_timespec_t now;
        orv_obsd_gettime(&now);
        if (w->deadline.ts_sec < now.ts_sec || (w->deadline.ts_sec == now.ts_sec && w->deadline.ts_nsec < now.ts_nsec))
            return ORV_OBSD_E_CAP_EXPIRED;
    }
    return ORV_OK;
}

orv_status_t orv_obsd_internal_ips_call(orv_obsd_command_t *w)
{
    // An error stored in the record earlier ends the command before anything is sent.
    if (w->status != ORV_OK)
        return w->status;
    // One pass per send; looping keeps repeated resends from nesting calls.
    for (;;) {
        w->cmd_flags = (w->flags & ORV_OBSD_F_FROM_USER) ? IPS_FROM_USER : 0;
        orv_status_t dst = orv_obsd_internal_set_deadline(w);
        if (dst != ORV_OK)
            return dst;
        bool has_deadline = w->deadline.ts_sec != 0 || w->deadline.ts_nsec != 0;
        // Without a user callback the transport gets none either, and the result is handled in
        // this call.
        w->ucb_p = nullptr;
        if (w->callback != nullptr) {
            orv_ips_callback_set(&w->ucb, orv_obsd_internal_ips_cb, w, nullptr);
            w->ucb_p = &w->ucb;
        }
        if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_MISC))
            _orv_obsd_trace_misc(ORV_OBSD_TRACE_MISC_EXTRA_SCSI_EXT, w, ORV_OK);
        orv_ips_tag_t local = 0;
        orv_obsd_opstat_add_u64(w->cap_otw_length + w->fixed_command_length + 8);
        orv_obsd_opstat_begin(&w->ips_timer, &orv_obsd_opstats.phases[ORV_OBSD_PHASE_IPS_CALL]);
        // Set before the send, because the completion tests it and may run before the send
        // returns.
        w->ips_timer_running = 1;
        // Each direction is passed either as a flat buffer or as a list, the list taking
        // precedence. The mask keeps the low 56 bits of the device id: 0x0500000000001234 is sent
        // as 0x1234.
        orv_status_t st = orv_obsd_ips_cmd_scsi_ext(
            w->sid, w->obj_id.dev_id & 0x00FFFFFFFFFFFFFFull, &w->cdb_buf, w->cmd_flags, w->edtl, w->bdtl,
            w->imm_buf, w->imm_sge, w->ucb_p, w->data_out.ptr != nullptr && w->data_out_sge == nullptr ? &w->data_out
                                                                                                      : nullptr,
            w->data_in.ptr != nullptr && w->resp_sge == nullptr ? &w->data_in : nullptr, w->resp_sge,
            w->data_out_sge, w->cmd_desc, &w->results, &w->itt, &local, has_deadline ? &w->deadline : nullptr);
        if ((st == ORV_OK || st == IPS_E_PENDING) && orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_REQ_RSP)) {
            orv_uint64_t off, len;
            trace_range(w, &off, &len);
            _orv_obsd_trace_req_rsp_core(ORV_OBSD_TRACE_REQ, trace_action(w), w->callback == nullptr, w->sid, local,
                                         off, len);
        }
        if (st == IPS_E_PENDING)
            return ORV_E_IN_PROGRESS;
        if (st != ORV_OK) {
            ORV_ASSERT(st != ORV_E_IN_PROGRESS);
            // The completion step reads its status from cmd_rc, so storing an immediate failure
            // there sends it through the same retry decision as a failed response.
            w->cmd_desc->cmd_rc = st;
        }
        st = orv_obsd_internal_ips_call_done(w);
        if (st == ORV_E_IN_PROGRESS)
            return st;
        // The flag must be looked at before the status is believed: a requested resend comes back
        // with ORV_OK.
        if (!(w->flags & ORV_OBSD_F_RESEND))
            return st;
        w->flags &= ~ORV_OBSD_F_RESEND;
    }
}

void orv_obsd_internal_ips_cb(orv_ips_cmd_desc_t *, void *arg, void *)
{
    orv_obsd_command_t *w = static_cast<orv_obsd_command_t *>(arg);
    orv_status_t st = orv_obsd_internal_ips_call_done(w);
    if (st != ORV_E_IN_PROGRESS && (w->flags & ORV_OBSD_F_RESEND)) {
        w->flags &= ~ORV_OBSD_F_RESEND;
        st = orv_obsd_internal_ips_call(w);
    }
    if (st == ORV_E_IN_PROGRESS)
        return;
    // Teardown comes before the user's callback and may itself go on asynchronously, in which case
    // the callback is not called from here.
    st = orv_obsd_teardown_wire_data(w, st);
    if (st != ORV_E_IN_PROGRESS)
        w->callback(w, w->callback_arg1, w->callback_arg2, st);
}

orv_status_t orv_obsd_internal_ips_call_done(orv_obsd_command_t *w)
{
    w->sense_otw = static_cast<const orv_uint8_t *>(w->results.sense_data.ptr);
    if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_REQ_RSP))
        _orv_obsd_trace_req_rsp_core(ORV_OBSD_TRACE_RSP, trace_action(w), ORV_FALSE, w->sid, w->itt, 0, 0);
    orv_status_t rc = w->cmd_desc->cmd_rc, st;
    // The flag lets the timer be ended once per send.
    if (w->ips_timer_running) {
        w->ips_timer_running = 0;
        orv_obsd_opstat_end(&w->ips_timer, &orv_obsd_opstats.phases[ORV_OBSD_PHASE_IPS_CALL], rc);
    }
    if (rc == ORV_OK) {
        // These two conditions are tested first, so a response with either of them is not
        // translated.
        if (w->cmd_desc->response.scsi.bidi_ro)
            st = 7533;
        else if (w->results.flags & 0x2)
            st = 7532;
        else
            st = w->xlate_response != nullptr ? w->xlate_response(w) : ORV_OK;
    } else if (rc == IPS_E_USER_TIMEOUT) {
        orv_obsd_log_print_command_args("command timed out", w);
        st = ORV_OBSD_E_CAP_WINDOW;
    } else {
        if (rc == IPS_E_TIMEOUT)
            orv_obsd_log_print_command_args("command timed out", w);
        st = rc;
    }
    if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_MISC))
        _orv_obsd_trace_misc(ORV_OBSD_TRACE_MISC_EXTRA_ASYNC_STATUS, w, st);
    if (orv_obsd_holds_binding(w->bc_res_p) && orv_obsd_status_should_deprecate_binding(st))
        orv_obsd_bindcache_deprecate(w->bc_res_p, w->realm, 0);
    // Goes round again only when getting a new binding failed; that status is then judged like the
    // one before it.
    for (;;) {
        if (!orv_obsd_status_is_retryable(w, st))
            break;
        // retries counts only passes that give up no binding, so the first failure with a binding
        // held still counts as a first try in the budget test below.
        if (orv_obsd_holds_binding(w->bc_res_p) && st != ORV_OBSD_E_IMM_REJECTED) {
            orv_status_t dst = orv_obsd_bindcache_deprecate(w->bc_res_p, w->realm, 2);
            if (dst != ORV_OK) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                        "orv_obsd_callback: could not deprecate_release binding ~p: ~E\n", w->bc_res_p, dst);
                break;
            }
            // The binding was released by the call above, so the record must not refer to it any
            // longer.
            w->bc_res_p->binding_entry = nullptr;
        } else {
            w->retries++;
        }
        // The two exempted statuses are the ones after which even a command that may be sent only
        // once can go out again.
        if (st != ORV_OBSD_E_IMM_REJECTED && st != ORV_IPS_E_NO_SESSION_NO_SEND &&
            orv_obsd_sent_once_only(w->cdb.action_code))
            break;
        /* Past 15 s or the capability's window only a first retry; a
         * capability without an expiry never expires. */
        if (!orv_obsd_retry_budget_allows(w, w->retries != 0 ? ORV_TRUE : ORV_FALSE))
            break;
        // The same command goes out again with its data as ordinary outgoing data: the parameter
        // buffer becomes data_out, and the list changes fields so that it is still freed only
        // once.
        if (st == ORV_OBSD_E_IMM_REJECTED) {
            w->imm_desc = orv_ips_buffer_t{};
            w->imm_buf = nullptr;
            w->imm_len = 0;
            w->data_out.ptr = w->param_buf;
            w->data_out.size = w->param_len;
            if (w->imm_sge != nullptr) {
                w->data_out_sge = w->imm_sge;
                w->imm_sge = nullptr;
            }
        }
        if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_MISC))
            _orv_obsd_trace_misc(ORV_OBSD_TRACE_MISC_EXTRA_BEFORE_RETRY, w, st);
        // The response buffers must be given back before their descriptors are cleared, or they
        // would be lost.
        orv_ips_mem_scsi_rsp_put(&w->results.rsp_data, &w->results.sense_data);
        w->results.rsp_data = orv_ips_buffer_t{};
        w->results.sense_data = orv_ips_buffer_t{};
        w->results.status = 0;
        w->sense = orv_obsd_native_sense_t{};
        if (st == ORV_OBSD_E_IMM_REJECTED) {
            orv_obsd_opstat_imm_data_rejected();
            w->flags |= ORV_OBSD_F_RESEND;
            return ORV_OK;
        }
        // Set before asking for a binding, because an asynchronous answer continues the command
        // from next_step.
        w->next_step = orv_obsd_internal_ips_call;
        st = orv_obsd_get_binding(w, 1);
        if (st == ORV_E_IN_PROGRESS)
            return st;
        if (st == ORV_OK) {
            w->flags |= ORV_OBSD_F_RESEND;
            return ORV_OK;
        }
    }
    // Cleared so that the caller takes the status as final.
    w->flags &= ~ORV_OBSD_F_RESEND;
    return st;
}
