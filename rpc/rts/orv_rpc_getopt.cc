/*
 * The RPC layer's automatic options: five advanced options on the block's
 * rpc_auto_opts, applied before the RPC layer starts.
 *
 * Invariant: a block whose RPC slots are all zero (one that was never
 * filled, as the kernel may receive it) means the defaults.
 */
#include "rpc/rts/orv_rpc_getopt.h"

#include "common/orv_getopt_auto.h"
#include "common/orv_log.h"

orv_bool_t orv_rpc_initted = ORV_FALSE;
orv_bool_t orv_rpc_timeouts_enabled = ORV_TRUE;
orv_uint32_t orv_rpc_timeout_length = 14400;
orv_uint32_t orv_rpc_poll_period = 120;
orv_uint32_t orv_rpc_poll_period_short = 15;
orv_uint32_t orv_rpc_svrconn_sweep_interval = 300;
orv_uint32_t orv_rpc_svrconn_max = 100;
orv_uint32_t orv_rpc_svrconn_idle = 600;

void orv_getopt_setup_rpc_default_opts(orv_optset_t *optset)
{
    orv_rpc_auto_opts_t *r = &optset->auto_opts->rpc_auto_opts;
    orv_add_optional_arg(optset, "rpc-timeouts-enabled", 0, "enable or disable rpc timeouts", ORV_ARG_BOOL, 1,
                         nullptr, nullptr, &r->orv_rpc_timeouts_enabled, 1, 0);
    orv_add_option_env_var(optset, "rpc-timeouts-enabled", "ORV_RPC_TIMEOUTS_ENABLED");
    orv_add_optional_arg(optset, "rpc-timeout-length", 0, "set the default rpc timeout length (in seconds)",
                         ORV_ARG_UINT32, 1, nullptr, nullptr, &r->orv_rpc_timeout_length, 14400, 0);
    orv_add_option_env_var(optset, "rpc-timeout-length", "ORV_RPC_TIMEOUT_LENGTH");
    orv_add_optional_arg(optset, "rpc-svrconn-sweep-secs", 0, "set the idle server connection sweep interval",
                         ORV_ARG_UINT32, 1, nullptr, nullptr, &r->orv_rpc_svrconn_sweep_interval, 300, 0);
    orv_add_optional_arg(optset, "rpc-svrconn-max", 0, "set the max no. of server connections", ORV_ARG_UINT32, 1,
                         nullptr, nullptr, &r->orv_rpc_svrconn_max, 100, 0);
    orv_add_option_env_var(optset, "rpc-svrconn-max", "ORV_RPC_SVRCONN_MAX");
    orv_add_optional_arg(optset, "rpc-svrconn-idle", 0, "close connections idle longer than idle secs",
                         ORV_ARG_UINT32, 1, nullptr, nullptr, &r->orv_rpc_svrconn_idle, 600, 0);
}

void orv_getopt_rpc_apply_auto(orv_getopt_auto_t *auto_opts)
{
    if (orv_rpc_initted) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "rpc: default args read in after rpc_init was called, ignoring them\n");
        return;
    }
    const orv_rpc_auto_opts_t *r = &auto_opts->rpc_auto_opts;
    static const char disabled_warning[] = "rpc: warning timeouts disabled, watch for spew when things timeout\n";
    if (r->orv_rpc_timeout_length == 0 && !r->orv_rpc_timeouts_enabled) {
        orv_rpc_timeouts_enabled = ORV_TRUE; /* never filled */
        orv_rpc_timeout_length = 14400;
    } else if (r->orv_rpc_timeout_length == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "rpc: timeout == 0 is invalid, disabling timeouts\n");
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, disabled_warning);
        orv_rpc_timeouts_enabled = ORV_FALSE;
        orv_rpc_timeout_length = 0;
    } else {
        if (!r->orv_rpc_timeouts_enabled)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, disabled_warning);
        orv_rpc_timeouts_enabled = r->orv_rpc_timeouts_enabled ? ORV_TRUE : ORV_FALSE;
        orv_rpc_timeout_length = r->orv_rpc_timeout_length;
    }
    orv_rpc_poll_period = 120;
    orv_rpc_poll_period_short = 15;
    orv_rpc_svrconn_sweep_interval = r->orv_rpc_svrconn_sweep_interval < 5 ? 5 : r->orv_rpc_svrconn_sweep_interval;
    orv_rpc_svrconn_max = r->orv_rpc_svrconn_max;
    orv_rpc_svrconn_idle = r->orv_rpc_svrconn_idle;
}
