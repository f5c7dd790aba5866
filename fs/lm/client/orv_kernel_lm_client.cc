/* The lock-manager client's kernel hooks: the client core starts the
 * client itself, at the first mount. */
#include "fs/lm/client/orv_lm_client.h"

orv_status_t orv_kernel_lm_client_init(void) { return ORV_OK; }

void orv_kernel_lm_client_shutdown(void) {}
