/*
 * The socket module's start and stop, options and background reclaim.
 * The real start records each step it made; a failure, and the last stop,
 * undo exactly those steps in reverse.
 */
#include "net/orv_sock.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched_trace.h"
#include "common/orv_thread.h"
#include "common/orv_trace.h"
#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_sys.h"
#include "net/orv_sock_trace.h"

orv_uint32_t orv_sock_thpool_size_app_default = 7;
orv_bool_t orv_sock_thpool_dedicated_hb_thread_app_default = ORV_FALSE;
orv_net_auto_opts_t orv_net_auto_opts = {1, ORV_FALSE};

volatile orv_bool_t orv_sock_is_initted = ORV_FALSE;
volatile orv_bool_t orv_sock_global_shutdown_flag = ORV_FALSE;
orv_uint64_t orv_sock_trace_recno = 0;

orv_bool_t orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_FALSE;
orv_bool_t orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_FALSE;

namespace {

orv_mutex_t orv_sock_module_lock = {PTHREAD_MUTEX_INITIALIZER};
orv_uint32_t orv_sock_module_refcount = 0;
orv_mutex_t orv_sock_global_mutex;

orv_mutex_t orv_sock_reclaim_mutex;
orv_cond_t orv_sock_reclaim_cond;
orv_sock_alt_dispatch_data_t orv_sock_reclaim_alt_dispatch;

constexpr size_t ORV_SOCK_RECLAIM_ROUND = 1048576;

/* Steps of the real start, in order; the stop undoes those made. */
enum orv_sock_step {
    STEP_TRACE,
    STEP_SCHED_TRACE,
    STEP_MUTEX,
    STEP_PLATFORM,
    STEP_TRACE_MODULE,
    STEP_RECLAIM_LOCKS,
    STEP_RECLAIM_CB,
    STEP_COUNT,
};
bool orv_sock_steps[STEP_COUNT];

void orv_sock_reclaim_queue_locked(void);

void orv_sock_freelist_mem_reclaim_backgrounded__reclaim(void *, void *)
{
    size_t freed = orv_generic_freelist_reclaim_mem(nullptr, ORV_SOCK_RECLAIM_ROUND, 2);
    orv_mutex_lock(&orv_sock_reclaim_mutex);
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    if (freed != 0 && orv_sock_freelist_mem_reclaim_backgrounded__enabled) {
        orv_sock_reclaim_queue_locked();
    } else {
        orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_FALSE;
        orv_generic_freelist_reclaim_all_done();
        if (!orv_sock_freelist_mem_reclaim_backgrounded__enabled)
            orv_cond_broadcast(&orv_sock_reclaim_cond);
    }
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    orv_mutex_unlock(&orv_sock_reclaim_mutex);
}

/* Reclaim mutex and the freelists' lock held. */
void orv_sock_reclaim_queue_locked(void)
{
    orv_sock_alt_dispatch_noalloc(&orv_sock_reclaim_alt_dispatch,
                                  orv_sock_freelist_mem_reclaim_backgrounded__reclaim, nullptr, nullptr);
}

void orv_sock_freelist_mem_reclaim_backgrounded__cleanup(void)
{
    orv_mutex_lock(&orv_sock_reclaim_mutex);
    orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_FALSE;
    while (orv_sock_freelist_mem_reclaim_backgrounded__in_progress)
        orv_cond_wait(&orv_sock_reclaim_cond, &orv_sock_reclaim_mutex);
    orv_mutex_unlock(&orv_sock_reclaim_mutex);
}

void orv_sock_undo(void)
{
    if (orv_sock_steps[STEP_RECLAIM_CB]) {
        orv_sock_freelist_mem_reclaim_backgrounded__cleanup();
        orv_mem_remove_reclaim_cb(orv_sock_freelist_mem_reclaim_backgrounded, nullptr);
    }
    if (orv_sock_steps[STEP_RECLAIM_LOCKS]) {
        orv_cond_destroy(&orv_sock_reclaim_cond);
        orv_mutex_destroy(&orv_sock_reclaim_mutex);
    }
    if (orv_sock_steps[STEP_TRACE_MODULE])
        orv_sock_trace_shutdown();
    if (orv_sock_steps[STEP_PLATFORM])
        orv_sock_sys_shutdown();
    if (orv_sock_steps[STEP_MUTEX])
        orv_mutex_destroy(&orv_sock_global_mutex);
    if (orv_sock_steps[STEP_SCHED_TRACE])
        orv_sched_trace_shutdown();
    if (orv_sock_steps[STEP_TRACE])
        orv_trace_shutdown();
    for (bool &s : orv_sock_steps)
        s = false;
}

orv_status_t orv_sock_step(orv_sock_step step, orv_status_t st)
{
    if (st == ORV_OK)
        orv_sock_steps[step] = true;
    return st;
}

orv_status_t orv_sock_real_init(void)
{
    orv_sock_trace_recno = 0;
    orv_sock_global_shutdown_flag = ORV_FALSE;
    orv_status_t st = orv_sock_step(STEP_TRACE, orv_trace_init());
    if (st == ORV_OK)
        orv_sock_step(STEP_SCHED_TRACE, orv_sched_trace_init());
    if (st == ORV_OK)
        st = orv_sock_step(STEP_MUTEX, orv_mutex_init(&orv_sock_global_mutex));
    if (st == ORV_OK && orv_net_auto_opts.npool == 0)
        st = ORV_E_SOCK_NO_THREADS;
    if (st == ORV_OK)
        st = orv_sock_step(STEP_PLATFORM, orv_sock_sys_init(orv_net_auto_opts.npool));
    if (st == ORV_OK)
        st = orv_sock_step(STEP_TRACE_MODULE, orv_sock_trace_init());
    orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_FALSE;
    orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_FALSE;
    if (st == ORV_OK && orv_generic_freelist_reclaim_mem__enabled) {
        st = orv_mutex_init(&orv_sock_reclaim_mutex);
        if (st == ORV_OK) {
            st = orv_cond_init(&orv_sock_reclaim_cond);
            if (st != ORV_OK)
                orv_mutex_destroy(&orv_sock_reclaim_mutex);
        }
        orv_sock_step(STEP_RECLAIM_LOCKS, st);
        if (st == ORV_OK) {
            st = _orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, orv_sock_freelist_mem_reclaim_backgrounded,
                                         nullptr, ORV_FILE_LINE, "orv_sock_freelist_mem_reclaim_backgrounded");
            if (st == ORV_OK)
                orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_TRUE;
            orv_sock_step(STEP_RECLAIM_CB, st);
        }
    }
    if (st != ORV_OK)
        orv_sock_undo();
    return st;
}

} // namespace

size_t orv_sock_freelist_mem_reclaim_backgrounded(void *, size_t, int)
{
    orv_mutex_lock(&orv_sock_reclaim_mutex);
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    if (!orv_sock_freelist_mem_reclaim_backgrounded__in_progress &&
        orv_sock_freelist_mem_reclaim_backgrounded__enabled) {
        orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_TRUE;
        orv_sock_reclaim_queue_locked();
    }
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    orv_mutex_unlock(&orv_sock_reclaim_mutex);
    return 0;
}

void orv_sock_alt_dispatch_noalloc(orv_sock_alt_dispatch_data_t *data, orv_sock_alt_disp_fun_t fun, void *arg1,
                                   void *arg2)
{
    if (orv_sock_generic_alt_dispatch_full(data, fun, arg1, arg2, ORV_SOCK_ALT_DISP_FLAG_OWNED) != ORV_OK)
        orv_panic("sock: failed orv_sock_sys_alt_dispatch_noalloc() in orv_sock_alt_dispatch_noalloc()");
}

orv_status_t orv_sock_init(void)
{
    orv_status_t st = ORV_OK;
    orv_mutex_lock(&orv_sock_module_lock);
    if (orv_sock_module_refcount == 0)
        st = orv_sock_real_init();
    if (st == ORV_OK) {
        orv_sock_module_refcount++;
        orv_sock_is_initted = ORV_TRUE;
    }
    orv_mutex_unlock(&orv_sock_module_lock);
    return st;
}

void orv_sock_shutdown(void)
{
    orv_mutex_lock(&orv_sock_module_lock);
    ORV_ASSERT(orv_sock_module_refcount > 0);
    if (orv_sock_module_refcount > 0 && --orv_sock_module_refcount == 0) {
        orv_sock_is_initted = ORV_FALSE;
        orv_sock_global_shutdown_flag = ORV_TRUE;
        orv_sock_undo();
    }
    orv_mutex_unlock(&orv_sock_module_lock);
}

void orv_sock_shutdown_auto(void *) { orv_sock_shutdown(); }

orv_bool_t orv_sock_check_initted(void)
{
    orv_mutex_lock(&orv_sock_module_lock);
    orv_bool_t on = orv_sock_module_refcount != 0;
    orv_mutex_unlock(&orv_sock_module_lock);
    return on;
}

void orv_sock_get_thpool_size(orv_uint32_t *npool_out) { *npool_out = orv_net_auto_opts.npool; }

void orv_sock_set_thpool_size(orv_uint32_t npool)
{
    if (npool != 0)
        orv_net_auto_opts.npool = npool;
}
