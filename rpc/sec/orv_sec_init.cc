/*
 * The RPC security module's start and stop, and the binary type.
 *
 * Everything the real start creates is registered on the module's own
 * shutdown list as it is created, so a failure at any step and the last
 * stop undo exactly what was done, newest first. set_binary_type_lock is
 * held across the whole real start and stop, so the type cannot change
 * under a running start.
 */
#include "rpc/sec/orv_sec_init.h"

#include <stddef.h>
#include <string.h>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/sec/orv_sec_ops_rpc.h"
#include "rpc/sec/orv_sec_prot.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "sec/crypto/orv_sec_crypto_rand.h"
#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_opstats.h"

// Written under set_binary_type_lock. It holds ORV_SEC_BINARY_NO_SEC both when that type was
// chosen and when none was, so binary_type_set is what tells the two apart.
orv_sec_binary_type_t orv_sec_binary_type;
orv_bool_t binary_type_set;
orv_spinlock_t orv_sec_rpc_downgrade_lock;

// The four freelists and the client context table are created only when the binary type gives a
// client protocol other than ORV_SEC_PROT_NONE. The server context table is created for every type
// that starts.
orv_freelist_t *orv_sec_creds_fl;
orv_freelist_t *orv_sec_authn_fl;
orv_freelist_t *orv_sec_context_fl;
orv_freelist_t *orv_sec_internal_op_fl;
orv_hash_table_t *orv_sec_cl_ctx_hash;
orv_mutex_t orv_sec_cl_ctx_hash_lock;
orv_hash_table_t *orv_sec_svr_ctx_hash;
orv_mutex_t orv_sec_svr_ctx_hash_lock;
orv_uint32_t orv_sec_cl_ctx_count;
orv_uint32_t orv_sec_svr_ctx_count;
orv_sec_svr_stats_t orv_sec_svr_stats;
orv_mutex_t orv_sec_svr_stats_lock;
orv_trace_module_control_t orv_sec_trace_ctrl;

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint32_t CTX_HASH_CHAINS = 127;
constexpr orv_freelist_params_t orv_sec_context_fl_param = {64, 8, 2};
constexpr orv_freelist_params_t creds_fl_param = {4000, 16, 2};
constexpr orv_freelist_params_t authn_fl_param = {1000, 16, 2};
constexpr orv_freelist_params_t internal_op_fl_param = {4000, 16, 2};

// Initialized statically because orv_sec_set_binary_type takes it before any start has run.
orv_sys_mutex_t set_binary_type_lock = ORV_SYS_MUTEX_INITIALIZER;
// Exists from the start of orv_sec_real_init until a failed start or the stop has run it, and is
// null afterwards. The helpers below register on it directly, so they may be called only during a
// start.
orv_shutdown_list_t *orv_sec_shutdown_list;
orv_sec_percpu_t *orv_sec_percpu;
orv_timeout_t ctx_clean_cond_timeout_h;

orv_layer_t sec_layer = ORV_LAYER_INITIALIZER("orv_sec_init", "orv_sec_shutdown", orv_sec_real_init,
                                              orv_sec_real_shutdown, orv_sec_shutdown_auto);

/* Client protocol and support flags per binary type (NONE always both). */
struct prot_plan {
    orv_sec_prot_t as_client;
    orv_uint32_t cl_mask, svr_mask; /* bit n: protocol n */
};

constexpr orv_uint32_t bit(orv_sec_prot_t p) { return 1u << p; }

// Chooses the client protocol and the two support masks for a binary type. An unknown type returns
// an error and leaves *plan unwritten, so the caller must check the result first. For example,
// ORV_SEC_BINARY_UNIX_CLIENT can use LOOPBACK and NFS_AUTH_SYS as a client but serves LOOPBACK
// only, while ORV_SEC_BINARY_BLADE has all three protocols on both sides.
orv_status_t plan_for(orv_sec_binary_type_t type, prot_plan *plan)
{
    constexpr orv_uint32_t client_set = bit(ORV_SEC_PROT_LOOPBACK) | bit(ORV_SEC_PROT_NFS_AUTH_SYS);
    constexpr orv_uint32_t all_set = client_set | bit(ORV_SEC_PROT_NOKRB5);
    switch (type) {
    case ORV_SEC_BINARY_NO_SEC:
        *plan = {ORV_SEC_PROT_NONE, 0, 0};
        return ORV_OK;
    case ORV_SEC_BINARY_UNIX_CLIENT:
    case ORV_SEC_BINARY_GENERIC_CLIENT:
        *plan = {ORV_SEC_PROT_NFS_AUTH_SYS, client_set, bit(ORV_SEC_PROT_LOOPBACK)};
        return ORV_OK;
    case ORV_SEC_BINARY_GW_CLIENT:
        *plan = {ORV_SEC_PROT_NOKRB5, all_set, bit(ORV_SEC_PROT_LOOPBACK)};
        return ORV_OK;
    case ORV_SEC_BINARY_MANAGER:
    case ORV_SEC_BINARY_BLADE:
    case ORV_SEC_BINARY_FIELD_TOOL:
        *plan = {ORV_SEC_PROT_NOKRB5, all_set, all_set};
        return ORV_OK;
    default:
        return ORV_SEC_E_BAD_BINARY_TYPE;
    }
}

// Registered before anything else on the list, so it runs last, after the mutex inside this block
// has been destroyed. Clearing the pointer makes orv_sec_percpu_get return null after a stop.
void orv_sec_percpu_cleanup(void *)
{
    orv_free(orv_sec_percpu, sizeof(*orv_sec_percpu), POOL);
    orv_sec_percpu = nullptr;
}

void tmc_destroy(void *tmc)
{
    orv_trace_module_control_destroy((orv_trace_module_control_t *)tmc);
}

// Gives a context item its mutex and condition variable. Both or neither exist on return: if the
// condition variable fails, the mutex is destroyed again before the error goes back.
orv_status_t orv_sec_context_fl_init(void *item, void *)
{
    auto *ctx_p = (orv_sec_context_t *)item;
    orv_status_t rc = orv_mutex_init(&ctx_p->mutex);
    if (rc != ORV_OK)
        return rc;
    rc = orv_cond_init(&ctx_p->cond);
    if (rc != ORV_OK)
        orv_mutex_destroy(&ctx_p->mutex);
    return rc;
}

void orv_sec_context_fl_clean(void *item, void *)
{
    auto *ctx_p = (orv_sec_context_t *)item;
    orv_cond_destroy(&ctx_p->cond);
    orv_mutex_destroy(&ctx_p->mutex);
}

// Creates one freelist, puts its destruction on the module's shutdown list and registers its
// statistics. Any creation failure is reported as ORV_E_NOMEM, whatever code the freelist layer
// gave. The link argument is the offset of a field inside the item, so it must come from the same
// type as item_size.
orv_status_t freelist_create(size_t item_size, const orv_freelist_params_t &p, orv_vmoffset_t link,
                             orv_freelist_init_proc_t init, orv_freelist_clean_proc_t clean, const char *name,
                             orv_freelist_t **flp)
{
    if (_orv_freelist_create(p.flags, item_size, p.max_items, p.initial_items, POOL, init, clean, nullptr, link,
                             ORV_FILE_LINE, name, flp) != ORV_OK)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_shutdown_freelist(orv_sec_shutdown_list, nullptr, flp);
    if (rc != ORV_OK)
        return rc;
    // The name must begin with '&', since name + 1 drops that character: "&orv_sec_creds_fl" is
    // registered as "orv_sec_creds_fl". No result is looked at here, so the statistics do not
    // decide whether the start succeeds.
    _orv_debug_data_freelist_stats_register_warn("orvfs: rpc_sec", ORV_FILE_LINE, name + 1, *flp,
                                                 orv_sec_shutdown_list);
    return ORV_OK;
}

// Sets up a context table and the lock that goes with it. The lock is registered first, so a stop
// destroys the table while its lock still exists. Entries are linked through next_p of
// orv_sec_context_t, so both tables can hold only that type.
orv_status_t table_create(orv_hash_matchfunc_t match, orv_hash_hashfunc_t hash, orv_hash_cleanfunc_t clean,
                          orv_mutex_t *lock, const char *lock_name, const char *name, orv_hash_table_t **tp)
{
    orv_status_t rc = _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, lock, lock_name, orv_sec_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if (orv_hash_create(CTX_HASH_CHAINS, match, hash, clean, nullptr, sizeof(void *),
                        offsetof(orv_sec_context_t, next_p), 0, tp, name) != ORV_OK)
        return ORV_E_NOMEM;
    return orv_shutdown_hash(orv_sec_shutdown_list, nullptr, tp);
}

void svr_stats_marshall(const void *in, void *out)
{
    orv_sec_svr_stats_t_marshall((const orv_sec_svr_stats_t *)in, (orv_otw_t *)out);
}
void svr_stats_unmarshall(const void *in, void *out)
{
    orv_sec_svr_stats_t_unmarshall((const orv_otw_t *)in, (orv_sec_svr_stats_t *)out);
}
// Wraps one of the two-pointer adapters above in the type that the debug data registration takes;
// only void_proc is set.
orv_debug_data_marshalling_proc_t codec(void (*f)(const void *, void *))
{
    orv_debug_data_marshalling_proc_t p;
    p.void_proc = (orv_debug_data_fixed_marshalling_proc_void_t)f;
    return p;
}

// Periodic sweep over the contexts, server side first and then client side. It is armed by
// real_init_steps and ended by stop_context_clean_cond_timeout.
void ctx_clean_timeout_fn(orv_user_timeout_s *, void *, void *)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    ORV_SEC_TRACE(0x0C070000, 0x000A, &now);
    orv_sec_svr_ctx_timed_scan();
    orv_sec_cl_ctx_timed_scan();
}

// Cancels before releasing the element, as the element must not be given up while it is still
// armed. Being registered after the context tables, this runs before they are destroyed, so the
// sweep ends while its tables exist.
void stop_context_clean_cond_timeout(void *)
{
    orv_timeout_cancel(&ctx_clean_cond_timeout_h);
    orv_timeout_elem_uninit(&ctx_clean_cond_timeout_h);
}

// Starts the client and server side of each supported protocol, in protocol order. The support
// flags must already be set from the plan. A side's destroy procedure is registered only once its
// init has succeeded, so an init that fails does not get its own destroy call, while the sides
// started earlier are undone by the shutdown list.
orv_status_t start_packages(void)
{
    for (orv_sec_prot_t n = 0; n < ORV_SEC_PROT_MAX; n++) {
        orv_sec_package_t *pkg = &orv_sec_protocols[n];
        // The table index and the protocol number are used interchangeably, here and for the mask
        // bits, so entry n must describe protocol n.
        ORV_ASSERT(pkg->sec_prot == n);
        orv_status_t rc;
        if (pkg->cl_supported && pkg->cl_init_package_fn != nullptr) {
            if ((rc = pkg->cl_init_package_fn(pkg)) != ORV_OK)
                return rc;
            if (pkg->cl_destroy_package_fn != nullptr &&
                (rc = orv_shutdown_proc(orv_sec_shutdown_list, nullptr, (orv_shutdown_proc_t)pkg->cl_destroy_package_fn,
                                        pkg)) != ORV_OK)
                return rc;
        }
        if (pkg->svr_supported && pkg->svr_init_package_fn != nullptr) {
            if ((rc = pkg->svr_init_package_fn(pkg)) != ORV_OK)
                return rc;
            if (pkg->svr_destroy_package_fn != nullptr &&
                (rc = orv_shutdown_proc(orv_sec_shutdown_list, nullptr,
                                        (orv_shutdown_proc_t)pkg->svr_destroy_package_fn, pkg)) != ORV_OK)
                return rc;
        }
    }
    return ORV_OK;
}

extern const orv_rpc_sec_hooks_t sec_hooks;

// Does the real start step by step and returns at the first failure without undoing anything;
// orv_sec_real_init then runs the shutdown list. The caller holds set_binary_type_lock and has
// created the list. A new step must register its undo right after it succeeds, and must come after
// everything it depends on, because the undo order is the reverse.
orv_status_t real_init_steps(void)
{
    orv_status_t rc;
    orv_shutdown_list_t *sl = orv_sec_shutdown_list;

    orv_sec_percpu = (orv_sec_percpu_t *)orv_malloc(sizeof(orv_sec_percpu_t), POOL);
    if (orv_sec_percpu == nullptr)
        return ORV_E_NOMEM;
    memset(orv_sec_percpu, 0, sizeof(*orv_sec_percpu));
    if ((rc = orv_shutdown_proc(sl, nullptr, orv_sec_percpu_cleanup, nullptr)) != ORV_OK)
        return rc;
    orv_sec_percpu_t *sec_percpu = orv_sec_percpu;
    if ((rc = orv_mutex_init_on_shutdown_list(&sec_percpu->sec_percpu_mutex, sl)) != ORV_OK)
        return rc;
    // An empty ring is a head that points to itself in both directions; the zeroed block alone
    // would leave null links.
    sec_percpu->sec_percpu_creds_ring.sec_creds_next = &sec_percpu->sec_percpu_creds_ring;
    sec_percpu->sec_percpu_creds_ring.sec_creds_prev = &sec_percpu->sec_percpu_creds_ring;

    memset(&orv_sec_trace_ctrl, 0, sizeof(orv_sec_trace_ctrl));
    // The conditions run left to right and stop at the first failure, with rc holding that step's
    // code. These lower services come first so that they outlast everything registered below.
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK ||
        (rc = orv_trace_module_control_create("sec", &orv_sec_trace_ctrl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, tmc_destroy, &orv_sec_trace_ctrl)) != ORV_OK ||
        (rc = orv_sec_crypto_rand_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_net_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_devinfolib_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_sec_cipher_suite_table_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;

    prot_plan plan;
    if ((rc = plan_for(orv_sec_binary_type, &plan)) != ORV_OK)
        return rc;
    orv_sec_prot_as_client = plan.as_client;
    for (orv_sec_prot_t n = 0; n < ORV_SEC_PROT_MAX; n++) {
        // ORV_SEC_PROT_NONE is switched on here and not through the masks. With
        // ORV_SEC_BINARY_NO_SEC both masks are 0, so it is the one protocol left; with
        // ORV_SEC_BINARY_GW_CLIENT the client side has all three others too, but the server side
        // adds just LOOPBACK. start_packages reads these flags, so they are set before it is
        // called.
        orv_sec_protocols[n].cl_supported = n == ORV_SEC_PROT_NONE || (plan.cl_mask & bit(n)) != 0;
        orv_sec_protocols[n].svr_supported = n == ORV_SEC_PROT_NONE || (plan.svr_mask & bit(n)) != 0;
    }
    if ((rc = start_packages()) != ORV_OK || (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;

    if (orv_sec_prot_as_client != ORV_SEC_PROT_NONE) {
        if ((rc = freelist_create(sizeof(orv_sec_creds_t), creds_fl_param, offsetof(orv_sec_creds_t, package_p),
                                  nullptr, nullptr, "&orv_sec_creds_fl", &orv_sec_creds_fl)) != ORV_OK ||
            (rc = freelist_create(sizeof(orv_sec_authn_t), authn_fl_param, offsetof(orv_sec_authn_t, package_p),
                                  nullptr, nullptr, "&orv_sec_authn_fl", &orv_sec_authn_fl)) != ORV_OK ||
            (rc = freelist_create(sizeof(orv_sec_context_t), orv_sec_context_fl_param,
                                  offsetof(orv_sec_context_t, package_p), orv_sec_context_fl_init,
                                  orv_sec_context_fl_clean, "&orv_sec_context_fl", &orv_sec_context_fl)) != ORV_OK ||
            (rc = table_create(orv_sec_cl_context_match_fn, orv_sec_cl_context_hash_fn, orv_sec_cl_context_clean_fn,
                               &orv_sec_cl_ctx_hash_lock, "&orv_sec_cl_ctx_hash_lock", "&orv_sec_cl_ctx_hash",
                               &orv_sec_cl_ctx_hash)) != ORV_OK ||
            (rc = freelist_create(sizeof(orv_sec_internal_op_t), internal_op_fl_param, offsetof(orv_sec_internal_op_t, ctx_p), nullptr, nullptr,
                                  "&orv_sec_internal_op_fl", &orv_sec_internal_op_fl)) != ORV_OK)
            return rc;
    }
    if ((rc = table_create(orv_sec_svr_context_match_fn, orv_sec_svr_context_hash_fn, orv_sec_svr_context_clean_fn,
                           &orv_sec_svr_ctx_hash_lock, "&orv_sec_svr_ctx_hash_lock", "&orv_sec_svr_ctx_hash",
                           &orv_sec_svr_ctx_hash)) != ORV_OK)
        return rc;

    memset(&orv_sec_svr_stats, 0, sizeof(orv_sec_svr_stats));
    // The mutex must exist before the registration below, which is handed its address together
    // with the statistics.
    if ((rc = orv_mutex_init_on_shutdown_list(&orv_sec_svr_stats_lock, sl)) != ORV_OK)
        return rc;
    _orv_debug_data_fixed_register_warn("orvfs: sec", ORV_FILE_LINE, "sec_svr_stats", &orv_sec_svr_stats,
                                        sizeof(orv_sec_svr_stats_t), sizeof(orv_sec_svr_stats_t_otw_t),
                                        &orv_sec_svr_stats_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE,
                                        codec(svr_stats_marshall), codec(svr_stats_unmarshall),
                                        orv_debug_data_generic_zeroing_proc, sl);

    orv_timespec_t first;
    orv_timeout_gettime(&first);
    // The timeout is absolute, so the first deadline is the current time plus one interval: a
    // start at time t sweeps at t + ORV_SEC_CTX_CLEAN_SECS and then once per interval. Without the
    // addition the first deadline would already be due.
    first.ts_sec += ORV_SEC_CTX_CLEAN_SECS;
    orv_timeout_elem_init(&ctx_clean_cond_timeout_h);
    orv_timeout_add(ctx_clean_timeout_fn, nullptr, nullptr, first, {ORV_SEC_CTX_CLEAN_SECS, 0},
                    ORV_TIMEOUT_FLAG_ABSOLUTE | ORV_TIMEOUT_FLAG_PERIODIC, &ctx_clean_cond_timeout_h);
    if ((rc = orv_shutdown_proc(sl, nullptr, stop_context_clean_cond_timeout, nullptr)) != ORV_OK)
        return rc;

    // The counters are static and keep their values across a stop, so each start sets them back to
    // zero. Relaxed order is enough because no other data is published through them.
    __atomic_store_n(&orv_sec_cl_ctx_count, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&orv_sec_svr_ctx_count, 0, __ATOMIC_RELAXED);
    if ((rc = orv_sec_opstats_init()) != ORV_OK)
        return rc;
    // The lambda only adapts orv_sec_opstats_shutdown, which takes no argument, to the shutdown
    // list's procedure type.
    if ((rc = orv_shutdown_proc(sl, nullptr, [](void *) { orv_sec_opstats_shutdown(); }, nullptr)) != ORV_OK)
        return rc;
    if ((rc = orv_spinlock_init_on_shutdown_list(&orv_sec_rpc_downgrade_lock, sl)) != ORV_OK)
        return rc;
    /* Last: the first thing a stop undoes. */
    orv_rpc_sec_hooks_register(&sec_hooks);
    // On a stop the null registration withdraws the hooks before the tables, freelists and
    // packages behind them are torn down.
    return orv_shutdown_proc(sl, nullptr, [](void *) { orv_rpc_sec_hooks_register(nullptr); }, nullptr);
}

/* What the RPC runtime calls of this layer. */
const orv_rpc_sec_hooks_t sec_hooks = {
    .orv_sec_check_initted = orv_sec_check_initted,
    .orv_sec_cl_nego_prot = orv_sec_cl_nego_prot,
    .orv_sec_cl_get_authn_pre = orv_sec_cl_get_authn_pre,
    .orv_sec_cl_get_context_and_authn = orv_sec_cl_get_context_and_authn,
    .orv_sec_compute_payload_len = orv_sec_compute_payload_len,
    .orv_sec_cl_pack_payload = orv_sec_cl_pack_payload,
    .orv_sec_cl_unpack_payload = orv_sec_cl_unpack_payload,
    .orv_sec_svr_pack_payload = orv_sec_svr_pack_payload,
    .orv_sec_svr_unpack_payload = orv_sec_svr_unpack_payload,
    .orv_sec_unpack_payload_core = orv_sec_unpack_payload_core,
    .orv_sec_unmarshal_rpc_replhdr = orv_sec_unmarshal_rpc_replhdr,
    .orv_sec_svr_verify_authn = orv_sec_svr_verify_authn,
    .orv_sec_svr_clean_context_for_conn = orv_sec_svr_clean_context_for_conn,
    .orv_sec_cl_clean_context_for_binding = orv_sec_cl_clean_context_for_binding,
    .orv_sec_destroy_authn = orv_sec_destroy_authn,
    .orv_rpc_opset_sec_svr_registration = orv_rpc_opset_sec_svr_registration,
    .orv_rpc_opset_sec_registration = orv_rpc_opset_sec_registration_locked,
};

// Returns the module to the state before a type was chosen, so the next start needs a new
// orv_sec_set_binary_type call. The caller holds set_binary_type_lock.
void clear_binary_type(void)
{
    orv_sec_binary_type = ORV_SEC_BINARY_NO_SEC;
    binary_type_set = ORV_FALSE;
    orv_sec_prot_as_client = ORV_SEC_PROT_NONE;
}

}  // namespace

// Null before the first start and again after a stop.
orv_sec_percpu_t *orv_sec_percpu_get(void)
{
    return orv_sec_percpu;
}

// The first type set wins. A later call returns ORV_OK but changes nothing: after
// ORV_SEC_BINARY_BLADE, setting ORV_SEC_BINARY_MANAGER leaves BLADE in place until a stop or a
// failed start clears it. The call waits while a real start or stop is running.
orv_status_t orv_sec_set_binary_type(orv_sec_binary_type_t type)
{
    if (type > ORV_SEC_BINARY_MAX)
        return ORV_SEC_E_BAD_BINARY_TYPE;
    orv_sys_mutex_lock(&set_binary_type_lock);
    if (!binary_type_set) {
        binary_type_set = ORV_TRUE;
        // ORV_SEC_BINARY_GENERIC_CLIENT is stored as ORV_SEC_BINARY_UNIX_CLIENT, so readers of
        // orv_sec_binary_type do not see the generic value from here.
        orv_sec_binary_type = type == ORV_SEC_BINARY_GENERIC_CLIENT ? ORV_SEC_BINARY_UNIX_CLIENT : type;
    }
    orv_sys_mutex_unlock(&set_binary_type_lock);
    return ORV_OK;
}

// Runs the whole start under the lock and leaves nothing half done. Any failure also clears the
// binary type, so a caller must set it again before retrying.
orv_status_t orv_sec_real_init(void)
{
    orv_sys_mutex_lock(&set_binary_type_lock);
    orv_status_t rc = ORV_SEC_E_BINARY_TYPE_NOT_SET;
    // If no type was set, the && stops before rc is assigned and ORV_SEC_E_BINARY_TYPE_NOT_SET is
    // returned. If creating the list fails, the block is skipped, as there is nothing to undo.
    if (binary_type_set && (rc = orv_shutdown_list_create(0, &orv_sec_shutdown_list)) == ORV_OK) {
        rc = real_init_steps();
        if (rc != ORV_OK) {
            orv_shutdown_list_run(orv_sec_shutdown_list, 0);
            orv_sec_shutdown_list = nullptr;
        }
    }
    if (rc != ORV_OK)
        clear_binary_type();
    orv_sys_mutex_unlock(&set_binary_type_lock);
    return rc;
}

// The list runs before the type is cleared, so the undo procedures still see the type and client
// protocol that the start used.
void orv_sec_real_shutdown(void)
{
    orv_sys_mutex_lock(&set_binary_type_lock);
    orv_shutdown_list_run(orv_sec_shutdown_list, 0);
    orv_sec_shutdown_list = nullptr;
    clear_binary_type();
    orv_sys_mutex_unlock(&set_binary_type_lock);
}

// Callers start the module here and not through orv_sec_real_init, so that sec_layer keeps track
// of whether it is started. Each successful call is paired with orv_sec_shutdown.
orv_status_t orv_sec_init(void)
{
    return orv_layer_init(&sec_layer);
}

orv_status_t orv_sec_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&sec_layer, sl);
}

void orv_sec_shutdown(void)
{
    orv_layer_shutdown(&sec_layer);
}

// Has the shutdown list's signature so that sec_layer can use it for starts made through
// orv_sec_init_on_shutdown_list; the argument is ignored.
void orv_sec_shutdown_auto(void *)
{
    orv_sec_shutdown();
}

// Asks the layer, not the binary type, since a type can be set long before the module is started.
// The RPC runtime reaches this through sec_hooks.
orv_bool_t orv_sec_check_initted(void)
{
    return orv_layer_check_initted(&sec_layer);
}
