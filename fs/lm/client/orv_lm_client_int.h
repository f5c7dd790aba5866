/* Inside the lock-manager client: its services with the defaults filled in. */
#pragma once

#include "fs/lm/client/orv_lm_client.h"

const orv_lm_client_services_t &orv_lm_client_services(void);
