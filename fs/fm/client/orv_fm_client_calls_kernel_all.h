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

/* ---- address fill ----
 * For the profiles that name it: slot is the callback address list field
 * of the version-independent arguments. 0 with the listener's list put in
 * (or one already there, or a read-capability request asking for no
 * callback while the listener is down); 15018 while the listener is down. */
orv_status_t orv_fm_client_fill_addr_proc(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, void *args,
                                          void *slot);
