/*
 * The owner-recording lock of the kernel layer (see orv_linux_lock.h).
 */
#include "common/linux/orv_linux_lock.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"

// A failure leaves nothing for the caller to destroy: when the condition cannot be set up, the
// mutex made just before is taken down again and the condition's status is returned.
orv_status_t orv_linux_lock_init(orv_linux_lock_t *lock)
{
    lock->owner = 0;
    lock->lock_count = 0;
    orv_status_t rc = orv_mutex_init(&lock->guard);
    if (rc != ORV_OK)
        return rc;
    rc = orv_cond_init(&lock->released);
    if (rc != ORV_OK)
        orv_mutex_destroy(&lock->guard);
    return rc;
}

void orv_linux_lock_destroy(orv_linux_lock_t *lock)
{
    ORV_ASSERT(lock->lock_count == 0);
    orv_cond_destroy(&lock->released);
    orv_mutex_destroy(&lock->guard);
}

void _orv_linux_lock_lock(orv_linux_lock_t *lock, const char *file, int line)
{
    orv_thread_id_t self = orv_thread_self_id();
    _orv_mutex_lock(&lock->guard, file, line);
    // The guard protects only the record and is dropped before returning, so a long hold does not
    // block it. A holder coming back skips the wait and raises the count, say from 1 to 2, and
    // then owes two unlocks.
    if (lock->owner != self) {
        while (lock->lock_count != 0)
            _orv_cond_wait(&lock->released, &lock->guard, file, line);
        // The store is atomic because orv_linux_lock_held reads owner without the guard. Relaxed
        // order is enough there: a thread only asks about its own id, which only it stores.
        __atomic_store_n(&lock->owner, self, __ATOMIC_RELAXED);
    }
    lock->lock_count++;
    _orv_mutex_unlock(&lock->guard, file, line);
}

void _orv_linux_lock_unlock(orv_linux_lock_t *lock, const char *file, int line)
{
    _orv_mutex_lock(&lock->guard, file, line);
    if (lock->owner != orv_thread_self_id() || lock->lock_count == 0) {
        orv_assert_failed("(lock->owner == get_current()) && (lock->lock_count)", nullptr, file, line);
        /* Resumed (a debugger): a lock this thread does not hold stays as it is. */
        _orv_mutex_unlock(&lock->guard, file, line);
        return;
    }
    // The owner is cleared and one waiter woken only by the outermost unlock.
    if (--lock->lock_count == 0) {
        __atomic_store_n(&lock->owner, (orv_thread_id_t)0, __ATOMIC_RELAXED);
        _orv_cond_signal(&lock->released, file, line);
    }
    _orv_mutex_unlock(&lock->guard, file, line);
}

orv_bool_t orv_linux_lock_held(const orv_linux_lock_t *lock)
{
    return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == orv_thread_self_id();
}
