/* The module build's resolver reset: the kernel keeps no resolver state. */
#include "common/orv_dns_config.h"

void orv_dns_config_reset(void) {}
