/* The lock-manager common module's kernel hooks: nothing to start or stop. */
#include "fs/lm/common/orv_lm_common.h"

orv_status_t orv_kernel_lm_common_init(void) { return ORV_OK; }

void orv_kernel_lm_common_shutdown(void) {}
