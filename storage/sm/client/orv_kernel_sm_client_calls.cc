/*
 * The module's storage-manager calls: it registers the four report
 * profiles alone and calls them through one template over the generic
 * client's whole call (the programs' form is storage/sm/client/user/).
 */
#include "storage/sm/client/orv_sm_client.h"

namespace {

orv_status_t sm_call(orv_uint32_t index, const char *file, int line, orv_uint32_t flags, orv_uint32_t min_vers,
                     orv_uint32_t max_vers, const char *realm_name, void *caller_ctx, orv_uint32_t caller_value,
                     orv_timespec_t *deadline, void *args, void *cb_arg, void *cb_arg2, orv_gen_cli_chunk_cb_t callback,
                     orv_sm_report_res_t *res)
{
    const orv_uint32_t highest = 2;
    if (!orv_sm_client_is_initted)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_SM_CLIENT_E_NO_RES;
    // Set before the version check, so that a call refused there leaves a status the caller cannot
    // take for success.
    res->vers = 0;
    res->status = ORV_SM_E_STATUS_NOT_INITIALIZED;
    // A bound of 0 means none was given. Bounds 0 and 0 become 1 to 2, and 2 and 5 become 2 to 2,
    // while 3 and 5, or 2 and 1, are refused.
    orv_uint32_t lo = min_vers != 0 ? min_vers : 1, hi = max_vers != 0 ? max_vers : highest;
    if (hi < lo || lo > highest)
        return ORV_SM_CLIENT_E_BAD_VERSION;
    if (hi > highest)
        hi = highest;
    // Stays empty for a call without a callback; cb_arg and cb_arg2 are then unused.
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    // Both ends of the range are passed as profiles looked up by index and version, so
    // orv_sm_client_add_profiles must cover versions 1 to highest for each operation; raising
    // highest needs new profiles there.
    return orv_gen_cli_call(&orv_sm_gen_cli, orv_gen_cli_call_profile_get(&orv_sm_gen_cli, ORV_RPC_OPSET_SM, index, lo),
                            orv_gen_cli_call_profile_get(&orv_sm_gen_cli, ORV_RPC_OPSET_SM, index, hi), file, line,
                            flags, realm_name, caller_ctx, caller_value, nullptr, deadline, args, nullptr, nullptr, c,
                            res, nullptr, nullptr);
}

} // namespace

void orv_sm_client_add_profiles(void)
{
    // Filling comes first, as the loop hands the generic client pointers to these same global
    // records.
    orv_sm_client_fill_report_profiles();
    for (orv_gen_cli_call_profile_t *p : {&orv_sm_call_profile_report_io_error_v1, &orv_sm_call_profile_report_io_error_v2,
                                          &orv_sm_call_profile_report_parity_v1, &orv_sm_call_profile_report_parity_v2})
        (void)orv_gen_cli_call_profile_add(&orv_sm_gen_cli, p);
}

orv_status_t _orv_sm_report_io_error(ORV_RM_CALL_PARAMS(orv_sm_report_io_error_args_t, orv_sm_report_res_t))
{
    return sm_call(ORV_SM_OP_REPORT_IO_ERROR, file, line, flags, min_vers, max_vers, realm_name, caller_ctx,
                   caller_value, deadline, args, cb_arg, cb_arg2, callback, res);
}

orv_status_t _orv_sm_report_parity(ORV_RM_CALL_PARAMS(orv_sm_report_parity_args_t, orv_sm_report_res_t))
{
    return sm_call(ORV_SM_OP_REPORT_PARITY, file, line, flags, min_vers, max_vers, realm_name, caller_ctx,
                   caller_value, deadline, args, cb_arg, cb_arg2, callback, res);
}
