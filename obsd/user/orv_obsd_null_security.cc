/*
 * Fills one static capability on the first call and hands it out on every call, by pointer or by
 * copy. The built flag is set last and never cleared, so later calls skip the fill.
 */
#include "obsd/user/orv_obsd_null_security.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_time.h"

namespace {
orv_obsd_capability_t null_cap;
orv_bool_t null_cap_built = ORV_FALSE;
} // namespace

void orv_obsd_null_security(orv_obsd_capability_t **cap, const orv_timespec_t *expiry)
{
    ORV_ASSERT(cap != nullptr);
    if (!null_cap_built) {
        memset(&null_cap, 0, sizeof null_cap);
        null_cap.version = 1;
        null_cap.group_id = 0xffffffff;
        null_cap.permissions = 0xffffffff;
        orv_timespec_t when;
        if (expiry != nullptr) {
            when = *expiry;
        } else {
            orv_sys_gettime(&when);
            when.ts_sec += (orv_timespec_sec_t)ORV_OBSD_NULL_SECURITY_LIFETIME_SECS;
        }
        // Expiration is held in nanoseconds: 10 s and 7 ns give 10000000007.
        null_cap.expiration_time = (orv_uint64_t)when.ts_sec * 1000000000ull + when.ts_nsec;
        null_cap.hash_algorithm = 3;
        null_cap.key_id = 2;
        null_cap.object_selector.object_spec.selector_kind = 1;
        null_cap.object_selector.data_range = {1, 0, 0xffffffffffffffffull};
        null_cap_built = ORV_TRUE;
    }
    // Callers given the pointer share one object, so a write through it changes what later callers
    // receive.
    if (*cap == nullptr)
        *cap = &null_cap;
    else
        **cap = null_cap;
}
