/*
 * Life of the native transport module: a counted layer whose first start
 * runs the real start and whose last stop tears it down.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"

extern orv_uint32_t orv_rpc_native_debug_level;
extern orv_bool_t orv_rpc_native_internal_first_log;
/* Header buffers (created by the data module; null while stopped). */
extern orv_freelist_t *orv_rpc_native_pkthdr_fl;
/* Well-known codes set by the data module. */
extern orv_uint16_t orv_rpc_native_heartbeat_opset;
extern orv_uint16_t orv_rpc_native_heartbeat_fn;
extern orv_uint16_t orv_rpc_native_debug_opset;

orv_status_t orv_rpc_native_data_init(orv_shutdown_list_t *sl);

orv_status_t orv_rpc_native_init(void);
orv_status_t orv_rpc_native_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_rpc_native_check_initted(void);
void orv_rpc_native_shutdown(void);
void orv_rpc_native_shutdown_auto(void *ignored);
orv_status_t orv_rpc_native_real_init(void);
void orv_rpc_native_real_shutdown(void);
/* Tests: how many times the real start has run. */
orv_uint32_t orv_rpc_native_real_init_count(void);
