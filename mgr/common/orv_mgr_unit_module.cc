/*
 * The manager-unit module's start and shutdown (see the header). Every
 * step registers its undoing on the module's shutdown list, so a failed
 * start and the last shutdown both run the same list newest first.
 */
#include "mgr/common/orv_mgr_unit_module.h"

#include <string.h>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_assert.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "fs/common/orv_fs_common.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_mc_type.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/common/orv_mgr_mc_svr.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "mgr/common/orv_mgr_sec_perm.h"
#include "mgr/common/orv_mgr_trace.h"
#include "mgr/common/orv_mgr_unit_hash.h"
#include "net/orv_sock.h"
#include "rm/client/orv_rm_client.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/sec/orv_sec_init.h"

orv_bool_t orv_mgr_unit_is_initted;
orv_freelist_t *orv_mgr_unit_freelist;
orv_freelist_t *orv_mgr_unit_op_freelist;
char orv_mgr_unit_hwserial[ORV_MGR_BRICK_TEXT_MAX + 1];
char orv_mgr_unit_sw_version[ORV_MGR_BRICK_TEXT_MAX + 1];
orv_uint8_t orv_mgr_unit_brick_type;
size_t orv_mgr_unit_page_size;
orv_uint32_t orv_mgr_controller_type;
orv_rm_clientmode_t orv_mgr_realm_clientmode;
orv_status_t (*orv_mgr_unit_rm_client_start)(orv_shutdown_list_t *sl) = orv_rm_client_init_on_shutdown_list;
void (*orv_mgr_mc_unit_ring_proc)(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit);
orv_status_t (*orv_mgr_unit_mc_type_register)(orv_shutdown_list_t *sl) = orv_mgr_mc_register_type;

namespace {

orv_shutdown_list_t *orv_mgr_unit_shutdown_list;
orv_status_t *orv_mgr_unit_init_status_p; /* the first caller's */
orv_uint32_t orv_mgr_unit_common_refcnt;   /* at the start */
orv_mutex_t orv_mgr_unit_configdb_lock;
orv_mgr_unit_configdb_t orv_mgr_unit_configdb;

/* ---- steps ------------------------------------------------------------------ */

void wait_common_refcnt(void *)
{
    orv_uint32_t n = orv_mgr_unit_common_refcnt;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: wait for common API refcnt to drop to %u\n", n);
    orv_status_t st = orv_common_wait_refcnt_min(n);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: failed waiting for common API refcnt to go to %u: ~E\n", n, st);
    else
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: common API refcnt normalized\n");
    orv_status_t *sp = orv_mgr_unit_init_status_p;
    orv_mgr_unit_init_status_p = nullptr;
    if (sp != nullptr && *sp == ORV_OK)
        *sp = st;
}

orv_status_t unit_item_init(void *item, void *)
{
    return orv_cond_init(&static_cast<orv_mgr_unit_t *>(item)->state_cond);
}
void unit_item_clean(void *item, void *) { orv_cond_destroy(&static_cast<orv_mgr_unit_t *>(item)->state_cond); }
orv_status_t op_item_init(void *item, void *) { return orv_cond_init(&static_cast<orv_mgr_unit_op_t *>(item)->cond); }
void op_item_clean(void *item, void *) { orv_cond_destroy(&static_cast<orv_mgr_unit_op_t *>(item)->cond); }

orv_status_t freelists_init(orv_shutdown_list_t *sl)
{
    static_assert(sizeof(orv_mgr_unit_t) == ORV_MGR_UNIT_ITEM_SIZE);
    static_assert(sizeof(orv_mgr_unit_op_t) == ORV_MGR_UNIT_OP_ITEM_SIZE);
    if (orv_freelist_create(2, ORV_MGR_UNIT_ITEM_SIZE, 4, 1, ORV_MEM_POOL_ID__ORV_MAIN, unit_item_init,
                            unit_item_clean, nullptr, offsetof(orv_mgr_unit_t, mgr_specific_data),
                            &orv_mgr_unit_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, &orv_mgr_unit_freelist);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn("mgr", ORV_FILE_LINE, orv_mgr_unit_freelist,
                                                      "orv_mgr_unit_freelist", sl);
    if (orv_freelist_create(2, ORV_MGR_UNIT_OP_ITEM_SIZE, 20, 20, ORV_MEM_POOL_ID__ORV_MAIN, op_item_init,
                            op_item_clean, nullptr, offsetof(orv_mgr_unit_op_t, link),
                            &orv_mgr_unit_op_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((st = orv_shutdown_freelist(sl, nullptr, &orv_mgr_unit_op_freelist)) != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn("mgr", ORV_FILE_LINE, orv_mgr_unit_op_freelist,
                                                      "orv_mgr_unit_op_freelist", sl);
    return ORV_OK;
}

/* A text item of the brick: at most 31 characters, not empty. */
orv_status_t brick_text(orv_status_t st, const char (&raw)[32], char *out, const char *fail_fmt,
                        const char *bogus_fmt)
{
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, fail_fmt, st);
        return st;
    }
    size_t n = strnlen(raw, sizeof(raw));
    if (n == 0 || n > ORV_MGR_BRICK_TEXT_MAX) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, bogus_fmt, ORV_E_BRICK_SERIAL);
        return ORV_E_BRICK_SERIAL;
    }
    memcpy(out, raw, n);
    out[n] = '\0';
    return ORV_OK;
}

orv_status_t brick_identity_read(void)
{
    orv_devinfolib_serialnumber_t serial;
    orv_status_t st = brick_text(orv_devinfolib_get_hw_serial(&serial), serial, orv_mgr_unit_hwserial,
                                 "mgr_unit: cannot determine hwserial: ~E\n",
                                 "mgr_unit: hwserial from devinfolib is bogus: ~E\n");
    if (st != ORV_OK)
        return st;
    if ((st = orv_devinfolib_get_brick_type(&orv_mgr_unit_brick_type)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_unit: cannot get brick_type from devinfolib: ~E\n", st);
        return st;
    }
    orv_devinfolib_version_t version;
    return brick_text(orv_devinfolib_get_sw_version(&version), version, orv_mgr_unit_sw_version,
                      "mgr_unit: cannot determine sw_version: ~E\n", "mgr_unit: sw_version from devinfolib is bogus: ~E\n");
}

void clear_hb_handler(void *) { orv_mgr_unit_set_heartbeat_failure_handler(nullptr, nullptr); }

void clear_mc_hook(void *) { orv_mgr_rpc_set_mc_hook(nullptr); }

orv_status_t layers_start(orv_shutdown_list_t *sl)
{
    orv_status_t st;
    if ((st = orv_mgr_trace_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_devinfolib_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_sec_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK ||
        (st = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK || (st = orv_sock_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK)
        return st;
    /* Every manager binding serves the manager-controller set. */
    orv_mgr_rpc_set_mc_hook(orv_rpc_opset_mc_svr_registration);
    if ((st = orv_shutdown_proc(sl, nullptr, clear_mc_hook, nullptr)) != ORV_OK ||
        (st = orv_mgr_unit_rm_client_start(sl)) != ORV_OK || (st = orv_fs_common_init_on_shutdown_list(sl)) != ORV_OK)
        return st;
    return ORV_OK;
}

orv_status_t start_steps(orv_shutdown_list_t *sl)
{
    orv_mgr_controller = nullptr;
    orv_mgr_controller_type = 0;
    memset(orv_mgr_unit_hwserial, 0, sizeof(orv_mgr_unit_hwserial));
    memset(orv_mgr_unit_sw_version, 0, sizeof(orv_mgr_unit_sw_version));
    orv_mgr_unit_brick_type = 0;
    orv_status_t st = orv_sys_mem_getpagesize(&orv_mgr_unit_page_size);
    if (st != ORV_OK)
        return st;
    if (binary_type_set)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: not setting sec_binary_type, it is already set to ~u\n",
                orv_sec_binary_type);
    else if ((st = orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER)) != ORV_OK)
        return st;
    if ((st = orv_common_get_refcnt(&orv_mgr_unit_common_refcnt)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: failed orv_common_get_refcnt(): ~E\n", st);
        return st;
    }
    if ((st = orv_shutdown_proc(sl, nullptr, wait_common_refcnt, nullptr)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: cannot register wait_common_refcnt: ~E\n", st);
        return st;
    }
    if ((st = orv_mutex_init_on_shutdown_list(&orv_mgr_unit_dataset_lock, sl)) != ORV_OK ||
        (st = orv_mutex_init_on_shutdown_list(&orv_mgr_unit_configdb_lock, sl)) != ORV_OK)
        return st;
    /* The freelists go after the unit check that reads what is left in
     * them, so they start before the unit tables. */
    if ((st = layers_start(sl)) != ORV_OK || (st = freelists_init(sl)) != ORV_OK ||
        (st = orv_mgr_unit_hash_init(sl)) != ORV_OK || (st = orv_mgr_ops_module_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_mgr_rpc_init_on_shutdown_list(sl)) != ORV_OK || (st = orv_mgr_mc_debug_init(sl)) != ORV_OK)
        return st;
    /* The controller's type, its request pool, the permission table and
     * the configuration's serial state. */
    if ((orv_mgr_unit_mc_type_register != nullptr && (st = orv_mgr_unit_mc_type_register(sl)) != ORV_OK) ||
        (st = orv_mgr_mc_request_init(sl)) != ORV_OK || (st = orv_mgr_sec_perm_init(sl)) != ORV_OK ||
        (st = orv_mgr_mc_config_state_init(sl)) != ORV_OK)
        return st;
    if ((st = brick_identity_read()) != ORV_OK)
        return st;
    return orv_shutdown_proc(sl, nullptr, clear_hb_handler, nullptr);
}

orv_status_t unit_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_mgr_unit_shutdown_list);
    if (st != ORV_OK)
        return st;
    if ((st = start_steps(orv_mgr_unit_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_t *sl = orv_mgr_unit_shutdown_list;
        orv_mgr_unit_shutdown_list = nullptr;
        orv_shutdown_list_run(sl, 0);
        return st;
    }
    __atomic_store_n(&orv_mgr_unit_is_initted, ORV_TRUE, __ATOMIC_RELEASE);
    return ORV_OK;
}

void unit_real_shutdown(void)
{
    ORV_ASSERT(orv_mgr_unit_shutdown_list != nullptr);
    __atomic_store_n(&orv_mgr_unit_is_initted, ORV_FALSE, __ATOMIC_RELEASE);
    orv_shutdown_list_t *sl = orv_mgr_unit_shutdown_list;
    orv_mgr_unit_shutdown_list = nullptr;
    orv_shutdown_list_run(sl, 0);
}

orv_layer_t orv_mgr_unit_layer = ORV_LAYER_INITIALIZER("orv_mgr_unit_init", "orv_mgr_unit_shutdown", unit_real_init,
                                                       unit_real_shutdown, orv_mgr_unit_shutdown_auto);

} // namespace

/* ---- the layer ------------------------------------------------------------------ */

orv_status_t orv_mgr_unit_init(orv_status_t *status_p)
{
    if (status_p != nullptr && orv_mgr_unit_init_status_p == nullptr && !orv_mgr_unit_module_in_use())
        orv_mgr_unit_init_status_p = status_p;
    return orv_layer_init(&orv_mgr_unit_layer);
}

orv_status_t orv_mgr_unit_init_on_shutdown_list(orv_status_t *status_p, orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_mgr_unit_init(status_p);
    if (st != ORV_OK)
        return st;
    return orv_shutdown_proc(sl, nullptr, orv_mgr_unit_shutdown_auto, nullptr);
}

void orv_mgr_unit_shutdown(void) { orv_layer_shutdown(&orv_mgr_unit_layer); }
void orv_mgr_unit_shutdown_auto(void *) { orv_mgr_unit_shutdown(); }

orv_status_t orv_mgr_unit_get_refcnt(orv_uint32_t *refcnt_out)
{
    orv_sys_mutex_lock(&orv_mgr_unit_layer.module_lock);
    *refcnt_out = orv_mgr_unit_layer.module_refcount;
    orv_sys_mutex_unlock(&orv_mgr_unit_layer.module_lock);
    return ORV_OK;
}

orv_bool_t orv_mgr_unit_module_in_use(void)
{
    orv_uint32_t n = 0;
    orv_mgr_unit_get_refcnt(&n);
    return n != 0;
}

orv_status_t orv_mgr_unit_wait_refcnt_min(orv_uint32_t min)
{
    for (int i = 0;; i++) {
        orv_uint32_t n = 0;
        orv_mgr_unit_get_refcnt(&n);
        if (n <= min)
            return ORV_OK;
        if (i == 2000)
            return ORV_E_TIMED_OUT;
        const orv_timespec_t one_ms = {0, 1000000};
        orv_common_wait_delay_proc(&one_ms);
    }
}

/* ---- records ------------------------------------------------------------------ */

orv_mgr_unit_op_t *orv_mgr_unit_op_get(void)
{
    auto *op = static_cast<orv_mgr_unit_op_t *>(orv_freelist_get(orv_mgr_unit_op_freelist));
    if (op != nullptr) {
        memset(&op->u, 0, sizeof(op->u));
        op->link = nullptr;
    }
    return op;
}

void orv_mgr_unit_op_put(orv_mgr_unit_op_t *op) { orv_freelist_put(orv_mgr_unit_op_freelist, op); }

void orv_mgr_unit_debug_data_register(const char *module, const char *name, void *data, orv_rpc_arrdim_t size,
                                      orv_rpc_arrdim_t wire_size,
                                      orv_debug_data_fixed_marshalling_proc_void_t marshall,
                                      orv_debug_data_fixed_marshalling_proc_void_t unmarshall,
                                      orv_shutdown_list_t *sl)
{
    orv_debug_data_marshalling_proc_t get, set;
    get.void_proc = marshall;
    set.void_proc = unmarshall;
    _orv_debug_data_fixed_register_warn(module, ORV_FILE_LINE, name, data, size, wire_size,
                                        &orv_mgr_unit_dataset_lock, ORV_DEBUG_DATA_LOCK_MUTEX, ORV_FALSE, get, set,
                                        nullptr, sl);
}

/* ---- configuration value and controller ------------------------------------------ */

orv_status_t orv_mgr_unit_get_configdb(orv_mgr_unit_configdb_t *value_out)
{
    orv_mutex_lock(&orv_mgr_unit_configdb_lock);
    *value_out = orv_mgr_unit_configdb;
    orv_mutex_unlock(&orv_mgr_unit_configdb_lock);
    return ORV_OK;
}

void orv_mgr_unit_set_configdb(const orv_mgr_unit_configdb_t *value)
{
    orv_mutex_lock(&orv_mgr_unit_configdb_lock);
    orv_mgr_unit_configdb = *value;
    orv_mutex_unlock(&orv_mgr_unit_configdb_lock);
}

void orv_mgr_mc_unit_attach(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit)
{
    ORV_ASSERT(unit->mc_unit == nullptr);
    unit->mc_unit = mc;
    if (unit != mc)
        mc->refcnt++;
    if (orv_mgr_mc_unit_ring_proc != nullptr)
        orv_mgr_mc_unit_ring_proc(mc, unit);
}

namespace {
int attach_one(orv_mgr_type_t, orv_mgr_unit_t *unit, void *mc)
{
    if (unit->mc_unit == nullptr)
        orv_mgr_mc_unit_attach(static_cast<orv_mgr_unit_t *>(mc), unit);
    return 0;
}
} // namespace

void orv_mgr_unit_attach_all_to_controller(orv_mgr_unit_t *mc)
{
    orv_mgr_type_lock_all();
    ORV_ASSERT(orv_mgr_controller == ((void *)0));
    for (orv_mgr_type_t t = 1; t <= ORV_MGR_TYPE_MAX; t++)
        orv_mgr_unit_hash_walk(t, attach_one, mc);
    orv_mgr_type_unlock_all();
}
