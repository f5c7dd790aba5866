/*
 * The simulation platform's name (tests that need a real system skip
 * themselves on it) and the process's privilege.
 */
#include "common/orv_common.h"
#include "common/orv_getopt.h"

const char *orv_sys_platform_name(void) { return "sim"; }

/* A simulated program is an ordinary user's, whoever runs the host. */
orv_bool_t orv_sys_getopt_privileged(void) { return ORV_FALSE; }
