/*
 * The worker pool and its dispatch queue; see common/orv_sched.h.
 *
 * Invariants: disp_mutex guards the queue; an entry's owner flag is read
 * before the entry runs, because after a timeout's procedure returned its
 * owner may already have torn the timeout (and so the entry) down.
 */
#include "common/orv_sched.h"

#include <stddef.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_delay.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_sched_trace.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"

orv_sock_global_info_t orv_sock_global_info;
/* One worker until the socket layer's options are set up and applied
 * (their default is ORV_SOCK_THPOOL_SIZE_APP_DEFAULT). */
orv_net_auto_opts_t orv_net_auto_opts = {1, ORV_FALSE};
orv_sock_generic_disp_func_t orv_sock_generic_disp_func_p;
orv_uint32_t orv_sock_sys_global_thread_count;

typedef struct orv_sock_sys_thread_info_s {
    orv_timeout_t *thread_timeout;
    /* The worker's own word that a pool kill run from inside one of its
     * entries let it go: the pool it served is torn down while the entry
     * still runs, so the worker touches none of it again. */
    bool *released;
} orv_sock_sys_thread_info_t;

static orv_sock_sys_thread_info_t *orv_sock_sys_thread_info;
/* Under disp_mutex: workers waiting on disp_cond, and how many of them
 * were signalled and have not yet come back from the wait. */
static orv_uint32_t orv_sched_idle;
static orv_uint32_t orv_sched_woken;
/* Under disp_mutex: workers spinning for the next entry before they wait;
 * each takes the next entry as a signalled one would. */
static orv_uint32_t orv_sched_spinning;
/* The queue's length, written under disp_mutex, read by spinning workers
 * without it. */
static std::atomic<orv_uint32_t> orv_sched_queued{0};
/* Workers staying with a socket (orv_sched_park). */
static std::atomic<orv_uint32_t> orv_sched_parked{0};

/* Rounds of a pause (some 10 to 40 ns each) a worker that ran out of work
 * spends looking for more before it sleeps: enough for the answer to the
 * message it just sent to come in through the dispatch thread, so one
 * worker carries a round trip without a sleep and a wake-up per message.
 * No more: on a busy machine the thread it woke (the dispatch thread, a
 * caller) is often queued on the spinner's own processor, and waits for
 * every round of it (2000 rounds, some 60 us, were measured slower than
 * 400 at 1 and at 16 callers there). A platform whose threads take turns
 * on one processor sets none (orv_sched_set_spin_rounds). */
static std::atomic<orv_uint32_t> orv_sched_spin_rounds{ORV_SCHED_SPIN_ROUNDS};
static orv_thread_data_key_t orv_sock_thread_data_key;
static orv_shutdown_list_t *orv_sched_shutdown_list;

static orv_status_t orv_sched_real_init(void);
static void orv_sched_real_shutdown(void);

static orv_layer_t orv_sched_layer = ORV_LAYER_INITIALIZER("orv_sched_init", "orv_sched_shutdown",
                                                           orv_sched_real_init, orv_sched_real_shutdown,
                                                           orv_sched_shutdown_auto);

/* The size the next start uses: the option's value, at least one worker. */
static orv_uint32_t orv_sched_pool_size(orv_uint32_t requested) { return requested == 0 ? 1 : requested; }

/* ---- the queue -------------------------------------------------------------- */

static void orv_sched_trace_entry(const orv_sock_disp_q_t *e, orv_uint32_t event_code)
{
    switch (e->type) {
    case ORV_SOCK_SYS_EVENT_ALT_DISPATCH:
        _orv_sched_trace_alt_dispatch(__LINE__, 4, event_code, e->ctxid, (const void *)e->event.alt_disp.func,
                                      (uintptr_t)e->event.alt_disp.arg1, (uintptr_t)e->event.alt_disp.arg2,
                                      e->flags);
        break;
    case ORV_SOCK_SYS_EVENT_TIMEOUT:
        _orv_sched_trace_timeout_dispatch(__LINE__, 4, event_code, e->ctxid, (const void *)e->event.timeout.func,
                                          (const char *)e - offsetof(orv_timeout_t, sched),
                                          (uintptr_t)e->event.timeout.arg1, (uintptr_t)e->event.timeout.arg2,
                                          e->flags, nullptr, 0);
        break;
    case ORV_SOCK_SYS_EVENT_SOCKET:
        _orv_sched_trace_sockcb_dispatch(__LINE__, 4, event_code, e->ctxid, (const void *)orv_sock_generic_disp_func_p,
                                         (uintptr_t)e->event.socket.hte, e->event.socket.cb_type, 0, e->type, 0);
        break;
    default:
        break;
    }
}

void orv_sock_sys_sched_enq(orv_sock_disp_q_t *e)
{
    orv_list_dl_insert_at_tail(&orv_sock_global_info.disp_q, e);
    orv_sched_queued.store(orv_sock_global_info.disp_q.count, std::memory_order_relaxed);
    orv_sched_trace_entry(e, 1);
}

orv_sock_disp_q_t *orv_sock_sys_sched_deq(void)
{
    void *item = nullptr;
    if (orv_list_dl_remove_at_head(&orv_sock_global_info.disp_q, &item) != ORV_OK)
        return nullptr;
    auto *e = (orv_sock_disp_q_t *)item;
    orv_sched_queued.store(orv_sock_global_info.disp_q.count, std::memory_order_relaxed);
    orv_sched_trace_entry(e, 2);
    return e;
}

orv_bool_t orv_sock_sys_sched_del(orv_sock_disp_q_t *e)
{
    /* Entries live on this queue only, so linked means queued; a lone
     * entry has empty links and is queued only as the head. */
    bool queued = e->link.next != nullptr || e->link.prev != nullptr || orv_sock_global_info.disp_q.head == e;
    if (!queued)
        return ORV_FALSE;
    orv_list_dl_remove(&orv_sock_global_info.disp_q, e);
    orv_sched_queued.store(orv_sock_global_info.disp_q.count, std::memory_order_relaxed);
    orv_sched_trace_entry(e, 3);
    return ORV_TRUE;
}

orv_uint32_t orv_sched_wakeups_locked(void)
{
    orv_uint32_t queued = orv_sock_global_info.disp_q.count;
    orv_uint32_t n = 0;
    while (orv_sched_idle > orv_sched_woken && queued > orv_sched_woken + orv_sched_spinning) {
        orv_sched_woken++;
        n++;
    }
    return n;
}

void orv_sched_signal_workers(orv_uint32_t n)
{
    while (n-- > 0)
        orv_cond_signal(&orv_sock_global_info.disp_cond);
}

/* The queue is served well enough while it holds fewer entries than
 * there are workers not staying with a socket. */
static bool orv_sched_queue_served(orv_uint32_t parked)
{
    const orv_uint32_t npool = orv_sock_global_info.npool;
    return orv_sched_queued.load(std::memory_order_relaxed) < npool - parked;
}

bool orv_sched_park(void)
{
    const orv_uint32_t npool = orv_sock_global_info.npool;
    if (npool <= 2)
        return false;
    /* Two workers always stay free for the queue. */
    orv_uint32_t parked = orv_sched_parked.fetch_add(1, std::memory_order_relaxed) + 1;
    if (parked > npool - 2 || !orv_sched_queue_served(parked)) {
        orv_sched_parked.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool orv_sched_park_goes_on(void) { return orv_sched_queue_served(orv_sched_parked.load(std::memory_order_relaxed)); }

void orv_sched_unpark(void) { orv_sched_parked.fetch_sub(1, std::memory_order_relaxed); }

void orv_sched_timeout_enq(orv_sock_disp_q_t *elem)
{
    elem->type = ORV_SOCK_SYS_EVENT_TIMEOUT;
    elem->flags = ORV_SOCK_ALT_DISP_FLAG_OWNED;
    orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    orv_sock_sys_sched_enq(elem);
    orv_uint32_t n = orv_sched_wakeups_locked();
    orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
    orv_sched_signal_workers(n);
}

orv_bool_t orv_sched_timeout_del(orv_sock_disp_q_t *elem)
{
    orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    orv_bool_t removed = orv_sock_sys_sched_del(elem);
    orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
    return removed;
}

orv_status_t orv_sock_generic_dqe_initproc(void *arg, void *)
{
    auto *e = (orv_sock_disp_q_t *)arg;
    e->type = ORV_SOCK_SYS_EVENT_FREE;
    e->flags = 0;
    return ORV_OK;
}

/* ---- the workers -------------------------------------------------------------- */

static bool orv_sched_want_shutdown(void)
{
    orv_thread_group_t *g = &orv_sock_global_info.pool_thg;
    orv_mutex_lock(&g->lock);
    bool want = g->want_shutdown != 0;
    orv_mutex_unlock(&g->lock);
    return want;
}

/* released: the running worker's word (see orv_sock_sys_thread_info_t). */
static void orv_sched_run_entry(orv_sock_disp_q_t *elem, const bool *released)
{
    orv_thread_ctxid_set(elem->ctxid);
    switch (elem->type) {
    case ORV_SOCK_SYS_EVENT_TIMEOUT: {
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        auto *tm = (orv_timeout_t *)((char *)elem - offsetof(orv_timeout_t, sched));
        if (orv_timeout_call_timeout_disp(tm, &now, ORV_FALSE) && !*released)
            orv_sys_timeout_proc_kick();
        break;
    }
    case ORV_SOCK_SYS_EVENT_SOCKET:
        orv_sock_generic_disp_func_p(elem->event.socket.hte, elem->event.socket.cb_type);
        break;
    case ORV_SOCK_SYS_EVENT_ALT_DISPATCH: {
        /* An owned entry belongs to its owner again once func runs: func
         * may queue it anew or free the record it lives in. Nothing reads
         * it after the call. */
        const orv_sock_disp_q_t copy = *elem;
        _orv_sched_trace_alt_dispatch(__LINE__, 6, 4, copy.ctxid, (const void *)copy.event.alt_disp.func,
                                      (uintptr_t)copy.event.alt_disp.arg1, (uintptr_t)copy.event.alt_disp.arg2,
                                      copy.flags);
        copy.event.alt_disp.func(copy.event.alt_disp.arg1, copy.event.alt_disp.arg2);
        if (*released)
            return;
        _orv_sched_trace_alt_dispatch(__LINE__, 6, 5, copy.ctxid, (const void *)copy.event.alt_disp.func,
                                      (uintptr_t)copy.event.alt_disp.arg1, (uintptr_t)copy.event.alt_disp.arg2,
                                      copy.flags);
        break;
    }
    default:
        ORV_ASSERT_TAG(0, "dispatch entry of unknown type");
        break;
    }
    if (!*released)
        orv_thread_ctxid_set(0);
}

/* Dispatch lock held, queue empty: spins without the lock until an entry
 * is queued or the rounds are spent, and comes back with the lock held.
 * True when the queue has an entry (for this worker or one ahead of it). */
static bool orv_sched_spin_for_work(void)
{
    orv_sched_spinning++;
    orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
    const orv_uint32_t rounds = orv_sched_spin_rounds.load(std::memory_order_relaxed);
    for (orv_uint32_t round = 0; round < rounds; round++) {
        if (orv_sched_queued.load(std::memory_order_relaxed) != 0)
            break;
        orv_sys_cpu_relax();
    }
    orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    orv_sched_spinning--;
    return !orv_list_dl_isempty(&orv_sock_global_info.disp_q);
}

static void orv_sock_generic_thpool_func(void *arg)
{
    bool released = false;
    orv_sock_sys_thread_info[(uintptr_t)arg - 1].released = &released;
    (void)orv_thread_data_set(orv_sock_thread_data_key, arg);
    orv_thread_group_running(&orv_sock_global_info.pool_thg);
    orv_thread_ctxid_set(0);
    orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    for (;;) {
        if (orv_list_dl_isempty(&orv_sock_global_info.disp_q)) {
            /* One spinner at a time: it takes the next entry anyway, and
             * more would only take processors from the threads producing
             * that entry. The stop is looked at (under the thread group's
             * lock) only by a worker about to sleep: one that found work
             * runs it, as it would with the entry queued a little sooner. */
            if (orv_sched_spinning == 0 && orv_sched_spin_for_work())
                continue;
            if (orv_sched_want_shutdown())
                break;
            orv_sched_idle++;
            orv_cond_wait(&orv_sock_global_info.disp_cond, &orv_sock_global_info.disp_mutex);
            orv_sched_idle--;
            /* A broadcast or a spurious return may take a count meant
             * for another worker: then one more is woken next time. */
            if (orv_sched_woken > 0)
                orv_sched_woken--;
            continue;
        }
        orv_sock_disp_q_t *elem = orv_sock_sys_sched_deq();
        orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
        ORV_ASSERT(elem != ((void *)0));
        ORV_ASSERT((elem)->type != 0xFFFFFFFF);
        bool owned = (elem->flags & ORV_SOCK_ALT_DISP_FLAG_OWNED) != 0;
        orv_sched_run_entry(elem, &released);
        if (released) {
            /* Counted out by the kill; the entry's freelist, the queue
             * and its lock may be gone or belong to the next start. */
            return;
        }
        if (!owned) {
            ORV_ASSERT(elem->type != 0xFFFFFFFF);
            elem->type = ORV_SOCK_SYS_EVENT_FREE;
            orv_freelist_put(orv_sock_global_info.disp_q_fl, elem);
        }
        orv_mutex_lock(&orv_sock_global_info.disp_mutex);
    }
    orv_mutex_unlock(&orv_sock_global_info.disp_mutex);
    orv_thread_group_done(&orv_sock_global_info.pool_thg);
}

static void orv_sock_generic_thpool_kill(void *)
{
    orv_thread_group_t *g = &orv_sock_global_info.pool_thg;
    orv_thread_group_want_shutdown(g);
    /* Run from an entry on a worker (a layer's last stop on a completion
     * path): that worker cannot leave before this returns, so it is let
     * go and counted out here instead of waited for. */
    void *self = nullptr;
    if (orv_thread_data_get(orv_sock_thread_data_key, &self) == ORV_OK && (uintptr_t)self >= 1 &&
        (uintptr_t)self <= orv_sock_global_info.npool) {
        *orv_sock_sys_thread_info[(uintptr_t)self - 1].released = true;
        orv_thread_group_done(g);
    }
    for (;;) {
        orv_mutex_lock(&g->lock);
        bool pending = g->done < g->running;
        orv_mutex_unlock(&g->lock);
        if (!pending)
            break;
        orv_cond_broadcast(&orv_sock_global_info.disp_cond);
        orv_timespec_t ms = {0, 1000000};
        orv_sys_ts_delay(&ms, ORV_TRUE);
    }
    orv_sock_global_info.npool = 0;
    orv_sock_sys_global_thread_count = 0;
    orv_thread_data_key_delete(orv_sock_thread_data_key);
}

/* ---- start and stop ---------------------------------------------------------------- */

static orv_status_t orv_sched_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_sched_shutdown_list);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_sched_shutdown_list;
    orv_sock_global_info_t *gi = &orv_sock_global_info;
    st = orv_layer_start_on(sl, orv_thread_ctxid_init, orv_thread_ctxid_shutdown);
    if (st == ORV_OK)
        st = orv_layer_start_on(sl, orv_sched_trace_init, orv_sched_trace_shutdown);
    if (st == ORV_OK)
        st = orv_thread_group_init_on_shutdown_list(&gi->pool_thg, sl);
    if (st == ORV_OK)
        st = _orv_mutex_init_flag_on_shutdown_list(ORV_FILE_LINE, &gi->disp_mutex, "&orv_sock_global_info.disp_mutex", 1,
                                                   sl);
    if (st == ORV_OK)
        st = _orv_cond_init_on_shutdown_list(ORV_FILE_LINE, &gi->disp_cond, "&orv_sock_global_info.disp_cond", sl);
    if (st == ORV_OK) {
        st = orv_freelist_create(0, sizeof(orv_sock_disp_q_t), 100, 10, ORV_MEM_POOL_ID__ORV_MAIN,
                                 orv_sock_generic_dqe_initproc, nullptr, nullptr, offsetof(orv_sock_disp_q_t, link),
                                 &orv_sock_global_info.disp_q_fl);
        if (st != ORV_OK)
            st = ORV_E_NOMEM;
        else
            st = orv_shutdown_freelist(sl, nullptr, &gi->disp_q_fl);
    }
    if (st == ORV_OK) {
        orv_list_dl_create_static(offsetof(orv_sock_disp_q_t, link), 0, &gi->disp_q);
        orv_sched_idle = orv_sched_woken = orv_sched_spinning = 0;
        orv_sched_queued.store(0, std::memory_order_relaxed);
        gi->npool = orv_sched_pool_size(orv_net_auto_opts.npool);
        orv_sock_sys_global_thread_count = gi->npool;
        orv_sock_sys_thread_info = (orv_sock_sys_thread_info_t *)orv_malloc_zero_on_shutdown_list(
            gi->npool * sizeof(orv_sock_sys_thread_info_t), sl);
        if (orv_sock_sys_thread_info == nullptr)
            st = ORV_E_NOMEM;
    }
    if (st == ORV_OK)
        st = orv_thread_data_key_create(&orv_sock_thread_data_key);
    if (st == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_sock_generic_thpool_kill, nullptr);
    if (st == ORV_OK) {
        for (orv_uint32_t i = 1; i <= gi->npool; i++) {
            if (orv_thread_create("korvfs_thpool", orv_sock_generic_thpool_func, (void *)(uintptr_t)i, nullptr) !=
                ORV_OK)
                break;
            orv_thread_group_created(&gi->pool_thg);
        }
        orv_thread_group_wait_running(&gi->pool_thg);
    }
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_sched_shutdown_list = nullptr;
    }
    return st;
}

static void orv_sched_real_shutdown(void)
{
    orv_shutdown_list_run(orv_sched_shutdown_list, 0);
    orv_sched_shutdown_list = nullptr;
    ORV_ASSERT(orv_list_dl_isempty(&orv_sock_global_info.disp_q));
}

orv_status_t orv_sched_init(void) { return orv_layer_init(&orv_sched_layer); }

orv_status_t orv_sched_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sched_layer, sl);
}

void orv_sched_shutdown(void) { orv_layer_shutdown(&orv_sched_layer); }

void orv_sched_shutdown_auto(void *) { orv_sched_shutdown(); }

orv_bool_t orv_sched_check_initted(void) { return orv_layer_check_initted(&orv_sched_layer); }

void orv_sched_set_spin_rounds(orv_uint32_t rounds)
{
    orv_sched_spin_rounds.store(rounds, std::memory_order_relaxed);
}

void orv_sched_set_thread_pool_size(orv_uint32_t count)
{
    orv_sys_mutex_lock(&orv_sched_layer.module_lock);
    if (orv_sched_layer.module_refcount == 0) {
        orv_net_auto_opts.npool = count;
    } else if (orv_sched_pool_size(count) != orv_sock_global_info.npool) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "sched: thread pool size cannot be set to ~u while running (at ~u)\n",
                count, orv_sock_global_info.npool);
    }
    orv_sys_mutex_unlock(&orv_sched_layer.module_lock);
}
