/* The fault client's layer, its bindings and its five remote calls (see
 * the header). */
#include "fault/orv_fault_rpc_cli.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/client/orv_rm_client.h"
#include "rpc/api/orv_rpc_init.h"

orv_uint32_t orv_fault_rpc_cli_is_initted;
orv_uint32_t orv_fault_rpc_cli_no_bindcache_file_flag;
orv_uint16_t orv_fault_rpc_cli_osd_rpc_base_port;

namespace {

constexpr orv_uint32_t FIRST_MGR_TYPE = 1, LAST_MGR_TYPE = 31;
constexpr orv_uint32_t DEPRECATE_AND_RELEASE = 2;
/* Manager kinds: the top byte of a manager id. */
constexpr orv_uint64_t MGR_KIND_OBSD = 6, MGR_KIND_CLIENT = 7;
constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;
/* "RPC: connection to the remote host was lost" */
constexpr orv_status_t CONN_LOST = 2021;

orv_shutdown_list_t *fault_sl;
orv_rm_bindcache_config_t *fault_bindcache_cfg;

orv_uint8_t mgr_kind(orv_mgr_id_t id) { return (orv_uint8_t)(id >> 56); }

const orv_uint8_t *realm_or_default(const orv_uint8_t *realm)
{
    return realm == nullptr || realm[0] == 0 ? nullptr : realm;
}

void orv_fault_registration_proc_cleanup(void *arg)
{
    orv_uint32_t type = (orv_uint32_t)(uintptr_t)arg;
    orv_status_t rc = orv_rm_client_deregister_registration_proc((orv_uint16_t)type, orv_rpc_opset_fault_registration);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "rm: Couldn't deregister RPC registration proc for mgr type 0x~x: ~E\n",
                type, rc);
}

/* The built-in bind-cache configuration: realm "unknown", no realm managers. */
void set_unknown_realm(orv_realm_name_a name)
{
    static const char unknown[] = "unknown";
    name[0] = 5; /* the tagged-string encoding byte */
    memcpy(name + 1, unknown, sizeof(unknown) - 1);
    name[sizeof(unknown)] = 0;
}

void free_bindcache_cfg(void *)
{
    (void)orv_rm_client_bindcache_preinit(nullptr);
    orv_free(fault_bindcache_cfg, sizeof(*fault_bindcache_cfg), POOL);
    fault_bindcache_cfg = nullptr;
}

orv_status_t give_bindcache_cfg(orv_shutdown_list_t *sl)
{
    fault_bindcache_cfg = (orv_rm_bindcache_config_t *)orv_malloc(sizeof(*fault_bindcache_cfg), POOL);
    if (fault_bindcache_cfg == nullptr) {
        orv_printf("fault: could not get bindcache config block\n");
        return ORV_E_NOMEM;
    }
    memset(fault_bindcache_cfg, 0, sizeof(*fault_bindcache_cfg));
    set_unknown_realm(fault_bindcache_cfg->default_realm);
    fault_bindcache_cfg->nrealms = 1;
    set_unknown_realm(fault_bindcache_cfg->realms[0].name);
    orv_status_t rc = orv_rm_client_bindcache_preinit(fault_bindcache_cfg);
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(sl, nullptr, free_bindcache_cfg, nullptr);
    if (rc != ORV_OK)
        free_bindcache_cfg(nullptr);
    return rc;
}

orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_rpc_init()) != ORV_OK) {
        orv_printf("fault: could not init rpc: ~E\n", rc);
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, [](void *) { orv_rpc_shutdown(); }, nullptr)) != ORV_OK) {
        orv_rpc_shutdown();
        orv_printf("fault: could not auto-shutdown rpc: ~E\n", rc);
        return rc;
    }
    if (orv_fault_rpc_cli_no_bindcache_file_flag && (rc = give_bindcache_cfg(sl)) != ORV_OK)
        return rc;
    if ((rc = orv_rm_client_init()) != ORV_OK) {
        orv_printf("fault: could not init rm_client: ~E\n", rc);
        return rc;
    }
    if ((rc = orv_shutdown_proc(sl, nullptr, [](void *) { orv_rm_client_shutdown(); }, nullptr)) != ORV_OK) {
        orv_rm_client_shutdown();
        orv_printf("fault: could not auto-shutdown rm_client: ~E\n", rc);
        return rc;
    }
    for (orv_uint32_t t = FIRST_MGR_TYPE; t <= LAST_MGR_TYPE; t++) {
        void *arg = (void *)(uintptr_t)t;
        if ((rc = orv_rm_client_set_registration_proc((orv_uint16_t)t, orv_rpc_opset_fault_registration)) != ORV_OK) {
            orv_printf("fault: could not set registration proc for mgr type ~u: ~E\n", t, rc);
            return rc;
        }
        if ((rc = orv_shutdown_proc(sl, nullptr, orv_fault_registration_proc_cleanup, arg)) != ORV_OK) {
            orv_fault_registration_proc_cleanup(arg);
            return rc;
        }
    }
    return orv_fault_rpc_cli_sys_base_port(&orv_fault_rpc_cli_osd_rpc_base_port);
}

orv_status_t orv_fault_rpc_cli_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &fault_sl);
    if (rc != ORV_OK) {
        orv_printf("fault: could not create shutdown list: ~E\n", rc);
        return rc;
    }
    if ((rc = init_steps(fault_sl)) != ORV_OK) {
        orv_shutdown_list_t *sl = fault_sl;
        fault_sl = nullptr;
        orv_shutdown_list_run(sl, 0);
        return rc;
    }
    orv_fault_rpc_cli_is_initted = 1;
    return ORV_OK;
}

void orv_fault_rpc_cli_real_shutdown(void)
{
    orv_fault_rpc_cli_is_initted = 0;
    orv_shutdown_list_t *sl = fault_sl;
    fault_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

orv_layer_t orv_fault_rpc_cli_layer =
    ORV_LAYER_INITIALIZER("orv_fault_rpc_cli_init", "orv_fault_rpc_cli_shutdown", orv_fault_rpc_cli_real_init,
                          orv_fault_rpc_cli_real_shutdown, orv_fault_rpc_cli_shutdown_auto);

/* A binding by address: manager kind CLIENT, no realm. */
orv_status_t get_by_addr(const orv_net_addr_list_t *addrs, orv_rm_bindcache_res_t *handle)
{
    orv_uint64_t id = MGR_KIND_CLIENT << 56;
    return orv_rm_bindcache_get_wrapper(ORV_RM_BINDCACHE_F_BY_ADDR, nullptr, addrs, &id, nullptr, nullptr, nullptr,
                                        handle);
}

/* A storage device's binding moved to the port it serves this set on. */
orv_status_t rebind_osd(orv_rm_bindcache_res_t *handle)
{
    orv_net_addr_t addr;
    orv_status_t rc = orv_rm_bindcache_extract_addr(handle, &addr);
    if (rc == ORV_OK) {
        orv_uint16_t port = (orv_uint16_t)(orv_net_addr_get_port_host_order(&addr) +
                                           orv_fault_rpc_cli_osd_rpc_base_port - ORV_FAULT_OSD_PORT_OFFSET);
        rc = orv_net_addr_set_port_host_order(&addr, port);
    }
    if (rc != ORV_OK) {
        orv_printf("fault: Unsupported address type in ~N: ~E\n", &addr, rc);
        (void)orv_rm_client_bindcache_release(handle);
        return rc;
    }
    if ((rc = orv_rm_client_bindcache_release(handle)) != ORV_OK) {
        orv_printf("fault: Could not release binding: ~E at ~F\n", rc);
        return rc;
    }
    orv_net_addr_list_t one = {addr, nullptr};
    return get_by_addr(&one, handle);
}

/* Bind, call once, release or deprecate; control_remote repeats once
 * after a lost connection. */
template <typename F>
orv_status_t remote_call(const orv_uint8_t *realm, const orv_fault_target_t *target, bool retry_lost, F call)
{
    if (!orv_fault_rpc_cli_is_initted)
        return ORV_E_NOT_INITTED;
    for (int attempt = 1;; attempt++) {
        orv_rpc_binding_t *b = nullptr;
        orv_rm_bindcache_res_t h;
        orv_status_t rc = orv_fault_get_binding(realm, target, &b, &h);
        if (rc != ORV_OK)
            return rc;
        rc = call(b);
        if (rc == ORV_OK) {
            orv_status_t rel = orv_rm_client_bindcache_release(&h);
            if (rel != ORV_OK)
                orv_printf("fault: failed to release binding: ~E at ~F\n", rel);
            return ORV_OK;
        }
        orv_status_t rel = orv_rm_bindcache_deprecate_wrapper(&h, nullptr, DEPRECATE_AND_RELEASE);
        if (rel != ORV_OK)
            orv_printf("fault: failed to deprecate_release binding: ~E at ~F\n", rel);
        if (!(retry_lost && rc == CONN_LOST && attempt == 1))
            return rc;
    }
}

/* The stub arguments of every call: no callback, default timeout, no
 * polling, flags, identity, credentials or retry token. */
#define FAULT_STUB(op, binding, ...)                                                                            \
    orv_fault_##op##_rpc_v1_stub_core((binding), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, \
                                      nullptr, __VA_ARGS__, nullptr)
#define FAULT_STUB0(op, binding)                                                                                \
    orv_fault_##op##_rpc_v1_stub_core((binding), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, \
                                      nullptr, nullptr)

} // namespace

orv_status_t orv_fault_rpc_cli_init(void) { return orv_layer_init(&orv_fault_rpc_cli_layer); }
void orv_fault_rpc_cli_shutdown(void) { orv_layer_shutdown(&orv_fault_rpc_cli_layer); }
void orv_fault_rpc_cli_shutdown_auto(void *) { orv_fault_rpc_cli_shutdown(); }
orv_status_t orv_fault_rpc_cli_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fault_rpc_cli_layer, sl);
}
orv_bool_t orv_fault_rpc_cli_check_initted(void) { return orv_layer_check_initted(&orv_fault_rpc_cli_layer); }
void orv_fault_rpc_cli_no_bindcache_file(void) { orv_fault_rpc_cli_no_bindcache_file_flag = 1; }

orv_status_t orv_fault_get_binding(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                   orv_rpc_binding_t **binding, orv_rm_bindcache_res_t *handle)
{
    memset(handle, 0, sizeof(*handle));
    *binding = nullptr;
    if (target == nullptr)
        return ORV_E_INVAL;
    orv_status_t rc;
    if (target->kind == ORV_FAULT_TARGET_RESERVED)
        return ORV_E_NOT_SUPPORTED;
    if (target->kind == ORV_FAULT_TARGET_MGR_ID) {
        orv_uint64_t id = target->u.mgr_id;
        rc = orv_rm_bindcache_get_wrapper(0, realm_or_default(realm), nullptr, &id, nullptr, nullptr, nullptr, handle);
    } else if (target->kind == ORV_FAULT_TARGET_NET_ADDR) {
        orv_net_addr_list_t addrs = target->u.addr_list; /* keeps its link to further elements */
        rc = get_by_addr(&addrs, handle);
    } else {
        return ORV_E_INVAL;
    }
    if (rc != ORV_OK)
        return rc;
    if (handle->status != ORV_OK)
        return handle->status;
    if (target->kind == ORV_FAULT_TARGET_MGR_ID && mgr_kind(target->u.mgr_id) == MGR_KIND_OBSD) {
        if ((rc = rebind_osd(handle)) != ORV_OK)
            return rc;
        if (handle->status != ORV_OK)
            return handle->status;
    }
    *binding = handle->binding;
    ORV_ASSERT(*binding != nullptr);
    return ORV_OK;
}

orv_status_t orv_fault_toggle_remote(const orv_uint8_t *realm, const orv_fault_target_t *target, int enable)
{
    return remote_call(realm, target, false, [&](orv_rpc_binding_t *b) {
        return enable ? FAULT_STUB0(enable_remote, b) : FAULT_STUB0(disable_remote, b);
    });
}

orv_status_t orv_fault_control_remote(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                      const orv_fault_rpc_control_arg_t *control)
{
    return remote_call(realm, target, true, [&](orv_rpc_binding_t *b) { return FAULT_STUB(control_remote, b, control); });
}

orv_status_t orv_fault_control_deregister_all_remote(const orv_uint8_t *realm, const orv_fault_target_t *target)
{
    return remote_call(realm, target, false,
                       [&](orv_rpc_binding_t *b) { return FAULT_STUB0(control_deregister_all, b); });
}

orv_status_t orv_fault_control_cond_var_signal_remote(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                                      const orv_fault_cond_var_signal_args_t *args)
{
    return remote_call(realm, target, false,
                       [&](orv_rpc_binding_t *b) { return FAULT_STUB(control_cond_var_signal, b, args); });
}

orv_status_t orv_fault_control_counter_wait_remote(const orv_uint8_t *realm, const orv_fault_target_t *target,
                                                   const orv_fault_counter_wait_args_t *args)
{
    return remote_call(realm, target, false,
                       [&](orv_rpc_binding_t *b) { return FAULT_STUB(control_counter_wait, b, args); });
}
