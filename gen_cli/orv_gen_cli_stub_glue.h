/*
 * The stub core a call profile names, over a generated stub core of the
 * RPC layer: the worker's buffers go in as the versioned argument and
 * result records; an asynchronous reply comes back through the worker's
 * completion with the op and the decoded result (whose out-of-line block
 * the profile's result-free hook releases).
 */
#pragma once

#include "gen_cli/orv_gen_cli.h"
#include "rpc/api/orv_rpc_api.h"

#include <type_traits>

/* An asynchronous reply's record lives in the stub's completion only, its
 * out-of-line block freed when the completion returns: a variable record
 * (Dup: its _dup_simple) is copied into the op's result buffer with a
 * block of its own, which the profile's result-free hook releases. */
template <typename R, auto Dup>
void orv_gen_cli_stub_glue_done(orv_rpc_binding_t *, orv_status_t st, void *arg, void *done, R *res)
{
    auto *op = static_cast<orv_gen_cli_op_t *>(arg);
    auto fire = reinterpret_cast<orv_gen_cli_rpc_done_t>(done);
    if constexpr (!std::is_null_pointer_v<decltype(Dup)>) {
        if (st == ORV_OK && res != nullptr) {
            R *kept = static_cast<R *>(op->buf[1]);
            orv_status_t rc = Dup(res, kept);
            if (rc != ORV_OK)
                return fire(op, rc, nullptr, nullptr, nullptr);
            return fire(op, st, kept, nullptr, nullptr);
        }
    }
    fire(op, st, res, nullptr, nullptr);
}

template <typename A, typename R, auto Stub, auto Dup = nullptr>
orv_status_t orv_gen_cli_stub_glue(orv_rpc_binding_t *binding, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                                   const orv_uint64_t *, void *, orv_uint32_t, orv_rm_bindcache_res_t *,
                                   orv_uint64_t *, orv_gen_cli_rpc_done_t done, orv_gen_cli_op_t *op,
                                   void *const *bufs)
{
    return Stub(binding, deadline, 0, 0, rpc_flags, nullptr, nullptr, 0, nullptr,
                done != nullptr ? orv_gen_cli_stub_glue_done<R, Dup> : nullptr, op, reinterpret_cast<void *>(done),
                static_cast<const A *>(bufs[0]), done != nullptr ? nullptr : static_cast<R *>(bufs[1]), nullptr);
}
