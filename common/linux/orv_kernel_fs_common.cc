/* The kernel glue of the fs common layer: nothing to start or stop. */
#include "common/linux/orv_linux_kernel.h"

orv_status_t orv_kernel_fs_common_init(void) { return ORV_OK; }
void orv_kernel_fs_common_shutdown(void) {}
