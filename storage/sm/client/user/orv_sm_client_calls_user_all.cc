/*
 * The programs' storage-manager call template (orv_sm_client_calls_user_all.h):
 * checks, the version range, the generic layer's setup, op setup and
 * worker, the client-call trace records of the call's outcome, status
 * translation, the caller's context id and the result's status word.
 */
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "gen_cli/orv_gen_cli_trace.h"

namespace {

/* The profile's FAIL_SETUP and DONE_SYNC events. */
constexpr orv_uint32_t EV_FAIL_SETUP = 1, EV_DONE_SYNC = 8;

/* One record of the call's outcome at the procedure's line (a failed
 * insertion's line goes to the terminal too). */
void trace(const orv_gen_cli_call_profile_t *prof, orv_uint32_t code, orv_uint32_t ev, const void *call_op,
           orv_status_t st, int trace_line)
{
    _orv_gen_cli_trace_outcome(&orv_sm_gen_cli, prof, code, ev, call_op, st, __FILE__, trace_line, ORV_LOG_PRINT);
}

} // namespace

orv_status_t orv_sm_client_user_call(const orv_sm_client_user_op_t *op, int trace_line, const char *file, int line,
                                     orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,
                                     const char *realm_name, void *creds, orv_uint32_t sec_flags,
                                     orv_timespec_t *deadline, void *args, void *cb_arg, void *cb_arg2,
                                     orv_gen_cli_chunk_cb_t callback, void *res)
{
    orv_gen_cli_t *gc = &orv_sm_gen_cli;
    if (!orv_sm_client_is_initted)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_SM_CLIENT_E_NO_RES;
    /* Every result begins with vers and status. */
    auto *head = static_cast<orv_sm_report_res_t *>(res);
    head->status = ORV_SM_E_STATUS_NOT_INITIALIZED;
    head->vers = 0;
    orv_uint32_t lo = min_vers != 0 ? min_vers : 1, hi = max_vers != 0 ? max_vers : op->highest;
    if (lo > hi || lo > op->highest)
        return ORV_SM_CLIENT_E_BAD_VERSION;
    if (hi > op->highest)
        hi = op->highest;
    orv_gen_cli_call_profile_t *profile_min = orv_gen_cli_call_profile_get(gc, ORV_RPC_OPSET_SM, op->call_index, lo);
    ORV_ASSERT(profile_min != ((void *)0));
    orv_gen_cli_call_profile_t *profile_max = orv_gen_cli_call_profile_get(gc, ORV_RPC_OPSET_SM, op->call_index, hi);
    ORV_ASSERT(profile_max != ((void *)0));
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    orv_gen_cli_op_t *call = nullptr;
    orv_status_t st = orv_gen_cli_call_setup(gc, profile_min, profile_max, file, line, flags, realm_name, creds,
                                             sec_flags, nullptr, deadline, args, nullptr, nullptr, c, res, nullptr,
                                             nullptr, &call);
    if (call == nullptr)
        return st;
    st = orv_gen_cli_call__op_setup(call);
    if (st != ORV_OK) {
        trace(profile_max, ORV_TRACE_CLICALL_END, EV_FAIL_SETUP, call, st, trace_line);
        head->status = st;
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
    trace(profile_max, st == ORV_OK ? ORV_TRACE_CLICALL_START : ORV_TRACE_CLICALL_END, EV_DONE_SYNC, call, st,
          trace_line);
    st = _orv_gen_cli_fixup_status_from_call_execute(__FILE__, trace_line, gc, profile_max, call, st);
    orv_gen_cli_call_timing_end(call, st == ORV_OK);
    orv_gen_cli_call__op_free(call);
    head->status = st;
    return st;
}
