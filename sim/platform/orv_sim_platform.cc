/*
 * Which platform this is (tests that need a real system skip themselves
 * on it) and the process's privilege.
 */
#include "common/orv_common.h"
#include "common/orv_getopt.h"

const orv_sys_platform_t orv_sys_platform = ORV_SYS_PLATFORM_SIM;

/* A simulated program is an ordinary user's, whoever runs the host. */
orv_bool_t orv_sys_getopt_privileged(void) { return ORV_FALSE; }
