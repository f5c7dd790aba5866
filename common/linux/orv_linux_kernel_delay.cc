/*
 * Delays in the kernel: whole milliseconds sleep (msleep, or
 * msleep_interruptible, which a signal cuts short), a span below one
 * millisecond spins (udelay). Neither depends on the wall clock.
 */
#include "common/linux/orv_linux_kernel.h"
#include "common/orv_assert.h"
#include "common/orv_delay.h"

void orv_sys_ts_delay(const orv_timespec_t *orv_ts, orv_bool_t interruptible)
{
    ORV_ASSERT((orv_ts)->ts_nsec < 1000000000);
    orv_uint64_t usecs = (orv_uint64_t)orv_ts->ts_sec * 1000000u + (orv_ts->ts_nsec + 999u) / 1000u;
    if (usecs < 1000) {
        if (usecs != 0)
            udelay((unsigned long)usecs);
        return;
    }
    orv_uint64_t msecs = (usecs + 999u) / 1000u;
    while (msecs != 0) {
        unsigned int step = msecs > 0x7FFFFFFFu ? 0x7FFFFFFFu : (unsigned int)msecs;
        msecs -= step;
        if (!interruptible) {
            msleep(step);
        } else if (msleep_interruptible(step) != 0) {
            return;
        }
    }
}
