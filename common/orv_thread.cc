/*
 * The threads layer's own state (started or not), the creation and
 * destruction of its locks, thread creation, thread groups and barriers,
 * written over the platform primitives (orv_sys_*) so that both builds
 * share them.
 *
 * Invariants: a thread group's counters only grow (created, running, done);
 * a barrier's cancel is final; every wait re-tests its predicate, and the
 * broadcasts that follow a state change are sent after the lock is
 * released where the handshake says so.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"

/* Plain: set and cleared on one thread inside the common start and stop. */
orv_bool_t orv_threads_started = ORV_FALSE;

// Start only raises the flag that the create functions below test; it allocates nothing and cannot
// fail.
orv_status_t orv_threads_init(void)
{
    orv_threads_started = ORV_TRUE;
    return ORV_OK;
}

// Mutexes, conditions and rwlocks must be destroyed before this runs: afterwards their destroy
// functions return without releasing anything.
void orv_threads_shutdown(void) { orv_threads_started = ORV_FALSE; }

/* ---- creation and destruction of locks ---------------------------------- */

orv_status_t _orv_mutex_init(orv_mutex_t *mutex, const char *name, orv_bool_t, int flag, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    // Whatever the platform reports is folded into ORV_E_SYSTEM here, whereas the spinlock,
    // condition and rwlock versions hand the lower status through unchanged.
    return _orv_sys_mutex_init_flag(&mutex->sys_mutex, name, flag) == ORV_OK ? ORV_OK : ORV_E_SYSTEM;
}

void _orv_mutex_destroy(orv_mutex_t *mutex, const char *, const char *file, int line)
{
    if (!orv_threads_started)
        return;
    orv_status_t status = orv_sys_mutex_destroy(&mutex->sys_mutex);
    // A failed destroy is reported with the caller's file and line, and the caller learns nothing
    // of it, since destruction has no status to return.
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying mutex\n", file, line, status);
}

orv_status_t _orv_spinlock_init(orv_spinlock_t *spin, const char *name, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return _orv_sys_spinlock_init(&spin->sys_spinlock, name);
}

void _orv_spinlock_destroy(orv_spinlock_t *spin, const char *name, const char *file, int line)
{
    // No started test here, unlike the other destroys, so a spinlock can still be released after
    // the layer has stopped.
    orv_status_t status = orv_sys_spinlock_destroy(&spin->sys_spinlock);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying spinlock \"%s\"\n", file, line,
                status, name);
}

orv_status_t _orv_cond_init(orv_cond_t *cond, const char *name, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return _orv_sys_cond_init(&cond->sys_cond, name);
}

void _orv_cond_destroy(orv_cond_t *cond, const char *, const char *file, int line)
{
    if (!orv_threads_started)
        return;
    orv_status_t status = orv_sys_cond_destroy(&cond->sys_cond);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying cond\n", file, line, status);
}

orv_status_t _orv_rwlock_init(orv_rwlock_t *rwlock, const char *name, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return _orv_generic_rwlock_init(&rwlock->sys_rwlock, name);
}

void _orv_rwlock_destroy(orv_rwlock_t *rwlock, const char *, const char *file, int line)
{
    if (!orv_threads_started)
        return;
    orv_status_t status = orv_generic_rwlock_destroy(&rwlock->sys_rwlock);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying rwlock\n", file, line, status);
}

/* About a microsecond of spinning (a pause costs some 10 to 40 ns):
 * longer than the sections spinlocks guard, far shorter than a sleep and
 * wake-up. */
static constexpr int orv_spinlock_spins = 32;

void _orv_spinlock_lock_contended(orv_spinlock_t *spin, const char *file, int line)
{
    // The inline fast path has already failed once. Each round pauses before it tries again, which
    // gives the holder time to leave; at most 32 tries are made.
    for (int round = 0; round < orv_spinlock_spins; round++) {
        orv_sys_cpu_relax();
        if (_orv_sys_spinlock_trylock(&spin->sys_spinlock, file, line))
            return;
    }
    // Still held after the last try: this call blocks until the lock is taken, so the function
    // returns only as its owner.
    _orv_sys_spinlock_lock(&spin->sys_spinlock, file, line);
}

void _orv_spinlock_double_lock(orv_spinlock_t *spinlock1, orv_spinlock_t *spinlock2, const char *file, int line)
{
    // The two must differ, because the second acquire of one and the same lock would wait for its
    // own caller.
    ORV_ASSERT(spinlock1 != spinlock2);
    // Ordering by address prevents deadlock: if one thread passes (a, b) and another (b, a), both
    // go for the lower address first, so neither can hold one lock while waiting for a holder of
    // the other. Code that nests these locks by hand must keep the same order.
    if ((uintptr_t)spinlock1 < (uintptr_t)spinlock2) {
        _orv_spinlock_lock(spinlock1, file, line);
        _orv_spinlock_lock(spinlock2, file, line);
    } else {
        _orv_spinlock_lock(spinlock2, file, line);
        _orv_spinlock_lock(spinlock1, file, line);
    }
}

void _orv_spinlock_double_unlock(orv_spinlock_t *spinlock1, orv_spinlock_t *spinlock2, const char *file, int line)
{
    ORV_ASSERT(spinlock1 != spinlock2);
    // Release order cannot cause a deadlock, as an unlock does not wait for the other lock; no
    // address comparison is needed.
    _orv_spinlock_unlock(spinlock1, file, line);
    _orv_spinlock_unlock(spinlock2, file, line);
}

orv_status_t _orv_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                orv_thread_attr_t *attr, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    // The new thread is not entered in any group; a creator that uses one calls
    // orv_thread_group_created itself after success.
    return orv_sys_thread_create(name, proc, arg, attr);
}

/* ---- thread groups ----------------------------------------------------- */

orv_status_t _orv_thread_group_init(orv_thread_group_t *group, const char *file, int line)
{
    // Zeroing comes first, so the counters and want_shutdown start at 0 even when creating a lock
    // fails below.
    memset(group, 0, sizeof(*group));
    orv_status_t status = _orv_mutex_init(&group->lock, "&group->lock", ORV_FALSE, 0, file, line);
    if (status != ORV_OK)
        return status;
    status = _orv_cond_init(&group->cond, "&group->cond", file, line);
    if (status != ORV_OK) {
        // Undo the mutex, so that a failed init leaves the caller nothing to destroy.
        _orv_mutex_destroy(&group->lock, "&group->lock", file, line);
        return status;
    }
    return ORV_OK;
}

// Looks at no counter: the stopper must have returned from orv_thread_group_wait_done first, or a
// thread may still be using the lock or the condition.
void _orv_thread_group_destroy(orv_thread_group_t *group, const char *file, int line)
{
    _orv_mutex_destroy(&group->lock, "&group->lock", file, line);
    _orv_cond_destroy(&group->cond, "&group->cond", file, line);
}

void orv_thread_group_created(orv_thread_group_t *group)
{
    orv_mutex_lock(&group->lock);
    // The new thread may get to orv_thread_group_running before this increment, so running can
    // briefly exceed created, for example 1 against 0. That is why the tests compare with < and >=
    // and not for equality.
    group->created++;
    orv_mutex_unlock(&group->lock);
}

void orv_thread_group_wait_running(orv_thread_group_t *group)
{
    orv_mutex_lock(&group->lock);
    // Returns at once for an empty group (0 < 0 is false). Call it after the last increment of
    // created; earlier, it would wait just for the threads counted so far.
    while (group->running < group->created)
        orv_cond_wait(&group->cond, &group->lock);
    orv_mutex_unlock(&group->lock);
}

void orv_thread_group_running(orv_thread_group_t *group)
{
    orv_mutex_lock(&group->lock);
    group->running++;
    // Decided under the lock, where both counters are consistent. With created at 3, the first two
    // threads get false and the third wakes the creator.
    bool all = group->running >= group->created;
    orv_mutex_unlock(&group->lock);
    // Sending this without the lock spares the woken creator a wait for the mutex. The group still
    // exists, because this thread is counted in running and a stopper in wait_done cannot pass
    // until it calls orv_thread_group_done.
    if (all)
        orv_cond_broadcast(&group->cond);
}

// Wakes nobody: a thread asleep on some other condition notices the flag only once the caller
// wakes it.
void orv_thread_group_want_shutdown(orv_thread_group_t *group)
{
    orv_mutex_lock(&group->lock);
    /* An atomic store: a thread may look without the group's lock (the
     * database environment's service thread, under its own lock). */
    __atomic_store_n(&group->want_shutdown, 1, __ATOMIC_RELEASE);
    orv_mutex_unlock(&group->lock);
}

void orv_thread_group_wait_done(orv_thread_group_t *group)
{
    orv_mutex_lock(&group->lock);
    // Compares with running, not created: a thread that has not yet reported itself running is not
    // waited for, so orv_thread_group_wait_running has to come before.
    while (group->done < group->running)
        orv_cond_wait(&group->cond, &group->lock);
    orv_mutex_unlock(&group->lock);
}

void orv_thread_group_done(orv_thread_group_t *group)
{
    /* The broadcast stays under the lock: once the stopper sees the count
     * it may destroy the group, condition included. */
    orv_mutex_lock(&group->lock);
    group->done++;
    if (group->done >= group->running)
        orv_cond_broadcast(&group->cond);
    orv_mutex_unlock(&group->lock);
}

/* ---- barriers ------------------------------------------------------------ */

orv_status_t orv_barrier_create(int max_threads, orv_barrier_t *barrier)
{
    // Tested before the started flag, so a bad count gives ORV_E_INVAL in any state.
    if (max_threads <= 0)
        return ORV_E_INVAL;
    orv_status_t status = _orv_mutex_init(&barrier->lock, "&barrier->lock", ORV_FALSE, 0, ORV_FILE_LINE);
    if (status != ORV_OK)
        return status;
    status = _orv_cond_init(&barrier->cond, "&barrier->cond", ORV_FILE_LINE);
    if (status != ORV_OK) {
        _orv_mutex_destroy(&barrier->lock, "&barrier->lock", ORV_FILE_LINE);
        return status;
    }
    // Set after both locks exist and without taking the lock, so the barrier may be shared with
    // other threads only once this function has returned success.
    barrier->max = max_threads;
    barrier->cur = 0;
    barrier->seq = 0;
    barrier->cancel = 0;
    return ORV_OK;
}

// No thread may still be inside orv_barrier_sync; waiters are neither checked for nor woken.
void orv_barrier_destroy(orv_barrier_t *barrier)
{
    _orv_cond_destroy(&barrier->cond, "&barrier->cond", ORV_FILE_LINE);
    _orv_mutex_destroy(&barrier->lock, "&barrier->lock", ORV_FILE_LINE);
}

orv_status_t orv_barrier_sync(orv_barrier_t *barrier)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    orv_mutex_lock(&barrier->lock);
    // A full cycle is reset by the next arrival, not by the thread that filled it, so cur stays at
    // max and lets the waiters out. With max 3, the third caller leaves cur at 3; a fourth raises
    // seq from 0 to 1 and becomes the first of a new cycle.
    if (barrier->cur == barrier->max) {
        barrier->seq++;
        barrier->cur = 0;
        orv_cond_broadcast(&barrier->cond);
    }
    // Remembered before waiting: a slow waiter of the old cycle may wake when cur has already been
    // reset to 1, and only the changed seq tells it that its own cycle completed.
    int seq = barrier->seq;
    if (++barrier->cur == barrier->max)
        orv_cond_broadcast(&barrier->cond);
    // The thread that completes the cycle skips the loop; with max 1 no caller ever waits.
    while (barrier->cur < barrier->max && barrier->seq == seq && barrier->cancel == 0)
        orv_cond_wait(&barrier->cond, &barrier->lock);
    // Cancel is read after the wait and takes precedence, even over a cycle that has filled up.
    orv_status_t status = barrier->cancel ? ORV_E_BARRIER_CANCELLED : ORV_OK;
    orv_mutex_unlock(&barrier->lock);
    return status;
}

void orv_barrier_cancel(orv_barrier_t *barrier)
{
    if (!orv_threads_started)
        return;
    orv_mutex_lock(&barrier->lock);
    // Set under the lock, so a thread in sync either sees it before it sleeps or is already
    // waiting and gets the broadcast. Later calls to sync return cancelled without waiting.
    barrier->cancel = 1;
    orv_cond_broadcast(&barrier->cond);
    orv_mutex_unlock(&barrier->lock);
}
