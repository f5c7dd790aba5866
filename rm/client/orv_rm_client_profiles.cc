/*
 * The realm-manager client's call profiles that both builds carry (one per
 * operation version of operation set 0 that the kernel client calls) and
 * the chunk profiles of its three lists. Each build registers them in
 * orv_rm_gen_cli with its own (the module: orv_kernel_rm_client_calls.cc;
 * the programs, with every other operation: rm/client/user/).
 */
#include <cstddef>
#include <cstring>

#include "gen_cli/orv_gen_cli_stub_glue.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_conv.h"
#include "rm/client/orv_rm_ops_rpc.h"

namespace {

// Fills the call profiles at run time from one table and defines the chunk profiles as ready-made
// data. orv_rm_client_fill_rm_profiles walks its table; for each row profiles_fill applies the
// common settings through orv_rm_client_profile_start, then writes the hooks, sizes and offsets of
// that operation version. The profiles are global objects that stay zero until this has run, so it
// must come before their first use. This function and the next adapt the bind cache's president
// calls to the generic client's bind hooks. The chunk profiles sit on top, describing by offsets
// how to walk a list fetched in several calls.
orv_status_t president_get(orv_uint32_t flags, const char *realm_name, void *target, const orv_timespec_t *deadline,
                           orv_completion_t completion, orv_rm_bindcache_res_t *res)
{
    return orv_rm_client_bindcache_get_president_rm(flags, reinterpret_cast<const orv_uint8_t *>(realm_name),
                                                    static_cast<orv_uint64_t *>(target), deadline, &completion, res);
}

// Adapts the release that also deprecates a binding; the cast changes only the character type of
// the realm name. The ordinary release needs no realm and uses the generic client's own function.
orv_status_t president_deprecate_release(orv_rm_bindcache_res_t *res, const char *realm_name)
{
    return orv_rm_client_bindcache_president_deprecate_release(res, reinterpret_cast<const orv_uint8_t *>(realm_name));
}


// One table row. The rows are initialised by position, so the order of the members matters: stub,
// args_size and rpc_res_size must stay adjacent and in this order, because RM_GLUE expands to
// exactly these three values.
struct profile_def {
    orv_gen_cli_call_profile_t *prof;
    const char *name;
    // The slot belongs to the operation, not the version: all versions of one operation carry the
    // same number, for example 6 for the three snapshot list rows.
    orv_uint32_t index, vers, slot;
    orv_gen_cli_args_to_rpc_proc_t a2r;
    orv_gen_cli_rpc_to_res_proc_t r2res;
    // Null where the wire record holds nothing to release. In the table only versions 2 and 3 of
    // the snapshot list have an argument free hook.
    orv_gen_cli_rpc_free_proc_t afree, rfree;
    orv_gen_cli_stub_core_proc_t stub;
    orv_int32_t args_size, rpc_res_size, res_size;
    // Set for the realm_get_root rows alone; see the offset it selects in profiles_fill.
    bool stamp;
};

void profiles_fill(const profile_def &d)
{
    orv_gen_cli_call_profile_t *p = d.prof;
    // Comes first because it sets up the whole record; the assignments below then add what is
    // particular to this row.
    orv_rm_client_profile_start(p, d.name, {ORV_RPC_OPSET_RM, d.index, d.vers}, 0x410);
    p->args_to_rpc = d.a2r;
    p->rpc_to_res = d.r2res;
    p->args_rpc_free = d.afree;
    p->res_rpc_free = d.rfree;
    p->stub_core = d.stub;
    p->rpc_args_size = d.args_size;
    p->rpc_res_size = d.rpc_res_size;
    p->res_size = d.res_size;
    // The offset is computed from the realm_get_root version 1 arguments whatever the row is. A
    // row may therefore set stamp only if its wire arguments have client_current_time at that same
    // place, as the version 2 row assumes.
    if (d.stamp) {
        p->clockskew_stamp = 1;
        p->clockskew_stamp_offset = offsetof(orv_rm_realm_get_root_rpc_args_v1_t, client_current_time);
    }
    // In a result the version word comes first and the status follows it at byte 4; in a wire
    // reply the status is at byte 0. These are plain numbers, so a record whose layout differs
    // would be misread without a compile error.
    p->res_status_offset = 4;
    p->rpc_res_status_offset = 0;
    // Turns the slot into an offset in steps of four: slot 0 gives 0 and slot 7 gives 28. Versions
    // of one operation end up with the same offset and so share one entry.
    p->version_table_slot = 4 * d.slot;
}

/* The stub core and the RPC records' sizes of an operation version (the
 * set hands a reply's blocks to the callback: orv_rm_ops.rpc). */
#define RM_GLUE(op, v)                                                                                            \
    orv_gen_cli_stub_glue<orv_rm_##op##_rpc_args_v##v##_t, orv_rm_##op##_rpc_res_v##v##_t,                        \
                          orv_rm_##op##_rpc_v##v##_stub_core>,                                                    \
        (orv_int32_t)sizeof(orv_rm_##op##_rpc_args_v##v##_t), (orv_int32_t)sizeof(orv_rm_##op##_rpc_res_v##v##_t)

} // namespace

// Common start of a realm-manager profile, visible outside this file so that other profiles can
// begin the same way with their own trace base. It installs the president hooks for getting and
// giving back a binding.
void orv_rm_client_profile_start(orv_gen_cli_call_profile_t *p, const char *name, orv_gen_cli_call_index_t index,
                                 orv_uint32_t trace_base)
{
    orv_gen_cli_call_profile_start(p, name, index, president_get, orv_gen_cli_call_bindcache_release_normal,
                                   president_deprecate_release, trace_base);
    // Set after the generic start so that these values are the ones that stand. The target is left
    // to the bind hook, which matches president_get being handed a pointer to write through.
    p->target_kind = ORV_GEN_CLI_TARGET_BIND_HOOK_CHOOSES;
    p->target_offset = 0;
    p->chosen_mgr_offset = 0;
    // The version word is the first field of a result. The conversion hooks clear it and the
    // generic client stores the version there afterwards.
    p->res_version_offset = 0;
    p->res_carries_binding_data = 1;
    p->version_table_base = 0;
}

/* The call profiles, named after operation and version. */
orv_gen_cli_call_profile_t orv_rm_call_profile_brick_get_desired_ure_mode_v1;
orv_gen_cli_call_profile_t orv_rm_call_profile_get_active_mgrs_per_chunk_fast_v1;
orv_gen_cli_call_profile_t orv_rm_call_profile_get_mgrs_per_chunk_fast_v1;
orv_gen_cli_call_profile_t orv_rm_call_profile_realm_clientmode_get_v1;
// Each version has its own profile object, since hooks and wire sizes differ; what ties them
// together is the shared operation index and slot.
orv_gen_cli_call_profile_t orv_rm_call_profile_realm_get_root_v1, orv_rm_call_profile_realm_get_root_v2;
orv_gen_cli_call_profile_t orv_rm_call_profile_snapshot_get_v1, orv_rm_call_profile_snapshot_get_v2;
orv_gen_cli_call_profile_t orv_rm_call_profile_snapshot_list_per_chunk_fast_v1,
    orv_rm_call_profile_snapshot_list_per_chunk_fast_v2, orv_rm_call_profile_snapshot_list_per_chunk_fast_v3;
orv_gen_cli_call_profile_t orv_rm_call_profile_vsmdb_get_mgr_addrs_v1, orv_rm_call_profile_vsmdb_get_mgr_addrs_v2,
    orv_rm_call_profile_vsmdb_get_mgr_addrs_v3;

// Writes all the profiles declared above. A new operation version needs a profile object, a row
// here and an entry in orv_rm_client_rm_profiles; leaving out the row would leave its profile zero
// while it is still listed.
void orv_rm_client_fill_rm_profiles(void)
{
    // Result sizes are kept per operation because every version converts into the same result
    // record. The wire sizes do depend on the version and come from RM_GLUE in each row.
    const orv_int32_t gr = sizeof(orv_rm_realm_get_root_res_t), sg = sizeof(orv_rm_snapshot_get_res_t),
                      sl = sizeof(orv_rm_snapshot_list_per_chunk_fast_res_t),
                      va = sizeof(orv_rm_vsmdb_get_mgr_addrs_res_t), mg = sizeof(orv_rm_mgrs_per_chunk_fast_res_t);
    /* In alphabetical order of the operation, then by version. */
    const profile_def defs[] = {
        {&orv_rm_call_profile_brick_get_desired_ure_mode_v1, "brick_get_desired_ure_mode",
         ORV_RM_OP_BRICK_GET_DESIRED_URE_MODE, 1, 0, orv_rm_brick_get_desired_ure_mode_args_to_rpc_v1,
         orv_rm_brick_get_desired_ure_mode_rpc_v1_to_res, nullptr, nullptr, RM_GLUE(brick_get_desired_ure_mode, 1),
         (orv_int32_t)sizeof(orv_rm_brick_get_desired_ure_mode_res_t), false},
        {&orv_rm_call_profile_get_active_mgrs_per_chunk_fast_v1, "get_active_mgrs_per_chunk_fast",
         ORV_RM_OP_GET_ACTIVE_MGRS, 1, 1, orv_rm_mgrs_per_chunk_fast_args_to_rpc_v1,
         orv_rm_mgrs_per_chunk_fast_rpc_v1_to_res, nullptr, orv_rm_mgrs_per_chunk_fast_res_rpc_v1_free,
         RM_GLUE(get_active_mgrs_per_chunk_fast, 1), mg, false},
        {&orv_rm_call_profile_get_mgrs_per_chunk_fast_v1, "get_mgrs_per_chunk_fast", ORV_RM_OP_GET_MGRS, 1, 2,
         orv_rm_mgrs_per_chunk_fast_args_to_rpc_v1, orv_rm_mgrs_per_chunk_fast_rpc_v1_to_res, nullptr,
         orv_rm_mgrs_per_chunk_fast_res_rpc_v1_free, RM_GLUE(get_mgrs_per_chunk_fast, 1), mg, false},
        {&orv_rm_call_profile_realm_clientmode_get_v1, "realm_clientmode_get", ORV_RM_OP_REALM_CLIENTMODE_GET, 1, 3,
         orv_rm_realm_clientmode_get_args_to_rpc_v1, orv_rm_realm_clientmode_get_rpc_v1_to_res, nullptr, nullptr,
         RM_GLUE(realm_clientmode_get, 1), (orv_int32_t)sizeof(orv_rm_realm_clientmode_get_res_t), false},
        {&orv_rm_call_profile_realm_get_root_v1, "realm_get_root", ORV_RM_OP_REALM_GET_ROOT, 1, 4,
         orv_rm_realm_get_root_args_to_rpc_v1, orv_rm_realm_get_root_rpc_v1_to_res, nullptr,
         orv_rm_realm_get_root_res_rpc_v1_free, RM_GLUE(realm_get_root, 1), gr, true},
        {&orv_rm_call_profile_realm_get_root_v2, "realm_get_root", ORV_RM_OP_REALM_GET_ROOT, 2, 4,
         orv_rm_realm_get_root_args_to_rpc_v2, orv_rm_realm_get_root_rpc_v2_to_res, nullptr,
         orv_rm_realm_get_root_res_rpc_v2_free, RM_GLUE(realm_get_root, 2), gr, true},
        {&orv_rm_call_profile_snapshot_get_v1, "snapshot_get", ORV_RM_OP_SNAPSHOT_GET, 1, 5,
         orv_rm_snapshot_get_args_to_rpc_v1, orv_rm_snapshot_get_rpc_v1_to_res, nullptr,
         orv_rm_snapshot_get_res_rpc_v1_free, RM_GLUE(snapshot_get, 1), sg, false},
        {&orv_rm_call_profile_snapshot_get_v2, "snapshot_get", ORV_RM_OP_SNAPSHOT_GET, 2, 5,
         orv_rm_snapshot_get_args_to_rpc_v2, orv_rm_snapshot_get_rpc_v2_to_res, nullptr,
         orv_rm_snapshot_get_res_rpc_v2_free, RM_GLUE(snapshot_get, 2), sg, false},
        /* The old list versions answer with the whole list as one final chunk. */
        {&orv_rm_call_profile_snapshot_list_per_chunk_fast_v1, "snapshot_list_per_chunk_fast",
         ORV_RM_OP_SNAPSHOT_LIST, 1, 6, orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v1,
         orv_rm_client_snapshot_list_per_chunk_fast_rpc_v1_to_res, nullptr,
         orv_rm_snapshot_list_per_chunk_fast_res_rpc_v1_free, RM_GLUE(snapshot_list_per_chunk_fast, 1), sl, false},
        {&orv_rm_call_profile_snapshot_list_per_chunk_fast_v2, "snapshot_list_per_chunk_fast",
         ORV_RM_OP_SNAPSHOT_LIST, 2, 6, orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v2,
         orv_rm_client_snapshot_list_per_chunk_fast_rpc_v2_to_res, orv_rm_snapshot_list_per_chunk_fast_args_rpc_v2_free,
         orv_rm_snapshot_list_per_chunk_fast_res_rpc_v2_free, RM_GLUE(snapshot_list_per_chunk_fast, 2), sl, false},
        {&orv_rm_call_profile_snapshot_list_per_chunk_fast_v3, "snapshot_list_per_chunk_fast",
         ORV_RM_OP_SNAPSHOT_LIST, 3, 6, orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v3,
         orv_rm_snapshot_list_per_chunk_fast_rpc_v3_to_res, orv_rm_snapshot_list_per_chunk_fast_args_rpc_v3_free,
         orv_rm_snapshot_list_per_chunk_fast_res_rpc_v3_free, RM_GLUE(snapshot_list_per_chunk_fast, 3), sl, false},
        {&orv_rm_call_profile_vsmdb_get_mgr_addrs_v1, "vsmdb_get_mgr_addrs", ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 1, 7,
         orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v1, orv_rm_vsmdb_get_mgr_addrs_rpc_v1_to_res, nullptr,
         orv_rm_vsmdb_get_mgr_addrs_res_rpc_v1_free, RM_GLUE(vsmdb_get_mgr_addrs, 1), va, false},
        {&orv_rm_call_profile_vsmdb_get_mgr_addrs_v2, "vsmdb_get_mgr_addrs", ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 2, 7,
         orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v2, orv_rm_vsmdb_get_mgr_addrs_rpc_v2_to_res, nullptr,
         orv_rm_vsmdb_get_mgr_addrs_res_rpc_v2_free, RM_GLUE(vsmdb_get_mgr_addrs, 2), va, false},
        {&orv_rm_call_profile_vsmdb_get_mgr_addrs_v3, "vsmdb_get_mgr_addrs", ORV_RM_OP_VSMDB_GET_MGR_ADDRS, 3, 7,
         orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v3, orv_rm_vsmdb_get_mgr_addrs_rpc_v3_to_res, nullptr,
         orv_rm_vsmdb_get_mgr_addrs_res_rpc_v3_free, RM_GLUE(vsmdb_get_mgr_addrs, 3), va, false},
    };
    // The table is a local array and is gone after the return; the profiles keep the values copied
    // from it, and the names are string literals, which outlive it.
    for (const auto &d : defs) {
        // Has to run before the override below, as it starts the profile afresh and would undo a
        // setting made earlier.
        profiles_fill(d);
        /* A realm manager that answers the address fetch with 11028 does
         * not make the call retry on a new binding. */
        if (d.index == ORV_RM_OP_VSMDB_GET_MGR_ADDRS)
            d.prof->new_binding_on_mgr_unavailable = 0;
    }
}

// Lists the same 14 profiles in the same order as the table above. The pointers are constant but
// the profiles are not, so the array can be formed before they are filled. A count constant
// smaller than the list fails to compile, while a larger one would leave null entries at the end.
orv_gen_cli_call_profile_t *const orv_rm_client_rm_profiles[ORV_RM_CLIENT_RM_PROFILE_COUNT] = {
    &orv_rm_call_profile_brick_get_desired_ure_mode_v1,   &orv_rm_call_profile_get_active_mgrs_per_chunk_fast_v1,
    &orv_rm_call_profile_get_mgrs_per_chunk_fast_v1,      &orv_rm_call_profile_realm_clientmode_get_v1,
    &orv_rm_call_profile_realm_get_root_v1,               &orv_rm_call_profile_realm_get_root_v2,
    &orv_rm_call_profile_snapshot_get_v1,                 &orv_rm_call_profile_snapshot_get_v2,
    &orv_rm_call_profile_snapshot_list_per_chunk_fast_v1, &orv_rm_call_profile_snapshot_list_per_chunk_fast_v2,
    &orv_rm_call_profile_snapshot_list_per_chunk_fast_v3, &orv_rm_call_profile_vsmdb_get_mgr_addrs_v1,
    &orv_rm_call_profile_vsmdb_get_mgr_addrs_v2,          &orv_rm_call_profile_vsmdb_get_mgr_addrs_v3,
};

/* ---- chunk profiles ------------------------------------------------------------ */

namespace {

// Wraps a typed list call in the untyped signature of a chunk profile. Call is a template
// argument, so each instance is an ordinary function whose address can be stored, with no context
// needed. Pairing Call with the wrong A or R does not compile, but what args and res really point
// to is left to the user of the profile.
template <auto Call, typename A, typename R>
orv_status_t chunk_call(const char *file, int line, orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers,
                        const char *realm_name, void *ctx, orv_uint32_t value, orv_timespec_t *deadline, void *args,
                        void *d1, void *d2, orv_gen_cli_chunk_cb_t cb, void *res)
{
    // The file and line are passed on unchanged, so the call carries the location given by the
    // chunk reader rather than this one.
    return Call(file, line, flags, min_vers, max_vers, realm_name, ctx, value, deadline, static_cast<A *>(args), d1, d2,
                cb, static_cast<R *>(res));
}

// Does for the result free functions what chunk_call does for the calls: it gives them an untyped
// parameter.
template <typename R, auto Free> void free_as(void *r) { Free(static_cast<R *>(r)); }
// Frees a bare list, without the result record around it. The profiles carry both kinds, so that a
// list can be released after it has been separated from its result.
void mgr_id_list_free(void *l) { orv_mgr_id_list_free(static_cast<orv_mgr_id_list_t *>(l)); }
void snapshot_info_list_free(void *l) { orv_snapshot_info_list_free(static_cast<orv_snapshot_info_list_t *>(l)); }

using mgrs_args = orv_rm_mgrs_per_chunk_fast_args_t;
using mgrs_res = orv_rm_mgrs_per_chunk_fast_res_t;
using snaps_args = orv_rm_snapshot_list_per_chunk_fast_args_t;
using snaps_res = orv_rm_snapshot_list_per_chunk_fast_res_t;

// Builds the profile for either manager-list call; they share argument, result and list node types
// and differ in name, key, call and free function.
constexpr orv_gen_cli_chunk_profile_t mgrs_profile(const char *name, orv_uint32_t key,
                                                   orv_gen_cli_chunk_call_proc_t call,
                                                   orv_gen_cli_chunk_free_proc_t res_free)
{
    // Initialised by position, so every value must stay in the order of the profile's members. The
    // offsets let generic code find the status, cookie, serial, list and end mark in records whose
    // types it does not know. The nine codes are the key in the upper half plus 0x421 to 0x429 in
    // the lower: a key of 202, as used in the snapshot profile below, gives 0xCA0421 to 0xCA0429.
    return {name, 4, 8, 2, 0,
            offsetof(mgrs_res, status), 8, offsetof(mgrs_args, cookie), offsetof(mgrs_args, db_serial),
            offsetof(mgrs_res, mgr_ids), offsetof(mgrs_res, count_returned), offsetof(mgrs_res, cookie), 0,
            offsetof(mgrs_res, db_serial), offsetof(mgrs_res, end_of_list), offsetof(mgrs_res, version),
            offsetof(orv_mgr_id_list_t, next), 8,
            {(key << 16) + 0x421, (key << 16) + 0x422, (key << 16) + 0x423, (key << 16) + 0x424, (key << 16) + 0x425,
             (key << 16) + 0x426, (key << 16) + 0x427, (key << 16) + 0x428, (key << 16) + 0x429},
            call, res_free, mgr_id_list_free, nullptr, (orv_uint32_t)sizeof(mgrs_res), 0};
}

} // namespace

// Complete from its initialiser on; unlike the call profiles, the chunk profiles need no fill
// step.
orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_get_active_mgrs_per_chunk_fast = mgrs_profile(
    "get_active_mgrs_per_chunk_fast", ORV_RM_OP_GET_ACTIVE_MGRS,
    chunk_call<_orv_rm_get_active_mgrs_per_chunk_fast, mgrs_args, mgrs_res>,
    free_as<mgrs_res, orv_rm_get_active_mgrs_per_chunk_fast_res_free>);
// Differs from the previous profile in its key, so its nine codes do not overlap with those of the
// active list.
orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_get_mgrs_per_chunk_fast =
    mgrs_profile("get_mgrs_per_chunk_fast", ORV_RM_OP_GET_MGRS,
                 chunk_call<_orv_rm_get_mgrs_per_chunk_fast, mgrs_args, mgrs_res>,
                 free_as<mgrs_res, orv_rm_get_mgrs_per_chunk_fast_res_free>);
// Written out because mgrs_profile takes its offsets from the manager records, while this list has
// its own argument, result and node types. The order of the values is the same, so a change to the
// profile's members must be made in both places. It reads count_returned and end_of_list from each
// result, which is why the version 1 and 2 conversions have to supply them although the old
// replies lack them.
orv_gen_cli_chunk_profile_t orv_rm_client_chunk_profile_snapshot_list_per_chunk_fast = {
    "snapshot_list_per_chunk_fast", 4, 8, 2, 0,
    offsetof(snaps_res, status), 8, offsetof(snaps_args, cookie), offsetof(snaps_args, db_serial),
    offsetof(snaps_res, snapshot_list), offsetof(snaps_res, count_returned), offsetof(snaps_res, cookie), 0,
    offsetof(snaps_res, db_serial), offsetof(snaps_res, end_of_list), offsetof(snaps_res, version),
    offsetof(orv_snapshot_info_list_t, next), 8,
    {(202u << 16) + 0x421, (202u << 16) + 0x422, (202u << 16) + 0x423, (202u << 16) + 0x424, (202u << 16) + 0x425,
     (202u << 16) + 0x426, (202u << 16) + 0x427, (202u << 16) + 0x428, (202u << 16) + 0x429},
    chunk_call<_orv_rm_snapshot_list_per_chunk_fast, snaps_args, snaps_res>,
    free_as<snaps_res, orv_rm_snapshot_list_per_chunk_fast_res_free>, snapshot_info_list_free, nullptr,
    (orv_uint32_t)sizeof(snaps_res), 0};
