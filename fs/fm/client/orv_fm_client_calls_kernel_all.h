/*
 * The file-manager client's call side: the operation table (name, key,
 * versions, shape, statistics slot), the downgrade filters that clear the
 * flag bits an older version does not know, and the address fill that puts
 * the callback listener's addresses into a request.
 *
 * The filters run the plain conversion of their version first; the
 * caller's arguments are never changed (an end-write element array is
 * filtered in a copy that the version's args free hook releases).
 */
#pragma once

#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_conv.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/sec/orv_sec_types.h"

/* Argument shapes of the wrappers. */
enum : orv_uint32_t {
    ORV_FM_SHAPE_PLAIN = 0,
    ORV_FM_SHAPE_R = 1,  /* a piggy-backed get-read-capability request */
    ORV_FM_SHAPE_WR = 2, /* a piggy-backed start-write and get-read-capability request */
};

typedef struct orv_fm_client_op_s {
    const char *name;
    orv_uint32_t key;      /* the procedure number of the newest version */
    orv_uint32_t newest;   /* versions 1..newest */
    orv_uint32_t shape;
    orv_uint32_t token;    /* the request carries a retry token */
    orv_uint32_t addr;     /* the profile names the address fill */
    orv_uint32_t slot;     /* in orv_fm_client_simple_call_stats */
    const orv_fm_conv_hooks_t *conv; /* by version */
    orv_uint32_t res_size;           /* of the version-independent result */
    orv_uint64_t addr_offset;        /* of the address list in the arguments (addr only) */
} orv_fm_client_op_t;

inline constexpr orv_uint32_t ORV_FM_CLIENT_OP_COUNT = 26;
inline constexpr orv_uint32_t ORV_FM_CLIENT_PROFILE_COUNT = 84;
/* The operations in alphabetical order. */
extern const orv_fm_client_op_t orv_fm_client_ops[ORV_FM_CLIENT_OP_COUNT];
/* The operation of a name, or null. */
const orv_fm_client_op_t *orv_fm_client_op_by_name(const char *name);

inline constexpr orv_uint32_t ORV_FM_KEY_OBJ_GET_R_CAPABILITY = 86;

/* ---- downgrade filters: (version-independent args, wire args) ---- */

orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v1(void *args, void *rpc);
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v2(void *args, void *rpc);
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v3(void *args, void *rpc);
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v4(void *args, void *rpc);
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v5(void *args, void *rpc);
orv_status_t orv_fm_client_obj_get_r_capability_args_to_rpc_v6(void *args, void *rpc);
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v1(void *args, void *rpc);
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v2(void *args, void *rpc);
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v3(void *args, void *rpc);
orv_status_t orv_fm_client_obj_start_write_args_to_rpc_v4(void *args, void *rpc);
/* End-write versions 1 and 2: an element array is sent as a filtered copy
 * (5 when it cannot be made), which the matching free releases. */
orv_status_t orv_fm_client_obj_end_write_args_to_rpc_v1(void *args, void *rpc);
orv_status_t orv_fm_client_obj_end_write_args_to_rpc_v2(void *args, void *rpc);
void orv_fm_client_obj_end_write_args_rpc_v1_free(void *rpc);
void orv_fm_client_obj_end_write_args_rpc_v2_free(void *rpc);
orv_status_t orv_fm_client_cancel_all_callbacks_args_to_rpc_v2(void *args, void *rpc);

/* ---- profiles and wrappers ---- */

/* The 84 profiles, in the order of the operation table, versions
 * ascending; filled and registered by orv_fm_client_add_profiles. */
extern orv_gen_cli_call_profile_t orv_fm_call_profiles[ORV_FM_CLIENT_PROFILE_COUNT];
/* The profile of an operation's version (1..newest), or null. */
orv_gen_cli_call_profile_t *orv_fm_client_profile(const orv_fm_client_op_t *op, orv_uint32_t vers);

/* One file-manager call (every wrapper is this with its operation): vers
 * 0/0 means 1 to the newest; a maximum above the newest is clamped, one
 * below it counts a down-rev call in the operation's slot. 2 before the
 * client is up (res untouched), 15011 without res, 15025 for an empty or
 * too-new range (nothing sent, res's status word 15009). With a set
 * completion: 55, and the completion runs exactly once. creds and
 * sec_flags go with every request; retry_token_p only with the operations
 * that carry one. The target is the arguments' target_mgr. */
orv_status_t _orv_fm_client_call(const orv_fm_client_op_t *op, const char *file, int line, orv_uint32_t flags,
                                 orv_uint32_t vers_min, orv_uint32_t vers_max, orv_sec_creds_t *creds,
                                 orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
                                 orv_timespec_t *deadline, void *args, void *start_write_args, void *get_r_cap_args,
                                 orv_completion_t completion, void *res, void *start_write_res, void *get_r_cap_res);


/* The same call for a caller that keeps every argument in a packed call
 * record: versions and result are read from it; the effective versions,
 * both profiles and the instance are written into it (its op cleared
 * first). */
orv_status_t _orv_fm_client_call_packed(const orv_fm_client_op_t *op, orv_gen_cli_packed_call_t *pc);

/* ---- the wrappers: one per operation, each _orv_fm_client_call with its
 * operation; R operations take a read-capability request and result, W+R
 * operations a start-write one before it (each may be null). ---- */

inline orv_status_t _orv_fm_cancel_all_callbacks(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_cancel_all_callbacks_args_t *args, orv_completion_t completion, orv_fm_cancel_all_callbacks_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[0], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_cancel_callback(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_cancel_callback_args_t *args, orv_completion_t completion, orv_fm_cancel_callback_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[1], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_cancel_callback_multi(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_cancel_callback_multi_args_t *args, orv_completion_t completion, orv_fm_cancel_callback_multi_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[2], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_dir_check(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_dir_check_args_t *args, orv_completion_t completion, orv_fm_dir_check_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[3], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_dir_compact(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_dir_compact_args_t *args, orv_completion_t completion, orv_fm_dir_compact_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[4], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_dir_create(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_dir_create_args_t *args, orv_fm_obj_get_r_capability_args_t *rcap_args, orv_completion_t completion, orv_fm_dir_create_res_t *res, orv_fm_obj_get_r_capability_res_t *rcap_res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[5], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, rcap_args, completion, res, nullptr, rcap_res);
}
inline orv_status_t _orv_fm_dir_delete(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_dir_delete_args_t *args, orv_completion_t completion, orv_fm_dir_delete_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[6], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_dir_update_ent_map_hint(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_dir_update_ent_map_hint_args_t *args, orv_completion_t completion, orv_fm_dir_update_ent_map_hint_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[7], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_file_create(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_file_create_args_t *args, orv_fm_obj_start_write_args_t *sw_args, orv_fm_obj_get_r_capability_args_t *rcap_args, orv_completion_t completion, orv_fm_file_create_res_t *res, orv_fm_obj_start_write_res_t *sw_res, orv_fm_obj_get_r_capability_res_t *rcap_res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[8], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, sw_args, rcap_args, completion, res, sw_res, rcap_res);
}
inline orv_status_t _orv_fm_file_create_special(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_file_create_special_args_t *args, orv_fm_obj_get_r_capability_args_t *rcap_args, orv_completion_t completion, orv_fm_file_create_special_res_t *res, orv_fm_obj_get_r_capability_res_t *rcap_res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[9], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, rcap_args, completion, res, nullptr, rcap_res);
}
inline orv_status_t _orv_fm_file_delete(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_file_delete_args_t *args, orv_completion_t completion, orv_fm_file_delete_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[10], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_id_identity_translate(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_id_identity_translate_args_t *args, orv_completion_t completion, orv_fm_id_identity_translate_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[11], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_lookup(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_lookup_args_t *args, orv_fm_obj_get_r_capability_args_t *rcap_args, orv_completion_t completion, orv_fm_lookup_res_t *res, orv_fm_obj_get_r_capability_res_t *rcap_res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[12], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, rcap_args, completion, res, nullptr, rcap_res);
}
inline orv_status_t _orv_fm_obj_end_write(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_end_write_args_t *args, orv_completion_t completion, orv_fm_obj_end_write_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[13], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_get_r_capability(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_get_r_capability_args_t *args, orv_completion_t completion, orv_fm_obj_get_r_capability_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[14], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_link(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_link_args_t *args, orv_completion_t completion, orv_fm_obj_link_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[15], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_report_io_error(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_report_io_error_args_t *args, orv_completion_t completion, orv_fm_obj_report_io_error_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[16], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_report_parity(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_report_parity_args_t *args, orv_completion_t completion, orv_fm_obj_report_parity_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[17], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_setattr(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_setattr_args_t *args, orv_completion_t completion, orv_fm_obj_setattr_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[18], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_start_write(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_start_write_args_t *args, orv_completion_t completion, orv_fm_obj_start_write_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[19], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_obj_update_map_hint(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_obj_update_map_hint_args_t *args, orv_completion_t completion, orv_fm_obj_update_map_hint_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[20], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_ogroup_info_get(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_ogroup_info_get_args_t *args, orv_completion_t completion, orv_fm_ogroup_info_get_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[21], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_readdir(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_readdir_args_t *args, orv_completion_t completion, orv_fm_readdir_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[22], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_rename(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_rename_args_t *args, orv_completion_t completion, orv_fm_rename_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[23], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_renew_callback(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_renew_callback_args_t *args, orv_completion_t completion, orv_fm_renew_callback_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[24], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}
inline orv_status_t _orv_fm_userquota_get(const char *file, int line, orv_uint32_t flags, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_userquota_get_args_t *args, orv_completion_t completion, orv_fm_userquota_get_res_t *res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[25], file, line, flags, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, nullptr, nullptr, completion, res, nullptr, nullptr);
}

/* The packed forms. */
inline orv_status_t _orv_fm_cancel_all_callbacks_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[0], pc);
}
inline orv_status_t _orv_fm_cancel_callback_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[1], pc);
}
inline orv_status_t _orv_fm_cancel_callback_multi_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[2], pc);
}
inline orv_status_t _orv_fm_dir_check_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[3], pc);
}
inline orv_status_t _orv_fm_dir_compact_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[4], pc);
}
inline orv_status_t _orv_fm_dir_create_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[5], pc);
}
inline orv_status_t _orv_fm_dir_delete_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[6], pc);
}
inline orv_status_t _orv_fm_dir_update_ent_map_hint_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[7], pc);
}
inline orv_status_t _orv_fm_file_create_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[8], pc);
}
inline orv_status_t _orv_fm_file_create_special_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[9], pc);
}
inline orv_status_t _orv_fm_file_delete_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[10], pc);
}
inline orv_status_t _orv_fm_id_identity_translate_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[11], pc);
}
inline orv_status_t _orv_fm_lookup_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[12], pc);
}
inline orv_status_t _orv_fm_obj_end_write_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[13], pc);
}
inline orv_status_t _orv_fm_obj_get_r_capability_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[14], pc);
}
inline orv_status_t _orv_fm_obj_link_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[15], pc);
}
inline orv_status_t _orv_fm_obj_report_io_error_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[16], pc);
}
inline orv_status_t _orv_fm_obj_report_parity_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[17], pc);
}
inline orv_status_t _orv_fm_obj_setattr_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[18], pc);
}
inline orv_status_t _orv_fm_obj_start_write_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[19], pc);
}
inline orv_status_t _orv_fm_obj_update_map_hint_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[20], pc);
}
inline orv_status_t _orv_fm_ogroup_info_get_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[21], pc);
}
inline orv_status_t _orv_fm_readdir_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[22], pc);
}
inline orv_status_t _orv_fm_rename_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[23], pc);
}
inline orv_status_t _orv_fm_renew_callback_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[24], pc);
}
inline orv_status_t _orv_fm_userquota_get_packed(orv_gen_cli_packed_call_t *pc)
{
    return _orv_fm_client_call_packed(&orv_fm_client_ops[25], pc);
}

/* ---- address fill ----
 * For the profiles that name it: slot is the callback address list field
 * of the version-independent arguments. 0 with the listener's list put in
 * (or one already there, or a read-capability request asking for no
 * callback while the listener is down); 15018 while the listener is down. */
orv_status_t orv_fm_client_fill_addr_proc(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, void *args,
                                          void *slot);
