/* The storage-manager common layer's module load and unload hooks: the
 * storage-manager client's start starts the layer, so they do nothing. */
#include "storage/sm/common/orv_sm_common.h"

orv_status_t orv_kernel_sm_common_init(void) { return ORV_OK; }
void orv_kernel_sm_common_shutdown(void) {}
