/*
 * The timeout engine's dispatch thread in the kernel ("korvfs_dispatch"):
 * it runs the due timeouts, then sleeps on a wait queue for a second, or
 * less when a fine-grained timeout is due within the current second. A
 * kick wakes it early; a kick that lands while it is running timeouts is
 * kept in the kick flag, so it loops again instead of sleeping. The thread
 * is on the wait queue before it looks at the flag, so a kick between that
 * look and the sleep still wakes it (an add due in 10 ms is not held up for
 * the rest of a second, a shutdown is not delayed).
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_timeout_internal.h"

wait_queue_head_t orv_linux_kernel_timeout_wq;
std::atomic<orv_uint32_t> orv_linux_kernel_timeout_kicked;

orv_status_t orv_sys_timeout_kick_init(orv_shutdown_list_t *)
{
    init_waitqueue_head(&orv_linux_kernel_timeout_wq);
    orv_linux_kernel_timeout_kicked = 0;
    return ORV_OK;
}

void orv_sys_timeout_proc_kick(void)
{
    orv_linux_kernel_timeout_kicked = ~(orv_uint32_t)0;
    wake_up_interruptible(&orv_linux_kernel_timeout_wq);
}

static bool orv_sys_timeout_want_shutdown(void)
{
    orv_mutex_lock(&orv_timeout_threadgroup.lock);
    bool want = orv_timeout_threadgroup.want_shutdown != 0;
    orv_mutex_unlock(&orv_timeout_threadgroup.lock);
    return want;
}

/* No bound promised here: a new earliest timeout armed into an empty heap
 * always kicks the module's thread. */
const orv_uint32_t orv_sys_timeout_max_sleep_ms = 0;

long orv_linux_kernel_timeout_sleep_jiffies(const orv_timeout_t *first, const orv_timespec_t *now)
{
    long sleep_ms = 1000;
    if (first != nullptr) {
        orv_timespec_t ts = first->fire_time;
        orv_timespec_t cur_time = *now;
        ORV_ASSERT((&ts)->ts_nsec < 1000000000);
        ORV_ASSERT((&cur_time)->ts_nsec < 1000000000);
        if (ts.ts_sec < cur_time.ts_sec || (ts.ts_sec == cur_time.ts_sec && ts.ts_nsec <= cur_time.ts_nsec))
            return 0; /* already due: look again at once */
        orv_int64_t sec = (orv_int64_t)ts.ts_sec - (orv_int64_t)cur_time.ts_sec;
        orv_int64_t nsec = (orv_int64_t)ts.ts_nsec - (orv_int64_t)cur_time.ts_nsec;
        if (nsec < 0) {
            sec--;
            nsec += 1000000000;
        }
        if (sec == 0)
            sleep_ms = (long)((nsec + 999999) / 1000000);
    }
    return sleep_ms * HZ / 1000;
}

void orv_sys_timeout_proc(void *)
{
    orv_thread_group_running(&orv_timeout_threadgroup);
    while (!orv_sys_timeout_want_shutdown()) {
        orv_timespec_t now;
        orv_timeout_gettime(&now);
        orv_mutex_lock(&orv_sys_timeout_mutex);
        orv_timeout_run_no_gettime(&now);
        long sleep = orv_linux_kernel_timeout_sleep_jiffies(orv_timeout_fg_list_first_cached, &now);
        DEFINE_WAIT(wait);
        prepare_to_wait(&orv_linux_kernel_timeout_wq, &wait, TASK_INTERRUPTIBLE);
        if (orv_linux_kernel_timeout_kicked.load() != 0 || sleep == 0) {
            finish_wait(&orv_linux_kernel_timeout_wq, &wait);
            orv_linux_kernel_timeout_kicked = 0;
            orv_mutex_unlock(&orv_sys_timeout_mutex);
            continue;
        }
        orv_mutex_unlock(&orv_sys_timeout_mutex);
        schedule_timeout(sleep);
        finish_wait(&orv_linux_kernel_timeout_wq, &wait);
    }
    orv_thread_group_done(&orv_timeout_threadgroup);
}
