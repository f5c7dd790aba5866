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
    orv_uint32_t opset = 1;          /* 26: the management set */
    orv_uint32_t no_retries = 0;     /* a call that would be retried fails with 15017 */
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
/* Fills one profile of the operation's version v with its stub core and
 * wire record sizes (hooks from op.conv[v], statistics by op.slot). */
void orv_fm_client_profile_fill(orv_gen_cli_call_profile_t *p, const orv_fm_client_op_t &op, orv_uint32_t v,
                                orv_gen_cli_stub_core_proc_t stub_core, size_t rpc_args_size, size_t rpc_res_size);
/* The profile of an operation's version (1..newest), or null. */
orv_gen_cli_call_profile_t *orv_fm_client_profile(const orv_fm_client_op_t *op, orv_uint32_t vers);

/* One file-manager call (every wrapper is this with its operation): vers
 * 0/0 means 1 to the newest; a maximum above the newest is clamped, one
 * below it counts a down-rev call in the operation's slot. 2 before the
 * client is up (res untouched), 15011 without res, 15025 for an empty or
 * too-new range (nothing sent, res's status word 15009). With a set
 * completion: 55, and the completion runs exactly once. creds and
 * sec_flags go with every request; retry_token_p only with the operations
 * that carry one. The target is the arguments' target_mgr in the realm
 * named realm_name (a tagged realm name; null: the bind cache's default
 * realm). */
orv_status_t _orv_fm_client_call(const orv_fm_client_op_t *op, const char *file, int line, orv_uint32_t flags,
                                 const char *realm_name, orv_uint32_t vers_min, orv_uint32_t vers_max, orv_sec_creds_t *creds,
                                 orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
                                 orv_timespec_t *deadline, void *args, void *start_write_args, void *get_r_cap_args,
                                 orv_completion_t completion, void *res, void *start_write_res, void *get_r_cap_res);


/* The same call for a caller that keeps every argument in a packed call
 * record: versions and result are read from it; the effective versions,
 * both profiles and the instance are written into it (its op cleared
 * first). */
orv_status_t _orv_fm_client_call_packed(const orv_fm_client_op_t *op, orv_gen_cli_packed_call_t *pc);

#define ORV_FM_WRAPPER_HEAD(op)                                                                                    \
    inline orv_status_t _orv_fm_##op(const char *file, int line, orv_uint32_t flags, const char *realm_name,        \
                                     orv_uint32_t vers_min,                                                         \
                                     orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags,         \
                                     orv_rpc_retry_token_t *retry_token_p, orv_timespec_t *deadline,                \
                                     orv_fm_##op##_args_t *args,
/* An operation without piggy-backed requests. */
#define ORV_FM_WRAPPER(op, index)                                                                                  \
    ORV_FM_WRAPPER_HEAD(op) orv_completion_t completion, orv_fm_##op##_res_t *res)                                  \
    {                                                                                                              \
        return _orv_fm_client_call(&orv_fm_client_ops[index], file, line, flags, realm_name, vers_min, vers_max, creds,        \
                                   sec_flags, retry_token_p, deadline, args, nullptr, nullptr, completion, res,    \
                                   nullptr, nullptr);                                                              \
    }
/* An R operation: a read-capability request and result after its own. */
#define ORV_FM_WRAPPER_R(op, index)                                                                                \
    ORV_FM_WRAPPER_HEAD(op) orv_fm_obj_get_r_capability_args_t *rcap_args, orv_completion_t completion,           \
                            orv_fm_##op##_res_t *res, orv_fm_obj_get_r_capability_res_t *rcap_res)                 \
    {                                                                                                              \
        return _orv_fm_client_call(&orv_fm_client_ops[index], file, line, flags, realm_name, vers_min, vers_max, creds,        \
                                   sec_flags, retry_token_p, deadline, args, nullptr, rcap_args, completion, res,  \
                                   nullptr, rcap_res);                                                             \
    }
#define ORV_FM_WRAPPER_PACKED(op, index)                                                                           \
    inline orv_status_t _orv_fm_##op##_packed(orv_gen_cli_packed_call_t *pc)                                       \
    {                                                                                                              \
        return _orv_fm_client_call_packed(&orv_fm_client_ops[index], pc);                                          \
    }

/* ---- the wrappers: one per operation, each _orv_fm_client_call with its
 * operation; R operations take a read-capability request and result, W+R
 * operations a start-write one before it (each may be null). ---- */

ORV_FM_WRAPPER(cancel_all_callbacks, 0)
ORV_FM_WRAPPER(cancel_callback, 1)
ORV_FM_WRAPPER(cancel_callback_multi, 2)
ORV_FM_WRAPPER(dir_check, 3)
ORV_FM_WRAPPER(dir_compact, 4)
ORV_FM_WRAPPER_R(dir_create, 5)
ORV_FM_WRAPPER(dir_delete, 6)
ORV_FM_WRAPPER(dir_update_ent_map_hint, 7)
inline orv_status_t _orv_fm_file_create(const char *file, int line, orv_uint32_t flags, const char *realm_name, orv_uint32_t vers_min,
    orv_uint32_t vers_max, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_rpc_retry_token_t *retry_token_p,
    orv_timespec_t *deadline, orv_fm_file_create_args_t *args, orv_fm_obj_start_write_args_t *sw_args, orv_fm_obj_get_r_capability_args_t *rcap_args, orv_completion_t completion, orv_fm_file_create_res_t *res, orv_fm_obj_start_write_res_t *sw_res, orv_fm_obj_get_r_capability_res_t *rcap_res)
{
    return _orv_fm_client_call(&orv_fm_client_ops[8], file, line, flags, realm_name, vers_min, vers_max, creds, sec_flags,
                               retry_token_p, deadline, args, sw_args, rcap_args, completion, res, sw_res, rcap_res);
}
ORV_FM_WRAPPER_R(file_create_special, 9)
ORV_FM_WRAPPER(file_delete, 10)
ORV_FM_WRAPPER(id_identity_translate, 11)
ORV_FM_WRAPPER_R(lookup, 12)
ORV_FM_WRAPPER(obj_end_write, 13)
ORV_FM_WRAPPER(obj_get_r_capability, 14)
ORV_FM_WRAPPER(obj_link, 15)
ORV_FM_WRAPPER(obj_report_io_error, 16)
ORV_FM_WRAPPER(obj_report_parity, 17)
ORV_FM_WRAPPER(obj_setattr, 18)
ORV_FM_WRAPPER(obj_start_write, 19)
ORV_FM_WRAPPER(obj_update_map_hint, 20)
ORV_FM_WRAPPER(ogroup_info_get, 21)
ORV_FM_WRAPPER(readdir, 22)
ORV_FM_WRAPPER(rename, 23)
ORV_FM_WRAPPER(renew_callback, 24)
ORV_FM_WRAPPER(userquota_get, 25)

/* The packed forms. */
ORV_FM_WRAPPER_PACKED(cancel_all_callbacks, 0)
ORV_FM_WRAPPER_PACKED(cancel_callback, 1)
ORV_FM_WRAPPER_PACKED(cancel_callback_multi, 2)
ORV_FM_WRAPPER_PACKED(dir_check, 3)
ORV_FM_WRAPPER_PACKED(dir_compact, 4)
ORV_FM_WRAPPER_PACKED(dir_create, 5)
ORV_FM_WRAPPER_PACKED(dir_delete, 6)
ORV_FM_WRAPPER_PACKED(dir_update_ent_map_hint, 7)
ORV_FM_WRAPPER_PACKED(file_create, 8)
ORV_FM_WRAPPER_PACKED(file_create_special, 9)
ORV_FM_WRAPPER_PACKED(file_delete, 10)
ORV_FM_WRAPPER_PACKED(id_identity_translate, 11)
ORV_FM_WRAPPER_PACKED(lookup, 12)
ORV_FM_WRAPPER_PACKED(obj_end_write, 13)
ORV_FM_WRAPPER_PACKED(obj_get_r_capability, 14)
ORV_FM_WRAPPER_PACKED(obj_link, 15)
ORV_FM_WRAPPER_PACKED(obj_report_io_error, 16)
ORV_FM_WRAPPER_PACKED(obj_report_parity, 17)
ORV_FM_WRAPPER_PACKED(obj_setattr, 18)
ORV_FM_WRAPPER_PACKED(obj_start_write, 19)
ORV_FM_WRAPPER_PACKED(obj_update_map_hint, 20)
ORV_FM_WRAPPER_PACKED(ogroup_info_get, 21)
ORV_FM_WRAPPER_PACKED(readdir, 22)
ORV_FM_WRAPPER_PACKED(rename, 23)
ORV_FM_WRAPPER_PACKED(renew_callback, 24)
ORV_FM_WRAPPER_PACKED(userquota_get, 25)

#undef ORV_FM_WRAPPER_PACKED
#undef ORV_FM_WRAPPER_R
#undef ORV_FM_WRAPPER
/* ORV_FM_WRAPPER_HEAD stays: the programs' management wrappers use it. */

/* ---- address fill ----
 * For the profiles that name it: slot is the callback address list field
 * of the version-independent arguments. 0 with the listener's list put in
 * (or one already there, or a read-capability request asking for no
 * callback while the listener is down); 15018 while the listener is down. */
orv_status_t orv_fm_client_fill_addr_proc(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, void *args,
                                          void *slot);
