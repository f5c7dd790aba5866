/* The user build's platform layer: its name (see orv_sys_platform_name)
 * and whether the process runs with privilege its environment's author
 * may lack (see orv_sys_getopt_privileged). */
#include <sys/auxv.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"

const char *orv_sys_platform_name(void) { return "posix"; }

/* Set-id, or marked secure by the kernel (capabilities, a security
 * module's transition). */
orv_bool_t orv_sys_getopt_privileged(void)
{
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid() ? ORV_TRUE : ORV_FALSE;
}
