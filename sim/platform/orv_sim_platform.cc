/*
 * Which platform this is (tests that need a real system skip themselves
 * on it) and the process's privilege.
 */
#include <cstdlib>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"

const orv_sys_platform_t orv_sys_platform = ORV_SYS_PLATFORM_SIM;

/* The process's environment: the same for every run of a seed. */
orv_status_t orv_sys_getenv(const char *env_var, const char **var_valp)
{
    *var_valp = getenv(env_var);
    return *var_valp != nullptr ? ORV_OK : ORV_E_LOOKUP_NOTHING;
}

/* A simulated program is an ordinary user's, whoever runs the host. */
orv_bool_t orv_sys_getopt_privileged(void) { return ORV_FALSE; }
