/*
 * Around the call worker: the whole call as every wrapper makes it, the
 * completions of the worker's asynchronous steps, the end of a call
 * (translation, result status, op freed, caller's completion) and the
 * binding releases.
 *
 * A synchronous call is the asynchronous machine run on the caller's
 * thread. An asynchronous call returns 55 and its completion runs exactly
 * once on the socket pool's alternate dispatch, never on the caller's or a
 * completing service's stack: bind and RPC completions queue the op, the
 * timer queue dispatches it, and a call that ends at once is queued too.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "gen_cli/orv_gen_cli.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "net/orv_sock.h"

namespace {

orv_uint32_t *res_word(void *res, orv_uint64_t off)
{
    return reinterpret_cast<orv_uint32_t *>(static_cast<char *>(res) + off);
}

/* Fires the caller's completion in the shape of its call (the highest
 * version's piggybacks say which). */
void fire(orv_completion_t *c, const orv_gen_cli_call_profile_t *prof_max, void *res, void *sw_res, void *rcap_res)
{
    if (prof_max->piggyback_start_write != nullptr)
        orv_completion_fire_once(c, res, sw_res, rcap_res);
    else if (prof_max->piggyback_get_r_cap != nullptr)
        orv_completion_fire_once(c, res, rcap_res);
    else
        orv_completion_fire_once(c, res);
}

/* Ends a call whose worker (or op setup) is done with st: translates it
 * when the worker ran, ends the call timing, stores the status in the
 * result, frees the op and, for an asynchronous call, fires the
 * completion. Returns the final status. */
orv_status_t end_call(orv_gen_cli_op_t *op, orv_status_t st, bool worker_ran)
{
    orv_gen_cli_t *gc = op->gc;
    const orv_gen_cli_call_profile_t *prof = op->profile, *prof_max = op->profile_max;
    bool async = orv_completion_is_set(&op->completion);
    if (worker_ran) {
        if (async)
            orv_gen_cli_trace_simple(gc, ORV_TRACE_CLICALL_END, orv_gen_cli_trace_event(prof, 9), op, st, __LINE__);
        else if (gc->trace_done_sync)
            orv_gen_cli_trace_simple(gc, st == ORV_OK ? ORV_TRACE_CLICALL_START : ORV_TRACE_CLICALL_END,
                                     orv_gen_cli_trace_event(prof_max, 8), op, st, __LINE__);
        st = _orv_gen_cli_fixup_status(__FILE__, __LINE__, gc, prof, op, prof->op_name, st);
    }
    orv_gen_cli_call_timing_end(op, st == ORV_OK);
    *res_word(op->res, prof->res_status_offset) = st;
    orv_completion_t c = op->completion;
    void *res = op->res, *sw = op->caller_start_write_res, *rcap = op->caller_get_r_cap_res;
    orv_gen_cli_call__op_free(op);
    if (async)
        fire(&c, prof_max, res, sw, rcap);
    return st;
}

/* A worker re-entry from the socket pool or the timer queue. */
void resume(orv_gen_cli_op_t *op, orv_status_t rpc_status, orv_status_t status)
{
    orv_status_t rc = orv_gen_cli_call__worker(op, 0, rpc_status, status);
    if (rc != ORV_E_IN_PROGRESS)
        end_call(op, rc, true);
}

/* An asynchronous call that ended without leaving the caller's thread. */
void ended_at_once_dispatch(void *arg, void *)
{
    orv_gen_cli_op_t *op = static_cast<orv_gen_cli_op_t *>(arg);
    end_call(op, op->dispatch_status, op->state != 0);
}

/* What an RPC completion does, whatever the call's piggybacks: copies
 * the received parts into the op and queues it. */
void rpc_done_common(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res, void *sw_res, void *rcap_res)
{
    orv_gen_cli_call_profile_t *prof = op->profile;
    orv_status_t st = rpc_status;
    op->rpc_res_received = op->get_r_cap_rpc_res_received = op->start_write_rpc_res_received = nullptr;
    if (rpc_status == ORV_OK) {
        struct {
            void *got;
            void *buf;
            void **received;
            const orv_gen_cli_call_profile_t *p;
        } parts[] = {{res, op->buf[1], &op->rpc_res_received, prof},
                     {rcap_res, op->buf[3], &op->get_r_cap_rpc_res_received, prof->piggyback_get_r_cap},
                     {sw_res, op->buf[5], &op->start_write_rpc_res_received, prof->piggyback_start_write}};
        for (auto &p : parts) {
            if (p.got == nullptr || p.p == nullptr)
                continue;
            if (p.got != p.buf)
                memcpy(p.buf, p.got, (size_t)p.p->rpc_res_size);
            *p.received = p.buf;
        }
        st = op->rpc_res_received != nullptr ? (orv_status_t)*res_word(op->buf[1], prof->rpc_res_status_offset)
                                             : ORV_OK;
    }
    op->rpc_status = rpc_status;
    op->dispatch_status = st;
    orv_sock_alt_dispatch_noalloc(&op->dispatch, orv_gen_cli_call__alt_dispatch, op, nullptr);
}

/* The log line of a failed release, by what the target is. */
void log_release_failure(orv_gen_cli_op_t *op, bool deprecate, orv_status_t rc)
{
    orv_gen_cli_t *gc = op->gc;
    const orv_gen_cli_call_profile_t *prof = op->profile;
    const char *verb = deprecate ? "deprecate_release" : "release";
    void *handle = static_cast<void *>(op->binding.binding);
    if (prof->target_kind == ORV_GEN_CLI_TARGET_NET_ADDR && op->target != nullptr) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "%s: could not %s binding ~p to ~N for %s: ~E at ~F\n", gc->name,
                verb, handle, op->target, prof->op_name, rc);
        return;
    }
    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "%s: could not %s binding ~p to ~M for %s: ~E at ~F\n", gc->name, verb,
            handle, static_cast<void *>(&op->binding.mgr_id), prof->op_name, rc);
}

void give_back(orv_gen_cli_op_t *op, bool deprecate)
{
    if (!op->binding_held)
        return;
    const orv_gen_cli_call_profile_t *prof = op->profile;
    orv_gen_cli_bindcache_release_proc_t hook =
        deprecate ? prof->bindcache_deprecate_release_proc : prof->bindcache_release_proc;
    if (deprecate)
        orv_gen_cli_trace_simple(op->gc, ORV_TRACE_CLICALL_START, orv_gen_cli_trace_event(prof, 3), op, 0, __LINE__);
    orv_status_t rc = hook != nullptr ? hook(&op->binding, op->realm_name_p) : ORV_OK;
    if (rc != ORV_OK)
        log_release_failure(op, deprecate, rc);
    op->binding_held = 0;
    op->deprecate_requested = 0;
    op->server_version_table = nullptr;
}

/* A refused asynchronous call is completed through a bare freelist item. */
void refusal_dispatch(void *arg, void *)
{
    orv_gen_cli_op_t *carrier = static_cast<orv_gen_cli_op_t *>(arg);
    orv_completion_t c = carrier->completion;
    const orv_gen_cli_call_profile_t *prof_max = carrier->profile_max;
    void *res = carrier->res, *sw = carrier->caller_start_write_res, *rcap = carrier->caller_get_r_cap_res;
    orv_freelist_put(carrier->gc->op_freelist, carrier);
    fire(&c, prof_max, res, sw, rcap);
}

} // namespace

void orv_gen_cli_call__bindcache_release(orv_gen_cli_op_t *op) { give_back(op, false); }

void orv_gen_cli_call__bindcache_deprecate_release(orv_gen_cli_op_t *op) { give_back(op, true); }

void orv_gen_cli_call__bindcache_call_done(orv_rm_bindcache_res_t *res, void *arg, void *)
{
    orv_gen_cli_op_t *op = static_cast<orv_gen_cli_op_t *>(arg);
    if (res != &op->binding)
        op->binding = *res;
    op->rpc_res_received = op->get_r_cap_rpc_res_received = op->start_write_rpc_res_received = nullptr;
    op->rpc_status = ORV_OK;
    op->dispatch_status = res->status;
    orv_sock_alt_dispatch_noalloc(&op->dispatch, orv_gen_cli_call__alt_dispatch, op, nullptr);
}

void orv_gen_cli_generic_call__rpc_done(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res, void *,
                                        void *)
{
    rpc_done_common(op, rpc_status, res, nullptr, nullptr);
}

void orv_gen_cli_generic_call__rpc_done_rcap(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res, void *,
                                             void *rcap_res)
{
    rpc_done_common(op, rpc_status, res, nullptr, rcap_res);
}

void orv_gen_cli_generic_call__rpc_done_rwcap(orv_gen_cli_op_t *op, orv_status_t rpc_status, void *res,
                                              void *sw_res, void *rcap_res)
{
    rpc_done_common(op, rpc_status, res, sw_res, rcap_res);
}

void orv_gen_cli_call__alt_dispatch(void *arg, void *)
{
    orv_gen_cli_op_t *op = static_cast<orv_gen_cli_op_t *>(arg);
    resume(op, op->rpc_status, op->dispatch_status);
}

void orv_gen_cli_call__timer_queue_cb(void *arg, orv_timer_queue_op_t *)
{
    orv_gen_cli_op_t *op = static_cast<orv_gen_cli_op_t *>(arg);
    resume(op, op->rpc_status, ORV_OK);
}

orv_status_t orv_gen_cli_call_run(orv_gen_cli_op_t *op)
{
    bool async = orv_completion_is_set(&op->completion);
    orv_status_t rc = orv_gen_cli_call__op_setup(op);
    bool worker_ran = rc == ORV_OK;
    if (worker_ran) {
        rc = orv_gen_cli_call__worker(op, 1, ORV_OK, ORV_OK);
        if (rc == ORV_E_IN_PROGRESS)
            return rc;
    }
    if (!async)
        return end_call(op, rc, worker_ran);
    /* State 0 tells the dispatch that op setup failed before the worker. */
    if (!worker_ran)
        op->state = 0;
    op->dispatch_status = rc;
    orv_sock_alt_dispatch_noalloc(&op->dispatch, ended_at_once_dispatch, op, nullptr);
    return ORV_E_IN_PROGRESS;
}

orv_status_t orv_gen_cli_call(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof_min,
                              orv_gen_cli_call_profile_t *prof_max, const char *file, int line, orv_uint32_t flags,
                              const char *realm_name, void *caller_ctx, orv_uint32_t caller_value,
                              orv_uint64_t *request_ctx, orv_timespec_t *deadline, void *args, void *start_write_args,
                              void *get_r_cap_args, orv_completion_t completion, void *res, void *start_write_res,
                              void *get_r_cap_res)
{
    orv_gen_cli_op_t *op = nullptr;
    orv_status_t rc = orv_gen_cli_call_setup(gc, prof_min, prof_max, file, line, flags, realm_name, caller_ctx,
                                             caller_value, request_ctx, deadline, args, start_write_args,
                                             get_r_cap_args, completion, res, start_write_res, get_r_cap_res, &op);
    if (op != nullptr)
        return orv_gen_cli_call_run(op);
    /* No op: setup refused the call, or a bypass answered it (0 included). */
    if (!orv_completion_is_set(&completion) || rc == ORV_E_IN_PROGRESS)
        return rc;
    if (res != nullptr)
        *res_word(res, prof_max->res_status_offset) = rc;
    orv_gen_cli_op_t *carrier =
        gc->op_freelist != nullptr ? static_cast<orv_gen_cli_op_t *>(orv_freelist_get(gc->op_freelist)) : nullptr;
    if (carrier == nullptr)
        return rc;
    carrier->gc = gc;
    carrier->profile_max = prof_max;
    carrier->completion = completion;
    carrier->res = res;
    carrier->caller_start_write_res = start_write_res;
    carrier->caller_get_r_cap_res = get_r_cap_res;
    orv_sock_alt_dispatch_noalloc(&carrier->dispatch, refusal_dispatch, carrier, nullptr);
    return ORV_E_IN_PROGRESS;
}
