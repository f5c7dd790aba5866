/* The file-manager common layer's kernel hooks: nothing to start or stop. */
#include "fs/fm/common/orv_kernel_fm_common.h"

orv_status_t orv_kernel_fm_common_init(void) { return ORV_OK; }

void orv_kernel_fm_common_shutdown(void) {}
