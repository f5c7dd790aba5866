/*
 * Kernel sockets, the layer's entry points: start and stop with the
 * "korvfs_thpool" workers and the two timers (fail-safe write, debug),
 * callbacks and per-type locks as the library sees them, detach and
 * destroy, and the alternate-dispatch queue.
 *
 * A task's part in the layer is kept under orv_sock_thread_data_key, the
 * kernel platform's per-task data (see orv_sock_lk_task_t), so that a
 * destroy called from inside a callback, a claim or a hold does not wait
 * for the dispatch it runs in.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched_trace.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "net/linux/orv_sock_linux_kernel.h"
#include "net/orv_sock_sys.h"

orv_uint32_t orv_sock_linux_kernel_debug_timer_enable = 0;
std::atomic<orv_uint32_t> orv_sock_linux_kernel_failsafe_write_timer_enqueues{0};

namespace {

orv_thread_data_key_t orv_sock_thread_data_key;
orv_timeout_t orv_sock_lk_failsafe_timer;
orv_timeout_t orv_sock_lk_debug_timer;
/* The two timers were added (and are cancelled and released at stop). */
bool orv_sock_lk_timers_added = false;
/* The freelist statistics datasets, removed when it runs. */
orv_shutdown_list_t *orv_sock_lk_dataset_sl = nullptr;
constexpr const char ORV_SOCK_LK_DATASET_MODULE[] = "orvfs: sock_linux_kernel";
constexpr orv_uint32_t ORV_SOCK_LK_WORKERS_CREATED = 0x1;
/* The thread group's want-shutdown, readable by the workers without its
 * mutex. */
std::atomic<bool> orv_sock_lk_want_shutdown{false};

bool orv_sock_lk_type_ok(orv_uint32_t type)
{
    return type == ORV_SOCK_CB_READ || type == ORV_SOCK_CB_WRITE || type == ORV_SOCK_CB_ERROR ||
           type == ORV_SOCK_CB_CONNECT;
}

constexpr orv_uint32_t ORV_SOCK_LK_SYS_TYPES[] = {ORV_SOCK_CB_READ, ORV_SOCK_CB_WRITE, ORV_SOCK_CB_ERROR,
                                                  ORV_SOCK_CB_CONNECT};

void orv_sock_lk_wake_all(orv_sock_linux_kernel_sock_t *rec)
{
    for (orv_uint32_t type : ORV_SOCK_LK_SYS_TYPES) {
        wait_queue_head_t *q = orv_sock_linux_kernel_waitq(rec, type);
        if (waitqueue_active(q))
            wake_up_all(q);
    }
}

bool orv_sock_lk_sys_listening(const orv_sock_linux_kernel_sock_t *rec)
{
    return (rec->state_flags & ORV_SOCK_LK_LISTENING) != 0;
}

/* The calling task's value under orv_sock_thread_data_key (null: none):
 * a worker's record, or another task's tagged count. */
void *orv_sock_lk_task_value(void)
{
    void *p = nullptr;
    return orv_thread_data_get(orv_sock_thread_data_key, &p) == ORV_OK ? p : nullptr;
}

bool orv_sock_lk_value_is_count(const void *p) { return ((uintptr_t)p & 1) != 0; }

} // namespace

orv_bool_t orv_sock_sys_in_worker_callback(void)
{
    void *p = orv_sock_lk_task_value();
    return p != nullptr && !orv_sock_lk_value_is_count(p) && ((orv_sock_lk_task_t *)p)->in_callback != 0 ? ORV_TRUE
                                                                                                          : ORV_FALSE;
}

int orv_sock_lk_claims_held(void)
{
    void *p = orv_sock_lk_task_value();
    if (p == nullptr)
        return 0;
    return orv_sock_lk_value_is_count(p) ? (int)((uintptr_t)p >> 1) : ((orv_sock_lk_task_t *)p)->claims;
}

bool orv_sock_lk_claims_take(void)
{
    void *p = orv_sock_lk_task_value();
    if (p != nullptr && !orv_sock_lk_value_is_count(p)) {
        ((orv_sock_lk_task_t *)p)->claims++;
        return true;
    }
    const uintptr_t n = (p == nullptr ? 0 : (uintptr_t)p >> 1) + 1;
    return orv_thread_data_set(orv_sock_thread_data_key, (void *)(n << 1 | 1)) == ORV_OK;
}

void orv_sock_lk_claims_drop(void)
{
    void *p = orv_sock_lk_task_value();
    if (p == nullptr)
        return;
    if (!orv_sock_lk_value_is_count(p)) {
        ((orv_sock_lk_task_t *)p)->claims--;
        return;
    }
    /* The last one removes the entry: a task that claims now and then
     * keeps nothing between. */
    const uintptr_t n = ((uintptr_t)p >> 1) - 1;
    (void)orv_thread_data_set(orv_sock_thread_data_key, n == 0 ? nullptr : (void *)(n << 1 | 1));
}

orv_uint32_t orv_sock_lk_own_dispatches(const orv_sock_linux_kernel_sock_t *rec)
{
    struct task_struct *self = current;
    void *p = orv_sock_lk_task_value();
    orv_uint32_t own = 0;
    if (p != nullptr && !orv_sock_lk_value_is_count(p) && ((const orv_sock_lk_task_t *)p)->dispatching == rec)
        own++;
    if (rec->claim_task == self)
        own++;
    for (const struct task_struct *slot : rec->hold_task)
        if (slot == self)
            own++;
    return own;
}

namespace {

/* ---- the workers ------------------------------------------------------------------- */

void orv_sock_linux_kernel_thpool_func(orv_thread_arg_t)
{
    orv_sock_lk_task_t me = {};
    orv_thread_data_set(orv_sock_thread_data_key, &me);
    ORV_ASSERT(orv_sock_lk_task_value() == &me);
    current->flags |= PF_MEMALLOC;
    orv_thread_group_running(&orv_sock_junk.thg);
    orv_sock_linux_kernel_turn_t turn;
    for (;;) {
        if (orv_sock_junk.total_socks == 0 && orv_sock_lk_want_shutdown)
            break;
        spin_lock_bh(&orv_sock_junk.queue_lock);
        if (orv_sock_junk.queue_len == 0) {
            DEFINE_WAIT(wait);
            prepare_to_wait_exclusive(&orv_sock_junk.pool_wait, &wait, TASK_INTERRUPTIBLE);
            /* a stop wakes the workers every 50 ms until the last socket is gone */
            if (orv_sock_junk.queue_len == 0 && !(orv_sock_junk.total_socks == 0 && orv_sock_lk_want_shutdown)) {
                spin_unlock_bh(&orv_sock_junk.queue_lock);
                schedule();
                spin_lock_bh(&orv_sock_junk.queue_lock);
            }
            finish_wait(&orv_sock_junk.pool_wait, &wait);
        }
        spin_unlock_bh(&orv_sock_junk.queue_lock);
        if (orv_sock_junk.total_socks == 0 && orv_sock_lk_want_shutdown)
            break;
        orv_sock_linux_kernel_turn_reset(&turn);
        orv_sock_linux_kernel_serve(&turn, &me);
        /* Counted out by a stop its entry ran: the key, the thread group
         * and the queues are gone or belong to the next start. */
        if (me.released)
            return;
        orv_sock_linux_kernel_stay(&turn, &me);
        if (me.released)
            return;
    }
    orv_thread_data_set(orv_sock_thread_data_key, nullptr);
    orv_thread_group_done(&orv_sock_junk.thg);
}

/* ---- timers ------------------------------------------------------------------------ */

orv_status_t orv_sock_lk_failsafe_walk(void *item, void *)
{
    auto *rec = (orv_sock_linux_kernel_sock_t *)item;
    spin_lock_bh(&rec->lock);
    if (!rec->should_destroy) {
        if (orv_sock_linux_kernel_stop_writing(rec) == 0 && !(rec->flags & ORV_SOCK_LK_ON_WQ) &&
            rec->write_dispatched == 0) {
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, rec);
            rec->failsafe_enqueues++;
            orv_sock_linux_kernel_failsafe_write_timer_enqueues++;
        }
        rec->write_dispatched = 0;
    }
    spin_unlock_bh(&rec->lock);
    return ORV_OK;
}

} // namespace

void orv_sock_linux_kernel_failsafe_write_timer_proc(orv_timeout_t *, void *, void *)
{
    orv_mutex_lock(&orv_sock_junk.hash_mutex);
    orv_status_t rc = orv_hash_walk_table_nolock(orv_sock_junk.ht, orv_sock_lk_failsafe_walk, nullptr, 0);
    orv_mutex_unlock(&orv_sock_junk.hash_mutex);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock:linux_kernel: failed walking socket hash\n");
}

namespace {

orv_status_t orv_sock_lk_debug_walk(void *item, void *rock)
{
    auto *rec = (orv_sock_linux_kernel_sock_t *)item;
    auto *n = (orv_uint32_t *)rock;
    spin_lock_bh(&rec->lock);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "[~u] sock=%p\n", *n, (void *)rec);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "[~u] num_currently_dispatching = ~u\n", *n, rec->num_currently_dispatching);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "[~u] should_destroy = %s\n", *n, rec->should_destroy ? "TRUE" : "FALSE");
    if (!rec->should_destroy && rec->sock != nullptr) {
        struct sock *sk = rec->sock->sk;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "[~u] readable=%s writeable=%s\n", *n,
                skb_queue_empty(&sk->sk_receive_queue) ? "FALSE" : "TRUE",
                orv_sock_linux_kernel_writable(sk) ? "TRUE" : "FALSE");
    }
    spin_unlock_bh(&rec->lock);
    (*n)++;
    return ORV_OK;
}

} // namespace

void orv_sock_linux_kernel_debug_timer_proc(orv_timeout_t *, void *, void *)
{
    if (orv_sock_linux_kernel_debug_timer_enable == 0)
        return;
    orv_uint32_t enable = --orv_sock_linux_kernel_debug_timer_enable;
    if (enable > 100)
        orv_sock_linux_kernel_debug_timer_enable = enable = 100;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: orv_sock_linux_kernel_debug_timer enable=~u start\n", enable);
    spin_lock_bh(&orv_sock_junk.queue_lock);
    orv_uint32_t count = 0;
    for (auto *req = orv_sock_junk.altq_head; req != nullptr; req = (orv_sock_alt_dispatch_data_t *)req->link.next)
        count++;
    void *head = orv_sock_junk.altq_head;
    spin_unlock_bh(&orv_sock_junk.queue_lock);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: altq = %p altq_count=~u\n", head, count);
    orv_uint32_t n = 0;
    orv_mutex_lock(&orv_sock_junk.hash_mutex);
    orv_status_t rc = orv_hash_walk_table_nolock(orv_sock_junk.ht, orv_sock_lk_debug_walk, &n, 0);
    orv_mutex_unlock(&orv_sock_junk.hash_mutex);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: failed while walking socket hash (~F) ~E\n", rc, rc);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock: orv_sock_linux_kernel_debug_timer enable=~u done\n", enable);
}

namespace {

/* ---- stop helpers ---------------------------------------------------------------------- */

orv_status_t orv_sock_lk_shutdown_walk(void *item, void *)
{
    auto *rec = (orv_sock_linux_kernel_sock_t *)item;
    spin_lock_bh(&rec->lock);
    rec->read_cb_fun = rec->write_cb_fun = rec->error_cb_fun = rec->connect_cb_fun = nullptr;
    rec->lock_flags = 0;
    orv_sock_lk_wake_all(rec);
    spin_unlock_bh(&rec->lock);
    return ORV_OK;
}

void orv_sock_lk_destroy_freelists(void)
{
    if (orv_sock_linux_kernel_sock_freelist != nullptr)
        orv_freelist_destroy(orv_sock_linux_kernel_sock_freelist);
    if (orv_sock_linux_kernel_vec_freelist != nullptr)
        orv_freelist_destroy(orv_sock_linux_kernel_vec_freelist);
    if (orv_sock_junk.altq_fl != nullptr)
        orv_freelist_destroy(orv_sock_junk.altq_fl);
    orv_sock_linux_kernel_sock_freelist = nullptr;
    orv_sock_linux_kernel_vec_freelist = nullptr;
    orv_sock_junk.altq_fl = nullptr;
}

orv_status_t orv_sock_lk_create_freelist(const char *name, const orv_sock_linux_kernel_pattern_t *p, size_t initial,
                                         size_t max, orv_freelist_t **fl)
{
    return _orv_freelist_create(2, p->size, max, initial, ORV_MEM_POOL_ID__ORV_MAIN, orv_sock_linux_kernel_pattern_init,
                                orv_sock_linux_kernel_pattern_clean, (void *)p, p->link_offset, ORV_FILE_LINE, name, fl);
}

/* What a start has done so far, undone in reverse by orv_sock_lk_undo. */
enum orv_sock_lk_stage {
    ORV_SOCK_LK_STAGE_NONE,
    ORV_SOCK_LK_STAGE_TIMEOUT,   /* the timer service */
    ORV_SOCK_LK_STAGE_HASH,      /* hash_mutex and ht */
    ORV_SOCK_LK_STAGE_THG,       /* the thread group */
    ORV_SOCK_LK_STAGE_CTXID,     /* the thread context ids */
    ORV_SOCK_LK_STAGE_FREELISTS, /* the three freelists */
    ORV_SOCK_LK_STAGE_DEBUG,     /* the debug-data registry */
    ORV_SOCK_LK_STAGE_DATASETS,  /* the statistics datasets' shutdown list */
    ORV_SOCK_LK_STAGE_KEY,       /* orv_sock_thread_data_key */
};

/* Removes the freelist statistics datasets. */
void orv_sock_lk_datasets_remove(void)
{
    if (orv_sock_lk_dataset_sl != nullptr)
        orv_shutdown_list_run(orv_sock_lk_dataset_sl, 0);
    orv_sock_lk_dataset_sl = nullptr;
}

void orv_sock_lk_undo(orv_sock_lk_stage done)
{
    switch (done) {
    case ORV_SOCK_LK_STAGE_KEY:
        orv_thread_data_key_delete(orv_sock_thread_data_key);
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_DATASETS:
        orv_sock_lk_datasets_remove();
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_DEBUG:
        orv_debug_data_shutdown();
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_FREELISTS:
        orv_sock_lk_destroy_freelists();
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_CTXID:
        orv_thread_ctxid_shutdown();
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_THG:
        orv_thread_group_destroy(&orv_sock_junk.thg);
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_HASH:
        if (orv_sock_junk.ht != nullptr)
            orv_hash_destroy(orv_sock_junk.ht);
        orv_sock_junk.ht = nullptr;
        orv_mutex_destroy(&orv_sock_junk.hash_mutex);
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_TIMEOUT:
        orv_timeout_shutdown();
        [[fallthrough]];
    case ORV_SOCK_LK_STAGE_NONE:
        break;
    }
}

/* Steps 2 to 6 of a start; on failure *done says what to undo. */
orv_status_t orv_sock_lk_start_steps(orv_sock_lk_stage *done)
{
    orv_status_t rc = orv_timeout_init();
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Error initing the timeout\n");
        return rc;
    }
    *done = ORV_SOCK_LK_STAGE_TIMEOUT;
    if ((rc = orv_mutex_init(&orv_sock_junk.hash_mutex)) != ORV_OK)
        return rc;
    if (orv_hash_create(100, orv_sock_kernel_matchfunc, orv_sock_kernel_hashfunc, orv_sock_kernel_cleanfunc, nullptr,
                        sizeof(void *), offsetof(orv_sock_linux_kernel_sock_t, hash_next), 0, &orv_sock_junk.ht,
                        "&orv_sock_junk.ht") != ORV_OK) {
        orv_mutex_destroy(&orv_sock_junk.hash_mutex);
        return ORV_E_NOMEM;
    }
    *done = ORV_SOCK_LK_STAGE_HASH;
    if ((rc = orv_thread_group_init(&orv_sock_junk.thg)) != ORV_OK)
        return rc;
    *done = ORV_SOCK_LK_STAGE_THG;
    if ((rc = orv_thread_ctxid_init()) != ORV_OK)
        return rc;
    *done = ORV_SOCK_LK_STAGE_CTXID;
    if (orv_sock_lk_create_freelist("&orv_sock_junk.altq_fl", &orv_sock_linux_kernel_altq_pattern, 50, 100,
                                    &orv_sock_junk.altq_fl) != ORV_OK ||
        orv_sock_lk_create_freelist("&orv_sock_linux_kernel_vec_freelist", &orv_sock_linux_kernel_vec_pattern, 64,
                                    128, &orv_sock_linux_kernel_vec_freelist) != ORV_OK ||
        orv_sock_lk_create_freelist("&orv_sock_linux_kernel_sock_freelist", &orv_sock_linux_kernel_sock_pattern, 100,
                                    200, &orv_sock_linux_kernel_sock_freelist) != ORV_OK) {
        orv_sock_lk_destroy_freelists();
        return ORV_E_NOMEM;
    }
    *done = ORV_SOCK_LK_STAGE_FREELISTS;
    if ((rc = orv_debug_data_init()) != ORV_OK)
        return rc;
    *done = ORV_SOCK_LK_STAGE_DEBUG;
    if ((rc = orv_shutdown_list_create(0, &orv_sock_lk_dataset_sl)) != ORV_OK)
        return rc;
    *done = ORV_SOCK_LK_STAGE_DATASETS;
    /* A dataset that cannot be registered is only a warning. */
    _orv_debug_data_freelist_stats_register_name_warn(ORV_SOCK_LK_DATASET_MODULE, ORV_FILE_LINE, orv_sock_junk.altq_fl,
                                                      "orv_sock_junk.altq_fl", orv_sock_lk_dataset_sl);
    _orv_debug_data_freelist_stats_register_name_warn(ORV_SOCK_LK_DATASET_MODULE, ORV_FILE_LINE,
                                                      orv_sock_linux_kernel_vec_freelist,
                                                      "orv_sock_linux_kernel_vec_freelist", orv_sock_lk_dataset_sl);
    if ((rc = orv_thread_data_key_create(&orv_sock_thread_data_key)) != ORV_OK)
        return rc;
    *done = ORV_SOCK_LK_STAGE_KEY;
    return ORV_OK;
}

} // namespace

/* The record a hash clean meets at stop: closed as a leaked socket. */
void orv_sock_kernel_cleanfunc(void *item, void *)
{
    auto *rec = (orv_sock_linux_kernel_sock_t *)item;
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "Warning: auto-closing socket\n");
    orv_sock_linux_kernel_restore_sock(rec);
    if (rec->sock != nullptr)
        sock_release(rec->sock);
    rec->sock = nullptr;
    spin_lock_bh(&rec->lock);
    if (rec->destructed)
        orv_sock_linux_kernel_free_record(rec);
    else
        spin_unlock_bh(&rec->lock);
}

/* ---- start and stop ------------------------------------------------------------------ */

orv_status_t orv_sock_sys_init(orv_uint32_t npool)
{
    orv_sock_junk.npool = npool;
    __atomic_store_n(&orv_sock_junk.queue_len, 0, __ATOMIC_RELAXED);
    orv_sock_junk.rq = orv_sock_junk.wq = orv_sock_junk.eq = orv_sock_junk.cq = {nullptr, nullptr};
    orv_sock_junk.altq_head = orv_sock_junk.altq_tail = nullptr;
    orv_sock_junk.total_socks = 0;
    orv_sock_junk.flags = 0;
    orv_sock_lk_want_shutdown = false;
    spin_lock_init(&orv_sock_junk.queue_lock);
    init_waitqueue_head(&orv_sock_junk.pool_wait);
    init_waitqueue_head(&orv_sock_junk.stay_wait);
    orv_sock_lk_stage done = ORV_SOCK_LK_STAGE_NONE;
    orv_status_t rc = orv_sock_lk_start_steps(&done);
    if (rc != ORV_OK) {
        orv_sock_lk_undo(done);
        return rc;
    }
    /* Creation and accept are allowed while the workers start, so that
     * none of them sees a half-started layer later. */
    orv_sock_linux_kernel_is_initted = ORV_TRUE;
    for (orv_uint32_t i = 0; i < npool; i++) {
        rc = orv_thread_create("korvfs_thpool", orv_sock_linux_kernel_thpool_func, nullptr, nullptr);
        if (rc != ORV_OK)
            break;
        orv_thread_group_created(&orv_sock_junk.thg);
        orv_sock_junk.flags |= ORV_SOCK_LK_WORKERS_CREATED;
    }
    if (rc != ORV_OK) {
        if (orv_sock_junk.flags & ORV_SOCK_LK_WORKERS_CREATED) {
            orv_thread_group_wait_running(&orv_sock_junk.thg);
            orv_sock_sys_shutdown();
        } else {
            orv_sock_linux_kernel_is_initted = ORV_FALSE;
            orv_sock_lk_undo(done);
        }
        return rc;
    }
    orv_thread_group_wait_running(&orv_sock_junk.thg);
    orv_timeout_elem_init(&orv_sock_lk_debug_timer);
    orv_timeout_elem_init(&orv_sock_lk_failsafe_timer);
    orv_timeout_add(orv_sock_linux_kernel_debug_timer_proc, nullptr, nullptr, {1, 0}, {10, 0},
                    ORV_TIMEOUT_FLAG_PERIODIC, &orv_sock_lk_debug_timer);
    orv_timeout_add(orv_sock_linux_kernel_failsafe_write_timer_proc, nullptr, nullptr, {1, 0}, {1, 0},
                    ORV_TIMEOUT_FLAG_PERIODIC, &orv_sock_lk_failsafe_timer);
    orv_sock_lk_timers_added = true;
    orv_sock_linux_kernel_failsafe_write_timer_enqueues = 0;
    return ORV_OK;
}

void orv_sock_sys_shutdown(void)
{
    orv_sock_linux_kernel_is_initted = ORV_FALSE;
    if (orv_sock_junk.ht == nullptr)
        return;
    /* A start whose workers failed comes here before its timers exist. */
    if (orv_sock_lk_timers_added) {
        orv_timeout_cancel(&orv_sock_lk_failsafe_timer);
        orv_timeout_elem_uninit(&orv_sock_lk_failsafe_timer);
        orv_timeout_cancel(&orv_sock_lk_debug_timer);
        orv_timeout_elem_uninit(&orv_sock_lk_debug_timer);
        orv_sock_lk_timers_added = false;
    }
    orv_sock_lk_datasets_remove();
    if (orv_sock_junk.flags & ORV_SOCK_LK_WORKERS_CREATED) {
        orv_thread_group_want_shutdown(&orv_sock_junk.thg);
        orv_sock_lk_want_shutdown = true;
        /* Run from an entry on a worker (a layer's last stop on a
         * completion path): that worker cannot leave before this returns,
         * so it is let go and counted out here instead of waited for. */
        void *self = orv_sock_lk_task_value();
        if (self != nullptr && !orv_sock_lk_value_is_count(self)) {
            ((orv_sock_lk_task_t *)self)->released = 1;
            orv_thread_group_done(&orv_sock_junk.thg);
        }
        for (;;) {
            spin_lock_bh(&orv_sock_junk.queue_lock);
            wake_up_all(&orv_sock_junk.pool_wait);
            wake_up_all(&orv_sock_junk.stay_wait);
            spin_unlock_bh(&orv_sock_junk.queue_lock);
            orv_mutex_lock(&orv_sock_junk.hash_mutex);
            if (orv_hash_walk_table_nolock(orv_sock_junk.ht, orv_sock_lk_shutdown_walk, nullptr, 0) != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sock:linux_kernel: failed walking socket hash\n");
            orv_mutex_unlock(&orv_sock_junk.hash_mutex);
            msleep_interruptible(50);
            orv_mutex_lock(&orv_sock_junk.thg.lock);
            bool all_done = orv_sock_junk.thg.done >= orv_sock_junk.thg.running;
            orv_mutex_unlock(&orv_sock_junk.thg.lock);
            if (all_done)
                break;
        }
        orv_sock_junk.flags &= ~ORV_SOCK_LK_WORKERS_CREATED;
    }
    ORV_ASSERT(orv_sock_junk.total_socks == 0);
    /* The rest in the reverse order of the start: the thread-data key, the
     * debug-data registry, the freelists, the context ids, the thread
     * group, the hash and its mutex, the timer service. */
    orv_sock_lk_undo(ORV_SOCK_LK_STAGE_KEY);
}

void orv_sock_sys_shutdown_auto(void *) { orv_sock_sys_shutdown(); }

/* ---- callbacks and locks -------------------------------------------------------------- */

orv_status_t orv_sock_sys_set_callback(orv_socket_t *socket, orv_sock_callback_fun_t cb_func, void *cb_arg1,
                                       void *cb_arg2, orv_uint32_t type_word)
{
    orv_sock_linux_kernel_trace(ORV_SOCK_EV_SET_CALLBACK, socket, type_word, 0);
    orv_uint32_t type = type_word & ORV_SOCK_CB_TYPE_MASK;
    if (!orv_sock_lk_type_ok(type))
        return ORV_E_INVAL;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    spin_lock_bh(&rec->lock);
    if ((cb_func != nullptr && (rec->state_flags & ORV_SOCK_LK_HUNG_UP)) || rec->should_destroy) {
        spin_unlock_bh(&rec->lock);
        return ORV_E_SOCK_HUNG_UP;
    }
    bool have_lock = (type_word & ORV_SOCK_CB_HAVE_LOCK) != 0;
    if (!have_lock) {
        bool nonblock = (rec->flags & ORV_SOCK_LK_NONBLOCK) && !(type_word & ORV_SOCK_CB_WAIT);
        orv_status_t rc = orv_sock_linux_kernel_take_lock(rec, type, nonblock ? ORV_TRUE : ORV_FALSE);
        if (rc != ORV_OK) {
            spin_unlock_bh(&rec->lock);
            return rc;
        }
    }
    struct sock *sk = rec->sock->sk;
    switch (type) {
    case ORV_SOCK_CB_READ:
        rec->read_cb_fun = cb_func, rec->r_cb_arg1 = cb_arg1, rec->r_cb_arg2 = cb_arg2;
        if (cb_func != nullptr && (type_word & ORV_SOCK_CB_STAY))
            rec->flags |= ORV_SOCK_LK_READ_STAYS;
        else
            rec->flags &= ~ORV_SOCK_LK_READ_STAYS;
        sk->sk_data_ready = cb_func != nullptr ? orv_sock_linux_kernel_read_cb : orv_sock_linux_kernel_read_cb_noop;
        if (cb_func != nullptr && !skb_queue_empty(&sk->sk_receive_queue))
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, rec);
        break;
    case ORV_SOCK_CB_WRITE:
        rec->write_cb_fun = cb_func, rec->w_cb_arg1 = cb_arg1, rec->w_cb_arg2 = cb_arg2;
        sk->sk_write_space = cb_func != nullptr ? orv_sock_linux_kernel_write_cb : orv_sock_linux_kernel_cb_noop;
        if (cb_func != nullptr && orv_sock_linux_kernel_writable(sk))
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, rec);
        break;
    case ORV_SOCK_CB_ERROR:
        rec->error_cb_fun = cb_func, rec->e_cb_arg1 = cb_arg1, rec->e_cb_arg2 = cb_arg2;
        break;
    default:
        rec->connect_cb_fun = cb_func, rec->c_cb_arg1 = cb_arg1, rec->c_cb_arg2 = cb_arg2;
        if (orv_sock_lk_sys_listening(rec)) {
            sk->sk_data_ready =
                cb_func != nullptr ? orv_sock_linux_kernel_read_cb : orv_sock_linux_kernel_read_cb_noop;
            if (cb_func != nullptr && !orv_sim_accept_queue_empty(sk))
                orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_CONNECT, rec);
        } else if (cb_func != nullptr && sk->sk_state != TCP_SYN_SENT) {
            orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_CONNECT, rec);
        }
        break;
    }
    if (!have_lock)
        orv_sock_linux_kernel_drop_lock(rec, type);
    spin_unlock_bh(&rec->lock);
    return ORV_OK;
}

orv_status_t orv_sock_sys_socket_lock(orv_socket_t *socket, orv_uint32_t type_word)
{
    orv_uint32_t type = type_word & ORV_SOCK_CB_TYPE_MASK;
    if (!orv_sock_lk_type_ok(type))
        return ORV_E_INVAL;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    spin_lock_bh(&rec->lock);
    orv_status_t rc =
        orv_sock_linux_kernel_take_lock(rec, type, (type_word & ORV_SOCK_CB_WAIT) ? ORV_FALSE : ORV_TRUE);
    spin_unlock_bh(&rec->lock);
    return rc;
}

orv_status_t orv_sock_sys_socket_release(orv_socket_t *socket, orv_uint32_t type_word)
{
    orv_sock_linux_kernel_trace(ORV_SOCK_EV_RELEASE, socket, type_word, 0);
    orv_uint32_t type = type_word & ORV_SOCK_CB_TYPE_MASK;
    if (!orv_sock_lk_type_ok(type))
        return ORV_E_INVAL;
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    spin_lock_bh(&rec->lock);
    orv_status_t rc = orv_sock_linux_kernel_release_locked(rec, type);
    spin_unlock_bh(&rec->lock);
    return rc;
}

orv_status_t orv_sock_linux_kernel_release_locked(orv_sock_linux_kernel_sock_t *rec, orv_uint32_t type)
{
    if (!(rec->lock_flags & type)) {
        orv_status_t rc = ORV_E_SOCK_SPURIOUS_RELEASE;
        if (rec->flags & ORV_SOCK_LK_DETACHED) {
            wake_up_all(orv_sock_linux_kernel_waitq(rec, type));
            rc = ORV_OK;
        }
        return rc;
    }
    orv_sock_linux_kernel_drop_lock(rec, type);
    if ((rec->lock_flags & (type << 4)) && rec->sock != nullptr) {
        rec->lock_flags &= ~(type << 4);
        struct sock *sk = rec->sock->sk;
        switch (type) {
        case ORV_SOCK_CB_READ:
            sk->sk_data_ready = orv_sock_linux_kernel_read_cb;
            if (!rec->should_destroy && !skb_queue_empty(&sk->sk_receive_queue) && rec->read_cb_fun != nullptr)
                orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_READ, rec);
            break;
        case ORV_SOCK_CB_WRITE:
            sk->sk_write_space = orv_sock_linux_kernel_write_cb;
            if (!orv_sock_linux_kernel_stop_writing(rec))
                orv_sock_linux_kernel_queue_insert_tail(ORV_SOCK_CB_WRITE, rec);
            break;
        case ORV_SOCK_CB_CONNECT:
            if (orv_sock_lk_sys_listening(rec))
                sk->sk_data_ready = orv_sock_linux_kernel_read_cb;
            break;
        default:
            break;
        }
    }
    return ORV_OK;
}

orv_status_t orv_sock_sys_deprecate(orv_socket_t *socket)
{
    orv_sock_linux_kernel_trace(ORV_SOCK_EV_DEPRECATE, socket, 0, 0);
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec != nullptr)
        orv_sock_linux_kernel_restore_sock(rec);
    return ORV_OK;
}

orv_bool_t orv_sock_linux_kernel_eq(const orv_socket_t *a, const orv_socket_t *b)
{
    orv_sock_linux_kernel_sock_t *ra = orv_sock_linux_kernel_rec_of_handle(a), *rb = orv_sock_linux_kernel_rec_of_handle(b);
    if (ra == nullptr || rb == nullptr)
        return ORV_FALSE;
    spin_lock_bh(&ra->lock);
    if (ra->should_destroy || ra->sock == nullptr) {
        spin_unlock_bh(&ra->lock);
        return ORV_FALSE;
    }
    struct sock *sk = ra->sock->sk;
    struct socket *sock = ra->sock;
    sock_hold(sk);
    spin_unlock_bh(&ra->lock);
    spin_lock_bh(&rb->lock);
    bool same = !rb->should_destroy && rb->sock == sock;
    spin_unlock_bh(&rb->lock);
    sock_put(sk);
    return same ? ORV_TRUE : ORV_FALSE;
}

/* ---- destroy ------------------------------------------------------------------------- */

orv_status_t orv_sock_sys_socket_destroy(orv_socket_t *socket)
{
    orv_sock_linux_kernel_sock_t *rec = orv_sock_linux_kernel_rec_of_handle(socket);
    if (rec == nullptr || orv_sock_junk.ht == nullptr)
        return ORV_E_SOCK_BAD_SOCKET;
    orv_mutex_lock(&orv_sock_junk.hash_mutex);
    void *found = nullptr;
    if (orv_hash_query_nolock(orv_sock_junk.ht, rec, orv_sock_kernel_hashfunc(rec), &found) != ORV_OK) {
        orv_mutex_unlock(&orv_sock_junk.hash_mutex);
        return ORV_E_SOCK_BAD_SOCKET;
    }
    spin_lock_bh(&rec->lock);
    orv_status_t rc = orv_hash_delete_nolock(orv_sock_junk.ht, orv_sock_kernel_hashfunc(rec), rec, 0);
    ORV_ASSERT(rc == ((orv_status_t)0));
    orv_mutex_unlock(&orv_sock_junk.hash_mutex);
    struct socket *sock = rec->sock;
    struct sock *sk = sock->sk;
    spin_unlock_bh(&rec->lock);
    orv_sock_linux_kernel_restore_sock(rec);
    spin_lock_bh(&rec->lock);
    if (!rec->should_destroy) {
        rec->num_currently_dispatching++;
        rec->should_destroy = 1;
        /* The destroy's own hold and the caller's own dispatches of this
         * socket; a callback of another socket it runs in, or a claim or
         * hold of another, is no part of this one's count. */
        orv_uint32_t own = 1 + orv_sock_lk_own_dispatches(rec);
        /* 30 seconds of 5 ms sleeps, counted on the clock: a pending signal
         * ends each sleep at once and must not shorten the wait. The kernel
         * socket is released only once no other dispatch runs: a callback
         * still under way (no new one starts now) may be reading or writing
         * it. */
        unsigned long start = jiffies;
        bool released = false;
        while (rec->num_currently_dispatching > own || orv_sock_linux_kernel_on_any_queue(rec) || !rec->destructed) {
            if (!released && rec->num_currently_dispatching <= own) {
                released = true;
                spin_unlock_bh(&rec->lock);
                sock_release(sock);
                spin_lock_bh(&rec->lock);
                continue;
            }
            if ((long)(jiffies - start) >= 30 * HZ) {
                if (!released) {
                    spin_unlock_bh(&rec->lock);
                    sock_release(sock);
                    spin_lock_bh(&rec->lock);
                }
                sk->sk_destruct = nullptr;
                rec->destructed = 1;
                break;
            }
            spin_unlock_bh(&rec->lock);
            msleep_interruptible(5);
            spin_lock_bh(&rec->lock);
        }
        rec->num_currently_dispatching--;
    }
    for (orv_uint32_t type : ORV_SOCK_LK_SYS_TYPES) {
        (void)orv_sock_linux_kernel_take_lock(rec, type, ORV_TRUE);
        orv_sock_linux_kernel_drop_lock(rec, type);
    }
    rec->num_currently_dispatching++;
    spin_unlock_bh(&rec->lock);
    spin_lock_bh(&rec->lock);
    /* A record queued again meanwhile (a lock released with readiness
     * deferred) is freed by the worker that takes it off its queue. */
    if (--rec->num_currently_dispatching == 0 && !orv_sock_linux_kernel_on_any_queue(rec) && rec->destructed)
        orv_sock_linux_kernel_free_record(rec);
    else
        spin_unlock_bh(&rec->lock);
    return ORV_OK;
}

orv_status_t orv_sock_sys_socket_close(orv_socket_t *socket) { return orv_sock_sys_socket_destroy(socket); }

/* ---- alternate dispatch --------------------------------------------------------------- */

orv_status_t orv_sock_sys_alt_dispatch_alloc(orv_sock_alt_dispatch_data_t **elem_out)
{
    *elem_out = nullptr;
    if (orv_sock_junk.altq_fl == nullptr)
        return ORV_E_NOMEM;
    auto *req = (orv_sock_alt_dispatch_data_t *)orv_sock_linux_kernel_pattern_get(orv_sock_junk.altq_fl,
                                                                                 &orv_sock_linux_kernel_altq_pattern);
    if (req == nullptr)
        return ORV_E_NOMEM;
    memset((void *)req, 0, sizeof(*req));
    *elem_out = req;
    return ORV_OK;
}

void orv_sock_sys_alt_dispatch_go(orv_sock_alt_dispatch_data_t *elem, orv_sock_alt_disp_fun_t fun, void *arg1,
                                  void *arg2)
{
    elem->event.alt_disp.func = fun;
    elem->event.alt_disp.arg1 = arg1;
    elem->event.alt_disp.arg2 = arg2;
    /* The queuer's context, for the scheduler trace records of the item. */
    elem->ctxid = 0;
    if (orv_trace_module_is_on(&orv_trace_mod_sched, ORV_SOCK_LK_SCHED_TRACE_RUN | ORV_SOCK_LK_SCHED_TRACE_QUEUE))
        orv_thread_ctxid_get(&elem->ctxid);
    orv_sock_linux_kernel_altq_insert(elem);
}

orv_status_t orv_sock_sys_alt_dispatch_full(orv_sock_alt_dispatch_data_t *desc, orv_sock_alt_disp_fun_t fun,
                                            void *arg1, void *arg2, orv_sock_alt_disp_flags_t flags)
{
    orv_sock_alt_dispatch_data_t *req = desc;
    if (!(flags & ORV_SOCK_ALT_DISP_FLAG_OWNED)) {
        orv_status_t rc = orv_sock_sys_alt_dispatch_alloc(&req);
        if (rc != ORV_OK)
            return rc;
    }
    req->flags = flags;
    orv_sock_sys_alt_dispatch_go(req, fun, arg1, arg2);
    return ORV_OK;
}

void orv_sock_sys_alt_dispatch_free(orv_sock_alt_dispatch_data_t *elem)
{
    orv_sock_linux_kernel_pattern_put(orv_sock_junk.altq_fl, elem, &orv_sock_linux_kernel_altq_pattern);
}

void orv_sock_sys_thpool_signal(void) { orv_sock_linux_kernel_wake_worker(); }
