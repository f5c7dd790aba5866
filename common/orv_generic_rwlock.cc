/*
 * The generic reader/writer lock: one mutex and two conditions of the
 * platform, writers preferred (see orv_thread.h for its invariants).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_thread.h"

namespace {

inline void rw_lock(orv_sys_mutex_t *m) { _orv_sys_mutex_lock(m, ORV_FILE_LINE); }
inline void rw_unlock(orv_sys_mutex_t *m) { _orv_sys_mutex_unlock(m, ORV_FILE_LINE); }
inline void rw_wait(orv_sys_cond_t *c, orv_sys_mutex_t *m) { _orv_sys_cond_wait(c, m, ORV_FILE_LINE); }
inline void rw_signal(orv_sys_cond_t *c) { _orv_sys_cond_signal(c, ORV_FILE_LINE); }
inline void rw_broadcast(orv_sys_cond_t *c) { _orv_sys_cond_broadcast(c, ORV_FILE_LINE); }

} // namespace

/* The mutex carries the reader/writer lock's name: it is the only part a
 * lock-order check sees. */
orv_status_t _orv_generic_rwlock_init(orv_generic_rwlock_t *rwlock, const char *name)
{
    memset(rwlock, 0, sizeof(*rwlock));
    orv_status_t status = _orv_sys_mutex_init(&rwlock->mutex, name);
    if (status != ORV_OK)
        return status;
    status = _orv_sys_cond_init(&rwlock->rcond, name);
    if (status != ORV_OK) {
        orv_sys_mutex_destroy(&rwlock->mutex);
        return status;
    }
    status = _orv_sys_cond_init(&rwlock->wcond, name);
    if (status != ORV_OK) {
        orv_sys_cond_destroy(&rwlock->rcond);
        orv_sys_mutex_destroy(&rwlock->mutex);
        return status;
    }
    return ORV_OK;
}

orv_status_t orv_generic_rwlock_destroy(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    bool busy = rwlock->nreaders != 0 || rwlock->writing != 0 || rwlock->readers_waiting != 0 ||
                rwlock->writers_waiting != 0;
    rw_unlock(&rwlock->mutex);
    if (busy)
        return ORV_E_BUSY;
    orv_status_t s1 = orv_sys_cond_destroy(&rwlock->wcond);
    orv_status_t s2 = orv_sys_cond_destroy(&rwlock->rcond);
    orv_status_t s3 = orv_sys_mutex_destroy(&rwlock->mutex);
    return s1 != ORV_OK ? s1 : s2 != ORV_OK ? s2 : s3;
}

void orv_generic_rwlock_read_lock(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    rwlock->readers_waiting++;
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
    bool wake_writer = --rwlock->nreaders == 0 && rwlock->writers_waiting != 0;
    rw_unlock(&rwlock->mutex);
    if (wake_writer)
        rw_signal(&rwlock->wcond);
}

void orv_generic_rwlock_write_lock(orv_generic_rwlock_t *rwlock)
{
    rw_lock(&rwlock->mutex);
    rwlock->writers_waiting++;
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
    bool wake_readers = !wake_writer && rwlock->readers_waiting != 0;
    rw_unlock(&rwlock->mutex);
    if (wake_writer)
        rw_signal(&rwlock->wcond);
    else if (wake_readers)
        rw_broadcast(&rwlock->rcond);
}

