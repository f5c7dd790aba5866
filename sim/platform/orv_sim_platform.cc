/*
 * The simulation platform's name: tests that need a real system skip
 * themselves on it.
 */
#include "common/orv_common.h"

const char *orv_sys_platform_name(void) { return "sim"; }
