/*
 * The security layer's setting that the automatic option block fills:
 * relaxed security for testing (off by default).
 */
#pragma once

#include "common/orv_types.h"

extern const orv_bool_t orv_sec_in_test_mode_default; /* off */
extern orv_bool_t orv_sec_in_test_mode;
