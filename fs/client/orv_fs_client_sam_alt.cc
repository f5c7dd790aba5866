/* The glue's wait records: their freelist procedures and the wait. */
#include "fs/client/orv_fs_client_sam_alt.h"

#include "common/orv_freelist.h"
#include "common/orv_sys_thread.h"

// Lets a thread sleep until an operation finishing on another thread hands it a status. The
// freelist procedures set up and tear down a record's mutex and condition; signal and wait form
// the handshake, in which done and status pass under the mutex and released passes after it.
orv_freelist_t *orv_fs_client_sam_alt_freelist;

orv_status_t orv_fs_client_sam_alt_freelist_init_proc(void *item, void *)
{
    auto *alt = static_cast<orv_fs_client_sam_alt_t *>(item);
    orv_status_t rc = orv_mutex_init(&alt->mutex);
    if (rc != ORV_OK)
        return rc;
    // The mutex is undone here, so a failed init leaves nothing behind.
    if ((rc = orv_cond_init(&alt->cond)) != ORV_OK)
        orv_mutex_destroy(&alt->mutex);
    return rc;
}

void orv_fs_client_sam_alt_freelist_clean_proc(void *item, void *)
{
    auto *alt = static_cast<orv_fs_client_sam_alt_t *>(item);
    orv_cond_destroy(&alt->cond);
    orv_mutex_destroy(&alt->mutex);
}

void orv_fs_client_sam_alt_dispatched(orv_fs_client_sam_alt_t *alt)
{
    if (alt->async)
        orv_freelist_put(orv_fs_client_sam_alt_freelist, alt);
}

void orv_fs_client_sam_alt_signal(orv_fs_client_sam_alt_t *alt, orv_status_t status)
{
    orv_mutex_lock(&alt->mutex);
    alt->done = 1;
    alt->status = status;
    orv_cond_signal(&alt->cond);
    // Cleared before the unlock, so a waiter that sees done cannot mistake a reused record's old 1
    // for this closure's.
    alt->released = 0;
    orv_mutex_unlock(&alt->mutex);
    __atomic_store_n(&alt->released, 1, __ATOMIC_RELEASE); /* the last touch */
}

orv_status_t orv_fs_client_sam_alt_wait(orv_fs_client_sam_alt_t *alt)
{
    orv_mutex_lock(&alt->mutex);
    // The loop covers spurious wakeups and a signal sent before the wait began.
    while (alt->done == 0)
        orv_cond_wait(&alt->cond, &alt->mutex);
    orv_status_t status = alt->status;
    orv_mutex_unlock(&alt->mutex);
    /* The closure's unlock is a few instructions from its end. */
    while (__atomic_load_n(&alt->released, __ATOMIC_ACQUIRE) == 0)
        orv_sys_thread_yield();
    return status;
}
