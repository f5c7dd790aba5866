/*
 * The stub core a call profile names, over a generated stub core of the
 * RPC layer: the worker's buffers go in as the versioned argument and
 * result records; an asynchronous reply comes back through the worker's
 * completion with the op and the decoded result, which the worker copies
 * into the op's result buffer before the stub's completion returns. The
 * result's out-of-line block must outlive that completion: a set whose
 * results have one hands its blocks to the callback (blocks=receiver in
 * its protocol table), and the profile's result-free hook releases them,
 * as it does a synchronous call's.
 */
#pragma once

#include "gen_cli/orv_gen_cli.h"
#include "rpc/api/orv_rpc_api.h"

typedef struct orv_sec_creds_s orv_sec_creds_t;

template <typename R>
void orv_gen_cli_stub_glue_done(orv_rpc_binding_t *, orv_status_t st, void *arg, void *done, R *res)
{
    reinterpret_cast<orv_gen_cli_rpc_done_t>(done)(static_cast<orv_gen_cli_op_t *>(arg), st, res, nullptr, nullptr);
}

/* With Creds the calls carry the caller's security credentials (an
 * orv_sec_creds_t or null) as the caller context and their security flags
 * as the caller value; without, none. */
template <typename A, typename R, auto Stub, bool Creds = false>
orv_status_t orv_gen_cli_stub_glue(orv_rpc_binding_t *binding, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                                   const orv_uint64_t *, void *caller_ctx, orv_uint32_t caller_value,
                                   orv_rm_bindcache_res_t *, orv_uint64_t *, orv_gen_cli_rpc_done_t done,
                                   orv_gen_cli_op_t *op, void *const *bufs)
{
    return Stub(binding, deadline, 0, 0, rpc_flags, nullptr,
                Creds ? static_cast<orv_sec_creds_t *>(caller_ctx) : nullptr, Creds ? caller_value : 0, nullptr,
                done != nullptr ? orv_gen_cli_stub_glue_done<R> : nullptr, op, reinterpret_cast<void *>(done),
                static_cast<const A *>(bufs[0]), done != nullptr ? nullptr : static_cast<R *>(bufs[1]), nullptr);
}
