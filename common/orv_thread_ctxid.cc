/*
 * Context ids. The counter is one atomic; the per-thread key exists while
 * the module's use count is above 0 and is only read by threads of a
 * started module.
 */
#include "common/orv_thread_ctxid.h"

#include <atomic>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "common/orv_thread.h"

// Hands out ids from a shared counter and keeps each thread's current id directly in the pointer
// value of its per-thread slot, so nothing is allocated or freed. Init and shutdown count users
// under the module lock; the first creates the key and the last deletes it. Set and get take no
// module lock: they test the initted flag, and its release store pairs with their acquire load to
// make the key visible.
std::atomic<orv_thread_ctxid_t> orv_thread_ctxid_internal_counter{1};
static orv_thread_data_key_t orv_thread_ctxid_key;
static std::atomic<orv_bool_t> orv_thread_ctxid_initted{ORV_FALSE};
// Guarded by the module lock, as is the creation and deletion of the key.
static orv_uint32_t orv_thread_ctxid_refcount;
// Statically initialised, because init itself needs it before anything could have created it.
static orv_mutex_t orv_thread_ctxid_module_lock = ORV_MUTEX_INITIALIZER;

orv_thread_ctxid_t orv_thread_ctxid_new(void)
{
    orv_thread_ctxid_t id;
    // Relaxed order is enough, since only the uniqueness of the increment matters. When the low 60
    // bits wrap to 0, that value is skipped, because 0 means no context.
    do
        id = orv_thread_ctxid_internal_counter.fetch_add(1, std::memory_order_relaxed);
    while ((id & ORV_THREAD_CTXID_ID_MASK) == 0);
    return id & ORV_THREAD_CTXID_ID_MASK;
}

void orv_thread_ctxid_set(orv_thread_ctxid_t id)
{
    orv_status_t st = orv_thread_ctxid_initted.load(std::memory_order_acquire)
                          ? orv_thread_data_set(orv_thread_ctxid_key, (void *)(uintptr_t)id)
                          : ORV_E_NOT_INITTED;
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_thread_ctxid_set: cannot set thread ctxid: ~E ~S\n", st, nullptr);
}

void orv_thread_ctxid_get(orv_thread_ctxid_t *id)
{
    *id = 0;
    // The id is already 0 here, so a stopped module and a failed read both look like a thread
    // without context.
    if (!orv_thread_ctxid_initted.load(std::memory_order_acquire))
        return;
    void *data;
    orv_status_t st = orv_thread_data_get(orv_thread_ctxid_key, &data);
    if (st == ORV_OK)
        *id = (orv_thread_ctxid_t)(uintptr_t)data;
    else if (st != ORV_E_NOT_FOUND)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_thread_ctxid_get: cannot get thread ctxid: ~E ~S\n", st, nullptr);
}

void orv_thread_ctxid_lower_priority(void)
{
    orv_thread_ctxid_t id;
    orv_thread_ctxid_get(&id);
    // Without an id nothing is stored, so bit 62 never stands alone. An id of 5 becomes
    // 0x4000000000000005; a second call changes nothing.
    if ((id & ~ORV_THREAD_CTXID_LOW_PRIORITY) != 0)
        orv_thread_ctxid_set(id | ORV_THREAD_CTXID_LOW_PRIORITY);
}

orv_bool_t orv_thread_ctxid_is_high_priority(void)
{
    orv_thread_ctxid_t id;
    orv_thread_ctxid_get(&id);
    // A thread without context reads 0 and so counts as high priority.
    return (id & ORV_THREAD_CTXID_LOW_PRIORITY) == 0;
}

orv_status_t orv_thread_ctxid_init(void)
{
    orv_status_t st = ORV_OK;
    orv_mutex_lock(&orv_thread_ctxid_module_lock);
    if (orv_thread_ctxid_refcount == 0) {
        st = orv_thread_data_key_create(&orv_thread_ctxid_key);
        if (st != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "orv_thread_ctxid_init: orv_thread_data_key_create returned ~E\n", st);
        else
            orv_thread_ctxid_initted.store(ORV_TRUE, std::memory_order_release);
    }
    // A failed first start leaves the count at 0: the next init tries again, and the failed one
    // needs no shutdown.
    if (st == ORV_OK)
        orv_thread_ctxid_refcount++;
    orv_mutex_unlock(&orv_thread_ctxid_module_lock);
    return st;
}

void orv_thread_ctxid_shutdown(void)
{
    orv_mutex_lock(&orv_thread_ctxid_module_lock);
    // A surplus shutdown is ignored instead of wrapping the unsigned count.
    if (orv_thread_ctxid_refcount > 0 && --orv_thread_ctxid_refcount == 0) {
        // Cleared before the key is deleted, so later calls are turned away by the flag.
        orv_thread_ctxid_initted.store(ORV_FALSE, std::memory_order_release);
        orv_thread_data_key_delete(orv_thread_ctxid_key);
        orv_thread_ctxid_internal_counter.store(1, std::memory_order_relaxed);
    }
    orv_mutex_unlock(&orv_thread_ctxid_module_lock);
}

orv_bool_t orv_thread_ctxid_check_initted(void)
{
    return orv_thread_ctxid_initted.load(std::memory_order_acquire);
}
