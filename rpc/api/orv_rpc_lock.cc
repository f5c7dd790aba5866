/*
 * The global RPC lock and its holder tracking, the same for both builds;
 * the lock underneath is chosen in the header. Creation is counted so that
 * the layers that need it (the RPC start, the reply cache) can each hold it.
 */
#include "rpc/api/orv_rpc_lock.h"

#include "common/orv_assert.h"

orv_rpc_lock_t orv_rpc_mutex;
const char *orv_rpc_mutex_file_current;
int orv_rpc_mutex_line_current;
const char *orv_rpc_mutex_file_prev;
int orv_rpc_mutex_line_prev;

namespace {
orv_sys_mutex_t lock_life = ORV_SYS_MUTEX_INITIALIZER;
unsigned lock_users;
using ops = orv_rpc_lock_ops<orv_rpc_lock_t>;
}  // namespace

void _orv_rpc_lock(const char *file, int line)
{
    ops::lock(&orv_rpc_mutex, file, line);
    orv_rpc_mutex_file_current = file;
    orv_rpc_mutex_line_current = line;
}

void _orv_rpc_unlock(const char *file, int line)
{
    ops::assert_held(&orv_rpc_mutex, file, line);
    orv_rpc_mutex_file_prev = orv_rpc_mutex_file_current;
    orv_rpc_mutex_line_prev = orv_rpc_mutex_line_current;
    orv_rpc_mutex_file_current = nullptr;
    orv_rpc_mutex_line_current = 0;
    ops::unlock(&orv_rpc_mutex, file, line);
}

orv_status_t orv_rpc_lock_init(void)
{
    orv_sys_mutex_lock(&lock_life);
    orv_status_t rc = ORV_OK;
    if (lock_users == 0) {
        orv_rpc_mutex_file_current = orv_rpc_mutex_file_prev = nullptr;
        orv_rpc_mutex_line_current = orv_rpc_mutex_line_prev = 0;
        rc = ops::init(&orv_rpc_mutex);
    }
    if (rc == ORV_OK)
        lock_users++;
    orv_sys_mutex_unlock(&lock_life);
    return rc;
}

void orv_rpc_lock_shutdown(void)
{
    orv_sys_mutex_lock(&lock_life);
    ORV_ASSERT(lock_users > 0);
    if (lock_users > 0 && --lock_users == 0)
        ops::destroy(&orv_rpc_mutex);
    orv_sys_mutex_unlock(&lock_life);
}
