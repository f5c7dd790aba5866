/*
 * The client-call trace module: while started it holds a use of the trace
 * layer for the generic client layer's call records. The generic client
 * layer's real start starts it; its start resets the count of failed
 * inserts.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

orv_status_t orv_trace_clicall_init(void);
void orv_trace_clicall_shutdown(void);
orv_bool_t orv_trace_clicall_check_initted(void);
orv_status_t orv_trace_clicall_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_trace_clicall_shutdown_auto(void *ignored);
void orv_trace_clicall_module_lock__init_once_proc(void);
