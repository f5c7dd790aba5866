/*
 * How long the object-storage client retries a command: no retry starts
 * more than this many seconds after the command's start (15 by default).
 * A command to a device that refuses every login fails once it is spent,
 * some 20 s later with the doubling delay between attempts; tests that
 * lose a device and wait for that failure set it shorter.
 */
#pragma once

#include "common/orv_types.h"

/* Sets the budget (seconds); the one before is returned. */
orv_uint32_t orv_obsd_set_retry_budget_secs(orv_uint32_t secs);
