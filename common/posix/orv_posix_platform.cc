/* The name of the user build's platform layer (see orv_sys_platform_name). */
#include "common/orv_common.h"

const char *orv_sys_platform_name(void) { return "posix"; }
