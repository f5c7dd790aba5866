/*
 * The replication-set query: a state machine over the v2 and v1 stub
 * cores. Only one procedure call of a request is under way at a time and
 * only the thread running the worker touches the request, so it has no
 * lock.
 */
#include "ptp/orv_ptp_client.h"

#include <cstring>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "net/orv_net_mem.h"

namespace {

// Asks a manager for its replication set with the v2 call and, if the manager does not know that
// call, asks again with v1 and converts the answer. A heap request carries the caller's parameters
// through both calls. One worker advances its state, entered first by the stub core and later by
// the completion callbacks. Without a callback the worker runs to the end in one go; with one, it
// returns while a call is under way and the next completion resumes it. The worker frees the
// request at the end, so its callers must not touch it afterwards.
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_DEBUG;
/* The statuses of a manager that does not know get_repset v2. */
constexpr orv_status_t ORV_RPC_E_INVALID_OPCODE = 2302, ORV_RPC_E_UNKNOWN_FN = 2036;

bool falls_back(orv_status_t st)
{
    return st == ORV_RPC_E_INVALID_OPCODE || st == ORV_RPC_E_UNKNOWN_FN || st == ORV_PTP_E_VERSION_TOO_NEW;
}

/* Issues the v2 or v1 call; 55 while it is under way, else its status. */
orv_status_t issue(orv_ptp_get_repset_cl_req_t *r, bool v1)
{
    // The caller's callback decides the mode of both calls: without it the stub cores get no
    // completion function either, and their return value is the final status.
    bool async = r->callback_func != nullptr;
    if (!v1) {
        r->reply = r->out_res;
        return orv_ptp_get_repset_v2_stub_core(r->binding, r->timeout, r->poll_secs, r->poll_max_noreply,
                                               r->request_flags, r->target_id, r->creds, r->sec_flags,
                                               r->retry_token_p, async ? orv_ptp_got_repset_v2 : nullptr, r, nullptr,
                                               r->out_res, r->request_handle);
    }
    // The old reply has another layout, so it needs its own record and cannot go into out_res. If
    // this allocation fails, reply still points at out_res from the v2 attempt and the worker has
    // nothing extra to free.
    auto *rec = static_cast<orv_ptp_get_repset_outargs_v1_t *>(orv_malloc_zero(sizeof(orv_ptp_get_repset_outargs_v1_t),
                                                                               POOL));
    if (rec == nullptr)
        return ORV_E_NOMEM;
    // Set before the call, since the completion callback writes through reply and the worker's
    // last state frees the record through it.
    r->reply = rec;
    return orv_ptp_get_repset_v1_stub_core(r->binding, r->timeout, r->poll_secs, r->poll_max_noreply, r->request_flags,
                                           r->target_id, r->creds, r->sec_flags, r->retry_token_p,
                                           async ? orv_ptp_got_repset_v1 : nullptr, r, nullptr, rec,
                                           r->request_handle);
}

} // namespace

orv_status_t orv_ptp_get_repset_v1_to_current(const orv_ptp_get_repset_outargs_v1_t *v1,
                                              orv_ptp_get_repset_outargs_t *out)
{
    // Emptied first, so that the early returns below leave no stale list. president and status are
    // filled in even when the list cannot be converted.
    out->repset.size = 0;
    out->repset.data = nullptr;
    out->president = v1->president;
    out->status = v1->status;
    orv_uint32_t n = v1->repset.size;
    if (n == 0)
        return ORV_OK;
    size_t bytes = n * sizeof(orv_ptp_node_id_wire_t);
    auto *tmp = static_cast<orv_ptp_node_id_wire_t *>(orv_malloc_zero(bytes, POOL));
    if (tmp == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = ORV_OK;
    for (orv_uint32_t i = 0; i < n && st == ORV_OK; i++) {
        const orv_ptp_node_id_wire_v1_t *src = &v1->repset.data[i];
        memcpy(tmp[i].name, src->name, sizeof(tmp[i].name));
        tmp[i].mgr_id = src->mgr_id;
        tmp[i].extra = src->extra;
        st = orv_net_addr_v1_a_to_a_noalloc(&src->addrs, &tmp[i].addrs);
    }
    if (st == ORV_OK) {
        orv_ptp_node_id_wire_a all = {n, tmp};
        // The result must own its memory, because the temporary entries' addresses and the array
        // itself are freed below on success and failure alike.
        st = orv_ptp_node_id_wire_a_dup_simple(&all, &out->repset);
        if (st != ORV_OK)
            out->repset.size = 0, out->repset.data = nullptr;
    }
    /* Entries the loop did not reach are zero and free nothing. */
    for (orv_uint32_t i = 0; i < n; i++)
        orv_net_addr_a_free(&tmp[i].addrs);
    orv_free(tmp, bytes, POOL);
    return st;
}

// issue_next tells whether the current state's call still has to be made; if it is 0, status is
// the outcome of a finished one. For example, v2 ending with 2302 moves the state from 1 to 2 and
// sets issue_next, the v1 call returns 55 and the worker leaves. The v1 callback then enters with
// 0 in state 2, which converts the reply and goes on to state 3.
orv_status_t orv_ptp_get_repset_cl__worker(orv_ptp_get_repset_cl_req_t *r, orv_status_t status, orv_bool_t issue_next)
{
    for (;;) {
        switch (r->state) {
        case ORV_PTP_REPSET_NEW:
            r->state = ORV_PTP_REPSET_V2_ISSUED;
            issue_next = 1;
            break;
        case ORV_PTP_REPSET_V2_ISSUED:
            if (issue_next) {
                status = issue(r, false);
                // From here the completion callback drives the request and may free it, so r must
                // not be touched again.
                if (status == ORV_E_IN_PROGRESS)
                    return status;
                issue_next = 0;
            }
            if (falls_back(status)) {
                r->state = ORV_PTP_REPSET_V1_ISSUED;
                issue_next = 1;
            } else {
                // Success and failures other than the three fallback statuses end the query with
                // the v2 status.
                r->state = ORV_PTP_REPSET_DONE;
            }
            break;
        case ORV_PTP_REPSET_V1_ISSUED:
            if (issue_next) {
                status = issue(r, true);
                if (status == ORV_E_IN_PROGRESS)
                    return status;
                issue_next = 0;
            }
            /* A reply that failed to decode left the record empty. */
            if (status == ORV_OK && r->reply != nullptr)
                status = orv_ptp_get_repset_v1_to_current(static_cast<orv_ptp_get_repset_outargs_v1_t *>(r->reply),
                                                          r->out_res);
            r->state = ORV_PTP_REPSET_DONE;
            break;
        case ORV_PTP_REPSET_DONE:
            // out_res belongs to the caller; only a v1 record, allocated by issue, is freed here
            // together with the data it holds.
            if (r->reply != nullptr && r->reply != r->out_res) {
                auto *rec = static_cast<orv_ptp_get_repset_outargs_v1_t *>(r->reply);
                orv_ptp_get_repset_outargs_v1_t_free(rec);
                orv_free(rec, sizeof(*rec), POOL);
            }
            orv_free(r, sizeof(*r), POOL);
            return status;
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_ptp_get_repset: bad client req state ~p / ~u at ~S\n", r,
                    r->state, 1);
            orv_panic("orv_ptp_get_repset: bad client req state");
        }
    }
}

orv_status_t orv_ptp_get_repset_stub_core(orv_rpc_binding_t *binding, const orv_timespec_t *timeout,
                                          orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply,
                                          orv_uint32_t request_flags, const orv_identity_t *target_id,
                                          orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                          orv_rpc_retry_token_t *retry_token_p,
                                          orv_ptp_get_repset_callback_fun_t callback_func, void *callback_arg1,
                                          void *callback_arg2, orv_ptp_get_repset_outargs_t *out_res,
                                          orv_rpc_sequence_number_t *request_handle)
{
    auto *r = static_cast<orv_ptp_get_repset_cl_req_t *>(orv_malloc_zero(sizeof(orv_ptp_get_repset_cl_req_t), POOL));
    if (r == nullptr)
        return ORV_E_NOMEM;
    r->binding = binding;
    // Copied because the v1 call may be issued from a callback, after the caller's timespec is
    // gone. A null timeout stays null and is passed on. The other pointers are kept as they are,
    // so what they point to must last until the query ends.
    if (timeout != nullptr) {
        r->timeout_store = *timeout;
        r->timeout = &r->timeout_store;
    }
    r->poll_secs = poll_secs;
    r->poll_max_noreply = poll_max_noreply;
    r->request_flags = request_flags;
    r->target_id = target_id;
    r->creds = creds;
    r->sec_flags = sec_flags;
    r->retry_token_p = retry_token_p;
    r->request_handle = request_handle;
    r->callback_func = callback_func;
    r->callback_arg1 = callback_arg1;
    r->callback_arg2 = callback_arg2;
    r->out_res = out_res;
    r->state = ORV_PTP_REPSET_NEW;
    return orv_ptp_get_repset_cl__worker(r, ORV_OK, 1);
}

void orv_ptp_got_repset_v2(orv_rpc_binding_t *binding, orv_status_t status, void *req, void *,
                           orv_ptp_get_repset_outargs_v2_t *reply)
{
    auto *r = static_cast<orv_ptp_get_repset_cl_req_t *>(req);
    if (status == ORV_OK && reply != nullptr)
        *static_cast<orv_ptp_get_repset_outargs_t *>(r->reply) = *reply;
    orv_ptp_got_repset_generic_cb(binding, status, r);
}

void orv_ptp_got_repset_v1(orv_rpc_binding_t *binding, orv_status_t status, void *req, void *,
                           orv_ptp_get_repset_outargs_v1_t *reply)
{
    auto *r = static_cast<orv_ptp_get_repset_cl_req_t *>(req);
    // If no reply came, the zeroed record stays as it is and converts to an empty list.
    if (status == ORV_OK && reply != nullptr)
        *static_cast<orv_ptp_get_repset_outargs_v1_t *>(r->reply) = *reply;
    orv_ptp_got_repset_generic_cb(binding, status, r);
}

void orv_ptp_got_repset_generic_cb(orv_rpc_binding_t *binding, orv_status_t status, orv_ptp_get_repset_cl_req_t *r)
{
    /* The worker may free the request. */
    orv_ptp_get_repset_callback_fun_t cb = r->callback_func;
    void *a1 = r->callback_arg1, *a2 = r->callback_arg2;
    orv_ptp_get_repset_outargs_t *res = r->out_res;
    orv_status_t st = orv_ptp_get_repset_cl__worker(r, status, 0);
    // The v2 completion has started the v1 call, whose own completion will report to the caller;
    // calling cb here would report twice.
    if (st == ORV_E_IN_PROGRESS)
        return;
    cb(binding, st, a1, a2, res);
}
