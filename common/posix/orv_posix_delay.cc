/*
 * Delays in user space. The end time is taken on CLOCK_MONOTONIC and the
 * sleep is an absolute clock_nanosleep on that clock: a delay ends only
 * once the monotonic clock has reached its end, whatever happens to the
 * wall clock meanwhile.
 */
#include "common/orv_delay.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_sys_thread.h"

void orv_sys_ts_delay(const orv_timespec_t *orv_ts, orv_bool_t interruptible)
{
    ORV_ASSERT((orv_ts)->ts_nsec < 1000000000);
    struct timespec ts_end;
    clock_gettime(CLOCK_MONOTONIC, &ts_end);
    ts_end.tv_sec += orv_ts->ts_sec;
    ts_end.tv_nsec += orv_ts->ts_nsec;
    if (ts_end.tv_nsec >= 1000000000) {
        ts_end.tv_nsec -= 1000000000;
        ts_end.tv_sec++;
    }
    ORV_ASSERT((&ts_end)->tv_nsec < 1000000000);

    for (;;) {
        /* clock_nanosleep returns the error number instead of setting errno. */
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts_end, nullptr);
        if (rc == 0)
            return;
        if (rc == EINTR) {
            if (interruptible)
                return;
        } else {
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sys_ts_delay: rc=%d, errno=%d from nanosleep() at ~S", -1,
                    rc, 1u);
        }
        orv_sys_thread_yield();
    }
}
