/*
 * RPC runtime configuration defaults and option descriptions.
 */
#include "rpc/rts/orv_rpc_rts_config.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/orv_error.h"

orv_rpc_params_t orv_rpc_global_params = {ORV_RPC_DEFAULT_TIMEOUT_LENGTH, ORV_RPC_DEFAULT_POLL_PERIOD,
                                          ORV_RPC_DEFAULT_MIN_POLL_PERIOD, 300, ORV_RPC_DEFAULT_MIN_SWEEP_INTERVAL,
                                          600, 100};
orv_bool_t orv_rpc_timeouts_enabled = ORV_TRUE;

const orv_rpc_opt_desc_t orv_rpc_default_opts[5] = {
    {"rpc-timeouts-enabled", ORV_RPC_OPT_ONOFF, 1, "ORV_RPC_TIMEOUTS_ENABLED",
     offsetof(orv_rpc_auto_opts_t, orv_rpc_timeouts_enabled), "enable or disable rpc timeouts"},
    {"rpc-timeout-length", ORV_RPC_OPT_UINT32, ORV_RPC_DEFAULT_TIMEOUT_LENGTH, "ORV_RPC_TIMEOUT_LENGTH",
     offsetof(orv_rpc_auto_opts_t, orv_rpc_timeout_length), "set the default rpc timeout length (in seconds)"},
    {"rpc-svrconn-sweep-secs", ORV_RPC_OPT_UINT32, 300, nullptr,
     offsetof(orv_rpc_auto_opts_t, orv_rpc_svrconn_sweep_interval),
     "set the idle server connection sweep interval"},
    {"rpc-svrconn-max", ORV_RPC_OPT_UINT32, 100, "ORV_RPC_SVRCONN_MAX",
     offsetof(orv_rpc_auto_opts_t, orv_rpc_svrconn_max), "set the max no. of server connections"},
    {"rpc-svrconn-idle", ORV_RPC_OPT_UINT32, 600, nullptr, offsetof(orv_rpc_auto_opts_t, orv_rpc_svrconn_idle),
     "close connections idle longer than idle secs"},
};

orv_status_t orv_rpc_rts_config_defaults(orv_rpc_config_params_t *params)
{
    struct {
        orv_rpc_config_param_t orv_rpc_config_params_t::*param;
        orv_uint32_t value;
    } static constexpr defaults[] = {
        {&orv_rpc_config_params_t::stat_level, 10},
        {&orv_rpc_config_params_t::default_stat_level, 10},
        {&orv_rpc_config_params_t::request_hash_size, 127},
        {&orv_rpc_config_params_t::request_hash_keep_stats, 1},
        {&orv_rpc_config_params_t::subsys_max_outstanding_reqs, 128},
        {&orv_rpc_config_params_t::client_timeouts, 1},
        {&orv_rpc_config_params_t::async_info_fl_max_items, 128},
        {&orv_rpc_config_params_t::async_info_fl_initial_items, 24},
        {&orv_rpc_config_params_t::bulk_max_continuation_iters, 50},
    };
    params->initialized = 1;
    for (const auto &d : defaults)
        params->*d.param = {ORV_RPC_CONFIG_PARAM_DEFAULT, d.value};
    return ORV_OK;
}

static orv_uint32_t *opt_field(orv_rpc_auto_opts_t *opts, const orv_rpc_opt_desc_t &d)
{
    return (orv_uint32_t *)((char *)opts + d.field_offset);
}

void orv_rpc_auto_opts_defaults(orv_rpc_auto_opts_t *opts)
{
    for (const auto &d : orv_rpc_default_opts)
        *opt_field(opts, d) = d.default_value;
}

static orv_status_t parse_value(const orv_rpc_opt_desc_t &d, const char *text, orv_uint32_t *out)
{
    if (d.type == ORV_RPC_OPT_ONOFF) {
        static constexpr struct {
            const char *word;
            orv_uint32_t value;
        } words[] = {{"1", 1}, {"on", 1}, {"true", 1}, {"yes", 1}, {"0", 0}, {"off", 0}, {"false", 0}, {"no", 0}};
        for (const auto &w : words)
            if (strcasecmp(text, w.word) == 0) {
                *out = w.value;
                return ORV_OK;
            }
        return ORV_E_INVAL;
    }
    if (*text < '0' || *text > '9')
        return ORV_E_INVAL;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (*end != '\0' || v > 0xffffffffull)
        return ORV_E_INVAL;
    *out = (orv_uint32_t)v;
    return ORV_OK;
}

orv_status_t orv_rpc_auto_opts_from_env(orv_rpc_auto_opts_t *opts, const char *(*get_env)(const char *name))
{
    orv_status_t rc = ORV_OK;
    for (const auto &d : orv_rpc_default_opts) {
        if (d.env_var == nullptr)
            continue;
        const char *text = get_env(d.env_var);
        if (text == nullptr)
            continue;
        orv_uint32_t v;
        orv_status_t r = parse_value(d, text, &v);
        if (r == ORV_OK)
            *opt_field(opts, d) = v;
        else
            rc = r;
    }
    return rc;
}
