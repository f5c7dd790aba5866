/*
 * The lock-manager client's calls: the fifteen profiles, their
 * conversions, byte_lock's address hook, the registration procedure and
 * the thirteen call wrappers.
 */
#include <cstddef>
#include <cstring>

#include "common/orv_error.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fs/lm/client/orv_lm_client.h"
#include "fs/lm/client/orv_lm_client_int.h"
#include "gen_cli/orv_gen_cli_stub_glue.h"

// Sends lock-manager requests through the generic client call layer. orv_lm_client_add_profiles
// turns the rows table into call profiles keyed by operation index and version, and must run
// before a call can find them. Each wrapper goes through lm_call, which settles the version range,
// looks up the profiles at both ends of it and hands them to the call setup. The conversions
// stored in a profile build the RPC arguments from the caller's record and copy the reply back.
// The downgrade counters of all operations sit in orv_lm_client_simple_call_stats.
orv_gen_cli_call_profile_t orv_lm_call_profile_request_client_id_v1, orv_lm_call_profile_share_lock_v1,
    orv_lm_call_profile_unlock_v1, orv_lm_call_profile_unlock_all_v1, orv_lm_call_profile_lease_renew_v1,
    orv_lm_call_profile_byte_batch_trylock_v1, orv_lm_call_profile_recovery_complete_v1,
    orv_lm_call_profile_ds_status_report_v1, orv_lm_call_profile_query_lock_handle_v1,
    orv_lm_call_profile_query_fobj_id_v1, orv_lm_call_profile_list_lock_rec_v1, orv_lm_call_profile_byte_lock_v1,
    orv_lm_call_profile_byte_lock_v2, orv_lm_call_profile_byte_lock_query_v1, orv_lm_call_profile_byte_lock_query_v2;

namespace {

/* ---- conversions ------------------------------------------------------------ */

/* The in-core arguments are the RPC record itself. */
template <typename A> orv_status_t copy_args(void *args, void *rpc_args)
{
    // A is the RPC record, so its size bounds the copy and the in-core record must begin with the
    // same layout. Nothing is allocated here, which is why the rows using this conversion have no
    // free procedure.
    memcpy(rpc_args, args, sizeof(A));
    return ORV_OK;
}

/* A result is the RPC record with its first eight bytes holding the version
 * and the status: everything from reply_serial on is copied as it lies. */
template <typename R, typename Res> orv_status_t copy_res(void *rpc_res, void *res)
{
    // The block copy below is right only if both records agree from byte 8 on and R fits inside
    // Res. A field moved in one record alone should stop the build here, not shift data silently.
    static_assert(offsetof(R, reply_serial) == 8 && offsetof(Res, reply_serial) == 8);
    static_assert(offsetof(R, flag) == offsetof(Res, flag) && sizeof(R) <= sizeof(Res));
    auto *r = static_cast<const R *>(rpc_res);
    auto *s = static_cast<Res *>(res);
    // The heads differ: the RPC record has its status at offset 0, the in-core result has version
    // at 0 and status at 4. They are therefore set by name and stay out of the block copy.
    s->version = 0;
    s->status = r->status;
    // For an R of 40 bytes this copies 32, bytes 8 to 39. If Res is larger, its tail keeps what it
    // held before.
    memcpy(reinterpret_cast<char *>(s) + 8, reinterpret_cast<const char *>(r) + 8, sizeof(R) - 8);
    return ORV_OK;
}

/* Field places the copies rely on. */
static_assert(offsetof(orv_lm_request_client_id_rpc_res_v1_t, lease_time) ==
              offsetof(orv_lm_request_client_id_res_t, lease_time));
static_assert(offsetof(orv_lm_share_lock_rpc_res_v1_t, lock_handle) == offsetof(orv_lm_share_lock_res_t, lock_handle));
static_assert(offsetof(orv_lm_byte_lock_rpc_res_v1_t, lock_handle) == offsetof(orv_lm_byte_lock_res_t, lock_handle));
static_assert(offsetof(orv_lm_byte_lock_query_rpc_res_v2_t, blocking_pid) ==
              offsetof(orv_lm_byte_lock_query_res_t, blocking_pid));
// The two query versions are checked at different fields: version 1 at lock, version 2 at
// blocking_pid.
static_assert(offsetof(orv_lm_byte_lock_query_rpc_res_v1_t, lock) == offsetof(orv_lm_byte_lock_query_res_t, lock));
static_assert(offsetof(orv_lm_ds_status_report_rpc_res_v1_t, ds_status) ==
              offsetof(orv_lm_ds_status_report_res_t, ds_status));
static_assert(offsetof(orv_lm_query_lock_handle_rpc_res_v1_t, lock_info) ==
              offsetof(orv_lm_query_lock_handle_res_t, lock_info));
static_assert(offsetof(orv_lm_query_fobj_id_rpc_res_v1_t, rec) == offsetof(orv_lm_query_fobj_id_res_t, rec));
static_assert(offsetof(orv_lm_list_lock_rec_rpc_res_v1_t, list_handle) ==
              offsetof(orv_lm_list_lock_rec_res_t, list_handle));
// Equal sizes mean copy_res fills this result to its last byte.
static_assert(sizeof(orv_lm_list_lock_rec_rpc_res_v1_t) == sizeof(orv_lm_list_lock_rec_res_t));

// Copies by name the fields both wire versions of byte_lock share. cb_addrs is left out because
// its array type differs between versions; each caller must set it.
template <typename W> void byte_lock_fixed(const orv_lm_byte_lock_args_t *a, W *w)
{
    w->target_mgr = a->target_mgr;
    w->cli_id = a->cli_id;
    w->owner = a->owner;
    w->flag = a->flag;
    w->fobj_id = a->fobj_id;
    w->lock = a->lock;
    w->client_lock_handle = a->client_lock_handle;
    w->obj_type = a->obj_type;
    w->max_cb_lock_notify_version = a->max_cb_lock_notify_version;
}

/* ---- profiles ------------------------------------------------------------------ */

struct profile_row {
    orv_gen_cli_call_profile_t *p;
    const char *name;
    // Both versions of an operation carry the same slot: byte_lock 1 and 2 both use 4.
    orv_uint32_t index, vers, slot;
    // A member pointer, not an address: fill applies it to the one statistics object.
    orv_uint32_t orv_lm_client_simple_call_stats_t::*server_downgrade;
    orv_gen_cli_args_to_rpc_proc_t to_rpc;
    orv_gen_cli_rpc_to_res_proc_t to_res;
    orv_gen_cli_rpc_free_proc_t args_free;
    orv_gen_cli_stub_core_proc_t stub;
    orv_int32_t rpc_args_size, rpc_res_size, res_size;
};

// Pastes op and v into every name, so byte_lock with 2 needs orv_lm_call_profile_byte_lock_v2,
// orv_lm_byte_lock_rpc_args_v2_t and orv_lm_byte_lock_rpc_v2_stub_core to exist.
#define LM_ROW(op, idx, v, slot, A, Res, to_rpc, free)                                                          \
    {&orv_lm_call_profile_##op##_v##v, #op, idx, v, slot, &orv_lm_client_simple_call_stats_t::op##_server_downgrade, \
     to_rpc, copy_res<orv_lm_##op##_rpc_res_v##v##_t, Res>, free,                                                    \
     orv_gen_cli_stub_glue<orv_lm_##op##_rpc_args_v##v##_t, orv_lm_##op##_rpc_res_v##v##_t,                          \
                           orv_lm_##op##_rpc_v##v##_stub_core>,                                                      \
     (orv_int32_t)sizeof(orv_lm_##op##_rpc_args_v##v##_t), (orv_int32_t)sizeof(orv_lm_##op##_rpc_res_v##v##_t),       \
     (orv_int32_t)sizeof(Res)}
// Fits only operations whose single version is 1 and whose arguments can be copied as they lie.
#define LM_PLAIN(op, idx, slot)                                                                                      \
    LM_ROW(op, idx, 1, slot, orv_lm_##op##_args_t, orv_lm_##op##_res_t, copy_args<orv_lm_##op##_rpc_args_v1_t>, \
           nullptr)

/* In the order the profiles are added; the version-table slots follow the
 * alphabetical order of the operation names, 4 bytes apart. */
const profile_row rows[] = {
    LM_PLAIN(byte_batch_trylock, ORV_LMM_REQ_BYTE_BATCH_TRYLOCK, 0),
    LM_ROW(byte_lock, ORV_LMM_REQ_BYTE_LOCK, 1, 4, orv_lm_byte_lock_args_t, orv_lm_byte_lock_res_t,
           orv_lm_byte_lock_args_to_rpc_v1, orv_lm_byte_lock_args_rpc_v1_free),
    LM_ROW(byte_lock, ORV_LMM_REQ_BYTE_LOCK, 2, 4, orv_lm_byte_lock_args_t, orv_lm_byte_lock_res_t,
           orv_lm_byte_lock_args_to_rpc_v2, orv_lm_byte_lock_args_rpc_v2_free),
    LM_ROW(byte_lock_query, ORV_LMM_REQ_BYTE_LOCK_QUERY, 1, 8, orv_lm_byte_lock_query_args_t,
           orv_lm_byte_lock_query_res_t, copy_args<orv_lm_byte_lock_query_rpc_args_v1_t>, nullptr),
    LM_ROW(byte_lock_query, ORV_LMM_REQ_BYTE_LOCK_QUERY, 2, 8, orv_lm_byte_lock_query_args_t,
           orv_lm_byte_lock_query_res_t, copy_args<orv_lm_byte_lock_query_rpc_args_v2_t>, nullptr),
    LM_PLAIN(ds_status_report, ORV_LMM_REQ_DS_STATUS_REPORT, 12),
    LM_PLAIN(lease_renew, ORV_LMM_REQ_LEASE_RENEW, 16),
    LM_PLAIN(list_lock_rec, ORV_LMM_REQ_LIST_LOCK_REC, 20),
    LM_PLAIN(query_fobj_id, ORV_LMM_REQ_QUERY_FOBJ_ID, 24),
    LM_PLAIN(query_lock_handle, ORV_LMM_REQ_QUERY_LOCK_HANDLE, 28),
    LM_PLAIN(recovery_complete, ORV_LMM_REQ_RECOVERY_COMPLETE, 32),
    LM_PLAIN(request_client_id, ORV_LMM_REQ_REQUEST_CLIENT_ID, 36),
    LM_PLAIN(share_lock, ORV_LMM_REQ_SHARE_LOCK, 40),
    LM_PLAIN(unlock, ORV_LMM_REQ_UNLOCK, 44),
    LM_PLAIN(unlock_all, ORV_LMM_REQ_UNLOCK_ALL, 48),
};
#undef LM_PLAIN
#undef LM_ROW

void fill(const profile_row &row)
{
    orv_gen_cli_call_profile_t *p = row.p;
    const orv_lm_client_services_t &sv = orv_lm_client_services();
    orv_gen_cli_call_profile_start(p, row.name, {ORV_RPC_OPSET_LM, row.index, row.vers}, sv.bind_get, sv.bind_release,
                                   sv.bind_deprecate_release, 0x800);
    p->args_to_rpc = row.to_rpc;
    p->rpc_to_res = row.to_res;
    p->args_rpc_free = row.args_free;
    p->stub_core = row.stub;
    p->rpc_args_size = row.rpc_args_size;
    p->rpc_res_size = row.rpc_res_size;
    p->res_size = row.res_size;
    // The test is on the index alone, so both versions of byte_lock get the address hook. The
    // offset is that of the in-core argument record, not of either wire form.
    if (row.index == ORV_LMM_REQ_BYTE_LOCK) {
        p->addr_fill_proc = orv_lm_client_fill_addr_proc;
        p->addr_field_offset = offsetof(orv_lm_byte_lock_args_t, cb_addrs);
    }
    // The manager id is taken from offset 0, so it has to stay the first field of the argument
    // records.
    p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
    p->target_offset = 0;
    // These offsets describe the same heads that copy_res writes; change them together.
    p->res_version_offset = 0;
    p->res_status_offset = 4;
    p->rpc_res_status_offset = 0;
    p->res_carries_binding_data = 1;
    p->version_table_base = ORV_LM_VERSION_TABLE_BASE;
    p->version_table_slot = row.slot;
    p->downgrade_counter = &(orv_lm_client_simple_call_stats.*row.server_downgrade);
}

/* ---- the call template ------------------------------------------------------------ */

template <typename A, typename R>
orv_status_t lm_call(orv_uint32_t index, orv_uint32_t highest,
                     orv_uint32_t orv_lm_client_simple_call_stats_t::*downgrade_requested, const char *file, int line,
                     orv_uint32_t flags, orv_uint32_t min_vers, orv_uint32_t max_vers, const char *realm_name,
                     void *caller_ctx, orv_uint32_t caller_value, orv_timespec_t *deadline, A *args, void *cb_arg,
                     void *cb_arg2, orv_lm_client_callback_t callback, R *res)
{
    // Checked before res is touched: on this return the caller's result is unchanged.
    if (!orv_lm_client_is_initted.load(std::memory_order_acquire))
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_LM_CLIENT_E_NO_RES;
    // Set before anything can fail or complete, so the result never shows a stale status from an
    // earlier use.
    res->version = 0;
    res->status = ORV_LM_CLIENT_E_IN_PROGRESS;
    // Zero means no bound. For byte_lock, whose highest is 2, 0 and 0 give 1 to 2, while a minimum
    // of 3, or 2 with a maximum of 1, is refused.
    orv_uint32_t lo = min_vers != 0 ? min_vers : 1, hi = max_vers != 0 ? max_vers : highest;
    if (lo > highest || hi < lo) {
        /* The result says how the call ended, as every other refusal does. */
        res->status = ORV_LM_CLIENT_E_BAD_VERSION;
        return ORV_LM_CLIENT_E_BAD_VERSION;
    }
    // A maximum above what this client knows is lowered, not refused: 5 becomes 2 for byte_lock.
    // lo was already checked against highest, so the range cannot become empty.
    if (hi > highest)
        hi = highest;
    orv_gen_cli_t *gc = &orv_lm_gen_cli;
    // Counts callers that capped the version themselves, even if the setup then refuses the call.
    // Since hi is at least 1, operations whose highest is 1 never get here.
    if (hi < highest) {
        orv_spinlock_lock(&gc->stats_spinlock);
        orv_lm_client_simple_call_stats.*downgrade_requested += 1;
        orv_spinlock_unlock(&gc->stats_spinlock);
    }
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    orv_gen_cli_op_t *op = nullptr;
    orv_status_t st = orv_gen_cli_call_setup(
        gc, orv_gen_cli_call_profile_get(gc, ORV_RPC_OPSET_LM, index, lo),
        orv_gen_cli_call_profile_get(gc, ORV_RPC_OPSET_LM, index, hi), file, line, flags, realm_name, caller_ctx,
        caller_value, nullptr, deadline, args, nullptr, nullptr, c, res, nullptr, nullptr, &op);
    // Without an operation there is nothing to run. ORV_OK and ORV_E_IN_PROGRESS are not refusals,
    // so res is left alone for them.
    if (op == nullptr) {
        /* Refused before anything was sent: the result says so too. */
        if (st != ORV_OK && st != ORV_E_IN_PROGRESS)
            res->status = st;
        return st;
    }
    return orv_gen_cli_call_run(op);
}

} // namespace

/* ---- conversions of byte_lock ---------------------------------------------------- */

orv_status_t orv_lm_byte_lock_args_to_rpc_v1(void *args, void *rpc_args)
{
    auto *a = static_cast<const orv_lm_byte_lock_args_t *>(args);
    auto *w = static_cast<orv_lm_byte_lock_rpc_args_v1_t *>(rpc_args);
    byte_lock_fixed(a, w);
    // Cleared first, so a null list goes out as an empty array and the free procedure never sees
    // uninitialised memory.
    w->cb_addrs = {};
    if (a->cb_addrs == nullptr)
        return ORV_OK;
    orv_status_t rc = orv_net_addr_list_to_array_v1_noalloc(a->cb_addrs, &w->cb_addrs);
    // A failed conversion may leave a partly built array. It is released here and cleared, so
    // running the free procedure afterwards finds nothing to release twice.
    if (rc != ORV_OK) {
        orv_net_addr_v1_a_free(&w->cb_addrs);
        w->cb_addrs = {};
    }
    return rc;
}

// Same steps as version 1, but into the newer address array, which needs its own conversion and
// free calls.
orv_status_t orv_lm_byte_lock_args_to_rpc_v2(void *args, void *rpc_args)
{
    auto *a = static_cast<const orv_lm_byte_lock_args_t *>(args);
    auto *w = static_cast<orv_lm_byte_lock_rpc_args_v2_t *>(rpc_args);
    byte_lock_fixed(a, w);
    w->cb_addrs = {};
    if (a->cb_addrs == nullptr)
        return ORV_OK;
    orv_status_t rc = orv_net_addr_list_to_array_noalloc(a->cb_addrs, &w->cb_addrs);
    if (rc != ORV_OK) {
        orv_net_addr_a_free(&w->cb_addrs);
        w->cb_addrs = {};
    }
    return rc;
}

// Releases only the array the conversion built; the caller's address list is not touched. Clearing
// it makes a second run harmless.
void orv_lm_byte_lock_args_rpc_v1_free(void *rpc_args)
{
    auto *w = static_cast<orv_lm_byte_lock_rpc_args_v1_t *>(rpc_args);
    orv_net_addr_v1_a_free(&w->cb_addrs);
    w->cb_addrs = {};
}

void orv_lm_byte_lock_args_rpc_v2_free(void *rpc_args)
{
    auto *w = static_cast<orv_lm_byte_lock_rpc_args_v2_t *>(rpc_args);
    orv_net_addr_a_free(&w->cb_addrs);
    w->cb_addrs = {};
}

/* ---- hooks ------------------------------------------------------------------------- */

orv_status_t orv_lm_client_fill_addr_proc(orv_gen_cli_t *, const orv_gen_cli_call_profile_t *, void *, void *field)
{
    auto *list = static_cast<orv_net_addr_list_t **>(field);
    // A list given by the caller wins, and then no callback listener is needed.
    if (*list != nullptr)
        return ORV_OK;
    const orv_lm_client_services_t &sv = orv_lm_client_services();
    if (!sv.cb_listener_is_active())
        return ORV_LM_CLIENT_E_NO_CB_LISTENER;
    // Written through field into the argument record, where the version 1 and 2 conversions read
    // cb_addrs.
    sv.cb_assign_addrs(list);
    return ORV_OK;
}

void orv_lm_client_add_profiles(void)
{
    for (const profile_row &row : rows) {
        // The profile must be complete before it is added, since adding makes it available to
        // lookups.
        fill(row);
        (void)orv_gen_cli_call_profile_add(&orv_lm_gen_cli, row.p);
    }
}

/* ---- call wrappers -------------------------------------------------------------------- */

#define LM_WRAPPER(op, INDEX, highest)                                                                          \
    orv_status_t _orv_lm_##op(ORV_LM_CALL_PARAMS(orv_lm_##op##_args_t, orv_lm_##op##_res_t))                    \
    {                                                                                                            \
        return lm_call(INDEX, highest, &orv_lm_client_simple_call_stats_t::op##_downgrade_requested, file, line, \
                       flags, min_vers, max_vers, realm_name, caller_ctx, caller_value, deadline, args, cb_arg,  \
                       cb_arg2, callback, res);                                                                  \
    }
// The last number is the highest version lm_call will look up, so it must have a row in the table.
// Raising it without adding that row would ask for a profile that was never registered.
LM_WRAPPER(request_client_id, ORV_LMM_REQ_REQUEST_CLIENT_ID, 1)
LM_WRAPPER(share_lock, ORV_LMM_REQ_SHARE_LOCK, 1)
LM_WRAPPER(byte_lock, ORV_LMM_REQ_BYTE_LOCK, 2)
LM_WRAPPER(unlock, ORV_LMM_REQ_UNLOCK, 1)
LM_WRAPPER(unlock_all, ORV_LMM_REQ_UNLOCK_ALL, 1)
LM_WRAPPER(lease_renew, ORV_LMM_REQ_LEASE_RENEW, 1)
LM_WRAPPER(byte_lock_query, ORV_LMM_REQ_BYTE_LOCK_QUERY, 2)
LM_WRAPPER(byte_batch_trylock, ORV_LMM_REQ_BYTE_BATCH_TRYLOCK, 1)
LM_WRAPPER(recovery_complete, ORV_LMM_REQ_RECOVERY_COMPLETE, 1)
LM_WRAPPER(ds_status_report, ORV_LMM_REQ_DS_STATUS_REPORT, 1)
LM_WRAPPER(query_lock_handle, ORV_LMM_REQ_QUERY_LOCK_HANDLE, 1)
LM_WRAPPER(query_fobj_id, ORV_LMM_REQ_QUERY_FOBJ_ID, 1)
LM_WRAPPER(list_lock_rec, ORV_LMM_REQ_LIST_LOCK_REC, 1)
#undef LM_WRAPPER
