/* POSIX threads under the platform thread primitives. */
#include "common/orv_sys_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"

orv_status_t orv_sys_mutex_init(orv_sys_mutex_t *mutex)
{
    return pthread_mutex_init(&mutex->sys_mutex, nullptr) == 0 ? ORV_OK : ORV_E_SYSTEM;
}

orv_status_t orv_sys_mutex_destroy(orv_sys_mutex_t *mutex)
{
    return orv_pthread_v7_mutex_destroy(&mutex->sys_mutex);
}

void _orv_sys_mutex_lock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    int ret = pthread_mutex_lock(&mutex->sys_mutex);
    if (ret != 0) {
        fprintf(stderr, "%s:%d pthread_mutex_lock (v7) failed (_ret %d)\n", file, line, ret);
        fflush(stderr);
        orv_sys_panic(file, line, "pthread_mutex_lock (v7) failed");
    }
}

void _orv_sys_mutex_unlock(orv_sys_mutex_t *mutex, const char *file, int line)
{
    int ret = pthread_mutex_unlock(&mutex->sys_mutex);
    if (ret != 0) {
        fprintf(stderr, "%s:%d pthread_mutex_unlock (v7) failed (_ret %d)\n", file, line, ret);
        fflush(stderr);
        orv_sys_panic(file, line, "pthread_mutex_unlock (v7) failed");
    }
}

orv_status_t orv_sys_once(orv_sys_once_t *once, void (*proc)(void))
{
    return pthread_once(once, proc) == 0 ? ORV_OK : ORV_E_SYSTEM;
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
