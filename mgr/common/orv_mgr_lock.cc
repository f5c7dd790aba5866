/*
 * The manager runtime's locks (see the header). The type locks live in
 * the type tables of the unit hash; the helper mutex makes a signal and a
 * waiter that has just given up its type lock meet, so no wake-up is lost.
 */
#include "mgr/common/orv_mgr_lock.h"

#include "common/orv_assert.h"
#include "mgr/common/orv_mgr_unit_hash.h"

orv_mutex_t orv_mgr_ops_mutex;
orv_mutex_t orv_mgr_hash_lock_cond_helper_mutex;
const char *orv_mgr_ops_lock_holder_file;
int orv_mgr_ops_lock_holder_line;
const char *orv_mgr_ops_lock_prev_holder_file;
int orv_mgr_ops_lock_prev_holder_line;
void (*orv_mgr_type_lock_observer)(orv_mgr_type_t type);

void orv_mgr_type_lock(const char *file, int line, orv_mgr_type_t mgr_type)
{
    ORV_ASSERT(((mgr_type) <= ((orv_mgr_type_t)31U)));
    if (orv_mgr_type_lock_observer)
        orv_mgr_type_lock_observer(mgr_type);
    _orv_spinlock_lock(&orv_mgr_unit_hash_tables[mgr_type]->spinlock, file, line);
}

void orv_mgr_type_unlock(const char *file, int line, orv_mgr_type_t mgr_type)
{
    ORV_ASSERT(((mgr_type) <= ((orv_mgr_type_t)31U)));
    _orv_spinlock_unlock(&orv_mgr_unit_hash_tables[mgr_type]->spinlock, file, line);
}

void orv_mgr_type_lock2(orv_mgr_type_t mgr_type_1, orv_mgr_type_t mgr_type_2)
{
    ORV_ASSERT(((mgr_type_1) <= ((orv_mgr_type_t)31U)));
    ORV_ASSERT(((mgr_type_2) <= ((orv_mgr_type_t)31U)));
    orv_mgr_type_t lo = mgr_type_1 < mgr_type_2 ? mgr_type_1 : mgr_type_2;
    orv_mgr_type_t hi = mgr_type_1 < mgr_type_2 ? mgr_type_2 : mgr_type_1;
    orv_mgr_type_lock(ORV_FILE_LINE, lo);
    if (hi != lo)
        orv_mgr_type_lock(ORV_FILE_LINE, hi);
}

void orv_mgr_type_unlock2(orv_mgr_type_t mgr_type_1, orv_mgr_type_t mgr_type_2)
{
    ORV_ASSERT(((mgr_type_1) <= ((orv_mgr_type_t)31U)));
    ORV_ASSERT(((mgr_type_2) <= ((orv_mgr_type_t)31U)));
    orv_mgr_type_t lo = mgr_type_1 < mgr_type_2 ? mgr_type_1 : mgr_type_2;
    orv_mgr_type_t hi = mgr_type_1 < mgr_type_2 ? mgr_type_2 : mgr_type_1;
    if (hi != lo)
        orv_mgr_type_unlock(ORV_FILE_LINE, hi);
    orv_mgr_type_unlock(ORV_FILE_LINE, lo);
}

void orv_mgr_type_lock_all(void)
{
    for (orv_mgr_type_t t = 1; t <= ORV_MGR_TYPE_MAX; t++)
        orv_mgr_type_lock(ORV_FILE_LINE, t);
}

void orv_mgr_type_unlock_all(void)
{
    for (orv_mgr_type_t t = ORV_MGR_TYPE_MAX; t >= 1; t--)
        orv_mgr_type_unlock(ORV_FILE_LINE, t);
}

void orv_mgr_type_cond_wait(const char *file, int line, orv_mgr_type_t type, orv_cond_t *cond)
{
    _orv_mutex_lock(&orv_mgr_hash_lock_cond_helper_mutex, file, line);
    orv_mgr_type_unlock(file, line, type);
    _orv_cond_wait(cond, &orv_mgr_hash_lock_cond_helper_mutex, file, line);
    _orv_mutex_unlock(&orv_mgr_hash_lock_cond_helper_mutex, file, line);
    orv_mgr_type_lock(file, line, type);
}

void orv_mgr_type_cond_signal(orv_mgr_type_t type, orv_cond_t *cond)
{
    ORV_ASSERT(((type) <= ((orv_mgr_type_t)31U)));
    orv_mutex_lock(&orv_mgr_hash_lock_cond_helper_mutex);
    orv_cond_signal(cond);
    orv_mutex_unlock(&orv_mgr_hash_lock_cond_helper_mutex);
}

void orv_mgr_type_cond_broadcast(orv_mgr_type_t type, orv_cond_t *cond)
{
    ORV_ASSERT(((type) <= ((orv_mgr_type_t)31U)));
    orv_mutex_lock(&orv_mgr_hash_lock_cond_helper_mutex);
    orv_cond_broadcast(cond);
    orv_mutex_unlock(&orv_mgr_hash_lock_cond_helper_mutex);
}

void orv_mgr_ops_lock(const char *file, int line)
{
    _orv_mutex_lock(&orv_mgr_ops_mutex, file, line);
    orv_mgr_ops_lock_holder_file = file;
    orv_mgr_ops_lock_holder_line = line;
}

void orv_mgr_ops_unlock(void)
{
    orv_mgr_ops_lock_prev_holder_file = orv_mgr_ops_lock_holder_file;
    orv_mgr_ops_lock_prev_holder_line = orv_mgr_ops_lock_holder_line;
    orv_mgr_ops_lock_holder_file = nullptr;
    orv_mgr_ops_lock_holder_line = 0;
    orv_mutex_unlock(&orv_mgr_ops_mutex);
}

void orv_mgr_ops_cond_wait(const char *file, int line, orv_cond_t *cond)
{
    const char *saved_file = orv_mgr_ops_lock_holder_file;
    int saved_line = orv_mgr_ops_lock_holder_line;
    orv_mgr_ops_lock_holder_file = nullptr;
    orv_mgr_ops_lock_holder_line = 0;
    _orv_cond_wait(cond, &orv_mgr_ops_mutex, file, line);
    ORV_ASSERT(orv_mgr_ops_lock_holder_file == ((void *)0));
    orv_mgr_ops_lock_holder_file = saved_file;
    orv_mgr_ops_lock_holder_line = saved_line;
}

void orv_mgr_ops_cond_broadcast(orv_cond_t *cond) { orv_cond_broadcast(cond); }
