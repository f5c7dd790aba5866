/*
 * Per-task data keys over the host's task ids. The table's guard is a
 * short spin, never a host lock: a thread-data look-up is no scheduling
 * point (tasks of the simulation switch only at host calls, so the guard
 * is never contended there; on real threads it is held for a map look-up).
 *
 * Keys are never reused; a deleted key refuses later sets (78) and reads
 * nothing, as a deleted POSIX key does.
 */
#include <unordered_map>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_sys_thread.h"
#include "sim/platform/orv_sim_platform.h"
#include "sim/platform/orv_sim_thread_data.h"

namespace {

std::atomic_flag orv_sim_td_guard = ATOMIC_FLAG_INIT;
std::unordered_map<std::uint64_t, std::vector<void *>> *orv_sim_td_values;
std::vector<std::uint8_t> *orv_sim_td_live; /* by key */
/* The last task looked up and its values (the map's nodes stay where
 * they are until erased): most look-ups are one task's in a row. */
std::uint64_t orv_sim_td_last_task;
std::vector<void *> *orv_sim_td_last_values;

struct orv_sim_td_hold {
    orv_sim_td_hold()
    {
        while (orv_sim_td_guard.test_and_set(std::memory_order_acquire))
            orv_sys_cpu_relax();
        if (orv_sim_td_values == nullptr) {
            orv_sim_td_values = new std::unordered_map<std::uint64_t, std::vector<void *>>;
            orv_sim_td_live = new std::vector<std::uint8_t>;
        }
    }
    ~orv_sim_td_hold() { orv_sim_td_guard.clear(std::memory_order_release); }
};

bool orv_sim_td_key_live(orv_thread_data_key_t key) { return key < orv_sim_td_live->size() && (*orv_sim_td_live)[key]; }

/* The task's values, null when it has none. */
std::vector<void *> *orv_sim_td_values_of(std::uint64_t self)
{
    if (orv_sim_td_last_values != nullptr && orv_sim_td_last_task == self)
        return orv_sim_td_last_values;
    auto it = orv_sim_td_values->find(self);
    if (it == orv_sim_td_values->end())
        return nullptr;
    orv_sim_td_last_task = self;
    orv_sim_td_last_values = &it->second;
    return orv_sim_td_last_values;
}

} // namespace

orv_status_t orv_sys_thread_data_key_create(orv_thread_data_key_t *key_p)
{
    orv_sim_td_hold hold;
    *key_p = (orv_thread_data_key_t)orv_sim_td_live->size();
    orv_sim_td_live->push_back(1);
    return ORV_OK;
}

orv_status_t orv_sys_thread_data_set(orv_thread_data_key_t key, void *data)
{
    std::uint64_t self = orv_sim_h()->task_self();
    orv_sim_td_hold hold;
    if (!orv_sim_td_key_live(key))
        return ORV_E_THREAD_DATA_KEY;
    std::vector<void *> *found = orv_sim_td_values_of(self);
    std::vector<void *> &values = found != nullptr ? *found : (*orv_sim_td_values)[self];
    if (values.size() <= key)
        values.resize(key + 1, nullptr);
    values[key] = data;
    return ORV_OK;
}

orv_status_t orv_sys_thread_data_get(orv_thread_data_key_t key, void **data_p)
{
    std::uint64_t self = orv_sim_h()->task_self();
    orv_sim_td_hold hold;
    *data_p = nullptr;
    if (orv_sim_td_key_live(key)) {
        const std::vector<void *> *values = orv_sim_td_values_of(self);
        if (values != nullptr && key < values->size())
            *data_p = (*values)[key];
    }
    return *data_p == nullptr ? ORV_E_NOT_FOUND : ORV_OK;
}

void orv_sys_thread_data_key_delete(orv_thread_data_key_t key)
{
    bool ok;
    {
        orv_sim_td_hold hold;
        ok = orv_sim_td_key_live(key);
        if (ok) {
            (*orv_sim_td_live)[key] = 0;
            for (auto &entry : *orv_sim_td_values)
                if (key < entry.second.size())
                    entry.second[key] = nullptr;
        }
    }
    if (!ok)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv: could not destroy thread-specific data key (~p): ~E\n",
                (void *)(uintptr_t)key, ORV_E_THREAD_DATA_KEY);
}

void orv_sim_thread_data_forget(std::uint64_t task_id)
{
    orv_sim_td_hold hold;
    if (orv_sim_td_values != nullptr) {
        orv_sim_td_values->erase(task_id);
        orv_sim_td_last_values = nullptr;
    }
}
