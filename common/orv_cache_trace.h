/*
 * The cache trace module: while started it holds a use of the trace layer
 * and the module record "cache" of the file-system client's caches. The
 * client's real start starts it on its shutdown list.
 */
#pragma once

#include "common/orv_trace_module.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

extern orv_trace_module_control_t orv_cache_trace_module_control;
/* True from a successful real start to the start of the real stop. */
extern orv_bool_t orv_cache_trace_module_initted;

orv_status_t orv_cache_trace_init(void);
void orv_cache_trace_shutdown(void);
orv_bool_t orv_cache_trace_check_initted(void);
orv_status_t orv_cache_trace_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_cache_trace_shutdown_auto(void *ignored);
void orv_cache_trace_module_lock__init_once_proc(void);
