/*
 * Client calls for tests and benchmarks, made the way a generated client
 * stub makes them (request start, stub set-up, marshal, stub body, and the
 * clean-up of a synchronous call or the completion of an asynchronous
 * one), with the argument bytes as the marshalled data and the reply's
 * payload as the result. Security protocol NONE.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <vector>

#include "common/orv_error.h"
#include "net/orv_net_mem.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "tests/net/orv_sock_test_util.h"

namespace orv_test_call {

/* A synchronous bind of a new client binding to 127.0.0.1:port. */
inline orv_status_t bind_loopback(orv_rpc_sys_t *sys, orv_uint16_t port, orv_rpc_binding_t **out)
{
    orv_net_addr_t a = orv_test_loopback(port);
    orv_rpc_address_t addr = {0, nullptr};
    orv_status_t rc = orv_net_addr_list_append(&addr.data, &a);
    if (rc != ORV_OK)
        return rc;
    orv_rpc_binding_t *b = nullptr;
    rc = orv_rpc_base_bind(sys, &addr, &b);
    if (rc == ORV_OK) {
        rc = orv_rpc_native_cl_bind(sys, &addr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, b);
        if (rc != ORV_OK)
            orv_rpc_release_binding_resources(b);
    }
    orv_net_addr_list_free(addr.data);
    *out = rc == ORV_OK ? b : nullptr;
    return rc;
}

/* Starts a client request and sets it up with the arguments copied in;
 * RPC lock held. On failure the request is gone. */
inline orv_status_t prepare(orv_rpc_binding_t *b, orv_uint32_t type, orv_uint16_t opset, orv_uint16_t fn,
                            const void *args, orv_uint32_t len, orv_rpc_native_async_done_fn_t done,
                            orv_rpc_request_t **req_out, orv_rpc_native_pkthdr_buf_t **hdr_out, void **buf_out)
{
    orv_rpc_request_t *r = nullptr;
    orv_status_t rc =
        orv_rpc_rts_request_start(type, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_REQUEST, b, nullptr, nullptr, &r);
    if (rc != ORV_OK)
        return rc;
    orv_uint64_t msize = len;
    rc = orv_rpc_native_cl_stub_setup(r, &msize, ORV_RPC_VERSION, opset, fn, done, hdr_out, buf_out);
    if (rc != ORV_OK)
        return orv_rpc_native_cl_req_cleanup(rc, r, *hdr_out);
    if (len != 0)
        memcpy(*buf_out, args, len);
    *req_out = r;
    return ORV_OK;
}

/* One synchronous call; the reply's payload goes to result when given. */
inline orv_status_t sync_call(orv_rpc_binding_t *b, orv_uint16_t opset, orv_uint16_t fn, const void *args,
                              orv_uint32_t len, std::vector<orv_uint8_t> *result = nullptr)
{
    orv_rpc_lock();
    orv_rpc_request_t *r = nullptr;
    orv_rpc_native_pkthdr_buf_t *hdr = nullptr;
    void *buf = nullptr;
    orv_status_t rc = prepare(b, 1, opset, fn, args, len, nullptr, &r, &hdr, &buf);
    if (rc != ORV_OK) {
        orv_rpc_unlock();
        return rc;
    }
    void *out = nullptr;
    orv_uint64_t msize = len;
    rc = orv_rpc_native_cl_stub_body(b, r, opset, fn, "test", hdr, &msize, buf, &out);
    if (rc == ORV_OK) {
        orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(r);
        if (result != nullptr && nreq->request.cl.remote_rc == ORV_OK && out != nullptr) {
            orv_uint32_t n = nreq->outargs_size - (orv_uint32_t)ORV_RPC_NATIVE_HDR_SIZE;
            result->assign((const orv_uint8_t *)out, (const orv_uint8_t *)out + n);
        }
        rc = orv_rpc_native_cl_req_cleanup(ORV_OK, r, hdr);
    }
    orv_rpc_unlock();
    return rc;
}

/* What an asynchronous call completes: done(this, status, payload,
 * length) runs without the RPC lock. Callers derive their context. The
 * payload is copied into reply when it is set (and done is given that),
 * else into a vector that lives for the call of done. */
struct async_ctx {
    void (*done)(async_ctx *ctx, orv_status_t status, const orv_uint8_t *data, orv_uint32_t len);
    std::vector<orv_uint8_t> *reply = nullptr;
};

inline void async_completion(orv_rpc_binding_t *, orv_rpc_request_t *r)
{
    orv_rpc_native_request_t *nreq = orv_rpc_native_request_of(r);
    auto *ctx = (async_ctx *)r->async_info.callback_arg1;
    orv_status_t status = nreq->request.cl.remote_rc;
    std::vector<orv_uint8_t> local;
    std::vector<orv_uint8_t> &data = ctx->reply != nullptr ? *ctx->reply : local;
    if (status == ORV_OK && nreq->outargs_buf != nullptr)
        data.assign((const orv_uint8_t *)nreq->outargs_buf,
                    (const orv_uint8_t *)nreq->outargs_buf + nreq->outargs_size - ORV_RPC_NATIVE_HDR_SIZE);
    status = orv_rpc_native_cl_req_cleanup(ORV_OK, r, nullptr);
    orv_rpc_unlock();
    ctx->done(ctx, status, data.data(), (orv_uint32_t)data.size());
}

/* Starts one asynchronous call: 55 when ctx->done will be called, else
 * the failure (and it is not called). */
inline orv_status_t async_call(orv_rpc_binding_t *b, orv_uint16_t opset, orv_uint16_t fn, const void *args,
                               orv_uint32_t len, async_ctx *ctx)
{
    orv_rpc_lock();
    orv_rpc_request_t *r = nullptr;
    orv_rpc_native_pkthdr_buf_t *hdr = nullptr;
    void *buf = nullptr;
    orv_status_t rc = prepare(b, 2, opset, fn, args, len, async_completion, &r, &hdr, &buf);
    if (rc == ORV_OK) {
        r->async_info.callback_arg1 = ctx;
        void *out = nullptr;
        orv_uint64_t msize = len;
        rc = orv_rpc_native_cl_stub_body(b, r, opset, fn, "test", hdr, &msize, buf, &out);
    }
    orv_rpc_unlock();
    return rc;
}

} // namespace orv_test_call
