/*
 * The debug RPC service: the server side of the debug operation set (set
 * 10), which every callback-listener binding serves so that an operator's
 * tool can reach the node at its callback address. The layer follows the
 * start/stop pattern; its handlers (orv_debug_<operation>_rpc_v1_svr,
 * declared with the generated stubs in debug/orv_debug_ops_rpc.h) answer
 * each request exactly once through orv_rpc_send_reply.
 *
 * Tracing: trace 1 is the basic trace, trace 2 the extended one. A
 * trace_start on 1 or 2 with a timeout arms the extended timer; when it
 * expires trace 2 stops and the saved basic trace (or the default trace)
 * runs again. The listener admits only callers the security layer
 * verified (fs/fm/client); dataset changes need a privileged caller
 * (user 0 or a manager).
 *
 * Spill files named by a peer lie below the configured debug spill
 * directory (orv_trace_debug_spill_dir): a relative name without "..",
 * at most 500 bytes with its NUL.
 *
 * Locks: the arm lock serialises arming and cancelling the extended timer
 * and is never taken by the expiry; orv_debug_rpc_svr_mutex guards the
 * saved basic trace and the timer's generation and is taken by the
 * expiry, so no one cancels the timer while holding it.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "debug/orv_debug_rpc_types_wire.h"

orv_status_t orv_debug_rpc_svr_init(void);
void orv_debug_rpc_svr_shutdown(void);
void orv_debug_rpc_svr_shutdown_auto(void *ignored);
orv_status_t orv_debug_rpc_svr_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_debug_rpc_svr_check_initted(void);

/* Set from a successful real start to the start of the real stop; the
 * handlers that check it answer 2 while it is clear. */
orv_bool_t orv_debug_rpc_svr_is_initted(void);

/* Applies each element of filter to trace id (names of more than 31
 * characters are skipped, logged); the first failure of the trace
 * writer, or 0; 5. */
orv_status_t orv_debug_filter_set(orv_uint32_t id, const orv_debug_trace_filter_a *filter);

/* True while the extended trace's timer is armed. */
orv_bool_t orv_debug_extended_trace_running(void);

/* The longest spill file name a peer may give, with its NUL. */
inline constexpr orv_uint32_t ORV_DEBUG_SPILL_NAME_MAX = 500;

/* Filled by a storage-manager component (user space); empty: 73. */
extern orv_status_t (*orv_debug_sm_get_layout_table_proc)(orv_uint32_t arg,
                                                          orv_debug_sm_get_layout_table_rpc_res_v1_t *out);
