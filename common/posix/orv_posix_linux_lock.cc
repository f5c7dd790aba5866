/*
 * The owner-recording lock in user space (see common/linux/orv_linux_lock.h),
 * over the lock wrappers.
 *
 * Invariants:
 * - owner is 0 exactly when lock_count is 0; both change under guard.
 * - Only the holder stores its own id in owner, so a thread reading owner
 *   without guard sees its own id only while it holds the lock.
 * - lock_count is written under guard, atomically, so that a waiter may
 *   watch it without guard: a thread that finds the lock held spins a
 *   short while for it to fall to 0 before it sleeps on `released` (most
 *   holds are short; a sleep and wake-up cost two switches).
 */
#include "common/linux/orv_linux_lock.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"

namespace {

/* About a microsecond of watching before a waiter sleeps. */
constexpr int orv_posix_linux_lock_spins = 32;

struct orv_posix_linux_lock {
    orv_thread_id_t owner;   /* 0: free */
    orv_uint32_t lock_count; /* holds of owner */
    orv_mutex_t guard;
    orv_cond_t released; /* waiters sleep here until the count is 0 */
};
static_assert(sizeof(orv_posix_linux_lock) <= sizeof(orv_linux_lock_t) && alignof(orv_posix_linux_lock) <= 8);

inline orv_posix_linux_lock *of(orv_linux_lock_t *l) { return (orv_posix_linux_lock *)l->opaque; }
inline const orv_posix_linux_lock *of(const orv_linux_lock_t *l) { return (const orv_posix_linux_lock *)l->opaque; }

} // namespace

orv_status_t orv_linux_lock_init(orv_linux_lock_t *l)
{
    orv_posix_linux_lock *lock = of(l);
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

void orv_linux_lock_destroy(orv_linux_lock_t *l)
{
    orv_posix_linux_lock *lock = of(l);
    ORV_ASSERT(lock->lock_count == 0);
    orv_cond_destroy(&lock->released);
    orv_mutex_destroy(&lock->guard);
}

void _orv_linux_lock_lock(orv_linux_lock_t *l, const char *file, int line)
{
    orv_posix_linux_lock *lock = of(l);
    orv_thread_id_t self = orv_thread_self_id();
    if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != self) {
        for (int i = 0; i < orv_posix_linux_lock_spins && __atomic_load_n(&lock->lock_count, __ATOMIC_RELAXED) != 0;
             i++)
            orv_sys_cpu_relax();
    }
    _orv_mutex_lock(&lock->guard, file, line);
    if (lock->owner != self) {
        while (lock->lock_count != 0)
            _orv_cond_wait(&lock->released, &lock->guard, file, line);
        __atomic_store_n(&lock->owner, self, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&lock->lock_count, lock->lock_count + 1, __ATOMIC_RELAXED);
    _orv_mutex_unlock(&lock->guard, file, line);
}

void _orv_linux_lock_unlock(orv_linux_lock_t *l, const char *file, int line)
{
    orv_posix_linux_lock *lock = of(l);
    _orv_mutex_lock(&lock->guard, file, line);
    if (lock->owner != orv_thread_self_id() || lock->lock_count == 0) {
        orv_assert_failed("(lock->owner == get_current()) && (lock->lock_count)", nullptr, file, line);
        /* Resumed (a debugger): a lock this thread does not hold stays as it is. */
        _orv_mutex_unlock(&lock->guard, file, line);
        return;
    }
    __atomic_store_n(&lock->lock_count, lock->lock_count - 1, __ATOMIC_RELAXED);
    if (lock->lock_count == 0) {
        __atomic_store_n(&lock->owner, (orv_thread_id_t)0, __ATOMIC_RELAXED);
        _orv_cond_signal(&lock->released, file, line);
    }
    _orv_mutex_unlock(&lock->guard, file, line);
}

int orv_linux_lock_trylock(orv_linux_lock_t *l)
{
    orv_posix_linux_lock *lock = of(l);
    int taken = 0;
    orv_mutex_lock(&lock->guard);
    if (lock->lock_count == 0) {
        __atomic_store_n(&lock->owner, orv_thread_self_id(), __ATOMIC_RELAXED);
        __atomic_store_n(&lock->lock_count, 1u, __ATOMIC_RELAXED);
        taken = 1;
    }
    orv_mutex_unlock(&lock->guard);
    return taken;
}

orv_bool_t orv_linux_lock_held(const orv_linux_lock_t *l)
{
    return __atomic_load_n(&of(l)->owner, __ATOMIC_RELAXED) == orv_thread_self_id();
}
