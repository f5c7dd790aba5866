/*
 * The global RPC lock and its holder tracking, the same for both builds;
 * the lock underneath is chosen in the header. Creation is counted so that
 * the layers that need it (the RPC start, the reply cache) can each hold it.
 */
#include "rpc/api/orv_rpc_lock.h"

#include <atomic>
#include <type_traits>

#include "common/orv_assert.h"

/* On cache lines of its own: its takers spin reading it, and the
 * holder's bookkeeping written beside it took the line from all of them
 * at every take and release. */
alignas(64) orv_rpc_lock_t orv_rpc_mutex;
alignas(64) const char *orv_rpc_mutex_file_current;
int orv_rpc_mutex_line_current;
const char *orv_rpc_mutex_file_prev;
int orv_rpc_mutex_line_prev;

namespace {
orv_sys_mutex_t lock_life = ORV_SYS_MUTEX_INITIALIZER;
unsigned lock_users;
using ops = orv_rpc_lock_ops<orv_rpc_lock_t>;
/* The thread in the lock, 0 when none: written only by the holder, so a
 * thread reading its own id here holds the lock. */
std::atomic<orv_thread_id_t> holder{0};
}  // namespace

void _orv_rpc_lock(const char *file, int line)
{
    ops::lock(&orv_rpc_mutex, file, line);
    holder.store(orv_sys_thread_self_id(), std::memory_order_relaxed);
    orv_rpc_mutex_file_current = file;
    orv_rpc_mutex_line_current = line;
}

namespace {
/* Work the holder left for after its unlock; under the lock. */
struct after_unlock_item {
    orv_rpc_after_unlock_fn_t fn;
    void *arg;
    orv_uint64_t value;
};
constexpr orv_uint32_t kMaxAfterUnlock = 4;
after_unlock_item after_unlock[kMaxAfterUnlock];
orv_uint32_t n_after_unlock;
}  // namespace

void orv_rpc_after_unlock(orv_rpc_after_unlock_fn_t fn, void *arg, orv_uint64_t value)
{
    if (!std::is_same_v<orv_rpc_lock_t, orv_mutex_t> || n_after_unlock == kMaxAfterUnlock) {
        fn(arg, value);
        return;
    }
    after_unlock[n_after_unlock++] = {fn, arg, value};
}

void _orv_rpc_unlock(const char *file, int line)
{
    ops::assert_held(&orv_rpc_mutex, file, line);
    after_unlock_item todo[kMaxAfterUnlock];
    const orv_uint32_t n = n_after_unlock;
    for (orv_uint32_t i = 0; i < n; i++)
        todo[i] = after_unlock[i];
    n_after_unlock = 0;
    orv_rpc_mutex_file_prev = orv_rpc_mutex_file_current;
    orv_rpc_mutex_line_prev = orv_rpc_mutex_line_current;
    orv_rpc_mutex_file_current = nullptr;
    orv_rpc_mutex_line_current = 0;
    if constexpr (std::is_same_v<orv_rpc_lock_t, orv_mutex_t>)
        holder.store(0, std::memory_order_relaxed);
    ops::unlock(&orv_rpc_mutex, file, line);
    for (orv_uint32_t i = 0; i < n; i++)
        todo[i].fn(todo[i].arg, todo[i].value);
}

namespace {
/* The kernel's lock is taken again by its holder: it counts itself. */
[[maybe_unused]] orv_bool_t held_by_caller(orv_linux_lock_t *l) { return orv_linux_lock_held(l); }
orv_bool_t held_by_caller(orv_mutex_t *)
{
    return holder.load(std::memory_order_relaxed) == orv_sys_thread_self_id();
}
}  // namespace

orv_bool_t orv_rpc_lock_held_by_caller(void) { return held_by_caller(&orv_rpc_mutex); }

void _orv_rpc_lock_assert_not_held(const char *file, int line)
{
    if (orv_rpc_lock_held_by_caller())
        orv_assert_failed("!orv_rpc_lock_held_by_caller()", nullptr, file, line);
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
