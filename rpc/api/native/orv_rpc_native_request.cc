/*
 * The client request engine of the native transport: one outgoing call from
 * its marshalled arguments to its result. A call is a small state machine
 * (sub_state: authenticate, send, wait, finish, timed out, complete,
 * interrupted); a synchronous caller runs it and waits on its request's
 * condition, an asynchronous one is finished by whoever delivers the event
 * (reply, cancel, connection loss, timeout) through its completion.
 *
 * Invariants:
 * - Everything runs under the RPC lock; it is released only while a
 *   synchronous caller sleeps, around the security layer's context step,
 *   and by a completion function (which releases it itself).
 * - Every call completes exactly once: a reply is accepted only while no
 *   wake-up has taken the request (native flag 2) and no reply was
 *   accepted before (flag 1); a wake-up acts only while neither a reply
 *   (flag 1) nor another wake-up or cancel (flag 4) has.
 * - While a send is queued on the connection, its header and argument
 *   buffer belong to the send and the request holds one extra reference,
 *   both given back by the send completion; so a reply may be accepted
 *   before that completion has run.
 */
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_sock_sys.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"

namespace {

constexpr orv_status_t kRequestRpcCancelled = 2020;
constexpr orv_status_t kRpcConnLost = 2021;
constexpr orv_status_t kRpcTimedOut = 2025;
constexpr orv_status_t kRequestRpcCantCancel = 2026;
constexpr orv_status_t kRpcQuickShutdown = 2032;
constexpr orv_status_t kRpcClosedAtReply = 2305;
/* Native client flag of this file: a send of the request is queued. */
constexpr orv_uint32_t kSendPending = 0x100;
/* A connection loss came while the caller read its own reply. */
constexpr orv_uint32_t kLostWhileRead = 0x200;
constexpr orv_uint32_t kTakenBits = ORV_RPC_NATIVE_CLREQ_TAKEN | ORV_RPC_NATIVE_CLREQ_WOKEN;

orv_rpc_native_request_t *nreq_of(orv_rpc_request_t *request)
{
    return (orv_rpc_native_request_t *)request->sys_specific;
}

bool is_async(const orv_rpc_request_t *request)
{
    return (request->type & 2) != 0;
}

void data_debug(const char *msg)
{
    if (orv_rpc_native_debug_level & ORV_RPC_NATIVE_DEBUG_DATA)
        orv_log(ORV_LOG_DEBUG, 0, "%s", msg);
}

orv_rpc_native_cl_binding_t *cl_binding_of(orv_rpc_binding_t *binding)
{
    auto *nb = binding != nullptr ? (orv_rpc_native_binding_t *)binding->sys_specific : nullptr;
    if (nb == nullptr || (nb->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) == 0)
        return nullptr;
    return &nb->u.live.binding.cl;
}

/* 0 (or 55: the engine still works) when the request's timeout is gone. */
orv_status_t cancel_timeout(orv_rpc_request_t *request)
{
    orv_status_t rc = orv_rpc_request_timeout_engine(request, ORV_RPC_TEVENT_REQ_TIMEOUT_CANCEL);
    return rc == ORV_E_IN_PROGRESS ? ORV_OK : rc;
}

void stop_request(orv_rpc_request_t *request, const char *msg)
{
    orv_status_t rc = orv_rpc_rts_request_stop(request);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, msg, rc);
}

/* Wakes a synchronous waiter; blocker taken here, after the RPC lock. */
void wake_waiter(orv_rpc_request_t *request)
{
    orv_mutex_lock(&orv_rpc_blocker);
    request->flag = true;
    orv_cond_signal(&request->request_cond);
    orv_mutex_unlock(&orv_rpc_blocker);
}

/* Deferred reply wake-ups, under the RPC lock. */
constexpr orv_uint32_t kMaxDeferredWakes = 8;
orv_uint32_t defer_depth;
orv_uint32_t n_deferred;
orv_rpc_request_t *deferred[kMaxDeferredWakes];

/* RPC lock held: the reply's wake-up, deferred when a scope is open. A
 * caller that reads its own reply (its claimed read runs the read
 * callback on its thread) is not woken: it notes the delivery and goes on
 * without the RPC blocker (every other waker of a synchronous request
 * wakes it under the RPC lock, which the caller takes again next). */
void wake_waiter_after_unlock(orv_rpc_request_t *request)
{
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    if (cl->reader_thread != 0 && cl->reader_thread == orv_sys_thread_self_id()) {
        cl->self_delivered = true;
        return;
    }
    if (defer_depth == 0 || n_deferred == kMaxDeferredWakes) {
        wake_waiter(request);
        return;
    }
    std::atomic_ref<orv_uint32_t>(request->wake_pending).fetch_add(1);
    deferred[n_deferred++] = request;
}

/* How long a synchronous caller waits for its reply on the socket itself
 * before it hands the socket back to the dispatch thread and sleeps on its
 * condition: a reply on a fast path comes well within it, a slow one costs
 * one more wait, and a call ended meanwhile by a timeout or a failure is
 * noticed at its end. */
constexpr orv_uint32_t kInlineReadWaitUs = 20000;

/* RPC lock held, before a synchronous request is written: a caller that is
 * the only request in flight on its live connection claims the socket's
 * read event, to read the reply itself (both builds: the kernel sockets'
 * claim wakes the caller from the kernel socket's own wait queue). The
 * reply then costs the caller's wake-up alone instead of the dispatch
 * thread's (user build), a worker's and the caller's. Claimed by the
 * send, before the write, so that the reply cannot be dispatched to a
 * worker first. */
bool wants_reply_read(orv_rpc_request_t *request)
{
    orv_rpc_binding_t *b = request->binding;
    orv_uint32_t n = 0;
    return b->request_hash != nullptr &&
           orv_hash_count_nolock(b->request_hash, 0, &n) == ORV_OK && n == 1;
}

void call_async_done(orv_rpc_binding_t *binding, orv_rpc_request_t *request)
{
    ORV_ASSERT(request->magic_number == ORV_RPC_REQUEST_MAGIC_LIVE);
    nreq_of(request)->request.cl.async_done_fn(binding, request);
}

void drop_reply_block(void *body, orv_uint32_t body_len)
{
    orv_free(body, (size_t)body_len + ORV_RPC_NATIVE_HDR_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
}

void cancel_dispatch_function(void *arg1, void *arg2)
{
    orv_rpc_lock();
    call_async_done((orv_rpc_binding_t *)arg1, (orv_rpc_request_t *)arg2);
}

void poll_send_cb(orv_sock_iovec_t *, orv_uint32_t, void *cbarg1, void *cbarg2, orv_status_t rc)
{
    auto *hdr = (orv_rpc_native_pkthdr_buf_t *)cbarg1;
    auto *request = (orv_rpc_request_t *)cbarg2;
    if (request->timeout_state != ORV_RPC_TIMEOUT_NULL) {
        if (rc != ORV_OK) {
            orv_status_t trc = orv_rpc_request_timeout_engine(request, ORV_RPC_TEVENT_POLL_SEND_FAILED);
            if (trc != ORV_OK && trc != ORV_E_IN_PROGRESS)
                orv_log(ORV_LOG_ERR, 0, "orv_rpc: timeout engine returned ~E at ~F\n", trc);
        } else {
            request->timeout_state = ORV_RPC_TIMEOUT_POLL;
        }
    }
    request->poll_num_pending--;
    orv_rpc_rts_request_release_ref(request);
    orv_rpc_native_free_pkthdr(hdr);
}

/* Takes the request off the poll wheel and gives back its reference. */
void unpoll(orv_rpc_request_t *request, const char *fn)
{
    orv_status_t rc = orv_timer_wheel_remove(orv_rpc_poll_timeout_timer_wheel, &request->tw_poll_timeout);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "%s: unable to cancel poll timeout ~E, ~F\n", fn, rc);
        return;
    }
    request->poll_timeout_set = false;
    orv_rpc_rts_request_release_ref(request);
}

} // namespace

/* ---- buffers ------------------------------------------------------------- */

void orv_rpc_native_request_free_outargs_buf(orv_rpc_native_request_t *nreq)
{
    if (nreq->outargs_buf != nullptr)
        orv_free(nreq->outargs_buf, nreq->outargs_size, ORV_MEM_POOL_ID__ORV_MAIN);
    nreq->outargs_buf = nullptr;
    nreq->outargs_size = 0;
}

void orv_rpc_native_cl_stub_cleanup(orv_rpc_native_request_t *nreq)
{
    /* A queued send still reads both; its completion frees them. */
    if (nreq->request.cl.flags & kSendPending)
        return;
    if (nreq->inargs_buf != nullptr)
        orv_free(nreq->inargs_buf, nreq->inargs_size, ORV_MEM_POOL_ID__ORV_MAIN);
    nreq->inargs_buf = nullptr;
    nreq->inargs_size = 0;
    nreq->request.cl.inargs_buf = nullptr;
    if (nreq->request.cl.pkthdr != nullptr)
        orv_rpc_native_free_pkthdr(nreq->request.cl.pkthdr);
    nreq->request.cl.pkthdr = nullptr;
}

/* ---- set-up ----------------------------------------------------------------- */

orv_status_t orv_rpc_native_cl_stub_setup(orv_rpc_request_t *request, orv_uint64_t *msize, orv_uint8_t ver,
                                          orv_rpc_opset_t opset, orv_uint32_t index,
                                          orv_rpc_native_async_done_fn_t async_done_fn,
                                          orv_rpc_native_pkthdr_buf_t **pkthdr_out, void **data_buf_out)
{
    orv_rpc_native_request_t *nreq = nreq_of(request);
    orv_rpc_native_cl_request_t *cl = &nreq->request.cl;
    *pkthdr_out = nullptr;
    *data_buf_out = nullptr;
    nreq->inargs_buf = nullptr;
    nreq->inargs_size = 0;
    nreq->outargs_buf = nullptr;
    nreq->outargs_size = 0;
    memset(cl, 0, sizeof(*cl));
    cl->async_done_fn = async_done_fn;
    request->opset_code = opset;
    request->fn_code = (orv_uint16_t)index;
    request->reply_max = 0;

    if (orv_rpc_shutdown_flag)
        return kRpcQuickShutdown;
    if (*msize >= (1ull << 32))
        return ORV_E_BUF_TOO_LARGE;
    orv_uint32_t hdr_mac_len = 0, treated_len = 0, payload_len = 0;
    orv_status_t rc = orv_rpc_sec_compute_payload_len((orv_sec_authn_t *)request->authn_p, ORV_RPC_NATIVE_HDR_SIZE,
                                                      (orv_uint32_t)*msize, &hdr_mac_len, &treated_len,
                                                      &payload_len);
    if (rc != ORV_OK)
        return rc;
    rc = orv_rpc_native_marshal_pkthdr(request->sequence_number, payload_len, ORV_RPC_MSG_REQUEST, 0, ver,
                                       request->req_flags, opset, (orv_uint16_t)index, nullptr, &cl->pkthdr);
    if (rc != ORV_OK)
        return rc;
    *pkthdr_out = cl->pkthdr;
    if (payload_len == 0)
        return ORV_OK;
    orv_uint32_t size = payload_len > *msize ? payload_len : (orv_uint32_t)*msize;
    void *buf = orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (buf == nullptr)
        return ORV_E_NOMEM;
    nreq->inargs_buf = buf;
    nreq->inargs_size = size;
    *data_buf_out = buf;
    return ORV_OK;
}

orv_status_t orv_rpc_native_cl_stub_body(orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                                         orv_rpc_opset_t opset, orv_uint32_t index, const char *callname,
                                         orv_rpc_native_pkthdr_buf_t *pkthdr, orv_uint64_t *msize,
                                         void *inargs_buf, void **outargs_buf)
{
    (void)binding;
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    cl->outargs_res = outargs_buf;
    cl->opset = opset;
    cl->index = index;
    cl->callname = callname;
    cl->pkthdr = pkthdr;
    cl->inargs_size = (orv_uint32_t)*msize;
    cl->inargs_buf = inargs_buf;
    cl->sub_state = ORV_RPC_NATIVE_CL_STEP_AUTHN;
    cl->read_claim.entry = nullptr;
    cl->reader_thread = 0;
    cl->self_delivered = false;
    std::atomic_ref<orv_uint8_t>(cl->reading_reply).store(0);
    return orv_rpc_native_cl_req_engine(request);
}

/* ---- the engine ------------------------------------------------------------------ */

orv_status_t orv_rpc_native_cl_req_engine(orv_rpc_request_t *request)
{
    orv_rpc_native_request_t *nreq = nreq_of(request);
    orv_rpc_native_cl_request_t *cl = &nreq->request.cl;
    orv_rpc_binding_t *binding = request->binding;
    const bool entered_at_authn = cl->sub_state == ORV_RPC_NATIVE_CL_STEP_AUTHN;
    bool resumed_async = is_async(request) && !entered_at_authn;
    /* The send went on to read the reply (still counted as a waiter). */
    bool read_done = false;
    orv_status_t rc = ORV_OK;

    for (;;) {
        switch (cl->sub_state) {
        case ORV_RPC_NATIVE_CL_STEP_AUTHN:
            resumed_async = false;
            cl->sub_state = ORV_RPC_NATIVE_CL_STEP_SEND;
            if (request->authn_p != nullptr) {
                /* A 55 comes back through orv_rpc_native_cl_get_authn_engine_cb
                 * (asynchronous requests only). */
                orv_rpc_unlock();
                if (is_async(request))
                    request->rpc_cb = orv_rpc_native_cl_get_authn_engine_cb;
                rc = orv_rpc_sec_cl_get_context_and_authn(request);
                orv_rpc_lock();
                if (rc == ORV_E_IN_PROGRESS)
                    return rc;
                if (rc != ORV_OK)
                    cl->sub_state = ORV_RPC_NATIVE_CL_STEP_COMPLETE;
            }
            break;

        case ORV_RPC_NATIVE_CL_STEP_SEND: {
            cl->sub_state = ORV_RPC_NATIVE_CL_STEP_COMPLETE;
            rc = orv_rpc_sec_cl_pack_payload((orv_sec_authn_t *)request->authn_p, nreq, &cl->pkthdr->req,
                                             cl->inargs_size, cl->inargs_buf, &cl->payload_len, &cl->payload_buf);
            if (rc != ORV_OK)
                break;
            if (orv_rpc_shutdown_flag) {
                orv_rpc_native_cl_stub_cleanup(nreq);
                rc = kRpcQuickShutdown;
                break;
            }
            orv_rpc_native_cl_binding_t *clb = cl_binding_of(binding);
            /* A connection that is gone ends the call as a lost one
             * instead of writing into a closed socket. */
            if (clb == nullptr || clb->conn.cleaned || clb->conn.data_sock == -1 || binding->deactivated) {
                rc = kRpcConnLost;
                break;
            }
            orv_sock_iovec_t iov[2];
            iov[0].iov_base = cl->pkthdr;
            iov[0].iov_len = ORV_RPC_NATIVE_HDR_SIZE;
            orv_uint32_t n = 1;
            if (cl->payload_len != 0) {
                iov[1].iov_base = cl->payload_buf;
                iov[1].iov_len = cl->payload_len;
                n = 2;
            }
            /* A synchronous caller writes with the RPC lock dropped. It
             * counts as a waiter from here, so that a connection failing
             * meanwhile wakes it, and its buffers count as in a send. */
            const bool sync = !is_async(request);
            if (sync) {
                cl->nwaiters++;
                cl->flags |= kSendPending;
            }
            /* The claim is this request's own state, written by the send
             * without the RPC lock: only this caller reads it. */
            const bool reads = sync && wants_reply_read(request);
            if (reads) {
                clb->conn.read_may_park = true;
                clb->conn.park_gen = clb->conn.send_gen;
                /* Noted here, under the lock, for a read that may start
                 * before the lock is taken again. */
                cl->reader_thread = orv_sys_thread_self_id();
            }
            orv_bool_t unlocked = ORV_FALSE;
            rc = orv_rpc_native_send_core(sync ? binding : nullptr, &clb->conn, nullptr, binding->id_num, nullptr,
                                          iov, n, orv_rpc_native_cl_send_cbfunc, cl->pkthdr, request,
                                          reads ? &cl->read_claim : nullptr, reads ? &unlocked : nullptr);
            if (unlocked) {
                /* Written whole under the claim and the lock not taken
                 * back: the read takes it and finishes the send (the
                 * caller still counts as a waiter, its buffers as sent). */
                orv_sock_read_claim_t claim = cl->read_claim;
                cl->read_claim.entry = nullptr;
                orv_rpc_native_cl_read_claimed_after_send(request, &claim, kInlineReadWaitUs);
                read_done = true;
                cl->sub_state = ORV_RPC_NATIVE_CL_STEP_WAIT;
                rc = ORV_OK;
                break;
            }
            if (sync) {
                cl->nwaiters--;
                cl->flags &= ~kSendPending;
            }
            if (rc == ORV_OK) {
                orv_rpc_native_cl_send_cbfunc(iov, n, cl->pkthdr, request, ORV_OK);
            } else if (rc == ORV_E_IN_PROGRESS) {
                cl->flags |= kSendPending;
                request->ref_count++;
            } else {
                if (cl->read_claim.entry != nullptr)
                    (void)orv_sock_sys_read_claimed(&cl->read_claim, 0);
                cl->read_claim.entry = nullptr;
                break;
            }
            rc = ORV_OK;
            if (is_async(request)) {
                if (!resumed_async)
                    return ORV_E_IN_PROGRESS;
                orv_rpc_unlock();
                return ORV_OK;
            }
            cl->sub_state = ORV_RPC_NATIVE_CL_STEP_WAIT;
            break;
        }

        case ORV_RPC_NATIVE_CL_STEP_WAIT:
            if (!read_done)
                cl->nwaiters++;
            rc = orv_rpc_native_cl_wait(request);
            if (rc == ORV_E_INTERRUPTED) {
                orv_rpc_native_request_free_outargs_buf(nreq);
                if (request->state == ORV_RPC_CL_REQUEST_REQUEST) {
                    orv_status_t trc = cancel_timeout(request);
                    if (trc == ORV_OK)
                        request->state = ORV_RPC_CL_REQUEST_INTERRUPTED;
                    else
                        orv_log(ORV_LOG_NOTICE, 0, "orv_rpc_native_cl_req_engine: timeout cancel failed, ~E ~F\n",
                                trc);
                    return ORV_E_INTERRUPTED;
                }
                cl->sub_state = ORV_RPC_NATIVE_CL_STEP_INTERRUPTED;
                break;
            }
            cl->sub_state = request->state == ORV_RPC_CL_REQUEST_TIMEDOUT ? ORV_RPC_NATIVE_CL_STEP_TIMEDOUT
                                                                          : ORV_RPC_NATIVE_CL_STEP_FINISH_SYNC;
            break;

        case ORV_RPC_NATIVE_CL_STEP_FINISH_SYNC:
            if (cl->remote_rc == ORV_OK && nreq->outargs_buf == nullptr) {
                /* Woken by a cancel with no reply. */
                cl->remote_rc = kRequestRpcCancelled;
            } else if (cl->remote_rc == ORV_OK) {
                orv_uint32_t payload_len = nreq->outargs_size - (orv_uint32_t)ORV_RPC_NATIVE_HDR_SIZE;
                orv_uint32_t data_len = 0;
                void *data = nullptr;
                rc = orv_rpc_sec_unpack_payload_core((orv_sec_authn_t *)request->authn_p, ORV_FALSE,
                                                     &nreq->outargs_size, &nreq->outargs_buf,
                                                     ORV_RPC_NATIVE_HDR_SIZE, (char *)nreq->outargs_buf + payload_len,
                                                     payload_len, nreq->outargs_buf, &data_len, &data);
                if (rc != ORV_OK) {
                    cl->sub_state = ORV_RPC_NATIVE_CL_STEP_COMPLETE;
                    break;
                }
                if (cl->outargs_res != nullptr)
                    *cl->outargs_res = data;
            } else if (cl->remote_rc == kRpcClosedAtReply) {
                orv_log(ORV_LOG_ERR, 0, "rpc: sync received invalid status ~E at ~F\n", cl->remote_rc);
                rc = kRpcClosedAtReply;
                cl->sub_state = ORV_RPC_NATIVE_CL_STEP_COMPLETE;
                break;
            }
            return ORV_OK;

        case ORV_RPC_NATIVE_CL_STEP_TIMEDOUT:
            orv_rpc_rts_request_log(request, orv_rpc_shutdown_flag ? "request timed out (power fail set)"
                                                                   : "request timed out");
            orv_rpc_native_request_free_outargs_buf(nreq);
            orv_rpc_native_cl_stub_cleanup(nreq);
            stop_request(request, "rpc: Error shutting down request after timeout, ~E\n");
            return orv_rpc_shutdown_flag ? kRpcQuickShutdown : kRpcTimedOut;

        case ORV_RPC_NATIVE_CL_STEP_COMPLETE:
            if (rc == ORV_OK)
                rc = cl->remote_rc;
            if (!resumed_async)
                return orv_rpc_native_cl_req_cleanup(rc, request, cl->pkthdr);
            if (request->state != ORV_RPC_CL_REQUEST_TIMEDOUT) {
                orv_status_t trc = cancel_timeout(request);
                if (trc != ORV_OK)
                    orv_log(ORV_LOG_NOTICE, 0, "orv_rpc_native_cl_req_engine: timeout cancel failed, ~E ~F\n", trc);
            }
            orv_rpc_native_cl_stub_cleanup(nreq);
            request->state = ORV_RPC_CL_REQUEST_IN_CALLBACK;
            cl->flags |= kTakenBits;
            cl->remote_rc = rc;
            call_async_done(binding, request);
            return rc;

        case ORV_RPC_NATIVE_CL_STEP_INTERRUPTED: {
            orv_status_t trc = cancel_timeout(request);
            if (trc != ORV_OK)
                orv_log(ORV_LOG_NOTICE, 0, "rpc: Unable to cancel timeout in request interrupted state ~E\n", trc);
            orv_rpc_native_request_free_outargs_buf(nreq);
            orv_rpc_native_cl_stub_cleanup(nreq);
            stop_request(request, "rpc: Error shutting down request after timeout, ~E\n");
            return ORV_E_INTERRUPTED;
        }

        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_rpc_native_cl_req_engine: invalid request->sub_state %d\n",
                    (int)cl->sub_state);
            orv_panic("orv_rpc_native_cl_req_engine: invalid sub state\n");
        }
        if (rc != ORV_OK && cl->sub_state != ORV_RPC_NATIVE_CL_STEP_COMPLETE &&
            cl->sub_state != ORV_RPC_NATIVE_CL_STEP_INTERRUPTED)
            cl->sub_state = ORV_RPC_NATIVE_CL_STEP_COMPLETE;
    }
}

void orv_rpc_native_cl_get_authn_engine_cb(orv_status_t status, orv_rpc_request_t *request)
{
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    cl->remote_rc = status;
    cl->sub_state = status != ORV_OK ? ORV_RPC_NATIVE_CL_STEP_COMPLETE : ORV_RPC_NATIVE_CL_STEP_SEND;
    orv_rpc_native_cl_req_engine(request);
}

void orv_rpc_native_defer_wakes_begin(void) { defer_depth++; }

void orv_rpc_native_defer_wakes_end_unlock(void)
{
    ORV_ASSERT(defer_depth > 0);
    defer_depth--;
    orv_rpc_request_t *todo[kMaxDeferredWakes];
    orv_uint32_t n = n_deferred;
    for (orv_uint32_t i = 0; i < n; i++)
        todo[i] = deferred[i];
    n_deferred = 0;
    orv_rpc_unlock();
    for (orv_uint32_t i = 0; i < n; i++) {
        orv_mutex_lock(&orv_rpc_blocker);
        todo[i]->flag = true;
        std::atomic_ref<orv_uint32_t>(todo[i]->wake_pending).fetch_sub(1);
        orv_cond_signal(&todo[i]->request_cond);
        orv_mutex_unlock(&orv_rpc_blocker);
    }
}

orv_status_t orv_rpc_native_cl_wait(orv_rpc_request_t *request)
{
    /* A caller that claimed its connection's read event reads the reply
     * itself when it comes soon (wants_reply_read), and keeps the RPC
     * lock from that read's delivery on; the wake-up it may also have
     * been given is consumed below. */
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    orv_sock_read_claim_t claim = cl->read_claim;
    cl->read_claim.entry = nullptr;
    if (claim.entry != nullptr) {
        cl->reader_thread = orv_sys_thread_self_id();
        orv_rpc_native_cl_read_claimed(request, &claim, kInlineReadWaitUs);
    }
    if (!cl->self_delivered) {
        orv_rpc_unlock();
        orv_mutex_lock(&orv_rpc_blocker);
        while (!request->flag || std::atomic_ref<orv_uint32_t>(request->wake_pending).load() != 0)
            orv_cond_wait(&request->request_cond, &orv_rpc_blocker);
        orv_mutex_unlock(&orv_rpc_blocker);
        orv_rpc_lock();
    }
    cl->self_delivered = false;
    cl->reader_thread = 0;
    return ORV_OK;
}

orv_status_t orv_rpc_native_cl_req_cleanup(orv_status_t status, orv_rpc_request_t *request,
                                           orv_rpc_native_pkthdr_buf_t *pkthdr)
{
    (void)pkthdr;
    orv_rpc_native_request_t *nreq = nreq_of(request);
    if (status == ORV_OK)
        status = nreq->request.cl.remote_rc;
    orv_rpc_native_request_free_outargs_buf(nreq);
    orv_rpc_native_cl_stub_cleanup(nreq);
    cancel_timeout(request);
    orv_status_t rc = orv_rpc_rts_request_stop(request);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "rpc: request stop failed, ~E, ~F \n", rc);
    return status;
}

/* ---- events ---------------------------------------------------------------------- */

void orv_rpc_native_cl_sync_send_done(orv_rpc_request_t *request)
{
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    cl->flags &= ~kSendPending;
    orv_rpc_native_cl_send_cbfunc(nullptr, 0, cl->pkthdr, request, ORV_OK);
}

void orv_rpc_native_cl_send_cbfunc(orv_sock_iovec_t *iov, orv_uint32_t nelem, void *cbarg1, void *cbarg2,
                                   orv_status_t rc)
{
    (void)iov;
    (void)nelem;
    (void)cbarg1;
    (void)rc; /* a connection failure ends the call through the error path */
    auto *request = (orv_rpc_request_t *)cbarg2;
    orv_rpc_native_request_t *nreq = nreq_of(request);
    const bool held = (nreq->request.cl.flags & kSendPending) != 0;
    nreq->request.cl.flags &= ~kSendPending;
    orv_rpc_native_cl_stub_cleanup(nreq);
    switch (request->state) {
    case ORV_RPC_CL_REQUEST_TIMEDOUT:
        orv_rpc_cancel_from_timeout(request->binding, request->sequence_number);
        break;
    case ORV_RPC_CL_REQUEST_INTERRUPTED:
        if (orv_rpc_rts_request_stop(request) != ORV_OK)
            orv_log(ORV_LOG_WARNING, 0, "orv_rpc_native_cl_send_cbfunc: unable to stop request\n");
        break;
    case ORV_RPC_CL_REQUEST_REQUEST:
        request->state = ORV_RPC_CL_REQUEST_SENT;
        break;
    default:
        /* Already answered, cancelled or completed meanwhile. */
        break;
    }
    if (held)
        orv_rpc_rts_request_release_ref(request);
}

void orv_rpc_native_reply_received(orv_rpc_binding_t *binding, orv_rpc_native_replhdr_otw_t *replhdr, void *body,
                                   orv_uint32_t body_len)
{
    if (orv_rpc_native_debug_level & ORV_RPC_NATIVE_DEBUG_REPLIES)
        orv_log(ORV_LOG_INFO, 0, "Reply received\n");
    orv_rpc_native_replhdr_t hdr;
    orv_rpc_native_unmarshal_replhdr(replhdr, &hdr);
    orv_rpc_request_t *request = nullptr;
    orv_rpc_sequence_number_t ref = hdr.rpc_ref_nonce;
    if (orv_rpc_rts_request_hash_get_request(binding, &ref, &request) != ORV_OK) {
        data_debug("rpc: got resp for cancelled rpc\n");
        drop_reply_block(body, body_len);
        return;
    }
    orv_rpc_native_request_t *nreq = nreq_of(request);
    orv_rpc_native_cl_request_t *cl = &nreq->request.cl;
    switch (request->state) {
    case ORV_RPC_CL_REQUEST_CANCELLED:
    case ORV_RPC_CL_REQUEST_TIMEDOUT:
    case ORV_RPC_CL_REQUEST_COMPLETED:
        drop_reply_block(body, body_len);
        return;
    case ORV_RPC_CL_REQUEST_NULL:
        orv_log(ORV_LOG_INFO, ORV_LOG_PRINT, "orv_rpc: native reply rcvd, invalid request state: %d\n",
                (int)request->state);
        drop_reply_block(body, body_len);
        return;
    default:
        /* REQUEST too: the reply may overtake the send's completion. */
        break;
    }
    /* 2304 for a bad version; a 2035 is told to the program's hook first,
     * which may have cancelled the call. */
    const orv_status_t status = orv_rpc_native_check_reply_version(&hdr, request);
    if (request->state == ORV_RPC_CL_REQUEST_CANCELLED) {
        data_debug("orv_rpc: got resp for cancelled, but not completed, rpc\n");
        drop_reply_block(body, body_len);
        return;
    }
    if (orv_rpc_sec_unmarshal_rpc_replhdr(replhdr, request->authn_p) != ORV_OK) {
        drop_reply_block(body, body_len);
        return;
    }
    if (cl->flags & (ORV_RPC_NATIVE_CLREQ_TAKEN | ORV_RPC_NATIVE_CLREQ_REPLIED)) {
        drop_reply_block(body, body_len);
        return;
    }
    cl->flags |= ORV_RPC_NATIVE_CLREQ_REPLIED;
    request->state = ORV_RPC_CL_REQUEST_IN_CALLBACK;
    cl->remote_rc = status;
    nreq->outargs_buf = body;
    nreq->outargs_size = body_len + (orv_uint32_t)ORV_RPC_NATIVE_HDR_SIZE;
    cl->replhdr = *replhdr;
    orv_thread_ctxid_set(request->ctxid);
    if (is_async(request)) {
        call_async_done(binding, request);
        orv_rpc_lock();
    } else {
        wake_waiter_after_unlock(request);
    }
}

orv_status_t orv_rpc_native_cancel_core(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t req_h,
                                        orv_bool_t from_timeout)
{
    orv_rpc_request_t *request = nullptr;
    orv_status_t rc = orv_rpc_rts_request_hash_get_request(binding, &req_h, &request);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc_native_cancel_core:  failed to find req in hash table! rc = ~E\n", rc);
        return rc;
    }
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    if (request->state == ORV_RPC_CL_REQUEST_CANCELLED || request->state == ORV_RPC_CL_REQUEST_IN_CALLBACK) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc_native_cancel_core: error, bad cancel, req = 0x%x, state = 0x%x\n",
                (unsigned)request->sequence_number, (unsigned)request->state);
        return kRequestRpcCantCancel;
    }
    if (!is_async(request)) {
        if (!from_timeout && (cl->flags & (ORV_RPC_NATIVE_CLREQ_REPLIED | kTakenBits)) == 0) {
            /* The caller's cancel ends the call; a late reply is dropped. */
            cl->flags |= kTakenBits;
            cl->remote_rc = kRequestRpcCancelled;
        }
        wake_waiter(request);
        return ORV_OK;
    }
    if (from_timeout && request->state != ORV_RPC_CL_REQUEST_TIMEDOUT) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc_native_cancel_core: error - ~F ~S\n", 0);
        return kRequestRpcCantCancel;
    }
    if (!from_timeout && request->state == ORV_RPC_CL_REQUEST_TIMEDOUT)
        return kRequestRpcCancelled;
    if (from_timeout) {
        cl->remote_rc = kRpcTimedOut;
    } else {
        cancel_timeout(request);
        request->state = ORV_RPC_CL_REQUEST_CANCELLED;
        cl->remote_rc = kRequestRpcCancelled;
    }
    /* Neither a reply nor a wake-up may complete it a second time. */
    cl->flags |= kTakenBits;
    rc = orv_sock_sys_alt_dispatch_full(nullptr, cancel_dispatch_function, binding, request, 0);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc_native_cancel_core: alt dispatch failed, rc = ~E\n", rc);
    return rc;
}

orv_status_t orv_rpc_native_cancel(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t req_h)
{
    orv_rpc_lock();
    orv_status_t rc = orv_rpc_native_cancel_core(binding, req_h, ORV_FALSE);
    orv_rpc_unlock();
    return rc;
}

orv_status_t orv_rpc_native_cancel_from_timeout(orv_rpc_binding_t *binding, orv_rpc_sequence_number_t req_h)
{
    return orv_rpc_native_cancel_core(binding, req_h, ORV_TRUE);
}

orv_status_t orv_rpc_native_clwake(orv_rpc_request_t *request, orv_rpc_binding_t *binding, orv_status_t rpc_error)
{
    orv_rpc_native_request_t *nreq = nreq_of(request);
    if (nreq == nullptr) {
        data_debug("orv_rpc: sock err walkfunc: native req null\n");
        return ORV_OK;
    }
    orv_rpc_native_cl_request_t *cl = &nreq->request.cl;
    cl->remote_rc = rpc_error;
    if (cl->nwaiters != 0) {
        cancel_timeout(request);
        data_debug("orv_rpc: sock err walkfunc: waking a sync request\n");
        ORV_ASSERT(request->magic_number == ORV_RPC_REQUEST_MAGIC_LIVE);
        wake_waiter(request);
    } else if (request->type == 2) {
        cancel_timeout(request);
        if (request->state == ORV_RPC_CL_REQUEST_SENT) {
            data_debug("orv_rpc: sock err walkfunc: invoking an async callback\n");
            orv_rpc_native_cl_stub_cleanup(nreq);
            request->state = ORV_RPC_CL_REQUEST_IN_CALLBACK;
            call_async_done(binding, request);
            orv_rpc_lock();
        } else {
            data_debug("orv_rpc: socket closure before request was sent\n");
            request->state = ORV_RPC_CL_REQUEST_TIMEDOUT;
        }
    } else {
        data_debug("orv_rpc: sock err walkfunc: taking no action\n");
    }
    return ORV_OK;
}

void orv_rpc_native_cl_set_reply_max(orv_rpc_request_t *request, orv_uint32_t res_max)
{
    orv_uint64_t bound = (orv_uint64_t)res_max + ORV_RPC_NATIVE_MAX_SIZE_SLACK;
    request->reply_max = bound > 0xFFFFFFFFu ? 0 : (orv_uint32_t)bound;
}

orv_uint32_t orv_rpc_native_cl_reply_bound(orv_rpc_binding_t *binding, const orv_rpc_sequence_number_t *ref_nonce)
{
    /* The call's bound tightens the transport's, never widens it. */
    orv_uint32_t bound = orv_rpc_native_max_reply_payload;
    orv_rpc_request_t *req = nullptr;
    if (orv_rpc_rts_request_hash_get_request(binding, ref_nonce, &req) != ORV_OK || req == nullptr ||
        req->location != ORV_RPC_CLIENT)
        return bound;
    orv_uint32_t own = req->reply_max;
    return own != 0 && own < bound ? own : bound;
}

void orv_rpc_native_wakeup_cl_waiter(orv_rpc_binding_t *binding, const orv_rpc_sequence_number_t *nonce,
                                     orv_status_t status)
{
    orv_rpc_request_t *req = nullptr;
    if (orv_rpc_rts_request_hash_get_request(binding, nonce, &req) != ORV_OK || req == nullptr)
        return;
    orv_rpc_native_request_t *n = nreq_of(req);
    if (n == nullptr || req->location != ORV_RPC_CLIENT ||
        (n->request.cl.flags & (ORV_RPC_NATIVE_CLREQ_REPLIED | ORV_RPC_NATIVE_CLREQ_WOKEN)) != 0)
        return;
    n->request.cl.flags |= kTakenBits;
    orv_status_t rc = orv_rpc_native_clwake(req, binding, status);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: Unable to execute orv_rpc_native_clwake for req x0%x: ~E\n",
                (unsigned)req->sequence_number, rc);
}

void orv_rpc_native_wakeup_cl_waiters(orv_rpc_binding_t *binding)
{
    if (binding->deactivated)
        return;
    binding->deactivated = 1;
    /* One request at a time, the walk started afresh each time: a
     * completion may change the table. */
    for (;;) {
        orv_rpc_request_t *found = nullptr;
        orv_hash_walk_table(
            binding->request_hash,
            [](void *item, void *rock) -> orv_status_t {
                auto *r = (orv_rpc_request_t *)item;
                auto *n = (orv_rpc_native_request_t *)r->sys_specific;
                constexpr orv_uint32_t done =
                    ORV_RPC_NATIVE_CLREQ_REPLIED | ORV_RPC_NATIVE_CLREQ_WOKEN | kLostWhileRead;
                if (n == nullptr || r->location != ORV_RPC_CLIENT || (n->request.cl.flags & done) != 0)
                    return ORV_OK;
                /* Its caller is reading its reply, which may be whole
                 * already (a server that answered and closed at once):
                 * the read ends the call. */
                if (std::atomic_ref<orv_uint8_t>(n->request.cl.reading_reply).load() != 0) {
                    n->request.cl.flags |= kLostWhileRead;
                    return ORV_OK;
                }
                *(orv_rpc_request_t **)rock = r;
                return 29;
            },
            &found, 0);
        if (found == nullptr)
            return;
        nreq_of(found)->request.cl.flags |= kTakenBits;
        orv_status_t rc = orv_rpc_native_clwake(found, binding, kRpcConnLost);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "orv_rpc: Unable to execute orv_rpc_native_clwake for req x0%x: ~E\n",
                    (unsigned)found->sequence_number, rc);
    }
}

void orv_rpc_native_cl_reply_read_end(orv_rpc_binding_t *binding, orv_rpc_request_t *request)
{
    orv_rpc_native_cl_request_t *cl = &nreq_of(request)->request.cl;
    std::atomic_ref<orv_uint8_t>(cl->reading_reply).store(0);
    if ((cl->flags & kLostWhileRead) == 0)
        return;
    cl->flags &= ~kLostWhileRead;
    orv_rpc_native_wakeup_cl_waiter(binding, &request->sequence_number, kRpcConnLost);
}

/* ---- polls ------------------------------------------------------------------------ */

orv_status_t orv_rpc_native_poll_req(orv_rpc_request_t *request)
{
    static const char fn[] = "orv_rpc_native_poll_req";
    orv_rpc_binding_t *binding = request->binding;
    orv_rpc_native_cl_binding_t *clb = cl_binding_of(binding);
    if (clb == nullptr || clb->conn.cleaned || !orv_rpc_check_active(binding))
        return kRpcConnLost;

    orv_timespec_t now;
    orv_timeout_gettime(&now);
    request->tw_poll_timeout.timeout_time_sec = now.ts_sec + ORV_RPC_POLL_WAIT_SECS;
    orv_timer_wheel_insert(orv_rpc_poll_timeout_timer_wheel, &request->tw_poll_timeout);
    request->poll_count++;
    request->ref_count++;
    request->poll_timeout_set = true;
    request->timeout_state = ORV_RPC_TIMEOUT_POLL_SEND;

    orv_rpc_native_pkthdr_buf_t *hdr = nullptr;
    orv_status_t rc = orv_rpc_native_marshal_pkthdr(request->sequence_number, 0, ORV_RPC_MSG_POLL, 0, ORV_RPC_VERSION,
                                                    0, request->opset_code, request->fn_code, nullptr, &hdr);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "%s: unable to marshall poll pkthdr ~E\n", fn, rc);
        unpoll(request, fn);
        return rc;
    }
    request->poll_num_pending++;
    orv_sock_iovec_t iov;
    iov.iov_base = hdr;
    iov.iov_len = ORV_RPC_NATIVE_HDR_SIZE;
    rc = orv_rpc_native_send(&clb->conn, nullptr, binding->id_num, nullptr, &iov, 1, poll_send_cb, hdr, request);
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    if (rc == ORV_OK) {
        poll_send_cb(&iov, 1, hdr, request, ORV_OK);
        return ORV_OK;
    }
    request->poll_num_pending--;
    orv_log(ORV_LOG_ERR, 0, "%s: unable to send poll pkt ~E\n", fn, rc);
    unpoll(request, fn);
    orv_rpc_native_free_pkthdr(hdr);
    return rc;
}
