/*
 * The programs' storage-manager call layer: all 34 operations of set 3
 * with their callers' records, conversion hooks, 37 call profiles and call
 * procedures _orv_sm_<op> (macros orv_sm_<op> add the caller's file and
 * line). The records, hooks, profile rows and procedures are generated
 * from the protocol table (tools/orv_gen_sm_client.py) into
 * storage/sm/client/user/orv_sm_client_user_ops.h; the attribute-set
 * result conversions and the data, capability and set helpers are
 * orv_sm_client_conv.cc's.
 *
 * A call: (file, line, flags, lowest and highest version (0: 1 and the
 * newest; a highest above the newest means the newest), realm name or
 * null, creds or null, sec_flags, deadline or null, args, cb data 1 and 2,
 * cb or null, res). 2 before the client started (res untouched); 4110
 * without res; 4118 for an empty range (vers 0, status 4529); 55 when cb
 * is given and the call goes on (cb(res, d1, d2) then sees the final
 * status in res, once); else the call's translated status, also in res.
 *
 * Ownership: the caller's argument data (attribute sets, specs, the
 * scatter-gather list, arrays) must live until the call has ended; the
 * wire arguments own only the data buffer of create and write_atomic. A
 * result's copies are the caller's until orv_sm_<op>_res_free, which
 * leaves them empty; attribute groups a conversion fills belong to the
 * caller's attribute set.
 */
#pragma once

#include "storage/sm/client/user/orv_sm_client_user_ops.h"

inline constexpr orv_uint32_t ORV_SM_CLIENT_OP_COUNT = 34;
inline constexpr orv_uint32_t ORV_SM_CLIENT_PROFILE_COUNT = 37;

/* One operation: its constants in the procedures' table (alphabetical). */
typedef struct orv_sm_client_user_op_s {
    const char *name;
    orv_uint32_t call_index;
    orv_uint32_t highest;
} orv_sm_client_user_op_t;
extern const orv_sm_client_user_op_t orv_sm_client_user_ops[ORV_SM_CLIENT_OP_COUNT];

/* One profile row (alphabetical, versions ascending). fill 0: the module
 * shares the profile and fills it (orv_sm_client_fill_report_profiles). */
typedef struct orv_sm_client_profile_row_s {
    orv_gen_cli_call_profile_t *prof;
    orv_uint32_t fill;
    const char *name;
    orv_uint32_t call_index, vers;
    orv_uint32_t retries; /* after an RPC failure, and on a new binding after 11028 */
    orv_gen_cli_args_to_rpc_proc_t args_to_rpc;
    orv_gen_cli_rpc_to_res_proc_t rpc_to_res;
    orv_gen_cli_rpc_free_proc_t args_rpc_free, res_rpc_free;
    orv_gen_cli_stub_core_proc_t stub_core;
    size_t rpc_args_size, rpc_res_size, res_size;
} orv_sm_client_profile_row_t;
extern const orv_sm_client_profile_row_t orv_sm_client_profile_rows[ORV_SM_CLIENT_PROFILE_COUNT];

/* The call every procedure makes with its operation; trace_line is the
 * procedure's own line, carried in its trace records. */
orv_status_t orv_sm_client_user_call(const orv_sm_client_user_op_t *op, int trace_line, const char *file, int line,
                                     orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,
                                     const char *realm_name, void *creds, orv_uint32_t sec_flags,
                                     orv_timespec_t *deadline, void *args, void *cb_arg, void *cb_arg2,
                                     orv_gen_cli_chunk_cb_t callback, void *res);

/* ---- conversion helpers (orv_sm_client_conv.cc) ---------------------------- */

/* The wire data buffer of a scatter-gather list: empty (no block) for a
 * null or empty list, else one block holding the list's bytes in order.
 * On failure (5) the buffer is empty. */
orv_status_t orv_sm_client_conv_data_to_rpc(const orv_sg_entry_t *list, orv_sm_simple_iobuf_t *buf);
/* A reply's map capability into the caller's (all empty beforehand): the
 * scalars, then a copy of secs, then of map. On failure nothing stays
 * allocated and both copies are empty. */
orv_status_t orv_sm_client_conv_map_cap(const orv_sm_map_cap_t *w, orv_sm_map_cap_t *r);
/* Frees what a get_caps reply holds (its map and capabilities), leaving
 * them empty. */
void orv_sm_get_caps_res_free(orv_sm_get_caps_res_t *res);
/* A reply's attribute set into the caller's set (null: nothing to do).
 * On failure the groups the conversion made are released. */
orv_status_t orv_sm_client_conv_attr_set(const orv_stor_attr_set_v1_t *in, orv_sm_attr_set_t *set);
