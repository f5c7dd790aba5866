/*
 * The socket module's start and stop, options and background reclaim.
 * Every step of the real start registers its undoing on the module's
 * shutdown list; a failure, and the last stop, run that list.
 */
#include "net/orv_sock.h"

#include "common/orv_assert.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_sched_trace.h"
#include "common/orv_thread.h"
#include "common/orv_trace.h"
#include "net/orv_sock_sys.h"
#include "net/orv_sock_trace.h"


// Starts and stops the socket layer as a counted module and gives freelist memory back on its
// worker pool. orv_sock_init and orv_sock_shutdown go through a layer record, which reaches
// orv_sock_real_init and orv_sock_real_shutdown for the first and last use. Between the two, a
// memory callback queues reclaim rounds on the pool, each deciding under the reclaim mutex whether
// another follows. Two flags, in_progress and enabled, tie the callback, the rounds and the stop
// together. The dispatch wrappers further down queue work in elements that their callers own.
volatile orv_bool_t orv_sock_is_initted = ORV_FALSE;
volatile orv_bool_t orv_sock_global_shutdown_flag = ORV_FALSE;
orv_uint64_t orv_sock_trace_recno = 0;

orv_bool_t orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_FALSE;
orv_bool_t orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_FALSE;

namespace {

orv_shutdown_list_t *orv_sock_shutdown_list = nullptr;
orv_mutex_t orv_sock_global_mutex;

orv_mutex_t orv_sock_reclaim_mutex;
orv_cond_t orv_sock_reclaim_cond;
// One element is enough for all rounds: in_progress stays true from the first queueing to the end
// of the chain, so it is never queued twice.
orv_sock_alt_dispatch_data_t orv_sock_reclaim_alt_dispatch;

constexpr size_t ORV_SOCK_RECLAIM_ROUND = 1048576;

orv_status_t orv_sock_real_init(void);
void orv_sock_real_shutdown(void);

orv_layer_t orv_sock_layer = ORV_LAYER_INITIALIZER("orv_sock_init", "orv_sock_shutdown", orv_sock_real_init,
                                                   orv_sock_real_shutdown, orv_sock_shutdown_auto);

void orv_sock_reclaim_queue_locked(void);

// One round on a worker. If rounds free 1048576, 4096 and 0 bytes, the first two queue a successor
// and the third ends the chain.
void orv_sock_freelist_mem_reclaim_backgrounded__reclaim(void *, void *)
{
    // Runs before either lock is taken, so a callback arriving meanwhile does not wait for the
    // whole round.
    size_t freed = orv_generic_freelist_reclaim_mem(nullptr, ORV_SOCK_RECLAIM_ROUND, 2);
    orv_mutex_lock(&orv_sock_reclaim_mutex);
    // Lock order is reclaim mutex, then freelist spinlock, as in the callback below; keep both the
    // same.
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    if (freed != 0 && orv_sock_freelist_mem_reclaim_backgrounded__enabled) {
        orv_sock_reclaim_queue_locked();
    } else {
        orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_FALSE;
        orv_generic_freelist_reclaim_all_done();
        // A waiter exists only after cleanup has cleared enabled under this mutex, so a chain that
        // ends while enabled has nobody to wake.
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

/* Stops new rounds, waits for the one in flight, unregisters. */
void orv_sock_freelist_mem_reclaim_backgrounded__cleanup(void *)
{
    orv_mutex_lock(&orv_sock_reclaim_mutex);
    // Cleared before the wait, or rounds that keep freeing memory could requeue themselves and
    // prolong it.
    orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_FALSE;
    while (orv_sock_freelist_mem_reclaim_backgrounded__in_progress)
        orv_cond_wait(&orv_sock_reclaim_cond, &orv_sock_reclaim_mutex);
    orv_mutex_unlock(&orv_sock_reclaim_mutex);
    // A callback that still arrives before this removal finds enabled false and queues nothing.
    _orv_mem_remove_reclaim_cb(orv_sock_freelist_mem_reclaim_backgrounded, nullptr, ORV_FILE_LINE,
                               "orv_sock_freelist_mem_reclaim_backgrounded");
}

// These adapters give the stop functions the void pointer argument a shutdown list passes. This
// one stops the general trace; the socket trace module has its own further down.
void orv_sock_trace_shutdown_auto(void *) { orv_trace_shutdown(); }
void orv_sched_trace_shutdown_auto(void *) { orv_sched_trace_shutdown(); }
void orv_sock_sys_shutdown_auto(void *) { orv_sock_sys_shutdown(); }
void orv_sock_trace_module_shutdown_auto(void *) { orv_sock_trace_shutdown(); }

orv_status_t orv_sock_real_init(void)
{
    orv_sock_trace_recno = 0;
    orv_sock_global_shutdown_flag = ORV_FALSE;
    orv_status_t st = orv_shutdown_list_create(0, &orv_sock_shutdown_list);
    // Nothing has been started yet, so there is no list to run.
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_sock_shutdown_list;
    // From here a failed st skips the remaining steps, and an undo is registered only after its
    // step succeeded, so the list never undoes something that was not started.
    st = orv_trace_init();
    if (st == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_sock_trace_shutdown_auto, nullptr);
    // A scheduler trace that fails to start does not fail the module: st stays ORV_OK and only its
    // stop is left unregistered.
    if (st == ORV_OK && orv_sched_trace_init() == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_sched_trace_shutdown_auto, nullptr);
    if (st == ORV_OK)
        st = orv_timeout_init_on_shutdown_list(sl);
    if (st == ORV_OK)
        st = orv_debug_data_init_on_shutdown_list(sl);
    if (st == ORV_OK)
        st = _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, &orv_sock_global_mutex, "&orv_sock_global_mutex", sl);
    if (st == ORV_OK && orv_net_auto_opts.npool == 0)
        st = ORV_E_SOCK_NO_THREADS;
    if (st == ORV_OK) {
        st = orv_sock_sys_init(orv_net_auto_opts.npool);
        if (st == ORV_OK)
            st = orv_shutdown_proc(sl, nullptr, orv_sock_sys_shutdown_auto, nullptr);
    }
    if (st == ORV_OK) {
        st = orv_sock_trace_init();
        if (st == ORV_OK)
            st = orv_shutdown_proc(sl, nullptr, orv_sock_trace_module_shutdown_auto, nullptr);
    }
    // Reset on every start, so both flags are also false when freelist reclaim is switched off and
    // the block below is skipped.
    orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_FALSE;
    orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_FALSE;
    if (st == ORV_OK && orv_generic_freelist_reclaim_mem__enabled) {
        st = _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, &orv_sock_reclaim_mutex,
                                              "&orv_sock_freelist_mem_reclaim_backgrounded__mutex", sl);
        if (st == ORV_OK)
            st = _orv_cond_init_on_shutdown_list(ORV_FILE_LINE, &orv_sock_reclaim_cond,
                                                 "&orv_sock_freelist_mem_reclaim_backgrounded__cond", sl);
        // Added only once the mutex exists, since the callback locks it at once. Until enabled is
        // set below, a callback queues nothing.
        if (st == ORV_OK)
            st = _orv_mem_add_reclaim_cb(ORV_MEM_RECLAIM_TYPE_NOTIFY_ALL, orv_sock_freelist_mem_reclaim_backgrounded,
                                         nullptr, ORV_FILE_LINE, "orv_sock_freelist_mem_reclaim_backgrounded");
        if (st == ORV_OK) {
            orv_sock_freelist_mem_reclaim_backgrounded__enabled = ORV_TRUE;
            // Registered last and so run first: the cleanup may wait for a round, which needs the
            // worker pool, the mutex and the condition still alive.
            st = orv_shutdown_proc(sl, nullptr, orv_sock_freelist_mem_reclaim_backgrounded__cleanup, nullptr);
        }
    }
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        orv_sock_shutdown_list = nullptr;
        return st;
    }
    orv_sock_is_initted = ORV_TRUE;
    return ORV_OK;
}

void orv_sock_real_shutdown(void)
{
    // Both flags change before the list runs, so code running during the undoing already sees the
    // stop. The shutdown flag stays true afterwards, until the next real start clears it.
    orv_sock_is_initted = ORV_FALSE;
    orv_sock_global_shutdown_flag = ORV_TRUE;
    orv_shutdown_list_run(orv_sock_shutdown_list, 0);
    orv_sock_shutdown_list = nullptr;
}

} // namespace

size_t orv_sock_freelist_mem_reclaim_backgrounded(void *, size_t, int)
{
    orv_mutex_lock(&orv_sock_reclaim_mutex);
    orv_spinlock_lock(&orv_freelist_global_spinlock);
    // Requests during a running chain are absorbed: three calls while a round is in flight still
    // leave one chain.
    if (!orv_sock_freelist_mem_reclaim_backgrounded__in_progress &&
        orv_sock_freelist_mem_reclaim_backgrounded__enabled) {
        orv_sock_freelist_mem_reclaim_backgrounded__in_progress = ORV_TRUE;
        orv_sock_reclaim_queue_locked();
    }
    orv_spinlock_unlock(&orv_freelist_global_spinlock);
    orv_mutex_unlock(&orv_sock_reclaim_mutex);
    return 0;
}

orv_uint32_t orv_sock_generic_debug = 0;

void orv_sock_alt_dispatch_noalloc(orv_sock_alt_dispatch_data_t *data, orv_sock_alt_disp_fun_t fun, void *arg1,
                                   void *arg2)
{
    // The OWNED element spares a request from the freelist, so running out of requests cannot fail
    // this call. The reclaim relies on that, as it queues with the freelists' lock held.
    if (orv_sock_sys_alt_dispatch_full(data, fun, arg1, arg2, ORV_SOCK_ALT_DISP_FLAG_OWNED) != ORV_OK)
        orv_panic("sock: failed orv_sock_sys_alt_dispatch_noalloc() in orv_sock_alt_dispatch_noalloc()");
}

void orv_sock_alt_dispatch_noalloc_after_callback(orv_sock_alt_dispatch_data_t *data, orv_sock_alt_disp_fun_t fun,
                                                  void *arg1, void *arg2)
{
    orv_sock_alt_disp_flags_t flags = ORV_SOCK_ALT_DISP_FLAG_OWNED;
    // Only a worker inside a callback returns to the alternate queue by itself; from any other
    // thread the wake-up must be sent, or the item could sit unnoticed.
    if (orv_sock_sys_in_worker_callback())
        flags |= ORV_SOCK_ALT_DISP_FLAG_NO_SIGNAL;
    if (orv_sock_sys_alt_dispatch_full(data, fun, arg1, arg2, flags) != ORV_OK)
        orv_panic("sock: failed orv_sock_sys_alt_dispatch_noalloc() in orv_sock_alt_dispatch_noalloc()");
}

orv_status_t orv_sock_init(void) { return orv_layer_init(&orv_sock_layer); }

orv_status_t orv_sock_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sock_layer, sl);
}

void orv_sock_shutdown(void) { orv_layer_shutdown(&orv_sock_layer); }

void orv_sock_shutdown_auto(void *) { orv_sock_shutdown(); }

orv_bool_t orv_sock_check_initted(void) { return orv_layer_check_initted(&orv_sock_layer); }

// Reports the stored option, not the running pool: after a start with 7 and a later set to 12 it
// answers 12, while the pool keeps the size it was started with.
void orv_sock_get_thpool_size(orv_uint32_t *npool_out) { *npool_out = orv_net_auto_opts.npool; }

void orv_sock_set_thpool_size(orv_uint32_t npool)
{
    if (npool != 0)
        orv_net_auto_opts.npool = npool;
}
