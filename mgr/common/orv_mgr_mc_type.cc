/*
 * The manager controller as a manager type (see the header).
 */
#include "mgr/common/orv_mgr_mc_type.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout.h"
#include "id/orv_id_api.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_basic.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client.h"
#include "rpc/api/orv_rpc_init.h"

orv_status_t (*orv_mgr_mc_rm_client_start)(orv_shutdown_list_t *sl) = orv_rm_client_init_on_shutdown_list;

namespace {

/* The controller's server binding: type 11, no procedures. */
orv_mgr_rpc_opset_reg_t mc_binding;

void ring_proc_clear(void *) { orv_mgr_mc_unit_ring_proc = nullptr; }

/* The controller unit's teardown: its ring must hold at most itself. */
void mc_record_teardown(void *arg)
{
    auto *unit = static_cast<orv_mgr_unit_t *>(arg);
    orv_mgr_mc_t *mc = orv_mgr_mc_of(unit);
    unit->mgr_specific_data = nullptr;
    orv_mgr_type_lock_here(ORV_MGR_TYPE_MCTRL);
    orv_mgr_unit_t *mgr_unit = unit;
    if (mgr_unit->mc_unit != nullptr) {
        ORV_ASSERT(mgr_unit == mgr_unit->mc_unit);
        ORV_ASSERT(mc->unit_ring.mc_prev == mgr_unit);
        ORV_ASSERT(mc->unit_ring.mc_next == mgr_unit);
    } else {
        ORV_ASSERT(mc->unit_ring.mc_prev == &mc->unit_ring);
        ORV_ASSERT(mc->unit_ring.mc_next == &mc->unit_ring);
    }
    mgr_unit->mc_unit = mgr_unit->mc_prev = mgr_unit->mc_next = nullptr;
    mc->unit_ring.mc_prev = mc->unit_ring.mc_next = nullptr;
    orv_mgr_type_unlock_here(ORV_MGR_TYPE_MCTRL);
    orv_free(mc, sizeof(*mc), ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t type_logged(orv_status_t st, const char *fmt)
{
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, fmt, st);
    return st;
}

} // namespace

orv_net_addr_list_t *orv_mgr_mc_local_addrs(void) { return mc_binding.addrs; }

orv_status_t orv_mgr_mc_register_type(orv_shutdown_list_t *sl)
{
    orv_mgr_type_ops_t ops = {};
    ops.mgr_op_init = orv_mgr_mc_type_init;
    ops.mgr_op_create = orv_mgr_mc_unit_create;
    orv_status_t st = orv_mgr_ops_register(ORV_MGR_TYPE_MCTRL, &ops);
    if (st != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(sl, nullptr, orv_mgr_ops_deregister_proc, (void *)(uintptr_t)ORV_MGR_TYPE_MCTRL)) !=
        ORV_OK)
        return st;
    orv_mgr_mc_unit_ring_proc = orv_mgr_mc_ring_append;
    return orv_shutdown_proc(sl, nullptr, ring_proc_clear, nullptr);
}

orv_status_t orv_mgr_mc_type_init(orv_mgr_type_t type, const orv_rm_realm_log_sizing_info_t *,
                                  const orv_rm_realm_mem_sizing_info_t *, orv_shutdown_list_t *sl)
{
    if (type != ORV_MGR_TYPE_MCTRL)
        return ORV_E_MC_WRONG_TYPE;
    orv_status_t st;
    if ((st = type_logged(orv_mgr_unit_init_on_shutdown_list(nullptr, sl),
                          "mc: could not initialize manager unit handler: ~E\n")) != ORV_OK ||
        (st = type_logged(orv_mgr_rpc_init_on_shutdown_list(sl),
                          "mc: could not initialize manager RPC handler: ~E\n")) != ORV_OK ||
        (st = type_logged(orv_id_init_on_shutdown_list(sl), "mc: could not initialize ID module: ~E\n")) != ORV_OK)
        return st;
    (void)orv_rpc_init_on_shutdown_list(sl);
    if ((st = type_logged(orv_timeout_init_on_shutdown_list(sl), "mc: could not initialize timeout module: ~E\n")) !=
            ORV_OK ||
        (st = type_logged(orv_mgr_mc_rm_client_start(sl), "mc: could not initialize rm_client component: ~E\n")) !=
            ORV_OK)
        return st;
    /* The manager-controller client's start joins here with its service. */
    if ((st = orv_mgr_mc_config_init_on_shutdown_list(sl)) != ORV_OK || (st = orv_mgr_mc_basic_init(sl)) != ORV_OK)
        return st;
    memset(&mc_binding, 0, sizeof(mc_binding));
    mc_binding.type = ORV_MGR_TYPE_MCTRL;
    return type_logged(orv_mgr_rpc_register_opset(&mc_binding, sl, 0, ORV_FALSE, ORV_FALSE),
                       "mc: could not create server binding: ~E\n");
}

orv_status_t orv_mgr_mc_unit_create(orv_mgr_unit_t *unit)
{
    ORV_ASSERT(unit->mgr_specific_data == ((void *)0));
    auto *mc = static_cast<orv_mgr_mc_t *>(orv_malloc_zero(sizeof(orv_mgr_mc_t), ORV_MEM_POOL_ID__ORV_MAIN));
    if (mc == nullptr)
        return ORV_E_NOMEM;
    orv_mgr_mc_ring_init(mc);
    unit->mgr_specific_data = mc;
    orv_status_t st = orv_shutdown_proc(unit->shutdown_list, nullptr, mc_record_teardown, unit);
    if (st != ORV_OK) {
        unit->mgr_specific_data = nullptr;
        orv_free(mc, sizeof(*mc), ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    if ((st = orv_mgr_mc_start(unit)) != ORV_OK)
        return st;
    if ((st = orv_net_addr_list_to_array_noalloc(mc_binding.addrs, &unit->net_addrs)) != ORV_OK)
        return st;
    st = orv_mgr_mc_config_reload_unit(unit, nullptr, nullptr, nullptr, nullptr);
    if (st != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mc: failed fetching config at load time: ~E\n", st);
    return ORV_OK;
}
