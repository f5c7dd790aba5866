/*
 * Scheduler tracing: the "sched" module record and the records that show
 * what the dispatch threads run (alternate dispatches, timeouts and socket
 * callbacks). A record given a context id carries it; given 0 it carries
 * the writing thread's own.
 */
#pragma once

#include "common/orv_trace_module.h"
#include "common/orv_types.h"
#include "common/orv_thread_ctxid.h"

extern orv_trace_module_control_t orv_trace_mod_sched;

/* The layer pattern: the first start starts the trace layer and creates
 * the "sched" record; the last stop destroys it and stops the trace layer. */
orv_status_t orv_sched_trace_init(void);
void orv_sched_trace_shutdown(void);
orv_bool_t orv_sched_trace_check_initted(void);
/* Creates the module lock; the three above run it once first. */
void orv_sched_trace_module_lock__init_once_proc(void);

void _orv_sched_trace_alt_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code, orv_thread_ctxid_t ctxid,
                                   const void *proc, orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t flags);
/* A null fire time is written as zero. */
void _orv_sched_trace_timeout_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code,
                                       orv_thread_ctxid_t ctxid, const void *proc, const void *tm,
                                       orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t flags,
                                       const orv_timespec_t *fire_time, orv_status_t tm_status);
void _orv_sched_trace_sockcb_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code,
                                      orv_thread_ctxid_t ctxid, const void *proc, orv_uint64_t sock_id,
                                      orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t type,
                                      orv_status_t connect_rc);
