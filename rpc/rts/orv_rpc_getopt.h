/*
 * The RPC layer's settings that the automatic option block fills, and the
 * flag the RPC layer's start sets (the layer itself is built elsewhere):
 * until that start exists, the flag stays false and the block is applied.
 */
#pragma once

#include "common/orv_types.h"

extern orv_bool_t orv_rpc_initted;                 /* set by the RPC layer's start */
extern orv_bool_t orv_rpc_timeouts_enabled;        /* on */
extern orv_uint32_t orv_rpc_timeout_length;        /* 14400 seconds */
extern orv_uint32_t orv_rpc_poll_period;           /* 120 seconds */
extern orv_uint32_t orv_rpc_poll_period_short;     /* 15 seconds */
extern orv_uint32_t orv_rpc_svrconn_sweep_interval; /* 300 seconds, at least 5 */
extern orv_uint32_t orv_rpc_svrconn_max;           /* 100 */
extern orv_uint32_t orv_rpc_svrconn_idle;          /* 600 seconds */
