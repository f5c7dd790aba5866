/*
 * The file-manager client layer (see orv_fm_client.h): start and stop,
 * the instance's status map, the tunables, the call statistics, the RPC
 * bypass entry points, the callback-port options and the kernel hooks.
 */
#include "fs/fm/client/orv_fm_client.h"

#include <string.h>

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "debug/orv_debug_data.h"
#include "fs/fm/client/orv_fm_client_build.h"
#include "fs/fm/client/orv_fm_ops_rpc.h"
#include "fs/fm/common/orv_fm_common.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rpc/api/orv_rpc_init.h"

orv_gen_cli_t orv_fm_gen_cli;
orv_fm_client_simple_call_stats_t orv_fm_client_simple_call_stats;
orv_uint32_t orv_fm_client_print_errors = 0;
orv_uint32_t orv_fm_client_print_error_translations = 0;

const orv_status_t orv_fm_client_status_map[ORV_GEN_CLI_SLOT_REQUIRED] = {
    ORV_GEN_CLI_E_NOT_ENABLED,   ORV_FMM_E_RETRY_NEW_BINDING,   15821,
    ORV_FMM_E_DELAY_RETRY,       ORV_FMM_E_DELAY_RETRY,         ORV_FM_CLIENT_E_NETWORK,
    ORV_FM_CLIENT_E_MAX_RETRY,   ORV_FM_CLIENT_E_BUSY_RETRY,    ORV_FM_CLIENT_E_REALM_OFFLINE,
    ORV_FM_CLIENT_E_NOT_FM,      ORV_FM_CLIENT_E_NO_ARGS,       ORV_FM_CLIENT_E_NO_RES,
    ORV_FM_CLIENT_E_BAD_FLAGS,   ORV_FM_CLIENT_E_NOT_EVALUATED, ORV_FM_CLIENT_E_NO_PIGGYBACK_ARGS,
    ORV_FM_CLIENT_E_NO_PIGGYBACK_RES, ORV_FM_CLIENT_E_ABORTED,  ORV_FM_CLIENT_E_INTERRUPTED,
    ORV_FM_CLIENT_E_CANNOT_DOWNGRADE, ORV_FMM_E_VERSION_TOO_NEW, ORV_FM_CLIENT_E_NO_RETRIES,
};

namespace {

constexpr const char *FM_CLIENT_NAME = "fm_client";
constexpr orv_uint32_t FM_CLIENT_TRACE_CODE = 23;
constexpr orv_uint32_t NSEC_PER_SEC = 1000000000u;

const char *const fm_client_fault_points[ORV_GEN_CLI_FAULT_POINT_COUNT] = {
    "/fi/fs/fm/client/args/",   "/fi/fs/fm/client/args_r/", "/fi/fs/fm/client/args_w/",
    "/fi/fs/fm/client/bc_get/", "/fi/fs/fm/client/rpc_rw/", "/fi/fs/fm/client/rpc_r/",
    "/fi/fs/fm/client/rpc/",    "/fi/fs/fm/client/res_w/",  "/fi/fs/fm/client/res_r/",
    "/fi/fs/fm/client/res/",    "/fi/fs/fm/client/delay_additional/", "/fi/fs/fm/client/op_freelist_get/",
};

/* The op freelist's parameters: at most 16 ops, 4 made at start, flags 2. */
constexpr orv_uint64_t FM_OP_FREELIST_MAX = 16, FM_OP_FREELIST_INITIAL = 4;
constexpr orv_uint32_t FM_OP_FREELIST_FLAGS = 2;

orv_shutdown_list_t *orv_fm_client_shutdown_list = nullptr;

orv_status_t orv_fm_client_real_init(void);
void orv_fm_client_real_shutdown(void);

orv_layer_t orv_fm_client_layer = ORV_LAYER_INITIALIZER("orv_fm_client_init", "orv_fm_client_shutdown",
                                                        orv_fm_client_real_init, orv_fm_client_real_shutdown,
                                                        orv_fm_client_shutdown_auto);

void orv_fm_client_deregister_rpc_opset(void *)
{
    orv_status_t st = orv_rm_client_deregister_registration_proc(ORV_FM_CLIENT_MGR_TYPE, orv_rpc_opset_fm_registration);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, 32, "fm_client: cannot deregister ORV_MGR_FM (fm) opset from RM: ~E\n", st);
}

void stats_marshall(void *in, void *out)
{
    orv_fm_client_simple_call_stats_t_marshall(static_cast<const orv_fm_client_simple_call_stats_t *>(in),
                                               static_cast<orv_uint8_t *>(out));
}

/* The instance: created, raised to the layer's timeout floor, given its
 * status map, fault points, switches and profiles. */
orv_status_t fm_gen_cli_setup(orv_shutdown_list_t *sl)
{
    orv_gen_cli_t *gc = &orv_fm_gen_cli;
    orv_status_t st = orv_gen_cli_instantiate(gc, FM_CLIENT_NAME, ORV_FM_CLIENT_MGR_TYPE, "fm_cli_call",
                                              FM_CLIENT_TRACE_CODE, ORV_FM_CLIENT_CALL_INDEXES,
                                              ORV_FM_CLIENT_CALL_VERSIONS, sl);
    if (st != ORV_OK)
        return st;
    if (gc->default_rpc_timeout.ts_sec < ORV_FM_CLIENT_MIN_RPC_TIMEOUT_S)
        gc->default_rpc_timeout = orv_timespec_t{ORV_FM_CLIENT_MIN_RPC_TIMEOUT_S, 0};
    gc->print_error_translations = &orv_fm_client_print_error_translations;
    gc->print_errors = &orv_fm_client_print_errors;
    gc->interruptible_default = 1;
    gc->trace_done_sync = 1;
    gc->gettime_for_clockskew_proc = orv_gen_cli_gettime_for_clockskew_proc_default_disabled;
    memcpy(gc->slots, orv_fm_client_status_map, sizeof(orv_fm_client_status_map));
    memcpy(gc->fault_points, fm_client_fault_points, sizeof(fm_client_fault_points));
    return orv_fm_client_add_profiles();
}

orv_status_t orv_fm_client_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_fm_client_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_fm_client_shutdown_list;
    memset(&orv_fm_gen_cli, 0, sizeof(orv_fm_gen_cli));
    memset(&orv_fm_client_simple_call_stats, 0, sizeof(orv_fm_client_simple_call_stats));
    if ((st = orv_gen_cli_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_fm_common_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK || (st = orv_fm_client_cb_init(sl)) != ORV_OK)
        goto fail;
    if ((st = orv_rm_client_set_registration_proc(ORV_FM_CLIENT_MGR_TYPE, orv_rpc_opset_fm_registration)) != ORV_OK)
        goto fail;
    if ((st = orv_shutdown_proc(sl, nullptr, orv_fm_client_deregister_rpc_opset, nullptr)) != ORV_OK) {
        orv_fm_client_deregister_rpc_opset(nullptr);
        goto fail;
    }
    if ((st = orv_fm_client_register_build_opsets(sl)) != ORV_OK)
        goto fail;
    if ((st = fm_gen_cli_setup(sl)) != ORV_OK)
        goto fail;
    _orv_debug_data_fixed_register_warn(FM_CLIENT_NAME, ORV_FILE_LINE, "fm_client_simple_call_stats",
                                        &orv_fm_client_simple_call_stats, sizeof(orv_fm_client_simple_call_stats),
                                        sizeof(orv_fm_client_simple_call_stats), &orv_fm_gen_cli.stats_spinlock,
                                        ORV_DEBUG_DATA_LOCK_SPINLOCK, ORV_FALSE,
                                        orv_debug_data_marshalling_proc_t{.void_proc = stats_marshall},
                                        orv_debug_data_marshalling_proc_t{.void_proc = nullptr},
                                        orv_debug_data_generic_zeroing_proc, sl);
    if ((st = orv_fm_client_build_stats_init(sl)) != ORV_OK)
        goto fail;
    orv_fm_gen_cli.op_freelist_max = FM_OP_FREELIST_MAX;
    orv_fm_gen_cli.op_freelist_initial = FM_OP_FREELIST_INITIAL;
    orv_fm_gen_cli.op_freelist_flags = FM_OP_FREELIST_FLAGS;
    if ((st = orv_gen_cli_activate(&orv_fm_gen_cli)) != ORV_OK)
        goto fail;
    orv_fm_client_is_initted.store(1, std::memory_order_release);
    return ORV_OK;
fail:
    orv_shutdown_list_run(orv_fm_client_shutdown_list, 0);
    orv_fm_client_shutdown_list = nullptr;
    return st;
}

void orv_fm_client_real_shutdown(void)
{
    orv_fm_client_is_initted.store(0, std::memory_order_release);
    orv_shutdown_list_run(orv_fm_client_shutdown_list, 0);
    orv_fm_client_shutdown_list = nullptr;
}

void fm_client_apply_block(orv_getopt_auto_t *auto_opts) { orv_getopt_fm_client_apply_auto(auto_opts); }

} // namespace

/* ---- layer ---- */

orv_status_t orv_fm_client_init(void) { return orv_layer_init(&orv_fm_client_layer); }

void orv_fm_client_shutdown(void) { orv_layer_shutdown(&orv_fm_client_layer); }

void orv_fm_client_shutdown_auto(void *) { orv_fm_client_shutdown(); }

orv_status_t orv_fm_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fm_client_layer, sl);
}

orv_bool_t orv_fm_client_check_initted(void) { return orv_layer_check_initted(&orv_fm_client_layer); }

/* ---- kernel hooks ---- */

orv_status_t orv_kernel_fm_client_init(void)
{
    orv_getopt_auto_set_opt_handler(ORV_FM_CLIENT_OPT_HANDLER_SLOT, fm_client_apply_block);
    return ORV_OK;
}

void orv_kernel_fm_client_shutdown(void) {}

/* ---- options ---- */

void orv_getopt_setup_fm_client_default_opts(orv_optset_t *optset)
{
    orv_fm_client_auto_opts_t *o = &optset->auto_opts->fm_client_auto_opts;
    memset(o, 0, sizeof(*o));
    _orv_add_optional_arg(optset, "fm-client-cb-ipv4-zero-port", 0, "ipv4 port number to use when the app specifies 0",
                          ORV_ARG_UINT16, 1, nullptr, nullptr, &o->cb_ipv4_zero_port, 0, 0, ORV_FILE_LINE);
    _orv_add_optional_arg(optset, "fm-client-cb-ipv4-incremental-port-start", 0,
                          "first ipv4 port number to use when opening multiple listener sockets", ORV_ARG_UINT32, 1,
                          nullptr, nullptr, &o->cb_ipv4_incremental_port_start, 54050, 0, ORV_FILE_LINE);
    _orv_add_option_env_var(optset, "fm-client-cb-ipv4-incremental-port-start",
                            "ORV_FM_CLIENT_CB_IPV4_INCREMENTAL_PORT_START", ORV_FILE_LINE);
    _orv_add_optional_arg(optset, "fm-client-cb-ipv4-max-listener-sockets", 0,
                          "maximum number of listener sockets to allow in the fm_client", ORV_ARG_UINT32, 1, nullptr,
                          nullptr, &o->cb_ipv4_max_listener_sockets, 1, 0, ORV_FILE_LINE);
    _orv_add_option_env_var(optset, "fm-client-cb-ipv4-max-listener-sockets",
                            "ORV_FM_CLIENT_CB_IPV4_MAX_LISTENER_SOCKETS", ORV_FILE_LINE);
}

void orv_getopt_fm_client_apply_auto(orv_getopt_auto_t *auto_opts)
{
    orv_getopt_fm_client_apply_auto(&auto_opts->fm_client_auto_opts);
}

/* ---- statistics ---- */

void orv_fm_client_simple_call_stats_get(orv_fm_client_simple_call_stats_t *out)
{
    orv_spinlock_lock(&orv_fm_gen_cli.stats_spinlock);
    memcpy(out, &orv_fm_client_simple_call_stats, sizeof(*out));
    orv_spinlock_unlock(&orv_fm_gen_cli.stats_spinlock);
}

void orv_fm_client_count_downrev_call(orv_uint32_t slot)
{
    ORV_ASSERT(slot < ORV_FM_CLIENT_STATS_SLOTS);
    orv_spinlock_lock(&orv_fm_gen_cli.stats_spinlock);
    orv_fm_client_simple_call_stats.calls[slot].downrev_calls++;
    orv_spinlock_unlock(&orv_fm_gen_cli.stats_spinlock);
}

/* ---- tunables ---- */

orv_uint32_t orv_fm_client_get_max_normal_tries(void) { return orv_gen_cli_tunable_get(&orv_fm_gen_cli.try_limit); }

void orv_fm_client_set_max_normal_tries(orv_uint32_t tries)
{
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.try_limit, tries);
}

orv_uint32_t orv_fm_client_get_max_delay_tries(void)
{
    return orv_gen_cli_tunable_get(&orv_fm_gen_cli.delay_retry_limit);
}

void orv_fm_client_set_max_delay_tries(orv_uint32_t tries)
{
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.delay_retry_limit, tries);
}

void orv_fm_client_set_retry_delay_base_s_ns(orv_uint32_t secs, orv_uint32_t nsecs)
{
    /* The generic layer's delays need ns below one second: carry the rest. */
    orv_uint64_t s = static_cast<orv_uint64_t>(secs) + nsecs / NSEC_PER_SEC;
    if (s > 0xffffffffu)
        s = 0xffffffffu;
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.delay_unit.ts_sec, static_cast<orv_uint32_t>(s));
    orv_gen_cli_tunable_set(&orv_fm_gen_cli.delay_unit.ts_nsec, nsecs % NSEC_PER_SEC);
}

/* ---- RPC bypass ---- */

orv_gen_cli_call_profile_t *orv_fm_client_install_rpc_bypass(orv_uint32_t opset, orv_uint32_t call_index,
                                                             orv_uint32_t vers, orv_gen_cli_rpc_bypass_proc_t bypass)
{
    orv_gen_cli_t *gc = &orv_fm_gen_cli;
    if (call_index == 0 || call_index >= ORV_FM_CLIENT_CALL_INDEXES || vers == 0 ||
        vers >= ORV_FM_CLIENT_CALL_VERSIONS || !orv_layer_is_initted(&orv_fm_client_layer))
        return nullptr;
    if (orv_gen_cli_call_profile_get(gc, opset, call_index, vers) == nullptr)
        return nullptr;
    return orv_gen_cli_install_rpc_bypass(gc, opset, call_index, vers, bypass);
}

void orv_fm_client_remove_rpc_bypass(orv_uint32_t opset, orv_uint32_t call_index, orv_uint32_t vers)
{
    if (call_index == 0 || call_index >= ORV_FM_CLIENT_CALL_INDEXES || vers == 0 ||
        vers >= ORV_FM_CLIENT_CALL_VERSIONS || !orv_layer_is_initted(&orv_fm_client_layer))
        return;
    orv_gen_cli_remove_rpc_bypass(&orv_fm_gen_cli, opset, call_index, vers);
}
