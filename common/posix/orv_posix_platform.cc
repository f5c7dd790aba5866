/* The user build's platform layer (see orv_sys_platform). */
#include "common/orv_common.h"

const orv_sys_platform_t orv_sys_platform = ORV_SYS_PLATFORM_POSIX;
