/*
 * The realm-manager call wrappers of the kernel client, one template over
 * a table of constants (call index, highest version), the entry points
 * of the three chunked lists, and the registration of the module's
 * fourteen profiles and three chunk profiles.
 */
#include "common/orv_error.h"
#include "rm/client/orv_rm_client.h"

namespace {

/* The kernel template: check, settle the versions, look the profiles up
 * and run the call through the generic client layer, which stores the
 * final status in res (and completes an asynchronous call once). */
template <typename A, typename R>
orv_status_t rm_call(orv_uint32_t index, orv_uint32_t highest, const char *file, int line, orv_uint32_t flags,
                     orv_uint32_t min_vers, orv_uint32_t max_vers, const char *realm_name, void *caller_ctx,
                     orv_uint32_t caller_value, orv_timespec_t *deadline, A *args, void *cb_arg, void *cb_arg2,
                     orv_gen_cli_chunk_cb_t callback, R *res)
{
    // Tested before res is touched, so the caller's record is unchanged and the return value alone
    // tells of the failure.
    if (!orv_rm_client_is_initted)
        return ORV_E_NOT_INITTED;
    // With no record to hold a status, the code is only returned. Slot numbers start at 1, hence
    // the - 1 when the array is read directly.
    if (res == nullptr)
        return orv_rm_gen_cli.slots[ORV_GEN_CLI_SLOT_NO_RES - 1];
    res->version = 0;
    // Marks the result as not evaluated, so that the version error below leaves a defined status
    // in the record instead of an old one.
    res->status = orv_gen_cli_slot(&orv_rm_gen_cli, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
    // Zero means no limit: with highest 2, limits 0 and 0 become 1 to 2, and 2 and 5 become 2 to 2
    // after the cut below. Limits 3 and 5 are refused because lo is above highest, and 2 and 1
    // because the range is empty.
    orv_uint32_t lo = min_vers != 0 ? min_vers : 1, hi = max_vers != 0 ? max_vers : highest;
    if (lo > hi || lo > highest)
        return ORV_RM_CLIENT_E_BAD_VERSION;
    // Comes after the check, so a caller that accepts newer versions than this client has still
    // gets the newest one here.
    if (hi > highest)
        hi = highest;
    // Only the two ends of the range are looked up; when lo equals hi, both lookups use the same
    // key. The profiles must have been added to orv_rm_gen_cli before.
    orv_gen_cli_call_profile_t *pmin = orv_gen_cli_call_profile_get(&orv_rm_gen_cli, ORV_RPC_OPSET_RM, index, lo);
    orv_gen_cli_call_profile_t *pmax = orv_gen_cli_call_profile_get(&orv_rm_gen_cli, ORV_RPC_OPSET_RM, index, hi);
    // Stays empty without a callback, and then cb_arg and cb_arg2 are not passed on.
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    return orv_gen_cli_call(&orv_rm_gen_cli, pmin, pmax, file, line, flags, realm_name, caller_ctx, caller_value,
                            nullptr, deadline, args, nullptr, nullptr, c, res, nullptr, nullptr);
}

// Starts a chunked list from its chunk profile. Unlike rm_call it hands the version limits on as
// they came, zeros included, and passes the callback with its two arguments directly instead of
// wrapping them in a completion.
template <typename A, typename R>
orv_status_t rm_chunk(orv_gen_cli_chunk_profile_t *prof, orv_uint32_t flags, orv_uint32_t min_vers,
                      orv_uint32_t max_vers, const char *realm_name, void *caller_ctx, orv_uint32_t caller_value,
                      orv_timespec_t *deadline, A *args, void *cb_arg, void *cb_arg2, orv_gen_cli_chunk_cb_t callback,
                      R *res)
{
    if (!orv_rm_client_is_initted)
        return ORV_E_NOT_INITTED;
    res->version = 0;
    res->status = orv_gen_cli_slot(&orv_rm_gen_cli, ORV_GEN_CLI_SLOT_NOT_EVALUATED);
    return orv_gen_cli_chunk(&orv_rm_gen_cli, prof, flags, min_vers, max_vers, realm_name, caller_ctx, caller_value,
                             deadline, args, cb_arg, cb_arg2, callback, res);
}

} // namespace

// The body uses file, line, flags and the other names as ORV_RM_CALL_PARAMS declares them, so
// renaming a parameter there breaks each wrapper.
#define RM_WRAPPER(op, A, R, index, highest)                                                                    \
    orv_status_t _orv_rm_##op(ORV_RM_CALL_PARAMS(A, R))                                                        \
    {                                                                                                           \
        return rm_call<A, R>(index, highest, file, line, flags, min_vers, max_vers, realm_name, caller_ctx,     \
                             caller_value, deadline, args, cb_arg, cb_arg2, callback, res);                     \
    }

// The last number is the highest version rm_call looks up when the caller sets no upper limit,
// here 2. Raising it needs a profile registered for the new version, or the upper lookup has no
// match.
RM_WRAPPER(realm_get_root, orv_rm_realm_get_root_args_t, orv_rm_realm_get_root_res_t, ORV_RM_OP_REALM_GET_ROOT, 2)
RM_WRAPPER(snapshot_get, orv_rm_snapshot_get_args_t, orv_rm_snapshot_get_res_t, ORV_RM_OP_SNAPSHOT_GET, 2)
RM_WRAPPER(snapshot_list_per_chunk_fast, orv_rm_snapshot_list_per_chunk_fast_args_t,
           orv_rm_snapshot_list_per_chunk_fast_res_t, ORV_RM_OP_SNAPSHOT_LIST, 3)
RM_WRAPPER(vsmdb_get_mgr_addrs, orv_rm_vsmdb_get_mgr_addrs_args_t, orv_rm_vsmdb_get_mgr_addrs_res_t,
           ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3)
RM_WRAPPER(get_active_mgrs_per_chunk_fast, orv_rm_mgrs_per_chunk_fast_args_t, orv_rm_mgrs_per_chunk_fast_res_t,
           ORV_RM_OP_GET_ACTIVE_MGRS, 1)
RM_WRAPPER(get_mgrs_per_chunk_fast, orv_rm_mgrs_per_chunk_fast_args_t, orv_rm_mgrs_per_chunk_fast_res_t,
           ORV_RM_OP_GET_MGRS, 1)
RM_WRAPPER(brick_get_desired_ure_mode, orv_rm_brick_get_desired_ure_mode_args_t,
           orv_rm_brick_get_desired_ure_mode_res_t, ORV_RM_OP_BRICK_GET_DESIRED_URE_MODE, 1)
RM_WRAPPER(realm_clientmode_get, orv_rm_realm_clientmode_get_args_t, orv_rm_realm_clientmode_get_res_t,
           ORV_RM_OP_REALM_CLIENTMODE_GET, 1)

#define RM_CHUNKED(name, prof, A, R)                                                                             \
    orv_status_t _orv_rm_##name(ORV_RM_CALL_PARAMS(A, R))                                                       \
    {                                                                                                            \
        (void)file;                                                                                              \
        (void)line;                                                                                              \
        return rm_chunk<A, R>(&prof, flags, min_vers, max_vers, realm_name, caller_ctx, caller_value, deadline, \
                              args, cb_arg, cb_arg2, callback, res);                                             \
    }

RM_CHUNKED(get_active_mgrs, orv_rm_client_chunk_profile_get_active_mgrs_per_chunk_fast,
           orv_rm_mgrs_per_chunk_fast_args_t, orv_rm_mgrs_per_chunk_fast_res_t)
RM_CHUNKED(get_mgrs, orv_rm_client_chunk_profile_get_mgrs_per_chunk_fast, orv_rm_mgrs_per_chunk_fast_args_t,
           orv_rm_mgrs_per_chunk_fast_res_t)
RM_CHUNKED(snapshot_list, orv_rm_client_chunk_profile_snapshot_list_per_chunk_fast,
           orv_rm_snapshot_list_per_chunk_fast_args_t, orv_rm_snapshot_list_per_chunk_fast_res_t)

/* ---- registration ---------------------------------------------------------- */

void orv_rm_client_add_profiles(void)
{
    // Runs first, so that the loop registers profiles that are already filled in. It has to happen
    // before the first wrapper call, since rm_call finds its profiles by operation and version in
    // orv_rm_gen_cli.
    orv_rm_client_fill_rm_profiles();
    for (orv_gen_cli_call_profile_t *p : orv_rm_client_rm_profiles)
        (void)orv_gen_cli_call_profile_add(&orv_rm_gen_cli, p);
}

void orv_rm_client_chunk_add_profiles(void)
{
    // These are the same three objects whose addresses the RM_CHUNKED wrappers pass to rm_chunk,
    // so a new chunked list needs both a wrapper and a line here.
    orv_gen_cli_chunk_call_profile_add(&orv_rm_gen_cli, &orv_rm_client_chunk_profile_get_active_mgrs_per_chunk_fast);
    orv_gen_cli_chunk_call_profile_add(&orv_rm_gen_cli, &orv_rm_client_chunk_profile_get_mgrs_per_chunk_fast);
    orv_gen_cli_chunk_call_profile_add(&orv_rm_gen_cli, &orv_rm_client_chunk_profile_snapshot_list_per_chunk_fast);
}

#undef RM_WRAPPER
#undef RM_CHUNKED
