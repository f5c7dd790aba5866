/*
 * The programs' file-manager calls beyond the module's (see
 * orv_fm_client_calls_user_all.h): the management set's operations and
 * profiles, the call timing statistics, and the programs' forms of the
 * client's build points (orv_fm_client_build.h).
 */
#include "fs/fm/client/user/orv_fm_client_calls_user_all.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_opstat.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_client_build.h"
#include "fs/fm/client/orv_fm_client_stub_glue.h"
#include "fs/fm/client/orv_fm_mgr_ops_rpc.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

// Pastes operation and version into four function names, in the field order of
// orv_fm_conv_hooks_t. For example (debug, 2) gives orv_fm_debug_args_to_rpc_v2,
// orv_fm_debug_rpc_v2_to_res and the two version 2 free hooks. All four must be declared for the
// pair, or the table does not compile.
#define ORV_FM_MGR_HOOKS(op, v)                                                                                   \
    orv_fm_conv_hooks_t                                                                                            \
    {                                                                                                              \
        orv_fm_##op##_args_to_rpc_v##v, orv_fm_##op##_rpc_v##v##_to_res, orv_fm_##op##_args_rpc_v##v##_free,       \
            orv_fm_##op##_res_rpc_v##v##_free                                                                      \
    }
// The empty entry 0 lets a version number index the table directly, so an operation whose newest
// version is 1 needs two entries. One with more versions needs its table written out, as
// debug_conv is.
#define ORV_FM_MGR_CONV(op) const orv_fm_conv_hooks_t op##_conv[2] = {{}, ORV_FM_MGR_HOOKS(op, 1)};
ORV_FM_MGR_CONV(config_get)
ORV_FM_MGR_CONV(dir_batch_sync_all)
ORV_FM_MGR_CONV(dir_create_realm_root)
ORV_FM_MGR_CONV(dir_create_volume_root)
ORV_FM_MGR_CONV(dir_delete_volume_root)
ORV_FM_MGR_CONV(dir_flush_for_fsrc)
ORV_FM_MGR_CONV(notify_new_volume_info)
ORV_FM_MGR_CONV(notify_ogroup_deleted)
ORV_FM_MGR_CONV(obj_attrs_updated)
ORV_FM_MGR_CONV(obj_recall_caps)
ORV_FM_MGR_CONV(obj_update_parent_info)
ORV_FM_MGR_CONV(set_defer_delete_enable)
ORV_FM_MGR_CONV(set_defer_dir_write_enable)
ORV_FM_MGR_CONV(volume_flush_dirs)
const orv_fm_conv_hooks_t debug_conv[3] = {{}, ORV_FM_MGR_HOOKS(debug, 1), ORV_FM_MGR_HOOKS(debug, 2)};
#undef ORV_FM_MGR_CONV
#undef ORV_FM_MGR_HOOKS

constexpr orv_uint32_t MGR_OPSET = 26;

} // namespace

/* name, call index, newest, shape, token, addr, ordinal, hooks, result
 * size, address offset, opset, no retries. */
#define ORV_FM_MGR_OP(op, index, newest, token, slot, no_retries)                                                  \
    orv_fm_client_op_t                                                                                             \
    {                                                                                                              \
        #op, index, newest, ORV_FM_SHAPE_PLAIN, token, 0, slot, op##_conv, sizeof(orv_fm_##op##_res_t), 0,         \
            MGR_OPSET, no_retries                                                                                  \
    }
// Row order and the newest column fix where each profile lands, since
// orv_fm_client_add_build_profiles walks the rows and, within each, versions 1 to newest. So
// config_get takes profile 0, debug 1 and 2, dir_batch_sync_all 3: 15 operations make 16 profiles.
// The slot column picks the operation's timing records, in the same array the operations of
// orv_fm_client_ops use.
const orv_fm_client_op_t orv_fm_mgr_client_ops[ORV_FM_MGR_CLIENT_OP_COUNT] = {
    ORV_FM_MGR_OP(config_get, 126, 1, 0, 3, 0),
    ORV_FM_MGR_OP(debug, 113, 2, 1, 4, 0),
    ORV_FM_MGR_OP(dir_batch_sync_all, 111, 1, 0, 5, 0),
    ORV_FM_MGR_OP(dir_create_realm_root, 134, 1, 0, 9, 1),
    ORV_FM_MGR_OP(dir_create_volume_root, 133, 1, 0, 10, 1),
    ORV_FM_MGR_OP(dir_delete_volume_root, 106, 1, 0, 12, 0),
    ORV_FM_MGR_OP(dir_flush_for_fsrc, 132, 1, 0, 13, 0),
    ORV_FM_MGR_OP(notify_new_volume_info, 129, 1, 0, 20, 0),
    ORV_FM_MGR_OP(notify_ogroup_deleted, 102, 1, 0, 21, 0),
    ORV_FM_MGR_OP(obj_attrs_updated, 115, 1, 0, 22, 0),
    ORV_FM_MGR_OP(obj_recall_caps, 127, 1, 0, 26, 0),
    ORV_FM_MGR_OP(obj_update_parent_info, 100, 1, 0, 32, 0),
    ORV_FM_MGR_OP(set_defer_delete_enable, 109, 1, 0, 37, 0),
    ORV_FM_MGR_OP(set_defer_dir_write_enable, 110, 1, 0, 38, 0),
    ORV_FM_MGR_OP(volume_flush_dirs, 135, 1, 0, 40, 0),
};
#undef ORV_FM_MGR_OP

// Linear search with an exact, case-sensitive match on the operation's bare name, such as
// "config_get". The result points into the constant table and is not to be freed; an unknown name
// gives null, and name itself must not be null.
const orv_fm_client_op_t *orv_fm_mgr_client_op_by_name(const char *name)
{
    for (const auto &op : orv_fm_mgr_client_ops)
        if (strcmp(op.name, name) == 0)
            return &op;
    return nullptr;
}

// All zero until orv_fm_client_add_build_profiles fills it.
orv_gen_cli_call_profile_t orv_fm_mgr_call_profiles[ORV_FM_MGR_CLIENT_PROFILE_COUNT];
orv_fm_client_call_timing_stats_t orv_fm_client_call_timing_stats;
// Guards the timing records above. It must be initialised by orv_fm_client_build_stats_init before
// a timed call takes it.
orv_spinlock_t orv_fm_client_call_timing_stats_lock;

namespace {

using namespace orv_fm_stub_glue;

/* What differs per profile, in the order of orv_fm_mgr_call_profiles. */
struct mgr_profile_row {
    orv_gen_cli_stub_core_proc_t stub_core;
    // Sizes of the wire records of this same operation and version. The stub core's run casts the
    // call's buffers to those types, so the sizes must come from the version the core belongs to.
    size_t rpc_args_size, rpc_res_size;
};
// Takes core and sizes from one operation and version, so they cannot disagree. fm_stub picks its
// argument shape from the core's signature.
#define ORV_FM_MGR_ROW(op, v)                                                                                      \
    mgr_profile_row                                                                                                \
    {                                                                                                              \
        fm_stub<orv_fm_##op##_rpc_v##v##_stub_core>::run, sizeof(orv_fm_##op##_rpc_args_v##v##_t),                \
            sizeof(orv_fm_##op##_rpc_res_v##v##_t)                                                                 \
    }
// Parallel to orv_fm_mgr_call_profiles and matched by position alone: a new operation or version
// needs its row at the same place here as in the walk over orv_fm_mgr_client_ops. Two swapped rows
// would still compile, yet pair a profile with another operation's stub core.
const mgr_profile_row mgr_profile_rows[ORV_FM_MGR_CLIENT_PROFILE_COUNT] = {
    ORV_FM_MGR_ROW(config_get, 1),
    ORV_FM_MGR_ROW(debug, 1),
    ORV_FM_MGR_ROW(debug, 2),
    ORV_FM_MGR_ROW(dir_batch_sync_all, 1),
    ORV_FM_MGR_ROW(dir_create_realm_root, 1),
    ORV_FM_MGR_ROW(dir_create_volume_root, 1),
    ORV_FM_MGR_ROW(dir_delete_volume_root, 1),
    ORV_FM_MGR_ROW(dir_flush_for_fsrc, 1),
    ORV_FM_MGR_ROW(notify_new_volume_info, 1),
    ORV_FM_MGR_ROW(notify_ogroup_deleted, 1),
    ORV_FM_MGR_ROW(obj_attrs_updated, 1),
    ORV_FM_MGR_ROW(obj_recall_caps, 1),
    ORV_FM_MGR_ROW(obj_update_parent_info, 1),
    ORV_FM_MGR_ROW(set_defer_delete_enable, 1),
    ORV_FM_MGR_ROW(set_defer_dir_write_enable, 1),
    ORV_FM_MGR_ROW(volume_flush_dirs, 1),
};
#undef ORV_FM_MGR_ROW

/* Every version of an operation shares the operation's three records. */
void timing_attach(orv_gen_cli_call_profile_t *p, orv_uint32_t slot)
{
    // With three records per slot, debug's slot 4 starts at timings[12], and its versions 1 and 2
    // both count into records 12 to 14.
    orv_opstat_t *t = &orv_fm_client_call_timing_stats.timings[ORV_FM_CLIENT_TIMING_RECORDS * slot];
    p->timing_stat_lock_proc = orv_fm_client_call_timing_stats_lock_proc;
    p->timing_stat_unlock_proc = orv_fm_client_call_timing_stats_unlock_proc;
    // The two lock procs ignore their argument and use the global lock directly, so changing this
    // pointer alone would not change the lock taken.
    p->timing_stat_arg = &orv_fm_client_call_timing_stats_lock;
    p->timing_stat_call = &t[0];
    p->timing_stat_bindcache = &t[1];
    p->timing_stat_rpc = &t[2];
}

// Runs from the shutdown list, or directly when queuing it there fails. It can return no status,
// so a failure is only logged.
void orv_fm_client_deregister_mgr_rpc_opset(void *)
{
    orv_status_t st =
        orv_rm_client_deregister_registration_proc(ORV_FM_CLIENT_MGR_TYPE, orv_rpc_opset_fm_mgr_registration);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, 32, "fm_client: cannot deregister ORV_MGR_FM (fm_mgr) opset from RM: ~E\n", st);
}

// Adapts the typed marshaller to the untyped signature that the debug data registration takes.
void timing_marshall(void *in, void *out)
{
    orv_fm_client_call_timing_stats_t_marshall(static_cast<const orv_fm_client_call_timing_stats_t *>(in),
                                               static_cast<orv_uint8_t *>(out));
}

} // namespace

void orv_fm_client_call_timing_stats_lock_proc(orv_gen_cli_t *, void *)
{
    orv_spinlock_lock(&orv_fm_client_call_timing_stats_lock);
}

void orv_fm_client_call_timing_stats_unlock_proc(orv_gen_cli_t *, void *)
{
    orv_spinlock_unlock(&orv_fm_client_call_timing_stats_lock);
}

// The reset callback of the debug data registration. It resets record by record and takes no lock
// itself; the lock is named in that registration.
void orv_fm_client_call_timing_stats_t_zero(void *data, size_t size)
{
    auto *st = static_cast<orv_fm_client_call_timing_stats_t *>(data);
    // Only the whole structure can be reset, not a part of it.
    ORV_ASSERT(size == sizeof(*st));
    for (orv_opstat_t &t : st->timings)
        orv_opstat_reset(&t);
}

/* ---- the build points ---- */

orv_status_t orv_fm_client_register_build_opsets(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_rm_client_set_registration_proc(ORV_FM_CLIENT_MGR_TYPE, orv_rpc_opset_fm_mgr_registration);
    if (st != ORV_OK)
        return st;
    // Once queued, the shutdown list undoes the registration. If queuing fails nothing else would,
    // so it is undone here and the queuing error returned.
    st = orv_shutdown_proc(sl, nullptr, orv_fm_client_deregister_mgr_rpc_opset, nullptr);
    if (st != ORV_OK)
        orv_fm_client_deregister_mgr_rpc_opset(nullptr);
    return st;
}

orv_status_t orv_fm_client_add_build_profiles(void)
{
    // These profiles belong to the common client; only their timing fields are set here.
    for (const auto &op : orv_fm_client_ops)
        for (orv_uint32_t v = 1; v <= op.newest; v++)
            timing_attach(orv_fm_client_profile(&op, v), op.slot);
    // Runs on across operations and is not reset per operation, as it indexes both the profiles
    // and their rows.
    size_t i = 0;
    for (const auto &op : orv_fm_mgr_client_ops)
        for (orv_uint32_t v = 1; v <= op.newest; v++, i++) {
            orv_gen_cli_call_profile_t *p = &orv_fm_mgr_call_profiles[i];
            const mgr_profile_row &row = mgr_profile_rows[i];
            orv_fm_client_profile_fill(p, op, v, row.stub_core, row.rpc_args_size, row.rpc_res_size);
            // Comes after the fill, so the fill cannot overwrite the timing fields, and before the
            // add, so the client gets a complete profile.
            timing_attach(p, op.slot);
            orv_status_t st = orv_gen_cli_call_profile_add(&orv_fm_gen_cli, p);
            // Stops at the first failure; profiles added before it stay added.
            if (st != ORV_OK)
                return st;
        }
    return ORV_OK;
}

orv_status_t orv_fm_client_build_stats_init(orv_shutdown_list_t *sl)
{
    memset(&orv_fm_client_call_timing_stats, 0, sizeof(orv_fm_client_call_timing_stats));
    // Must precede the registration below, which hands out this lock together with the records.
    orv_status_t st = orv_spinlock_init_on_shutdown_list(&orv_fm_client_call_timing_stats_lock, sl);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_fixed_register_warn("fm_client", ORV_FILE_LINE, "fm_client_call_timing_stats",
                                        &orv_fm_client_call_timing_stats, sizeof(orv_fm_client_call_timing_stats),
                                        sizeof(orv_fm_client_call_timing_stats),
                                        &orv_fm_client_call_timing_stats_lock, ORV_DEBUG_DATA_LOCK_SPINLOCK,
                                        ORV_FALSE, orv_debug_data_marshalling_proc_t{.void_proc = timing_marshall},
                                        orv_debug_data_marshalling_proc_t{.void_proc = nullptr},
                                        orv_fm_client_call_timing_stats_t_zero, sl);
    return ORV_OK;
}
