/* The programs' resolver reset: the C library reads its resolver settings
 * again at the next look-up. */
#include <resolv.h>

#include "common/orv_dns_config.h"

void orv_dns_config_reset(void) { (void)res_init(); }
