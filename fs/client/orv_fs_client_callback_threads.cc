/* The callback threads and their queues: the break threads (fast and slow
 * queues, the in-progress queue of parked breaks), the break-all thread,
 * the reclaim thread, and the count of asynchronous cancels in flight. */
#include <cstddef>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_callback.h"
#include "net/orv_sock.h"

orv_mutex_t orv_fs_client_callback_break_lock;
orv_cond_t orv_fs_client_callback_break_fast_q_cond;
orv_cond_t orv_fs_client_callback_break_slow_q_cond;
orv_list_dl_holder_t orv_fs_client_callback_break_fast_q;
orv_list_dl_holder_t orv_fs_client_callback_break_slow_q;
orv_list_dl_holder_t orv_fs_client_callback_break_inprog_q;
orv_spinlock_t orv_fs_client_callback_break_inprog_spinlock;
orv_mutex_t orv_fs_client_callback_reclaim_lock;
orv_cond_t orv_fs_client_callback_reclaim_cond;
orv_list_dl_holder_t orv_fs_client_callback_reclaim_q;
orv_mutex_t orv_fs_client_callback_break_all_lock;
orv_cond_t orv_fs_client_callback_break_all_cond;
orv_list_dl_holder_t orv_fs_client_callback_break_all_q;
orv_thread_group_t orv_fs_client_callback_handler_thread_group;

static orv_int32_t async_cancel_in_flight;
static orv_mutex_t async_cancel_in_flight_lock;
static orv_cond_t async_cancel_in_flight_cond;

/* Set before the queue conditions are broadcast; read under a queue's lock
 * before its thread waits, so no wake-up is missed. */
static orv_bool_t threads_stop;
/* Queues take records only while their threads run. */
static orv_bool_t queues_open;
static orv_uint32_t break_threads;

namespace {

bool stopping() { return __atomic_load_n(&threads_stop, __ATOMIC_ACQUIRE); }

orv_fs_client_callback_work_t *take_head(orv_list_dl_holder_t *q)
{
    void *item = nullptr;
    (void)orv_list_dl_remove_at_head(q, &item);
    return static_cast<orv_fs_client_callback_work_t *>(item);
}

/* A record and whatever it hands over, on this thread. */
void run_chain(orv_fs_client_callback_work_t *w, orv_uint32_t index)
{
    while (w != nullptr)
        w = w->run(w, index);
}

void give_back_all(orv_list_dl_holder_t *q)
{
    for (orv_fs_client_callback_work_t *w = take_head(q); w != nullptr; w = take_head(q))
        w->give_back(w);
}

/* Thread 0 serves only the fast queue, so breaks of directories are not
 * stuck behind file breaks that write data back; the others prefer the
 * slow queue. */
orv_fs_client_callback_work_t *dequeue_break(orv_uint32_t index)
{
    const bool slow = index != 0;
    orv_cond_t *cond = slow ? &orv_fs_client_callback_break_slow_q_cond : &orv_fs_client_callback_break_fast_q_cond;
    orv_mutex_lock(&orv_fs_client_callback_break_lock);
    orv_fs_client_callback_work_t *w = nullptr;
    while (!stopping()) {
        if (slow)
            w = take_head(&orv_fs_client_callback_break_slow_q);
        if (w == nullptr)
            w = take_head(&orv_fs_client_callback_break_fast_q);
        if (w != nullptr)
            break;
        orv_cond_wait(cond, &orv_fs_client_callback_break_lock);
    }
    orv_mutex_unlock(&orv_fs_client_callback_break_lock);
    return w;
}

void break_thread(orv_thread_arg_t arg)
{
    const auto index = (orv_uint32_t)(uintptr_t)arg;
    orv_thread_group_running(&orv_fs_client_callback_handler_thread_group);
    for (orv_fs_client_callback_work_t *w = dequeue_break(index); w != nullptr; w = dequeue_break(index))
        run_chain(w, index);
    orv_mutex_lock(&orv_fs_client_callback_break_lock);
    give_back_all(&orv_fs_client_callback_break_slow_q);
    give_back_all(&orv_fs_client_callback_break_fast_q);
    orv_mutex_unlock(&orv_fs_client_callback_break_lock);
    orv_thread_group_done(&orv_fs_client_callback_handler_thread_group);
}

/* The break-all and reclaim threads: one queue each. */
struct single_queue {
    orv_mutex_t *lock;
    orv_cond_t *cond;
    orv_list_dl_holder_t *q;
};
const single_queue reclaim = {&orv_fs_client_callback_reclaim_lock, &orv_fs_client_callback_reclaim_cond,
                              &orv_fs_client_callback_reclaim_q};
const single_queue break_all = {&orv_fs_client_callback_break_all_lock, &orv_fs_client_callback_break_all_cond,
                                &orv_fs_client_callback_break_all_q};

void single_queue_thread(orv_thread_arg_t arg)
{
    const auto *sq = static_cast<const single_queue *>(arg);
    orv_thread_group_running(&orv_fs_client_callback_handler_thread_group);
    orv_mutex_lock(sq->lock);
    while (!stopping()) {
        orv_fs_client_callback_work_t *w = take_head(sq->q);
        if (w == nullptr) {
            orv_cond_wait(sq->cond, sq->lock);
            continue;
        }
        orv_mutex_unlock(sq->lock);
        run_chain(w, 0);
        orv_mutex_lock(sq->lock);
    }
    give_back_all(sq->q);
    orv_mutex_unlock(sq->lock);
    orv_thread_group_done(&orv_fs_client_callback_handler_thread_group);
}

orv_status_t start_thread(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg)
{
    orv_thread_group_t *g = &orv_fs_client_callback_handler_thread_group;
    orv_thread_group_created(g);
    orv_status_t rc = orv_thread_create(name, proc, arg, nullptr);
    if (rc != ORV_OK) {
        orv_mutex_lock(&g->lock);
        g->created--;
        orv_mutex_unlock(&g->lock);
    }
    return rc;
}

void init_queue(orv_list_dl_holder_t *q)
{
    orv_list_dl_create_static(offsetof(orv_fs_client_callback_work_t, link), ORV_LIST_DL_FLAG_STATIC, q);
}

} // namespace

orv_status_t orv_fs_client_callback_queue_work(orv_fs_client_callback_queue_t queue,
                                               orv_fs_client_callback_work_t *work)
{
    orv_mutex_t *lock;
    orv_cond_t *cond;
    orv_list_dl_holder_t *q;
    switch (queue) {
    case ORV_FS_CLIENT_CALLBACK_Q_BREAK_FAST:
        lock = &orv_fs_client_callback_break_lock;
        cond = &orv_fs_client_callback_break_fast_q_cond;
        q = &orv_fs_client_callback_break_fast_q;
        break;
    case ORV_FS_CLIENT_CALLBACK_Q_BREAK_SLOW:
        lock = &orv_fs_client_callback_break_lock;
        cond = &orv_fs_client_callback_break_slow_q_cond;
        q = &orv_fs_client_callback_break_slow_q;
        break;
    case ORV_FS_CLIENT_CALLBACK_Q_BREAK_ALL:
        lock = break_all.lock, cond = break_all.cond, q = break_all.q;
        break;
    case ORV_FS_CLIENT_CALLBACK_Q_RECLAIM:
        lock = reclaim.lock, cond = reclaim.cond, q = reclaim.q;
        break;
    default:
        return ORV_E_INVAL;
    }
    if (!__atomic_load_n(&queues_open, __ATOMIC_ACQUIRE))
        return ORV_E_NOT_INITTED;
    orv_mutex_lock(lock);
    orv_status_t rc = ORV_E_NOT_INITTED;
    if (!stopping()) {
        orv_list_dl_insert_at_tail(q, work);
        orv_cond_signal(cond);
        rc = ORV_OK;
    }
    orv_mutex_unlock(lock);
    return rc;
}

void orv_fs_client_callback_break_inprog_park(orv_fs_client_callback_work_t *work)
{
    orv_spinlock_lock(&orv_fs_client_callback_break_inprog_spinlock);
    orv_list_dl_insert_at_tail(&orv_fs_client_callback_break_inprog_q, work);
    orv_spinlock_unlock(&orv_fs_client_callback_break_inprog_spinlock);
}

orv_fs_client_callback_work_t *orv_fs_client_callback_break_inprog_take(const void *key)
{
    orv_spinlock_lock(&orv_fs_client_callback_break_inprog_spinlock);
    void *item = nullptr;
    orv_list_dl_head(&orv_fs_client_callback_break_inprog_q, &item);
    while (item != nullptr && static_cast<orv_fs_client_callback_work_t *>(item)->key != key)
        orv_list_dl_next(&orv_fs_client_callback_break_inprog_q, item, &item);
    if (item != nullptr)
        orv_list_dl_remove(&orv_fs_client_callback_break_inprog_q, item);
    orv_spinlock_unlock(&orv_fs_client_callback_break_inprog_spinlock);
    return static_cast<orv_fs_client_callback_work_t *>(item);
}

orv_uint32_t orv_fs_client_callback_break_thread_count(void)
{
    return __atomic_load_n(&break_threads, __ATOMIC_ACQUIRE);
}

void orv_fs_client_callback_async_cancel_begin(void)
{
    orv_mutex_lock(&async_cancel_in_flight_lock);
    async_cancel_in_flight++;
    orv_mutex_unlock(&async_cancel_in_flight_lock);
}

void orv_fs_client_callback_async_cancel_end(void)
{
    orv_mutex_lock(&async_cancel_in_flight_lock);
    if (--async_cancel_in_flight == 0)
        orv_cond_broadcast(&async_cancel_in_flight_cond);
    orv_mutex_unlock(&async_cancel_in_flight_lock);
}

orv_status_t orv_fs_client_callback_async_cancel_start(orv_shutdown_list_t *sl)
{
    async_cancel_in_flight = 0;
    orv_status_t rc = orv_mutex_init_on_shutdown_list(&async_cancel_in_flight_lock, sl);
    if (rc == ORV_OK)
        rc = orv_cond_init_on_shutdown_list(&async_cancel_in_flight_cond, sl);
    return rc;
}

void orv_fs_client_callback_async_cancel_wait(void)
{
    orv_mutex_lock(&async_cancel_in_flight_lock);
    while (async_cancel_in_flight != 0)
        orv_cond_wait(&async_cancel_in_flight_cond, &async_cancel_in_flight_lock);
    orv_mutex_unlock(&async_cancel_in_flight_lock);
}

orv_status_t orv_fs_client_callback_threads_start(orv_shutdown_list_t *sl, orv_bool_t *started)
{
    *started = ORV_FALSE;
    __atomic_store_n(&threads_stop, ORV_FALSE, __ATOMIC_RELEASE);
    break_threads = 0;
    orv_status_t rc;
    if ((rc = orv_mutex_init_on_shutdown_list(&orv_fs_client_callback_reclaim_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_fs_client_callback_reclaim_cond, sl)) != ORV_OK)
        return rc;
    init_queue(&orv_fs_client_callback_reclaim_q);
    if ((rc = orv_mutex_init_on_shutdown_list(&orv_fs_client_callback_break_all_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_fs_client_callback_break_all_cond, sl)) != ORV_OK)
        return rc;
    init_queue(&orv_fs_client_callback_break_all_q);
    if ((rc = orv_mutex_init_on_shutdown_list(&orv_fs_client_callback_break_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_fs_client_callback_break_fast_q_cond, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_fs_client_callback_break_slow_q_cond, sl)) != ORV_OK)
        return rc;
    init_queue(&orv_fs_client_callback_break_fast_q);
    init_queue(&orv_fs_client_callback_break_slow_q);
    init_queue(&orv_fs_client_callback_break_inprog_q);
    if ((rc = orv_spinlock_init_on_shutdown_list(&orv_fs_client_callback_break_inprog_spinlock, sl)) != ORV_OK ||
        (rc = orv_thread_group_init_on_shutdown_list(&orv_fs_client_callback_handler_thread_group, sl)) != ORV_OK)
        return rc;
    __atomic_store_n(&queues_open, ORV_TRUE, __ATOMIC_RELEASE);
    *started = ORV_TRUE;
    if ((rc = start_thread("korvfs_cbreclaim", single_queue_thread, (void *)&reclaim)) != ORV_OK ||
        (rc = start_thread("korvfs_cbb_all", single_queue_thread, (void *)&break_all)) != ORV_OK)
        return rc;
    /* The pool's size is read after the first two threads started. */
    orv_uint32_t pool = 0;
    orv_sock_get_thpool_size(&pool);
    const orv_uint32_t n = pool > 2 ? pool : 2;
    for (orv_uint32_t i = 0; i < n; i++) {
        if ((rc = start_thread("korvfs_cbbreak", break_thread, (void *)(uintptr_t)i)) != ORV_OK)
            return rc;
        __atomic_store_n(&break_threads, i + 1, __ATOMIC_RELEASE);
    }
    orv_thread_group_wait_running(&orv_fs_client_callback_handler_thread_group);
    return ORV_OK;
}

void orv_fs_client_callback_threads_stop(void)
{
    orv_thread_group_t *g = &orv_fs_client_callback_handler_thread_group;
    orv_thread_group_want_shutdown(g);
    __atomic_store_n(&threads_stop, ORV_TRUE, __ATOMIC_RELEASE);
    orv_mutex_lock(&orv_fs_client_callback_break_lock);
    orv_cond_broadcast(&orv_fs_client_callback_break_fast_q_cond);
    orv_cond_broadcast(&orv_fs_client_callback_break_slow_q_cond);
    orv_mutex_unlock(&orv_fs_client_callback_break_lock);
    for (const single_queue *sq : {&reclaim, &break_all}) {
        orv_mutex_lock(sq->lock);
        orv_cond_broadcast(sq->cond);
        orv_mutex_unlock(sq->lock);
    }
    /* Threads counted as created but not yet running count too. */
    orv_thread_group_wait_running(g);
    orv_thread_group_wait_done(g);
    __atomic_store_n(&queues_open, ORV_FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&break_threads, 0u, __ATOMIC_RELEASE);

    /* The threads gave back what their queues held; parked breaks wait
     * for a hand-over that will not come. */
    static const struct {
        orv_list_dl_holder_t *q;
        const char *msg;
    } queues[] = {
        {&orv_fs_client_callback_break_inprog_q, "fs_client_callback: destroy non-empty orv_fs_client_callback_break_inprog_q"},
        {&orv_fs_client_callback_break_slow_q, "fs_client_callback: destroy non-empty orv_fs_client_callback_break_slow_q"},
        {&orv_fs_client_callback_break_fast_q, "fs_client_callback: destroy non-empty orv_fs_client_callback_break_fast_q"},
        {&orv_fs_client_callback_reclaim_q, "fs_client_callback: destroy non-empty orv_fs_client_callback_reclaim_q"},
        {&orv_fs_client_callback_break_all_q, "fs_client_callback: destroy non-empty orv_fs_client_callback_break_all_q"},
    };
    for (const auto &e : queues) {
        if (orv_list_dl_isempty(e.q))
            continue;
        orv_log(ORV_LOG_WARNING, 0, "%s\n", e.msg);
        give_back_all(e.q);
    }
}
