/*
 * The lock wrappers over POSIX threads: creation and destruction of
 * mutexes, spinlocks, conditions and reader/writer locks, the generic
 * reader/writer lock, the report of a failed lock operation, and thread
 * creation through the platform layer.
 *
 * Invariants: nothing is created before orv_threads_init (2); a failed
 * create leaves nothing half-created; destroy failures are logged at
 * warning priority and ignored.
 */
#include <stdio.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"

// Passes lock calls through to the POSIX layer and builds a reader/writer lock from one mutex, two
// conditions and four counters. The wrappers' init calls and thread creation return
// ORV_E_NOT_INITTED until orv_threads_started is set; the generic lock's own calls make no such
// check. Its mutex guards the counters and is let go before a lock call returns: ownership is then
// held through nreaders or writing. Whoever releases the lock reads the counters to choose whom to
// wake.
extern orv_bool_t orv_threads_started;

// POSIX thread calls return their error number instead of setting errno, so ret carries it. Only
// the stderr line shows that number; the panic text holds just the operation, as in
// "pthread_mutex_lock (v7) failed", cut to fit if the name is too long.
void orv_thread_lock_op_failed(const char *op, const char *file, int line, int ret)
{
    char text[64];
    snprintf(text, sizeof(text), "%s (v7) failed", op);
    fprintf(stderr, "%s:%d %s (_ret %d)\n", file, line, text, ret);
    fflush(stderr);
    orv_sys_panic(file, line, text);
}

orv_status_t _orv_mutex_init(orv_mutex_t *mutex, const char *, orv_bool_t, int flag, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    // Any failure of the POSIX layer becomes ORV_E_SYSTEM here, whereas the spinlock and condition
    // inits hand its status on.
    return orv_pthread_v7_mutex_init(&mutex->sys_mutex, flag) == ORV_OK ? ORV_OK : ORV_E_SYSTEM;
}

void _orv_mutex_destroy(orv_mutex_t *mutex, const char *, const char *file, int line)
{
    if (!orv_threads_started)
        return;
    orv_status_t status = orv_pthread_v7_mutex_destroy(&mutex->sys_mutex);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying mutex\n", file, line, status);
}

orv_status_t _orv_spinlock_init(orv_spinlock_t *spin, const char *, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return orv_pthread_v7_mutex_init(&spin->sys_spinlock, 0);
}

void _orv_spinlock_destroy(orv_spinlock_t *spin, const char *name, const char *file, int line)
{
    orv_status_t status = orv_pthread_v7_mutex_destroy(&spin->sys_spinlock);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying spinlock \"%s\"\n", file, line,
                status, name);
}

orv_status_t _orv_cond_init(orv_cond_t *cond, const char *, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return orv_pthread_v7_cond_init(&cond->sys_cond);
}

void _orv_cond_destroy(orv_cond_t *cond, const char *, const char *file, int line)
{
    if (!orv_threads_started)
        return;
    orv_status_t status = orv_pthread_v7_cond_destroy(&cond->sys_cond);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying cond\n", file, line, status);
}

orv_status_t _orv_rwlock_init(orv_rwlock_t *rwlock, const char *, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return orv_generic_rwlock_init(&rwlock->sys_rwlock);
}

void _orv_rwlock_destroy(orv_rwlock_t *rwlock, const char *, const char *file, int line)
{
    if (!orv_threads_started)
        return;
    orv_status_t status = orv_generic_rwlock_destroy(&rwlock->sys_rwlock);
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "orv_threads: %s:%d error ~E destroying rwlock\n", file, line, status);
}

void _orv_spinlock_double_lock(orv_spinlock_t *spinlock1, orv_spinlock_t *spinlock2, const char *file, int line)
{
    ORV_ASSERT(spinlock1 != spinlock2);
    // The lower address is locked first whatever the argument order. With locks at 0x1000 and
    // 0x2000, callers passing (a, b) and (b, a) both start at 0x1000, so neither can hold one lock
    // while waiting for the other's.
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
    // The order is free here, as an unlock does not wait for another lock.
    _orv_spinlock_unlock(spinlock1, file, line);
    _orv_spinlock_unlock(spinlock2, file, line);
}

/* ---- generic reader/writer lock ---------------------------------------- */

namespace {

inline void rw_lock(pthread_mutex_t *m)
{
    int ret = pthread_mutex_lock(m);
    if (ret != 0)
        orv_thread_lock_op_failed("pthread_mutex_lock", ORV_FILE_LINE, ret);
}

inline void rw_unlock(pthread_mutex_t *m)
{
    int ret = pthread_mutex_unlock(m);
    if (ret != 0)
        orv_thread_lock_op_failed("pthread_mutex_unlock", ORV_FILE_LINE, ret);
}

inline void rw_wait(pthread_cond_t *c, pthread_mutex_t *m)
{
    // The wait gives the mutex up while asleep and holds it again on return, so the caller can
    // recheck the counters at once. It may also return without a signal, hence the loops around
    // each call.
    int ret = pthread_cond_wait(c, m);
    if (ret != 0)
        orv_thread_lock_op_failed("pthread_cond_wait", ORV_FILE_LINE, ret);
}

inline void rw_signal(pthread_cond_t *c)
{
    int ret = pthread_cond_signal(c);
    if (ret != 0)
        orv_thread_lock_op_failed("pthread_cond_signal", ORV_FILE_LINE, ret);
}

inline void rw_broadcast(pthread_cond_t *c)
{
    int ret = pthread_cond_broadcast(c);
    if (ret != 0)
        orv_thread_lock_op_failed("pthread_cond_broadcast", ORV_FILE_LINE, ret);
}

} // namespace

orv_status_t orv_generic_rwlock_init(orv_generic_rwlock_t *rwlock)
{
    // Zeroed counters mean a free lock with nobody waiting. The three POSIX objects are then made
    // in turn, and a failure destroys those already made, last one first.
    memset(rwlock, 0, sizeof(*rwlock));
    orv_status_t status = orv_pthread_v7_mutex_init(&rwlock->mutex, 0);
    if (status != ORV_OK)
        return status;
    status = orv_pthread_v7_cond_init(&rwlock->rcond);
    if (status != ORV_OK) {
        orv_pthread_v7_mutex_destroy(&rwlock->mutex);
        return status;
    }
    status = orv_pthread_v7_cond_init(&rwlock->wcond);
    if (status != ORV_OK) {
        orv_pthread_v7_cond_destroy(&rwlock->rcond);
        orv_pthread_v7_mutex_destroy(&rwlock->mutex);
        return status;
    }
    return ORV_OK;
}

orv_status_t orv_generic_rwlock_destroy(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    // Waiters count as use too, since destroying a condition that threads sleep on is undefined.
    // The mutex is let go before the teardown, so the caller must see to it that no new user
    // arrives.
    bool busy = rwlock->nreaders != 0 || rwlock->writing != 0 || rwlock->readers_waiting != 0 ||
                rwlock->writers_waiting != 0;
    rw_unlock(&rwlock->mutex);
    if (busy)
        return ORV_E_BUSY;
    orv_status_t s1 = orv_pthread_v7_cond_destroy(&rwlock->wcond);
    orv_status_t s2 = orv_pthread_v7_cond_destroy(&rwlock->rcond);
    orv_status_t s3 = orv_pthread_v7_mutex_destroy(&rwlock->mutex);
    // All three are destroyed even if one fails, and the first failure in that order is returned.
    return s1 != ORV_OK ? s1 : s2 != ORV_OK ? s2 : s3;
}

void orv_generic_rwlock_read_lock(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    rwlock->readers_waiting++;
    // A waiting writer holds new readers back, so a stream of readers cannot starve it. It follows
    // that a thread holding the read lock must not take it again: with a writer queued in between,
    // each would wait for the other.
    while (rwlock->writing == 1 || rwlock->writers_waiting != 0)
        rw_wait(&rwlock->rcond, &rwlock->mutex);
    rwlock->readers_waiting--;
    rwlock->nreaders++;
    int writing = rwlock->writing;
    rw_unlock(&rwlock->mutex);
    ORV_ASSERT(writing == 0);
}

void orv_generic_rwlock_read_unlock(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    ORV_ASSERT(rwlock->nreaders >= 1);
    // Only the last reader out wakes a writer. With two readers and one writer waiting, the first
    // release leaves nreaders at 1 and signals nobody; the second brings it to 0 and signals.
    bool wake_writer = --rwlock->nreaders == 0 && rwlock->writers_waiting != 0;
    rw_unlock(&rwlock->mutex);
    if (wake_writer)
        rw_signal(&rwlock->wcond);
}

void orv_generic_rwlock_write_lock(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    rwlock->writers_waiting++;
    // Rechecked after each wake-up, because another writer may take the lock between the signal
    // and this thread's return from the wait.
    while (rwlock->nreaders != 0 || rwlock->writing != 0)
        rw_wait(&rwlock->wcond, &rwlock->mutex);
    rwlock->writers_waiting--;
    ORV_ASSERT(rwlock->nreaders == 0);
    ORV_ASSERT(rwlock->writing == 0);
    rwlock->writing = 1;
    rw_unlock(&rwlock->mutex);
}

void orv_generic_rwlock_write_unlock(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    ORV_ASSERT(rwlock->nreaders == 0);
    ORV_ASSERT(rwlock->writing == 1);
    rwlock->writing = 0;
    bool wake_writer = rwlock->writers_waiting != 0;
    // Readers are woken only when no writer waits, since they would find writers_waiting set and
    // sleep again. They are broadcast to because all of them can enter together, while a single
    // writer needs one signal.
    bool wake_readers = !wake_writer && rwlock->readers_waiting != 0;
    rw_unlock(&rwlock->mutex);
    if (wake_writer)
        rw_signal(&rwlock->wcond);
    else if (wake_readers)
        rw_broadcast(&rwlock->rcond);
}

/* ---- threads ------------------------------------------------------------ */

orv_status_t _orv_thread_create(const char *name, orv_thread_proc_t proc, orv_thread_arg_t arg,
                                orv_thread_attr_t *attr, const char *, int)
{
    if (!orv_threads_started)
        return ORV_E_NOT_INITTED;
    return orv_sys_thread_create(name, proc, arg, attr);
}

/* ---- lock statistics and tracing hooks ----------------------------------- */

void orv_thread_enable_lock_stat_tracing(void) {}
void orv_thread_disable_lock_stat_tracing(void) {}
orv_bool_t orv_thread_is_lock_stat_tracing_on(void) { return ORV_FALSE; }
void orv_thread_enable_mutex_trace(orv_mutex_t *) {}
void orv_thread_disable_mutex_trace(orv_mutex_t *) {}
void orv_thread_insert_all_lock_stat(int, int) {}

// No statistics are gathered, so the caller gets a null table with zero entries.
void orv_lockprof_fetch_stats(void **prof_ent_a, orv_uint32_t *num_ents_p)
{
    *prof_ent_a = nullptr;
    *num_ents_p = 0;
}
