/* VFS admission (see orv_kernel_fs_client_admit.h). */
#include "fs/client/linux/orv_kernel_fs_client_admit.h"

#include "common/orv_assert.h"
#include "common/orv_opstat.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_stats.h"

// Admission first checks the forced-unmount stamp of the inode's mountpoint, then polls while
// memory is short and enough operations run, and last raises this count, which
// complete_vfs_operation lowers. The test of the count and its increment are separate steps
// without a lock, so callers can pass together and the count may exceed three. With enough free
// memory the count holds nobody back.
atomic_t concurrent_vfs;
void (*orv_kernel_fs_client_admit_clock)(orv_timespec_t *now) = orv_gettime_mono;

namespace {

constexpr unsigned long LOW_MEMORY_PAGES = 8192;
constexpr int CONCURRENCY_THRESHOLD = 3;
constexpr long SLEEP_STEP_NSEC = 20000000;
/* Refused while at most this many whole seconds have passed. */
constexpr orv_uint32_t FORCE_UMOUNT_WINDOW_SECS = 14;

bool low_memory(void)
{
    struct sysinfo si;
    si_meminfo(&si);
    // Taking high memory out leaves the free low pages; 8192 of them are 32 MB with 4 KB pages.
    return si.freeram - si.freehigh <= LOW_MEMORY_PAGES;
}

/* Whole seconds between two times, whichever is later. */
orv_uint32_t elapsed_secs(const orv_timespec_t &a, const orv_timespec_t &b)
{
    const bool a_later = a.ts_sec > b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec > b.ts_nsec);
    const orv_timespec_t &late = a_later ? a : b, &early = a_later ? b : a;
    orv_uint32_t secs = (orv_uint32_t)(late.ts_sec - early.ts_sec);
    // A borrow from the seconds: from 10 s 900000000 ns to 25 s 100000000 ns is 15 - 1 = 14, which
    // is still inside the window.
    if (late.ts_nsec < early.ts_nsec)
        secs--;
    return secs;
}

/* 6705 inside the window; past it the stamp is cleared. */
orv_status_t check_force_umount(orv_fs_client_llapi_realm_mountpoint_t *mp)
{
    orv_timespec_t *stamp = &mp->force_umount_timestamp;
    const orv_timespec_t ts = *stamp;
    // An all-zero stamp means that no window is open, so the clock is not read.
    if (ts.ts_sec == 0 && ts.ts_nsec == 0)
        return ORV_OK;
    orv_timespec_t now_ts;
    orv_kernel_fs_client_admit_clock(&now_ts);
    ORV_ASSERT(ts.ts_nsec < 1000000000);
    ORV_ASSERT(now_ts.ts_nsec < 1000000000);
    if (elapsed_secs(ts, now_ts) <= FORCE_UMOUNT_WINDOW_SECS)
        return ORV_FS_CLIENT_E_IO;
    *stamp = orv_timespec_t{0, 0};
    return ORV_OK;
}

} // namespace

orv_status_t orv_kernel_fs_client_admit_vfs_operation(struct inode *inode)
{
    auto *node = static_cast<orv_fs_client_cache_orvnode_t *>(inode->i_private);
    bool pressured = low_memory();
    ORV_FS_CLIENT_OPSTAT_INC(op__vfs_admit_enter);
    orv_status_t rc = check_force_umount(node->mountpoint);
    if (rc != ORV_OK)
        return rc;
    bool waited = false;
    orv_timer_cc64_t timer;
    if (pressured && atomic_read(&concurrent_vfs) >= CONCURRENCY_THRESHOLD) {
        waited = true;
        orv_opstat_begin_op(&timer, &orv_fs_client_opstats_syscall.vfs_admit);
        ORV_FS_CLIENT_OPSTAT_INC(op__vfs_admit_low_mem);
        do {
            // The step is converted to jiffies: with HZ 250 it is 20000000 / 4000000 = 5. A signal
            // can end the sleep early, hence the check that follows.
            schedule_timeout_interruptible(SLEEP_STEP_NSEC / (1000000000L / HZ));
            if (orv_interrupted_impsig()) {
                orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
                orv_opstat_end_op(&timer, &orv_fs_client_opstats_syscall.vfs_admit, ORV_FALSE);
                orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
                return ORV_FS_CLIENT_E_INTR;
            }
        } while (low_memory() && atomic_read(&concurrent_vfs) > CONCURRENCY_THRESHOLD - 1);
    }
    ORV_ASSERT(atomic_read(&concurrent_vfs) >= 0);
    atomic_inc(&concurrent_vfs);
    // The timer was started only if this call waited, so it must not be ended otherwise. The lock
    // guards the shared statistics.
    if (waited) {
        orv_spinlock_lock(&orv_fs_client_opstats_syscall_lock);
        orv_opstat_end_op(&timer, &orv_fs_client_opstats_syscall.vfs_admit, ORV_TRUE);
        orv_spinlock_unlock(&orv_fs_client_opstats_syscall_lock);
    }
    return ORV_OK;
}

void orv_kernel_fs_client_complete_vfs_operation(void) { atomic_dec(&concurrent_vfs); }
