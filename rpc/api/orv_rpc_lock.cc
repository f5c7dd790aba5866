/*
 * The global RPC lock and its holder tracking. Creation is counted so that
 * the layers that need it (the RPC start, the reply cache) can each hold it.
 */
#include "rpc/api/orv_rpc_lock.h"

#include <mutex>

#include "common/orv_assert.h"

orv_rpc_lock_t orv_rpc_mutex;
const char *orv_rpc_mutex_file_current;
int orv_rpc_mutex_line_current;
const char *orv_rpc_mutex_file_prev;
int orv_rpc_mutex_line_prev;

namespace {
std::mutex lock_life;
unsigned lock_users;
}  // namespace

void _orv_rpc_lock(const char *file, int line)
{
    _orv_mutex_lock(&orv_rpc_mutex, file, line);
    orv_rpc_mutex_file_current = file;
    orv_rpc_mutex_line_current = line;
}

void _orv_rpc_unlock(const char *file, int line)
{
    orv_rpc_mutex_file_prev = orv_rpc_mutex_file_current;
    orv_rpc_mutex_line_prev = orv_rpc_mutex_line_current;
    orv_rpc_mutex_file_current = nullptr;
    orv_rpc_mutex_line_current = 0;
    _orv_mutex_unlock(&orv_rpc_mutex, file, line);
}

orv_status_t orv_rpc_lock_init(void)
{
    std::lock_guard<std::mutex> g(lock_life);
    if (lock_users == 0) {
        orv_rpc_mutex_file_current = orv_rpc_mutex_file_prev = nullptr;
        orv_rpc_mutex_line_current = orv_rpc_mutex_line_prev = 0;
        orv_status_t rc = orv_mutex_init(&orv_rpc_mutex);
        if (rc != ORV_OK)
            return rc;
    }
    lock_users++;
    return ORV_OK;
}

void orv_rpc_lock_shutdown(void)
{
    std::lock_guard<std::mutex> g(lock_life);
    ORV_ASSERT(lock_users > 0);
    if (--lock_users == 0)
        orv_mutex_destroy(&orv_rpc_mutex);
}
