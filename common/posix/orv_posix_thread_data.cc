/*
 * Per-thread data over POSIX keys (the user build; the kernel keeps its
 * own in common/linux/orv_thread_data.cc).
 */
#include <errno.h>
#include <stdint.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/posix/orv_posix_sys_thread.h"

// Maps the pthread key calls onto status codes. Keys are made without a destructor, so a thread's
// exit does not free the data it stored. Running out of keys (EAGAIN) comes back as ORV_E_SYSTEM.
orv_status_t orv_sys_thread_data_key_create(orv_thread_data_key_t *key_p)
{
    switch (pthread_key_create(key_p, nullptr)) {
    case 0:
        return ORV_OK;
    case ENOMEM:
        return ORV_E_NOMEM;
    default:
        return ORV_E_SYSTEM;
    }
}

// Shared by set and delete, where EINVAL means a bad key.
static orv_status_t orv_posix_key_status(int ret)
{
    switch (ret) {
    case 0:
        return ORV_OK;
    case ENOMEM:
        return ORV_E_NOMEM;
    case EINVAL:
        return ORV_E_THREAD_DATA_KEY;
    default:
        return ORV_E_SYSTEM;
    }
}

orv_status_t orv_sys_thread_data_set(orv_thread_data_key_t key, void *data)
{
    return orv_posix_key_status(pthread_setspecific(key, data));
}

orv_status_t orv_sys_thread_data_get(orv_thread_data_key_t key, void **data_p)
{
    *data_p = pthread_getspecific(key);
    // A stored null looks the same as a value never set: both give ORV_E_NOT_FOUND.
    return *data_p == nullptr ? ORV_E_NOT_FOUND : ORV_OK;
}

void orv_sys_thread_data_key_delete(orv_thread_data_key_t key)
{
    // Values still stored under the key are not freed; that stays with their owners.
    orv_status_t status = orv_posix_key_status(pthread_key_delete(key));
    if (status != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv: could not destroy thread-specific data key (~p): ~E\n",
                (void *)(uintptr_t)key, status);
}

