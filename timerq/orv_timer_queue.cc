/*
 * The timer queue: whole-second delays of an owner's operations on a timer
 * wheel run every 2 s by a timeout while the wheel holds anything.
 */
#include "timerq/orv_timer_queue.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout_clock.h"
#include "net/orv_sock.h"

// Links each delayed operation to its owner in two ways: an outstanding list, which abort and
// teardown walk, and the wheel, which decides when a delay ends. An operation is initialised,
// enqueued, inserted with a delay, and later dequeued by its owner. Expiry runs from the timeout
// through the wheel to its callback, which wakes or dispatches the operation; an abort takes the
// same last step directly. The owner's mutex guards the list, the wheel count and the flag telling
// whether the timeout is armed.
static orv_shutdown_list_t *orv_timer_queue_shutdown_list;
/* Null: the platform's check. */
static std::atomic<orv_interrupted_impsig_proc_t> impsig_proc{nullptr};

orv_interrupted_impsig_proc_t orv_timer_queue_set_impsig_proc(orv_interrupted_impsig_proc_t proc)
{
    return impsig_proc.exchange(proc);
}
orv_bool_t orv_timer_queue_interrupted(void)
{
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
    orv_interrupted_impsig_proc_t proc = impsig_proc.load();
    return proc != nullptr ? proc() : orv_timer_queue_sys_interrupted();
}

/* ---- module -------------------------------------------------------------- */

static orv_status_t orv_timer_queue_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_timer_queue_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // On failure the list is run at once, undoing whatever was registered on it, and the pointer
    // is cleared.
    if ((rc = orv_timeout_init_on_shutdown_list(orv_timer_queue_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_timer_queue_shutdown_list, 0);
        orv_timer_queue_shutdown_list = nullptr;
    }
    return rc;
}

static void orv_timer_queue_real_shutdown(void)
{
    orv_shutdown_list_run(orv_timer_queue_shutdown_list, 0);
    orv_timer_queue_shutdown_list = nullptr;
}

// Declared ahead because the layer's initializer names this function and its body names the layer.
static void orv_timer_queue_shutdown_auto(void *);
static orv_layer_t timer_queue_layer =
    ORV_LAYER_INITIALIZER("orv_timer_queue_init", "orv_timer_queue_shutdown", orv_timer_queue_real_init,
                          orv_timer_queue_real_shutdown, orv_timer_queue_shutdown_auto);
static void orv_timer_queue_shutdown_auto(void *) { orv_layer_shutdown(&timer_queue_layer); }
orv_status_t orv_timer_queue_init(void) { return orv_layer_init(&timer_queue_layer); }
void orv_timer_queue_shutdown(void) { orv_layer_shutdown(&timer_queue_layer); }
orv_status_t orv_timer_queue_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&timer_queue_layer, sl);
}
orv_bool_t orv_timer_queue_check_initted(void) { return orv_layer_check_initted(&timer_queue_layer); }

/* ---- completion of an operation ------------------------------------------ */

static void alt_dispatch(void *arg1, void *)
{
    orv_timer_queue_op_t *op = static_cast<orv_timer_queue_op_t *>(arg1);
    op->fn(op->arg, op);
}

/* Out of the wheel: a synchronous waiter is woken, an asynchronous
 * operation continues on the alternate-dispatch pool. */
static void op_removed_internal(orv_timer_queue_op_t *op)
{
    orv_timer_queue_t *q = op->timerq;
    op->in_wheel = ORV_FALSE;
    q->in_wheel--;
    // The dispatch record is embedded in the operation, so continuing needs no allocation, but the
    // operation must stay alive until its function has run.
    if (op->mode == ORV_TIMER_QUEUE_MODE_ASYNC) {
        memset(&op->dispatch, 0, sizeof(op->dispatch));
        orv_sock_alt_dispatch_noalloc(&op->dispatch, alt_dispatch, op, nullptr);
    } else {
        // The flag is cleared before the signal because the waiter loops on it; a signal alone
        // would send it back to sleep.
        op->waiting = ORV_FALSE;
        orv_cond_signal(&op->delay_cond);
    }
}

static void tw_proc(orv_timer_wheel_t *, const orv_timespec_t *, void *twe_list)
{
    orv_timer_queue_op_t *op = static_cast<orv_timer_queue_op_t *>(twe_list);
    while (op != nullptr) {
        // The next link is read first, since the element's links are cleared below and the
        // operation may be handed to another thread.
        orv_timer_queue_op_t *next = static_cast<orv_timer_queue_op_t *>(op->twe.list_elem.next);
        op->twe.list_elem.next = op->twe.list_elem.prev = nullptr;
        op->twe.cur_list = nullptr;
        op_removed_internal(op);
        op = next;
    }
}

static void tw_kick(orv_timeout_t *, void *arg1, void *);

// Arms one run and leaves tw_run_timeout_active to the callers: insert sets it on the first
// arming, and a re-arming kick leaves it set.
static void schedule_kick(orv_timer_queue_t *q)
{
    orv_timeout_add_fine_grain(tw_kick, q, nullptr, orv_timespec_t{ORV_TIMER_QUEUE_RUN_INTERVAL, 0},
                               orv_timespec_t{0, 0}, 0, &q->tw_run_timeout);
}

/* The wheel-run timeout, one shot re-armed while work remains. */
static void tw_kick(orv_timeout_t *, void *arg1, void *)
{
    orv_timer_queue_t *q = static_cast<orv_timer_queue_t *>(arg1);
    orv_mutex_lock(q->mutex);
    ORV_ASSERT_TAG(q->tw_run_timeout_active, "timerq->tw_run_timeout_active != ((orv_bool_t)0)");
    orv_timer_wheel_run(q->tw);
    // in_wheel is read after the run, so operations that just expired are already subtracted. With
    // three queued and three expired, the timeout stops; with one left, it is armed again. A
    // disabled queue stops even with operations left in the wheel.
    if (q->in_wheel > 0 && *q->enabled) {
        schedule_kick(q);
    } else {
        // Cleared under the mutex, so the next insert sees that it must arm the timeout itself,
        // and deinstantiate can stop waiting.
        q->tw_run_timeout_active = ORV_FALSE;
        orv_cond_broadcast(&q->tw_run_timeout_active_cond);
    }
    orv_mutex_unlock(q->mutex);
}

/* ---- queue --------------------------------------------------------------- */

static void reset_timeout(void *arg)
{
    orv_timer_queue_t *q = static_cast<orv_timer_queue_t *>(arg);
    orv_timeout_cancel(&q->tw_run_timeout);
    orv_timeout_elem_uninit(&q->tw_run_timeout);
}

static void run_queue_list(void *arg)
{
    orv_timer_queue_t *q = static_cast<orv_timer_queue_t *>(arg);
    orv_shutdown_list_run(q->shutdown_list, 0);
    q->shutdown_list = nullptr;
}

orv_status_t orv_timer_queue_instantiate(orv_timer_queue_t *q, const char *name, orv_mutex_t *mutex,
                                         const orv_uint32_t *enabled, orv_shutdown_list_t *owner_sl)
{
    // Zeroing leaves the list empty, the count at 0 and the timeout inactive. The name, mutex and
    // enabled flag are kept by pointer, so they must outlive the queue.
    memset(q, 0, sizeof(*q));
    q->name = name;
    q->mutex = mutex;
    q->enabled = enabled;
    orv_status_t rc = orv_shutdown_list_create(0, &q->shutdown_list);
    if (rc != ORV_OK)
        return rc;
    orv_timeout_elem_init(&q->tw_run_timeout);
    // Hooking onto the owner's list comes last: if any step fails, the owner's list holds no entry
    // for this queue, and the cleanup below runs the queue's own list instead.
    if ((rc = orv_shutdown_proc(q->shutdown_list, nullptr, reset_timeout, q)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&q->deactivate_cond, q->shutdown_list)) != ORV_OK ||
        (rc = orv_timer_wheel_create(offsetof(orv_timer_queue_op_t, twe), 2, 128, 1024, 1, 0, tw_proc, mutex,
                                     &q->tw)) != ORV_OK ||
        (rc = orv_shutdown_proc(q->shutdown_list, nullptr, orv_timer_wheel_destroy_auto, q->tw)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&q->tw_run_timeout_active_cond, q->shutdown_list)) != ORV_OK ||
        (rc = orv_shutdown_proc(owner_sl, nullptr, run_queue_list, q)) != ORV_OK) {
        if (q->shutdown_list != nullptr)
            run_queue_list(q);
    }
    return rc;
}

void orv_timer_queue_deinstantiate(orv_timer_queue_t *q)
{
    orv_mutex_lock(q->mutex);
    // Fired early so that teardown need not sit out the rest of a 2 s interval. The kick needs the
    // mutex, which the wait below releases.
    if (q->tw_run_timeout_active)
        orv_timeout_fire_asap(&q->tw_run_timeout);
    while (q->tw_run_timeout_active)
        orv_cond_wait(&q->tw_run_timeout_active_cond, q->mutex);
    // Nothing is aborted here; the loop ends only when the owner has dequeued its last operation.
    while (q->oldest != nullptr)
        orv_cond_wait(&q->deactivate_cond, q->mutex);
    orv_mutex_unlock(q->mutex);
}

/* ---- operations ---------------------------------------------------------- */

orv_status_t orv_timer_queue_op_init(orv_timer_queue_op_t *op, void *arg, orv_uint32_t mode, orv_timer_queue_fn_t fn,
                                     void *owner_data, orv_uint32_t *aborted)
{
    op->fn = fn;
    op->mode = mode;
    op->arg = arg;
    op->owner_data = owner_data;
    op->aborted = aborted;
    op->waiting = ORV_FALSE;
    op->prev = op->next = nullptr;
    // Insert, remove and the waits go through timerq, so the operation must be enqueued before any
    // of them.
    op->timerq = nullptr;
    orv_status_t rc = orv_cond_init(&op->delay_cond);
    if (rc == ORV_OK) {
        memset(&op->twe, 0, sizeof(op->twe));
        op->in_wheel = ORV_FALSE;
    }
    return rc;
}

void orv_timer_queue_op_clean(orv_timer_queue_op_t *op) { orv_cond_destroy(&op->delay_cond); }

// Appends at the newest end; in an empty queue the operation becomes both oldest and newest.
void orv_timer_queue_op_enqueue_outstanding(orv_timer_queue_t *q, orv_timer_queue_op_t *op)
{
    op->timerq = q;
    op->prev = q->newest;
    op->next = nullptr;
    if (q->newest != nullptr)
        q->newest->next = op;
    else
        q->oldest = op;
    q->newest = op;
}

void orv_timer_queue_op_dequeue_outstanding(orv_timer_queue_op_t *op)
{
    orv_timer_queue_t *q = op->timerq;
    if (op->prev != nullptr)
        op->prev->next = op->next;
    else
        q->oldest = op->next;
    if (op->next != nullptr)
        op->next->prev = op->prev;
    else
        q->newest = op->prev;
    op->prev = op->next = nullptr;
    // Only a disabled queue that has just emptied wakes deinstantiate; ordinary dequeues broadcast
    // nothing.
    if (!*q->enabled && q->oldest == nullptr)
        orv_cond_broadcast(&q->deactivate_cond);
}

void orv_timer_queue_op_set_mode(orv_timer_queue_op_t *op, orv_uint32_t mode) { op->mode = mode; }

void orv_timer_queue_insert(orv_timer_queue_op_t *op, const orv_uint32_t *delay)
{
    orv_timer_queue_t *q = op->timerq;
    ORV_ASSERT_TAG(*q->enabled, "*op->timerq->enabled");
    orv_uint32_t d = *delay;
    if (d < ORV_TIMER_QUEUE_DELAY_MIN)
        d = ORV_TIMER_QUEUE_DELAY_MIN;
    if (d > ORV_TIMER_QUEUE_DELAY_MAX)
        d = ORV_TIMER_QUEUE_DELAY_MAX;
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    // Only whole seconds count: a delay of 5 inserted at 100.7 s is stamped 105. The wheel runs at
    // intervals, so the wake-up may come later than the stamp.
    op->twe.timeout_time_sec = now.ts_sec + d;
    op->twe.list_elem.next = op->twe.list_elem.prev = nullptr;
    op->twe.cur_list = nullptr;
    op->waiting = op->mode == ORV_TIMER_QUEUE_MODE_SYNC;
    op->in_wheel = ORV_TRUE;
    // If removals emptied the wheel while a kick is still pending, the count returns to 1 with the
    // timeout active. Arming again would add the same timeout twice; the pending kick sees the new
    // operation and re-arms itself.
    if (++q->in_wheel == 1 && *q->enabled && !q->tw_run_timeout_active) {
        orv_timer_wheel_restart(q->tw);
        schedule_kick(q);
        q->tw_run_timeout_active = ORV_TRUE;
    }
    orv_timer_wheel_insert(q->tw, &op->twe);
}

// Neither wakes nor dispatches the operation, and leaves waiting as it was; the caller carries on
// itself. On failure the count stays untouched, as expiry or abort has already adjusted it.
orv_status_t orv_timer_queue_op_remove(orv_timer_queue_op_t *op)
{
    orv_status_t rc = orv_timer_wheel_remove(op->timerq->tw, &op->twe);
    if (rc == ORV_OK) {
        op->in_wheel = ORV_FALSE;
        op->timerq->in_wheel--;
    }
    return rc;
}

void orv_timer_queue_wait_on_cond(orv_timer_queue_op_t *op)
{
    // Insert set waiting for a synchronous operation, so a delay that ended before this call
    // returns at once, and a spurious wake-up waits again.
    while (op->waiting)
        orv_cond_wait(&op->delay_cond, op->timerq->mutex);
}

void orv_timer_queue_wait_on_cond_impsig_ok(orv_timer_queue_op_t *op)
{
    // After return, waiting still set means a signal ended the wait rather than expiry or an
    // abort.
    while (op->waiting && !orv_timer_queue_interrupted())
        orv_timer_queue_sys_cond_wait_impsig(&op->delay_cond, op->timerq->mutex);
}

void orv_timer_queue_abort_all(orv_timer_queue_t *q)
{
    if (q->tw_run_timeout_active)
        orv_timeout_fire_asap(&q->tw_run_timeout);
    // Reading op->next after a dispatch relies on the held mutex, since the continuation needs it
    // to dequeue the operation.
    for (orv_timer_queue_op_t *op = q->oldest; op != nullptr; op = op->next) {
        /* The owner reads its flag without the lock between its steps. */
        if (__atomic_load_n(op->aborted, __ATOMIC_RELAXED))
            continue;
        __atomic_store_n(op->aborted, 1, __ATOMIC_RELAXED);
        op->waiting = ORV_FALSE;
        // An operation outside the wheel has no delay to cut short: its flag is set, a synchronous
        // one is also signalled, and the owner finds the flag at its next step.
        if ((op->mode != ORV_TIMER_QUEUE_MODE_ASYNC && op->mode != ORV_TIMER_QUEUE_MODE_SYNC) || !op->in_wheel) {
            if (op->mode == ORV_TIMER_QUEUE_MODE_SYNC)
                orv_cond_signal(&op->delay_cond);
            continue;
        }
        orv_status_t rc = orv_timer_wheel_remove(q->tw, &op->twe);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "%s: orv_timer_queue_mark_all_ops_aborted timer_wheel_remove failed timer_queue=~p op=~p "
                    "what=~u status=~E at ~S\n",
                    q->name, q, op, op->mode, rc, 0u);
            continue;
        }
        op_removed_internal(op);
    }
}
