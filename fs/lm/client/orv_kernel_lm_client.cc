/* The lock-manager client's kernel hooks: nothing to start or stop here. */
#include "fs/lm/client/orv_kernel_lm_client.h"

orv_status_t orv_kernel_lm_client_init(void) { return ORV_OK; }

void orv_kernel_lm_client_shutdown(void) {}
