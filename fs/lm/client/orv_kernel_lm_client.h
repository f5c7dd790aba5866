/* The lock-manager client's kernel hooks: the client core starts the
 * client itself, at the first mount. */
#pragma once

#include "common/orv_types.h"

orv_status_t orv_kernel_lm_client_init(void);
void orv_kernel_lm_client_shutdown(void);
