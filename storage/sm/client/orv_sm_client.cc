/*
 * The storage-manager client: module start and stop, the instance's
 * settings and status translations, the operation set's registration with
 * the realm-manager client, bypasses and the kernel hooks.
 */
#include "storage/sm/client/orv_sm_client.h"

#include <cstring>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "debug/orv_debug_data.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/sec/orv_sec_init.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"
#include "storage/sm/common/orv_sm_common.h"

orv_gen_cli_t orv_sm_gen_cli;
orv_bool_t orv_sm_client_is_initted = 0;
orv_uint32_t orv_sm_client_print_error_translations = 0;
orv_uint32_t orv_sm_client_print_errors = 0;

namespace {

// Holds the teardown steps of a running client; null before the start, after a failed start and
// after shutdown.
orv_shutdown_list_t *orv_sm_client_shutdown_list = nullptr;

} // namespace

/* Slots 1 to 21 of the instance's translation table (slot N at index
 * N-1); the last two stay unset. */
orv_status_t orv_sm_client_status_slots[ORV_GEN_CLI_SLOT_REQUIRED] = {
    15825, 15801, 4101, 4102, 4103, 4104, 4105, 4106, 4107, 4108, 4109,
    4110,  4111,  4112, 15813, 15814, 4113, 4114, 4115, 4116, 4117,
};

namespace {

// Called from the shutdown list, where no status can be returned, so a failure is only logged.
void deregister_sm(void *)
{
    orv_status_t rc = orv_rm_client_deregister_registration_proc(ORV_MGR_SM, orv_rpc_opset_sm_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sm_client: cannot deregister ORV_MGR_SM opset from RM: ~E\n", rc);
}

void deregister_recon_worker(void *)
{
    orv_status_t rc = orv_rm_client_deregister_registration_proc(ORV_MGR_RECON_WORKER, orv_rpc_opset_sm_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sm_client: cannot deregister ORV_MGR_RECON_WORKER opset from RM: ~E\n",
                rc);
}

void sm_common_shutdown_auto(void *) { orv_sm_common_shutdown(); }

// Steps put their undo on sl as they succeed, so a later failure can simply return: real_init then
// runs the list.
orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_sm_common_init()) != ORV_OK)
        return rc;
    if ((rc = orv_shutdown_proc(sl, nullptr, sm_common_shutdown_auto, nullptr)) != ORV_OK) {
        // The undo did not get onto the list, so running the list would miss it; it is done by
        // hand here.
        orv_sm_common_shutdown();
        return rc;
    }
    if ((rc = orv_sec_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_rm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_rm_client_set_registration_proc(ORV_MGR_SM, orv_rpc_opset_sm_registration)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, deregister_sm, nullptr)) != ORV_OK)
        return rc;
    // The same operation set is registered again under ORV_MGR_RECON_WORKER, which becomes the
    // client's alternative manager type below. Each registration has its own undo.
    if ((rc = orv_rm_client_set_registration_proc(ORV_MGR_RECON_WORKER, orv_rpc_opset_sm_registration)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, deregister_recon_worker, nullptr)) != ORV_OK)
        return rc;
    orv_gen_cli_t *gc = &orv_sm_gen_cli;
    if ((rc = orv_gen_cli_instantiate(gc, "sm_client", ORV_MGR_SM, "sm_client", ORV_SM_CLIENT_TRACE_MODULE,
                                      ORV_SM_CLIENT_CALL_INDEXES, ORV_SM_CLIENT_CALL_VERSIONS, sl)) != ORV_OK)
        return rc;
    gc->alt_mgr_type = ORV_MGR_RECON_WORKER;
    /* A storage manager may take long over a report: never less than 300 s. */
    if (gc->default_rpc_timeout.ts_sec <= 299) {
        gc->default_rpc_timeout.ts_sec = 300;
        gc->default_rpc_timeout.ts_nsec = 0;
    }
    orv_sm_client_print_error_translations = 0;
    orv_sm_client_print_errors = 0;
    // The client gets the addresses, so later changes to the two globals reach it without another
    // call.
    gc->print_error_translations = &orv_sm_client_print_error_translations;
    gc->print_errors = &orv_sm_client_print_errors;
    // Copies the whole table, unset entries included, so gc->slots must have room for
    // ORV_GEN_CLI_SLOT_REQUIRED entries.
    memcpy(gc->slots, orv_sm_client_status_slots, sizeof(orv_sm_client_status_slots));
    orv_sm_client_add_profiles();
    // Activation comes last, once the timeout, translations and profiles are in place.
    return orv_gen_cli_activate(gc);
}

orv_status_t real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_sm_client_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = init_steps(orv_sm_client_shutdown_list);
    if (rc != ORV_OK) {
        // The global is cleared before the list runs, so a later real_shutdown finds null and does
        // not run the list a second time.
        orv_shutdown_list_t *sl = orv_sm_client_shutdown_list;
        orv_sm_client_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    // Set only after init_steps has succeeded, since sm_call turns calls away while it is 0.
    orv_sm_client_is_initted = 1;
    return ORV_OK;
}

void real_shutdown(void)
{
    // Cleared first, so that new report calls get ORV_E_NOT_INITTED before the teardown begins.
    orv_sm_client_is_initted = 0;
    orv_shutdown_list_t *sl = orv_sm_client_shutdown_list;
    orv_sm_client_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

// The public init and shutdown functions go through this record, which holds real_init and
// real_shutdown. Those two are not for direct use: a second real_init would overwrite the list
// pointer of a running client.
orv_layer_t orv_sm_client_layer = ORV_LAYER_INITIALIZER("orv_sm_client_init", "orv_sm_client_shutdown", real_init,
                                                        real_shutdown, orv_sm_client_shutdown_auto);

} // namespace

orv_status_t orv_sm_client_init(void) { return orv_layer_init(&orv_sm_client_layer); }
void orv_sm_client_shutdown(void) { orv_layer_shutdown(&orv_sm_client_layer); }
void orv_sm_client_shutdown_auto(void *) { orv_sm_client_shutdown(); }
// Asks the layer, not orv_sm_client_is_initted, which is the flag sm_call tests.
orv_bool_t orv_sm_client_check_initted(void) { return orv_layer_check_initted(&orv_sm_client_layer); }
orv_status_t orv_sm_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sm_client_layer, sl);
}

orv_gen_cli_call_profile_t *orv_sm_client_install_rpc_bypass(orv_uint32_t call_index, orv_uint32_t vers,
                                                             orv_gen_cli_rpc_bypass_proc_t bypass)
{
    return orv_gen_cli_install_rpc_bypass(&orv_sm_gen_cli, ORV_RPC_OPSET_SM, call_index, vers, bypass);
}

void orv_sm_client_remove_rpc_bypass(orv_uint32_t call_index, orv_uint32_t vers)
{
    orv_gen_cli_remove_rpc_bypass(&orv_sm_gen_cli, ORV_RPC_OPSET_SM, call_index, vers);
}

orv_uint32_t orv_sm_client_max_tries_normal(void)
{
    orv_gen_cli_t *gc = &orv_sm_gen_cli;
    orv_mutex_lock(&orv_gen_cli_lock);
    // The lock is held so that the two flags and the limit are read as one state. The answer is 0
    // unless the client is both enabled and activated.
    orv_uint32_t n = gc->enabled && gc->activated ? gc->try_limit : 0;
    orv_mutex_unlock(&orv_gen_cli_lock);
    return n;
}
