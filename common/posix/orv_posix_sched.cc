/*
 * The user-space worker pool (see common/orv_sched.h). Workers sleep on
 * disp_cond while the queue is empty and leave only when the pool is
 * stopping and the queue has drained, so nothing queued before the stop is
 * lost.
 */
#include "common/orv_sched.h"

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_sched_trace.h"

orv_sock_global_info_t orv_sock_global_info;
// Workers call through this pointer without a null check, so it must be set before the first
// socket element is queued.
void (*orv_sock_generic_disp_func_p)(struct orv_sock_hte_s *hte, orv_uint32_t type) = nullptr;

namespace {

// Initialised statically because it must work before orv_sched_init has run. It guards the
// reference count, the initialised flag and the configured pool size.
orv_mutex_t orv_sched_module_lock = {PTHREAD_MUTEX_INITIALIZER};
orv_uint32_t orv_sched_refcount = 0;
orv_bool_t orv_sched_is_initted = ORV_FALSE;
orv_uint32_t orv_sock_sys_global_thread_count = 0;

/* Scheduler trace group masks and event codes. */
constexpr orv_uint64_t ORV_SCHED_MASK_QUEUE = 4;
// 6 is 4 | 2, so it also contains the bit of the queue mask.
constexpr orv_uint64_t ORV_SCHED_MASK_RUN = 6;

// The codes passed in are 1 for queued, 2 for taken off, 3 for deleted and 4 for about to run. The
// function reads e, so it must be called while the element cannot yet be freed or reused.
void orv_sched_trace_elem(orv_sock_disp_q_t *e, orv_uint64_t mask, orv_uint32_t code)
{
    if (!orv_trace_module_is_on(&orv_trace_mod_sched, mask))
        return;
    if (e->type == ORV_SOCK_SYS_EVENT_ALT_DISP)
        _orv_sched_trace_alt_dispatch(__LINE__, mask, code, e->ctxid, (const void *)e->event.alt_disp.func,
                                      (orv_uint64_t)(uintptr_t)e->event.alt_disp.arg1,
                                      (orv_uint64_t)(uintptr_t)e->event.alt_disp.arg2, e->flags);
    else if (e->type == ORV_SOCK_SYS_EVENT_SOCKET)
        _orv_sched_trace_sockcb_dispatch(__LINE__, mask, code, e->ctxid, (const void *)orv_sock_generic_disp_func_p,
                                         (orv_uint64_t)(uintptr_t)e->event.socket.hte, 0, 0,
                                         e->event.socket.cb_type, ORV_OK);
}

// The body of each worker. disp_mutex is held whenever the loop starts a round and while the queue
// is examined, and is released while an element runs, so that work can queue more work.
void orv_sock_generic_thpool_func(void *arg)
{
    (void)arg;
    orv_sock_global_info_t *g = &orv_sock_global_info;
    orv_thread_group_running(&g->pool_thg);
    orv_thread_ctxid_set(0);
    orv_mutex_lock(&g->disp_mutex);
    for (;;) {
        orv_sock_disp_q_t *e;
        while ((e = orv_sock_sys_sched_deq()) == nullptr) {
            // The stop flag is read only after the queue was found empty, which is what drains the
            // queue before a stop. The lock order is disp_mutex, then pool_thg.lock.
            orv_mutex_lock(&g->pool_thg.lock);
            bool stop = g->pool_thg.want_shutdown != 0;
            orv_mutex_unlock(&g->pool_thg.lock);
            if (stop) {
                orv_mutex_unlock(&g->disp_mutex);
                orv_thread_group_done(&g->pool_thg);
                return;
            }
            orv_cond_wait(&g->disp_cond, &g->disp_mutex);
        }
        orv_mutex_unlock(&g->disp_mutex);
        ORV_ASSERT(e->type != ORV_SOCK_SYS_EVENT_FREE);

        orv_thread_ctxid_set(e->ctxid);
        // Copied before the call because an owned element may be gone or queued again by the time
        // the function returns.
        orv_sock_alt_disp_flags_t flags = e->flags;
        switch (e->type) {
        case ORV_SOCK_SYS_EVENT_SOCKET:
            orv_sock_generic_disp_func_p(e->event.socket.hte, e->event.socket.cb_type);
            break;
        case ORV_SOCK_SYS_EVENT_ALT_DISP: {
            orv_sock_alt_disp_fun_t func = e->event.alt_disp.func;
            void *a1 = e->event.alt_disp.arg1, *a2 = e->event.alt_disp.arg2;
            orv_sched_trace_elem(e, ORV_SCHED_MASK_RUN, 4);
            /* An owned element may be queued again by func itself: it is
             * not touched after the call. */
            func(a1, a2);
            break;
        }
        default:
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sched: element of unknown type %u\n", e->type);
            break;
        }
        orv_thread_ctxid_set(0);
        // Only elements that are not owned return to the freelist; the owner keeps the others.
        // Marking the type free first lets the assertions catch an element that is run or released
        // twice.
        if ((flags & ORV_SOCK_ALT_DISP_FLAG_OWNED) == 0) {
            ORV_ASSERT(e->type != ORV_SOCK_SYS_EVENT_FREE);
            e->type = ORV_SOCK_SYS_EVENT_FREE;
            orv_freelist_put(g->disp_q_fl, e);
        }
        orv_mutex_lock(&g->disp_mutex);
    }
}

// Must not run on a worker: it waits until every running worker is done, and that would include
// the caller.
void orv_sched_pool_kill(void)
{
    orv_sock_global_info_t *g = &orv_sock_global_info;
    orv_thread_group_want_shutdown(&g->pool_thg);
    const orv_timespec_t ms = {0, 1000000};
    for (;;) {
        orv_mutex_lock(&g->pool_thg.lock);
        bool all_done = g->pool_thg.done >= g->pool_thg.running;
        orv_mutex_unlock(&g->pool_thg.lock);
        if (all_done)
            break;
        // The flag was set without disp_mutex, so a worker may have read it as clear and be about
        // to sleep. Taking the mutex makes the broadcast wait until that worker really sleeps. The
        // round repeats every 1000000 ns, a millisecond, while workers finish their elements.
        orv_mutex_lock(&g->disp_mutex);
        orv_cond_broadcast(&g->disp_cond);
        orv_mutex_unlock(&g->disp_mutex);
        orv_sys_ts_delay(&ms, ORV_TRUE);
    }
    g->npool = 0;
    orv_sock_sys_global_thread_count = 0;
}

// Takes down the first steps stages in reverse order of their creation, serving both a failed
// start and the final shutdown. The workers go first because they use everything below them. Trace
// and context ids are shut down in every case, so both must have been initialised.
void orv_sched_undo(int steps)
{
    orv_sock_global_info_t *g = &orv_sock_global_info;
    if (steps >= 5)
        orv_sched_pool_kill();
    if (steps >= 4)
        orv_freelist_destroy(g->disp_q_fl);
    if (steps >= 3)
        orv_cond_destroy(&g->disp_cond);
    if (steps >= 2)
        orv_mutex_destroy(&g->disp_mutex);
    if (steps >= 1)
        orv_thread_group_destroy(&g->pool_thg);
    g->disp_q_fl = nullptr;
    orv_sched_trace_shutdown();
    orv_thread_ctxid_shutdown();
}

orv_status_t orv_sched_real_init(void)
{
    orv_sock_global_info_t *g = &orv_sock_global_info;
    orv_status_t st = orv_thread_ctxid_init();
    if (st != ORV_OK)
        return st;
    st = orv_sched_trace_init();
    if (st != ORV_OK) {
        orv_thread_ctxid_shutdown();
        return st;
    }
    int steps = 0;
    // Each success adds one to steps, and the first failure ends the chain. If the condition
    // variable fails, steps is 2 and orv_sched_undo destroys the mutex and the thread group only.
    if ((st = orv_thread_group_init(&g->pool_thg)) == ORV_OK && ++steps &&
        (st = _orv_mutex_init(&g->disp_mutex, "&orv_sock_global_info.disp_mutex", ORV_FALSE, 0, ORV_FILE_LINE)) ==
            ORV_OK &&
        ++steps && (st = _orv_cond_init(&g->disp_cond, "&orv_sock_global_info.disp_cond", ORV_FILE_LINE)) == ORV_OK &&
        ++steps) {
        st = _orv_freelist_create(0, sizeof(orv_sock_disp_q_t), 100, 10, ORV_MEM_POOL_ID__ORV_MAIN,
                                  orv_sock_generic_dqe_initproc, nullptr, nullptr, 0, ORV_FILE_LINE,
                                  "&orv_sock_global_info.disp_q_fl", &g->disp_q_fl);
        if (st != ORV_OK)
            st = ORV_E_NOMEM;
    }
    if (st != ORV_OK) {
        orv_sched_undo(steps);
        return st;
    }
    steps = 4;
    orv_list_dl_create_static(offsetof(orv_sock_disp_q_t, link), ORV_LIST_DL_FLAG_STATIC, &g->disp_q);
    // At least one worker is requested; a configured size of 0 means 1.
    g->npool = orv_net_auto_opts.npool == 0 ? 1 : orv_net_auto_opts.npool;
    orv_sock_sys_global_thread_count = g->npool;
    steps = 5;
    for (orv_uint32_t i = 1; i <= g->npool; i++) {
        if (orv_thread_create("korvfs_thpool", orv_sock_generic_thpool_func, (void *)(uintptr_t)i, nullptr) !=
            ORV_OK)
            break;
        orv_thread_group_created(&g->pool_thg);
    }
    orv_thread_group_wait_running(&g->pool_thg);
    return ORV_OK;
}

} // namespace

orv_status_t orv_sock_generic_dqe_initproc(void *item, void *)
{
    orv_sock_disp_q_t *e = (orv_sock_disp_q_t *)item;
    e->type = ORV_SOCK_SYS_EVENT_FREE;
    e->flags = 0;
    return ORV_OK;
}

// Takes no lock and wakes no worker: the caller holds disp_mutex and signals disp_cond itself.
void orv_sock_sys_sched_enq(orv_sock_disp_q_t *elem)
{
    orv_list_dl_insert_at_tail(&orv_sock_global_info.disp_q, elem);
    orv_sched_trace_elem(elem, ORV_SCHED_MASK_QUEUE, 1);
}

orv_sock_disp_q_t *orv_sock_sys_sched_deq(void)
{
    void *e = nullptr;
    if (orv_list_dl_remove_at_head(&orv_sock_global_info.disp_q, &e) != ORV_OK)
        return nullptr;
    orv_sched_trace_elem((orv_sock_disp_q_t *)e, ORV_SCHED_MASK_QUEUE, 2);
    return (orv_sock_disp_q_t *)e;
}

orv_bool_t orv_sock_sys_sched_del(orv_sock_disp_q_t *elem)
{
    orv_list_dl_holder_t *q = &orv_sock_global_info.disp_q;
    // The only element of a queue has null links too, so the head is compared before the element
    // is taken as not queued. ORV_FALSE tells the caller there was nothing to remove, for instance
    // because a worker already has it.
    if (elem->link.next == nullptr && elem->link.prev == nullptr && q->head != elem)
        return ORV_FALSE;
    orv_list_dl_remove(q, elem);
    orv_sched_trace_elem(elem, ORV_SCHED_MASK_QUEUE, 3);
    return ORV_TRUE;
}

orv_status_t orv_sched_init(void)
{
    orv_status_t st = ORV_OK;
    orv_mutex_lock(&orv_sched_module_lock);
    // Only the first user builds the pool; later calls just add to the count. After a failure the
    // count stays 0, so the next call tries again.
    if (orv_sched_refcount == 0)
        st = orv_sched_real_init();
    if (st == ORV_OK) {
        orv_sched_refcount++;
        orv_sched_is_initted = ORV_TRUE;
    }
    orv_mutex_unlock(&orv_sched_module_lock);
    return st;
}

void orv_sched_shutdown(void)
{
    orv_mutex_lock(&orv_sched_module_lock);
    ORV_ASSERT(orv_sched_refcount > 0);
    if (orv_sched_refcount > 0 && --orv_sched_refcount == 0) {
        orv_sched_is_initted = ORV_FALSE;
        // The module lock stays held until the workers have finished, so work still in the queue
        // must not call functions that take this lock.
        orv_sched_undo(5);
        ORV_ASSERT(orv_list_dl_isempty(&orv_sock_global_info.disp_q));
    }
    orv_mutex_unlock(&orv_sched_module_lock);
}

orv_bool_t orv_sched_check_initted(void)
{
    orv_mutex_lock(&orv_sched_module_lock);
    orv_bool_t on = orv_sched_refcount != 0;
    orv_mutex_unlock(&orv_sched_module_lock);
    return on;
}

void orv_sched_set_thread_pool_size(orv_uint32_t count)
{
    orv_mutex_lock(&orv_sched_module_lock);
    if (orv_sched_is_initted) {
        if (count != orv_sock_global_info.npool)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sched: thread pool size cannot be set to ~u while running (at ~u)\n",
                    count, orv_sock_global_info.npool);
    } else {
        // Takes effect at the next real initialisation, which reads this option once.
        orv_net_auto_opts.npool = count;
    }
    orv_mutex_unlock(&orv_sched_module_lock);
}
