/* The user build's platform layer (see orv_sys_platform) and whether the
 * process runs with privilege its environment's author may lack (see
 * orv_sys_getopt_privileged). */
#include <sys/auxv.h>
#include <unistd.h>

#include "common/orv_common.h"
#include "common/orv_getopt.h"

const orv_sys_platform_t orv_sys_platform = ORV_SYS_PLATFORM_POSIX;

/* Set-id, or marked secure by the kernel (capabilities, a security
 * module's transition). */
orv_bool_t orv_sys_getopt_privileged(void)
{
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid() ? ORV_TRUE : ORV_FALSE;
}
