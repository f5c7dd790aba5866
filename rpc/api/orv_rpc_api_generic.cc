/*
 * The transport-independent RPC interface: stub set-up, binding release,
 * served-request questions, default timeout, timeouts switch, power-fail
 * shutdown and the call trace records of the generated stubs.
 *
 * Invariants: the set-up leaves the RPC lock held exactly when it succeeds;
 * the power-fail shutdown runs a bounded number of passes and takes the RPC
 * lock only around one system's walk at a time.
 */
#include "rpc/api/orv_rpc_api_generic.h"

#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "net/orv_net_addr.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/native/orv_rpc_native_module.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/api/orv_rpc_sec_hooks.h"

orv_bool_t orv_rpc_timed_out_normal_verbosity = ORV_TRUE;
orv_uint32_t power_fail_num_cancelled;

namespace {

constexpr orv_status_t RPC_E_CONN_LOST = 2021;
constexpr orv_status_t SEC_E_UNSUPPORTED_PROT = 10009;
constexpr orv_uint32_t SEC_PROT_LOOPBACK = 1;
constexpr orv_uint32_t SEC_PROT_NOKRB5 = 4;

/* Cleared by a pass that met a request it could not cancel. */
orv_bool_t all_good;

void default_delay(const orv_timespec_t *ts)
{
    orv_sys_ts_delay(ts, ORV_FALSE);
}
// Called between passes of the power-fail shutdown. It is a plain pointer, read and written here
// without a lock.
void (*power_fail_delay)(const orv_timespec_t *ts) = default_delay;

/* Stops a request whose set-up failed after it started. */
void stop_failed_setup(orv_rpc_request_t *request)
{
    // Runs with the RPC lock still held by the set-up. A failure to stop is only logged, so the
    // set-up returns the error that made it give up and not this one.
    orv_status_t rc = orv_rpc_rts_request_stop(request);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "RPC: error shutting down request after failed timeout create: ~E", rc);
}

}  // namespace

// Works in a fixed order under the RPC lock: start the request, settle the retry token, store the
// callback, attach the authenticator, create the timeout. An error from the start needs only the
// unlock, because no request exists yet. An error from the last two steps must also stop the
// started request. *request_out is cleared first and filled last, so it stays null on every
// failure.
orv_status_t orv_rpc_generic_gen_cl_stub_setup(orv_rpc_binding_t *binding, const orv_timespec_t *timeout,
                                               orv_uint32_t poll_secs, orv_uint16_t poll_max_noreply,
                                               orv_uint32_t request_flags, const orv_identity_t *target_id,
                                               orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                               orv_rpc_retry_token_t *retry_token, orv_rpc_gen_callback_t callback_func,
                                               void *callback_arg1, void *callback_arg2, orv_bool_t is_async,
                                               orv_rpc_request_t **request_out)
{
    *request_out = nullptr;
    orv_rpc_lock();
    // Tested under the lock, before a request is started on the binding.
    if (binding->deactivated) {
        orv_rpc_unlock();
        return RPC_E_CONN_LOST;
    }
    // Sampled before the start call, which is handed a pointer to the token's seqno and may fill
    // it in. Testing the seqno afterwards could mistake a first attempt for a retry.
    bool retry = retry_token != nullptr && retry_token->seqno != 0;
    orv_rpc_request_t *request = nullptr;
    orv_status_t rc = orv_rpc_rts_request_start(is_async ? 2 : 1, ORV_RPC_CLIENT, ORV_RPC_CL_REQUEST_REQUEST, binding,
                                                retry_token != nullptr ? &retry_token->seqno : nullptr, nullptr,
                                                &request);
    if (rc != ORV_OK) {
        orv_rpc_unlock();
        return rc;
    }
    if (retry) {
        request->req_flags |= retry_token->conn_uniq;
    } else if (retry_token != nullptr) {
        orv_net_port_t port = 0;
        rc = orv_rpc_get_local_port(binding, &port);
        // Port 0 cannot identify a connection, so it takes the same path as a failed lookup.
        if (rc == ORV_OK && port == 0)
            rc = ORV_E_NOT_FOUND;
        if (rc == ORV_OK) {
            request->conn_uniq = port;
            retry_token->conn_uniq = port;
        } else {
            // A missing port does not fail the call. The token is emptied, so a later set-up with
            // it counts as a first attempt, and rc is overwritten by the authenticator step below.
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "rpc: can't get local port number: ~E\n", rc);
            retry_token->seqno = 0;
            retry_token->conn_uniq = 0;
        }
    }
    // Only bit 0 of the caller's flags is passed on: 0x5 sets 0x1, and 0x4 sets nothing.
    request->request_flags |= request_flags & 1u;
    // The field's type takes three parameters and the stub's callback takes five. The pointer is
    // only stored here; it has to be cast back to orv_rpc_gen_callback_t before it is called.
    request->async_info.callback_func = (void (*)(void *, void *, orv_status_t))(void *)callback_func;
    request->async_info.callback_arg1 = callback_arg1;
    request->async_info.callback_arg2 = callback_arg2;

    rc = orv_rpc_sec_cl_get_authn_pre(binding, target_id, creds, sec_flags, timeout, request);
    if (rc == ORV_OK) {
        // Zero means the caller has no preference and leaves the value the request already
        // carries.
        if (poll_max_noreply != 0)
            request->poll_max_noreply = poll_max_noreply;
        rc = orv_rpc_rts_request_client_timeout_create(request, timeout, poll_secs);
    }
    if (rc != ORV_OK) {
        stop_failed_setup(request);
        orv_rpc_unlock();
        return rc;
    }
    *request_out = request;
    // The RPC lock is deliberately not released on this path; the caller owns it from here.
    return ORV_OK;
}

// The active flag records the owner's single release, while ref_count tracks everyone still using
// the binding. With ref_count 2 the call drops it to 1 and returns 0, leaving the binding bound;
// with 1 it reaches 0 and the unbind runs.
orv_status_t orv_rpc_generic_binding_release(orv_rpc_binding_t *binding)
{
    orv_rpc_lock();
    if (!binding->active) {
        orv_rpc_unlock();
        return ORV_RPC_E_BINDING_DESTROYED;
    }
    binding->active = 0;
    orv_status_t rc = ORV_OK;
    // The test for a positive count keeps the unsigned counter from wrapping below zero.
    if (binding->ref_count > 0 && --binding->ref_count == 0) {
        // The record and what it owns are given back here only when the unbind has finished. While
        // it is still in progress they must stay intact, and the caller sees success. Any other
        // error is returned with the resources kept.
        rc = orv_rpc_unbind(binding);
        if (rc == ORV_OK)
            orv_rpc_release_binding_resources(binding);
        else if (rc == ORV_E_IN_PROGRESS)
            rc = ORV_OK;
    }
    orv_rpc_unlock();
    return rc;
}

// Takes no lock itself; the release above calls it with the RPC lock held. Each owned item is
// cleared once given back, so the record reaches the free list without stale pointers or an old
// id.
void orv_rpc_release_binding_resources(orv_rpc_binding_t *binding)
{
    if (binding->unique_id != 0) {
        // The security contexts are looked up by unique_id, so this must come before the id is
        // zeroed.
        orv_rpc_sec_cl_clean_context_for_binding(binding->unique_id);
        binding->unique_id = 0;
    }
    if (binding->request_hash != nullptr) {
        orv_hash_destroy(binding->request_hash);
        binding->request_hash = nullptr;
    }
    if (binding->address.data != nullptr) {
        orv_net_addr_list_free(binding->address.data);
        binding->address.data = nullptr;
    }
    // Must be last: once on the free list the record may be handed out again.
    orv_freelist_put(orv_rpc_system_state.binding_freelist, binding);
}

orv_status_t orv_rpc_get_default_timeout(orv_timespec_t *timeout)
{
    // Zeroing first gives the not-initialized path a defined result and leaves the sub-second part
    // 0 on success.
    memset(timeout, 0, sizeof(*timeout));
    if (!orv_rpc_is_initted())
        return ORV_E_NOT_INITTED;
    timeout->ts_sec = orv_rpc_global_params.rpc_timeout_length;
    return ORV_OK;
}

orv_net_addr_t *orv_rpc_request_get_peer(orv_rpc_request_t *request)
{
    // Points into the request's own native state and is not a copy, so it must not be used after
    // the request is gone. It reads the server part, so the request must be a served one.
    return &((orv_rpc_native_request_t *)request->sys_specific)->request.svr.peer_addr;
}

orv_bool_t orv_rpc_request_is_trusted(orv_rpc_request_t *request)
{
    return request->sec_prot == SEC_PROT_LOOPBACK || request->sec_prot == SEC_PROT_NOKRB5;
}

void orv_rpc_request_get_authn_prot(orv_rpc_request_t *request, orv_uint32_t *prot)
{
    *prot = request->sec_prot;
}

void orv_rpc_request_get_sec_flags(orv_rpc_request_t *request, orv_uint32_t *flags)
{
    *flags = request->sec_flags;
}

orv_status_t orv_rpc_request_get_start_time(orv_rpc_request_t *request, orv_timespec_t *start)
{
    *start = request->start_ts;
    return ORV_OK;
}

orv_status_t orv_rpc_request_set_sec_flags(orv_rpc_request_t *request, orv_uint32_t flags)
{
    /* No security package lets a request change its flags once it has its
     * authenticator. */
    return SEC_E_UNSUPPORTED_PROT;
}

void orv_rpc_enable_timeouts(void)
{
    // One switch for the whole process, not for a binding or a request.
    orv_rpc_timeouts_enabled = ORV_TRUE;
}

void orv_rpc_disable_timeouts(void)
{
    orv_rpc_timeouts_enabled = ORV_FALSE;
}

/* ---- power-fail shutdown ---- */

orv_status_t orv_rpc_power_fail_native_shutdown_req(void *item, void *arg)
{
    // Every path returns ORV_OK, so the status of the walk does not reveal a request that could
    // not be cancelled; that is reported through all_good alone. Server-side requests are skipped
    // without clearing it.
    auto *request = (orv_rpc_request_t *)item;
    auto *binding = (orv_rpc_binding_t *)arg;
    if (request->location != ORV_RPC_CLIENT)
        return ORV_OK;
    if (request->state != ORV_RPC_CL_REQUEST_SENT) {
        orv_log(ORV_LOG_WARNING, 0, "rpc: power fail shutdown: A request was not in a cancelable state!\n");
        all_good = ORV_FALSE;
        return ORV_OK;
    }
    orv_rpc_request_timeout_engine(request, ORV_RPC_TEVENT_REQ_TIMEOUT_CANCEL);
    // Set before the cancel, so a later pass that still finds this request takes the
    // not-cancelable branch above and does not cancel it a second time.
    request->state = ORV_RPC_CL_REQUEST_TIMEDOUT;
    /* The switch's cancel from the timeout path is the native cancel core
     * with from_timeout set, under the lock this walk holds. */
    orv_status_t rc = orv_rpc_cancel_from_timeout(binding, request->sequence_number);
    if (rc == ORV_OK) {
        power_fail_num_cancelled++;
    } else {
        orv_log(ORV_LOG_WARNING, 0, "rpc: power fail shutdown: cancel core didn't work ~E\n", rc);
        all_good = ORV_FALSE;
    }
    return ORV_OK;
}

orv_status_t orv_rpc_power_fail_native_shutdown_hash(void *item, void *arg)
{
    auto *binding = (orv_rpc_binding_t *)item;
    // The null test has to precede the flags test, which reads through native. Bindings that are
    // not clients, or have no request table, count as nothing to do.
    auto *native = (orv_rpc_native_binding_t *)binding->sys_specific;
    if (native == nullptr || (native->u.live.flags & ORV_RPC_NATIVE_BINDING_CLIENT) == 0 || binding->request_hash == nullptr)
        return ORV_OK;
    return orv_hash_walk_table(binding->request_hash, orv_rpc_power_fail_native_shutdown_req, binding, 0);
}

void orv_rpc_power_fail_set_delay(void (*delay)(const orv_timespec_t *ts))
{
    // Null restores the built-in sleep.
    power_fail_delay = delay != nullptr ? delay : default_delay;
}

orv_status_t orv_rpc_power_fail_shutdown(void)
{
    orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "rpc: start power fail shutdown\n");
    // Raised before the first pass, so that new calls do not keep adding requests to the tables
    // being emptied. It is not lowered again here.
    orv_rpc_shutdown_flag = ORV_TRUE;
    orv_status_t rc = ORV_OK;
    /* A request that never becomes cancellable (a reply being delivered
     * that is never completed, say) must not hold a node that has to stop
     * at once: the passes are bounded. */
    for (orv_uint32_t pass = 1;; pass++) {
        // The walks only ever clear this flag, so each pass must start by setting it; otherwise
        // one stubborn request would force all the remaining passes.
        all_good = ORV_TRUE;
        if (orv_rpc_system_state.active_sys_list == nullptr)
            break;
        for (orv_rpc_sys_t *sys = orv_rpc_system_state.active_sys_list; sys != nullptr; sys = sys->next) {
            auto *native_sys = (orv_rpc_native_sys_t *)sys->sys_specific;
            if (sys->subsystem_id != ORV_RPC_NATIVE_SUBSYSTEM || native_sys == nullptr)
                continue;
            orv_rpc_lock();
            // Each walk overwrites rc, so with two systems the status of the first is lost.
            // Whether another pass follows depends on all_good, not on rc.
            rc = orv_hash_walk_table(native_sys->ht, orv_rpc_power_fail_native_shutdown_hash, nullptr, 0);
            orv_rpc_unlock();
        }
        if (all_good)
            break;
        // Tested before the delay, so the final pass is not followed by a sleep. With a limit of
        // 20 there are at most 19 delays, about 9.5 seconds with the default one.
        if (pass >= ORV_RPC_POWER_FAIL_MAX_PASSES) {
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "rpc: power fail shutdown: requests still in an un-cancellable state after %u passes; giving up\n",
                    pass);
            break;
        }
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                "rpc: power fail shutdown: Some requests in an un-cancellable state; will try again\n");
        orv_timespec_t half = {0, 500000000};
        power_fail_delay(&half);
    }
    // The counter is not reset at the start, so a second shutdown in the same process also reports
    // the first one's cancellations.
    orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "rpc: end power fail shutdown.  %d requests cancelled\n",
            (int)power_fail_num_cancelled);
    return rc;
}

/* ---- call trace records ---- */

void orv_rpc_trace_core_a_function(orv_uint32_t opset, orv_int32_t call_index, orv_uint32_t type, orv_uint32_t mask,
                                   orv_rpc_sequence_number_t seqno, const orv_net_addr_t *peer,
                                   const orv_net_addr_t *self)
{
    orv_rpcgen_trace_struct_ex_t rec;
    // Clears padding as well as fields, so no leftover stack bytes enter the trace, and an address
    // that was not supplied reads as zeros.
    memset(&rec, 0, sizeof(rec));
    rec.base.opset = opset;
    rec.base.rpc_id = call_index;
    rec.base.seqno = seqno;
    orv_uint64_t flags = __atomic_load_n(&orv_rpc_tmc->tmc_sets.words[0], __ATOMIC_RELAXED);
    if (flags & ORV_RPC_TRACE_FLAG_ADDRS) {
        // The low 16 bits of type select the event within its block; masking protects the upper
        // half. Type 0x10003 gives 0x071B0003 here and 0x07020003 in the short form.
        rec.base.hdr.event_code = ORV_RPCGEN_TRACE_EX_EVENT + (type & 0xffffu);
        if (peer != nullptr)
            rec.peer = *peer;
        if (self != nullptr)
            rec.self = *self;
        orv_rpc_trace_insert(&rec, sizeof(rec));
    } else {
        rec.base.hdr.event_code = ORV_RPCGEN_TRACE_EVENT + (type & 0xffffu);
        // The short record is the leading part of the extended one, so passing the smaller size
        // writes 40 bytes instead of 104.
        orv_rpc_trace_insert(&rec, sizeof(rec.base));
    }
}

void orv_rpc_trace_marsh_a_function(orv_uint32_t opset, orv_int32_t call_index, orv_uint32_t type,
                                    orv_uint64_t start_cycles)
{
    orv_rpcgen_trace_marsh_struct_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.hdr.event_code = ORV_RPCGEN_TRACE_MARSH_EVENT + (type & 0xffffu);
    rec.opset = opset;
    rec.rpc_id = call_index;
    // Holds a duration in cycles, not a point in time. start_cycles must come from the same
    // counter; the unsigned subtraction stays correct across one wrap.
    rec.time = orv_sys_read_cycle_counter_64() - start_cycles;
    orv_rpc_trace_insert(&rec, sizeof(rec));
}
