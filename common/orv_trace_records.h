/*
 * The typed record writers of the common runtime: printf records (a log
 * message as a message number and its argument values), common-runtime
 * ("comint") records, synchronous-call, elapsed-time, cycle-time and
 * stack-backtrace records. Writers never report failures to their callers.
 * The printf writer builds every record in one shared buffer under the
 * trace mutex.
 */
#pragma once

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"

/* The "comint" and "sync_call" module records (created by the trace start)
 * and the threads layer's record that backtrace failures detach. */
extern orv_trace_module_control_t orv_trace_mod_comint;
extern orv_trace_module_control_t orv_trace_sync_call_ctrl;
extern orv_trace_module_control_t orv_thread_trace_mod;

/* ---- printf records ---- */

/* Writes a printf record of event_code (catalogue in bits 16-23, message
 * in 0-15) into trace id; format holds up to six argument kinds, and the
 * arguments follow as their C types (32-bit kinds as int, 64-bit kinds as
 * 64-bit integers, the rest as pointers). */
void orv_trace_printf(const char *file, int line, orv_uint32_t id, orv_uint32_t event_code, orv_uint32_t format,
                      ...);
/* A printf trace point: writes only when tmc is on for mask. */
#define orv_trace_printf_point(tmc, mask, event_code, format, ...)                                                 \
    (orv_trace_module_is_on((tmc), (mask))                                                                         \
         ? orv_trace_printf(ORV_FILE_LINE, orv_trace_module_id(tmc), (event_code), (format) __VA_OPT__(, ) __VA_ARGS__) \
         : (void)0)

/* ---- synchronous calls, elapsed and cycle time, backtraces ---- */

/* Event 1 (start) or 2 (end); names cut to 31 characters. */
void _orv_trace_sync_call(orv_uint32_t id, orv_uint32_t module, const char *name, const char *name_1,
                          orv_bool_t start);
/* Arms the sync-call writer's log toggle (the trace start does). */
void orv_trace_sync_call_log_toggle_arm(void);

typedef struct orv_trace_etime_s {
    orv_timespec_t start;
} orv_trace_etime_t;
void orv_trace_etime_start(orv_trace_etime_t *et);
/* Writes the time since et's start (never negative). */
void _orv_trace_etime_stop(const orv_trace_etime_t *et, orv_uint32_t id, orv_uint32_t module, orv_uint32_t code,
                           const char *file, int line);
#define orv_trace_etime_stop(et, id, module, code) _orv_trace_etime_stop((et), (id), (module), (code), ORV_FILE_LINE)

void orv_trace_ctime_insert(orv_uint32_t id, orv_uint32_t module, orv_uint32_t event, orv_uint32_t flags);

/* target 0 means the writer itself; desc may be null. */
void _orv_thread_trace_stack_backtrace(orv_uint32_t id, orv_thread_id_t target, const char *desc,
                                       orv_uint32_t module_id);

/* ---- comint records: each writes only when "comint" is on for mask ---- */

void orv_comint_trace_mem_reclaim_call(int line, orv_uint64_t mask, orv_uint32_t event_code, orv_int64_t target,
                                       int ntry);
void orv_comint_trace_mem_reclaim_proc_remain(int line, orv_uint64_t mask, orv_uint32_t event_code, int ntry,
                                              const void *proc, const char *name, orv_int64_t remaining);
void orv_comint_trace_mem_reclaim_proc_noremain(int line, orv_uint64_t mask, orv_uint32_t event_code, int ntry,
                                                const void *proc, const char *name);
void orv_comint_trace_heartbeat_schedule(int line, orv_uint64_t mask, orv_uint32_t event_code, const void *proc,
                                         orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t flags,
                                         orv_uint32_t priority);
/* Always stamped with ctxid (also 0). */
void orv_comint_trace_heartbeat_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code,
                                         orv_thread_ctxid_t ctxid, const void *proc, orv_uint64_t arg1,
                                         orv_uint64_t arg2, orv_uint32_t flags, orv_uint32_t thread_idx);
void orv_comint_trace_time3(int line, orv_uint64_t mask, orv_uint32_t event_code, const orv_timespec_t *t1,
                            const orv_timespec_t *t2, const orv_timespec_t *t3);
void orv_comint_trace_status(int line, orv_uint64_t mask, orv_uint32_t event_code, orv_status_t status);
