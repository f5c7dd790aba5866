/*
 * The programs' realm-manager call template (orv_rm_client_user_call.h):
 * checks, the version range, the generic layer's setup, op setup and
 * worker, the client-call trace records of the call's outcome, status
 * translation, statistics and the result's status word; and the whole-list
 * entry template.
 */
#include "rm/client/user/orv_rm_client_calls_user_all.h"

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "gen_cli/orv_gen_cli_trace.h"

orv_uint32_t orv_rm_realm_state_get_default_min_vers = 0;

namespace {

/* The profile's FAIL_SETUP and DONE_SYNC events. */
constexpr orv_uint32_t EV_FAIL_SETUP = 1, EV_DONE_SYNC = 8;

orv_uint32_t *res_word(void *res, orv_uint64_t off)
{
    return reinterpret_cast<orv_uint32_t *>(static_cast<char *>(res) + off);
}

/* One record of the call's outcome, at the operation's trace line; a
 * failed insertion's log line is printed on standard output as well. */
void trace(const orv_rm_client_user_op_t *op, const orv_gen_cli_call_profile_t *prof, orv_uint32_t code,
           orv_uint32_t ev, const void *call_op, orv_status_t st)
{
    _orv_gen_cli_trace_outcome(&orv_rm_gen_cli, prof, code, ev, call_op, st, __FILE__, (int)op->trace_line,
                               ORV_LOG_PRINT);
}

} // namespace

orv_status_t orv_rm_client_user_call(const orv_rm_client_user_op_t *op, const char *file, int line,
                                     orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,
                                     const char *target, void *creds, orv_uint32_t sec_flags,
                                     orv_timespec_t *deadline, void *args, void *cb_arg, void *cb_arg2,
                                     orv_gen_cli_chunk_cb_t callback, void *res)
{
    orv_gen_cli_t *gc = &orv_rm_gen_cli;
    if (!orv_rm_client_is_initted)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NO_RES);
    *res_word(res, 0) = 0;
    *res_word(res, op->status_offset) = orv_gen_cli_slot(gc, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
    orv_uint32_t lo = min_vers;
    if (lo == 0 && op->opset == ORV_RPC_OPSET_RM_MGR && op->call_index == ORV_RM_MGR_OP_REALM_STATE_GET)
        lo = orv_rm_realm_state_get_default_min_vers;
    if (lo == 0)
        lo = 1;
    orv_uint32_t hi = max_vers != 0 ? max_vers : op->highest;
    if (lo > hi || lo > op->highest)
        return ORV_RM_CLIENT_E_BAD_VERSION;
    if (hi > op->highest)
        hi = op->highest;
    orv_gen_cli_call_profile_t *pmin = orv_gen_cli_call_profile_get(gc, op->opset, op->call_index, lo);
    orv_gen_cli_call_profile_t *pmax = orv_gen_cli_call_profile_get(gc, op->opset, op->call_index, hi);
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    orv_gen_cli_op_t *call = nullptr;
    orv_status_t st = orv_gen_cli_call_setup(gc, pmin, pmax, file, line, flags, target, creds, sec_flags, nullptr,
                                             deadline, args, nullptr, nullptr, c, res, nullptr, nullptr, &call);
    if (call == nullptr)
        return st;
    st = orv_gen_cli_call__op_setup(call);
    if (st != ORV_OK) {
        trace(op, pmax, ORV_TRACE_CLICALL_END, EV_FAIL_SETUP, call, st);
        *res_word(res, pmax->res_status_offset) = st;
        orv_gen_cli_call_timing_end(call, ORV_FALSE);
        orv_gen_cli_call__op_free(call);
        return st;
    }
    /* The worker may run under other context ids (the RPC layer's); the
     * caller leaves with its own. */
    orv_thread_ctxid_t caller_ctxid;
    orv_thread_ctxid_get(&caller_ctxid);
    st = orv_gen_cli_call__worker(call, 1, ORV_OK, ORV_OK);
    orv_thread_ctxid_set(caller_ctxid);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    trace(op, pmax, st == ORV_OK ? ORV_TRACE_CLICALL_START : ORV_TRACE_CLICALL_END, EV_DONE_SYNC, call, st);
    st = _orv_gen_cli_fixup_status_from_call_execute(__FILE__, (int)op->trace_line, gc, pmax, call, st);
    orv_gen_cli_call_timing_end(call, st == ORV_OK);
    orv_gen_cli_call__op_free(call);
    *res_word(res, pmax->res_status_offset) = st;
    return st;
}

orv_status_t orv_rm_client_user_chunk(orv_gen_cli_chunk_profile_t *prof, orv_uint32_t flags, orv_uint32_t min_vers,
                                      orv_uint32_t max_vers, const char *target, void *creds,
                                      orv_uint32_t sec_flags, orv_timespec_t *deadline, void *args, void *cb_arg,
                                      void *cb_arg2, orv_gen_cli_chunk_cb_t callback, void *res)
{
    if (!orv_rm_client_is_initted)
        return ORV_E_NOT_INITTED;
    *res_word(res, prof->chunk_consistency_offset) = 0;
    *res_word(res, prof->result_status_offset) = orv_gen_cli_slot(&orv_rm_gen_cli, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
    return orv_gen_cli_chunk(&orv_rm_gen_cli, prof, flags, min_vers, max_vers, target, creds, sec_flags, deadline,
                             args, cb_arg, cb_arg2, callback, res);
}
