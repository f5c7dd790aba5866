/*
 * The user-space platform pieces of the common library's start: the cycle
 * counter's rate and the exit check.
 *
 * Invariant: the rate is measured at most once per process (it does not
 * change), and the exit check is registered at most once per process, however
 * often the library is started and stopped.
 */
#include <errno.h>
#include <stdlib.h>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_time.h"

orv_uint64_t orv_timer_cycles_per_sec_64 = 0;
orv_uint32_t orv_timer_cycles_per_sec_32 = 0;
orv_sys_common_clock_speed_proc_t orv_sys_common_clock_speed_proc = orv_generic_get_clock_speed_64;

namespace {

bool orv_sys_common_exit_check_registered = false;

} // namespace

orv_status_t orv_sys_common_init(void)
{
    if (orv_timer_cycles_per_sec_64 == 0) {
        orv_uint64_t rate = orv_sys_cycle_counter_rate();
        orv_status_t status = rate != 0 ? ORV_OK : orv_sys_common_clock_speed_proc(&rate);
        if (status != ORV_OK)
            return status;
        orv_timer_cycles_per_sec_64 = rate;
        orv_timer_cycles_per_sec_32 = (orv_uint32_t)rate;
    }
    if (!orv_sys_common_exit_check_registered) {
        if (atexit(orv_common_exit_check) != 0)
            return errno == ENOMEM ? ORV_E_NOMEM : ORV_E_SYSTEM;
        orv_sys_common_exit_check_registered = true;
    }
    return ORV_OK;
}

void orv_sys_common_shutdown(void) {}
