/*
 * Scheduler tracing. The writers test the "sched" record without a lock
 * and build their record on the stack.
 */
#include "common/orv_sched_trace.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_thread.h"
#include "common/orv_trace_internal.h"

orv_trace_module_control_t orv_trace_mod_sched;
static orv_mutex_t orv_sched_trace_module_lock = ORV_MUTEX_INITIALIZER;
static orv_uint32_t orv_sched_trace_refcount;
/* The module lock is created once (the kernel's way; in user space it
 * re-creates a static mutex no one holds yet); its creation status stays. */
static orv_once_t orv_sched_trace_module_lock_once = ORV_ONCE_INIT;
static orv_status_t orv_sched_trace_module_lock_status = ORV_OK;

void orv_sched_trace_module_lock__init_once_proc(void)
{
    orv_sched_trace_module_lock_status = orv_mutex_init(&orv_sched_trace_module_lock);
    orv_sched_trace_refcount = 0;
}

/* Whether the module lock may be used. */
static orv_status_t orv_sched_trace_module_lock_ready(void)
{
    if (orv_thread_once(&orv_sched_trace_module_lock_once, orv_sched_trace_module_lock__init_once_proc) != ORV_OK)
        return ORV_E_ONCE_FAILED;
    return orv_sched_trace_module_lock_status;
}

orv_status_t orv_sched_trace_init(void)
{
    orv_status_t st = orv_sched_trace_module_lock_ready();
    if (st != ORV_OK)
        return st;
    orv_mutex_lock(&orv_sched_trace_module_lock);
    if (orv_sched_trace_refcount == 0) {
        st = orv_trace_init();
        if (st == ORV_OK) {
            st = orv_trace_module_control_create("sched", &orv_trace_mod_sched);
            if (st != ORV_OK)
                orv_trace_shutdown();
        }
    }
    if (st == ORV_OK)
        orv_sched_trace_refcount++;
    orv_mutex_unlock(&orv_sched_trace_module_lock);
    return st;
}

void orv_sched_trace_shutdown(void)
{
    if (orv_sched_trace_module_lock_ready() != ORV_OK)
        return;
    orv_mutex_lock(&orv_sched_trace_module_lock);
    if (orv_sched_trace_refcount > 0 && --orv_sched_trace_refcount == 0) {
        orv_trace_module_control_destroy_auto(&orv_trace_mod_sched);
        orv_trace_shutdown();
    }
    orv_mutex_unlock(&orv_sched_trace_module_lock);
}

orv_bool_t orv_sched_trace_check_initted(void)
{
    if (orv_sched_trace_module_lock_ready() != ORV_OK)
        return ORV_FALSE;
    orv_mutex_lock(&orv_sched_trace_module_lock);
    orv_bool_t on = orv_sched_trace_refcount != 0;
    orv_mutex_unlock(&orv_sched_trace_module_lock);
    return on;
}

/* A given context id goes into the record; 0 lets the insert stamp the
 * writer's own. */
template <typename R>
static void orv_sched_trace_put(R *rec, orv_thread_ctxid_t ctxid)
{
    orv_uint32_t id = orv_trace_module_id(&orv_trace_mod_sched);
    if (ctxid != 0) {
        orv_trace_header_prefill(&rec->h.hdr, sizeof(*rec), ctxid);
        orv_trace_insert_header_prefilled(id, rec, sizeof(*rec));
    } else {
        (void)orv_trace_insert(id, rec, sizeof(*rec));
    }
}

void _orv_sched_trace_alt_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code, orv_thread_ctxid_t ctxid,
                                   const void *proc, orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t flags)
{
    if (!orv_trace_module_is_on(&orv_trace_mod_sched, mask))
        return;
    orv_sched_trace_alt_dispatch_t rec;
    memset(&rec, 0, sizeof(rec));
    orv_trace_rt_header(&rec.h, ORV_TRACE_CODE_SCHED, ORV_SCHED_TRACE_ALT_DISPATCH, event_code, line);
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    rec.arg1 = arg1;
    rec.arg2 = arg2;
    rec.flags = flags;
    orv_sched_trace_put(&rec, ctxid);
}

void _orv_sched_trace_timeout_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code,
                                       orv_thread_ctxid_t ctxid, const void *proc, const void *tm,
                                       orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t flags,
                                       const orv_timespec_t *fire_time, orv_status_t tm_status)
{
    if (!orv_trace_module_is_on(&orv_trace_mod_sched, mask))
        return;
    orv_sched_trace_timeout_dispatch_t rec;
    memset(&rec, 0, sizeof(rec));
    orv_trace_rt_header(&rec.h, ORV_TRACE_CODE_SCHED, ORV_SCHED_TRACE_TIMEOUT_DISPATCH, event_code, line);
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    rec.tm = (orv_uint64_t)(uintptr_t)tm;
    rec.arg1 = arg1;
    rec.arg2 = arg2;
    rec.flags = flags;
    if (fire_time != nullptr)
        rec.tm_fire_time = *fire_time;
    rec.tm_status = tm_status;
    orv_sched_trace_put(&rec, ctxid);
}

void _orv_sched_trace_sockcb_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code,
                                      orv_thread_ctxid_t ctxid, const void *proc, orv_uint64_t sock_id,
                                      orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t type,
                                      orv_status_t connect_rc)
{
    if (!orv_trace_module_is_on(&orv_trace_mod_sched, mask))
        return;
    orv_sched_trace_sockcb_dispatch_t rec;
    memset(&rec, 0, sizeof(rec));
    orv_trace_rt_header(&rec.h, ORV_TRACE_CODE_SCHED, ORV_SCHED_TRACE_SOCKCB_DISPATCH, event_code, line);
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    rec.sock_id = sock_id;
    rec.arg1 = arg1;
    rec.arg2 = arg2;
    rec.type = type;
    rec.connect_rc = connect_rc;
    orv_sched_trace_put(&rec, ctxid);
}
