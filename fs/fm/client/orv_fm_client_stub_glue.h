/*
 * The file-manager client's stub glue: how the generic client layer's stub
 * call (binding, deadline, target descriptor, caller context, request
 * context, the op's buffers) becomes the arguments of a generated stub core
 * of either file-manager operation set, in the three argument shapes (plain,
 * a piggy-backed read-capability request, a piggy-backed start-write and
 * read-capability request). fm_stub<Core>::run is the profile's stub core.
 * A piggy-backed part goes out and comes back on every call: without the
 * caller's request its buffer is the zeroed one op setup left.
 */
#pragma once

#include "fs/fm/client/orv_fm_client.h"
#include "gen_cli/orv_gen_cli.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/sec/orv_sec_types.h"

namespace orv_fm_stub_glue {

/* What every generated stub core takes before its records. */
struct stub_call {
    orv_rpc_binding_t *binding;
    /* The call's deadline itself: the RPC layer takes an end time on the
     * timeout clock (one already past times the request out at once), or
     * its default without one. */
    const orv_timespec_t *timeout;
    orv_uint32_t rpc_flags;
    const orv_identity_t *target;
    orv_sec_creds_t *creds;
    orv_uint32_t sec_flags;
    orv_rpc_retry_token_t *token;
};

inline stub_call stub_call_of(orv_rpc_binding_t *binding, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                       const orv_uint64_t *target_desc, void *caller_ctx, orv_uint32_t caller_value,
                       orv_uint64_t *request_ctx)
{
    static_assert(sizeof(orv_identity_t) == ORV_GEN_CLI_TARGET_WORDS * sizeof(orv_uint64_t));
    static_assert(sizeof(orv_rpc_retry_token_t) <= 2 * sizeof(orv_uint64_t));
    return stub_call{binding,
                     deadline,
                     rpc_flags,
                     reinterpret_cast<const orv_identity_t *>(target_desc),
                     static_cast<orv_sec_creds_t *>(caller_ctx),
                     caller_value,
                     reinterpret_cast<orv_rpc_retry_token_t *>(request_ctx)};
}

template <auto Core> struct fm_stub;

/* Shape plain: (args, res). */
template <class A, class R, class CB,
          orv_status_t (*Core)(orv_rpc_binding_t *, const orv_timespec_t *, orv_uint32_t, orv_uint16_t, orv_uint32_t,
                               const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t, orv_rpc_retry_token_t *, CB,
                               void *, void *, const A *, R *, orv_rpc_sequence_number_t *)>
struct fm_stub<Core> {
    static void done(orv_rpc_binding_t *, orv_status_t st, void *op, void *d, R *res)
    {
        reinterpret_cast<orv_gen_cli_rpc_done_t>(d)(static_cast<orv_gen_cli_op_t *>(op), st, res, nullptr, nullptr);
    }
    static orv_status_t run(orv_rpc_binding_t *b, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                            const orv_uint64_t *target_desc, void *caller_ctx, orv_uint32_t caller_value,
                            orv_rm_bindcache_res_t *, orv_uint64_t *request_ctx, orv_gen_cli_rpc_done_t d,
                            orv_gen_cli_op_t *op, void *const *bufs)
    {
        stub_call c = stub_call_of(b, deadline, rpc_flags, target_desc, caller_ctx, caller_value, request_ctx);
        return Core(c.binding, c.timeout, 0, 0, c.rpc_flags, c.target, c.creds, c.sec_flags, c.token,
                    d != nullptr ? done : nullptr, op, reinterpret_cast<void *>(d), static_cast<const A *>(bufs[0]),
                    static_cast<R *>(bufs[1]), nullptr);
    }
};

/* Shape R: (args, read-capability args, res, read-capability res). */
template <class A, class CA, class R, class CR, class CB,
          orv_status_t (*Core)(orv_rpc_binding_t *, const orv_timespec_t *, orv_uint32_t, orv_uint16_t, orv_uint32_t,
                               const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t, orv_rpc_retry_token_t *, CB,
                               void *, void *, const A *, const CA *, R *, CR *, orv_rpc_sequence_number_t *)>
struct fm_stub<Core> {
    static void done(orv_rpc_binding_t *, orv_status_t st, void *op, void *d, R *res, CR *rcap)
    {
        reinterpret_cast<orv_gen_cli_rpc_done_t>(d)(static_cast<orv_gen_cli_op_t *>(op), st, res, nullptr, rcap);
    }
    static orv_status_t run(orv_rpc_binding_t *b, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                            const orv_uint64_t *target_desc, void *caller_ctx, orv_uint32_t caller_value,
                            orv_rm_bindcache_res_t *, orv_uint64_t *request_ctx, orv_gen_cli_rpc_done_t d,
                            orv_gen_cli_op_t *op, void *const *bufs)
    {
        stub_call c = stub_call_of(b, deadline, rpc_flags, target_desc, caller_ctx, caller_value, request_ctx);
        return Core(c.binding, c.timeout, 0, 0, c.rpc_flags, c.target, c.creds, c.sec_flags, c.token,
                    d != nullptr ? done : nullptr, op, reinterpret_cast<void *>(d), static_cast<const A *>(bufs[0]),
                    static_cast<const CA *>(bufs[2]), static_cast<R *>(bufs[1]), static_cast<CR *>(bufs[3]),
                    nullptr);
    }
};

/* Shape W+R: (args, start-write args, read-capability args, and the three
 * results). */
template <class A, class WA, class CA, class R, class WR, class CR, class CB,
          orv_status_t (*Core)(orv_rpc_binding_t *, const orv_timespec_t *, orv_uint32_t, orv_uint16_t, orv_uint32_t,
                               const orv_identity_t *, orv_sec_creds_t *, orv_uint32_t, orv_rpc_retry_token_t *, CB,
                               void *, void *, const A *, const WA *, const CA *, R *, WR *, CR *,
                               orv_rpc_sequence_number_t *)>
struct fm_stub<Core> {
    static void done(orv_rpc_binding_t *, orv_status_t st, void *op, void *d, R *res, WR *sw, CR *rcap)
    {
        reinterpret_cast<orv_gen_cli_rpc_done_t>(d)(static_cast<orv_gen_cli_op_t *>(op), st, res, sw, rcap);
    }
    static orv_status_t run(orv_rpc_binding_t *b, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                            const orv_uint64_t *target_desc, void *caller_ctx, orv_uint32_t caller_value,
                            orv_rm_bindcache_res_t *, orv_uint64_t *request_ctx, orv_gen_cli_rpc_done_t d,
                            orv_gen_cli_op_t *op, void *const *bufs)
    {
        stub_call c = stub_call_of(b, deadline, rpc_flags, target_desc, caller_ctx, caller_value, request_ctx);
        return Core(c.binding, c.timeout, 0, 0, c.rpc_flags, c.target, c.creds, c.sec_flags, c.token,
                    d != nullptr ? done : nullptr, op, reinterpret_cast<void *>(d), static_cast<const A *>(bufs[0]),
                    static_cast<const WA *>(bufs[4]), static_cast<const CA *>(bufs[2]), static_cast<R *>(bufs[1]),
                    static_cast<WR *>(bufs[5]), static_cast<CR *>(bufs[3]), nullptr);
    }
};

} // namespace orv_fm_stub_glue
