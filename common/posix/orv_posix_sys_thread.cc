/*
 * POSIX threads under the platform thread primitives: the mutexes, spin
 * locks (plain mutexes here), conditions, once blocks, self id and yield
 * that the shared lock wrappers call.
 */
#include "common/posix/orv_posix_sys_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"

void orv_posix_lock_op_failed(const char *op, const char *file, int line, int ret)
{
    char text[64];
    snprintf(text, sizeof(text), "%s (v7) failed", op);
    fprintf(stderr, "%s:%d %s (_ret %d)\n", file, line, text, ret);
    fflush(stderr);
    orv_sys_panic(file, line, text);
}

/* Names serve only a platform that checks lock order. */
orv_status_t _orv_sys_mutex_init(orv_sys_mutex_t *mutex, const char *)
{
    return pthread_mutex_init(orv_posix_mutex(mutex), nullptr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t _orv_sys_mutex_init_flag(orv_sys_mutex_t *mutex, const char *, int flag)
{
    return orv_pthread_v7_mutex_init(orv_posix_mutex(mutex), flag);
}

void orv_sys_mutex_name_static(orv_sys_mutex_t *, const char *) {}

orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex)
{
    return orv_pthread_v7_mutex_destroy(orv_posix_mutex(mutex));
}

void _orv_sys_mutex_lock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    int ret = pthread_mutex_lock(orv_posix_mutex(mutex));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_mutex_lock", file, line, ret);
}

void _orv_sys_mutex_unlock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    int ret = pthread_mutex_unlock(orv_posix_mutex(mutex));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_mutex_unlock", file, line, ret);
}

/* A refusal other than EBUSY gives 0 too: the lock that follows reports
 * it as a failed lock. */
static int orv_posix_trylock(pthread_mutex_t *mutex, const char *, int)
{
    return pthread_mutex_trylock(mutex) == 0;
}

int _orv_sys_mutex_trylock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    return orv_posix_trylock(orv_posix_mutex(mutex), file, line);
}

int _orv_sys_spinlock_trylock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    return orv_posix_trylock(orv_posix_spin(spin), file, line);
}

int _orv_sys_spinlock_lock_first(orv_sys_spinlock_t *spin, const char *file, int line)
{
    return orv_posix_trylock(orv_posix_spin(spin), file, line);
}

orv_status_t _orv_sys_spinlock_init(orv_sys_spinlock_t *spin, const char *)
{
    return orv_pthread_v7_mutex_init(orv_posix_spin(spin), 0);
}

orv_status_t orv_sys_spinlock_destroy(orv_sys_spinlock_t *spin)
{
    return orv_pthread_v7_mutex_destroy(orv_posix_spin(spin));
}

void _orv_sys_spinlock_lock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    int ret = pthread_mutex_lock(orv_posix_spin(spin));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_mutex_lock", file, line, ret);
}

void _orv_sys_spinlock_unlock(orv_sys_spinlock_t *spin, const char *file, int line)
{
    int ret = pthread_mutex_unlock(orv_posix_spin(spin));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_mutex_unlock", file, line, ret);
}

orv_status_t _orv_sys_cond_init(orv_sys_cond_t *cond, const char *)
{
    return orv_pthread_v7_cond_init(orv_posix_cond(cond));
}

orv_status_t orv_sys_cond_destroy(orv_sys_cond_t *cond) { return orv_pthread_v7_cond_destroy(orv_posix_cond(cond)); }

void _orv_sys_cond_wait(orv_sys_cond_t *cond, orv_sys_mutex_t *mutex, const char *file, int line)
{
    int ret = pthread_cond_wait(orv_posix_cond(cond), orv_posix_mutex(mutex));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_cond_wait", file, line, ret);
}

void _orv_sys_cond_signal(orv_sys_cond_t *cond, const char *file, int line)
{
    int ret = pthread_cond_signal(orv_posix_cond(cond));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_cond_signal", file, line, ret);
}

void _orv_sys_cond_broadcast(orv_sys_cond_t *cond, const char *file, int line)
{
    int ret = pthread_cond_broadcast(orv_posix_cond(cond));
    if (__builtin_expect(ret != 0, 0))
        orv_posix_lock_op_failed("pthread_cond_broadcast", file, line, ret);
}

orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void))
{
    return pthread_once(orv_posix_once(once), proc) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_thread_id_t orv_sys_thread_self_id(void)
{
    return (orv_thread_id_t)pthread_self();
}

void _orv_sys_thread_yield(const char *file, int line)
{
    int ret = sched_yield();
    if (ret != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sys_thread_yield: got _ret=%d errno=%d at %s:%d\n", ret, errno,
                file, line);
}

void orv_sys_thread_yield(void) { _orv_sys_thread_yield(ORV_FILE_LINE); }

void __orv_sys_thread_yield_drop_prio(void) { _orv_sys_thread_yield(ORV_FILE_LINE); }
