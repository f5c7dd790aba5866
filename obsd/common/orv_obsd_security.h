/*
 * Command nonces: while the switch is on, each command's nonce is the
 * unique monotonic time in nanoseconds (strictly increasing across calls
 * and threads); while it is off, 0. The switch is a plain module flag set
 * while the client starts, before commands run.
 */
#pragma once

#include "common/orv_types.h"

/* Always 0. */
orv_status_t orv_obsd_security_generate_nonce(void *ignored, orv_uint64_t *nonce);
void orv_obsd_security_generate_nonce_set(orv_bool_t on);
orv_bool_t orv_obsd_security_generate_nonce_get(void);
