/* The user build's platform layer (see orv_sys_platform), its environment,
 * and whether the process runs with privilege its environment's author may
 * lack (see orv_sys_getopt_privileged). */
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"

const orv_sys_platform_t orv_sys_platform = ORV_SYS_PLATFORM_POSIX;

orv_status_t orv_sys_getenv(const char *env_var, const char **var_valp)
{
    *var_valp = getenv(env_var);
    return *var_valp != nullptr ? ORV_OK : ORV_E_LOOKUP_NOTHING;
}

/* Set-id, or marked secure by the kernel (capabilities, a security
 * module's transition). */
orv_bool_t orv_sys_getopt_privileged(void)
{
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid() ? ORV_TRUE : ORV_FALSE;
}
