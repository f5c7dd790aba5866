/*
 * Yields a zero nonce until the flag is turned on, then the monotonic clock folded into one
 * nanosecond count.
 */
#include "obsd/common/orv_obsd_security.h"

#include "common/orv_error.h"
#include "common/orv_time.h"

namespace {
orv_bool_t nonce_on = ORV_FALSE;
}

orv_status_t orv_obsd_security_generate_nonce(void *, orv_uint64_t *nonce)
{
    if (!nonce_on) {
        *nonce = 0;
        return ORV_OK;
    }
    // A reading of 2 s and 5 ns becomes 2000000005.
    orv_timespec_t now;
    orv_gettime_mono(&now);
    *nonce = (orv_uint64_t)now.ts_sec * 1000000000ull + now.ts_nsec;
    return ORV_OK;
}

void orv_obsd_security_generate_nonce_set(orv_bool_t on) { nonce_on = on; }
orv_bool_t orv_obsd_security_generate_nonce_get(void) { return nonce_on; }
