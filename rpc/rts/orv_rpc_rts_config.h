/*
 * RPC runtime settings: the configuration parameters of the RPC layer (set
 * to their defaults at start), the process-wide timeout and sweep
 * parameters, and the five command-line options with the automatic option
 * block they fill. The option block's field order is part of the mount
 * record format and must not change.
 */
#pragma once

#include "common/orv_types.h"

typedef orv_uint32_t orv_rpc_config_param_state_t;
enum : orv_rpc_config_param_state_t {
    ORV_RPC_CONFIG_PARAM_UNSET = 0,
    ORV_RPC_CONFIG_PARAM_DEFAULT = 1,
    ORV_RPC_CONFIG_PARAM_DYNAMIC = 2,
};

typedef struct orv_rpc_config_param_s {
    orv_rpc_config_param_state_t state;
    orv_uint32_t value;
} orv_rpc_config_param_t;

typedef struct orv_rpc_config_params_s {
    orv_uint32_t initialized;
    orv_rpc_config_param_t stat_level;
    orv_rpc_config_param_t default_stat_level;
    orv_rpc_config_param_t request_hash_size;
    orv_rpc_config_param_t request_hash_keep_stats;
    orv_rpc_config_param_t subsys_max_outstanding_reqs;
    orv_rpc_config_param_t client_timeouts;
    orv_rpc_config_param_t async_info_fl_max_items;
    orv_rpc_config_param_t async_info_fl_initial_items;
    orv_rpc_config_param_t bulk_max_continuation_iters;
} orv_rpc_config_params_t;

orv_status_t orv_rpc_rts_config_defaults(orv_rpc_config_params_t *params);

typedef struct orv_rpc_params_s {
    orv_uint32_t rpc_timeout_length;
    orv_uint32_t rpc_poll_period;
    orv_uint32_t rpc_min_poll_period;
    orv_uint32_t rpc_svrconn_sweep_interval;
    orv_uint32_t rpc_svrconn_min_sweep_interval;
    orv_uint32_t rpc_svrconn_idle;
    orv_uint32_t rpc_svrconn_max;
} orv_rpc_params_t;

inline constexpr orv_uint32_t ORV_RPC_DEFAULT_TIMEOUT_LENGTH = 14400;
inline constexpr orv_uint32_t ORV_RPC_DEFAULT_POLL_PERIOD = 120;
inline constexpr orv_uint32_t ORV_RPC_DEFAULT_MIN_POLL_PERIOD = 15;
inline constexpr orv_uint32_t ORV_RPC_DEFAULT_MIN_SWEEP_INTERVAL = 5;

extern orv_rpc_params_t orv_rpc_global_params;
extern orv_bool_t orv_rpc_timeouts_enabled;

/* Option group of the automatic option block; layout is a wire format. */
typedef struct orv_rpc_auto_opts_s {
    orv_uint32_t orv_rpc_timeouts_enabled;
    orv_uint32_t orv_rpc_timeout_length;
    orv_uint32_t orv_rpc_svrconn_sweep_interval;
    orv_uint32_t orv_rpc_svrconn_idle;
    orv_uint32_t orv_rpc_svrconn_max;
} orv_rpc_auto_opts_t;
static_assert(sizeof(orv_rpc_auto_opts_t) == 20);

typedef enum orv_rpc_opt_type_e : orv_uint32_t {
    ORV_RPC_OPT_ONOFF = 0,
    ORV_RPC_OPT_UINT32 = 1,
} orv_rpc_opt_type_t;

/* One command-line option of the RPC layer, in registration order. */
typedef struct orv_rpc_opt_desc_s {
    const char *name;
    orv_rpc_opt_type_t type;
    orv_uint32_t default_value;
    const char *env_var; /* null: none */
    size_t field_offset; /* in orv_rpc_auto_opts_t */
    const char *help;
} orv_rpc_opt_desc_t;

extern const orv_rpc_opt_desc_t orv_rpc_default_opts[5];

/* Fills an option block with the options' defaults. */
void orv_rpc_auto_opts_defaults(orv_rpc_auto_opts_t *opts);
/* Applies the environment variables of the options that have one; a value
 * that is not a number (or on/off for the switch) gives 7 and changes
 * nothing of that field. */
orv_status_t orv_rpc_auto_opts_from_env(orv_rpc_auto_opts_t *opts, const char *(*get_env)(const char *name));
