/*
 * The delay primitive: sleep for a span, optionally cut short by the first
 * signal. The end is measured on the monotonic clock, so setting the wall
 * clock (either way) neither stretches nor shortens a delay.
 */
#pragma once

#include "common/orv_types.h"

/* Sleeps until the span (ts_nsec below 1000000000, asserted) has passed.
 * With `interruptible` the first signal ends the delay early; otherwise a
 * signal only resumes the sleep for what is left. */
void orv_sys_ts_delay(const orv_timespec_t *orv_ts, orv_bool_t interruptible);
