/*
 * Runtime of the generated RPC stubs: the client call on the native
 * transport, its asynchronous completion, the server dispatch into a
 * generated entry, its reply, and the registration of an operation set on
 * a binding. Every function here is driven by a procedure's or a set's
 * descriptor; the generated functions only pass theirs and type the
 * records.
 *
 * Invariants: see the header. In addition, every received record is
 * decoded through the codec's bounded receive path, and the server's
 * argument record is freed exactly once, by the send-reply function or by
 * the dispatch that failed to decode it.
 */
#include "rpc/api/orv_rpc_gen_stub.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_trace_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_sec_hooks.h"

namespace {

constexpr orv_status_t RPC_E_BINDING_NOT_ACTIVE = 2019;
constexpr orv_status_t RPC_E_OPSET_ALREADY_REGISTERED = 2029;
constexpr orv_status_t RPC_E_CONN_CLOSED_AT_REPLY = 2305;
constexpr orv_uint8_t REPLY_VERSION = 1;

/* Trace points of the stubs. */
enum : orv_uint32_t {
    TRACE_CL_COMPLETION = 3,
    TRACE_SVR_DISPATCH = 4,
    TRACE_SVR_REPLY = 5,
};

void trace_call(const orv_rpc_gen_op_t *op, orv_uint32_t point, orv_rpc_sequence_number_t seqno,
                const orv_net_addr_t *peer, const orv_net_addr_t *self)
{
    if (orv_trace_module_is_on(orv_rpc_tmc, ORV_RPC_TRACE_FLAG_CALLS))
        orv_rpc_trace_core_a_function(op->opset, op->fn, point, 1, seqno, peer, self);
}

/* Wire size of a record to be sent. */
orv_status_t wire_size(const orv_codec_desc_t *desc, const void *rec, orv_uint64_t *size)
{
    if (desc->otw_size != 0) {
        *size = desc->otw_size;
        return ORV_OK;
    }
    size_t n = 0;
    orv_status_t rc = desc->get_size(rec, &n);
    *size = n;
    return rc;
}

/* Wire size of the parts of one direction, back to back. */
orv_status_t parts_size(const orv_codec_desc_t *const *descs, orv_uint32_t n, const void *const *recs,
                        orv_uint64_t *size)
{
    *size = 0;
    for (orv_uint32_t i = 0; i < n; i++) {
        orv_uint64_t one = 0;
        orv_status_t rc = wire_size(descs[i], recs[i], &one);
        if (rc != ORV_OK) {
            *size = 0;
            return rc;
        }
        *size += one;
    }
    return ORV_OK;
}

/* Encodes the parts back to back into a buffer of exactly their size; the
 * rest of a longer request area stays zero. */
orv_status_t encode_parts(const orv_codec_desc_t *const *descs, orv_uint32_t n, const void *const *recs, void *buf,
                          orv_uint64_t size)
{
    auto *p = (orv_otw_t *)buf;
    orv_uint64_t at = 0;
    if (buf != nullptr)
        memset(buf, 0, size);
    for (orv_uint32_t i = 0; i < n; i++) {
        size_t written = 0;
        orv_status_t rc = orv_codec_encode_into(descs[i], recs[i], p + at, size - at, &written);
        if (rc != ORV_OK)
            return rc;
        at += written;
    }
    return ORV_OK;
}

/* Decodes the parts from [data, data + len), each where the previous one
 * ended; on failure the blocks decoded so far are freed and every part's
 * record is left zero (the failed one by the codec), so none still points
 * into a freed block for its caller to free again. */
orv_status_t decode_parts(const orv_codec_desc_t *const *descs, orv_uint32_t n, const void *data, size_t len,
                          void *const *recs, orv_rpc_gen_block_t *blocks)
{
    static const orv_otw_t none[1] = {0};
    const auto *p = data != nullptr ? (const orv_otw_t *)data : none;
    if (data == nullptr)
        len = 0; /* nothing arrived: only records without wire bytes decode */
    const orv_otw_t *end = p + len;
    for (orv_uint32_t i = 0; i < n; i++) {
        size_t read = 0;
        blocks[i].pool = orv_codec_pool(descs[i]);
        orv_status_t rc = orv_codec_decode(descs[i], p, end, recs[i], &blocks[i].data, &blocks[i].size, &read);
        if (rc != ORV_OK) {
            for (orv_uint32_t j = 0; j < i; j++) {
                orv_rpc_gen_block_free(&blocks[j]);
                memset(recs[j], 0, descs[j]->mem_size);
            }
            return rc;
        }
        p += read;
    }
    return ORV_OK;
}

orv_rpc_gen_block_t *svr_blocks(const orv_rpc_gen_op_t *op, void *rec)
{
    return (orv_rpc_gen_block_t *)((char *)rec + op->svr_block_offset);
}

/* Pointers to the parts of one direction inside the server argument record. */
void svr_parts(void *rec, const size_t *offsets, orv_uint32_t n, void **out)
{
    for (orv_uint32_t i = 0; i < n; i++)
        out[i] = (char *)rec + offsets[i];
}

}  // namespace

void orv_rpc_gen_block_free(orv_rpc_gen_block_t *block)
{
    if (block->data != nullptr)
        orv_free(block->data, block->size,
                 block->pool != ORV_MEM_POOL_ID__NOT_VALID ? block->pool : ORV_MEM_POOL_ID__ORV_MAIN);
    block->data = nullptr;
    block->size = 0;
}

/* ---- client ---- */

const void *orv_rpc_gen_cl_call_table(const orv_rpc_gen_opset_t *set, orv_rpc_binding_t *binding,
                                      const char *stub_name)
{
    /* The first look of a stub core is made without the RPC lock, while a
     * registration may change the slot under it: one whole word either
     * way (the stub looks again under the lock where it matters). */
    const void *table = __atomic_load_n(&binding->call_table[set->code], __ATOMIC_RELAXED);
    if (table == nullptr)
        orv_log(ORV_LOG_ERR, set->log_flags, "orv_rpc: %s: rpc opset %s not registered\n", stub_name, set->name);
    return table;
}

const void *orv_rpc_gen_cl_call_table_locked(const orv_rpc_gen_opset_t *set, orv_rpc_binding_t *binding,
                                             orv_rpc_request_t *request, const char *stub_name)
{
    orv_rpc_lock_assert_held();
    const void *table = orv_rpc_gen_cl_call_table(set, binding, stub_name);
    if (table == nullptr) {
        /* As a failed measurement does: nothing was prepared to release. */
        orv_rpc_native_request_t *nreq = (orv_rpc_native_request_t *)request->sys_specific;
        nreq->inargs_buf = nullptr;
        nreq->outargs_buf = nullptr;
        (void)orv_rpc_native_cl_req_cleanup(ORV_RPC_E_OPSET_NOT_REGISTERED, request, nullptr);
    }
    return table;
}

orv_rpc_gen_begun_t orv_rpc_gen_cl_begin(orv_rpc_binding_t *binding, const orv_timespec_t *timeout,
                                         orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply,
                                         orv_uint32_t request_flags, const orv_identity_t *target_id,
                                         orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                         orv_rpc_retry_token_t *retry_token, orv_rpc_gen_callback_t callback_func,
                                         void *callback_arg1, void *callback_arg2,
                                         orv_rpc_sequence_number_t *request_handle)
{
    orv_rpc_gen_begun_t begun = {ORV_OK, nullptr};
    begun.rc = orv_rpc_generic_gen_cl_stub_setup(binding, timeout, poll_secs, poll_max_noreply, request_flags,
                                                 target_id, creds, sec_flags, retry_token, callback_func,
                                                 callback_arg1, callback_arg2, callback_func != nullptr,
                                                 &begun.request);
    if (begun.rc == ORV_OK && request_handle != nullptr)
        *request_handle = begun.request->sequence_number;
    return begun;
}

orv_status_t orv_rpc_gen_clnative_one(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding,
                                      orv_rpc_request_t *request, const void *in, void *out)
{
    const void *ins[] = {in};
    void *outs[] = {out};
    return orv_rpc_gen_clnative(op, binding, request, op->nins != 0 ? ins : nullptr, op->nouts != 0 ? outs : nullptr);
}

orv_status_t orv_rpc_gen_clnative(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding,
                                  orv_rpc_request_t *request, const void *const *ins, void *const *outs)
{
    orv_rpc_native_request_t *nreq = (orv_rpc_native_request_t *)request->sys_specific;
    orv_rpc_native_pkthdr_buf_t *pkthdr = nullptr;
    void *buf = nullptr;
    orv_uint64_t msize = 0;
    orv_status_t rc = parts_size(op->ins, op->nins, ins, &msize);
    if (rc != ORV_OK) {
        nreq->inargs_buf = nullptr;
        nreq->outargs_buf = nullptr;
        return orv_rpc_native_cl_req_cleanup(rc, request, pkthdr);
    }
    if (op->area > msize)
        msize = op->area;
    rc = orv_rpc_native_cl_stub_setup(request, &msize, op->hdr_version, op->opset, op->fn, op->async_done, &pkthdr,
                                      &buf);
    orv_rpc_native_cl_set_reply_max(request, op->res_max);
    if (rc == ORV_OK && buf != nullptr)
        rc = encode_parts(op->ins, op->nins, ins, buf, msize);
    if (rc != ORV_OK)
        return orv_rpc_native_cl_req_cleanup(rc, request, pkthdr);

    void *result = nullptr;
    rc = orv_rpc_native_cl_stub_body(binding, request, op->opset, op->fn, op->call_name, pkthdr, &msize, buf,
                                     &result);
    if (rc != ORV_OK)
        return rc;
    if (nreq->request.cl.remote_rc == ORV_OK) {
        /* The result lies between the located data and the header copy at
         * the end of the reply block: a reply shorter than the result it
         * should hold is refused, not read past. */
        const char *end = (const char *)nreq->outargs_buf + nreq->outargs_size - ORV_RPC_NATIVE_HDR_SIZE;
        size_t len = result != nullptr && (const char *)result <= end ? (size_t)(end - (const char *)result) : 0;
        orv_rpc_gen_block_t blocks[ORV_RPC_GEN_MAX_PARTS];
        rc = decode_parts(op->outs, op->nouts, result, len, outs, blocks);
    }
    return orv_rpc_native_cl_req_cleanup(rc, request, pkthdr);
}

void orv_rpc_gen_async_done(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding, orv_rpc_request_t *request,
                            void *const *outs, orv_rpc_gen_done_t *done)
{
    memset(done, 0, sizeof(*done));
    orv_rpc_native_request_t *nreq = (orv_rpc_native_request_t *)request->sys_specific;
    orv_status_t remote_rc = nreq->request.cl.remote_rc;
    if (remote_rc == ORV_RPC_E_TIMEOUT && orv_rpc_timed_out_normal_verbosity)
        orv_rpc_rts_request_log(request, "request timed out");
    request->sys_specific = nullptr;

    orv_status_t status;
    if (orv_rpc_shutdown_flag) {
        if (orv_rpc_timed_out_normal_verbosity)
            orv_log(ORV_LOG_WARNING, 0, "orv_rpc: native async callback %s at power fail time\n", op->call_name);
        status = ORV_RPC_E_QUICK_SHUTDOWN;
    } else if (remote_rc == ORV_OK) {
        orv_uint32_t data_len = 0;
        void *data = nullptr;
        auto *replhdr = (orv_rpc_native_replhdr_otw_t *)((char *)nreq->outargs_buf + nreq->outargs_size -
                                                          ORV_RPC_NATIVE_HDR_SIZE);
        status = nreq->outargs_buf == nullptr || nreq->outargs_size < ORV_RPC_NATIVE_HDR_SIZE
                     ? ORV_RPC_E_PACKET_TOO_SMALL
                     : orv_rpc_sec_cl_unpack_payload((orv_sec_authn_t *)request->authn_p, nreq, replhdr,
                                                     nreq->outargs_size, nreq->outargs_buf, &data_len, &data);
        for (orv_uint32_t i = 0; status == ORV_OK && i < op->nouts; i++) {
            if (outs[i] == nullptr) {
                status = ORV_E_NOMEM;
                nreq->request.cl.remote_rc = ORV_E_NOMEM;
            }
        }
        if (status == ORV_OK)
            status = decode_parts(op->outs, op->nouts, data, data_len, outs, done->res_block);
    } else {
        /* 2305 is a server-side status no reply should carry: the caller
         * gets it as the call's status, as a synchronous call does. */
        if (remote_rc == RPC_E_CONN_CLOSED_AT_REPLY)
            orv_log(ORV_LOG_ERR, 0, "rpc: async %s received invalid status ~E\n", op->call_name, remote_rc);
        status = remote_rc;
    }
    orv_rpc_native_request_free_outargs_buf(nreq);

    done->status = status;
    done->callback = (orv_rpc_gen_callback_t)(void *)request->async_info.callback_func;
    done->callback_arg1 = request->async_info.callback_arg1;
    done->callback_arg2 = request->async_info.callback_arg2;
    trace_call(op, TRACE_CL_COMPLETION, request->sequence_number, orv_rpc_cl_binding_peeraddr(binding), nullptr);
    orv_status_t rc = orv_rpc_rts_request_stop(request);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: in %s's async_callback function, request_stop returned ~E\n",
                op->call_name, rc);
    orv_rpc_unlock();
    /* The generated caller calls the completion next. */
    orv_rpc_lock_assert_not_held();
}

void orv_rpc_gen_done_release(orv_rpc_gen_done_t *done)
{
    for (orv_rpc_gen_block_t &block : done->res_block)
        orv_rpc_gen_block_free(&block);
}

/* ---- server ---- */

orv_status_t orv_rpc_gen_svrnative(const orv_rpc_gen_op_t *op, orv_rpc_binding_t *binding,
                                   orv_rpc_request_t *request, orv_rpc_native_pkthdr_t *header, void *body,
                                   orv_rpc_native_svrconn_t *svrconn, void **rec_out)
{
    *rec_out = nullptr;
    if (!orv_rpc_check_active(binding))
        return RPC_E_BINDING_NOT_ACTIVE;
    void *rec = orv_malloc(op->svr_rec_size, op->pool);
    if (rec == nullptr)
        return ORV_E_NOMEM;
    memset(rec, 0, op->svr_rec_size);
    request->svr_args = rec;
    orv_rpc_native_request_t *nreq = (orv_rpc_native_request_t *)request->sys_specific;
    void *ins[ORV_RPC_GEN_MAX_PARTS];
    svr_parts(rec, op->svr_in_offset, op->nins, ins);
    orv_status_t rc = decode_parts(op->ins, op->nins, body, body != nullptr ? nreq->real_inargs_size : 0, ins,
                                   svr_blocks(op, rec));
    if (rc != ORV_OK) {
        orv_free(rec, op->svr_rec_size, op->pool);
        request->svr_args = nullptr;
        return rc;
    }
    request->send_reply_fn = (void *)op->send_reply;
    if (orv_trace_module_is_on(orv_rpc_tmc, ORV_RPC_TRACE_FLAG_CALLS)) {
        orv_net_addr_t bound;
        memset(&bound, 0, sizeof(bound));
        orv_rpc_get_bound_addr(binding, &bound);
        trace_call(op, TRACE_SVR_DISPATCH, request->sequence_number, &nreq->request.svr.peer_addr, &bound);
    }
    *rec_out = rec;
    return ORV_OK;
}

orv_status_t orv_rpc_gen_send_reply(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, orv_status_t return_rc)
{
    return orv_rpc_gen_send_reply_cut(op, request, return_rc, ~(orv_uint64_t)0);
}

orv_status_t orv_rpc_gen_send_reply_cut(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request,
                                        orv_status_t return_rc, orv_uint64_t max_bytes,
                                        orv_rpc_gen_reply_edit_t edit, void *edit_arg)
{
    void *rec = request->svr_args;
    orv_rpc_native_request_t *nreq = (orv_rpc_native_request_t *)request->sys_specific;
    if (orv_rpc_native_check_exist_send_reply(request) != ORV_OK) {
        request->req_flags |= ORV_RPC_REQ_FLAG_NO_REPLY;
        if (op->unbound_reply && op->nins == 0 && op->nouts == 0) {
            /* Nothing to free and nothing to answer. */
            request->svr_args = nullptr;
            if (rec != nullptr)
                orv_free(rec, op->svr_rec_size, op->pool);
            return ORV_OK;
        }
    }
    /* A set that answers after its binding went leaves it to the send path
     * (no connection, one being closed or RPC going down: nothing sent).
     * The others send nothing then either, but the reply is still made:
     * the wrap-up gives it to the server's reply cache before it drops it,
     * so that the caller's retry on a new connection is answered from
     * there instead of running the procedure again. */
    const bool send = (request->req_flags & ORV_RPC_REQ_FLAG_NO_REPLY) == 0 || op->unbound_reply;
    trace_call(op, TRACE_SVR_REPLY, request->sequence_number, &nreq->request.svr.peer_addr, nullptr);
    nreq->outargs_buf = nullptr;
    nreq->outargs_size = 0;
    request->svr_args = nullptr;

    orv_status_t first = ORV_OK;
    { /* the reply, made whether it is sent or only cached */
        const orv_rpc_native_svr_request_t *svr = &nreq->request.svr;
        orv_status_t status = return_rc;
        orv_uint64_t res_size = 0;
        orv_uint32_t payload_len = 0;
        void *data = nullptr;
        if (status == ORV_OK) {
            void *outs[ORV_RPC_GEN_MAX_PARTS];
            if (rec != nullptr)
                svr_parts(rec, op->svr_out_offset, op->nouts, outs);
            status = rec == nullptr ? ORV_E_INVAL : parts_size(op->outs, op->nouts, outs, &res_size);
            orv_uint64_t full_size = res_size;
            if (res_size > max_bytes)
                res_size = max_bytes;
            if (status == ORV_OK)
                status = orv_rpc_native_svr_reply_buf_setup(request->authn_p, nreq, res_size, &payload_len, &data);
            if (status != ORV_OK) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_rpc: svr_reply_buf_setup failed, ~E\n", status);
                first = status;
            } else if (data != nullptr && full_size == res_size && edit == nullptr) {
                status = first = encode_parts(op->outs, op->nouts, outs, data, res_size);
            } else if (data != nullptr) {
                /* An edited or cut reply: encoded whole, then its head copied. */
                void *whole = orv_malloc(full_size, ORV_MEM_POOL_ID__ORV_MAIN);
                status = whole == nullptr ? ORV_E_NOMEM : encode_parts(op->outs, op->nouts, outs, whole, full_size);
                if (status == ORV_OK && edit != nullptr)
                    edit(edit_arg, (orv_otw_t *)whole, full_size);
                if (status == ORV_OK)
                    memcpy(data, whole, res_size);
                if (whole != nullptr)
                    orv_free(whole, full_size, ORV_MEM_POOL_ID__ORV_MAIN);
                first = status;
            }
        }
        if (status != ORV_OK) {
            /* An error reply carries no body: the result buffer would never
             * reach the completion that frees sent bodies. */
            payload_len = 0;
            if (nreq->outargs_buf != nullptr) {
                orv_free(nreq->outargs_buf, nreq->outargs_size, ORV_MEM_POOL_ID__ORV_MAIN);
                nreq->outargs_buf = nullptr;
                nreq->outargs_size = 0;
            }
        }
        /* The request's header as the wrap-up needs it for error replies. */
        orv_rpc_native_pkthdr_t hdr;
        memset(&hdr, 0, sizeof(hdr));
        hdr.rpc_seq_nonce = svr->seqno;
        hdr.rpc_op_id = ORV_RPC_MSG_REQUEST;
        hdr.rpc_version = svr->version != 0 ? svr->version : REPLY_VERSION;
        hdr.opset_code = op->opset;
        hdr.fn_code = op->fn;
        orv_rpc_native_pkthdr_buf_t *replhdr = nullptr;
        orv_status_t rc = orv_rpc_native_marshal_replhdr(svr->seqno, payload_len, ORV_RPC_MSG_REPLY,
                                                         (orv_uint16_t)status, hdr.rpc_version, 0, svr->seqno,
                                                         (const orv_rpc_native_authn_view_t *)request->authn_p,
                                                         &replhdr);
        if (rc != ORV_OK && first == ORV_OK)
            first = rc;
        if (replhdr != nullptr) {
            void *body = nullptr;
            if (status == ORV_OK) {
                orv_uint32_t packed_len = 0;
                status = orv_rpc_sec_svr_pack_payload((orv_sec_authn_t *)request->authn_p, nreq, &replhdr->repl,
                                                      (orv_uint32_t)res_size, data, &packed_len, &body);
            }
            rc = orv_rpc_native_svr_stub_wrapup_core(status, &hdr, request->binding, request,
                                                     send ? svr->svrconn : nullptr, replhdr,
                                                     status == ORV_OK ? body : nullptr, nullptr);
            if (rc == ORV_E_IN_PROGRESS)
                rc = ORV_OK;
            if (rc != ORV_OK && first != ORV_OK)
                orv_log(ORV_LOG_ERR, 0, "orv_rpc: svr_stub_wrapup failed after failure: ~E\n", rc);
            if (first == ORV_OK)
                first = rc;
        }
    }
    if (nreq->outargs_buf != nullptr) {
        orv_free(nreq->outargs_buf, nreq->outargs_size, ORV_MEM_POOL_ID__ORV_MAIN);
        nreq->outargs_buf = nullptr;
    }
    /* The arguments go last: a result may point into them. */
    if (rec != nullptr) {
        for (orv_uint32_t i = 0; i < op->nins; i++)
            orv_rpc_gen_block_free(&svr_blocks(op, rec)[i]);
        orv_free(rec, op->svr_rec_size, op->pool);
    }
    return first;
}

/* ---- registration ---- */

namespace {

orv_status_t under_rpc_lock(orv_status_t (*f)(const orv_rpc_gen_opset_t *, orv_rpc_sys_t *, orv_rpc_binding_t *),
                            const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    orv_rpc_lock();
    orv_status_t rc = f(set, sys, binding);
    orv_rpc_unlock();
    return rc;
}

/* Records the set's deregistration; only the native transport has the
 * tables the sets fill. */
orv_status_t native_only(orv_rpc_deregistration_fun_t dereg, const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                         orv_rpc_binding_t *binding)
{
    binding->deregistration[set->code] = dereg;
    return sys == nullptr || sys->subsystem_id != ORV_RPC_NATIVE_SUBSYSTEM ? ORV_E_NOT_SUPPORTED : ORV_OK;
}

}  // namespace

orv_status_t orv_rpc_gen_cl_register_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                            orv_rpc_binding_t *binding)
{
    if (binding->call_table[set->code] != nullptr)
        return RPC_E_OPSET_ALREADY_REGISTERED;
    __atomic_store_n(&binding->call_table[set->code], (void *)set->call_table, __ATOMIC_RELAXED);
    return ORV_OK;
}

orv_status_t orv_rpc_gen_cl_register_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                            orv_rpc_binding_t *binding)
{
    orv_rpc_lock_assert_held();
    orv_status_t rc = native_only(set->cl_deregistration_locked, set, sys, binding);
    return rc != ORV_OK ? rc : orv_rpc_gen_cl_register_native(set, sys, binding);
}

orv_status_t orv_rpc_gen_cl_register(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return under_rpc_lock(orv_rpc_gen_cl_register_locked, set, sys, binding);
}

orv_status_t orv_rpc_gen_cl_deregister_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                              orv_rpc_binding_t *binding)
{
    if (binding->call_table[set->code] == nullptr)
        return ORV_RPC_E_OPSET_NOT_REGISTERED;
    __atomic_store_n(&binding->call_table[set->code], nullptr, __ATOMIC_RELAXED);
    return ORV_OK;
}

orv_status_t orv_rpc_gen_cl_deregister_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                              orv_rpc_binding_t *binding)
{
    orv_rpc_lock_assert_held();
    orv_status_t rc = orv_rpc_gen_cl_deregister_native(set, sys, binding);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, set->dereg_log_flags, "orv_rpc: %s_deregistration: rpc opset %s not registered\n",
                set->name, set->name);
    return rc;
}

orv_status_t orv_rpc_gen_cl_deregister(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return under_rpc_lock(orv_rpc_gen_cl_deregister_locked, set, sys, binding);
}

orv_status_t orv_rpc_gen_svr_register_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                             orv_rpc_binding_t *binding)
{
    if (binding->call_table[set->code] != nullptr)
        return RPC_E_OPSET_ALREADY_REGISTERED;
    /* The binding's slots are not const, but the transport only reads them. */
    binding->call_table[set->code] = (void *)set->svr_fn_table;
    binding->max_sizes[set->code] = const_cast<orv_uint32_t *>(set->max_sizes);
    binding->opset_size_table[set->code] = set->nslots;
    return ORV_OK;
}

orv_status_t orv_rpc_gen_svr_register_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                             orv_rpc_binding_t *binding)
{
    orv_status_t rc = native_only(set->svr_deregistration_locked, set, sys, binding);
    return rc != ORV_OK ? rc : orv_rpc_gen_svr_register_native(set, sys, binding);
}

orv_status_t orv_rpc_gen_svr_register(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return under_rpc_lock(orv_rpc_gen_svr_register_locked, set, sys, binding);
}

orv_status_t orv_rpc_gen_svr_deregister_native(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                               orv_rpc_binding_t *binding)
{
    if (binding->call_table[set->code] == nullptr)
        return ORV_RPC_E_OPSET_NOT_REGISTERED;
    binding->call_table[set->code] = nullptr;
    binding->max_sizes[set->code] = nullptr;
    return ORV_OK;
}

orv_status_t orv_rpc_gen_svr_deregister_locked(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys,
                                               orv_rpc_binding_t *binding)
{
    orv_status_t rc = native_only(nullptr, set, sys, binding);
    return rc != ORV_OK ? rc : orv_rpc_gen_svr_deregister_native(set, sys, binding);
}

orv_status_t orv_rpc_gen_svr_deregister(const orv_rpc_gen_opset_t *set, orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return under_rpc_lock(orv_rpc_gen_svr_deregister_locked, set, sys, binding);
}
