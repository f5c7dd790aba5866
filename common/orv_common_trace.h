/*
 * The common trace module: a use of the trace layer and the module records
 * "com_pr" (the thread pool's events) and "lock_stat". The thread pool
 * starts it.
 */
#pragma once

#include "common/orv_trace_module.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

extern orv_trace_module_control_t orv_com_trace_pr_module_control;
extern orv_trace_module_control_t orv_thread_lock_stat_tmc;
extern orv_bool_t orv_thread_lock_stat_trace_is_started;

orv_status_t orv_common_trace_init(void);
void orv_common_trace_shutdown(void);
orv_bool_t orv_common_trace_check_initted(void);
orv_status_t orv_common_trace_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_common_trace_shutdown_auto(void *ignored);
void orv_common_trace_module_lock__init_once_proc(void);
