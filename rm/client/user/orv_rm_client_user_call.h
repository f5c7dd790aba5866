/*
 * The programs' realm-manager calls: the wrapper parameters, the
 * operation table every wrapper reads its constants from, the profile
 * table the registration walks, and the two templates (one call, one
 * whole list) that the generated wrappers and entry points run.
 *
 * A program calls all 108 operations of both sets, each through
 * _orv_rm_<op> (rm/client/user/orv_rm_client_calls_user_all.h), with the
 * same parameters: (file, line, flags, lowest and highest version (0: 1
 * and the newest; realm_state_get's lowest defaults to
 * orv_rm_realm_state_get_default_min_vers), target (the tagged realm name
 * the bind hook reads, null: the default realm), creds (an
 * orv_sec_creds_t or null) and sec_flags, deadline or null, args, cb
 * data 1 and 2, cb or null, res). 2 before the client started (res
 * untouched); 12025 without res; 12027 for a bad range (version word 0,
 * status word 15812); 55 when cb is given and the call goes on (cb(res,
 * d1, d2) then sees the final status in res); else the call's translated
 * status, also in res.
 */
#pragma once

#include "gen_cli/orv_gen_cli_chunk.h"
#include "rm/client/orv_rm_client.h"

#define ORV_RM_USER_CALL_PARAMS(A, R)                                                                            \
    const char *file, int line, orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,              \
        const char *target, void *creds, orv_uint32_t sec_flags, orv_timespec_t *deadline, A *args,            \
        void *cb_arg, void *cb_arg2, orv_gen_cli_chunk_cb_t callback, R *res

inline constexpr orv_uint32_t ORV_RM_CLIENT_OP_COUNT = 108;
inline constexpr orv_uint32_t ORV_RM_CLIENT_PROFILE_COUNT = 116;
inline constexpr orv_uint32_t ORV_RM_CLIENT_CHUNK_PROFILE_COUNT = 13;
inline constexpr orv_uint32_t ORV_RPC_OPSET_RM_MGR = 11;
inline constexpr orv_uint32_t ORV_RM_MGR_OP_REALM_STATE_GET = 293;

/* One operation: its constants in the wrappers' table (alphabetical). */
typedef struct orv_rm_client_user_op_s {
    const char *name;
    orv_uint32_t opset;
    orv_uint32_t call_index;
    orv_uint32_t highest;
    orv_uint32_t status_offset; /* of the caller's result */
    orv_uint32_t trace_line;
} orv_rm_client_user_op_t;
extern const orv_rm_client_user_op_t orv_rm_client_user_ops[ORV_RM_CLIENT_OP_COUNT];

/* One profile row (alphabetical, versions ascending). fill 0: the module
 * shares the profile and fills it (orv_rm_client_fill_rm_profiles). */
typedef struct orv_rm_client_profile_row_s {
    orv_gen_cli_call_profile_t *prof;
    orv_uint32_t ordinal; /* the operation's row in orv_rm_client_user_ops */
    orv_uint32_t fill;
    const char *name;
    orv_uint32_t opset, call_index, vers, trace_base;
    orv_gen_cli_args_to_rpc_proc_t args_to_rpc;
    orv_gen_cli_rpc_to_res_proc_t rpc_to_res;
    orv_gen_cli_rpc_free_proc_t args_rpc_free, res_rpc_free;
    orv_gen_cli_stub_core_proc_t stub_core;
    size_t rpc_args_size, rpc_res_size, res_size;
    size_t res_status_offset, rpc_res_status_offset;
} orv_rm_client_profile_row_t;
extern const orv_rm_client_profile_row_t orv_rm_client_profile_rows[ORV_RM_CLIENT_PROFILE_COUNT];
extern orv_gen_cli_chunk_profile_t *const orv_rm_client_chunk_profiles[ORV_RM_CLIENT_CHUNK_PROFILE_COUNT];

/* realm_state_get's lowest version when its caller gives 0 (0: 1); the
 * registration sets it to 2. */
extern orv_uint32_t orv_rm_realm_state_get_default_min_vers;

/* The call every wrapper makes with its operation. */
orv_status_t orv_rm_client_user_call(const orv_rm_client_user_op_t *op, const char *file, int line,
                                     orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,
                                     const char *target, void *creds, orv_uint32_t sec_flags,
                                     orv_timespec_t *deadline, void *args, void *cb_arg, void *cb_arg2,
                                     orv_gen_cli_chunk_cb_t callback, void *res);
/* A whole list through the chunked-call driver: 2 before the client
 * started (res untouched); else res's version word 0 and status word
 * 15812, then the driver's outcome. */
orv_status_t orv_rm_client_user_chunk(orv_gen_cli_chunk_profile_t *prof, orv_uint32_t flags, orv_uint32_t min_vers,
                                      orv_uint32_t max_vers, const char *target, void *creds,
                                      orv_uint32_t sec_flags, orv_timespec_t *deadline, void *args, void *cb_arg,
                                      void *cb_arg2, orv_gen_cli_chunk_cb_t callback, void *res);

/* The chunk profiles' typed adapters. */
template <auto Call, typename A, typename R>
orv_status_t orv_rm_client_chunk_call(const char *file, int line, orv_uint32_t flags, orv_uint32_t min_vers,
                                      orv_uint32_t max_vers, const char *target, void *creds,
                                      orv_uint32_t sec_flags, orv_timespec_t *deadline, void *args, void *d1,
                                      void *d2, orv_gen_cli_chunk_cb_t cb, void *res)
{
    return Call(file, line, flags, min_vers, max_vers, target, creds, sec_flags, deadline, static_cast<A *>(args),
                d1, d2, cb, static_cast<R *>(res));
}
template <typename R, auto Free> void orv_rm_client_chunk_free(void *r) { Free(static_cast<R *>(r)); }
template <typename L, auto Free> void orv_rm_client_chunk_list_free(void *l) { Free(static_cast<L *>(l)); }
