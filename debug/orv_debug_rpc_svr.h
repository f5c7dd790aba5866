/*
 * The debug RPC service: the server side of the debug operation set (set
 * 10), which every callback-listener binding serves so that an operator's
 * tool can reach the node at its callback address. The layer follows the
 * start/stop pattern; its handlers (orv_debug_<operation>_rpc_v1_svr,
 * declared with the generated stubs in debug/orv_debug_ops_rpc.h) answer
 * each request exactly once through orv_rpc_send_reply.
 *
 * This node serves trace_query and obsd_attribute_stats; the listener
 * admits only callers the security layer verified (fs/fm/client).
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_types.h"

orv_status_t orv_debug_rpc_svr_init(void);
void orv_debug_rpc_svr_shutdown(void);
void orv_debug_rpc_svr_shutdown_auto(void *ignored);
orv_status_t orv_debug_rpc_svr_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_debug_rpc_svr_check_initted(void);

/* Set from a successful real start to the start of the real stop; the
 * handlers that check it answer 2 while it is clear. */
orv_bool_t orv_debug_rpc_svr_is_initted(void);
