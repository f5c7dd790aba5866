/*
 * The fault-injection operation set's server entry points as this node
 * builds them: it has no fault points to drive, so every request is
 * answered with 86 ("Result not evaluated or result is uninitialized")
 * after its stub decoded it; the decoded record is not looked at. The
 * listener serves the set only where the build allows fault injection,
 * and only to callers the security layer verified.
 */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "fault/orv_fault_ops_rpc.h"

namespace {

void answer_not_evaluated(orv_rpc_request_t *request)
{
    orv_status_t rc = orv_rpc_send_reply(request, ORV_E_NOT_EVALUATED);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "fault: unable to send_reply: ~E\n", rc);
}

} // namespace

void orv_fault_control_remote_rpc_v1_svr(orv_rpc_request_t *request, orv_fault_rpc_control_arg_t *)
{
    answer_not_evaluated(request);
}
void orv_fault_enable_remote_rpc_v1_svr(orv_rpc_request_t *request) { answer_not_evaluated(request); }
void orv_fault_disable_remote_rpc_v1_svr(orv_rpc_request_t *request) { answer_not_evaluated(request); }
void orv_fault_control_deregister_all_rpc_v1_svr(orv_rpc_request_t *request) { answer_not_evaluated(request); }
void orv_fault_control_cond_var_signal_rpc_v1_svr(orv_rpc_request_t *request, orv_fault_cond_var_signal_args_t *)
{
    answer_not_evaluated(request);
}
void orv_fault_control_counter_wait_rpc_v1_svr(orv_rpc_request_t *request, orv_fault_counter_wait_args_t *)
{
    answer_not_evaluated(request);
}
