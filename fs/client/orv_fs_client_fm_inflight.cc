/* The counters of file-manager calls that engines issue themselves, by
 * class, and their sum, which the file-manager layer waits to see at 0 when
 * it stops. */
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_llapi.h"

// One mutex guards a counter per class and their sum, so the two agree whenever it is free. Begin
// raises both, end lowers both and wakes the waiters when the sum reaches 0, and wait_idle sleeps
// until then. Each begin needs one end with the same class.
static orv_mutex_t orv_fs_client_fm_inflight_lock = ORV_MUTEX_INITIALIZER;
static orv_cond_t orv_fs_client_fm_inflight_cond = ORV_COND_INITIALIZER;
static orv_uint32_t inflight[ORV_FS_CLIENT_FM_INFLIGHT_CLASSES]; /* under the lock */
static orv_uint32_t inflight_sum;                                /* under the lock */

void orv_fs_client_fm_inflight_begin(orv_uint32_t fm_class)
{
    orv_mutex_lock(&orv_fs_client_fm_inflight_lock);
    // The modulo keeps the index inside the array: with C classes, class C is counted in slot 0.
    inflight[fm_class % ORV_FS_CLIENT_FM_INFLIGHT_CLASSES]++;
    inflight_sum++;
    orv_mutex_unlock(&orv_fs_client_fm_inflight_lock);
}

void orv_fs_client_fm_inflight_end(orv_uint32_t fm_class)
{
    orv_mutex_lock(&orv_fs_client_fm_inflight_lock);
    inflight[fm_class % ORV_FS_CLIENT_FM_INFLIGHT_CLASSES]--;
    if (--inflight_sum == 0)
        orv_cond_broadcast(&orv_fs_client_fm_inflight_cond);
    orv_mutex_unlock(&orv_fs_client_fm_inflight_lock);
}

orv_uint32_t orv_fs_client_fm_inflight_sum(void)
{
    orv_mutex_lock(&orv_fs_client_fm_inflight_lock);
    orv_uint32_t n = inflight_sum;
    orv_mutex_unlock(&orv_fs_client_fm_inflight_lock);
    return n;
}

orv_uint32_t orv_fs_client_fm_inflight_count(orv_uint32_t fm_class)
{
    orv_mutex_lock(&orv_fs_client_fm_inflight_lock);
    orv_uint32_t n = inflight[fm_class % ORV_FS_CLIENT_FM_INFLIGHT_CLASSES];
    orv_mutex_unlock(&orv_fs_client_fm_inflight_lock);
    return n;
}

void orv_fs_client_fm_inflight_wait_idle(void)
{
    orv_mutex_lock(&orv_fs_client_fm_inflight_lock);
    // The sum is tested again after each wake-up, since a new begin may have raised it before this
    // thread got the lock back.
    while (inflight_sum != 0)
        orv_cond_wait(&orv_fs_client_fm_inflight_cond, &orv_fs_client_fm_inflight_lock);
    orv_mutex_unlock(&orv_fs_client_fm_inflight_lock);
}
