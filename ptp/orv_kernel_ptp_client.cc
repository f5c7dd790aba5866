/* The consensus client's module load and unload hooks: it keeps no state
 * of its own, so they do nothing. */
#include "ptp/orv_ptp_client.h"

orv_status_t orv_kernel_ptp_client_init(void) { return ORV_OK; }
void orv_kernel_ptp_client_shutdown(void) {}
