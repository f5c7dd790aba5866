/*
 * The lock-manager client module: start and stop with a use count, the
 * generic client instance "lm_client" with its retry policy, status slots
 * and fault-injection names, the operation set's registration for manager
 * kind 25, and the debug dataset of the call statistics.
 */
#include "fs/lm/client/orv_lm_client.h"

#include <cstring>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fs/lm/client/orv_lm_client_int.h"
#include "fs/lm/common/orv_lm_common.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"

// Starts and stops the client as one layer. The start zeroes the shared globals, then runs its
// steps against a shutdown list that collects their undo work, so a failed start and a normal stop
// unwind through the same list. The services table supplies the replaceable module starts and must
// be set beforehand. The initialized flag is raised last and lowered first, so it is never true
// while the instance is being built or torn down.
orv_gen_cli_t orv_lm_gen_cli;
orv_lm_client_simple_call_stats_t orv_lm_client_simple_call_stats;
std::atomic<orv_bool_t> orv_lm_client_is_initted{ORV_FALSE};
orv_uint32_t orv_lm_client_print_error_translations = 0;
orv_uint32_t orv_lm_client_print_errors = 0;

namespace {

orv_shutdown_list_t *orv_lm_client_shutdown_list = nullptr;

// Filled by position, so the entries must follow the member order of orv_lm_client_services_t.
const orv_lm_client_services_t default_services = {
    orv_gen_cli_call_bindcache_get_by_mgrid,
    orv_gen_cli_call_bindcache_release_normal,
    orv_gen_cli_call_bindcache_deprecate_release_normal,
    orv_rm_client_init_on_shutdown_list,
    orv_fm_client_init_on_shutdown_list,
    orv_fm_client_cb_listener_is_active,
    orv_fm_client_cb_assign_addrs,
};
// The working copy; default_services stays constant so that the defaults can be restored.
orv_lm_client_services_t services = default_services;

/* The first 21 slots, in slot order. */
constexpr orv_status_t lm_slots[ORV_GEN_CLI_SLOT_REQUIRED] = {
    15825, 15801, 15521, 15520, 15520, 15609, 15600, 15601, 15610, 15611, 15604,
    15605, 15606, 15602, 15813, 15814, 15615, 15607, 15613, 15519, 15608,
};

void marshall_stats(void *in, void *out)
{
    orv_lm_client_simple_call_stats_t_marshall(static_cast<const orv_lm_client_simple_call_stats_t *>(in),
                                               static_cast<orv_otw_t *>(out));
}

// Sets the instance's policy between its instantiation and its activation. The two print switches
// are handed over by address, so the instance refers to the globals themselves and not to their
// values at start.
void configure(orv_gen_cli_t *gc)
{
    gc->delay_unit = {1, 0};
    gc->fixed_delay = {10, 0};
    gc->fixed_delay_retry_limit = 50;
    gc->print_error_translations = &orv_lm_client_print_error_translations;
    gc->print_errors = &orv_lm_client_print_errors;
    gc->interruptible_default = 1;
    /* Arguments, bind-cache get, RPC and result of the twelve stages. */
    gc->fault_points[0] = "/fi/fs/lm/client/args/";
    // Of each group of three entries only the first gets a name here (0, 3, 6, 9); the others stay
    // as instantiation left them.
    gc->fault_points[3] = "/fi/fs/lm/client/bc_get/";
    gc->fault_points[6] = "/fi/fs/lm/client/rpc/";
    gc->fault_points[9] = "/fi/fs/lm/client/res/";
    // Covers just the required slots; entries beyond these 21 are left untouched.
    memcpy(gc->slots, lm_slots, sizeof(lm_slots));
}

// Returns at the first failing step without undoing anything itself: what earlier steps put on sl
// is unwound by real_init. The modules the client relies on are started before its own instance.
orv_status_t start_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_gen_cli_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_lm_common_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if (services.fm_client_init_on_shutdown_list != nullptr &&
        (rc = services.fm_client_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if (services.rm_client_init_on_shutdown_list != nullptr &&
        (rc = services.rm_client_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    // Comes after the realm-manager client's start, because that client's bind cache holds the
    // registration.
    if ((rc = orv_rm_client_set_registration_proc(ORV_MGR_KIND_LM, orv_rpc_opset_lm_registration)) != ORV_OK)
        return rc;
    // Queued only once the registration has succeeded, so the unwinding of a failed registration
    // does not try to remove it.
    if ((rc = orv_shutdown_proc(sl, nullptr, orv_lm_client_deregister_rpc_opset, nullptr)) != ORV_OK)
        return rc;
    orv_gen_cli_t *gc = &orv_lm_gen_cli;
    if ((rc = orv_gen_cli_instantiate(gc, "lm_client", ORV_MGR_KIND_LM, "lm_client", 52, 69, 3, sl)) != ORV_OK)
        return rc;
    configure(gc);
    orv_lm_client_add_profiles();
    orv_debug_data_marshalling_proc_t marshall = {marshall_stats};
    // The dataset uses the instance's own statistics spinlock, so this has to follow the
    // instantiation.
    rc = _orv_debug_data_fixed_register("lm_client_simple_call_stats", &orv_lm_client_simple_call_stats,
                                        sizeof(orv_lm_client_simple_call_stats_t),
                                        sizeof(orv_lm_client_simple_call_stats_t_otw_t), &gc->stats_spinlock, 3,
                                        ORV_FALSE, marshall, {nullptr}, orv_debug_data_generic_zeroing_proc, sl);
    // Not fatal: the statistics are only for debugging, so the start goes on and rc is overwritten
    // by the activation's result.
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                "lm_client: could not register debug dataset for lm_client_simple_call_stats: ~E\n", rc);
    // Last, when policy, slots and profiles are all in place.
    return orv_gen_cli_activate(gc);
}

orv_status_t real_init(void)
{
    // Clears what an earlier run left behind, so the client can be started again after a shutdown.
    // The services table and the print switches keep their values.
    memset(&orv_lm_gen_cli, 0, sizeof(orv_lm_gen_cli));
    memset(&orv_lm_client_simple_call_stats, 0, sizeof(orv_lm_client_simple_call_stats));
    orv_status_t rc = orv_shutdown_list_create(0, &orv_lm_client_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = start_steps(orv_lm_client_shutdown_list)) != ORV_OK) {
        // The global is emptied before the list runs, so it never refers to a list that is being
        // torn down.
        orv_shutdown_list_t *sl = orv_lm_client_shutdown_list;
        orv_lm_client_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    // The release store publishes everything written above: a thread that reads true with acquire
    // order sees the finished instance.
    orv_lm_client_is_initted.store(ORV_TRUE, std::memory_order_release);
    return ORV_OK;
}

void real_shutdown(void)
{
    // Lowered before the teardown, so code that tests the flag stops entering the client. It does
    // not wait for calls already past that test.
    orv_lm_client_is_initted.store(ORV_FALSE, std::memory_order_release);
    orv_shutdown_list_t *sl = orv_lm_client_shutdown_list;
    orv_lm_client_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

// Ties the real start and stop to the layer's use count, so nested users share one instance.
orv_layer_t orv_lm_client_layer = ORV_LAYER_INITIALIZER("orv_lm_client_init", "orv_lm_client_shutdown", real_init,
                                                        real_shutdown, orv_lm_client_shutdown_auto);

} // namespace

// Hands out the live table by reference, not a copy.
const orv_lm_client_services_t &orv_lm_client_services(void) { return services; }

// Each call begins again from the defaults, so overrides do not add up: setting only bind_get and
// then, in a second call, only bind_release leaves bind_get at its default. No lock is taken, and
// start_steps reads the table, hence the call must come before the start.
void orv_lm_client_preinit_set_services(const orv_lm_client_services_t *sv)
{
    services = default_services;
    if (sv == nullptr)
        return;
    if (sv->bind_get != nullptr)
        services.bind_get = sv->bind_get;
    if (sv->bind_release != nullptr)
        services.bind_release = sv->bind_release;
    if (sv->bind_deprecate_release != nullptr)
        services.bind_deprecate_release = sv->bind_deprecate_release;
    if (sv->rm_client_init_on_shutdown_list != nullptr)
        services.rm_client_init_on_shutdown_list = sv->rm_client_init_on_shutdown_list;
    if (sv->fm_client_init_on_shutdown_list != nullptr)
        services.fm_client_init_on_shutdown_list = sv->fm_client_init_on_shutdown_list;
    if (sv->cb_listener_is_active != nullptr)
        services.cb_listener_is_active = sv->cb_listener_is_active;
    if (sv->cb_assign_addrs != nullptr)
        services.cb_assign_addrs = sv->cb_assign_addrs;
}

orv_status_t orv_lm_client_init(void) { return orv_layer_init(&orv_lm_client_layer); }
orv_status_t orv_lm_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_lm_client_layer, sl);
}
void orv_lm_client_shutdown(void) { orv_layer_shutdown(&orv_lm_client_layer); }
// The unused argument gives it the form a shutdown-list procedure needs.
void orv_lm_client_shutdown_auto(void *) { orv_lm_client_shutdown(); }
orv_bool_t orv_lm_client_check_initted(void) { return orv_layer_check_initted(&orv_lm_client_layer); }

// Must name the same kind and procedure as the registration in start_steps. It has no way to
// return a failure, so that is only logged and the shutdown continues.
void orv_lm_client_deregister_rpc_opset(void *)
{
    orv_status_t rc = orv_rm_client_deregister_registration_proc(ORV_MGR_KIND_LM, orv_rpc_opset_lm_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "lm_client: cannot deregister ORV_MGR_LM (lm) opset from RM: ~E\n", rc);
}
