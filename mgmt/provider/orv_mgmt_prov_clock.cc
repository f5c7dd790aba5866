/* The provider's clock seam. */
#include "mgmt/provider/orv_mgmt_prov_clock.h"

#include "common/orv_delay.h"
#include "common/orv_time.h"

static const orv_mgmt_prov_clock_t orv_mgmt_prov_platform_clock = {
    orv_gettime_no_unique,
    orv_gettime_mono,
    orv_sys_ts_delay,
};
static const orv_mgmt_prov_clock_t *orv_mgmt_prov_clock = &orv_mgmt_prov_platform_clock;

void orv_mgmt_prov_clock_set(const orv_mgmt_prov_clock_t *clock)
{
    __atomic_store_n(&orv_mgmt_prov_clock, clock != nullptr ? clock : &orv_mgmt_prov_platform_clock,
                     __ATOMIC_RELEASE);
}

static const orv_mgmt_prov_clock_t *clock_now(void) { return __atomic_load_n(&orv_mgmt_prov_clock, __ATOMIC_ACQUIRE); }

void orv_mgmt_prov_gettime_wall(orv_timespec_t *now) { clock_now()->wall(now); }
void orv_mgmt_prov_gettime_mono(orv_timespec_t *now) { clock_now()->mono(now); }
void orv_mgmt_prov_delay(const orv_timespec_t *ts, orv_bool_t interruptible) { clock_now()->delay(ts, interruptible); }
