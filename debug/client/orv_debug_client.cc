/* The debug client's module, its registration with the bind cache and the
 * generic-client path of the hook call (see the header). */
#include "debug/client/orv_debug_client.h"

#include <string.h>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "gen_cli/orv_gen_cli_stub_glue.h"
#include "rpc/api/orv_rpc_init.h"

orv_gen_cli_t orv_debug_gen_cli;
orv_gen_cli_call_profile_t orv_debug_call_profile_hook_v1;
orv_uint32_t orv_debug_is_initted;

namespace {

constexpr orv_uint32_t FIRST_MGR_TYPE = 1, LAST_MGR_TYPE = 31;

/* The instance reports the generic client's own codes for its conditions. */
constexpr orv_status_t debug_slots[ORV_GEN_CLI_SLOT_COUNT] = {
    15825, 15801, 15821, 15802, 15822, 15803, 15804, 15805, 15806, 15808, 15809, 15810,
    15811, 15812, 15813, 15814, 15816, 15817, 15818, 15819, 15820, 0,     0,
};

orv_shutdown_list_t *orv_debug_shutdown_list;

void deregister_registration_procs(void *)
{
    for (orv_uint32_t t = FIRST_MGR_TYPE; t <= LAST_MGR_TYPE; t++) {
        orv_status_t rc = orv_rm_client_deregister_registration_proc((orv_uint16_t)t, orv_rpc_opset_debug_registration);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "rm: Couldn't deregister RPC registration proc: ~E\n", rc);
    }
}

orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_rpc_init()) != ORV_OK) {
        orv_printf("debug: could not init rpc: ~E\n", rc);
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, [](void *) { orv_rpc_shutdown(); }, nullptr)) != ORV_OK) {
        orv_rpc_shutdown();
        orv_printf("debug: could not auto-shutdown rpc: ~E\n", rc);
        return rc;
    }
    if ((rc = orv_rm_client_init()) != ORV_OK) {
        orv_printf("debug: could not init rm_client: ~E\n", rc);
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, [](void *) { orv_rm_client_shutdown(); }, nullptr)) != ORV_OK) {
        orv_rm_client_shutdown();
        orv_printf("debug: could not auto-shutdown rm_client: ~E\n", rc);
        return rc;
    }
    for (orv_uint32_t t = FIRST_MGR_TYPE; t <= LAST_MGR_TYPE; t++) {
        if ((rc = orv_rm_client_set_registration_proc((orv_uint16_t)t, orv_rpc_opset_debug_registration)) != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "debug: could not set registration proc for mgr type ~u: ~E\n", t,
                    rc);
            /* The types done so far are undone with the others. */
            (void)orv_shutdown_proc(sl, nullptr, deregister_registration_procs, nullptr);
            return rc;
        }
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, deregister_registration_procs, nullptr)) != ORV_OK) {
        deregister_registration_procs(nullptr);
        return rc;
    }
    orv_gen_cli_t *gc = &orv_debug_gen_cli;
    if ((rc = orv_gen_cli_instantiate(gc, "debug", 0, "debug_client", ORV_DEBUG_TRACE_MODULE_ID,
                                      ORV_DEBUG_CALL_INDEXES, ORV_DEBUG_CALL_VERSIONS, sl)) != ORV_OK)
        return rc;
    /* Debug calls go to nodes of every type. */
    gc->check_mgr_type = 0;
    memcpy(gc->slots, debug_slots, sizeof(debug_slots));
    orv_debug_client_add_profiles();
    return orv_gen_cli_activate(gc);
}

orv_status_t real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_debug_shutdown_list);
    if (rc != ORV_OK) {
        orv_printf("debug: could not create shutdown list: ~E\n", rc);
        return rc;
    }
    if ((rc = init_steps(orv_debug_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_t *sl = orv_debug_shutdown_list;
        orv_debug_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    orv_debug_is_initted = 1;
    return ORV_OK;
}

void real_shutdown(void)
{
    orv_debug_is_initted = 0;
    orv_shutdown_list_t *sl = orv_debug_shutdown_list;
    orv_debug_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

void orv_debug_shutdown_auto(void *) { (void)orv_debug_shutdown(); }
orv_layer_t orv_debug_layer =
    ORV_LAYER_INITIALIZER("orv_debug_init", "orv_debug_shutdown", real_init, real_shutdown, orv_debug_shutdown_auto);

} // namespace

orv_status_t orv_debug_init(void) { return orv_layer_init(&orv_debug_layer); }
orv_status_t orv_debug_shutdown(void)
{
    orv_layer_shutdown(&orv_debug_layer);
    return ORV_OK;
}
orv_status_t orv_debug_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_debug_layer, sl);
}
orv_bool_t orv_debug_check_initted(void) { return orv_layer_check_initted(&orv_debug_layer); }

/* ---- the hook profile ----------------------------------------------------------- */

orv_status_t orv_debug_hook_args_to_rpc_v1(void *args, void *rpc_args)
{
    memcpy(rpc_args, args, sizeof(orv_debug_hook_rpc_args_v1_t));
    return ORV_OK;
}

orv_status_t orv_debug_hook_rpc_v1_to_res(void *rpc_res, void *res)
{
    auto *w = static_cast<orv_debug_hook_rpc_res_v1_t *>(rpc_res);
    auto *r = static_cast<orv_debug_hook_res_t *>(res);
    r->version = 0;
    r->status = w->status;
    orv_status_t rc = orv_debug_rpc_buf_a_dup_simple(&w->out_buf, &r->out_buf);
    if (rc != ORV_OK)
        orv_debug_rpc_buf_a_free(&r->out_buf);
    return rc;
}

void orv_debug_hook_args_rpc_v1_free(void *) {}

void orv_debug_hook_res_rpc_v1_free(void *rpc_res)
{
    orv_debug_hook_rpc_res_v1_t_free(static_cast<orv_debug_hook_rpc_res_v1_t *>(rpc_res));
}

void orv_debug_hook_res_free(orv_debug_hook_res_t *res) { orv_debug_rpc_buf_a_free(&res->out_buf); }

void orv_debug_client_add_profiles(void)
{
    orv_gen_cli_call_profile_t *p = &orv_debug_call_profile_hook_v1;
    memset(p, 0, sizeof(*p));
    p->op_name = "hook";
    p->index = {orv_rpc_opset_debug_code, ORV_DEBUG_OP_HOOK, 1};
    p->bindcache_get_proc = orv_gen_cli_call_bindcache_get_by_mgrid;
    p->bindcache_release_proc = orv_gen_cli_call_bindcache_release_normal;
    p->bindcache_deprecate_release_proc = orv_gen_cli_call_bindcache_deprecate_release_normal;
    p->rebind_on_network_failure = 1;
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_FLAG_COUNT; i++)
        p->flag_bits[i] = orv_gen_cli_default_flag_bits[i];
    p->args_to_rpc = orv_debug_hook_args_to_rpc_v1;
    p->rpc_to_res = orv_debug_hook_rpc_v1_to_res;
    p->args_rpc_free = orv_debug_hook_args_rpc_v1_free;
    p->res_rpc_free = orv_debug_hook_res_rpc_v1_free;
    p->stub_core = orv_gen_cli_stub_glue<orv_debug_hook_rpc_args_v1_t, orv_debug_hook_rpc_res_v1_t,
                                         orv_debug_hook_rpc_v1_stub_core>;
    p->rpc_args_size = sizeof(orv_debug_hook_rpc_args_v1_t);
    p->rpc_res_size = sizeof(orv_debug_hook_rpc_res_v1_t);
    p->res_size = sizeof(orv_debug_hook_res_t);
    p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
    p->target_offset = offsetof(orv_debug_hook_rpc_args_v1_t, target_id);
    p->res_version_offset = 0;
    p->res_status_offset = offsetof(orv_debug_hook_res_t, status);
    (void)orv_gen_cli_call_profile_add(&orv_debug_gen_cli, p);
}

orv_status_t _orv_debug_hook(ORV_RM_CALL_PARAMS(orv_debug_hook_rpc_args_v1_t, orv_debug_hook_res_t))
{
    (void)min_vers;
    (void)max_vers;
    if (!orv_debug_is_initted)
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return ORV_E_INVAL;
    res->version = 0;
    res->status = ORV_E_RESULT_NOT_SET;
    orv_gen_cli_call_profile_t *prof =
        orv_gen_cli_call_profile_get(&orv_debug_gen_cli, orv_rpc_opset_debug_code, ORV_DEBUG_OP_HOOK, 1);
    ORV_ASSERT(prof != nullptr);
    orv_completion_t c = {};
    if (callback != nullptr)
        c = orv_completion_res<void>(callback, cb_arg, cb_arg2);
    return orv_gen_cli_call(&orv_debug_gen_cli, prof, prof, file, line, flags, realm_name, caller_ctx, caller_value,
                            nullptr, deadline, args, nullptr, nullptr, c, res, nullptr, nullptr);
}
