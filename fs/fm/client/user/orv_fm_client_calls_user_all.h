/*
 * The programs' file-manager calls beyond the module's: the fifteen
 * operations of the file manager's management set (operation set 26),
 * their sixteen call profiles and wrappers, and the call timing statistics
 * that every file-manager call of a program feeds (three records per
 * operation: the whole call, the bind-cache step, the RPC step).
 *
 * The management wrappers are the file-manager wrappers with their
 * operation (orv_fm_client_calls_kernel_all.h): the same version rules,
 * statuses and completion; retries are disallowed for the two root
 * creations (a call that would be retried ends with 15017).
 */
#pragma once

#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/fm/client/user/orv_fm_mgr_conv.h"

inline constexpr orv_uint32_t ORV_FM_MGR_CLIENT_OP_COUNT = 15;
inline constexpr orv_uint32_t ORV_FM_MGR_CLIENT_PROFILE_COUNT = 16;
inline constexpr orv_uint32_t ORV_FM_CLIENT_TIMING_RECORDS = 3; /* per operation */

/* The management operations in alphabetical order; slot is the operation's
 * ordinal among all 41. */
extern const orv_fm_client_op_t orv_fm_mgr_client_ops[ORV_FM_MGR_CLIENT_OP_COUNT];
/* The management operation of a name, or null. */
const orv_fm_client_op_t *orv_fm_mgr_client_op_by_name(const char *name);
/* In the order of the table, versions ascending. */
extern orv_gen_cli_call_profile_t orv_fm_mgr_call_profiles[ORV_FM_MGR_CLIENT_PROFILE_COUNT];

/* ---- call timing statistics ---- */

extern orv_fm_client_call_timing_stats_t orv_fm_client_call_timing_stats;
extern orv_spinlock_t orv_fm_client_call_timing_stats_lock;
/* The profiles' lock procedures: the timing lock, whatever the arguments. */
void orv_fm_client_call_timing_stats_lock_proc(orv_gen_cli_t *gc, void *arg);
void orv_fm_client_call_timing_stats_unlock_proc(orv_gen_cli_t *gc, void *arg);
/* The dataset's zeroing: every record reset; size must be the record's
 * ("size == sizeof(*st)" asserted). */
void orv_fm_client_call_timing_stats_t_zero(void *st, size_t size);

/* ---- the management wrappers ---- */

#define ORV_FM_MGR_WRAPPER(op, index)                                                                              \
    ORV_FM_WRAPPER_HEAD(op) orv_completion_t completion, orv_fm_##op##_res_t *res)                                  \
    {                                                                                                              \
        return _orv_fm_client_call(&orv_fm_mgr_client_ops[index], file, line, flags, realm_name, vers_min,         \
                                   vers_max, creds, sec_flags, retry_token_p, deadline, args, nullptr, nullptr,    \
                                   completion, res, nullptr, nullptr);                                             \
    }                                                                                                              \
    inline orv_status_t _orv_fm_##op##_packed(orv_gen_cli_packed_call_t *pc)                                       \
    {                                                                                                              \
        return _orv_fm_client_call_packed(&orv_fm_mgr_client_ops[index], pc);                                      \
    }

ORV_FM_MGR_WRAPPER(config_get, 0)
ORV_FM_MGR_WRAPPER(debug, 1)
ORV_FM_MGR_WRAPPER(dir_batch_sync_all, 2)
ORV_FM_MGR_WRAPPER(dir_create_realm_root, 3)
ORV_FM_MGR_WRAPPER(dir_create_volume_root, 4)
ORV_FM_MGR_WRAPPER(dir_delete_volume_root, 5)
ORV_FM_MGR_WRAPPER(dir_flush_for_fsrc, 6)
ORV_FM_MGR_WRAPPER(notify_new_volume_info, 7)
ORV_FM_MGR_WRAPPER(notify_ogroup_deleted, 8)
ORV_FM_MGR_WRAPPER(obj_attrs_updated, 9)
ORV_FM_MGR_WRAPPER(obj_recall_caps, 10)
ORV_FM_MGR_WRAPPER(obj_update_parent_info, 11)
ORV_FM_MGR_WRAPPER(set_defer_delete_enable, 12)
ORV_FM_MGR_WRAPPER(set_defer_dir_write_enable, 13)
ORV_FM_MGR_WRAPPER(volume_flush_dirs, 14)

#undef ORV_FM_MGR_WRAPPER
