/*
 * The general thread pool. Requests wait in the pool's queue; a worker
 * takes one under the pool lock, copies its procedures out, gives the
 * record back and runs the work and then the completion with no lock held.
 * Pool creations follow one another under the pool-creation mutex, which
 * may be held while threads start and are waited for.
 */
#include "common/orv_thpool.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_common_trace.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_records.h"

// Starts a counted set of workers, feeds them requests through one queue, and takes both down
// again. A submission goes through orv_thpool_queue, which judges busyness and enqueues under the
// pool lock; orv_thpool_thrd_start takes the request off and runs it. The counts queued and busy
// change only under the pool lock, while created, running and done change under the group lock and
// let the creator and destroyer wait for the workers. Each pool holds one use of the layer from
// creation to teardown, so the state lock and request freelist below outlive it.
static orv_mutex_t orv_thpool_state_lock;
static orv_freelist_t *orv_thpool_req_freelist;
static orv_shutdown_list_t *orv_thpool_sl;

/* "com_pr" bits: 8 the request events, 1 dequeue failures. */
enum : orv_uint64_t {
    ORV_THPOOL_TRACE_DEQUEUE = 0x1,
    ORV_THPOOL_TRACE_REQ = 0x8,
};

/* The kinds follow the messages' conversions (every "0x~lx" and "~lu" a
 * 64-bit integer), so that the post-processor prints them whole. */
static constexpr orv_uint32_t ORV_THPOOL_TR_FMT_QUEUE =
    orv_trace_printf_format(ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64);
static constexpr orv_uint32_t ORV_THPOOL_TR_FMT_WORK_START =
    orv_trace_printf_format(ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64,
                            ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64);
static constexpr orv_uint32_t ORV_THPOOL_TR_FMT_WORK_DONE =
    orv_trace_printf_format(ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64,
                            ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_STATUS);
// The status stands third here, not last as in the work-done format, because both trace points
// around a completion pass thread, procedure, status and then the two completion arguments.
static constexpr orv_uint32_t ORV_THPOOL_TR_FMT_DONE =
    orv_trace_printf_format(ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_STATUS,
                            ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_UINT64);
static constexpr orv_uint32_t ORV_THPOOL_TR_FMT_DEQUEUE =
    orv_trace_printf_format(ORV_TRACE_ARG_UINT64, ORV_TRACE_ARG_STATUS);

static inline orv_uint64_t orv_thpool_tr_word(const void *p) { return (orv_uint64_t)(uintptr_t)p; }

#define ORV_THPOOL_TRACE(mask, code, fmt, ...) \
    orv_trace_printf_point(&orv_com_trace_pr_module_control, (mask), (code), (fmt), __VA_ARGS__)

// Each part started is put on the one shutdown list, and each step runs only if those before it
// succeeded, so a failure at any point is undone by running the list over what was registered so
// far.
static orv_status_t orv_thpool_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_thpool_sl);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = orv_thpool_sl;
    st = orv_mutex_init_on_shutdown_list(&orv_thpool_state_lock, sl);
    if (st == ORV_OK)
        st = orv_common_trace_init_on_shutdown_list(sl);
    if (st == ORV_OK)
        st = orv_queue_init_on_shutdown_list(sl);
    if (st == ORV_OK)
        st = orv_freelist_create(ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_thpool_req_t), 256, 64,
                                 ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, &orv_thpool_req_freelist);
    if (st == ORV_OK)
        st = orv_shutdown_freelist(sl, nullptr, &orv_thpool_req_freelist);
    if (st == ORV_OK)
        st = orv_layer_start_on(sl, orv_thread_ctxid_init, orv_thread_ctxid_shutdown);
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        // Cleared so that no pointer to a list already run stays behind for a later start.
        orv_thpool_sl = nullptr;
    }
    return st;
}

static void orv_thpool_real_shutdown(void)
{
    orv_shutdown_list_run(orv_thpool_sl, 0);
    orv_thpool_sl = nullptr;
}

static orv_layer_t orv_thpool_layer = ORV_LAYER_INITIALIZER(
    "orv_thpool_init", "orv_thpool_shutdown", orv_thpool_real_init, orv_thpool_real_shutdown, orv_thpool_shutdown_auto);

orv_status_t orv_thpool_init(void) { return orv_layer_init(&orv_thpool_layer); }
void orv_thpool_shutdown(void) { orv_layer_shutdown(&orv_thpool_layer); }
orv_bool_t orv_thpool_check_initted(void) { return orv_layer_check_initted(&orv_thpool_layer); }
orv_status_t orv_thpool_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_thpool_layer, sl);
}
void orv_thpool_shutdown_auto(void *) { orv_thpool_shutdown(); }

// Whose record it is comes from the record itself, so caller_owned must be set before any path can
// reach this. A caller's record is left alone, and null is accepted.
void orv_thpool_req_put(orv_thpool_req_t *req)
{
    if (req != nullptr && !req->caller_owned)
        orv_freelist_put(orv_thpool_req_freelist, req);
}

// Destroys the members but does not free the record. No worker may still use the queue, lock or
// condition, which orv_thpool_teardown ensures by waiting first.
void orv_thpool_t_clean(orv_thpool_t *pool)
{
    orv_queue_destroy_static(&pool->queue);
    orv_thread_group_destroy(&pool->group);
    orv_mutex_destroy(&pool->lock);
    orv_cond_destroy(&pool->cond);
}

/* Group lock held by neither: counts a worker in or out, waking the
 * creator or destroyer when the counts meet. */
static void orv_thpool_group_step(orv_thread_group_t *group, int *counter, const int *target)
{
    orv_mutex_lock(&group->lock);
    ++*counter;
    // The counts can meet early: with one thread created and running, 1 equals 1 although more are
    // to come. That wakes nobody wrongly, since orv_thpool_group_wait tests its own condition
    // again under this lock.
    if (*counter == *target)
        orv_cond_broadcast(&group->cond);
    orv_mutex_unlock(&group->lock);
}

static void orv_thpool_group_wait(orv_thread_group_t *group, const int *counter, const int *target)
{
    orv_mutex_lock(&group->lock);
    while (*counter != *target)
        orv_cond_wait(&group->cond, &group->lock);
    orv_mutex_unlock(&group->lock);
}

/* Pool lock held: drops what is queued. The work never runs; each
 * completion runs once with status 2, the lock released meanwhile. */
static void orv_thpool_drop_queued(orv_thpool_t *pool)
{
    // The length is taken once because the lock is let go around each completion, and other
    // workers may drain the same queue meanwhile. The count is thus only an upper bound, and a
    // failed or empty dequeue ends the loop.
    for (orv_uint32_t n = pool->queue.length; n > 0; n--) {
        void *item = nullptr;
        if (orv_queue_dequeue_dont_wait(&pool->queue, &item) != ORV_OK || item == nullptr)
            break;
        auto *req = (orv_thpool_req_t *)item;
        pool->queued--;
        // Copied out before the record is given back, as a freelist record may then be reused by
        // another submission.
        orv_completion_t done = req->done;
        orv_thpool_req_put(req);
        if (orv_completion_is_set(&done)) {
            // Released so that the completion may take the pool lock itself, for example by
            // submitting to this pool.
            orv_mutex_unlock(&pool->lock);
            orv_status_t dropped = ORV_E_NOT_INITTED;
            orv_completion_fire_once(&done, &dropped);
            orv_mutex_lock(&pool->lock);
        }
    }
}

void orv_thpool_thrd_start(void *arg)
{
    auto *pool = (orv_thpool_t *)arg;
    orv_thpool_group_step(&pool->group, &pool->group.running, &pool->group.created);
    orv_mutex_lock(&pool->lock);
    for (;;) {
        // Tested before the queue, so a shutdown wins over waiting work: a worker that comes back
        // from a request drops the rest rather than running it.
        if (pool->group.want_shutdown) {
            orv_thpool_drop_queued(pool);
            break;
        }
        if (pool->queue.length == 0) {
            // The wait may end without work for this worker, because another took the request
            // first or the wake was spurious. Going round the loop tests shutdown and length
            // again.
            orv_cond_wait(&pool->cond, &pool->lock);
            continue;
        }
        void *item = nullptr;
        orv_status_t st = orv_queue_dequeue_dont_wait(&pool->queue, &item);
        if (st != ORV_OK) {
            ORV_THPOOL_TRACE(ORV_THPOOL_TRACE_DEQUEUE, 0x0C0E0032, ORV_THPOOL_TR_FMT_DEQUEUE, orv_thpool_tr_word(item),
                             st);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "thrd_pool: Can't dequeue item ~p from work queue. ~E\n", item, st);
            break;
        }
        if (item == nullptr)
            continue;
        auto *req = (orv_thpool_req_t *)item;
        // busy rises and queued falls under one hold of the lock, so a submitter never sees a
        // request missing from their sum while it passes from queue to worker.
        if (++pool->busy > pool->max_busy_seen)
            pool->max_busy_seen = pool->busy;
        pool->queued--;
        pool->dispatched++;
        orv_thpool_proc_t proc = req->proc;
        void *a1 = req->arg1, *a2 = req->arg2;
        orv_completion_t done = req->done;
        // The pool does not touch the record after this, so a caller that passed its own may reuse
        // it from within the work procedure.
        orv_thpool_req_put(req);
        orv_mutex_unlock(&pool->lock);

        orv_uint64_t tid = (orv_uint64_t)orv_thread_self_id();
        ORV_THPOOL_TRACE(ORV_THPOOL_TRACE_REQ, 0x0C0E0033, ORV_THPOOL_TR_FMT_WORK_START, tid,
                         orv_thpool_tr_word((void *)proc), orv_thpool_tr_word(a1), orv_thpool_tr_word(a2),
                         (orv_uint64_t)0);
        orv_status_t rc = proc(a1, a2);
        ORV_THPOOL_TRACE(ORV_THPOOL_TRACE_REQ, 0x0C0E0034, ORV_THPOOL_TR_FMT_WORK_DONE, tid,
                         orv_thpool_tr_word((void *)proc), orv_thpool_tr_word(a1), orv_thpool_tr_word(a2), rc);
        if (orv_completion_is_set(&done)) {
            // Saved before the completion fires, so that the trace points before and after it
            // print the same words.
            orv_uint64_t dproc = orv_thpool_tr_word((void *)done.proc), d1 = orv_thpool_tr_word(done.d1),
                         d2 = orv_thpool_tr_word(done.d2);
            ORV_THPOOL_TRACE(ORV_THPOOL_TRACE_REQ, 0x0C0E0035, ORV_THPOOL_TR_FMT_DONE, tid, dproc, rc, d1, d2);
            orv_completion_fire_once(&done, &rc);
            ORV_THPOOL_TRACE(ORV_THPOOL_TRACE_REQ, 0x0C0E0036, ORV_THPOOL_TR_FMT_DONE, tid, dproc, rc, d1, d2);
        }

        orv_mutex_lock(&pool->lock);
        // Lowered only after the completion, so a worker running one still counts as busy. In a
        // pool of one worker, a completion that submits with ORV_THPOOL_SUBMIT_FAIL_IF_BUSY finds
        // 0 queued + 1 busy >= 1 and is refused.
        pool->busy--;
    }
    orv_mutex_unlock(&pool->lock);
    orv_thpool_group_step(&pool->group, &pool->group.done, &pool->group.running);
    // Pairs with the acquire load in orv_thpool_teardown: once the destroyer sees the full count,
    // everything each worker did to the pool has happened before the free.
    pool->left.fetch_add(1, std::memory_order_release);
}

/* Stops the started workers and frees the pool; gives the layer use back. */
static void orv_thpool_teardown(orv_thpool_t *pool)
{
    // The flag is set under the pool lock so that a worker cannot test it, find it clear and then
    // miss the broadcast on its way into the wait.
    orv_mutex_lock(&pool->lock);
    pool->group.want_shutdown = 1;
    orv_cond_broadcast(&pool->cond);
    orv_mutex_unlock(&pool->lock);
    // Work and completions already running are waited for, not cut short. Destroying a pool from
    // one of its own workers would therefore wait for ever, as that worker could not count itself
    // done.
    orv_thpool_group_wait(&pool->group, &pool->group.done, &pool->group.running);
    orv_mutex_lock(&pool->group.lock);
    const int workers = pool->group.running;
    orv_mutex_unlock(&pool->group.lock);
    /* The last worker's unlock may still be under way: a few instructions. */
    while (pool->left.load(std::memory_order_acquire) != workers)
        orv_sys_thread_yield();
    orv_thpool_t_clean(pool);
    orv_free(pool, sizeof(*pool), ORV_MEM_POOL_ID__ORV_MAIN);
    // Gives back the use taken by orv_thpool_create, and comes last because it may end the layer.
    orv_thpool_shutdown();
}

orv_status_t orv_thpool_create(const char *name, orv_uint32_t thread_count, orv_shutdown_list_t *sl,
                               orv_thpool_t **pool_p)
{
    if (name == nullptr || thread_count == 0 || pool_p == nullptr)
        return ORV_E_INVAL;
    // Comes before the state lock is taken, because the layer's start is what initialises that
    // lock.
    orv_status_t st = orv_thpool_init();
    if (st != ORV_OK)
        return st;
    orv_mutex_lock(&orv_thpool_state_lock);
    auto *pool = (orv_thpool_t *)orv_malloc(sizeof(orv_thpool_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (pool == nullptr) {
        orv_mutex_unlock(&orv_thpool_state_lock);
        orv_thpool_shutdown();
        return ORV_E_NOMEM;
    }
    /* All zero is a valid start for every member, the atomic counter included. */
    memset((void *)pool, 0, sizeof(*pool));
    // Counts the members set up, so that a failure undoes just those. If the thread group fails,
    // the lock and condition have raised this to 2, and the steps below destroy the condition and
    // the lock but not the group.
    int made = 0;
    st = _orv_mutex_init(&pool->lock, "&tpool_p->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (st == ORV_OK && ++made)
        st = _orv_cond_init(&pool->cond, "&tpool_p->cond", ORV_FILE_LINE);
    if (st == ORV_OK && ++made)
        st = orv_thread_group_init(&pool->group);
    if (st == ORV_OK && ++made)
        st = orv_queue_create_static(&pool->queue);
    if (st != ORV_OK) {
        if (made >= 3)
            orv_thread_group_destroy(&pool->group);
        if (made >= 2)
            orv_cond_destroy(&pool->cond);
        if (made >= 1)
            orv_mutex_destroy(&pool->lock);
        orv_free(pool, sizeof(*pool), ORV_MEM_POOL_ID__ORV_MAIN);
        orv_mutex_unlock(&orv_thpool_state_lock);
        orv_thpool_shutdown();
        return st;
    }
    pool->workers = thread_count;

    for (orv_uint32_t i = 0; i < thread_count; i++) {
        /* Counted first, so a worker never sees running pass created. */
        orv_mutex_lock(&pool->group.lock);
        pool->group.created++;
        orv_mutex_unlock(&pool->group.lock);
        st = orv_thread_create(name, orv_thpool_thrd_start, pool, nullptr);
        if (st == ORV_OK)
            continue;
        /* Only started threads count as created. */
        orv_mutex_lock(&pool->group.lock);
        pool->group.created--;
        orv_mutex_unlock(&pool->group.lock);
        // The threads already started must be seen running before the teardown. Otherwise it could
        // find done and running both 0, take that for all workers gone, and free the pool under a
        // thread just starting. If the third of four threads fails, created goes from 3 back to 2
        // and this waits for 2.
        orv_thpool_group_wait(&pool->group, &pool->group.running, &pool->group.created);
        /* The teardown may end the layer, and with it the state lock. */
        orv_mutex_unlock(&orv_thpool_state_lock);
        orv_thpool_teardown(pool);
        return st;
    }
    orv_thpool_group_wait(&pool->group, &pool->group.running, &pool->group.created);
    *pool_p = pool;
    orv_mutex_unlock(&orv_thpool_state_lock);
    // What is registered is the address pool_p, not the pool, so the caller's pointer must stay
    // valid until the list runs.
    if (sl != nullptr)
        return orv_shutdown_proc(sl, nullptr, orv_thpool_destroy_auto, pool_p);
    return ORV_OK;
}

void orv_thpool_destroy(orv_thpool_t *pool)
{
    if (pool != nullptr)
        orv_thpool_teardown(pool);
}

// Reads the pool through the caller's pointer at the time of the call and clears it first, so a
// second call finds null and does nothing.
void orv_thpool_destroy_auto(void *pool_pp)
{
    auto **pp = (orv_thpool_t **)pool_pp;
    orv_thpool_t *pool = *pp;
    *pp = nullptr;
    orv_thpool_destroy(pool);
}

static orv_status_t orv_thpool_run_inline(orv_thpool_proc_t proc, void *arg1, void *arg2)
{
    orv_status_t rc = proc(arg1, arg2);
    // 55 is what orv_thpool_queue returns for a queued request. Work that returned it here would
    // make the caller expect a later run that never comes.
    ORV_ASSERT(rc != ((orv_status_t)55));
    return rc;
}

static orv_status_t orv_thpool_queue(orv_uint32_t flags, orv_thpool_t *pool, orv_thpool_req_t *req,
                                     orv_thpool_proc_t proc, void *arg1, void *arg2, orv_completion_t done)
{
    const orv_uint32_t known = ORV_THPOOL_SUBMIT_INLINE_IF_BUSY | ORV_THPOOL_SUBMIT_SYNC | ORV_THPOOL_SUBMIT_FAIL_IF_BUSY;
    // At most one of the three flags may be given: 1, 2 or 4 alone pass, while 3, 5 and 6 are
    // refused. ORV_THPOOL_SUBMIT_QUEUE is not known here, so orv_thpool_submit strips it
    // beforehand.
    if ((flags & ~known) != 0 ||
        ((flags & ORV_THPOOL_SUBMIT_INLINE_IF_BUSY) && (flags & ORV_THPOOL_SUBMIT_SYNC)) ||
        ((flags & ORV_THPOOL_SUBMIT_FAIL_IF_BUSY) &&
         (flags & (ORV_THPOOL_SUBMIT_INLINE_IF_BUSY | ORV_THPOOL_SUBMIT_SYNC))) ||
        proc == nullptr || pool == nullptr)
        return ORV_E_INVAL;
    if (!orv_layer_is_initted(&orv_thpool_layer)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "thpool: not initialized\n");
        return ORV_E_NOT_INITTED;
    }
    if (flags & ORV_THPOOL_SUBMIT_SYNC)
        return orv_thpool_run_inline(proc, arg1, arg2);

    orv_mutex_lock(&pool->lock);
    // With 4 workers, 3 busy and 1 queued count as busy, while 2 busy and 1 queued do not. Without
    // a flag for the busy case the request is queued all the same.
    if (pool->queued + pool->busy >= pool->workers) {
        if (flags & ORV_THPOOL_SUBMIT_INLINE_IF_BUSY) {
            // The lock must go before the work runs in this thread, since the work may itself
            // submit to the pool.
            orv_mutex_unlock(&pool->lock);
            return orv_thpool_run_inline(proc, arg1, arg2);
        }
        if (flags & ORV_THPOOL_SUBMIT_FAIL_IF_BUSY) {
            orv_mutex_unlock(&pool->lock);
            return ORV_E_THPOOL_BUSY;
        }
    }
    orv_uint32_t caller_owned = req != nullptr;
    if (req == nullptr) {
        req = (orv_thpool_req_t *)orv_freelist_get(orv_thpool_req_freelist);
        if (req == nullptr) {
            orv_mutex_unlock(&pool->lock);
            return ORV_E_NOMEM;
        }
    }
    // Overwrites the whole record, so a caller's own record must not be passed again while an
    // earlier submission of it is still queued.
    memset(req, 0, sizeof(*req));
    req->proc = proc;
    req->arg1 = arg1;
    req->arg2 = arg2;
    req->done = done;
    req->caller_owned = caller_owned;
    ORV_THPOOL_TRACE(ORV_THPOOL_TRACE_REQ, 0x0C0E0037, ORV_THPOOL_TR_FMT_QUEUE, orv_thpool_tr_word((void *)proc),
                     orv_thpool_tr_word((void *)done.proc), (orv_uint64_t)orv_thread_self_id());
    orv_status_t st = orv_queue_enqueue(&pool->queue, req);
    // The request never entered the queue, so its completion does not run; the caller learns the
    // failure from the returned status alone.
    if (st != ORV_OK) {
        orv_mutex_unlock(&pool->lock);
        orv_thpool_req_put(req);
        return st;
    }
    // Still under the lock held since the enqueue. A worker that dequeued the request before this
    // step would lower queued from 0 and wrap the unsigned count.
    if (++pool->queued > pool->max_queued_seen)
        pool->max_queued_seen = pool->queued;
    orv_mutex_unlock(&pool->lock);
    // One request needs one worker. If none is waiting the signal is not missed, because a busy
    // worker tests the queue length before it waits.
    orv_cond_signal(&pool->cond);
    // The work, and even its completion, may have finished in a worker by the time the caller sees
    // this status.
    return ORV_E_IN_PROGRESS;
}

orv_status_t orv_thpool_submit_ncb(orv_uint32_t flags, orv_thpool_t *pool, orv_thpool_req_t *req,
                                   orv_thpool_proc_t proc, void *arg1, void *arg2)
{
    // The empty completion tests as not set, so the worker skips the firing step.
    return orv_thpool_queue(flags, pool, req, proc, arg1, arg2, orv_completion_t{});
}

orv_status_t orv_thpool_submit(orv_uint32_t flags, orv_thpool_t *pool, orv_thpool_req_t *req, orv_thpool_proc_t proc,
                               void *arg1, void *arg2, orv_thpool_done_proc_t done, void *done_arg1,
                               void *done_arg2)
{
    bool queue_anyway = (flags & ORV_THPOOL_SUBMIT_QUEUE) != 0;
    flags &= ~ORV_THPOOL_SUBMIT_QUEUE;
    // Taken before the flags, pool or layer are checked, so only a null procedure is refused. A
    // completion passed along is not run; the status goes back as the return value.
    if (flags & ORV_THPOOL_SUBMIT_SYNC)
        return proc != nullptr ? orv_thpool_run_inline(proc, arg1, arg2) : ORV_E_INVAL;
    if (done != nullptr)
        return orv_thpool_queue(flags, pool, req, proc, arg1, arg2,
                                orv_completion_status(done, done_arg1, done_arg2));
    if (proc == nullptr)
        return ORV_E_INVAL;
    if (queue_anyway)
        return orv_thpool_queue(flags, pool, req, proc, arg1, arg2, orv_completion_t{});
    // With neither a completion nor ORV_THPOOL_SUBMIT_QUEUE the work runs at once in the caller's
    // thread, whatever the pool's load. For example, flags 0 with a null done never reaches the
    // queue.
    return orv_thpool_run_inline(proc, arg1, arg2);
}
