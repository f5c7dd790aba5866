/* The storage common layer's module load and unload hooks. Nothing in the
 * module calls them: the layers above start it. */
#include "storage/common/orv_storage_common.h"

orv_status_t orv_kernel_storage_common_init(void) { return ORV_OK; }
void orv_kernel_storage_common_shutdown(void) {}
