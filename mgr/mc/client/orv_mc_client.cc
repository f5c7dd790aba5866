/*
 * The manager-controller client: module start and stop, the instance's
 * settings and status translations, the set's registration with the
 * realm-manager client for every manager type, and the retry tests.
 */
#include "mgr/mc/client/orv_mc_client.h"

#include <cstring>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "mgr/mc/client/orv_mc_ops_rpc.h"

orv_gen_cli_t orv_mc_gen_cli;
orv_bool_t orv_mc_client_is_initted = 0;

/* The generic client's own codes but in slots 6, 7, 8 and 12. */
const orv_status_t orv_mc_client_status_slots[ORV_GEN_CLI_SLOT_REQUIRED] = {
    15825, 15801, 15821, 15802, 15822, ORV_MC_CLIENT_E_NETWORK, ORV_MC_E_MAX_RETRY, ORV_MC_E_MAX_DELAY_RETRY,
    15806, 15808, 15809, ORV_MC_CLIENT_E_NO_RES, 15811, 15812, 15813, 15814, 15816, 15817, 15818, 15819, 15820,
};

namespace {

orv_shutdown_list_t *orv_mc_client_shutdown_list = nullptr;

/* Removes the registration from types last down to 1; failures are
 * logged with the type and the call goes on. */
void deregister_types(orv_uint32_t last, const char *what)
{
    for (orv_uint32_t t = last; t >= 1; t--) {
        orv_status_t rc = orv_rm_client_deregister_registration_proc((orv_uint16_t)t, orv_rpc_opset_mc_registration);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "mc_client: cannot deregister rdb opset (%s:%d) %s=~u: ~E\n",
                    __FILE__, __LINE__, what, t, rc);
    }
}

orv_status_t register_types(void)
{
    for (orv_uint32_t t = 1; t <= ORV_MC_CLIENT_MGR_TYPE_LAST; t++) {
        orv_status_t rc = orv_rm_client_set_registration_proc((orv_uint16_t)t, orv_rpc_opset_mc_registration);
        if (rc != ORV_OK) {
            deregister_types(t - 1, "j");
            return rc;
        }
    }
    return ORV_OK;
}

orv_status_t instance_start(orv_shutdown_list_t *sl)
{
    orv_gen_cli_t *gc = &orv_mc_gen_cli;
    orv_status_t rc = orv_gen_cli_instantiate(gc, "mc_client", ORV_MGR_MC, "mc_client", ORV_MC_CLIENT_TRACE_MODULE,
                                              ORV_MC_CLIENT_CALL_INDEXES, ORV_MC_CLIENT_CALL_VERSIONS, sl);
    if (rc != ORV_OK)
        return rc;
    gc->delay_unit = {1, 0};
    gc->fixed_delay = {1, 0};
    gc->try_limit = 3;
    gc->delay_retry_limit = 1;
    gc->fixed_delay_retry_limit = 1;
    gc->check_mgr_type = 0;
    gc->new_binding_error_proc = orv_mc_client_is_delay_and_retry_with_new_binding_error;
    gc->delay_retry_error_proc = orv_mc_client_is_delay_and_retry_error;
    gc->network_error_proc = orv_mc_client_is_network_error;
    memcpy(gc->slots, orv_mc_client_status_slots, sizeof(orv_mc_client_status_slots));
    orv_mc_client_add_profiles();
    return orv_gen_cli_activate(gc);
}

orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_mc_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_gen_cli_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_client_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    if ((rc = register_types()) != ORV_OK)
        return rc;
    /* A failed instance leaves no registration behind either. */
    if ((rc = instance_start(sl)) != ORV_OK)
        deregister_types(ORV_MC_CLIENT_MGR_TYPE_LAST, "mgr_type");
    return rc;
}

orv_status_t real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_mc_client_shutdown_list);
    if (rc != ORV_OK) {
        orv_mc_client_shutdown_list = nullptr;
        return rc;
    }
    rc = init_steps(orv_mc_client_shutdown_list);
    if (rc != ORV_OK) {
        orv_shutdown_list_t *sl = orv_mc_client_shutdown_list;
        orv_mc_client_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    orv_mc_client_is_initted = 1;
    return ORV_OK;
}

void real_shutdown(void)
{
    orv_mc_client_is_initted = 0;
    deregister_types(ORV_MC_CLIENT_MGR_TYPE_LAST, "mgr_type");
    orv_shutdown_list_t *sl = orv_mc_client_shutdown_list;
    orv_mc_client_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_layer_t orv_mc_client_layer = ORV_LAYER_INITIALIZER("orv_mc_client_init", "orv_mc_client_shutdown", real_init,
                                                        real_shutdown, orv_mc_client_shutdown_auto);

/* Answers after which no retry helps: the manager is not here (the
 * binding goes), or stopping or starting (it stays). */
bool not_here(orv_status_t status)
{
    return status == ORV_MGR_E_NOT_HERE || status == ORV_MGR_E_VSM_ILLEGAL_STATE || status == ORV_MC_E_NOT_LOCAL;
}
bool in_transition(orv_status_t status)
{
    return status == ORV_MGR_E_STOPPING || status == ORV_MC_E_VSM_STOPPING || status == ORV_MC_E_VSM_STARTING;
}

} // namespace

orv_status_t orv_mc_client_init(void) { return orv_layer_init(&orv_mc_client_layer); }
void orv_mc_client_shutdown(void) { orv_layer_shutdown(&orv_mc_client_layer); }
void orv_mc_client_shutdown_auto(void *) { orv_mc_client_shutdown(); }
orv_bool_t orv_mc_client_check_initted(void) { return orv_layer_check_initted(&orv_mc_client_layer); }
orv_status_t orv_mc_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_mc_client_layer, sl);
}

orv_bool_t orv_mc_client_is_delay_and_retry_with_new_binding_error(orv_gen_cli_t *gc,
                                                                   const orv_gen_cli_call_profile_t *prof,
                                                                   orv_status_t status)
{
    if (not_here(status) || in_transition(status))
        return 0;
    return orv_gen_cli_is_delay_and_retry_with_new_binding_error(gc, prof, status);
}

orv_bool_t orv_mc_client_is_network_error(orv_status_t status)
{
    /* A controller's own answer, not a failure on the way. */
    if (not_here(status) || in_transition(status))
        return 0;
    return orv_gen_cli_is_network_error(status);
}

orv_bool_t orv_mc_client_is_delay_and_retry_error(orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof,
                                                  orv_status_t status, orv_uint32_t *deprecate)
{
    *deprecate = 0;
    if (not_here(status)) {
        *deprecate = 1;
        return 0;
    }
    if (in_transition(status))
        return 0;
    return orv_gen_cli_is_delay_and_retry_error(gc, prof, status, deprecate);
}

/* ---- the set's registration under the manager runtime's names ---- */

orv_status_t orv_rpc_opset_mc_cl_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return orv_rpc_opset_mc_registration(sys, binding);
}

orv_status_t orv_rpc_opset_mc_cl_deregistration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    return orv_rpc_opset_mc_deregistration(sys, binding);
}

orv_status_t orv_rpc_opset_mc_cl_registration_native(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    /* The binding drops the set through this procedure whatever the
     * transport, so it is recorded before the transport is looked at. */
    binding->deregistration[ORV_RPC_OPSET_MC] = orv_rpc_opset_mc_deregistration_locked;
    if (sys == nullptr || sys->subsystem_id != ORV_RPC_NATIVE_SUBSYSTEM)
        return ORV_E_NOT_SUPPORTED;
    return orv_rpc_opset_mc_cl_registration(sys, binding);
}
